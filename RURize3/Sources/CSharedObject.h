#pragma once
// rurize::CSharedObject: the base of every core class. An intrusive, atomic reference count
// (0 after construction) and a tag that reads 'CShO' while the object lives.
//
// Ownership: a core object is made with new and owned only through references
// (CSharedObjectRef). The first reference brings the count to 1; the release that finds the
// count at 1 deletes the object through its virtual destructor. An object that was never
// referenced may be destroyed directly.
//
// Destructors in this hierarchy may throw: deleting an object that is still referenced reports
// it, and derived classes report their own faults the same way. Rule for every class derived
// from CSharedObject: declare the destructor `noexcept(false)` (with override), so the
// exception reaches the caller instead of ending the process. Such a throw is only sound on a
// normal path; one raised while another exception unwinds the stack ends the process.

#include <atomic>
#include <cstdint>

namespace rurize
{

class CSharedObject
{
public:
    static constexpr std::uint32_t kLiveTag = 0x4353684F; // 'CShO'

    CSharedObject() noexcept
        : m_refCount(0)
        , m_tag(kLiveTag)
    {
    }
    // A copy is a new object: count 0, its own tag.
    CSharedObject(const CSharedObject&) noexcept
        : m_refCount(0)
        , m_tag(kLiveTag)
    {
    }
    CSharedObject& operator=(const CSharedObject&) noexcept { return *this; }

    // Clears the tag; throws a type-1 CException when the count is 1 or more.
    virtual ~CSharedObject() noexcept(false);

    // Any thread; lock-free and allocation-free.
    void retain() noexcept { m_refCount.fetch_add(1, std::memory_order_seq_cst); }

    // Any thread; lock-free. Deletes the object when the count was 1. When the count was
    // already 0 or less it stays decremented and a type-1 CException is thrown.
    void release()
    {
        const std::int32_t previous = m_refCount.fetch_sub(1, std::memory_order_seq_cst);
        if (previous == 1) {
            delete this;
        } else if (previous < 1) [[unlikely]] {
            throwReleasedTooManyTimes();
        }
    }

    std::int32_t getRefCount() const noexcept { return m_refCount.load(std::memory_order_seq_cst); }

private:
    [[noreturn]] static void throwReleasedTooManyTimes();

    std::atomic<std::int32_t> m_refCount;
    std::uint32_t m_tag;
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);

} // namespace rurize
