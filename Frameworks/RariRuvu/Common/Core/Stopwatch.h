#pragma once
// A stopwatch on the host clock for front code.

#include <Foundation/Object.h>

#include <CTimer.h>

#include <memory>

class Stopwatch : public Foundation::Object
{
public:
    static std::shared_ptr<Stopwatch> stopwatch();

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    void reset() { m_timer.reset(); }
    bool ticking() const { return m_timer.isRunning(); }
    // Finished runs plus the current one.
    double seconds() const { return m_timer.getElapsedSeconds(); }

private:
    CTimer m_timer;
};
