// The markers row: images and titles of the model's timeline markers.

#include "BasicMarkersRow.h"

#include "BasicLoopSelection.h"
#include "BasicTimeline.h"
#include "BasicTimelineAssert.h"
#include "BasicTimelineCoordinator.h"

#include <DrawingPalette.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <StringUtilities.h>
#include <TimelineMarker.h>

#include <Foundation/Bundle.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{

bool require(bool satisfied, const char* expression, int line)
{
    return timelineRequire(satisfied, expression, line, "BasicMarkersRow.mm");
}

// Null when the view has no delegate, and also when the delegate offers no marker protocol, so
// callers test the result before use.
BasicTimelineMarkerProtocol* markerHost(const BasicTimeline& view)
{
    return view.delegate() ? view.delegate()->markerProtocol() : nullptr;
}

// The same unit number 1 is written out in drawMarkers and in BasicMarkerSelection's constructor;
// a change here has to be carried over there.
constexpr std::uint8_t kSecondsUnit = 1;
constexpr std::uint8_t kBeatsUnit = 2;

// Through the model rather than the marker's container: a marker dragged off the row has none.
double beatsOf(const TimelineMarker& marker, const LoopModel& model)
{
    switch (marker.markerUnit()) {
    case kSecondsUnit:
        return model.secondsToBeats(marker.position());
    case kBeatsUnit:
        return marker.position();
    default:
        return marker.positionInBeats();
    }
}

void moveByBeats(TimelineMarker& marker, const LoopModel& model, double delta)
{
    switch (marker.markerUnit()) {
    case kSecondsUnit:
        marker.setPosition(model.beatsToSeconds(beatsOf(marker, model) + delta));
        break;
    case kBeatsUnit:
        marker.setPosition(marker.position() + delta);
        break;
    default:
        marker.setPositionInBeats(marker.positionInBeats() + delta);
        break;
    }
}

} // namespace

BasicMarkersRow::BasicMarkersRow(BasicTimeline* timeline, const QRectF& frame)
    : BasicTimelineRow(timeline, frame)
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.LoopUI"));
    const auto image
        = [&](const char* name) { return AppKit::Image::imageNamed(QLatin1String(name), bundle.get()); };
    // The last index is the selected state, 0 or 1, and markerImage relies on that order.
    m_markerImages[0][0] = image("markerclear");
    m_markerImages[0][1] = image("markerclear_pressed");
    m_markerImages[1][0] = image("markerblue");
    m_markerImages[1][1] = image("markerblue_pressed");
    m_syncMarkerImages[0] = image("markeryellow");
    m_syncMarkerImages[1] = image("markeryellow_pressed");
    m_endOfPatternMarker = image("markerred");
}

bool BasicMarkersRow::isMarkerSelected(const std::shared_ptr<TimelineMarker>& marker) const
{
    // Looked up afresh on each call, so images and clicks follow the coordinator's current
    // selection. Without a coordinator or a marker selection, no marker counts as selected.
    BasicTimelineCoordinator* coordinator = timeline() ? timeline()->coordinator() : nullptr;
    const BasicMarkerSelection* selection = coordinator ? coordinator->markerSelection() : nullptr;
    return selection && selection->appliesToMarker(marker);
}

// Returns a reference to one of the row's own images. The image also sets the marker's clickable
// area, since frameForMarker takes its size from here.
const AppKit::Image& BasicMarkersRow::markerImage(const std::shared_ptr<TimelineMarker>& marker) const
{
    const int selected = isMarkerSelected(marker) ? 1 : 0;
    if (marker->markerType() == kSyncPointType)
        return m_syncMarkerImages[selected];
    // Transients keep the type read from their file, which may be any number: only 0 and 1
    // have images of their own.
    const std::int32_t displayType = marker->basicMarkerDisplayType();
    return m_markerImages[displayType == 1 ? 1 : 0][selected];
}

QRectF BasicMarkersRow::frameForMarker(const std::shared_ptr<TimelineMarker>& marker) const
{
    const QSizeF size = markerImage(marker).size();
    // Centres the image on the marker's beat and rounds the left edge as drawMarkers does. An
    // offset of 100 and a width of 9 give 95.5, which becomes 96.
    const double x
        = std::round(timeline()->beatsToHorizontalOffset(marker->positionInBeats()) - size.width() / 2);
    return QRectF(x, frame().bottom() - size.height(), size.width(), size.height());
}

