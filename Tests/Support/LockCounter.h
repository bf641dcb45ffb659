#pragma once
// Counts the locks a thread waits on, so that render-path tests can prove they take none but
// try-locks: every pthread mutex lock (timed too), read or write lock of a read-write lock,
// semaphore wait (timed too) and condition wait (timed too); std::mutex and its kin lock through
// these. Linking the counter puts these
// functions in front of the C library's (or the sanitizer's) in the test executable.

#include <cstdint>

namespace lwtest
{

// Blocking lock calls made so far by the calling thread.
std::uint64_t threadBlockingLockCount() noexcept;

// Counts the blocking lock calls the constructing thread makes while it lives.
class BlockingLockScope
{
public:
    BlockingLockScope() noexcept;
    std::uint64_t count() const noexcept;

private:
    std::uint64_t m_start;
};

} // namespace lwtest
