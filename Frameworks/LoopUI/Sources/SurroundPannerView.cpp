/*
 * Turns mouse presses and drags on a round dish into a pan position in percent, and paints the
 * speakers, dish, lobes and puck. A press in the dish marks it touched and normally enters a
 * tracking loop, where each event passes the movement threshold, the modifier-key constraint, the
 * rim limit and the speaker snap before the position is stored and the action sent. The dish's
 * centre and radius derive from its bounds and the puck image, so a change to either has to
 * recalculate them before hit testing or drawing.
 */
#include "SurroundPannerView.h"

#include "LoopUITheme.h"
#include "LoopUIThemeStore.h"

#include <AppKit/GraphicsContext.h>
#include <Tessakit/DEZedControls.h>

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{

constexpr std::uint32_t kDishAsset = 126;
constexpr std::uint32_t kPuckAsset = 127;
// Graded heads-up images by speaker index (L, R, C, LS, RS), then the on/off ones.
constexpr std::uint32_t kLargeSpeakerAssets[] = { 116, 117, 118, 119, 120 };
// In speaker-index order, which puts right before centre; that is why 123 precedes 122.
constexpr std::uint32_t kSmallSpeakerAssets[] = { 121, 123, 122, 124, 125 };
// Tags by speaker index.
constexpr int kSpeakerTags[] = { 14, 16, 15, 17, 18 };

constexpr double kDegrees = 3.14159265358979323846 / 180.0;
constexpr double kTrackingThreshold = 2.0; // points
constexpr double kFineDivisor = 5.0; // Shift
constexpr double kSnapDegrees = 5.0;
constexpr double kTrackingRate = 0.02; // seconds: the puck follows a held pointer at least this often
// Added to an atom by setBias to pick the image for bias 0.
constexpr unsigned kVariantBit = 1u << 26;

// The keys that choose a drag constraint. Shift is left out so that trackPuck can compare the
// masked flags for equality and still combine Shift with a constraint.
constexpr unsigned kConstraintKeys
    = AppKit::ControlKeyMask | AppKit::AlternateKeyMask | AppKit::CommandKeyMask;

float clampPercent(double value)
{
    return float(std::clamp(value, -100.0, 100.0));
}

QColor colorOf(const float rgba[4])
{
    return QColor::fromRgbF(rgba[0], rgba[1], rgba[2], rgba[3]);
}

// Angles here run counter-clockwise from +x, whereas speaker and lobe angles run clockwise from
// the front; callers convert with 90 - angle.
QPointF polar(double radius, double degrees)
{
    return { radius * std::cos(degrees * kDegrees), radius * std::sin(degrees * kDegrees) };
}

// The five points of one side of a lobe: P0 and P4 on the rim either side of the angle, the
// curve's controls between them and the lobe's inner point at 100 - height.
std::array<QPointF, 5> controlPoints(double angle, double height)
{
    const double phi = 90.0 - angle;
    const double delta = 15.0;
    const QPointF p0 = polar(100.0, phi + delta);
    const QPointF p4 = polar(100.0, phi - delta);
    // c is the control point of a single quadratic curve from P0 to P4; splitting that curve at
    // its middle yields P1, P2 and P3. The curve passes through P2, not c: for angle 0 and height
    // 100, c is the dish centre while P2 is about (0, 48.3).
    const QPointF c = polar(100.0 - height, phi);
    const QPointF p1 = (c + p0) / 2.0;
    const QPointF p3 = (c + p4) / 2.0;
    const QPointF p2 = (p1 + p3) / 2.0;
    return { p0, p1, p2, p3, p4 };
}

} // namespace

SurroundPannerView::SurroundPannerView(QWidget* parent)
    : View(parent)
    , m_dishBounds(bounds())
{
    const DEZedThemeRef& theme = LoopUITheme::theme();
    m_surroundDishImage = GetThemeAtomImage(theme, LoopUIThemeStore::atomFor(kDishAsset, 1));
    m_surroundPuckImage = GetThemeAtomImage(theme, LoopUIThemeStore::atomFor(kPuckAsset, 1));
    recalculateDishSize();
}

