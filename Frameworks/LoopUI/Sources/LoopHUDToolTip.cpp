/*
 * Shows one value in a small floating panel and takes the panel away in timed alpha steps. The
 * constructor builds panel, background and text field as a parent chain, and the value and
 * formatter calls go straight to the text field. Closing starts a repeating timer and a reference
 * to itself; each tick lowers the alpha, and the last one closes the panel, stops the timer and
 * drops that reference.
 */
#include "LoopHUDToolTip.h"

#include <AppKit/Color.h>
#include <Foundation/Timer.h>
#include <Tessakit/DEZedControls.h>

#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace
{
constexpr int kWidth = 60;
constexpr int kHeight = 16;
// Ten steps of 0.1 from 1.0 leave a rounding residue; anything below this is zero.
constexpr double kAlphaEpsilon = 1e-6;
} // namespace

void LoopHUDBackground::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Source mode overwrites the old pixels with transparency; blending a transparent colour over
    // them would change nothing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    QPainterPath path;
    // Each corner runs between points 8 from the corner, with control points 4 from it. At height
    // 16 the straight sides shrink to nothing (h - 8 is 8), so both ends are fully round.
    path.moveTo(8, 0);
    path.cubicTo(4, 0, 0, 4, 0, 8);
    path.lineTo(0, h - 8);
    path.cubicTo(0, h - 4, 4, h, 8, h);
    path.lineTo(w - 8, h);
    path.cubicTo(w - 4, h, w, h - 4, w, h - 8);
    path.lineTo(w, 8);
    path.cubicTo(w, 4, w - 4, 0, w - 8, 0);
    path.closeSubpath();
    p.fillPath(path, AppKit::colorWithCalibratedWhite(64.0 / 255.0, 0.75));
}

LoopHUDToolTip::LoopHUDToolTip()
{
    // Without a parent, the panel is deleted by the destructor, and its child widgets go with it.
    auto* panel = new DEZedPanel(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->resize(kWidth, kHeight);
    auto* background = new LoopHUDBackground(panel);
    background->setGeometry(0, 0, kWidth, kHeight);
    m_textField = new DEZedTextField(background);
    m_textField->setGeometry(0, 0, kWidth, kHeight);
    m_textField->setBordered(false);
    m_textField->setEditable(false);
    m_textField->setSelectable(false);
    m_textField->setDrawsBackground(false);
    m_textField->setAlignment(Qt::AlignCenter);
    m_textField->setTextColor(AppKit::colorWithCalibratedWhite(1.0, 0.9));
    QFont font = QToolTip::font();
    font.setPointSizeF(9);
    m_textField->setFont(font);
    m_window = panel;
}

LoopHUDToolTip::~LoopHUDToolTip()
{
    if (m_fadeTimer)
        m_fadeTimer->invalidate();
    delete m_window.data();
}

std::shared_ptr<AppKit::Formatter> LoopHUDToolTip::formatter() const
{
    return m_textField->formatter();
}

void LoopHUDToolTip::setFormatter(std::shared_ptr<AppKit::Formatter> formatter)
{
    m_textField->setFormatter(std::move(formatter));
}

QString LoopHUDToolTip::stringValue() const
{
    return m_textField->stringValue();
}

void LoopHUDToolTip::setStringValue(const QString& value)
{
    m_textField->setStringValue(value);
}

QVariant LoopHUDToolTip::objectValue() const
{
    return m_textField->objectValue();
}

void LoopHUDToolTip::setObjectValue(const QVariant& value)
{
    m_textField->setObjectValue(value);
}

QPointF LoopHUDToolTip::position() const
{
    return m_window ? QPointF(m_window->pos()) : QPointF();
}

void LoopHUDToolTip::setPosition(const QPointF& position)
{
    if (m_window)
        m_window->move(position.toPoint());
}

void LoopHUDToolTip::showWindow()
{
    if (m_window)
        m_window->show();
}

// A second call during a fade replaces the timer and goes on from the current alpha.
void LoopHUDToolTip::close()
{
    if (m_fadeTimer)
        m_fadeTimer->invalidate();
    // The destructor invalidates the timer, so the action never outlives the tooltip.
    m_fadeTimer = Foundation::Timer::scheduledTimerWithTimeInterval(
        kFadeInterval, [this](Foundation::Timer&) { fadeOutTimerDidFire(); }, {}, true);
    m_fadeKeepAlive = sharedAs<LoopHUDToolTip>();
    // The first step runs at once and may be the last, which resets the member and can release
    // this object. The local copy keeps the timer alive through its own call, and no member is
    // used afterwards.
    auto timer = m_fadeTimer;
    timer->fire();
}

void LoopHUDToolTip::fadeOutTimerDidFire()
{
    if (!m_window) {
        finishFade();
        return;
    }
    // From 1.0 the steps give 0.9, 0.8 and so on; the tenth leaves about 1e-16, which counts as
    // zero.
    const double alpha = m_window->alphaValue() - kFadeStep;
    if (alpha > kAlphaEpsilon) {
        m_window->setAlphaValue(alpha);
        return;
    }
    m_window->close();
    finishFade();
}

void LoopHUDToolTip::finishFade()
{
    if (m_fadeTimer)
        m_fadeTimer->invalidate();
    m_fadeTimer.reset();
    // Last: this may release the tooltip.
    auto keep = std::move(m_fadeKeepAlive);
}
