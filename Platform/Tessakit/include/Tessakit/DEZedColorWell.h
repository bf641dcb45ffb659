#pragma once
// A colour well: a bezelled swatch of its colour. Activating it makes it the one well the shared
// colour panel serves (exclusively: every other well is deactivated; else beside the others)
// and brings the panel up with the well's colour. Main thread only.

#include <QColor>
#include <QWidget>

class DEZedColorWell : public QWidget
{
public:
    explicit DEZedColorWell(QWidget* parent = nullptr);
    ~DEZedColorWell() override;

    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    bool isActive() const { return m_active; }
    virtual void activate(bool exclusive);
    void deactivate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_color = Qt::black;
    bool m_active = false;
};
