#pragma once
// TimelineMarker: a typed, titled point (optionally with a duration) on a timeline, the front
// object over a loop::CTimelineMarker. It adds the link, image and podcast attributes, the unit
// conversions (through its container's time mapper), the editability rules, copies and keyed
// archiving. Main thread.

#include "CTimelineMarker.h"

#include <AppKit/Image.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/Object.h>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class MarkerContainer;
class TimeMapper;

// Posted with the marker as object when its image or image settings change.
extern const QString TimelineMarkerPodcastMarkerDidChangeNotification; // "Podcast Marker Did Change"

class TimelineMarker : public Foundation::Object, public Foundation::Coding
{
public:
    // Image types: where image() takes its picture from.
    enum : std::int32_t {
        kPodcastEpisodeImageType = 0, // the document's podcast episode image
        kVideoPositionImageType = 1, // the model's first video at imageVideoPosition()
        kMarkerPositionImageType = 2, // the model's first video at the marker's position
        kOtherImageType = 3, // imageOtherImage()
    };

    // A new core peer of type 1.
    TimelineMarker();
    // A new core peer of the given type.
    explicit TimelineMarker(std::uint8_t markerType);
    // Wraps an existing peer and becomes its front object.
    explicit TimelineMarker(const loop::CTimelineMarkerRef& marker);
    ~TimelineMarker() override;

    // Process-wide factory for keyed archives; idempotent, also run by every constructor.
    static void registerArchivedClass();

    loop::CTimelineMarkerRef markerRef() const { return m_marker; }

    std::uint8_t markerType() const;
    void setMarkerType(std::uint8_t type);
    std::uint8_t markerUnit() const;
    void setMarkerUnit(std::uint8_t unit);
    std::int32_t basicMarkerDisplayType() const;
    void setBasicMarkerDisplayType(std::int32_t type);
    // Null when unset; a null string clears.
    QString title() const;
    void setTitle(const QString& title);
    QString comment() const;
    void setComment(const QString& comment);
    // The movie a scoring marker was read from.
    QUrl URL() const;
    void setURL(const QUrl& url);

    // Raw values in the marker's unit.
    double position() const;
    // Also stores the frame position through the time mapper; clears a cached image of type 2.
    void setPosition(double position);
    double duration() const;
    // A type-7 marker takes only 0.0.
    void setDuration(double duration);

    // Not retained: the container sets and clears itself.
    MarkerContainer* markerContainer() const { return m_markerContainer; }
    void setMarkerContainer(MarkerContainer* container) { m_markerContainer = container; }
    std::shared_ptr<Foundation::Object> model() const;

    // Conversions through the container's time mapper; 0 for a marker without a unit, a
    // container or a time mapper.
    double positionInBeats() const;
    double positionInSeconds() const;
    std::int64_t positionInFrames() const;
    void setPositionInBeats(double beats);
    void setPositionInSeconds(double seconds);
    // Sample markers only: stores the frames and, as position, their seconds.
    void setPositionInFrames(std::int64_t frames);
    double durationInBeats() const;
    double durationInSeconds() const;
    void setDurationInBeats(double beats);
    void setDurationInSeconds(double seconds);
    std::int64_t endPositionInFrames() const;

    bool isEditable() const;
    bool isDurationEditable() const;
    bool isCommentEditable() const;
    bool isMarkerUnitEditable() const;
    void setMarkerUnitIsEditable(bool editable) { m_markerUnitIsEditable = editable; }
    bool isScoringMarker() const;
    bool isPodcastMarker() const;
    bool marksPodcastChapter() const { return m_marksPodcastChapter; }
    void setMarksPodcastChapter(bool marks);

    QUrl linkURL() const { return m_linkURL; }
    void setLinkURL(const QUrl& url);
    QString linkURLTitle() const { return m_linkURLTitle; }
    void setLinkURLTitle(const QString& title);

    std::int32_t imageType() const { return m_imageType; }
    void setImageType(std::int32_t type);
    AppKit::Image imageOtherImage() const { return m_imageOtherImage; }
    void setImageOtherImage(const AppKit::Image& image);
    // Movie time in seconds for image type 1.
    double imageVideoPosition() const { return m_imageVideoPosition; }
    // Announces the change through the main thread's notification queue, coalesced.
    void setImageVideoPosition(double seconds);
    // The null image when there is none.
    AppKit::Image image();
    // Makes the image a picture of the user's (type 3).
    void setImage(const AppKit::Image& image);

    // A marker of the same type with every attribute but the display type, in the same container.
    std::shared_ptr<TimelineMarker> copy() const;

    // -1 when other's raw position is greater, 1 when this one's is, else 0; units are ignored.
    int comparePositions(const TimelineMarker& other) const;
    QString description() const override;
    // "Seconds", "Sample" or "Beats".
    QString markerTypeDescription() const;

    QStringList keysAffectingValueForKey(const QString& key) const override;

    QString archiveClassName() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<TimelineMarker> initWithCoder(Foundation::KeyedUnarchiver& coder);

private:
    std::shared_ptr<TimeMapper> timeMapper() const;
    void postPodcastMarkerDidChange();

    loop::CTimelineMarkerRef m_marker;
    MarkerContainer* m_markerContainer = nullptr;
    QString m_linkURLTitle;
    QUrl m_linkURL;
    bool m_marksPodcastChapter = false;
    bool m_markerUnitIsEditable = true;
    std::int32_t m_imageType = kMarkerPositionImageType;
    AppKit::Image m_imageOtherImage;
    double m_imageVideoPosition = 0.0;
    AppKit::Image m_cachedImage;
};