SurroundPannerView::~SurroundPannerView() = default;

// The parameters come in the order left, centre, right, but storage follows the Speaker indices,
// so centre and right change places.
void SurroundPannerView::setSpeakerViews(DEZedImageView* left, DEZedImageView* centre, DEZedImageView* right,
    DEZedImageView* leftSurround, DEZedImageView* rightSurround)
{
    m_speakerViews = { left, right, centre, leftSurround, rightSurround };
}

// Call it after the outlets are set: null speakers are skipped, and without a placeholder the dish
// goes on following the view's frame.
void SurroundPannerView::awakeFromNib()
{
    if (auto* panel = dynamic_cast<DEZedPanel*>(window()))
        panel->setHUDAlpha(0.95);
    for (int i = 0; i < kSpeakerCount; ++i) {
        if (m_speakerViews[std::size_t(i)])
            m_speakerViews[std::size_t(i)]->setProperty("tag", kSpeakerTags[i]);
    }
    if (m_dishPlaceholder) {
        const QRectF frame = fromWidget(QRectF(m_dishPlaceholder->geometry()));
        // With y upward this raises the bottom edge by one point and leaves the top where it was.
        setDishBounds(QRectF(frame.x(), frame.y() + 1, frame.width(), frame.height() - 1));
    }
}

void SurroundPannerView::setPuckImage(const QImage& image)
{
    m_surroundPuckImage = image;
    recalculateDishSize();
}

void SurroundPannerView::setDishBounds(const QRectF& bounds)
{
    // An explicit rectangle ends the automatic sizing in resizeEvent for good.
    m_dishBoundsFollowFrame = false;
    m_dishBounds = bounds;
    recalculateDishSize();
}

void SurroundPannerView::setPuckBounds(const QRectF& bounds)
{
    m_puckBounds = bounds;
    recalculateDishSize();
}

// The choice of image set takes effect at the next setBias for each speaker; images already shown
// are not replaced here.
void SurroundPannerView::setShowHUDOnDoubleClick(bool flag)
{
    m_showHUDOnDoubleClick = flag;
    m_useLargeSpeakerImages = !flag;
}

void SurroundPannerView::recalculateDishSize()
{
    m_dishCenter = m_dishBounds.center();
    const QSizeF puck = m_surroundPuckImage.size();
    // Half the puck is taken off so that its image stays inside the dish at 100 percent: a
    // 200-point dish with a 20-point puck gives a radius of 90.
    m_dishRadius = float(std::min(m_dishBounds.width(), m_dishBounds.height()) / 2.0
        - std::min(puck.width(), puck.height()) / 2.0);
}

void SurroundPannerView::resizeEvent(QResizeEvent* event)
{
    View::resizeEvent(event);
    if (m_dishBoundsFollowFrame) {
        m_dishBounds = bounds();
        recalculateDishSize();
    }
}

