/*
 * Turns presses on one row of audio sections into selections, drags and playhead moves, and draws
 * the row. A press goes to the bar, a section or the background, and each path sets members such
 * as m_selectionBase or m_trackingConstraints before it calls trackMouse, whose callback reads
 * them on every move. The selection and the two drag deltas live in the coordinator, shared
 * between rows: a row leaves its own selected sections out while the mouse is tracked, and the row
 * the deltas point at draws them shifted. Positions are in beats and are turned into horizontal
 * offsets only for drawing.
 */
#include "BasicAudioSectionRow.h"

#include "BasicAudioSectionSelection.h"
#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineAssert.h"
#include "BasicTimelineCoordinator.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <DrawingPalette.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <PatternInstance.h>
#include <PeaksManager.h>
#include <RowInstance.h>

#include <AppKit/ColorPanel.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what lets other files link to this one.
const QString kBasicTimesliceSelectionChangedNotification
    = QStringLiteral("Basic Timeslice Selection Changed");

namespace
{
// Adds the class name to the check and hands back its answer, so a caller can test a condition and
// leave in one if.
bool require(bool satisfied, const char* expression, int line)
{
    return timelineRequire(satisfied, expression, line, "BasicAudioSectionRow");
}

// objectIndexAtPosition modes: the last section covering a beat; the first still reaching it.
constexpr std::uint8_t kCovering = 1;
// Drawing loops start from this one, so a section that began left of the view but reaches into it
// is still drawn. Hit testing uses kCovering.
constexpr std::uint8_t kFirstReaching = 2;

// A null event counts as no key held, since selectSection takes its event by pointer.
bool holdsShift(const AppKit::Event* event)
{
    return event && (event->modifierFlags & AppKit::ShiftKeyMask);
}

bool holdsCommand(const AppKit::Event* event)
{
    return event && (event->modifierFlags & AppKit::CommandKeyMask);
}

// The conversion to the Object base comes before the type is dropped. With several bases the
// address of an object and of its Object part can differ, so identities compare reliably only when
// both are taken this way.
const void* identityOf(const Foundation::Object* object)
{
    return object;
}
} // namespace

// The row instance is looked up once, by index, and held from then on. Without a pattern it stays
// null and construction still finishes, so mouseDown and drawRect test it again.
BasicAudioSectionRow::BasicAudioSectionRow(
    BasicTimeline* timeline, const QRectF& frame, std::uint32_t rowInstanceIndex)
    : BasicTimelineRow(timeline, frame)
    , m_rowInstanceIndex(rowInstanceIndex)
    , m_rowInstance(pattern() ? pattern()->rowInstanceAtIndex(rowInstanceIndex) : nullptr)
{
    setVerticallyScrolls(true);
    require(m_rowInstance != nullptr, "m_rowInstance", __LINE__);
    // A null sender means the row hears of a change in any waveform, not just those of its own
    // sections.
    Foundation::NotificationCenter::defaultCenter().addObserver(this, AudioWaveformDidChangeNotification,
        nullptr, [this](const Foundation::Notification&) { setNeedsDisplay(); });
}

