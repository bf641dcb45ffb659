#pragma once
// A time base slaved to a clock; it paces the device's output and the video controller's frame
// ring. Starts at 0, stopped; its users set the rate.

#include <Foundation/Object.h>
#include <QuickTime/TimeBases.h>

#include <memory>

class ZRKNTimeBase : public Foundation::Object
{
public:
    // Null when the time base cannot be made.
    static std::shared_ptr<ZRKNTimeBase> timeBaseForClock(Component clock);
    ~ZRKNTimeBase() override;
    TimeBase timeBase() const { return m_timeBase; }

private:
    TimeBase m_timeBase = nullptr;
    Component m_clock = nullptr; // not owned
};
