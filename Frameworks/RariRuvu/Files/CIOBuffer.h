#pragma once
// loop::CIOBuffer: one block of an IO thread's ring (CIOBufferThread). Its state hands the block
// between the producer, which fills it and marks it filled, and the worker thread, which empties
// it and marks it empty: the state is stored with release and loaded with acquire, so whoever
// sees the new state also sees the bytes written before it.

#include <CoreFoundation/MacTypes.h>

#include <atomic>
#include <cstdint>

namespace loop
{

class CIOBuffer
{
public:
    enum : UInt32 { kEmpty = 0, kFilled = 1, kDestroyed = 2 };

    CIOBuffer() = default;
    virtual ~CIOBuffer();
    CIOBuffer(const CIOBuffer&) = delete;
    CIOBuffer& operator=(const CIOBuffer&) = delete;

    // Lets go of what the block refers to; nothing here.
    virtual void clear();
    // Bytes the block can hold; 0 here.
    virtual SInt32 getSize() const;

    UInt32 getState() const { return m_state.load(std::memory_order_acquire); }
    void setState(UInt32 state) { m_state.store(state, std::memory_order_release); }

private:
    std::atomic<UInt32> m_state { kEmpty };
};

} // namespace loop
