/*
 * Decides whether the process is close to its address-space limit. The facts come from an
 * installed probe or, without one, from the process itself; the verdict is computed from those
 * facts alone, and the two global functions turn it into an exception or a bool. Both read through
 * probedAddressSpace(), so a probe steers them alike.
 */
#include "AddressSpace.h"

#include <CoreServices/SystemFacts.h>
#include <Foundation/Exception.h>

#include <atomic>

#include <sys/resource.h>

namespace loop
{

namespace
{

// Null selects the process's own facts; atomic, so it can be swapped while another thread checks.
std::atomic<AddressSpaceFacts (*)()> gProbe { nullptr };

} // namespace

AddressSpaceFacts currentAddressSpace()
{
    AddressSpaceFacts facts;
    SystemFacts::TaskMemory memory;
    if (SystemFacts::taskMemory(memory)) {
        facts.sizeKnown = true;
        facts.virtualBytes = memory.virtualBytes;
    }
    rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        facts.limited = true;
        facts.limitBytes = std::uint64_t(limit.rlim_cur);
    }
    return facts;
}

void setAddressSpaceProbe(AddressSpaceFacts (*probe)())
{
    gProbe.store(probe);
}

// Compares size * 10 with limit * 9 in 128 bits, so large values neither overflow nor round: a
// limit of 1000 bytes is low from 900 on.
bool addressSpaceIsLow(const AddressSpaceFacts& facts)
{
    if (!facts.limited)
        return false;
    if (!facts.sizeKnown)
        return true;
    // 90%: the share 3.6 GiB is of a 32-bit process's 4 GiB.
    return static_cast<unsigned __int128>(facts.virtualBytes) * 10
        >= static_cast<unsigned __int128>(facts.limitBytes) * 9;
}

} // namespace loop

namespace
{

loop::AddressSpaceFacts probedAddressSpace()
{
    auto* probe = loop::gProbe.load();
    return probe ? probe() : loop::currentAddressSpace();
}

} // namespace

void raiseIfAddressSpaceLow()
{
    if (loop::addressSpaceIsLow(probedAddressSpace()))
        Foundation::Exception(QStringLiteral("Out of Memory"), QString()).raise();
}

bool hasAddressSpaceLeft()
{
    return !loop::addressSpaceIsLow(probedAddressSpace());
}
