// The markers row: images and titles of the model's timeline markers.

#include "BasicTimelineRow.h"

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

#include <cmath>

BasicMarkersRow::BasicMarkersRow(BasicTimeline* timeline, const QRectF& frame)
    : BasicTimelineRow(timeline, frame)
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.LoopUI"));
    const auto image
        = [&](const char* name) { return AppKit::Image::imageNamed(QLatin1String(name), bundle.get()); };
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
    BasicTimelineCoordinator* coordinator = timeline() ? timeline()->coordinator() : nullptr;
    const BasicMarkerSelection* selection = coordinator ? coordinator->markerSelection() : nullptr;
    return selection && selection->appliesToMarker(marker);
}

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
    for (std::size_t index = 0; index < markers->numberOfMarkers(); ++index) {
        const auto marker = markers->markerAtIndex(index);
        if (!timelineRequire(marker != nullptr, "marker", __LINE__, "BasicMarkersRow.mm"))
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
        if (!timelineRequire(marker != nullptr, "marker", __LINE__, "BasicMarkersRow.mm"))
            continue;
        const double beats = marker->positionInBeats();
        if (beats < view->leftPosition() || beats > view->rightPosition())
            continue;
        const AppKit::Image& image = markerImage(marker);
        const QSizeF size = image.size();
        const double centre = marker->markerUnit() == 1
            ? view->secondsToHorizontalOffset(marker->positionInSeconds())
            : view->beatsToHorizontalOffset(beats);
        // On whole pixels, where the hit test finds it: odd-width images would otherwise blur.
        const double left = std::round(centre - size.width() / 2);
        context.compositeImage(image, QPointF(left, bottom), AppKit::CompositingOperation::SourceOver, 1.0);

        const QString title = marker->title();
        if (!model->showMarkerTitle() || title.isEmpty())
            continue;
        const QPointF textOrigin(left + size.width() + 2, bottom - size.height() - 1);
        AppKit::AttributedString label(title, { AppKit::boldSystemFontOfSize(9), std::nullopt });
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
                if (label.length() == 0)
                    continue;
            }
        }
        QPainter& painter = context.painter();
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
    const double end = pattern->duration();
    if (end < view->leftDrawPosition() || end > view->rightDrawPosition())
        return;
    const double x = view->beatsToHorizontalOffset(end) - m_endOfPatternMarker.size().width() / 2;
    context.compositeImage(
        m_endOfPatternMarker, QPointF(x, frame().bottom()), AppKit::CompositingOperation::SourceOver, 1.0);
}
