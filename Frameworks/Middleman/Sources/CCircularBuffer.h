#pragma once
// CCircularBuffer: a ring of samples from one writer thread to one reader thread (the input cycle
// to the monitor output's cycle). Indexes count samples. Each side moves its own index, except
// that a writer that would overflow first moves the read index past the oldest samples, so the
// reader always gets the newest audio. Neither side locks or allocates. That overwrite is why
// this is not an spsc::Ring, where each side moves only its own index.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

template <class T> class CCircularBuffer
{
public:
    explicit CCircularBuffer(std::size_t capacity = 32768)
        : m_data(new T[capacity]())
        , m_capacity(capacity)
    {
    }
    CCircularBuffer(const CCircularBuffer&) = delete;
    CCircularBuffer& operator=(const CCircularBuffer&) = delete;

    std::size_t capacity() const { return m_capacity; }
    std::size_t fillLevel() const
    {
        return level(m_write.load(std::memory_order_acquire), m_read.load(std::memory_order_acquire));
    }

    // Writer thread. False, and nothing written, when count exceeds the capacity.
    bool write(const T* samples, std::size_t count)
    {
        if (count > m_capacity)
            return false;
        const std::size_t write = m_write.load(std::memory_order_relaxed);
        std::size_t read = m_read.load(std::memory_order_acquire);
        // A full ring of `capacity` samples reads as empty, so one slot always stays free.
        const std::size_t room = m_capacity - 1;
        while (level(write, read) + count > room) {
            const std::size_t dropped = (read + level(write, read) + count - room) % m_capacity;
            if (m_read.compare_exchange_weak(read, dropped, std::memory_order_acq_rel))
                break;
        }
        copyIn(write, samples, count);
        m_write.store((write + count) % m_capacity, std::memory_order_release);
        return true;
    }

    // Reader thread: count samples into out, oldest first; when fewer are held, silence comes
    // first and the held samples after it.
    void read(T* out, std::size_t count)
    {
        std::size_t read = m_read.load(std::memory_order_acquire);
        const std::size_t held = level(m_write.load(std::memory_order_acquire), read);
        const std::size_t taken = std::min(held, count);
        std::fill(out, out + (count - taken), T());
        copyOut(read, out + (count - taken), taken);
        // A writer that dropped samples meanwhile moved the index already: its move stands.
        m_read.compare_exchange_strong(read, (read + taken) % m_capacity, std::memory_order_acq_rel);
    }

    // Only while neither thread uses the ring.
    void reset()
    {
        m_write.store(0);
        m_read.store(0);
    }

private:
    std::size_t level(std::size_t write, std::size_t read) const
    {
        return write >= read ? write - read : m_capacity + write - read;
    }
    void copyIn(std::size_t at, const T* samples, std::size_t count)
    {
        const std::size_t first = std::min(count, m_capacity - at);
        std::memcpy(m_data.get() + at, samples, first * sizeof(T));
        std::memcpy(m_data.get(), samples + first, (count - first) * sizeof(T));
    }
    void copyOut(std::size_t at, T* out, std::size_t count) const
    {
        const std::size_t first = std::min(count, m_capacity - at);
        std::memcpy(out, m_data.get() + at, first * sizeof(T));
        std::memcpy(out + first, m_data.get(), (count - first) * sizeof(T));
    }

    std::unique_ptr<T[]> m_data;
    std::size_t m_capacity;
    std::atomic<std::size_t> m_write { 0 };
    std::atomic<std::size_t> m_read { 0 };
};
