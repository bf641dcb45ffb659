#pragma once
// loop::CRenderBlockIndex: hands a block cache's index to the render thread without a lock and
// without allocation. The control side publishes a sorted copy of the cache's index into one of
// three fixed-capacity slots; the render thread adopts the newest publication at the start of a
// cycle by exchanging slot numbers. One slot is written by the control side, one waits, one is
// read by the render thread.
//
// Stale-block guard: publications are numbered, and each block keeps the number of the latest
// publication that listed it. While that number is not older than the publication the render
// thread adopted last, the render side may still reach the block: the cache must neither delete
// nor re-key it (mayBeListed). A render read still checks the block's key under its read lock.
//
// Threads: publish, clearPending and mayBeListed on control threads, under the cache's own lock;
// adopt, finishCycle and find on the render thread only (no lock, no allocation). The render
// thread is whichever thread renders a cycle: a device's I/O thread, or a control thread pulling
// a mix offline. One at a time: an offline pull holds the graph edit lock for its whole cycle and
// a device's cycle only try-locks it, so the lock hands the render side over and back, and each
// thread finds the adopted publication as the other left it.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>

namespace loop
{

// Base of a block that a CRenderBlockIndex lists. The stamp is written under the cache's lock.
class CRenderListedBlock
{
public:
    std::uint64_t lastListedPublication() const noexcept { return m_lastListedPublication; }

private:
    template <typename, typename> friend class CRenderBlockIndex;
    std::uint64_t m_lastListedPublication = 0; // 0: never listed
};

template <typename Key, typename Block> class CRenderBlockIndex
{
public:
    struct Entry {
        Key key {};
        Block* block = nullptr;
    };

    // capacity: the most blocks the cache's index holds.
    explicit CRenderBlockIndex(std::uint32_t capacity)
        : m_capacity(capacity)
    {
        for (Slot& slot : m_slots)
            slot.entries = std::make_unique<Entry[]>(capacity);
    }
    CRenderBlockIndex(const CRenderBlockIndex&) = delete;
    CRenderBlockIndex& operator=(const CRenderBlockIndex&) = delete;

    std::uint32_t capacity() const noexcept { return m_capacity; }

    // Control side. Publishes `index` (pairs of key and Block*, in key order, at most capacity of
    // them) unless an earlier publication is still pending and force is false. A pending
    // publication is one the render thread has not yet finished a cycle with.
    template <typename Map> bool publish(const Map& index, bool force)
    {
        if (!force && m_pending.load(std::memory_order_acquire) != 0)
            return false;
        Slot& slot = m_slots[m_back];
        const std::uint64_t number = ++m_lastPublication;
        std::uint32_t count = 0;
        for (const auto& [key, block] : index) {
            assert(count < m_capacity);
            if (count == m_capacity)
                break;
            static_cast<CRenderListedBlock*>(block)->m_lastListedPublication = number;
            slot.entries[count++] = Entry { key, block };
        }
        slot.count = count;
        slot.publication = number;
        const std::uint32_t previous = m_waiting.exchange(m_back | kFresh, std::memory_order_acq_rel);
        m_back = previous & kSlotMask;
        m_pending.store(1, std::memory_order_release);
        return true;
    }

    // Control side: lets the next publication go ahead although one is pending.
    void clearPending() noexcept { m_pending.store(0, std::memory_order_release); }
    bool isPending() const noexcept { return m_pending.load(std::memory_order_acquire) != 0; }

    // Control side, under the cache's lock: true while the render thread may still reach block
    // through the publication it uses or one it has yet to adopt.
    bool mayBeListed(const Block& block) const noexcept
    {
        const std::uint64_t stamp = static_cast<const CRenderListedBlock&>(block).m_lastListedPublication;
        return stamp != 0 && stamp >= m_adopted.load(std::memory_order_acquire);
    }

    // Render thread, start of a cycle: adopts the newest publication, if there is one.
    void adopt() noexcept
    {
        if ((m_waiting.load(std::memory_order_acquire) & kFresh) == 0)
            return;
        m_front = m_waiting.exchange(m_front, std::memory_order_acq_rel) & kSlotMask;
        // Published after the exchange: from here on the old slot's blocks are out of reach.
        m_adopted.store(m_slots[m_front].publication, std::memory_order_release);
    }

    // Render thread, end of a cycle: once the pending publication is adopted, the next
    // unforced publication may follow.
    void finishCycle() noexcept
    {
        std::uint32_t pending = m_pending.load(std::memory_order_acquire);
        if (pending != 0 && (m_waiting.load(std::memory_order_acquire) & kFresh) == 0)
            m_pending.compare_exchange_strong(pending, 0, std::memory_order_acq_rel);
    }

    // Render thread: the block listed under key in the adopted publication, or null. The
    // caller checks the block's key under its read lock before trusting its bytes.
    Block* find(const Key& key) const noexcept
    {
        const Slot& slot = m_slots[m_front];
        const Entry* end = slot.entries.get() + slot.count;
        const Entry* found = std::lower_bound(static_cast<const Entry*>(slot.entries.get()), end, key,
            [](const Entry& entry, const Key& wanted) { return entry.key < wanted; });
        return (found != end && !(key < found->key)) ? found->block : nullptr;
    }

private:
    static constexpr std::uint32_t kSlotMask = 3;
    static constexpr std::uint32_t kFresh = 4;

    struct Slot {
        std::unique_ptr<Entry[]> entries;
        std::uint32_t count = 0;
        std::uint64_t publication = 0;
    };

    const std::uint32_t m_capacity;
    Slot m_slots[3];
    std::uint32_t m_back = 1; // control side only
    std::uint32_t m_front = 0; // render thread only
    std::atomic<std::uint32_t> m_waiting { 2 }; // slot number, kFresh while not yet adopted
    std::atomic<std::uint32_t> m_pending { 0 };
    std::atomic<std::uint64_t> m_adopted { 0 }; // publication number of the render thread's slot
    std::uint64_t m_lastPublication = 0; // control side only
};

} // namespace loop
