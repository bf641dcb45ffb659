#pragma once
// A plain view that can outline itself, for checking layouts by eye. Main thread only.

#include <QColor>
#include <QWidget>

class _DebugView : public QWidget
{
public:
    using QWidget::QWidget;
    // Draws a one-point outline in color around the bounds; an invalid colour draws none.
    void setFrameColor(const QColor& color);
    const QColor& frameColor() const { return m_frameColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_frameColor;
};