void SurroundPannerView::setBias(int bias, int speaker)
{
    if (speaker < 0 || speaker >= kSpeakerCount)
        return;
    std::uint32_t atom;
    // The graded images lie side by side in one row: the level picks the cell.
    int cell = 0;
    if (m_useLargeSpeakerImages) {
        std::uint32_t level = 0;
        if (bias != 0) {
            const float gain = m_visualDatasource ? m_visualDatasource->gainForSpeaker(speaker) : 0.0f;
            const float limits[] = { 0.05f, 0.3f, 0.7f, 1.1f, 1.6f };
            // Level 6 stands unless a limit lies above the gain. A gain of 0.5 is first below 0.7,
            // giving level 3 and cell 2; 1.6 or more gives level 6. Without a data source the gain
            // counts as 0, so a lit speaker shows level 1.
            level = 6;
            for (std::uint32_t i = 0; i < std::size(limits); ++i) {
                if (gain < limits[i]) {
                    level = i + 1;
                    break;
                }
            }
        }
        const std::uint32_t asset = kLargeSpeakerAssets[speaker];
        atom = level == 0 ? LoopUIThemeStore::atomFor(asset, 1) | kVariantBit
                          : LoopUIThemeStore::atomFor(asset, level);
        cell = level == 0 ? 0 : int(level) - 1;
    } else {
        const std::uint32_t asset = kSmallSpeakerAssets[speaker];
        atom = LoopUIThemeStore::atomFor(asset, 1) | (bias == 0 ? kVariantBit : 0u);
    }
    // Recorded even when the speaker has no view, so speakerAtom still reports the state.
    m_speakerAtoms[std::size_t(speaker)] = atom;
    if (DEZedImageView* view = m_speakerViews[std::size_t(speaker)]) {
        view->setImage(GetThemeAtomImage(LoopUITheme::theme(), atom, cell));
        setNeedsDisplayInRect(QRectF(view->geometry()));
    }
}

std::uint32_t SurroundPannerView::speakerAtom(int speaker) const
{
    return speaker >= 0 && speaker < kSpeakerCount ? m_speakerAtoms[std::size_t(speaker)] : 0;
}

// Each axis is clamped separately, so a corner such as (100, 100) is accepted although it lies
// outside the rim; only drags are limited to the circle.
void SurroundPannerView::setCurrentPuckPosition(QPointF position)
{
    m_currentPuckPosition = QPointF(clampPercent(position.x()), clampPercent(position.y()));
    setNeedsDisplay();
}

void SurroundPannerView::setCurrentPuckXPosition(float x)
{
    m_currentPuckPosition.setX(clampPercent(x));
    setNeedsDisplay();
}

void SurroundPannerView::setCurrentPuckYPosition(float y)
{
    m_currentPuckPosition.setY(clampPercent(y));
    setNeedsDisplay();
}

float SurroundPannerView::rValueForPosition(QPointF position)
{
    const double x = position.x() / 100.0, y = position.y() / 100.0;
    return float(std::sqrt(x * x + y * y));
}

float SurroundPannerView::angleInDegreesForPosition(QPointF position)
{
    // Passing x before y makes the angle clockwise from the front: (100, 0) gives 90 and (-100, 0)
    // gives -90. The centre gives 0.
    return float(std::atan2(position.x(), position.y()) / kDegrees);
}

// If a press already marked the dish touched, the first call does nothing and the last one
// releases it, so the later mouseUp sends no second release.
void SurroundPannerView::setPanToCentered(void*)
{
    setDishTouched(true);
    centerPan();
    setDishTouched(false);
}

void SurroundPannerView::centerPan()
{
    // The position is stored before the action goes out because the target reads it back. The
    // action is sent even if the puck was already centred.
    m_currentPuckPosition = QPointF(0, 0);
    sendAction();
    setNeedsDisplay();
}

// With the centre at (100, 100), radius 90, a 20-point puck and position (50, 0), the corner is
// 100 + 45 - 10 = 135 across and 90 up. Rounding the corner keeps the image on whole points.
QRectF SurroundPannerView::puckRect() const
{
    const QSizeF size = m_surroundPuckImage.size();
    const double x
        = std::lround(m_dishCenter.x() + m_currentPuckPosition.x() / 100.0 * m_dishRadius - size.width() / 2);
    const double y = std::lround(
        m_dishCenter.y() + m_currentPuckPosition.y() / 100.0 * m_dishRadius - size.height() / 2);
    return QRectF(QPointF(x, y), size);
}

bool SurroundPannerView::pointInDish(QPointF point) const
{
    const QPointF d = point - m_dishCenter;
    // Tests against half the full dish width, not m_dishRadius, so the band beyond the puck
    // centre's reach still counts as dish.
    return std::hypot(d.x(), d.y()) <= m_dishBounds.width() / 2.0;
}