BasicAudioSectionRow::~BasicAudioSectionRow()
{
    // The handler registered in the constructor captures a bare this, and would run on a destroyed
    // row if it stayed registered.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

const void* BasicAudioSectionRow::rowInstanceIdentity() const
{
    return identityOf(m_rowInstance.get());
}

bool BasicAudioSectionRow::pointInSelectionBar(const QPointF& point) const
{
    // Only the height is tested, lower edge included: with a frame top of 100, a y of 107 is still
    // in the bar and so is anything above it.
    return point.y() <= frame().top() + kSelectionBarHeight;
}

// ---- presses

void BasicAudioSectionRow::mouseDown(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    BasicTimelineCoordinator* coordinator = this->coordinator();
    if (!view || !coordinator || !m_rowInstance)
        return;
    const QPointF point = view->pointFromEvent(event);
    const double beats = view->horizontalOffsetToBeats(point.x());
    // An index at or past numberOfObjects() means that no section covers the beat.
    const std::uint32_t section = m_rowInstance->objectIndexAtPosition(beats, kCovering);
    // The order decides who wins. The bar comes before a section at the same beat, and while a
    // time slice is selected, shift or command below the bar edits the slice even when the press
    // is on a section.
    if (m_hasSelectionBar && pointInSelectionBar(point))
        mouseDownInSelectionBar(event);
    else if (m_hasSelectionBar && coordinator->selectionType() == kBasicTimesliceSelection
        && (holdsShift(&event) || holdsCommand(&event)))
        extendBasicTimesliceSelection(event);
    else if (section < m_rowInstance->numberOfObjects() && view->hasSectionSelection())
        mouseDownInSection(section, event);
    else
        mouseDownInBackground(event);
    // The whole view is redrawn, not just this row, because a press can change the selection in
    // other rows too.
    view->setNeedsDisplay();
}

// Starts or extends a time slice from a press in the bar. The fixed end goes into m_selectionBase
// before tracking starts, and trackSelectionBar then moves the other end.
void BasicAudioSectionRow::mouseDownInSelectionBar(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    BasicTimelineCoordinator* coordinator = this->coordinator();
    const double quantized
        = view->quantizeTime(view->horizontalOffsetToBeats(view->pointFromEvent(event).x()));
    const auto track = [this](const AppKit::Event& e) { trackSelectionBar(e); };
    auto& center = Foundation::NotificationCenter::defaultCenter();

    if (coordinator->selectionType() == kBasicTimesliceSelection
        && (holdsShift(&event) || holdsCommand(&event))) {
        if (!holdsShift(&event))
            return; // command alone changes nothing here
        BasicTimesliceSelection* slice = coordinator->timesliceSelection();
        if (!require(slice != nullptr, "selection", __LINE__))
            return;
        if (!slice->appliesToRowInstance(m_rowInstance.get()))
            slice->extendToRowInstance(m_rowInstance);
        // The end away from the click stays put.
        if (slice->position() > quantized)
            m_selectionBase = slice->endPosition();
        else if (quantized > slice->endPosition())
            m_selectionBase = slice->position();
        else
            m_selectionBase = slice->basePosition();
        // The base has to be chosen before this call, which may move the ends it is read from. For
        // a slice from 4 to 8, a press at 2 gives base 8, a press at 10 gives base 4, and a press
        // at 6 keeps the slice's own base.
        slice->extendToPosition(quantized);
        view->trackMouse(event, track);
        // The slice is asked for again instead of using the earlier pointer, as the selection
        // could have been replaced while the mouse was tracked.
        if (BasicTimesliceSelection* after = coordinator->timesliceSelection())
            center.postNotificationName(kBasicTimesliceSelectionChangedNotification, after);
        return;
    }

    // A plain press drops the old selection and starts a new slice, with the pressed beat as its
    // fixed end.
    m_selectionBase = quantized;
    coordinator->deselectAll();
    coordinator->setSelection(std::make_shared<BasicTimesliceSelection>(pattern(), m_rowInstance, quantized));
    view->trackMouse(event, track);
    BasicTimesliceSelection* slice = coordinator->timesliceSelection();
    // The ends are compared after quantizing, so a short drag that snaps back to its base counts
    // as a click.
    if (slice && slice->position() != slice->endPosition()) {
        center.postNotificationName(kBasicTimesliceSelectionChangedNotification, slice);
        return;
    }
    // A click without a drag only moves the playhead, to where it was pressed.
    coordinator->setSelection(nullptr);
    // The playhead takes the position as pressed, without the quantizing used for the slice.
    if (BasicTimelineDelegate* delegate = view->delegate(); delegate && delegate->respondsToSetPlayhead())
        delegate->setPlayhead(view->positionFromEvent(event));
}

void BasicAudioSectionRow::trackSelectionBar(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    // A pointer dragged left of the timeline's start counts as beat 0, so the moving end is never
    // quantized from a negative beat.
    const double beats = std::max(0.0, view->positionFromEvent(event));
    // The fixed end goes first and the moving end second, so in a drag to the left the first value
    // is the larger one.
    if (BasicTimesliceSelection* slice = coordinator()->timesliceSelection())
        slice->setRangeFrom(m_selectionBase, view->quantizeTime(beats));
    setNeedsDisplay();
}

// Handles a shift or command press below the bar while a time slice is selected. Command is tested
// first and so wins when both are held: it takes the row out of the slice or puts it in.
void BasicAudioSectionRow::extendBasicTimesliceSelection(const AppKit::Event& event)
{
    BasicTimesliceSelection* slice = coordinator()->timesliceSelection();
    if (!require(slice != nullptr, "selection", __LINE__))
        return;
    const bool applies = slice->appliesToRowInstance(m_rowInstance.get());
    if (holdsCommand(&event)) {
        if (applies)
            slice->excludeRowInstance(m_rowInstance);
        else
            slice->includeRowInstance(m_rowInstance);
    } else if (applies) {
        // Shift on a row already in the slice moves the slice's range to the pressed beat.
        slice->extendToPosition(timeline()->quantizedPositionFromEvent(event));
    } else {
        // Shift on a row outside the slice brings the row in; the pressed beat plays no part.
        slice->extendToRowInstance(m_rowInstance);
    }
}

void BasicAudioSectionRow::selectSection(AudioSection* section, const AppKit::Event* event)
{
    BasicTimelineCoordinator* coordinator = this->coordinator();
    if (!timeline()->allowsSectionSelection() || !section)
        return;
    // A plain press on a section that is already selected enters here too and ends in
    // extendToSection. That avoids the deselectAll below, so several selected sections can be
    // dragged by pressing one of them.
    if (coordinator->selectionType() == kBasicAudioSectionSelection
        && (section->selected() || holdsShift(event) || holdsCommand(event))) {
        BasicAudioSectionSelection* selection = coordinator->audioSectionSelection();
        if (!require(selection != nullptr, "selection", __LINE__))
            return;
        if (holdsCommand(event)) {
            if (selection->appliesToSection(section))
                selection->excludeSection(section);
            else
                selection->includeSection(section);
        } else {
            selection->extendToSection(section);
        }
        return;
    }
    // Shift or command also lands here when no section selection is in place, and then acts like a
    // plain press.
    coordinator->deselectAll();
    coordinator->setSelection(std::make_shared<BasicAudioSectionSelection>(pattern(), section));
}

// Selects the pressed section, then tracks its drag until the button is released. The selection
// must come first, because moveSection works out its limits from it.
void BasicAudioSectionRow::mouseDownInSection(std::uint32_t sectionIndex, const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    const auto section = m_rowInstance->audioSectionAtIndex(sectionIndex);
    if (!require(section != nullptr, "section != nil", __LINE__))
        return;
    view->setClickedRowInstance(m_rowInstance.get());
    selectSection(section.get(), &event);
    // moveSection reads this member, so it is set before that call and cleared after it. Holding a
    // shared pointer keeps the section alive while the mouse is tracked.
    m_clickedSection = section;
    // The existence test comes first because asking for the shared panel would create it.
    if (AppKit::ColorPanel::sharedColorPanelExists() && AppKit::ColorPanel::sharedColorPanel().isVisible()) {
        AudioSource* source = section->audioSource();
        if (PeaksManager* peaks = source ? source->peaksManager() : nullptr) {
            QColor color = peaks->waveformColor();
            // The opacity is kept apart from the waveform colour, so it is put into the alpha
            // before the panel shows it.
            color.setAlphaF(peaks->waveformOpacity());
            AppKit::ColorPanel::sharedColorPanel().setColor(color);
        }
    }
    moveSection(event);
    m_clickedSection.reset();
    // The event is still the original press, so the playhead goes to where the button went down
    // even after a drag.
    if (BasicTimelineDelegate* delegate = view->delegate(); delegate && delegate->respondsToSetPlayhead())
        delegate->setPlayhead(view->positionFromEvent(event));
    setNeedsDisplay();
}

void BasicAudioSectionRow::moveSection(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    BasicTimelineCoordinator* coordinator = this->coordinator();
    m_originalPosition = m_clickedSection->position();
    // Remembers where inside the section it was grabbed, so it doesn't jump to the pointer. A
    // section at 4 pressed at 5.5 gives 1.5, and a pointer at 9 then asks for position 7.5.
    m_positionOffset = view->positionFromEvent(event) - m_originalPosition;
    coordinator->setPositionTrackingDelta(0);
    coordinator->setRowInstanceTrackingDelta(0);

    // Without a section selection the box is all zeros, as a message to nothing answers.
    const BasicAudioSectionSelection* selection = coordinator->audioSectionSelection();
    const SelectionRange box = selection ? selection->computeSelectionRange() : SelectionRange {};
    const std::int64_t index = m_rowInstanceIndex;
    const std::int64_t rows = pattern()->numberOfRowInstances();
    // The pressed section may go left only until the selection's first beat reaches 0. Pressed at
    // 6 with a box starting at 2, its smallest position is 4.
    m_trackingConstraints.startBeat = m_originalPosition - box.startBeat;
    // The row limits keep the whole box inside the pattern. With row 3 pressed, a box over rows 2
    // to 4 and 8 rows in all, the pressed section may reach rows 1 to 6, which puts the box at 0
    // to 2 or at 5 to 7.
    m_trackingConstraints.firstRowIndex = index - box.firstRowIndex;
    m_trackingConstraints.lastRowIndex = rows + (index - box.lastRowIndex) - 1;
    m_trackingConstraints.endBeat = box.endBeat;

    view->trackMouse(event, [this](const AppKit::Event& e) { trackSection(e); });

    // The deltas are read here before they are cleared below.
    if (coordinator->positionTrackingDelta() != 0 || coordinator->rowInstanceTrackingDelta() != 0)
        view->invalidateCursorRects();
    // Back to zero, so that no shift is left over for later drawing.
    coordinator->setPositionTrackingDelta(0);
    coordinator->setRowInstanceTrackingDelta(0);
}

void BasicAudioSectionRow::trackSection(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    BasicTimelineCoordinator* coordinator = this->coordinator();
    // While the view scrolls by itself, the position advances from the current delta instead of
    // the pointer: original 4, delta 3 and 0.5 beats scrolled give 7.5.
    double wanted = view->autoScrolledBeats() != 0
        ? m_originalPosition + coordinator->positionTrackingDelta() + view->autoScrolledBeats()
        : view->positionFromEvent(event) - m_positionOffset;
    wanted = std::max(wanted, m_trackingConstraints.startBeat);
    // Over no row, or over a row of another kind, the cast gives null and the row delta keeps its
    // last value.
    if (const auto* row
        = dynamic_cast<const BasicAudioSectionRow*>(view->pointToRow(view->pointFromEvent(event)))) {
        const std::int64_t target = row->rowInstanceIndex();
        // A row outside the limits is ignored, not clamped, so the sections stay on the last row
        // that was allowed.
        if (target >= m_trackingConstraints.firstRowIndex && target <= m_trackingConstraints.lastRowIndex) {
            const auto delta = static_cast<std::int32_t>(target - std::int64_t(m_rowInstanceIndex));
            if (delta != coordinator->rowInstanceTrackingDelta())
                coordinator->setRowInstanceTrackingDelta(delta);
        }
    }
    // The target position is quantized, not the delta, so a section that began off the grid lands
    // on it. From 4.1, a wanted 6.2 that snaps to 6 gives a delta of 1.9.
    coordinator->setPositionTrackingDelta(view->quantizeTime(wanted) - m_originalPosition);
    view->setNeedsDisplay(); // the dragged sections follow in every row
}

// Moves the start and keeps the end. It needs m_clickedSection, and m_positionOffset as
// moveSection sets it, and does nothing when no section is pressed.
void BasicAudioSectionRow::trackSectionLeftEdge(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    AudioSection* section = m_clickedSection.get();
    if (!view || !section || !m_rowInstance)
        return;
    double start = view->autoScrolledBeats() != 0 ? section->position() + view->autoScrolledBeats()
                                                  : view->positionFromEvent(event) - m_positionOffset;
    // A start before the timeline becomes exactly 0. The next line then stops it from passing the
    // section's end.
    start = start < 0 ? 0.0 : view->quantizeTime(start);
    start = std::min(start, section->endPosition());
    // For a section from 4 to 8 and a start of 5, the duration becomes 3 and the section moves to
    // 5, so it still ends at 8.
    const double duration = std::max(0.0, section->endPosition() - start);
    // A result narrower than two pixels is refused, so the section can't be trimmed away to
    // nothing; an unchanged duration needs no work.
    if (duration < view->pixelsToDuration(2.0) || duration == section->duration())
        return;
    section->setDuration(duration);
    m_rowInstance->moveObject(m_clickedSection, start);
}

void BasicAudioSectionRow::mouseDownInBackground(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    BasicTimelineCoordinator* coordinator = this->coordinator();
    // With shift or command the existing section selection is kept and the marquee toggles on top
    // of it. Otherwise an empty one is put in place, as trackMarquee needs a section selection to
    // work on.
    if (!(coordinator->selectionType() == kBasicAudioSectionSelection
            && (holdsShift(&event) || holdsCommand(&event)))) {
        coordinator->deselectAll();
        coordinator->setSelection(std::make_shared<BasicAudioSectionSelection>(pattern()));
    }
    const double beats = view->positionFromEvent(event);
    // drawRect shows the marquee only while this flag is set, so it must span exactly the tracking
    // call.
    m_trackingMarquee = true;
    m_selectionBase = beats;
    m_marqueeRange = { beats, beats };
    view->trackMouse(event, [this](const AppKit::Event& e) { trackMarquee(e); });
    m_trackingMarquee = false;
}

void BasicAudioSectionRow::trackMarquee(const AppKit::Event& event)
{
    const double beats = timeline()->positionFromEvent(event);
    const BeatRange old = m_marqueeRange;
    // The range stays in order whichever way the drag goes: base 6 with the pointer at 2 gives 2
    // to 6. The former range is passed along with it, so the selection can compare the two.
    m_marqueeRange = { std::min(m_selectionBase, beats), std::max(m_selectionBase, beats) };
    BasicAudioSectionSelection* selection = coordinator()->audioSectionSelection();
    if (require(selection != nullptr,
            "[[m_coordinator selection] isKindOfClass: [BasicAudioSectionSelection class]]", __LINE__))
        selection->toggleSelectionInRange(m_marqueeRange, old, m_rowInstance.get());
    setNeedsDisplay();
}

// ---- drawing

void BasicAudioSectionRow::drawBackground(const QRectF& rect, AppKit::GraphicsContext& context)
{
    // The qualified call reaches the base class directly. A plain drawRect would come back to this
    // class's override, which calls this method, and never end.
    BasicTimelineRow::drawRect(rect, context);
    if (m_hasSelectionBar)
        drawSelectionBar(rect, context);
}

void BasicAudioSectionRow::drawRect(const QRectF& rect, AppKit::GraphicsContext& context)
{
    // The background is painted even when there is no row instance. What follows is painted in
    // order over it: resting sections, dragged sections, slice feedback and marquee.
    drawBackground(rect, context);
    BasicTimeline* view = timeline();
    BasicTimelineCoordinator* coordinator = this->coordinator();
    if (!view || !m_rowInstance)
        return;
    const bool tracking = coordinator && coordinator->isTrackingMouse();
    const std::uint32_t count = m_rowInstance->numberOfObjects();
    // The search starts one pixel left of the drawn area, so a section ending right at the edge is
    // not missed.
    for (std::uint32_t i = m_rowInstance->objectIndexAtPosition(
             view->leftDrawPosition() - view->beatsPerPixel(), kFirstReaching);
         i < count; ++i) {
        const auto section = m_rowInstance->audioSectionAtIndex(i);
        if (!section)
            continue;
        // Stopping here relies on the sections being ordered by position.
        if (section->position() > view->rightDrawPosition())
            break;
        if (tracking && section->selected())
            continue; // drawn where the drag shows it
        view->drawSection(section.get(), *this, false, 0, context);
    }
    if (tracking)
        drawTrackedSections(context);
    drawSelectionBarFeedback(rect, context);
    if (m_trackingMarquee)
        drawMarquee(rect, context);
}

// Each row fetches what is dragged onto it, instead of the source row drawing outside itself.
void BasicAudioSectionRow::drawTrackedSections(AppKit::GraphicsContext& context)
{
    BasicTimeline* view = timeline();
    BasicTimelineCoordinator* coordinator = this->coordinator();
    // With a row delta of 2, row 5 draws the selected sections of row 3.
    const std::int64_t sourceIndex
        = std::int64_t(m_rowInstanceIndex) - coordinator->rowInstanceTrackingDelta();
    // Rows near the edge of the pattern may have no source row at that distance.
    if (sourceIndex < 0 || sourceIndex >= std::int64_t(pattern()->numberOfRowInstances()))
        return;
    const auto source = pattern()->rowInstanceAtIndex(static_cast<std::uint32_t>(sourceIndex));
    const std::int32_t selected = source ? source->numberOfSelectedObjects() : 0;
    if (selected <= 0)
        return;
    const double delta = coordinator->positionTrackingDelta();
    const std::uint32_t count = source->numberOfObjects();
    std::int32_t drawn = 0;
    // The search is shifted back by the drag. With the drawn area starting at 10 and a delta of 3,
    // a section at 7 shows at 10, so the search starts near 7. It ends early once all selected
    // sections are drawn.
    for (std::uint32_t i = source->objectIndexAtPosition(
             view->leftDrawPosition() - view->beatsPerPixel() - delta, kFirstReaching);
         i < count && drawn < selected; ++i) {
        const auto section = source->audioSectionAtIndex(i);
        if (!section)
            continue;
        if (section->position() + delta > view->rightDrawPosition())
            break;
        if (!section->selected())
            continue;
        view->drawSection(section.get(), *this, false, delta, context);
        ++drawn;
    }
}

QRectF BasicAudioSectionRow::frameForVisibleRange(const BeatRange& range, const QRectF& frame) const
{
    const BasicTimeline* view = timeline();
    // A range that only touches the edge of the view still counts as visible. A miss returns a
    // null rectangle, which callers test with isNull.
    if (!(view->rightPosition() >= range.start && range.end >= view->leftPosition()))
        return {};
    QRectF cut = frame;
    // Only an end inside the view moves an edge. For a view from 8 to 16 and a range from 10 to
    // 20, the left edge moves to beat 10 and the right one stays.
    if (range.start > view->leftPosition())
        cut.setLeft(view->beatsToHorizontalOffset(range.start));
    if (range.end < view->rightPosition())
        cut.setRight(view->beatsToHorizontalOffset(range.end));
    return cut;
}

void BasicAudioSectionRow::drawSelectionBarFeedback(const QRectF&, AppKit::GraphicsContext& context)
{
    const BasicTimesliceSelection* slice = coordinator() ? coordinator()->timesliceSelection() : nullptr;
    if (!slice || !slice->appliesToRowInstance(m_rowInstance.get()) || !(slice->duration() > 0))
        return;
    const QRectF cut = frameForVisibleRange(slice->beatRange(), frame());
    if (cut.isNull())
        return;
    const auto over = AppKit::CompositingOperation::SourceOver;
    // The strip is 8 high and the second fill starts where it ends, so the two colours never blend
    // over each other.
    context.fillRect(QRectF(cut.x(), cut.y(), cut.width(), 8), SelectionFeedbackColor, over);
    context.fillRect(
        QRectF(cut.x(), cut.y() + 8, cut.width(), cut.height() - 8), SelectionFeedbackHighlightColor, over);
}

void BasicAudioSectionRow::drawMarquee(const QRectF&, AppKit::GraphicsContext& context)
{
    // The marquee leaves the selection bar at the top of the row uncovered.
    const QRectF body = frame().adjusted(0, kSelectionBarHeight, 0, 0);
    const QRectF cut = frameForVisibleRange(m_marqueeRange, body);
    if (!cut.isNull())
        context.fillRect(cut, MarqueeColor, AppKit::CompositingOperation::SourceAtop);
}

void BasicAudioSectionRow::clipFromBeat(double start, double end, AppKit::GraphicsContext& context) const
{
    const BasicTimeline* view = timeline();
    // A range that covers the whole view needs no clip. Otherwise the clip stays on the context,
    // so the caller has to save and restore the graphics state around this.
    if (start <= view->leftPosition() && end >= view->rightPosition())
        return;
    const QRectF shown = visibleFrame();
    context.clipToRect(QRectF(view->beatsToHorizontalOffset(start), shown.y(),
        view->durationToPixels(end - start), shown.height()));
}

void BasicAudioSectionRow::drawGhostedSections(
    const QRectF&, const PatternInstance& instance, double fromBeats, AppKit::GraphicsContext& context)
{
    BasicTimeline* view = timeline();
    const auto ghostPattern = instance.pattern();
    const auto ghost = ghostPattern ? ghostPattern->rowInstanceAtIndex(m_rowInstanceIndex) : nullptr;
    const double patternDuration = ghostPattern ? ghostPattern->duration() : 0;
    double start = instance.position();
    // Ending at the right edge of the drawn area keeps a long instance from being repeated out of
    // sight.
    const double end = std::min(view->rightDrawPosition(), instance.endPosition());
    // A pattern of no length would repeat forever in place.
    if (!ghost || !(patternDuration > 0))
        return;
    // Saved because clipFromBeat may narrow the clip. There must be no return between here and the
    // matching restore.
    context.saveGraphicsState();
    clipFromBeat(start, end, context);
    const std::uint32_t count = ghost->numberOfObjects();
    // One pass for each repeat: an instance from 8 to 20 with a pattern of 4 beats gives passes at
    // 8, 12 and 16.
    while (end > start) {
        // Section positions count from the start of the pattern, so the start of the pass is taken
        // off here and added back in the tests and the drawing below.
        for (std::uint32_t i = ghost->objectIndexAtPosition(fromBeats - start, kFirstReaching); i < count;
             ++i) {
            const auto section = ghost->audioSectionAtIndex(i);
            if (!section)
                continue;
            if (section->position() + start > end)
                break;
            // Early passes can lie wholly left of the drawn area; their sections are skipped, not
            // drawn.
            if (section->endPosition() + start > view->leftDrawPosition())
                view->drawSection(section.get(), *this, true, start, context);
        }
        start += patternDuration;
    }
    context.restoreGraphicsState();
}

// ---- redraw handlers

void BasicAudioSectionRow::didChangeBasicTimesliceSelectionNotification(
    const Foundation::Notification& notification)
{
    // The handler expects to be registered for this row's own row instance; a notification about
    // another object causes no redraw.
    if (require(notification.object() == rowInstanceIdentity(), "[aNotification object] == m_rowInstance",
            __LINE__))
        setNeedsDisplay();
}

void BasicAudioSectionRow::didChangeBasicAudioSectionSelectionNotification(
    const Foundation::Notification& notification)
{
    if (require(notification.object() == rowInstanceIdentity(), "[aNotification object] == m_rowInstance",
            __LINE__))
        setNeedsDisplay();
}

void BasicAudioSectionRow::didChangePatternSequenceNotification(const Foundation::Notification& notification)
{
    // Here the sender is the model, not the row instance, as the pattern sequence belongs to no
    // single row.
    if (require(notification.object() == identityOf(model()), "[aNotification object] == m_model", __LINE__))
        setNeedsDisplay();
}
