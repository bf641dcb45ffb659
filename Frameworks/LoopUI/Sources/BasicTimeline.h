#pragma once
// BasicTimeline: one pattern of a model on a horizontal time axis in beats. From top to bottom
// it stacks an optional markers row, seconds ruler and beats ruler, then one section row per
// row instance; it owns the horizontal scale (pixels per beat), the horizontal scroll position
// (the beat at x = 0) and the vertical offset (pixels). The scale is also kept in the model, so
// that every view bound to the model follows "Basic Horizontal Zoom". Main thread only.

#include "BasicAudioSectionRow.h"
#include "BasicMarkersRow.h"
#include "BasicRuler.h"
#include "BasicTimelineRow.h"

#include <AppKit/Image.h>
#include <AppKit/View.h>

#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AudioSection;
class BasicTimelineCoordinator;
class LoopModel;
class LoopPattern;
class RowInstance;
class TimelineMarker;

namespace Foundation
{
class Notification;
}

namespace AppKit
{
class Scroller;
}

extern const QString kBasicHorizontalZoomNotification;
extern const QString kBasicMarkerChangeNotification;
extern const QString kBasicTimelineSelectionChangedNotification;

// How a section's body is built from the theme's section elements: pieces from left to right
// and the repetition edge lines, or a flat outlined fill when it is too narrow for the theme.
struct SectionBodyPiece {
    const char* element; // the theme asset
    std::uint32_t atom;
    QRectF rect;
};

struct SectionBodyLayout {
    bool narrow = false; // a flat fill with an outline instead of pieces
    std::vector<SectionBodyPiece> pieces;
    bool leftEdgeLine = false;
    bool rightEdgeLine = false;
    double left = 0; // x of the left edge line
    double right = 0; // x of the right edge line
    double top = 0;
    double bottom = 0;
};

// What the view tells its host of marker changes.
class BasicTimelineMarkerProtocol
{
public:
    virtual ~BasicTimelineMarkerProtocol() = default;
    virtual void didRemoveMarker(const std::shared_ptr<TimelineMarker>& marker) = 0;
    virtual bool shouldRemoveMarker() = 0;
    virtual void didCreateMarker(const std::shared_ptr<TimelineMarker>& marker) = 0;
    virtual bool shouldCreateMarker() = 0;
};

// The view's delegate; each part is optional and answers what the host takes.
class BasicTimelineDelegate
{
public:
    virtual ~BasicTimelineDelegate() = default;
    // The marker protocol when the host adopts it; null otherwise.
    virtual BasicTimelineMarkerProtocol* markerProtocol() { return nullptr; }
    // Whether clicks that move the playhead (beats, unquantized) reach setPlayhead.
    virtual bool respondsToSetPlayhead() const { return false; }
    virtual void setPlayhead(double) { }
    // A recording host drives the transport itself and keeps seconds markers in this model.
    virtual LoopModel* recordingModel() { return nullptr; }
};

class BasicTimeline : public AppKit::View
{
public:
    static constexpr double kScrollableMargin = 40; // pixels after the end of the pattern
    static constexpr float kMaximumPixelsPerBeat = 11025;
    static constexpr double kAutoScrollSpeed = 4; // pixels per pixel of overshoot

    explicit BasicTimeline(QWidget* parent = nullptr);
    ~BasicTimeline() override;

    // ---- settings; the row flags take effect at the next layout
    bool hasCompositeRow() const { return m_hasCompositeRow; }
    void setHasCompositeRow(bool flag) { m_hasCompositeRow = flag; }
    bool hasMarkerRow() const { return m_hasMarkerRow; }
    void setHasMarkerRow(bool flag) { m_hasMarkerRow = flag; }
    bool hasBeatRuler() const { return m_hasBeatRuler; }
    void setHasBeatRuler(bool flag) { m_hasBeatRuler = flag; }
    bool hasSecondRuler() const { return m_hasSecondRuler; }
    void setHasSecondRuler(bool flag) { m_hasSecondRuler = flag; }
    bool hasEndOfPattern() const { return m_hasEndOfPattern; }
    void setHasEndOfPattern(bool flag) { m_hasEndOfPattern = flag; }
    bool hasSectionSelection() const { return m_hasSectionSelection; }
    void setHasSectionSelection(bool flag) { m_hasSectionSelection = flag; }
    bool hasMarkerSelection() const { return m_hasMarkerSelection; }
    void setHasMarkerSelection(bool flag) { m_hasMarkerSelection = flag; }
    bool allowsSectionSelection() const { return m_allowsSectionSelection; }
    void setAllowsSectionSelection(bool flag) { m_allowsSectionSelection = flag; }
    float maxPixelsPerBeat() const { return m_maxPixelsPerBeat; }
    void setMaxPixelsPerBeat(float limit) { m_maxPixelsPerBeat = limit; }
    double gridInterval() const { return m_gridInterval; }
    void setGridInterval(double beats) { m_gridInterval = beats; }

