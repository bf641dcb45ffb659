#pragma once
// rurize::CRecursiveMutex: a CMutex that its holder may lock again; it stays held until every
// lock has been matched by an unlock.

#include "CMutex.h"

#include <cstdint>

namespace rurize
{

class CRecursiveMutex : public CMutex
{
public:
    CRecursiveMutex();
    // Releases every hold still counted first.
    ~CRecursiveMutex() noexcept(false) override;

    bool tryLock() override;
    void lock() override;
    void unlock() override;

private:
    std::uint32_t m_holdCount; // written by the holder only
};

using CRecursiveMutexRef = CSharedObjectRef<CRecursiveMutex>;

} // namespace rurize
