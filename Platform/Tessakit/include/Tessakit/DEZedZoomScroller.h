#pragma once
// A horizontal scroller whose knob ends can be dragged to zoom: dragging an end changes the
// knob's proportion (the visible fraction) instead of its position, and the press reports the
// end it hit (KnobStartEnd, KnobFinishEnd). Otherwise a plain AppKit::Scroller. Main thread only.
//
// The outer kEndWidth pixels of the knob are its ends.

#include <AppKit/Scroller.h>

#include <functional>

class DEZedZoomScroller : public AppKit::Scroller
{
public:
    // Hit parts: those of AppKit::Scroller and the two knob ends.
    enum Part : int {
        NoPart = AppKit::Scroller::NoPart,
        DecrementPage = AppKit::Scroller::DecrementPage,
        Knob = AppKit::Scroller::Knob,
        IncrementPage = AppKit::Scroller::IncrementPage,
        DecrementLine = AppKit::Scroller::DecrementLine,
        IncrementLine = AppKit::Scroller::IncrementLine,
        KnobSlot = AppKit::Scroller::KnobSlot,
        KnobStartEnd = 7, // the knob's left end: zooms
        KnobFinishEnd = 8, // the knob's right end: zooms
    };
    static constexpr int kEndWidth = 5;
    static constexpr int kArrowWidth = kArrowLength;
    static constexpr double kMinimumProportion = 0.01;

    explicit DEZedZoomScroller(QWidget* parent = nullptr);

    // The zoom the knob stands for: 1 / knobProportion.
    double zoomValue() const { return 1.0 / knobProportion(); }

    int testPart(const QPoint& point) const override;

    void setAction(std::function<void(DEZedZoomScroller&)> action);

protected:
    double minimumProportion() const override { return kMinimumProportion; }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
