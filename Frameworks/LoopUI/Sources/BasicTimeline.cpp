/*
 * Ties a timeline view to a model and one of its patterns, paints it, and turns keys, menu
 * commands and model notifications into changes of zoom, markers or rows. A model has to be bound
 * before a pattern, because bindToPattern turns away a pattern whose model is not the bound one; a
 * successful binding ends in layout(). drawRect first records the beat range being painted, which
 * later steps read, and then paints from the background up to the playhead. The marker commands go
 * through the coordinator and do nothing without one. Apart from the layout handler, which lays
 * out unconditionally, the notification handlers first check that the notification concerns the
 * bound model.
 */
#include "BasicTimeline.h"

#include "BasicLoopSelection.h"
#include "BasicTimelineAssert.h"
#include "BasicTimelineCoordinator.h"

#include "BasicTimelineCoordinator.h"

#include <DrawingPalette.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <SequencedObject.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Pasteboard.h>
#include <AppKit/Scroller.h>
#include <Foundation/Bundle.h>
#include <Foundation/NotificationCenter.h>
#include <cmath>

namespace
{
// Passes the outcome back as well as handing it to timelineRequire, so callers can branch on it
// and give up the operation when a condition does not hold.
bool require(bool satisfied, const char* expression, int line, const char* source = "BasicTimeline")
{
    return timelineRequire(satisfied, expression, line, source);
}
} // namespace

const QString kBasicHorizontalZoomNotification = QStringLiteral("Basic Horizontal Zoom");
// Posted once for each marker that a nudge really moves, with the model as object and the marker
// under the key "Marker".
const QString kBasicMarkerChangeNotification = QStringLiteral("Basic Marker Change");
const QString kBasicTimelineSelectionChangedNotification = QStringLiteral("BasicTimeline Selection Changed");

BasicTimeline::BasicTimeline(QWidget* parent)
    : AppKit::View(parent)
    , m_pixelsPerBeat(ZodiZerivazeriz::floatForKey(kDefaultPixelsPerBeatKey))
    , m_verticalZoom(ZodiZerivazeriz::floatForKey(kDefaultVerticalZoomKey))
{
    // The reciprocal of the scale: 20 pixels per beat give 0.05 beats per pixel. A stored
    // preference of zero or less gives 0 instead of a division by zero.
    m_beatsPerPixel = m_pixelsPerBeat > 0 ? 1.0 / m_pixelsPerBeat : 0.0;
    setFocusPolicy(Qt::StrongFocus);
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.LoopUI"));
    m_playheadImage = AppKit::Image::imageNamed(QStringLiteral("playhead"), bundle.get());
    m_endOfPatternImage = AppKit::Image::imageNamed(QStringLiteral("EndOfPatternMarker"), bundle.get());
    // Registered so that a drag over the view is recognised; the view itself takes no drop.
    registerForDraggedTypes({ AppKit::FileNodePboardType, AppKit::FilenamesPboardType });
}

