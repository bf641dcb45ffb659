#pragma once
// Counts heap allocations made through operator new/new[] so that render-path tests can prove
// they allocate nothing. Linking lw_test_support replaces the global allocation operators.

#include <cstdint>

namespace lwtest
{

// Allocations made so far by the calling thread.
std::uint64_t threadAllocationCount() noexcept;
// Allocations made so far by every thread of the process.
std::uint64_t processAllocationCount() noexcept;

// Counts the allocations made while it lives: on the constructing thread (count()) and in the
// whole process (processCount()).
class AllocationScope
{
public:
    AllocationScope() noexcept;
    std::uint64_t count() const noexcept;
    std::uint64_t processCount() const noexcept;

private:
    std::uint64_t m_threadStart;
    std::uint64_t m_processStart;
};

} // namespace lwtest
