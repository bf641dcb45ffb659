#include "CFeeder.h"
#include "FeederSettings.h"

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/RenderNotifications.h>

#include <array>
#include <atomic>
#include <mutex>

namespace loop
{

namespace
{

// A bounded queue of feeders (one reference each) for many render threads and one drain at a
// time: cells carry a sequence number, so producers and the drain never lock. Several producers
// rule out an spsc::Ring.
class RetiredFeeders
{
public:
    static constexpr std::size_t kCapacity = 4096;

    RetiredFeeders()
    {
        for (std::size_t i = 0; i < kCapacity; ++i)
            m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(IFeeder* feeder) noexcept
    {
        std::size_t position = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[position % kCapacity];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto gap = std::ptrdiff_t(sequence) - std::ptrdiff_t(position);
            if (gap == 0) {
                if (m_tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.feeder = feeder;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (gap < 0) {
                return false; // full
            } else {
                position = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    IFeeder* pop() noexcept
    {
        const std::size_t position = m_head.load(std::memory_order_relaxed);
        Cell& cell = m_cells[position % kCapacity];
        if (cell.sequence.load(std::memory_order_acquire) != position + 1)
            return nullptr;
        IFeeder* feeder = cell.feeder;
        m_head.store(position + 1, std::memory_order_relaxed);
        cell.sequence.store(position + kCapacity, std::memory_order_release);
        return feeder;
    }

    std::mutex drainLock;

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        IFeeder* feeder = nullptr;
    };
    std::array<Cell, kCapacity> m_cells;
    std::atomic<std::size_t> m_tail { 0 };
    std::atomic<std::size_t> m_head { 0 };
};

RetiredFeeders& retired()
{
    static auto* queue = new RetiredFeeders; // lives for the process: render threads may push late
    return *queue;
}

std::atomic<cf::RenderNotificationSlot> s_retiredSlot { cf::kNoRenderNotificationSlot };

void drainOnMainLoop(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    releaseRetiredFeeders();
}

} // namespace

void releaseFeederLater(IFeederRef& feeder) noexcept
{
    IFeeder* object = feeder.get();
    if (!object)
        return;
    object->retain();
    feeder.reset(); // never the last reference: the queue holds one
    if (retired().push(object))
        cf::postRenderNotification(s_retiredSlot.load(std::memory_order_relaxed));
    else
        object->release(); // a full queue: the main loop has not run for thousands of hand-overs
}

void releaseRetiredFeeders()
{
    RetiredFeeders& queue = retired();
    std::lock_guard hold(queue.drainLock);
    while (IFeeder* feeder = queue.pop())
        feeder->release();
}

namespace feedersettings
{

void prepareRetirement()
{
    static std::once_flag once;
    std::call_once(once, [] {
        s_retiredSlot.store(cf::registerRenderNotification(CFSTR("Feeders Released By Render Thread")),
            std::memory_order_relaxed);
        CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &s_retiredSlot, drainOnMainLoop,
            CFSTR("Feeders Released By Render Thread"), nullptr,
            CFNotificationSuspensionBehaviorDeliverImmediately);
    });
}

} // namespace feedersettings

} // namespace loop