    BasicTimelineCoordinator* coordinator() const { return m_coordinator; }
    void setCoordinator(BasicTimelineCoordinator* coordinator) { m_coordinator = coordinator; }
    // Not retained.
    BasicTimelineDelegate* delegate() const { return m_delegate; }
    void setDelegate(BasicTimelineDelegate* delegate) { m_delegate = delegate; }
    void setHorizontalScroller(AppKit::Scroller* scroller);
    void setVerticalScroller(AppKit::Scroller* scroller);
    AppKit::Scroller* horizontalScroller() const { return m_horizontalScroller; }
    AppKit::Scroller* verticalScroller() const { return m_verticalScroller; }

    LoopModel* model() const { return m_model; }
    LoopPattern* pattern() const { return m_pattern; }
    float pixelsPerBeat() const { return m_pixelsPerBeat; }
    double beatsPerPixel() const { return m_beatsPerPixel; }
    float verticalZoom() const { return m_verticalZoom; }
    double playhead() const { return m_playhead; }
    double leftPosition() const { return m_leftPosition; }
    double rightPosition() const { return m_rightPosition; }
    double leftDrawPosition() const { return m_leftDrawPosition; }
    double rightDrawPosition() const { return m_rightDrawPosition; }
    float verticalOffset() const { return m_verticalOffset; }

    const std::vector<std::unique_ptr<BasicTimelineRow>>& rows() const { return m_rows; }
    const std::vector<BasicAudioSectionRow*>& rowInstanceRows() const { return m_rowInstanceRows; }
    BasicMarkersRow* markersRow() const { return m_markersRow; }
    BasicBeatsRuler* beatsRuler() const { return m_beatsRuler; }
    BasicSecondsRuler* secondsRuler() const { return m_secondsRuler; }

    // ---- binding
    // Forgets the bound pattern and follows the model's zoom; nothing is laid out until a
    // pattern is bound.
    void bindToModel(LoopModel* model);
    // The pattern must belong to the bound model. Another pattern takes the model's zoom and
    // beats per measure and scrolls to 0; the same pattern keeps both. Rebuilds the rows.
    void bindToPattern(LoopPattern* pattern);

    void setPlayhead(double beats);

    // ---- mouse: a press goes to the row under it, drags to the operation a row tracks with
    // Where the last press or release was, in view coordinates.
    QPointF clickedPoint() const { return m_clickedPoint; }
    BasicTimelineRow* clickedRow() const { return m_clickedRow; }
    RowInstance* clickedRowInstance() const { return m_clickedRowInstance; }
    void setClickedRowInstance(RowInstance* rowInstance) { m_clickedRowInstance = rowInstance; }
    // A press outside every row; nothing happens.
    virtual void mouseDownInBackground(const AppKit::Event&) { }
    // Hands operation every drag and the release until the release. A pointer held outside the
    // visible rectangle auto-scrolls once per "Timeline AutoScroll Rate" and operation sees the
    // same event again, with autoScrolledBeats() telling how far the step scrolled.
    void trackMouse(const AppKit::Event& event, const std::function<void(const AppKit::Event&)>& operation);
    double autoScrolledBeats() const { return m_autoScrolledBeats; }

    // ---- marker commands
    // A beats marker selection over every marker not at beat 0.
    void selectAll();
    // One pixel earlier or later; a marker that would reach beat 0 or the model's duration
    // stays, the others move.
    void nudgeSelectedMarkersLeft();
    void nudgeSelectedMarkersRight();
    // Removes the selected markers and selects the one that takes the place before them.
    void removeSelectedMarkers();
    // From the last (first) selected marker, or beat 0 without a marker selection.
    void selectNextMarker();
    void selectPreviousMarker();
    bool validateMenuItem(const AppKit::MenuItem& item) override;