QPointF SurroundPannerView::convertPointToUnitDish(QPointF point) const
{
    const QPointF d = point - m_dishCenter;
    const double length = std::hypot(d.x(), d.y());
    // With a radius of 90, a point 45 to the right gives (0.5, 0), and one 180 to the right gives
    // (1, 0).
    return d / std::max<double>(length, m_dishRadius);
}

QPointF SurroundPannerView::pointFromEvent(const AppKit::Event& event) const
{
    const QPointF p = convertPointFromEvent(event);
    return { p.x(), height() - p.y() };
}

QRectF SurroundPannerView::toWidget(const QRectF& rect) const
{
    // Reflecting a rectangle swaps its top and bottom edges, hence the subtraction of its height
    // as well as its y.
    return QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height());
}

QRectF SurroundPannerView::fromWidget(const QRectF& rect) const
{
    return toWidget(rect); // the same reflection both ways
}

void SurroundPannerView::setDishTouched(bool touched)
{
    // Notifies the target only on a change, which keeps touch and release messages paired when
    // several paths call this.
    if (m_isTouchingDish == touched)
        return;
    m_isTouchingDish = touched;
    if (m_target)
        m_target->surroundPannerTouched(touched);
}

void SurroundPannerView::sendAction()
{
    if (m_target && !m_action.isEmpty())
        m_target->performAction(m_action, this);
}

void SurroundPannerView::mouseDown(const AppKit::Event& event)
{
    const QPointF p = pointFromEvent(event);
    const bool inDish = pointInDish(p);
    // Sent before the click is interpreted, so the target hears of the touch ahead of any action
    // the press causes.
    if (inDish)
        setDishTouched(true);
    if (event.clickCount == 2) {
        if (m_showHUDOnDoubleClick) {
            if (m_target)
                m_target->showSurroundPannerHUD();
            return;
        }
        if (inDish) {
            setPanToCentered();
            return;
        }
    } else if (inDish) {
        m_clickedPoint = p;
        m_trackingThresholdExceeded = false;
        m_clickedPuckPosition = m_currentPuckPosition;
        // A press on the puck itself neither centres nor jumps it; Option held there constrains
        // the drag instead.
        if (!puckRect().contains(p)) {
            if (event.modifierFlags & AppKit::AlternateKeyMask) {
                // No tracking starts here, so the dish remains touched until mouseUp arrives.
                centerPan();
                return;
            }
            if (m_movePuckOnSingleClick)
                m_trackingThresholdExceeded = true; // the puck jumps to the pointer at once
        }
        trackMouse(event);
        return;
    }
    if (inDish)
        return;
    for (int i = 0; i < kSpeakerCount; ++i) {
        DEZedImageView* speaker = m_speakerViews[std::size_t(i)];
        if (speaker && fromWidget(QRectF(speaker->geometry())).contains(p)) {
            if (m_target)
                m_target->toggleSpeakerBias(speaker);
            return;
        }
    }
}

void SurroundPannerView::mouseUp(const AppKit::Event&)
{
    if (m_isTouchingDish)
        setDishTouched(false);
}

void SurroundPannerView::trackMouse(const AppKit::Event& first)
{
    if (!isEnabled())
        return;
    AppKit::Event last = first;
    for (;;) {
        // Each pass handles one event, including the release, so the puck ends where the button
        // came up.
        last = AppKit::nextTrackedMouseEvent(last, kTrackingRate).event;
        trackPuck(last);
        if (last.type == AppKit::EventType::LeftMouseUp)
            break;
    }
    // The loop took the release itself, so the touch has to be ended from here.
    mouseUp(last);
}

// Once crossed, the threshold stays crossed until the next press, so moving back near the start
// does not freeze the puck. Either axis must exceed 2 points; a move of (2, 2) is not enough.
bool SurroundPannerView::crossedTrackingThreshold(const AppKit::Event& event)
{
    if (!m_trackingThresholdExceeded) {
        const QPointF d = pointFromEvent(event) - m_clickedPoint;
        m_trackingThresholdExceeded
            = std::abs(d.x()) > kTrackingThreshold || std::abs(d.y()) > kTrackingThreshold;
    }
    return m_trackingThresholdExceeded;
}

