#pragma once
// A shared object whose count starts at 1; release deletes it when the last holder lets go.

#include <atomic>
#include <cstdint>

class CAReferenceCounted
{
public:
    CAReferenceCounted() = default;
    CAReferenceCounted(const CAReferenceCounted&) = delete;
    CAReferenceCounted& operator=(const CAReferenceCounted&) = delete;

    void retain() { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

protected:
    virtual ~CAReferenceCounted() = default;

private:
    std::atomic<std::int32_t> mRefCount { 1 };
};