    // ---- handlers a host registers for the model's notifications
    void tempoDidChangeNotification(const Foundation::Notification& notification);
    void layoutDidChangeNotification(const Foundation::Notification& notification);
    void didAddRowNotification(const Foundation::Notification& notification);
    void didRemoveRowNotification(const Foundation::Notification& notification);
    void didChangeAudioSectionsNotification(const Foundation::Notification& notification);
    // The sender is a row of the model; its section row redraws.
    void didChangeTrackSequenceNotification(const Foundation::Notification& notification);
    void didSelectPatternNotification(const Foundation::Notification& notification);

    // ---- conversions
    double beatsToHorizontalOffset(double beats) const;
    double horizontalOffsetToBeats(double x) const;
    double durationToPixels(double beats) const;
    double pixelsToDuration(double pixels) const;
    double secondsToHorizontalOffset(double seconds) const;
    double horizontalOffsetToSeconds(double x) const;
    double secondsToPixels(double seconds) const;
    double pixelsToSeconds(double pixels) const;
    double visibleDuration() const;
    double scrollableDuration() const;
    QPointF pointFromEvent(const AppKit::Event& event) const;
    double positionFromEvent(const AppKit::Event& event) const;
    double quantizedPositionFromEvent(const AppKit::Event& event) const;
    BasicTimelineRow* pointToRow(const QPointF& point) const;
    QRectF playheadFrame() const;
    QRectF lineFrameAtBeat(double beats) const;
    QRectF lineFrameAtSecond(double seconds) const;
    bool playheadVisible() const;

    // ---- layout
    void layout();
    void adaptToLayout();
    const QRectF& verticalScrollFrame() const { return m_verticalScrollFrame; }
    const QRectF& verticalScrollContent() const { return m_verticalScrollContent; }
    const QRectF& unusedFrame() const { return m_unusedFrame; }
    const QRectF& gridFrame() const { return m_gridFrame; }
    double visibleRowHeight() const;

    // ---- scrolling
    void adaptScrollersToTimeline();
    void adaptHorizontalScroller();
    void adaptVerticalScroller();
    void setHorizontalScrollPosition(double beats);
    void offsetHorizontalScrollPosition(double beats) { setHorizontalScrollPosition(m_leftPosition + beats); }
    void setVerticalScrollPosition(float pixels);
    void offsetVerticalScrollPosition(float pixels) { setVerticalScrollPosition(m_verticalOffset + pixels); }
    float verticalScrollPosition() const { return m_verticalOffset; }
    // The vertical scroller's value; 0 without a scroller.
    double verticalScrollValue() const;
    void scrollBeatsIntoView(double beats);
    bool autoscroll(const AppKit::Event& event);
    void horizontalScroll(AppKit::Scroller& sender);
    void verticalScroll(AppKit::Scroller& sender);

    // ---- zooming
    void setHorizontalZoom(double pixelsPerBeat);
    // zoomValue is the zoom scroller's (1 / knob proportion).
    void changeHorizontalZoom(double zoomValue);
    void horizontalZoomIn();
    void horizontalZoomOut();
    void verticalZoomIn();
    void verticalZoomOut();

    // ---- quantization
    double quantization() const;
    double quantizeTime(double beats) const;
    double quantizeTime(double beats, double quantization) const;
    double findPositionOfNearestSnappableItem(double beats) const;

    const AppKit::Image& playheadImage() const { return m_playheadImage; }
    const AppKit::Image& endOfPatternImage() const { return m_endOfPatternImage; }

    // ---- drawing, each step limited to the rectangle being drawn
    void drawBackground(const QRectF& rect, AppKit::GraphicsContext& context);
    void drawGrid(const QRectF& rect, AppKit::GraphicsContext& context);
    void drawMarkers(const QRectF& rect, AppKit::GraphicsContext& context);
    void drawEndOfPatternMarker(const QRectF& rect, AppKit::GraphicsContext& context);
    void drawPlayhead(const QRectF& rect, AppKit::GraphicsContext& context);