void SurroundPannerView::trackPuck(const AppKit::Event& event)
{
    if (!crossedTrackingThreshold(event) || !(m_dishRadius > 0))
        return;
    const unsigned keys = event.modifierFlags & kConstraintKeys;
    QPointF d = pointFromEvent(event) - m_dishCenter;
    // The pointer's offset from the dish centre is divided, not its movement since the press: 45
    // points out on a radius of 90 gives 50 percent, or 10 with Shift. Command alone ignores Shift
    // because it uses only the angle.
    if ((event.modifierFlags & AppKit::ShiftKeyMask) && keys != AppKit::CommandKeyMask)
        d /= kFineDivisor;
    d *= 100.0 / m_dishRadius;

    const QPointF clicked = m_clickedPuckPosition;
    if (keys == (AppKit::AlternateKeyMask | AppKit::CommandKeyMask)) {
        // An axis through the clicked position, whichever the pointer is closer to following.
        if (std::abs(d.y() - clicked.y()) >= std::abs(d.x() - clicked.x()))
            d.setX(clicked.x());
        else
            d.setY(clicked.y());
    } else if (keys == AppKit::AlternateKeyMask) {
        // Distance only: along the line through the centre and the clicked position.
        const double a0 = angleInDegreesForPosition(clicked) * kDegrees;
        const double a = angleInDegreesForPosition(d) * kDegrees;
        // Projects the pointer onto the line. Clicked at (0, 50), a pointer at (30, 40) gives a
        // distance of 40 and thus (0, 40). Behind the centre the cosine is negative and the puck
        // crosses to the other side.
        const double distance = 100.0 * rValueForPosition(d) * std::cos(a - a0);
        d = QPointF(distance * std::sin(a0), distance * std::cos(a0));
    } else if (keys == AppKit::CommandKeyMask) {
        // Angle only: around the circle through the clicked position.
        const double radius = 100.0 * rValueForPosition(clicked);
        const double a = angleInDegreesForPosition(d) * kDegrees;
        // Clicked at (0, 50), a pointer at (100, 0) keeps the radius of 50 and gives (50, 0).
        d = QPointF(radius * std::sin(a), radius * std::cos(a));
    }

    const double r = rValueForPosition(d);
    // Pulls a point outside the rim back along its own direction: (120, 90) has r 1.5 and becomes
    // (80, 60). This must precede the snap, which expects points at the rim.
    if (r > 1.0)
        d /= r;
    d = snapPointToSpeaker(d);
    // A held pointer is polled repeatedly, so an unchanged position must not send the action
    // again.
    if (d == m_currentPuckPosition)
        return;
    m_currentPuckPosition = d;
    sendAction();
    setNeedsDisplay();
}

QPointF SurroundPannerView::snapPointToSpeaker(QPointF point) const
{
    // Only points in the outer one percent of the radius snap, leaving the interior free.
    if (!(1.0 - rValueForPosition(point) < 0.01))
        return point;
    const double angle = std::round(angleInDegreesForPosition(point));
    for (const float speakerAngle : kSpeakerAngles) {
        // The angle is already whole, so up to 4 degrees away snaps: 34 goes to the speaker at 30,
        // giving about (50, 86.6), while 35 stays.
        if (std::abs(angle - speakerAngle) < kSnapDegrees)
            return { 100.0 * std::sin(speakerAngle * kDegrees), 100.0 * std::cos(speakerAngle * kDegrees) };
    }
    return point;
}

