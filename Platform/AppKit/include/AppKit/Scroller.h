#pragma once
// AppKit::Scroller: a scroll bar as the views that own one read it. Its value is the knob's
// place in the free part of the slot (0 to 1), its knob proportion the visible fraction (0 to
// 1); a press records the part it hit (hitPart) and sends the action, and so does every drag of
// the knob. The owner moves the view and sets the value back. Main thread only.
//
// Geometry along the scroller: a line arrow of kArrowLength at each end, the slot between them;
// the knob is knobProportion of the slot long (at least kMinimumKnobLength), placed at
// floatValue of the free slot. A press held on a line arrow repeats its action
// (after kRepeatDelayMs, then every kRepeatIntervalMs) until it is released.

#include <QWidget>

class QTimer;

#include <functional>

namespace AppKit
{

class Scroller : public QWidget
{
public:
    // Hit parts; subclasses may report more (a zoom scroller's knob ends).
    enum Part : int {
        NoPart = 0,
        DecrementPage = 1,
        Knob = 2,
        IncrementPage = 3,
        DecrementLine = 4,
        IncrementLine = 5,
        KnobSlot = 6,
    };
    static constexpr int kArrowLength = 14;
    static constexpr int kMinimumKnobLength = 12;
    static constexpr int kRepeatDelayMs = 350;
    static constexpr int kRepeatIntervalMs = 50;

    explicit Scroller(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    Qt::Orientation orientation() const { return m_orientation; }

    double floatValue() const { return m_value; }
    double knobProportion() const { return m_proportion; }
    // Values outside 0 to 1 are clamped; a value that is not a number leaves the old one.
    void setFloatValue(double value, double proportion);
    void setFloatValue(double value);

    // The part the last press hit, until the next press.
    int hitPart() const { return m_hitPart; }
    virtual int testPart(const QPoint& point) const;
    QRect knobRect() const;
    // The part's rectangle in the scroller's coordinates; empty for a part it does not show.
    QRect rectForPart(int part) const;

    // Called after every change the user makes, with the scroller.
    void setAction(std::function<void(Scroller&)> action) { m_action = std::move(action); }

protected:
    // The smallest proportion the scroller keeps.
    virtual double minimumProportion() const { return 0.0; }
    QRect slotRect() const;
    // Position of a point along the scroller, and the length of a rectangle along it.
    int along(const QPoint& point) const;
    int lengthOf(const QRect& rect) const;
    int startOf(const QRect& rect) const;
    QRect spanRect(int start, int length) const;

    void setValueFromUser(double value, double proportion);
    void sendAction();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

    // State of the press being dragged.
    int m_pressAlong = 0;
    double m_pressValue = 0.0;
    double m_pressProportion = 1.0;
    QRect m_pressKnob;
    bool m_dragging = false;
    int m_hitPart = NoPart;

private:
    Qt::Orientation m_orientation;
    double m_value = 0.0;
    double m_proportion = 1.0;
    std::function<void(Scroller&)> m_action;
    QTimer* m_repeat = nullptr;
};

} // namespace AppKit
