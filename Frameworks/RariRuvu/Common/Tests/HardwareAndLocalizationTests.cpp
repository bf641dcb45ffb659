// Machine facts, localized strings with visible misses, and the stopwatch.

#include "HardwareUtilities.h"
#include "LocalizedString.h"
#include "PerformIfRespondsToSelector.h"
#include "Stopwatch.h"

#include <CoreServices/SystemFacts.h>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

// Compares machine facts with the system's own figures, then checks that a missing translation
// shows up in the text, that the stopwatch adds up its runs, and that a class method is called
// only where a class has one. The tests do not depend on each other or on their order. Where a
// figure varies between machines or runs, they check a bound instead of an exact value.
TEST(HardwareUtilities, FactsMatchTheSystem)
{
    EXPECT_EQ(HardwareUtilities::cpuCount(), sysconf(_SC_NPROCESSORS_CONF));
    const std::int64_t ram = HardwareUtilities::physicalRAM();
    // The cast comes before the multiplication, so the product is formed in 64 bits even where
    // long has 32.
    EXPECT_EQ(ram, std::int64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
    EXPECT_GT(ram, 0); // never a negative 32-bit figure on machines of 2 GiB and more
    // A speed of 0 passes, so callers must not divide by it unchecked.
    EXPECT_GE(HardwareUtilities::cpuClockSpeed(), 0);
#if defined(__x86_64__)
    EXPECT_TRUE(HardwareUtilities::hasVectorUnit() & SystemFacts::kVectorSSE2);
#endif
    EXPECT_TRUE(HardwareUtilities::hasAudioOutput()); // the null device is always there
}

TEST(SystemFacts, NamesAndTaskMemory)
{
    EXPECT_FALSE(SystemFacts::machineName().empty());
    EXPECT_FALSE(SystemFacts::userName().empty());
    EXPECT_FALSE(SystemFacts::userFullName().empty());
    SystemFacts::TaskMemory before;
    ASSERT_TRUE(SystemFacts::taskMemory(before));
    EXPECT_GT(before.residentBytes, 0u);
    EXPECT_GE(before.virtualBytes, before.residentBytes);
    std::vector<char> block(64 << 20, 1); // touched, so resident
    SystemFacts::TaskMemory after;
    ASSERT_TRUE(SystemFacts::taskMemory(after));
    // Asks for only half of the 64 MiB just filled, which leaves room for other pages of the
    // process to be given back meanwhile.
    EXPECT_GE(after.residentBytes, before.residentBytes + (32u << 20));
    SystemFacts::systemLog(6, "loopwright test message with %s and %n that must stay text");
}

TEST(LocalizedString, MissingEntriesAreVisible)
{
    EXPECT_EQ(LocalizedString::forKey(QStringLiteral("Some Key")), QStringLiteral("(Missing: Some Key)"));
    EXPECT_EQ(LocalizedString::forKeyFromBundleForClass(QStringLiteral("KB"), kRariRuvuBundleIdentifier),
        QStringLiteral("KB"));
    EXPECT_EQ(LocalizedString::forKeyFromBundleForClass(QStringLiteral("absent"), kRariRuvuBundleIdentifier),
        QStringLiteral("(Missing: absent)"));
    // A library without a bundle of its own uses the main bundle.
    EXPECT_EQ(
        LocalizedString::forKeyFromBundleForClass(QStringLiteral("x"), QStringLiteral("org.loopwright.none")),
        QStringLiteral("(Missing: x)"));
    // The placeholders in the key must come out as typed, not be replaced by arguments.
    EXPECT_EQ(LocalizedString::forKey(QStringLiteral("%1 %n"), nullptr), QStringLiteral("(Missing: %1 %n)"));
}

TEST(Stopwatch, AccumulatesRunsUntilReset)
{
    auto watch = Stopwatch::stopwatch();
    EXPECT_FALSE(watch->ticking());
    watch->start();
    std::this_thread::sleep_for(30ms);
    watch->stop();
    watch->start();
    EXPECT_TRUE(watch->ticking());
    std::this_thread::sleep_for(60ms);
    watch->stop();
    // The runs of 30 ms and 60 ms add up to 0.09 s, and the tolerance lets slow wake-ups stretch
    // that to 0.14 s. The next check is the strict one: a sleep does not end early, and a watch
    // that forgot its first run would show about 0.06 s.
    EXPECT_NEAR(watch->seconds(), 0.09, 0.05);
    EXPECT_GE(watch->seconds(), 0.09);
    watch->reset();
    EXPECT_EQ(watch->seconds(), 0.0);
    EXPECT_FALSE(watch->ticking());
}

namespace
{
int g_setups = 0;
struct AnswersSetup {
    static void setUpClass() { ++g_setups; }
};
// The member is declared but never defined: a test of its type compiles, while using its value
// would fail to link.
struct IgnoresSetup {
    static int setUpClass; // a member of that name that is not a class method
};
struct Silent {
};
} // namespace

TEST(PerformIfRespondsToSelector, CallsOnlyClassesThatAnswer)
{
    // Starts from zero so that the count also holds when the test is repeated in one process.
    g_setups = 0;
    performIfRespondsToSelector(AnswersSetup, setUpClass);
    // That this line and the next compile at all is part of the test, as neither class has a
    // method to call.
    performIfRespondsToSelector(IgnoresSetup, setUpClass);
    performIfRespondsToSelector(Silent, setUpClass);
    EXPECT_EQ(g_setups, 1);
}
