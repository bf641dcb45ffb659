#pragma once
// rurize::CTransferBuffer and CBufferQueue: the buffers a buffered copy hands between its
// threads, and the queues that carry them. A buffer belongs to one thread at a time.

#include "CBuffer.h"
#include "CConditionalMutex.h"

#include <deque>

namespace rurize
{

class CTransferBuffer : public CBuffer
{
public:
    // An owned block of size bytes, not cleared.
    explicit CTransferBuffer(SInt32 size)
        : CBuffer(size, false)
    {
    }
    ~CTransferBuffer() noexcept(false) override = default;

    int m_validBytes = 0; // bytes at the start that hold data read for writing
};

using CTransferBufferRef = CSharedObjectRef<CTransferBuffer>;

// A double-ended queue of buffers under its own conditional mutex, whose condition mirrors the
// content: kEmpty or kNotEmpty. The lock is held only to take or append a buffer.
class CBufferQueue
{
public:
    enum : std::int32_t { kAnyCondition = 0, kEmpty = 1, kNotEmpty = 2 };

    CBufferQueue()
        : m_lock(new CConditionalMutex(kEmpty, false))
    {
    }

    // kAnyCondition takes the lock plainly; another condition waits for it, at most
    // timeoutSeconds when that is above 0. False when the time ran out.
    bool lock(std::int32_t condition, double timeoutSeconds)
    {
        if (condition == kAnyCondition) {
            m_lock->lock();
            return true;
        }
        if (timeoutSeconds > 0.0)
            return m_lock->lockWhenConditionBeforeTimeout(condition, timeoutSeconds);
        m_lock->lockWhenCondition(condition);
        return true;
    }
    // With the lock held.
    CTransferBufferRef takeFront()
    {
        CTransferBufferRef front = m_buffers.front();
        m_buffers.pop_front();
        return front;
    }
    void append(const CTransferBufferRef& buffer) { m_buffers.push_back(buffer); }
    void unlock() { m_lock->unlockWithCondition(m_buffers.empty() ? kEmpty : kNotEmpty); }

private:
    std::deque<CTransferBufferRef> m_buffers;
    CConditionalMutexRef m_lock;
};

} // namespace rurize
