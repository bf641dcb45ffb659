/*
 * Passes notifications from posting threads to one worker thread, which posts them to the local
 * notification center. Registration takes a mutex and returns a slot index; posting with that
 * index sets an atomic flag and signals a semaphore, without the mutex. A name must be registered
 * before it can be posted, and posts to a slot still awaiting delivery merge into one.
 */
#include <CoreFoundation/RenderNotifications.h>

#include <CoreFoundation/TextUtilities.h>

#include <CoreFoundation/CFNotificationCenter.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

namespace cf
{

namespace
{

struct Slot {
    std::atomic<CFStringRef> name { nullptr }; // retained copy, kept for the process
    std::atomic<bool> pending { false };
};

class Deliverer
{
public:
    Deliverer() { sem_init(&m_wake, 0, 0); }
    ~Deliverer()
    {
        if (m_thread.joinable()) {
            // The flag is set before the wake-up so that the worker sees it on its next loop test;
            // the semaphore may be destroyed only after the join.
            m_stopping.store(true, std::memory_order_release);
            sem_post(&m_wake);
            m_thread.join();
        }
        sem_destroy(&m_wake);
    }

    RenderNotificationSlot add(CFStringRef name)
    {
        if (!name)
            return kNoRenderNotificationSlot;
        std::lock_guard hold(m_registering);
        // Registering an equal name again returns its existing slot.
        for (int i = 0; i < m_used; ++i)
            if (CFStringCompare(m_slots[std::size_t(i)].name.load(std::memory_order_relaxed), name, 0)
                == kCFCompareEqualTo)
                return i;
        if (m_used == kMaxRenderNotificationSlots)
            return kNoRenderNotificationSlot;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        const int index = m_used++;
        // The release store pairs with the acquire load in post, which ignores a slot whose name
        // is still null.
        m_slots[std::size_t(index)].name.store(
            CFStringCreateCopy(kCFAllocatorDefault, name), std::memory_order_release);
        return index;
    }

    void post(RenderNotificationSlot slot) noexcept
    {
        if (slot < 0 || slot >= kMaxRenderNotificationSlots)
            return;
        Slot& entry = m_slots[std::size_t(slot)];
        if (!entry.name.load(std::memory_order_acquire))
            return;
        // Only the change from false to true signals, so three quick posts cause one wake-up.
        if (!entry.pending.exchange(true, std::memory_order_acq_rel))
            sem_post(&m_wake);
    }

private:
    void run()
    {
        while (!m_stopping.load(std::memory_order_acquire)) {
            if (sem_wait(&m_wake) != 0 && errno == EINTR)
                continue;
            // Each flag is cleared before its notification goes out, so a post made while
            // observers run triggers another delivery instead of being lost.
            for (Slot& entry : m_slots)
                if (entry.pending.exchange(false, std::memory_order_acq_rel))
                    CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(),
                        entry.name.load(std::memory_order_acquire), nullptr, nullptr, false);
        }
    }

    std::array<Slot, kMaxRenderNotificationSlots> m_slots;
    std::mutex m_registering;
    int m_used = 0;
    sem_t m_wake;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

Deliverer& deliverer()
{
    static Deliverer instance;
    return instance;
}

} // namespace

RenderNotificationSlot registerRenderNotification(CFStringRef name)
{
    return deliverer().add(name);
}

void postRenderNotification(RenderNotificationSlot slot) noexcept
{
    deliverer().post(slot);
}

} // namespace cf
