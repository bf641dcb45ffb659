#pragma once
// spsc::Ring<T>: a bounded ring from exactly one producer thread to exactly one consumer thread.
// Each side stores only its own index (release) and reads the other's (acquire), so neither
// side waits, locks or allocates once the ring is built. Indexes count elements and only grow;
// a slot is its index masked by the capacity, which is a power of two, and all of it is usable.
//
// Producer: writable, writeRegions + commitWrite, write, push.
// Consumer: readable, readRegions + commitRead, read, pop.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace spsc
{

// Up to two runs of slots, in ring order: the second begins at slot 0 when the first ends at
// the ring's end.
template <class T> struct Regions {
    std::span<T> first;
    std::span<T> second;

    std::size_t size() const { return first.size() + second.size(); }
    T& operator[](std::size_t i) const { return i < first.size() ? first[i] : second[i - first.size()]; }
};

template <class T> class Ring
{
public:
    // Room for at least minimumCapacity elements (at least one), rounded up to a power of two.
    explicit Ring(std::size_t minimumCapacity)
        : m_capacity(std::bit_ceil(std::max<std::size_t>(minimumCapacity, 1)))
        , m_slots(new T[m_capacity]())
    {
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    std::size_t capacity() const { return m_capacity; }

    // Producer: free slots, and the first `limit` of them as regions to fill in place.
    std::size_t writable() const
    {
        return m_capacity
            - (m_written.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire));
    }
    Regions<T> writeRegions(std::size_t limit = SIZE_MAX) const
    {
        return regionsAt(m_written.load(std::memory_order_relaxed), std::min(limit, writable()));
    }
    // Producer: publishes the next count slots (at most what writeRegions offered).
    void commitWrite(std::size_t count)
    {
        m_written.store(m_written.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }
    // Producer: copies as many of items as there is room for; answers how many.
    std::size_t write(const T* items, std::size_t count)
    {
        const Regions<T> to = writeRegions(count);
        std::copy_n(items, to.first.size(), to.first.begin());
        std::copy_n(items + to.first.size(), to.second.size(), to.second.begin());
        commitWrite(to.size());
        return to.size();
    }
    bool push(const T& item) { return write(&item, 1) == 1; }

    // Consumer: held elements, and the first `limit` of them as regions to use in place.
    std::size_t readable() const
    {
        return m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed);
    }
    Regions<T> readRegions(std::size_t limit = SIZE_MAX) const
    {
        return regionsAt(m_read.load(std::memory_order_relaxed), std::min(limit, readable()));
    }
    // Consumer: frees the next count slots (at most what readRegions offered).
    void commitRead(std::size_t count)
    {
        m_read.store(m_read.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }
    // Consumer: moves up to count elements into out, oldest first; answers how many.
    std::size_t read(T* out, std::size_t count)
    {
        const Regions<T> from = readRegions(count);
        std::move(from.first.begin(), from.first.end(), out);
        std::move(from.second.begin(), from.second.end(), out + from.first.size());
        commitRead(from.size());
        return from.size();
    }
    bool pop(T& out) { return read(&out, 1) == 1; }

    // Empties the ring. Only while neither side uses it.
    void reset()
    {
        m_written.store(0);
        m_read.store(0);
    }

private:
    Regions<T> regionsAt(std::size_t index, std::size_t count) const
    {
        const std::size_t at = index & (m_capacity - 1);
        const std::size_t first = std::min(count, m_capacity - at);
        return { { m_slots.get() + at, first }, { m_slots.get(), count - first } };
    }

    const std::size_t m_capacity;
    const std::unique_ptr<T[]> m_slots;
    // Apart, so that each side's stores do not evict the other's line.
    alignas(64) std::atomic<std::size_t> m_written { 0 };
    alignas(64) std::atomic<std::size_t> m_read { 0 };
};

} // namespace spsc
