/*
 * Checks when the process counts as short of address space: from 90% of a set limit upwards, and
 * not when no limit is set. The first test swaps in a probe that returns made-up facts, so the
 * pure decision and the calls that go through the probe are compared on the same numbers. It takes
 * the probe out again at the end, because the second test needs the real figures of the running
 * process.
 */
#include "AddressSpace.h"

#include <Foundation/Exception.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

using namespace loop;

namespace
{

AddressSpaceFacts gInjected;
AddressSpaceFacts injected()
{
    return gInjected;
}

constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
constexpr std::uint64_t kPage = 4096;

} // namespace

TEST(AddressSpace, RaisesAtNinetyPercentOfASetLimitOnly)
{
    const std::uint64_t limit = 40 * GiB; // 90%: 36 GiB
    // 90% of 4 GiB is 3865470566.4 bytes, so 3865470566 is still fine and 3865470567 is low. A
    // size that cannot be read counts as low once a limit is set. The last case fails if the
    // arithmetic wraps in 64 bits.
    const struct {
        const char* name;
        AddressSpaceFacts facts;
        bool low;
    } cases[] = {
        { "below 90%", { true, 36 * GiB - kPage, true, limit }, false },
        { "at 90%", { true, 36 * GiB, true, limit }, true },
        { "above 90%", { true, 39 * GiB, true, limit }, true },
        { "past the limit", { true, 50 * GiB, true, limit }, true },
        { "one byte below 90%", { true, 36 * GiB - 1, true, limit }, false },
        { "4 GiB limit, 90% rounded down", { true, 3865470566, true, 4 * GiB }, false },
        { "4 GiB limit, 90% rounded up", { true, 3865470567, true, 4 * GiB }, true },
        { "unlimited, small", { true, 100 * 1024 * 1024, false, 0 }, false },
        { "unlimited, huge (sanitizer shadow)", { true, std::uint64_t(20) << 40, false, 0 }, false },
        { "unlimited, size unreadable", { false, 0, false, 0 }, false },
        { "limited, size unreadable", { false, 0, true, limit }, true },
        { "largest limit and size", { true, ~std::uint64_t(0), true, ~std::uint64_t(0) }, true },
    };
    setAddressSpaceProbe(&injected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gInjected = c.facts;
        EXPECT_EQ(addressSpaceIsLow(c.facts), c.low);
        EXPECT_EQ(hasAddressSpaceLeft(), !c.low);
        if (c.low) {
            try {
                raiseIfAddressSpaceLow();
                ADD_FAILURE() << "nothing raised";
            } catch (const Foundation::Exception& e) {
                EXPECT_EQ(e.name(), QStringLiteral("Out of Memory"));
                EXPECT_TRUE(e.reason().isEmpty());
                EXPECT_TRUE(e.userInfo().isEmpty());
            }
        } else {
            EXPECT_NO_THROW(raiseIfAddressSpaceLow());
        }
    }
    // A failed EXPECT does not leave the loop, so the probe is removed after a failed case too.
    setAddressSpaceProbe(nullptr);
}

TEST(AddressSpace, TheTestProcessItselfNeverRaises)
{
    const AddressSpaceFacts facts = currentAddressSpace();
    EXPECT_TRUE(facts.sizeKnown);
    EXPECT_GT(facts.virtualBytes, 0u);
    if (facts.limited)
        LW_DESIGN_SKIP() << "this run has an address-space limit";
    EXPECT_NO_THROW(raiseIfAddressSpaceLow());
    EXPECT_TRUE(hasAddressSpaceLeft());
}
