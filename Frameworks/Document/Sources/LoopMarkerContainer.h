#pragma once
// LoopMarkerContainer: the front of loop::CMarkerContainer, the time-ordered timeline markers of
// one owner (a document's markers or its podcast chapters, an audio source's file markers). Holds
// the markers' front objects alive, sets itself as their container (through which they reach the
// time mapper), and announces every change of its list as the key "items". Main thread.

#include "CMarkerContainer.h"

#include <Foundation/Object.h>
#include <MarkerContainer.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class LoopModel;
class LoopTimeMapper;
class TimelineMarker;
class VideoSource;
struct LoopMarkerContainerData;

// The key of the marker list's change announcements.
extern const QString kLoopMarkerContainerItemsKey; // "items"

class LoopMarkerContainer : public Foundation::Object, public MarkerContainer
{
public:
    // Relations of the position searches.
    enum : std::uint8_t {
        kMarkerBeforePosition = 0,
        kMarkerAtPosition = 1,
        kMarkerAfterPosition = 2,
    };

    // A new peer without a time mapper.
    LoopMarkerContainer();
    // Wraps markerContainerRef (an empty one is reported and raises); takes no markers' front
    // objects from it.
    explicit LoopMarkerContainer(const loop::CMarkerContainerRef& markerContainerRef);
    // A new peer ordering through timeMapper.
    explicit LoopMarkerContainer(const std::shared_ptr<LoopTimeMapper>& timeMapper);
    // Releases every marker; a marker it held no longer points at it.
    ~LoopMarkerContainer() override;

    loop::CMarkerContainerRef markerContainerRef() const;

    std::shared_ptr<TimeMapper> timeMapper() const override;
    // Retained; also the core's time mapper. Does not reorder (see updateSecondsMarkers).
    void setTimeMapper(const std::shared_ptr<LoopTimeMapper>& timeMapper);
    // Not retained: null once the model has gone.
    std::shared_ptr<Foundation::Object> model() const override;
    // Not retained. A model already held by a shared_ptr is followed weakly (the link answers
    // null once it is gone); one still being built clears the link itself before it goes.
    void setModel(LoopModel* model) noexcept;
    void setModel(const std::shared_ptr<LoopModel>& model) noexcept { setModel(model.get()); }
    // The video source of the model's first video section; null without a model or video.
    std::shared_ptr<Foundation::Object> firstVideoSource() const override;
    // The document's podcast image comes with the document root: the null image until then.
    AppKit::Image podcastEpisodeImage() const override { return {}; }
    bool isPodcastContainer() const noexcept { return m_isPodcastContainer; }
    void setIsPodcastContainer(bool isPodcastContainer) noexcept
    {
        m_isPodcastContainer = isPodcastContainer;
    }

    // Inserts the marker in time order, after markers at the same position; a marker added twice
    // is held twice. A seconds marker in a container without a time mapper raises the
    // null-reference exception and nothing changes.
    void addMarker(const std::shared_ptr<TimelineMarker>& marker);
    // Answers the marker's former index. A marker not held raises "marker doesn't exist" and
    // nothing changes; the "items" announcement pair is completed either way.
    std::size_t removeMarker(const std::shared_ptr<TimelineMarker>& marker);
    void clearAllMarkers();
    std::size_t numberOfMarkers() const;
    // Null when out of range.
    std::shared_ptr<TimelineMarker> markerAtIndex(std::size_t index) const;
    // The count when absent.
    std::size_t indexOfMarker(const std::shared_ptr<TimelineMarker>& marker) const;
    bool isMarkerInModel(const std::shared_ptr<TimelineMarker>& marker) const;
    std::vector<std::shared_ptr<TimelineMarker>> allMarkers() const;
    std::vector<std::shared_ptr<TimelineMarker>> markersOfType(std::uint8_t type) const;
    void removeMarkersOfType(std::uint8_t type);
    // Adds the markers the movie brings, in their order.
    void addMarkersFromVideoSource(VideoSource* source);
    // Removes every marker that came from the movie: those tagged with its file URL.
    void removeMarkersFromVideoSource(VideoSource* source);
    bool hasSecondsMarkers() const;
    // Restores time order after a tempo change; announces nothing.
    void updateSecondsMarkers();

    // The marker before, at or after positionInBeats (relation 0, 1, 2) among the markers of
    // unit (0: any unit); positions within 0.00001 beats are the same. Relation 2 answers the
    // last marker when none lies after the position.
    std::shared_ptr<TimelineMarker> markerForUnit(
        std::uint8_t unit, double positionInBeats, std::uint8_t relation) const;
    // The same among the markers of type; relation 0 answers only a marker before the position.
    std::shared_ptr<TimelineMarker> markerForType(
        std::uint8_t type, double positionInBeats, std::uint8_t relation) const;
    // Moves the marker by offsetInBeats in its own unit; the order is not updated here.
    void moveMarker(const std::shared_ptr<TimelineMarker>& marker, double offsetInBeats);

private:
    const loop::CMarkerContainerRef& core() const;
    void release(TimelineMarker& marker);

    std::unique_ptr<LoopMarkerContainerData> m_data;
    LoopModel* m_model = nullptr;
    std::weak_ptr<Foundation::Object> m_weakModel;
    bool m_followsWeakly = false;
    std::shared_ptr<LoopTimeMapper> m_timeMapper;
    bool m_isPodcastContainer = false;
    // One entry per addition, in no particular order: what keeps the front objects alive.
    std::vector<std::shared_ptr<TimelineMarker>> m_heldMarkers;
};
