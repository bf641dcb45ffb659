#pragma once
// One row instance of the bound pattern: its audio sections under a selection bar. Presses in the
// bar drag time slices, presses on a section select it and drag it (the drag is only shown: the
// model keeps every section where it was), presses elsewhere drag a marquee that toggles the
// sections it passes. Main thread only.

#include "BasicTimelineRow.h"

#include <BeatRange.h>

#include <QString>

#include <cstdint>
#include <memory>

class AudioSection;
class PatternInstance;
class RowInstance;

namespace Foundation
{
class Notification;
}

// Posted after a time-slice drag in a row; the object is the slice.
extern const QString kBasicTimesliceSelectionChangedNotification;

class BasicAudioSectionRow : public BasicTimelineRow
{
public:
    static constexpr double kSelectionBarHeight = 7;

    BasicAudioSectionRow(BasicTimeline* timeline, const QRectF& frame, std::uint32_t rowInstanceIndex);
    ~BasicAudioSectionRow() override;

    std::uint32_t rowInstanceIndex() const { return m_rowInstanceIndex; }
    const std::shared_ptr<RowInstance>& rowInstance() const { return m_rowInstance; }
    bool hasSelectionBar() const { return m_hasSelectionBar; }
    void setHasSelectionBar(bool flag) { m_hasSelectionBar = flag; }
    bool pointInSelectionBar(const QPointF& point) const;
    bool isTrackingMarquee() const { return m_trackingMarquee; }
    const BeatRange& marqueeRange() const { return m_marqueeRange; }

    // ---- mouse
    void mouseDown(const AppKit::Event& event) override;
    void mouseDownInBackground(const AppKit::Event& event) override;
    void mouseDownInSelectionBar(const AppKit::Event& event);
    void extendBasicTimesliceSelection(const AppKit::Event& event);
    void mouseDownInSection(std::uint32_t sectionIndex, const AppKit::Event& event);
    // Shift extends a section selection, command toggles the section (and wins over shift).
    void selectSection(AudioSection* section, const AppKit::Event* event);
    // Trims the start of the pressed section; a tracking operation a caller may start.
    void trackSectionLeftEdge(const AppKit::Event& event);

    // ---- drawing
    void drawRect(const QRectF& rect, AppKit::GraphicsContext& context) override;
    void drawBackground(const QRectF& rect, AppKit::GraphicsContext& context);
    void drawSelectionBarFeedback(const QRectF& rect, AppKit::GraphicsContext& context);
    void drawMarquee(const QRectF& rect, AppKit::GraphicsContext& context);
    // The sections of this row's index in the pattern of instance, repeated every pattern
    // duration from the instance's position to its end, from beats on.
    void drawGhostedSections(const QRectF& rect, const PatternInstance& instance, double fromBeats,
        AppKit::GraphicsContext& context);

    // ---- redraw handlers a host may register
    void didChangeBasicTimesliceSelectionNotification(const Foundation::Notification& notification);
    void didChangeBasicAudioSectionSelectionNotification(const Foundation::Notification& notification);
    void didChangePatternSequenceNotification(const Foundation::Notification& notification);

private:
    void trackSelectionBar(const AppKit::Event& event);
    void moveSection(const AppKit::Event& event);
    void trackSection(const AppKit::Event& event);
    void trackMarquee(const AppKit::Event& event);
    void drawTrackedSections(AppKit::GraphicsContext& context);
    // The shown frame cut horizontally to range; empty when range misses the visible beats.
    QRectF frameForVisibleRange(const BeatRange& range, const QRectF& frame) const;
    void clipFromBeat(double start, double end, AppKit::GraphicsContext& context) const;
    const void* rowInstanceIdentity() const;

    // Where a section may be dragged: the row-instance indices this row's section may reach
    // and its smallest position. Signed, as a pressed section outside the selection may lie
    // beyond the selection's box.
    struct TrackingConstraints {
        std::int64_t firstRowIndex = 0;
        std::int64_t lastRowIndex = 0;
        double startBeat = 0;
        double endBeat = 0;
    };

    std::uint32_t m_rowInstanceIndex;
    std::shared_ptr<RowInstance> m_rowInstance;
    double m_selectionBase = 0;
    BeatRange m_marqueeRange;
    bool m_trackingMarquee = false;
    std::shared_ptr<AudioSection> m_clickedSection;
    double m_originalPosition = 0;
    double m_positionOffset = 0;
    TrackingConstraints m_trackingConstraints;
    bool m_hasSelectionBar = true;
};
