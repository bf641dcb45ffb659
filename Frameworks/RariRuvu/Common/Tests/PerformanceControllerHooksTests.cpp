// The plain performance hooks: false and silent, without locking or allocating, until a
// controller is installed; then its answers and its log.

#include "PerformanceControllerHooks.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

class RecordingController : public PerformanceControllerProtocol
{
public:
    bool performanceMonitoringEnabled() const override { return monitoring; }
    bool dumpEngineTimes() const override { return engineTimes; }
    bool dumpPeaksManagerTimes() const override { return false; }
    void logItemKey(const QString& key, double value) override
    {
        logged.push_back(key.toStdString() + "=" + std::to_string(value));
    }
    bool monitoring = true, engineTimes = false;
    std::vector<std::string> logged;
};

TEST(PerformanceControllerHooks, AnswerFalseWithoutAllocatingUntilAControllerIsInstalled)
{
    InstallPerformanceController(nullptr);
    {
        lwtest::AllocationScope scope;
        EXPECT_FALSE(PerformanceMonitoringEnabled());
        EXPECT_FALSE(PerformanceDumpEngineTimes());
        PerformanceLogItemDouble("Playback engine CPU percentage", 12.5);
        EXPECT_EQ(scope.count(), 0u);
    }
    auto controller = std::make_shared<RecordingController>();
    InstallPerformanceController(controller);
    EXPECT_TRUE(PerformanceMonitoringEnabled());
    EXPECT_FALSE(PerformanceDumpEngineTimes());
    controller->engineTimes = true;
    EXPECT_TRUE(PerformanceDumpEngineTimes());
    PerformanceLogItemDouble("Playback engine CPU percentage", 12.5);
    EXPECT_EQ(controller->logged, std::vector<std::string> { "Playback engine CPU percentage=12.500000" });

    InstallPerformanceController(nullptr);
    EXPECT_FALSE(PerformanceMonitoringEnabled());
    PerformanceLogItemDouble("Playback engine CPU percentage", 1.0);
    EXPECT_EQ(controller->logged.size(), 1u);
}

} // namespace