BasicTimeline::~BasicTimeline()
{
    // The zoom observer's closure holds a bare this pointer, so it must be gone from the center
    // before the view is.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

const void* BasicTimeline::modelIdentity() const
{
    // The cast to Foundation::Object comes before the conversion to void, because a base subobject
    // may lie at another address than the whole model. Notification senders are compared by
    // address, so registering, posting and checking all go through this one function. An unbound
    // view yields null.
    return static_cast<const Foundation::Object*>(m_model);
}

void BasicTimeline::setHorizontalScroller(AppKit::Scroller* scroller)
{
    m_horizontalScroller = scroller;
    if (!scroller)
        return;
    scroller->setEnabled(true);
    scroller->setFloatValue(0.0, 1.0);
    scroller->setAction([this](AppKit::Scroller& sender) { horizontalScroll(sender); });
}

void BasicTimeline::setVerticalScroller(AppKit::Scroller* scroller)
{
    m_verticalScroller = scroller;
    if (!scroller)
        return;
    scroller->setEnabled(true);
    scroller->setFloatValue(0.0, 0.0);
    scroller->setAction([this](AppKit::Scroller& sender) { verticalScroll(sender); });
}

// Moves the zoom observer from whatever model was bound before to this one. A null model leaves
// the earlier binding untouched.
void BasicTimeline::bindToModel(LoopModel* model)
{
    if (!require(model, "model", __LINE__))
        return;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.removeObserver(this, kBasicHorizontalZoomNotification, nullptr);
    m_model = model;
    // With no pattern bound, the next bindToPattern sees a change even for the pattern that was
    // shown before, and so reads zoom and measure from the model again.
    m_pattern = nullptr;
    center.addObserver(this, kBasicHorizontalZoomNotification, modelIdentity(),
        [this](const Foundation::Notification& notification) {
            // Compares with the model bound when the notification arrives, not with the one bound
            // at registration.
            if (require(notification.object() == modelIdentity(), "[aNotification object] == m_model",
                    __LINE__, "BasicTimeline_Zooming"))
                didChangeHorizontalZoom();
        });
}

void BasicTimeline::bindToPattern(LoopPattern* pattern)
{
    if (!require(pattern, "pattern", __LINE__))
        return;
    const std::shared_ptr<LoopModel> owner = pattern->model();
    // The first check also covers an unbound view: owner is not null here, so it can equal m_model
    // only if a model is bound. The code below relies on that when it uses m_model without a test.
    if (!require(owner != nullptr, "[pattern model]", __LINE__)
        || !require(owner.get() == m_model, "[pattern model] == m_model", __LINE__))
        return;
    // Row notifications bind the same pattern again just to refresh the rows; skipping this block
    // then keeps the user's zoom, grid interval and scroll position.
    if (pattern != m_pattern) {
        m_pixelsPerBeat = m_model->pixelsPerBeat();
        m_beatsPerPixel = pixelsToDuration(1.0);
        m_verticalZoom = m_model->verticalZoomFactor();
        m_gridInterval = static_cast<double>(m_model->numberOfBeatsPerMeasure());
        m_leftPosition = 0;
        m_rightPosition = 0;
    }
    // Pattern and row count are stored before layout(), so that it works from the new binding.
    m_pattern = pattern;
    m_numberOfRowInstances = pattern->numberOfRowInstances();
    layout();
}

void BasicTimeline::setPlayhead(double beats)
{
    m_playhead = beats;
    setNeedsDisplay();
}

void BasicTimeline::resizeEvent(QResizeEvent* event)
{
    AppKit::View::resizeEvent(event);
    if (!m_pattern)
        return;
    layout();
    // A fitted section stays fitted.
    if (m_maxPixelsPerBeat != 0 && m_coordinator && m_pattern->numberOfRowInstances() > 0
        && m_pixelsPerBeat == m_maxPixelsPerBeat) {
        const auto rowInstance = m_pattern->rowInstanceAtIndex(0);
        if (rowInstance && rowInstance->numberOfObjects() == 1)
            m_coordinator->zoomToFitSection(rowInstance->objectAtIndex(0)->duration());
    }
}

void BasicTimeline::drawRect(const QRectF& dirtyRect, AppKit::GraphicsContext& context)
{
    m_drawRect = dirtyRect;
    // The beat range of the dirty rectangle has to be set before the drawing steps, since
    // drawEndOfPatternMarker decides by it whether to draw.
    m_leftDrawPosition = horizontalOffsetToBeats(dirtyRect.x());
    m_rightDrawPosition = horizontalOffsetToBeats(dirtyRect.x() + dirtyRect.width());
    removeAllToolTips();
    // The background is composited with Copy and replaces what lies under it, so it must come
    // first. The playhead comes last and stays on top of rows and markers.
    drawBackground(dirtyRect, context);
    drawGrid(dirtyRect, context);
    for (const auto& row : m_rows) {
        if (!row->intersectsRect(dirtyRect))
            continue;
        // Saving and restoring around each row keeps its clip from cutting off the next row and
        // the markers drawn after the loop.
        context.saveGraphicsState();
        row->clipToFrame(context);
        row->drawRect(dirtyRect, context);
        context.restoreGraphicsState();
    }
    drawMarkers(dirtyRect, context);
    if (m_hasEndOfPattern)
        drawEndOfPatternMarker(dirtyRect, context);
    drawPlayhead(dirtyRect, context);
}

void BasicTimeline::drawBackground(const QRectF& rect, AppKit::GraphicsContext& context)
{
    context.fillRect(rect, TimelineBackgroundColor, AppKit::CompositingOperation::Copy);
}

void BasicTimeline::drawGrid(const QRectF& rect, AppKit::GraphicsContext& context)
{
    // The test below is written as a negation so that it turns away NaN as well as zero and
    // negative intervals.
    const double grid = m_gridInterval;
    if (!(grid > 0))
        return; // no grid lines rather than an endless loop
    // The first grid multiple at or after the left edge: with a grid of 4 and an edge at beat 5.3,
    // ceil(1.325) is 2 and the first line falls on beat 8. Looking 2 pixels past the edge includes
    // a line that starts just outside but reaches into the rectangle.
    const double first = grid * std::ceil(horizontalOffsetToBeats(rect.x() - 2) / grid);
    const double last = std::floor(horizontalOffsetToBeats(rect.x() + rect.width() + 2));
    for (double beats = first; beats <= last; beats += grid)
        context.frameRect(QRectF(beatsToHorizontalOffset(beats), m_gridFrame.y(), m_gridFrame.width(),
                              m_gridFrame.height()),
            1, TimelineGridColor, AppKit::CompositingOperation::SourceOver);
}

void BasicTimeline::drawMarkers(const QRectF&, AppKit::GraphicsContext& context)
{
    const auto& markers = m_model ? m_model->markers() : nullptr;
    if (!markers)
        return;
    for (std::size_t index = 0; index < markers->numberOfMarkers(); ++index) {
        const auto marker = markers->markerAtIndex(index);
        if (!require(marker != nullptr, "marker", __LINE__))
            continue;
        const double beats = marker->positionInBeats();
        // Tested against the scrolled range of the view rather than the dirty rectangle, so a
        // small repaint still goes through all markers in view.
        if (beats < m_leftPosition || beats > m_rightPosition)
            continue;
        // A marker with unit 1 is placed by its seconds, any other by its beats; the range test
        // above uses beats for both.
        const QRectF line = marker->markerUnit() == 1 ? lineFrameAtSecond(marker->positionInSeconds())
                                                      : lineFrameAtBeat(beats);
        context.frameRect(line, 1, TimelineMarkerColor, AppKit::CompositingOperation::SourceOver);
    }
}

void BasicTimeline::drawEndOfPatternMarker(const QRectF& rect, AppKit::GraphicsContext& context)
{
    if (!m_pattern)
        return;
    const double end = m_pattern->duration();
    if (end < m_leftDrawPosition || end > m_rightDrawPosition)
        return;
    // Only the horizontal position comes from the pattern's end; height and width are borrowed
    // from the playhead's frame, so the two lines match.
    const QRectF playhead = playheadFrame();
    context.frameRect(
        QRectF(beatsToHorizontalOffset(end), playhead.y() - 1, playhead.width(), playhead.height()), 1,
        EndOfPatternMarkerColor, AppKit::CompositingOperation::SourceOver);
    if (m_beatsRuler)
        m_beatsRuler->drawEndOfPatternMarker(rect, context);
    if (m_secondsRuler)
        m_secondsRuler->drawEndOfPatternMarker(rect, context);
}

void BasicTimeline::drawPlayhead(const QRectF&, AppKit::GraphicsContext& context)
{
    if (!playheadVisible())
        return;
    const QRectF line = playheadFrame();
    context.frameRect(line, 1, PlayheadColor, AppKit::CompositingOperation::SourceOver);
    // The image is drawn only if there is a ruler to carry it. It is centred on the line: with the
    // line at x = 100 and an image 10 wide, it starts at x = 95.
    if ((m_beatsRuler || m_secondsRuler) && !m_playheadImage.isNull()) {
        const QSizeF size = m_playheadImage.size();
        context.compositeImage(m_playheadImage,
            QPointF(line.x() - size.width() * 0.5, line.y() + size.height()),
            AppKit::CompositingOperation::SourceOver, 1.0);
    }
}

void BasicTimeline::selectAll()
{
    if (!m_coordinator || !m_model)
        return;
    const auto selection = std::make_shared<BasicMarkerSelection>(m_model, kBeatsBasicMarkerSelection);
    // The old selection is cleared before the new one is filled and handed to the coordinator, so
    // the view is never left with a mixture of both.
    m_coordinator->deselectAll();
    selection->selectAll();
    m_coordinator->setSelection(selection);
    setNeedsDisplay();
}

// Shifts each selected marker by beats, negative for earlier. Each marker is judged on its own, so
// one held back at a limit does not stop the rest, and the distances between them can change.
void BasicTimeline::nudgeSelectedMarkers(double beats)
{
    BasicMarkerSelection* selection = m_coordinator ? m_coordinator->markerSelection() : nullptr;
    if (!selection || !m_model)
        return;
    bool moved = false;
    for (const auto& marker : selection->markers()) {
        const double position = marker->position() + beats;
        // The limits themselves are excluded: with a duration of 16, a marker at 15.9 nudged by
        // 0.1 or more stays where it is. Only the limit in the direction of travel is tested.
        if (beats < 0 ? !(position > 0) : !(position < m_model->duration()))
            continue;
        marker->setPosition(position);
        Foundation::NotificationCenter::defaultCenter().postNotificationName(kBasicMarkerChangeNotification,
            modelIdentity(),
            { { QStringLiteral("Marker"), QVariant::fromValue<Foundation::ObjectRef>(marker) } });
        moved = true;
    }
    // The markers are drawn where they were until the view draws again.
    if (moved)
        setNeedsDisplay();
}

void BasicTimeline::nudgeSelectedMarkersLeft()
{
    // One pixel in beats at the current scale, so the step gets finer as the user zooms in: 0.05
    // beats at 20 pixels per beat, 0.01 at 100.
    nudgeSelectedMarkers(-pixelsToDuration(1.0));
}

void BasicTimeline::nudgeSelectedMarkersRight()
{
    nudgeSelectedMarkers(pixelsToDuration(1.0));
}

void BasicTimeline::removeSelectedMarkers()
{
    BasicMarkerSelection* selection = m_coordinator ? m_coordinator->markerSelection() : nullptr;
    const auto& container = m_model ? m_model->markers() : nullptr;
    if (!selection || !container)
        return;
    // This has to be a copy, since excludeMarker changes the selection while the loop runs.
    const auto selected = selection->markers(); // keeps each marker alive until the end
    if (selected.empty())
        return;
    const std::size_t first = container->indexOfMarker(selected.front());
    // Worked out before the removal but used after it. If the first selected marker is at index 3,
    // the result is 2, the marker before it. At index 1 the result stays 1, by then the marker
    // that followed, so the one at index 0 is not picked. At index 0 it is the new first marker.
    const std::size_t next = first >= 2 ? first - 1 : (first == 1 ? 1 : 0);
    BasicTimelineMarkerProtocol* host = m_delegate ? m_delegate->markerProtocol() : nullptr;
    for (const auto& marker : selected) {
        container->removeMarker(marker);
        selection->excludeMarker(marker);
        if (host)
            host->didRemoveMarker(marker);
    }
    // Fails when the removal left too few markers, for example none; nothing new is selected then.
    if (next < container->numberOfMarkers())
        m_coordinator->selectMarker(container->markerAtIndex(next), false);
    setNeedsDisplay();
}

void BasicTimeline::keyDown(const AppKit::Event& event)
{
    // A key event without text ends here and is not passed to the base class, unlike an unknown
    // character, which is. Only the first character of the text decides.
    if (event.characters.isEmpty())
        return;
    switch (event.characters.at(0).unicode()) {
    case AppKit::UpArrowFunctionKey:
        horizontalZoomIn();
        break;
    case AppKit::DownArrowFunctionKey:
        horizontalZoomOut();
        break;
    case AppKit::LeftArrowFunctionKey:
        nudgeSelectedMarkersLeft();
        break;
    case AppKit::RightArrowFunctionKey:
        nudgeSelectedMarkersRight();
        break;
    case AppKit::DeleteCharacter:
    case AppKit::BackspaceCharacter:
    case AppKit::DeleteFunctionKey:
        removeSelectedMarkers();
        break;
    default:
        AppKit::View::keyDown(event);
        break;
    }
}

void BasicTimeline::selectNextMarker()
{
    if (!m_coordinator)
        return;
    const BasicMarkerSelection* selection = m_coordinator->markerSelection();
    const auto listed = selection ? selection->markers() : std::vector<std::shared_ptr<TimelineMarker>>();
    // Searching from the last selected marker steps past the whole selection instead of landing on
    // one of its own members.
    m_coordinator->selectMarkerAfterPosition(listed.empty() ? 0.0 : listed.back()->positionInBeats(), false);
}

void BasicTimeline::selectPreviousMarker()
{
    if (!m_coordinator)
        return;
    const BasicMarkerSelection* selection = m_coordinator->markerSelection();
    const auto listed = selection ? selection->markers() : std::vector<std::shared_ptr<TimelineMarker>>();
    m_coordinator->selectMarkerBeforePosition(
        listed.empty() ? 0.0 : listed.front()->positionInBeats(), false);
}

// Knows the nudge and the next and previous commands; for any other action the answer is false.
bool BasicTimeline::validateMenuItem(const AppKit::MenuItem& item)
{
    const BasicMarkerSelection* selection = m_coordinator ? m_coordinator->markerSelection() : nullptr;
    // No marker selection at all counts as not empty, as a message to nothing answers NO.
    const bool selectionEmpty = selection && selection->isEmpty();
    if (item.action == QLatin1String("nudgeSelectedMarkersLeft:")
        || item.action == QLatin1String("nudgeSelectedMarkersRight:"))
        return !selectionEmpty;
    const bool next = item.action == QLatin1String("selectNextMarker:");
    if (!next && item.action != QLatin1String("selectPreviousMarker:"))
        return false;
    // Next and previous are offered only while this view has the keyboard focus, whereas the nudge
    // items above do not depend on it.
    if (AppKit::firstResponder() != this || !m_coordinator)
        return false;
    const auto& container = m_model ? m_model->markers() : nullptr;
    if (selectionEmpty)
        return container && container->numberOfMarkers() > 1;
    const auto listed = selection ? selection->markers() : std::vector<std::shared_ptr<TimelineMarker>>();
    const double from = listed.empty() ? 0.0 : listed.front()->position();
    return (next ? m_coordinator->markerAfterPosition(from) : m_coordinator->markerBeforePosition(from))
        != nullptr;
}

void BasicTimeline::tempoDidChangeNotification(const Foundation::Notification& notification)
{
    if (!require(notification.object() == modelIdentity(), "[aNotification object] == m_model", __LINE__))
        return;
    // The tempo map goes first, so that the seconds markers are brought up to date against the new
    // tempo and not the old one.
    m_model->updateTempoMap();
    if (m_model->markers())
        m_model->markers()->updateSecondsMarkers();
    setNeedsDisplay();
}

void BasicTimeline::layoutDidChangeNotification(const Foundation::Notification&)
{
    layout();
}

void BasicTimeline::didAddRowNotification(const Foundation::Notification& notification)
{
    const auto row = notification.sender<LoopRow>();
    // Binding the same pattern again takes the new row count and lays out afresh. A row of another
    // model is passed over silently, since this handler may hear of rows of any model.
    if (row && m_model && row->model().get() == m_model && m_pattern)
        bindToPattern(m_pattern);
}

void BasicTimeline::didRemoveRowNotification(const Foundation::Notification& notification)
{
    if (require(notification.object() == modelIdentity(), "[aNotification object] == m_model", __LINE__)
        && m_pattern)
        bindToPattern(m_pattern);
}

void BasicTimeline::didChangeAudioSectionsNotification(const Foundation::Notification& notification)
{
    if (require(notification.object() == modelIdentity(), "[aNotification object] == m_model", __LINE__))
        setNeedsDisplay();
}

void BasicTimeline::didChangeTrackSequenceNotification(const Foundation::Notification& notification)
{
    const auto row = notification.sender<LoopRow>();
    if (!row || !m_model || row->model().get() != m_model)
        return;
    // The model's row index is used directly as an index into the section rows, so both have to be
    // in the same order. An index past the end gives null, which the check below reports instead
    // of reading outside the vector.
    const std::uint32_t index = m_model->indexOfRow(row.get());
    BasicAudioSectionRow* sectionRow = index < m_rowInstanceRows.size() ? m_rowInstanceRows[index] : nullptr;
    if (require(sectionRow != nullptr, "row", __LINE__))
        sectionRow->setNeedsDisplay();
}

void BasicTimeline::didSelectPatternNotification(const Foundation::Notification& notification)
{
    const auto pattern = notification.sender<LoopPattern>();
    // A pattern of another model is dropped here quietly; without this test it would reach
    // bindToPattern and fail its check there.
    if (require(pattern != nullptr, "pattern", __LINE__) && m_model && pattern->model().get() == m_model)
        bindToPattern(pattern.get());
}