std::shared_ptr<TimelineMarker> BasicMarkersRow::markerForPoint(const QPointF& point) const
{
    LoopModel* model = timeline() ? timeline()->model() : nullptr;
    const auto markers = model ? model->markers() : nullptr;
    if (!markers)
        return nullptr;
    // Where frames overlap, the marker that comes first in the container takes the click.
    for (std::size_t index = 0; index < markers->numberOfMarkers(); ++index) {
        const auto marker = markers->markerAtIndex(index);
        if (!require(marker != nullptr, "marker", __LINE__))
            continue;
        if (frameForMarker(marker).contains(point))
            return marker;
    }
    return nullptr;
}

void BasicMarkersRow::drawRect(const QRectF& rect, AppKit::GraphicsContext& context)
{
    const QRectF row = frame();
    const auto over = AppKit::CompositingOperation::SourceOver;
    // The order of painting matters: the background covers the whole row, so the two edge lines,
    // the markers and the end marker have to follow it.
    context.fillRect(row, MarkersRowBackgroundColor, over);
    context.fillRect(QRectF(row.x(), row.y(), row.width(), 1), MarkersRowFrameColor, over);
    context.fillRect(QRectF(row.x(), row.bottom() - 1, row.width(), 1), MarkersRowHighlightColor, over);
    drawMarkers(rect, context);
    if (timeline()->hasEndOfPattern())
        drawEndOfPatternMarker(rect, context);
}

