/*
 * Creates a QuickTime time base driven by a given clock component and disposes of it on
 * destruction.
 */
#include "ZRKNTimeBase.h"

#include <new>

std::shared_ptr<ZRKNTimeBase> ZRKNTimeBase::timeBaseForClock(Component clock)
{
    // The nothrow form turns lack of memory for the object into null.
    auto timeBase = std::shared_ptr<ZRKNTimeBase>(new (std::nothrow) ZRKNTimeBase);
    if (!timeBase)
        return nullptr;
    timeBase->m_timeBase = NewTimeBase();
    if (!timeBase->m_timeBase)
        return nullptr;
    timeBase->m_clock = clock;
    SetTimeBaseMasterClock(timeBase->m_timeBase, clock, nullptr);
    return timeBase;
}

ZRKNTimeBase::~ZRKNTimeBase()
{
    DisposeTimeBase(m_timeBase);
}
