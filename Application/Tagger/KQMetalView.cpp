#include "KQMetalView.h"
#include <CoreFoundation/ProgramName.h>

#include <LoopUITheme.h>

#include <AppKit/Application.h>
#include <Tessakit/DEZedApplication.h>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cstdio>

KQMetalView::KQMetalView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
}

std::vector<QRectF> KQMetalView::tilesForBounds(const QRectF& bounds)
{
    std::vector<QRectF> tiles;
    for (double x = 0; x < bounds.width(); x += kTileWidth)
        tiles.emplace_back(bounds.x() + x, bounds.y(), kTileWidth, bounds.height());
    return tiles;
}

void KQMetalView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The plain window background stays where the theme has no image.
    painter.fillRect(rect(), palette().window());
    for (const QRectF& tile : tilesForBounds(QRectF(rect())))
        DrawThemeAtom(painter, kBackgroundAtom, tile, LoopUITheme::theme().get(), 1.0f, 0);
    // Benchmark switch: the start-up benchmark times the launch up to this first paint.
    // Read once: every paint would otherwise look the variable up again.
    static const bool wanted = program::environment("REPORT_FIRST_PAINT") != nullptr;
    static bool reported = false;
    if (wanted && !reported) {
        reported = true;
        std::fputs("painted\n", stdout);
        std::fflush(stdout);
    }
}

void KQMetalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The window system was told the minimum size, but without a window manager, or with one that
    // sizes windows itself, the window can be made smaller, and its panels then overlap: it grows
    // back once the resize has been handled.
    if (isWindow() && size() != size().expandedTo(minimumSize()))
        QMetaObject::invokeMethod(
            this,
            [this] {
                const QSize least = size().expandedTo(minimumSize());
                if (least != size())
                    resize(least);
            },
            Qt::QueuedConnection);
}

void KQMetalView::closeEvent(QCloseEvent* event)
{
    if (!m_closeRequested || AppKit::isTerminating()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    m_closeRequested();
}

void KQMetalView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && m_activation)
        m_activation(isActiveWindow());
}

bool KQMetalView::eventFilter(QObject* watched, QEvent* event)
{
    // A menu closed with Escape leaves its bar with the keyboard; Escape there gives the keyboard
    // back to the control that had it, which then gives it up as Escape does anywhere else.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
        && qobject_cast<QMenuBar*>(watched))
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (QWidget* focus = focusWidget())
                    focus->clearFocus();
            },
            Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void KQMetalView::mousePressEvent(QMouseEvent* event)
{
    // Presses no control took come up to the background: a text field ends its edit.
    if (QWidget* focus = focusWidget())
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}
