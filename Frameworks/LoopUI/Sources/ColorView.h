#pragma once
// A view filled with one colour. Main thread.

#include <QColor>
#include <QWidget>

class ColorView : public QWidget
{
public:
    explicit ColorView(QWidget* parent = nullptr);
    // Does not redraw.
    void setColor(const QColor& color);
    const QColor& color() const { return m_color; }
    bool isOpaque() const { return m_color.isValid() && m_color.alphaF() >= 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
