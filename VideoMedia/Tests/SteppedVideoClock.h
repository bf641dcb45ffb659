#pragma once
// The video controller's clock on the hand-stepped clock: display times and sleeps move only when
// a test steps it.

#include "VideoController.h"
#include "ZRKNTimeBase.h"

#include <AudioUnit/Components.h>
#include <QuickTime/TimeBases.h>

class SteppedVideoClock final : public VideoControllerClock
{
public:
    SteppedVideoClock()
    {
        DisposeTimeBase(NewTimeBase()); // registers the clocks
        m_base = ZRKNTimeBase::timeBaseForClock(component());
        SetTimeBaseRate(m_base->timeBase(), 0x10000);
    }
    static Component component()
    {
        ComponentDescription stepped { clockComponentType, kSteppedClockSubType, 0, 0, 0 };
        return FindNextComponent(nullptr, &stepped);
    }
    double nowSeconds() override { return GetTimeBaseTime(m_base->timeBase(), 1'000'000, nullptr) / 1e6; }
    void sleepSeconds(double seconds, const Boolean* cancel) override
    {
        const TimeValue64 until
            = GetTimeBaseTime(m_base->timeBase(), 1'000'000, nullptr) + TimeValue64(seconds * 1e6);
        TimeBaseWaitUntil(m_base->timeBase(), until, 1'000'000, cancel);
    }
    void wakeSleepers() override { TimeBaseWakeWaiters(); }

private:
    std::shared_ptr<ZRKNTimeBase> m_base;
};
