// The plain performance hooks: false and silent, without locking or allocating, until a
// controller is installed; then each answers as the controller's accessor and logs through it.

#include "PerformanceControllerHooks.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Records what reaches an installed controller, so the tests can compare the free hook functions
// with the controller behind them. InstallPerformanceController sets the controller that the hooks
// consult, and nullptr takes it away; each test removes its controller, as it would otherwise stay
// for the next test. The tests keep their own shared pointer and can therefore read the log after
// removal.
class RecordingController : public PerformanceControllerProtocol
{
public:
    bool performanceMonitoringEnabled() const override { return monitoring; }
    bool dumpEngineTimes() const override { return engine; }
    bool dumpPeaksManagerTimes() const override { return false; }
    bool dumpAFETimes() const override { return afe; }
    bool dumpAllEventTimes() const override { return allEvents; }
    bool dumpSaveTimes() const override { return save; }
    void logItemKey(const QString& key, double value) override
    {
        logged.push_back(key.toStdString() + "=" + std::to_string(value));
    }
    void logItemKeyValue(const QString& key, const QString& value) override
    {
        logged.push_back(key.toStdString() + "=" + value.toStdString());
    }
    void logItemKeySInt64Value(const QString& key, std::int64_t value) override
    {
        // The L suffix tells this path from the double one, which writes six decimals.
        logged.push_back(key.toStdString() + "=" + std::to_string(value) + "L");
    }
    void timeEvent(const QString& description) override
    {
        logged.push_back("time " + description.toStdString());
    }

    // monitoring starts true, so a hook that still asked a removed controller would answer true
    // and fail the check for false.
    bool monitoring = true, engine = false, afe = false, allEvents = false, save = false;
    std::vector<std::string> logged;
};

// Expects false from each boolean hook, so it is valid only while no controller is installed. The
// log texts are plain literals: turning them into QString before looking for a controller would
// allocate and break the zero count around it.
void callEveryHook()
{
    EXPECT_FALSE(PerformanceMonitoringEnabled());
    EXPECT_FALSE(PerformanceDumpEngineTimes());
    EXPECT_FALSE(PerformanceDumpAFETimes());
    EXPECT_FALSE(PerformanceDumpAllEventTimes());
    EXPECT_FALSE(PerformanceDumpSaveTimes());
    PerformanceLogItemDouble("Playback engine CPU percentage", 12.5);
    PerformanceLogItemValue("Build", "fast");
    PerformanceLogItemSInt64("Resident RAM", 4096);
    PerformanceTimeEvent("Open");
}

TEST(PerformanceControllerHooks, DoNothingWithoutAllocatingBeforeAndAfterAController)
{
    InstallPerformanceController(nullptr);
    {
        lwtest::AllocationScope scope;
        callEveryHook();
        EXPECT_EQ(scope.count(), 0u);
    }
    // The controller is made and swapped outside the counted scopes, since make_shared allocates.
    // The second round checks that removal brings back the same silence.
    auto controller = std::make_shared<RecordingController>();
    InstallPerformanceController(controller);
    InstallPerformanceController(nullptr);
    {
        lwtest::AllocationScope scope;
        callEveryHook();
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_TRUE(controller->logged.empty());
}

TEST(PerformanceControllerHooks, EachDumpHookAnswersAsItsAccessor)
{
    const auto controller = std::make_shared<RecordingController>();
    InstallPerformanceController(controller);
    struct Case {
        const char* name;
        // Pointers to member let one loop switch the flag that belongs to each hook.
        bool RecordingController::*flag;
        bool (*hook)();
    };
    const Case cases[] = {
        { "engine", &RecordingController::engine, PerformanceDumpEngineTimes },
        { "AFE", &RecordingController::afe, PerformanceDumpAFETimes },
        { "all events", &RecordingController::allEvents, PerformanceDumpAllEventTimes },
        { "save", &RecordingController::save, PerformanceDumpSaveTimes },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.hook());
        (*controller).*c.flag = true;
        EXPECT_TRUE(c.hook());
        // The other switches stay apart.
        for (const Case& other : cases)
            EXPECT_EQ(other.hook(), &other == &c);
        (*controller).*c.flag = false;
    }
    EXPECT_TRUE(PerformanceMonitoringEnabled());
    // The change shows without a new install, so the hook has to ask the controller on each call
    // and not remember an answer from install time.
    controller->monitoring = false;
    EXPECT_FALSE(PerformanceMonitoringEnabled());
    InstallPerformanceController(nullptr);
}

TEST(PerformanceControllerHooks, LogAndTimeThroughTheControllerWithUTF8Text)
{
    const auto controller = std::make_shared<RecordingController>();
    InstallPerformanceController(controller);
    PerformanceLogItemDouble("Playback engine CPU percentage", 12.5);
    PerformanceLogItemValue("Tempo \xe2\x99\xa9", "fl\xc3\xbcssig");
    // A null value is logged as empty text, while the null key further down drops its item, so six
    // calls leave five entries.
    PerformanceLogItemValue("Empty", nullptr);
    // Too large for 32 bits, so a narrowed argument would show in the log.
    PerformanceLogItemSInt64("Resident RAM", -9000000000LL);
    PerformanceLogItemDouble(nullptr, 1.0);
    PerformanceTimeEvent("Open \xc3\xa9");
    InstallPerformanceController(nullptr);
    const std::vector<std::string> expected {
        "Playback engine CPU percentage=12.500000",
        "Tempo \xe2\x99\xa9=fl\xc3\xbcssig",
        "Empty=",
        "Resident RAM=-9000000000L",
        "time Open \xc3\xa9",
    };
    EXPECT_EQ(controller->logged, expected);
}

} // namespace
