#pragma once
// What the renders of an audio unit on the device's own thread did, from each render's start to
// its end: allocations, frees and blocking locks, counted through a render notification.

#include <AudioUnit/AudioUnit.h>

#include "AllocationCounter.h"
#include "LockCounter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace lwtest
{

struct RenderWatch {
    std::uint64_t allocations = 0, frees = 0, locks = 0; // at the current render's start
    std::atomic<std::uint64_t> renders { 0 };
    std::atomic<std::uint64_t> allocated { 0 }, freed { 0 }, locked { 0 };

    // Add with AudioUnitAddRenderNotify(unit, RenderWatch::notify, &watch).
    static OSStatus notify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
        UInt32, AudioBufferList*)
    {
        auto* w = static_cast<RenderWatch*>(refCon);
        if (*flags & kAudioUnitRenderAction_PreRender) {
            w->allocations = threadAllocationCount();
            w->frees = threadFreeCount();
            w->locks = threadBlockingLockCount();
        } else if (*flags & kAudioUnitRenderAction_PostRender) {
            w->allocated += threadAllocationCount() - w->allocations;
            w->freed += threadFreeCount() - w->frees;
            w->locked += threadBlockingLockCount() - w->locks;
            ++w->renders;
        }
        return noErr;
    }

    // Waits up to ten seconds for count renders in all.
    bool waitForRenders(std::uint64_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (renders.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return renders.load() >= count;
    }
};

} // namespace lwtest
