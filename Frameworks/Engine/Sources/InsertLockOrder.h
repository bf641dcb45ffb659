#pragma once
// A chain edit holds the parameter locks of all the chain's inserts, oldest insert first; a new
// insert takes its own lock while the older ones are held, so the order never inverts, whatever
// the inserts' places in the chain.

#include <atomic>
#include <cstdint>

namespace loop
{

inline std::uint64_t nextInsertLockOrder()
{
    static std::atomic<std::uint64_t> next { 0 };
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace loop