void SurroundPannerView::drawRect(const QRectF& dirtyRect, AppKit::GraphicsContext& context)
{
    QPainter& painter = context.painter();
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const auto& speaker : m_speakerViews) {
        if (!speaker || !QRectF(speaker->geometry()).intersects(dirtyRect))
            continue;
        // At the frame's origin, its lower-left corner.
        const QRectF frame(speaker->geometry());
        const QImage& image = speaker->image();
        // The image is drawn unscaled with its lower edge on the frame's, so a taller image
        // extends upward.
        painter.drawImage(QPointF(frame.left(), frame.bottom() - image.height()), image);
    }
    if (m_dishPlaceholder && !m_surroundDishImage.isNull())
        painter.drawImage(QRectF(m_dishPlaceholder->geometry()), m_surroundDishImage);
    // Lobes go over the dish image and under the puck, which therefore stays visible.
    if (m_visualDatasource)
        drawVisualData(painter);
    if (!m_surroundPuckImage.isNull()) {
        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        painter.drawImage(toWidget(puckRect()), m_surroundPuckImage);
    }
    painter.restore();
}

void SurroundPannerView::drawVisualData(QPainter& painter)
{
    painter.save();
    // One unit is one point, with y upward: the lobes are drawn for a dish of radius 100.
    painter.translate(m_dishCenter.x(), height() - m_dishCenter.y());
    // Flips y to match the lobes' coordinates; the restore below undoes this along with the clip
    // and blend mode before the puck is painted.
    painter.scale(1.0, -1.0);
    QPainterPath circle;
    circle.addEllipse(QPointF(0, 0), 100.0, 100.0);
    painter.setClipPath(circle, Qt::IntersectClip);
    painter.setCompositionMode(QPainter::CompositionMode_Screen);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int source = 0; source < kSpeakerCount; ++source)
        drawArc(m_visualDatasource->visualDataForSource(source), painter);
    painter.restore();
}

void SurroundPannerView::drawArc(const SurroundPannerVisualData& data, QPainter& painter)
{
    double height = data.height;
    double secondHeight = data.secondHeight;
    if (secondHeight > 0) {
        const double apart = std::abs(double(data.angle) - double(data.secondAngle));
        // The second test catches neighbours across the wrap: 359 and 0 differ by 359 yet are one
        // degree apart.
        if (apart < 2.0 || apart > 358.0) {
            height += secondHeight; // one lobe of both heights
            secondHeight = 0;
        }
    }
    const double theta = 90.0 - data.angle;
    const QPointF tip = polar(200.0, theta); // outside the clip circle
    const double half = data.width / 2.0;
    // Wider lobes reach in less: a width of 120 gives half = 60, a root of 0.5 and so half the
    // height. Zero width keeps it all.
    const double h = (1.0 - std::sqrt(half / 240.0)) * height;
    const auto a = controlPoints(data.angle + half, h);
    const auto b = half == 0 ? a : controlPoints(data.angle - half, h);

    QPainterPath path;
    // The outline runs from one rim point out to the tip and back to the other, then inward along
    // one curve, across the arc and out along the mirrored curve. The clip circle hides whatever
    // lies beyond the rim.
    path.moveTo(b[0]);
    path.lineTo(tip);
    path.lineTo(a[4]);
    path.quadTo(a[3], a[2]);
    // Counter-clockwise around the origin; the path's arcs run the other way in y-upward terms.
    const double radius = std::hypot(a[2].x(), a[2].y());
    path.arcTo(QRectF(-radius, -radius, 2 * radius, 2 * radius), -(theta - half), -2.0 * half);
    path.quadTo(b[1], b[0]);
    path.closeSubpath();
    painter.setBrush(colorOf(data.fillColor));
    painter.setPen(QPen(colorOf(data.strokeColor), 1.0));
    painter.drawPath(path);

    if (secondHeight > 0) {
        SurroundPannerVisualData second = data;
        second.angle = data.secondAngle;
        second.height = float(secondHeight);
        // Clearing this stops the recursion after one further lobe, which shares the width and
        // colours of the first.
        second.secondHeight = 0;
        drawArc(second, painter);
    }
}
