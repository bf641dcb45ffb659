// The beats and seconds rulers: spacing from the zoom, ticks and labels, the end of the pattern
// and playhead moves.

#include "BasicRuler.h"

#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"

#include <DrawingPalette.h>
#include <LoopModel.h>
#include <LoopPattern.h>

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace
{

// Widths in the view's text-cell font, the 10-point message font.
double textCellWidth(const QString& text)
{
    return QFontMetricsF(AppKit::systemFontOfSize(10)).horizontalAdvance(text);
}

// The fraction field shared by both rulers: f is thousandths, written with three digits and
// without trailing zeros; 0 alone when there is no fraction.
QString fractionField(int f)
{
    // Zero is answered first because its padded form "000" would be stripped to an empty string.
    // Padding comes before stripping so that leading zeros count: 50 becomes "050" and then "05",
    // while 500 becomes "5".
    if (f == 0)
        return QStringLiteral("0");
    QString digits = QString::number(f).rightJustified(3, QLatin1Char('0'));
    while (digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    return digits;
}

} // namespace

// ---- both rulers

void BasicRuler::drawFace(const QBrush& face, AppKit::GraphicsContext& context) const
{
    const QRectF row = frame();
    const auto over = AppKit::CompositingOperation::SourceOver;
    // The face goes down first and the one-pixel edge lines are painted over it, so the order of
    // the three fills matters.
    context.fillRect(row, face, over);
    context.fillRect(QRectF(row.x(), row.y(), row.width(), 1), RulerFrameColor, over);
    context.fillRect(QRectF(row.x(), row.bottom() - 1, row.width(), 1), RulerOuterFrameColor, over);
}

void BasicRuler::drawTick(
    double x, bool tall, const QColor& color, const QColor& highlight, AppKit::GraphicsContext& context) const
{
    const double top = frame().y() + 1;
    const double length = tall ? kTallTick : kShortTick;
    const auto over = AppKit::CompositingOperation::SourceOver;
    // The tick and its highlight are two one-pixel columns side by side, starting one pixel below
    // the row's top so that the frame line drawn by drawFace stays whole.
    context.fillRect(QRectF(x, top, 1, length), color, over);
    context.fillRect(QRectF(x + 1, top, 1, length), highlight, over);
}

void BasicRuler::drawLabel(
    const QString& text, const QPointF& topLeft, AppKit::GraphicsContext& context) const
{
    QPainter& painter = context.painter();
    painter.setFont(RulerLabelAttributes.font);
    painter.setPen(QColor(Qt::black));
    // Wide enough for any label; the row's clip cuts the rest.
    painter.drawText(QRectF(topLeft, QSizeF(200, frame().height())),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
}

// With a pattern, beats is written even when the answer is false; without one it keeps the
// caller's value. An end exactly on either limit of the drawn range counts as drawn.
bool BasicRuler::endOfPatternIsDrawn(double& beats) const
{
    const BasicTimeline* view = timeline();
    if (!view->pattern())
        return false;
    beats = view->pattern()->duration();
    return view->leftDrawPosition() <= beats && beats <= view->rightDrawPosition();
}

void BasicRuler::setDelegatePlayhead(double beats) const
{
    BasicTimelineDelegate* delegate = timeline()->delegate();
    if (delegate && delegate->respondsToSetPlayhead())
        delegate->setPlayhead(beats);
}

void BasicRuler::mouseDown(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    const QPointF point = view->clickedPoint();
    const QRectF line = view->playheadFrame();
    const QSizeF handle = view->playheadImage().size();
    // The grab area has the size of the playhead image and is centred on the playhead line. A
    // press inside hands the drag to trackPlayhead; a press outside moves the playhead once and
    // starts no tracking.
    if (QRectF(line.x() - handle.width() / 2, line.y(), handle.width(), handle.height()).contains(point))
        view->trackMouse(event, [this](const AppKit::Event& drag) { trackPlayhead(drag); });
    else
        setDelegatePlayhead(view->horizontalOffsetToBeats(point.x()));
}

void BasicRuler::trackPlayhead(const AppKit::Event& event)
{
    const BasicTimeline* view = timeline();
    const double scrolled = view->autoScrolledBeats();
    const double beats = scrolled != 0 ? view->playhead() + scrolled : view->positionFromEvent(event);
    // A drag to the left of the pattern's start would give negative beats, so they are held at 0.
    // There is no upper limit here.
    setDelegatePlayhead(std::max(0.0, beats));
}

// ---- beats

BasicBeatsRuler::BasicBeatsRuler(BasicTimeline* timeline, const QRectF& frame)
    : BasicRuler(timeline, frame)
{
}

BasicBeatsRuler::Spacing BasicBeatsRuler::spacingForLabelDuration(double labelBeats, unsigned beatsPerMeasure)
{
    const double d = labelBeats;
    const double half = d / 2;
    const double n = beatsPerMeasure;
    const bool threes = beatsPerMeasure % 3 == 0;
    const bool odd = beatsPerMeasure % 2 == 1;
    // Written as !(d > 0) so that NaN is caught along with zero and negative widths. A negative
    // width would keep the halving loop below running forever, and zero would end in a tick of 0.
    if (!(d > 0) || !std::isfinite(d))
        return { 1, threes || odd ? n : 4 }; // no scale yet: plain beats
    // Ticks here are powers of two. For d = 0.3 the tick halves from 0.5 to 0.125, the largest not
    // above 0.15, then doubles to 0.25 because 0.3 / 2.3 is about 0.13; the label interval is 1.
    // For d = 1.9 the tick becomes 1, with labels every 4 beats, every 3 in a meter of threes, or
    // every measure in other odd meters.
    if (half < 1) {
        double tick = 0.5;
        while (tick > half)
            tick /= 2;
        while (d / 2.3 > tick)
            tick *= 2;
        double label = 4 * tick;
        if (threes)
            label = tick >= 0.5 ? 3 : 4 * tick;
        else if (odd && 4 * tick > 1)
            label = n;
        return { tick, label };
    }
    // Half a label of exactly one beat takes this rule too, so that labels are drawn.
    if (threes) {
        // (1, 3), (3, 6), (3, 12), then both doubling.
        double tick = 1;
        double label = 3;
        // Labels end up at least 2.3 label widths apart. For d = 4 the target is 9.2 beats, so (1,
        // 3) and (3, 6) are passed over and the result is a tick of 3 with a label every 12.
        for (int step = 0; label < 2.3 * d; ++step) {
            if (step == 0) {
                tick = 3;
                label = 6;
            } else if (step == 1) {
                label = 12;
            } else {
                tick *= 2;
                label *= 2;
            }
        }
        return { tick, label };
    }
    if (odd) {
        double tick = 1;
        double label = n;
        // Starting from one label a measure, both values double until a label's width fills no
        // more than half the interval. With n = 5 and d = 4, 8 > 5 gives a tick of 2 and a label
        // every 10 beats.
        while (2 * d > label) {
            tick *= 2;
            label *= 2;
        }
        return { tick, label };
    }
    // The tick is a power of two, at least 2 and at least half a label wide. For d = 10, half is
    // 5, so the tick goes 2, 4, 8 and labels fall every 32 beats.
    double tick = 2;
    while (tick < half)
        tick *= 2;
    return { tick, 4 * tick };
}

QString BasicBeatsRuler::labelForBeats(
    double beats, unsigned beatsPerMeasure, double multiplier, double labelInterval)
{
    const double n = std::max(1u, beatsPerMeasure);
    const double m = multiplier > 0 ? multiplier : 1;
    // Beats are scaled by m into the meter's own unit, and both numbers count from 1. In 6/8,
    // where m is 2, beat 4.5 is unit 9: 4.5 / 6 * 2 = 1.5 gives measure 2, and 9 mod 6 = 3 gives
    // beat 4, so the label is "2.4".
    const int measure = static_cast<int>(beats / n * m) + 1;
    const int beat = static_cast<int>(std::fmod(beats * m, n)) + 1;
    QString label = QStringLiteral("%1.%2").arg(measure).arg(beat);
    // 1 / m is one unit of the meter in beats; closer labels would repeat the same two numbers.
    // With m = 1, n = 4 and labels every half beat, 5.5 reads "2.2.5" and 5 reads "2.2.0".
    if (labelInterval < 1 / m) {
        double whole = 0;
        const int f = static_cast<int>(1000 * std::modf(beats * m, &whole));
        label += QLatin1Char('.') + fractionField(f);
    }
    return label;
}

void BasicBeatsRuler::didChangeHorizontalZoom()
{
    BasicTimeline* view = timeline();
    const LoopModel* model = view->model();
    const unsigned n = model ? model->numberOfBeatsPerMeasure() : 4;
    // The sample text stands for a wide label with a fraction; its width in beats at the current
    // zoom is what the spacing rules work from.
    const Spacing spacing
        = spacingForLabelDuration(view->pixelsToDuration(textCellWidth(QStringLiteral("888.4.0"))), n);
    m_beatsTickInterval = spacing.tick;
    m_beatsLabelInterval = spacing.label;
    view->setGridInterval(spacing.tick);
    view->setNeedsDisplay();
}

void BasicBeatsRuler::drawRect(const QRectF& rect, AppKit::GraphicsContext& context)
{
    drawFace(BeatsRulerBackgroundColor, context);
    // An interval of 0 means that no zoom change has been handled yet, so the first drawing
    // computes the spacing itself.
    if (m_beatsLabelInterval == 0)
        didChangeHorizontalZoom();
    BasicTimeline* view = timeline();
    const LoopModel* model = view->model();
    const double t = m_beatsTickInterval;
    const double label = m_beatsLabelInterval;
    if (!model || !(t > 0) || !(label > 0))
        return;
    const unsigned n = model->numberOfBeatsPerMeasure();
    const double m = model->beatsMultiplier();
    const double first = std::floor(view->horizontalOffsetToBeats(rect.left()) / t) * t;
    const double last = std::ceil(view->horizontalOffsetToBeats(rect.right()) / t) * t;
    const double top = frame().y();
    for (double b = first; b <= last; b += t) {
        const double x = view->beatsToHorizontalOffset(b);
        // The exact comparison works because the spacing rules give ticks that are powers of two,
        // or three times one, and labels that are multiples of the tick, so adding t to b gathers
        // no rounding error. Ticks such as 0.1 would break this test.
        const bool labelled = std::fmod(b, label) == 0;
        drawTick(x, labelled, BeatsRulerTickColor, BeatsRulerTickHighlightColor, context);
        if (labelled)
            drawLabel(labelForBeats(b, n, m, label), QPointF(x, top + 5), context);
    }
}

void BasicBeatsRuler::mouseDown(const AppKit::Event& event)
{
    BasicTimeline* view = timeline();
    // Tested before the base class, so the end marker wins the press where it overlaps the
    // playhead handle.
    if (!endOfPatternMarkerFrame().contains(view->clickedPoint())) {
        BasicRuler::mouseDown(event);
        return;
    }
    if (view->coordinator())
        view->coordinator()->deselectAll();
    view->trackMouse(event, [this](const AppKit::Event& drag) { trackEndOfPatternMarkerInBeats(drag); });
}

void BasicBeatsRuler::trackEndOfPatternMarkerInBeats(const AppKit::Event&)
{
    // The end of the pattern follows the model's duration, which this drag leaves alone.
}

QRectF BasicBeatsRuler::endOfPatternMarkerFrame() const
{
    const BasicTimeline* view = timeline();
    const QSizeF size = view->endOfPatternImage().size();
    const double end = view->pattern() ? view->pattern()->duration() : 0.0;
    return QRectF(view->beatsToHorizontalOffset(end) - size.width() / 2 + 1, frame().y() + 1, size.width(),
        size.height());
}

void BasicBeatsRuler::drawEndOfPatternMarker(const QRectF&, AppKit::GraphicsContext& context)
{
    double end = 0;
    if (!endOfPatternIsDrawn(end))
        return;
    // Upright in the flipped view, hanging from the ruler's top.
    AppKit::Image image = timeline()->endOfPatternImage();
    image.setFlipped(true);
    const QSizeF size = image.size();
    // The same horizontal formula as in endOfPatternMarkerFrame, so the picture covers the area
    // that takes the press. Change the two together.
    const double x = timeline()->beatsToHorizontalOffset(end) - size.width() / 2 + 1;
    context.compositeImage(
        image, QPointF(x, frame().y() + size.height() + 1), AppKit::CompositingOperation::SourceOver, 1.0);
}

// ---- seconds

BasicSecondsRuler::Spacing BasicSecondsRuler::spacingForScale(
    double pixelsPerSecond, double labelWidth, double shortLabelWidth)
{
    const double p = pixelsPerSecond;
    double interval = 1;
    if (!(p > 0) || !std::isfinite(p)) {
        // no scale: one label a second
    } else if (p > 3 * labelWidth) {
        // Steps down 1, 0.5, 0.2, 0.1, 0.05 and so on by halves. With a label width of 70 and 500
        // pixels a second, 500 and 250 exceed 210 but 100 does not, so labels fall every 0.2
        // seconds.
        while (p * interval > 3 * labelWidth)
            interval = interval == 1 ? 0.5 : interval == 0.5 ? 0.2 : interval / 2;
    } else if (1.2 * labelWidth > p) {
        const double wide = 1.2 * shortLabelWidth;
        // Steps up 1, 2, 5, 10 and then by tens. With a short label of 50 pixels and 10 pixels a
        // second, 5 seconds give 50 pixels, below the 60 wanted, so the interval becomes 10.
        while (p * interval < wide)
            interval = interval == 1 ? 2 : interval == 2 ? 5 : interval == 5 ? 10 : interval + 10;
    }
    // Intervals of 2 and 5 seconds get five ticks, the others ten, which makes a tick one second
    // at both 5 and 10. Only intervals below a second need fractions in their labels.
    return { interval, interval <= 1 || interval >= 10 ? 10 : 5, interval < 1 };
}

QString BasicSecondsRuler::labelForSeconds(double seconds, bool precision)
{
    // The small addition absorbs rounding in computed positions: 2.9999999999 reads "0:00:03" and
    // not "0:00:02". With precision, 3661.5 reads "1:01:01.5".
    const double v = seconds + 0.0001;
    const long long hours = static_cast<long long>(v / 3600);
    const long long minutes = static_cast<long long>(v / 60) % 60;
    const long long secs = static_cast<long long>(v) % 60;
    QString label = QStringLiteral("%1:%2:%3")
                        .arg(hours)
                        .arg(minutes, 2, 10, QLatin1Char('0'))
                        .arg(secs, 2, 10, QLatin1Char('0'));
    if (precision)
        label += QLatin1Char('.') + fractionField(static_cast<int>(1000 * (v - std::floor(v))));
    return label;
}

void BasicSecondsRuler::resizeWithOldTimelineSize(const QSizeF&)
{
    // The old size is not used: the frame is rebuilt from the view's bounds and only the row's
    // height is kept.
    const QRectF bounds = timeline()->bounds();
    const double height = unscrolledFrame().height();
    setUnscrolledFrame(QRectF(bounds.x(), bounds.bottom() - height, bounds.width(), height));
}

void BasicSecondsRuler::didChangeHorizontalZoom()
{
    BasicTimeline* view = timeline();
    const Spacing spacing = spacingForScale(view->secondsToPixels(1.0),
        textCellWidth(QStringLiteral("999:99:99.99")), textCellWidth(QStringLiteral("999:99:99")));
    m_secondsLabelInterval = spacing.label;
    m_secondsTickCount = spacing.ticksPerLabel;
    m_usePrecisionSecondsLabels = spacing.precision;
    if (!view->hasBeatRuler()) {
        view->setGridInterval(spacing.label);
        view->setNeedsDisplay();
    }
}

void BasicSecondsRuler::drawRect(const QRectF& rect, AppKit::GraphicsContext& context)
{
    drawFace(SecondsRulerBackgroundColor, context);
    BasicTimeline* view = timeline();
    const double interval = m_secondsLabelInterval;
    const int k = m_secondsTickCount;
    if (!view->model() || !(interval > 0) || k <= 0)
        return;
    // Rounded down to a whole label interval, not just a tick, so that tick 0 of the loop is
    // always a labelled one and tick % k finds the rest by counting.
    const double first = std::floor(view->horizontalOffsetToSeconds(rect.left()) / interval) * interval;
    const double last = std::ceil(view->horizontalOffsetToSeconds(rect.right()) / interval) * interval;
    const double top = frame().y();
    // Counted rather than summed, so that labels stay on their seconds.
    for (long long tick = 0;; ++tick) {
        const double s = first + static_cast<double>(tick) * interval / k;
        if (!(s < last))
            break;
        const double x = view->secondsToHorizontalOffset(s);
        const bool labelled = tick % k == 0;
        drawTick(x, labelled, SecondsRulerTickColor, SecondsRulerTickHighlightColor, context);
        if (labelled)
            drawLabel(labelForSeconds(s, m_usePrecisionSecondsLabels), QPointF(x, top + 6), context);
    }
}

QRectF BasicSecondsRuler::endOfPatternMarkerFrame() const
{
    const BasicTimeline* view = timeline();
    const QSizeF size = view->endOfPatternImage().size();
    const double end = view->pattern() ? view->pattern()->duration() : 0.0;
    return QRectF(view->beatsToHorizontalOffset(end) - size.width() / 2, frame().bottom() - size.height(),
        size.width(), size.height());
}

void BasicSecondsRuler::drawEndOfPatternMarker(const QRectF&, AppKit::GraphicsContext& context)
{
    double end = 0;
    if (!endOfPatternIsDrawn(end))
        return;
    // Standing on the bottom edge, mirrored top to bottom.
    const AppKit::Image& image = timeline()->endOfPatternImage();
    // Placed by its lower-left corner, so the image's foot rests on the row's bottom edge.
    const double x = timeline()->beatsToHorizontalOffset(end) - image.size().width() / 2 + 1;
    context.compositeImage(
        image, QPointF(x, frame().bottom()), AppKit::CompositingOperation::SourceOver, 1.0);
}