void BasicMarkersRow::drawMarkers(const QRectF&, AppKit::GraphicsContext& context)
{
    BasicTimeline* view = timeline();
    LoopModel* model = view->model();
    const auto markers = model ? model->markers() : nullptr;
    if (!markers)
        return;
    const double bottom = frame().bottom();
    const std::size_t count = markers->numberOfMarkers();
    for (std::size_t index = 0; index < count; ++index) {
        const auto marker = markers->markerAtIndex(index);
        if (!require(marker != nullptr, "marker", __LINE__))
            continue;
        const double beats = marker->positionInBeats();
        if (beats < view->leftPosition() || beats > view->rightPosition())
            continue;
        const AppKit::Image& image = markerImage(marker);
        const QSizeF size = image.size();
        // A seconds marker is placed straight from its seconds, every other one from its beats.
        const double centre = marker->markerUnit() == 1
            ? view->secondsToHorizontalOffset(marker->positionInSeconds())
            : view->beatsToHorizontalOffset(beats);
        // On whole pixels, where the hit test finds it: odd-width images would otherwise blur.
        const double left = std::round(centre - size.width() / 2);
        // The row's bottom is passed as the image's y, the same edge at which frameForMarker's
        // rectangle ends.
        context.compositeImage(image, QPointF(left, bottom), AppKit::CompositingOperation::SourceOver, 1.0);

        const QString title = marker->title();
        if (!model->showMarkerTitle() || title.isEmpty())
            continue;
        const QPointF textOrigin(left + size.width() + 2, bottom - size.height() - 1);
        AppKit::AttributedString label(title, { AppKit::boldSystemFontOfSize(9), std::nullopt });
        // A title may run only as far as the next marker's image. If the text starts at 112 and
        // the next image at 150, there are 38 pixels and a longer title is cut at its end; with no
        // room at all it is left out. The last marker's title has no such limit.
        if (index + 1 < count) {
            const auto next = markers->markerAtIndex(index + 1);
            const QRectF nextFrame = next ? frameForMarker(next) : QRectF();
            if (!nextFrame.isEmpty()) {
                const double room = nextFrame.left() - textOrigin.x();
                if (room <= 0)
                    continue;
                if (label.size().width() > room)
                    label = StringUtilities::truncateToWidth(
                        label, static_cast<float>(room), StringUtilities::kTruncateEnd);
                // Cutting can leave no characters at all, and attributesAtIndex(0) below needs
                // one.
                if (label.length() == 0)
                    continue;
            }
        }
        QPainter& painter = context.painter();
        // Font and pen are set for this title alone; without the save and restore they would carry
        // over into later painting.
        painter.save();
        painter.setFont(label.attributesAtIndex(0).font);
        painter.setPen(QColor(Qt::black));
        painter.drawText(QRectF(textOrigin, label.size()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
            label.string());
        painter.restore();
    }
}

void BasicMarkersRow::drawEndOfPatternMarker(const QRectF&, AppKit::GraphicsContext& context)
{
    BasicTimeline* view = timeline();
    LoopPattern* pattern = view->pattern();
    if (!pattern)
        return;
    // The end marker is skipped when the pattern's end lies outside the view's draw positions.
    // These are other bounds than the left and right positions drawMarkers tests.
    const double end = pattern->duration();
    if (end < view->leftDrawPosition() || end > view->rightDrawPosition())
        return;
    const double x = view->beatsToHorizontalOffset(end) - m_endOfPatternMarker.size().width() / 2;
    context.compositeImage(
        m_endOfPatternMarker, QPointF(x, frame().bottom()), AppKit::CompositingOperation::SourceOver, 1.0);
}

void BasicMarkersRow::mouseDown(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    const QPointF point = view->clickedPoint();
    const auto marker = markerForPoint(point);
    // Forgets the last pressed marker first, because several paths below return without choosing
    // one and trackMarker acts on whatever is stored here.
    m_clickedMarker = nullptr;
    // Without a marker selection in the view, a press on a marker is treated like one on the
    // background.
    if (!view->hasMarkerSelection()) {
        mouseDownInBackground(event);
        return;
    }
    if (marker) {
        mouseDown(event, marker);
        return;
    }
    LoopModel* model = view->model();
    BasicTimelineCoordinator* coordinator = view->coordinator();
    // Only a single click makes a marker, so the second click of a double click adds none.
    if (event.clickCount != 1 || !model || !coordinator)
        return;
    const double beats = view->horizontalOffsetToBeats(point.x());
    // The end itself is excluded: with a duration of 16, beat 15.9 gets a marker and beat 16 does
    // not.
    if (!(beats < model->duration()))
        return;
    // The new marker goes through the same path as an existing one, so it is selected and can be
    // dragged within the same press.
    if (const auto created = coordinator->createMarkerAtPosition(beats))
        mouseDown(event, created);
}

void BasicMarkersRow::mouseDownInBackground(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    if (view->coordinator())
        view->coordinator()->deselectAll();
    view->setPlayhead(view->quantizedPositionFromEvent(event));
}

// Works in three stages: settle the selection, follow the mouse through trackMarker until the
// button is released, then finish the removal of markers dropped off the row and announce a move.
// The selection is fetched again between stages, since the coordinator may hold another one by
// then.
void BasicMarkersRow::mouseDown(const AppKit::Event& event, const std::shared_ptr<TimelineMarker>& marker)
{
    if (!require(marker != nullptr, "marker", __LINE__))
        return;
    BasicTimeline* view = timeline();
    LoopModel* model = view->model();
    BasicTimelineCoordinator* coordinator = view->coordinator();
    m_clickedMarker = marker;
    // A marker at beat 0 is remembered as pressed but neither selected nor dragged, in line with
    // selectAll, which leaves it out too.
    if (marker->positionInBeats() == 0 || !model || !coordinator)
        return;

    const bool extending = (event.modifierFlags & (AppKit::ShiftKeyMask | AppKit::CommandKeyMask)) != 0;
    BasicMarkerSelection* selection = coordinator->markerSelection();
    if (isMarkerSelected(marker) && !extending) {
        // pressed to drag what is selected
    } else if (extending && selection) {
        // Testing first picks the call that will be accepted: a listed marker cannot be included
        // again, nor an unlisted one excluded.
        if (selection->appliesToMarker(marker))
            selection->excludeMarker(marker);
        else
            selection->includeMarker(marker);
    } else {
        // A new selection is made instead of refilling the old one, because its type, seconds or
        // beats, is fixed at construction and depends on this marker's unit.
        coordinator->deselectAll();
        const auto fresh = std::make_shared<BasicMarkerSelection>(model, marker);
        if (!require(fresh != nullptr, "selection", __LINE__))
            return;
        coordinator->setSelection(fresh);
    }
    view->setNeedsDisplay();
    // A press that has just taken the marker out of the selection starts no drag. A marker with a
    // URL can be selected but not dragged.
    if (!isMarkerSelected(marker) || !marker->URL().isEmpty())
        return;

    // Both values must be set before tracking starts, since trackMarker uses them to tell a still
    // press from a drag.
    m_markerClickPoint = view->pointFromEvent(event);
    m_markerMoved = false;
    // Each marker's own place, in its own unit: a marker with a URL stops the ones after it from
    // moving, so the pressed marker's step is not every marker's.
    selection = coordinator->markerSelection();
    if (!selection)
        return;
    // The list also shares ownership of the markers, so those removed from the container during
    // the drag stay alive until they are dealt with below.
    std::vector<std::pair<std::shared_ptr<TimelineMarker>, double>> before;
    for (const auto& selected : selection->markers())
        before.emplace_back(selected, selected->position());
    view->trackMouse(event, [this](const AppKit::Event& drag) { trackMarker(drag); });

    // Released off the row: the removed markers take their places before the drag again.
    selection = coordinator->markerSelection();
    const auto& container = model->markers();
    if (BasicTimelineMarkerProtocol* delegate = markerHost(*view); delegate && selection && container) {
        for (const auto& [selected, position] : before) {
            // Markers that are back in the container keep the place they were dragged to; only
            // those still missing go on to the removal steps.
            if (container->isMarkerInModel(selected) || !selection->appliesToMarker(selected))
                continue;
            // The old position is restored before the delegate hears of the removal, so it sees
            // the marker where it stood before the drag. Excluding it is fine during this loop,
            // which walks the separate list.
            selected->setPosition(position);
            delegate->didRemoveMarker(selected);
            selection->excludeMarker(selected);
        }
    }
    // Sent once, after the release, and not for each step of the drag. It names the pressed marker
    // alone, even when others moved with it.
    if (m_markerMoved)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(kBasicMarkerChangeNotification,
            static_cast<const Foundation::Object*>(model),
            { { QStringLiteral("Marker"), QVariant::fromValue<Foundation::ObjectRef>(marker) } });
}

// Runs for each drag event and moves the markers from where they stand now, not from where the
// drag began.
void BasicMarkersRow::trackMarker(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    LoopModel* model = view->model();
    BasicMarkerSelection* selection = view->coordinator() ? view->coordinator()->markerSelection() : nullptr;
    const auto& container = model ? model->markers() : nullptr;
    if (!selection || !container || !m_clickedMarker)
        return;
    const QPointF point = view->pointFromEvent(event);
    // Off the row the markers leave the container but stay in the selection, which is how they can
    // return if the pointer comes back before the release. The delegate may forbid the removal,
    // and then nothing changes.
    if (!frame().contains(point)) {
        BasicTimelineMarkerProtocol* delegate = markerHost(*view);
        if (!delegate || !delegate->shouldRemoveMarker())
            return;
        // Further drag events off the row come through here again, so markers already taken out
        // are skipped.
        for (const auto& marker : selection->markers())
            if (container->isMarkerInModel(marker))
                container->removeMarker(marker);
        view->setNeedsDisplay();
        return;
    }
    const double pressed = beatsOf(*m_clickedMarker, *model);
    const double scrolled = view->autoScrolledBeats();
    // While the view scrolls by itself, the marker advances by the scrolled beats instead of
    // following the pointer.
    const double wanted = scrolled != 0 ? pressed + scrolled : view->positionFromEvent(event);
    // The upper bound is kept from falling below 0 because std::clamp requires ordered bounds.
    // With whole-beat quantizing, a marker on beat 4 and the pointer at 6.1 give a delta of 2; the
    // next event at the same point finds the marker on 6 and gives 0.
    const double delta
        = view->quantizeTime(std::clamp(wanted, 0.0, std::max(0.0, model->duration()))) - pressed;
    // Every marker that moves gets the same delta in beats. Only the pressed one is quantized and
    // clamped; the others follow it.
    for (const auto& marker : selection->markers()) {
        if (!marker->URL().isEmpty())
            break;
        // Until something has moved, an event at the very point of the press is ignored. Otherwise
        // quantizing alone could shift an off-grid marker on a mere click, say from 4.3 to 4.
        // After the first move, that point counts like any other.
        if (point == m_markerClickPoint && !m_markerMoved)
            continue;
        m_markerMoved = true;
        // A marker taken out earlier in this drag goes back into the container before it is moved,
        // because for units other than 1 and 2 moveByBeats asks the marker itself for its beats.
        if (!container->isMarkerInModel(marker))
            container->addMarker(marker);
        moveByBeats(*marker, *model, delta);
    }
    view->setNeedsDisplay();
}
