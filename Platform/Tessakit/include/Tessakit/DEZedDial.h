#pragma once
// A round dial over a double range (0 to 360 by default). QDial holds whole numbers, so the dial
// keeps its own double value; turning it by hand gives whole steps. Sends its action to its
// target as it turns (when continuous) or when it is let go. Main thread only.

#include <AppKit/Cell.h>

#include <QDial>

class DEZedDial : public QDial
{
public:
    explicit DEZedDial(QWidget* parent = nullptr);

    void setMinValue(double value);
    void setMaxValue(double value);
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    // Clamped to the range; sends no action.
    void setDoubleValue(double value);
    double doubleValue() const { return m_value; }
    // The angle, in degrees, at which the minimum value sits; 0 is at the top.
    void setMinimumValueAngle(double degrees) { m_minimumValueAngle = degrees; }
    double minimumValueAngle() const { return m_minimumValueAngle; }
    void setContinuous(bool continuous) { setTracking(continuous); }
    bool isContinuous() const { return hasTracking(); }
    // 0 regular, 1 small, 2 mini.
    void setControlSize(int size) { m_controlSize = size; }
    int controlSize() const { return m_controlSize; }

    void setTarget(AppKit::ActionTarget* target) { m_target = target; }
    AppKit::ActionTarget* target() const { return m_target; }
    void setAction(const QString& selector) { m_action = selector; }
    const QString& action() const { return m_action; }

private:
    void syncPosition();

    double m_min = 0;
    double m_max = 360;
    double m_value = 0;
    double m_minimumValueAngle = 0;
    int m_controlSize = 0;
    bool m_syncing = false;
    AppKit::ActionTarget* m_target = nullptr;
    QString m_action;
};
