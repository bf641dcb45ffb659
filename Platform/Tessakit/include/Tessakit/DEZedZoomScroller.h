#pragma once
// A horizontal scroller whose knob ends can be dragged to zoom: dragging an end changes the
// knob's proportion (the visible fraction) instead of its position. Main thread only.
//
// Geometry: arrows of arrowWidth at both ends, the slot between them; the knob is
// knobProportion of the slot wide, placed at floatValue of the free slot; the outer
// kEndWidth pixels of the knob are its ends.

#include <AppKit/Cell.h>

#include <QWidget>

#include <functional>

class DEZedZoomScroller : public QWidget
{
public:
    // Hit parts.
    enum Part : int {
        NoPart = 0,
        DecrementPage = 1,
        Knob = 2,
        IncrementPage = 3,
        DecrementLine = 4,
        IncrementLine = 5,
        KnobSlot = 6,
        KnobStartEnd = 7, // the knob's left end: zooms
        KnobFinishEnd = 8, // the knob's right end: zooms
    };
    static constexpr int kEndWidth = 5;
    static constexpr int kArrowWidth = 14;
    static constexpr double kMinimumProportion = 0.01;

    explicit DEZedZoomScroller(QWidget* parent = nullptr);

    // Position of the knob in the free slot, 0 to 1.
    double floatValue() const { return m_value; }
    // Visible fraction, kMinimumProportion to 1.
    double knobProportion() const { return m_proportion; }
    void setFloatValue(double value, double proportion);
    // The zoom the knob stands for: 1 / knobProportion.
    double zoomValue() const { return 1.0 / m_proportion; }

    Part testPart(const QPoint& point) const;
    // The part the last press hit, until the next press.
    Part hitPart() const { return m_hitPart; }
    QRect knobRect() const;

    // Called after every change the user makes, with the scroller.
    void setAction(std::function<void(DEZedZoomScroller&)> action) { m_action = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override { return { 200, 15 }; }

private:
    QRect slotRect() const;
    void changed();

    double m_value = 0.0;
    double m_proportion = 1.0;
    Part m_hitPart = NoPart;
    bool m_dragging = false;
    int m_pressX = 0;
    double m_pressValue = 0.0;
    double m_pressProportion = 1.0;
    QRect m_pressKnob;
    std::function<void(DEZedZoomScroller&)> m_action;
};