    // ---- audio sections; ghosted marks a section of another pattern instance
    QRectF frameForSection(
        const AudioSection* section, const BasicTimelineRow& row, double positionOffset) const;
    // The section's frame cut horizontally to the vertical scroll frame.
    QRectF visibleFrameForSection(
        const AudioSection* section, const BasicTimelineRow& row, double positionOffset) const;
    // The body of a section at start (beats, with its pattern's offset) whose source is
    // sourceBeats long, drawn in rect; pieces cut by the rectangle being drawn run past the cut.
    SectionBodyLayout sectionBodyLayout(const QRectF& rect, double start, double duration, double offset,
        double sourceBeats, bool looped, bool selected) const;
    void frameSection(const AudioSection* section, const QRectF& rect, double positionOffset,
        AppKit::GraphicsContext& context);
    // Body, name and (unless the model shows mini rows) waveform; ghosted names are dimmed.
    void drawSection(const AudioSection* section, const BasicTimelineRow& row, bool ghosted,
        double positionOffset, AppKit::GraphicsContext& context);
    // The waveform images of the section's source tiled over rect.
    void fillSection(const AudioSection* section, const QRectF& rect, double positionOffset,
        AppKit::GraphicsContext& context);
    // The source's name without extension, cut in the middle to fit.
    void drawTruncatedSectionName(
        const AudioSection* section, const QRectF& rect, bool ghosted, AppKit::GraphicsContext& context);
    // The width at a section's end that grows it rather than moves it.
    double growMarginWidth(const AudioSection& section) const;
    double growMarginWidthForDuration(double beats) const;

    // The full source name at the section's start, measured once per source.
    void drawSectionName(const AudioSection* section, const QRectF& rect, bool ghosted, double positionOffset,
        AppKit::GraphicsContext& context);

protected:
    void drawRect(const QRectF& dirtyRect, AppKit::GraphicsContext& context) override;
    void mouseDown(const AppKit::Event& event) override;
    void mouseUp(const AppKit::Event& event) override;
    void scrollWheel(const AppKit::Event& event) override;
    void keyDown(const AppKit::Event& event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The modifier keys held now; Alt inverts snapping.
    virtual unsigned heldModifierFlags() const;

private:
    void computeVerticalScrollContent();
    void computeUnusedFrame();
    void computeGridFrame();
    void didChangeHorizontalZoom();
    void recentreAfterZoom();
    void nudgeSelectedMarkers(double beats);
    void postHorizontalZoom();
    const void* modelIdentity() const;

    LoopModel* m_model = nullptr;
    LoopPattern* m_pattern = nullptr;
    std::uint32_t m_numberOfRowInstances = 0;
    double m_leftPosition = 0;
    double m_rightPosition = 0;
    float m_pixelsPerBeat = 0;
    float m_maxPixelsPerBeat = 0;
    double m_beatsPerPixel = 0;
    QRectF m_drawRect;
    double m_leftDrawPosition = 0;
    double m_rightDrawPosition = 0;
    double m_autoScrolledBeats = 0;
    float m_verticalZoom = 1;
    float m_verticalOffset = 0;
    QRectF m_verticalScrollFrame;
    QRectF m_verticalScrollContent;
    QRectF m_unusedFrame;
    QRectF m_gridFrame;
    double m_playhead = 0;
    AppKit::Image m_playheadImage;
    AppKit::Image m_endOfPatternImage;
    std::vector<std::unique_ptr<BasicTimelineRow>> m_rows;
    std::vector<BasicAudioSectionRow*> m_rowInstanceRows;
    BasicMarkersRow* m_markersRow = nullptr;
    BasicBeatsRuler* m_beatsRuler = nullptr;
    BasicSecondsRuler* m_secondsRuler = nullptr;
    double m_gridInterval = 4.0;
    bool m_hasCompositeRow = false;
    bool m_hasMarkerRow = false;
    bool m_hasSecondRuler = false;
    bool m_hasBeatRuler = false;
    bool m_hasEndOfPattern = true;
    bool m_hasSectionSelection = true;
    bool m_hasMarkerSelection = false;
    bool m_allowsSectionSelection = true;
    BasicTimelineCoordinator* m_coordinator = nullptr;
    BasicTimelineDelegate* m_delegate = nullptr;
    QPointF m_clickedPoint;
    BasicTimelineRow* m_clickedRow = nullptr;
    RowInstance* m_clickedRowInstance = nullptr;
    AppKit::Scroller* m_horizontalScroller = nullptr;
    AppKit::Scroller* m_verticalScroller = nullptr;
};
