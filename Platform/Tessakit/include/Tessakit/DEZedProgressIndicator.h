#pragma once
// The professional progress bar: a value from minValue to maxValue (0 to 1 by default), or
// indeterminate (a busy bar).

#include <QProgressBar>

class QTimer;

class DEZedProgressIndicator : public QProgressBar
{
public:
    explicit DEZedProgressIndicator(QWidget* parent = nullptr);

    void setMinValue(double value);
    void setMaxValue(double value);
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    // Clamped to the range.
    void setDoubleValue(double value);
    double doubleValue() const { return m_value; }

    void setIndeterminate(bool indeterminate);
    bool isIndeterminate() const { return m_indeterminate; }
    // While animating, a timer on the main loop sends heartBeat every animationDelay seconds.
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_animating; }
    void setUsesThreadedAnimation(bool) { }
    void setAnimationDelay(double seconds);
    double animationDelay() const;

    // One animation step: advances the busy bar's phase and repaints.
    virtual void heartBeat(void* info);
    // Steps taken so far.
    long animationStep() const { return m_step; }

private:
    void sync();

    double m_min = 0.0;
    double m_max = 1.0;
    double m_value = 0.0;
    bool m_indeterminate = false;
    bool m_animating = false;
    long m_step = 0;
    QTimer* m_heart;
};
