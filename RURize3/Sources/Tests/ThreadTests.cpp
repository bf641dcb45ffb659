// Worker threads: start, steps and intervals, stop, failures handed to the owner, launch
// failures and priorities, with stress loops for the hand-over between the two threads.

#include "CException.h"
#include "CPThread.h"
#include "CThread.h"
#include "RurizeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace rurize;
using namespace lwtest;
using Clock = std::chrono::steady_clock;

namespace
{

class Worker : public CPThread
{
public:
    ~Worker() noexcept(false) override = default;

    std::atomic<int> steps { 0 };
    int failAtStep = -1; // throws a type-5 exception at this step
    std::function<void()> onStep;
    std::mutex timesMutex;
    std::vector<Clock::time_point> times;

protected:
    void step() override
    {
        const int n = ++steps;
        {
            std::lock_guard<std::mutex> lock(timesMutex);
            if (times.size() < 8)
                times.push_back(Clock::now());
        }
        if (onStep)
            onStep();
        if (n == failAtStep)
            CException(5, "peer went away").raise();
    }
};

// A thread whose launch fails the way a refused pthread_create does.
class Unlaunchable : public CThread
{
public:
    ~Unlaunchable() noexcept(false) override = default;
    int getPriority() override { return 0; }
    void setPriority(int) override { }

protected:
    void launch() override
    {
        CMutexException failure(11);
        failure.appendMessage("failed to create pthread");
        failure.raise();
    }
};

} // namespace

TEST(Thread, RunsStepsUntilStopped)
{
    CSharedObjectRef<Worker> worker(new Worker());
    worker->start(0.0);
    EXPECT_TRUE(worker->isRunning());
    ASSERT_TRUE(eventually([&] { return worker->steps.load() > 50; }));
    expectFailure([&] { worker->start(0.0); }, 1, "thread is running = 1");
    worker->stop(true, 100);
    EXPECT_FALSE(worker->isRunning());
    const int steps = worker->steps.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(worker->steps.load(), steps);
    EXPECT_NO_THROW(worker->rethrowFailure()); // a requested stop is no failure
}

TEST(Thread, SleepsTheIntervalBetweenSteps)
{
    CSharedObjectRef<Worker> worker(new Worker());
    worker->start(0.04);
    ASSERT_TRUE(eventually([&] { return worker->steps.load() >= 3; }));
    worker->stop(true, 1000);
    std::lock_guard<std::mutex> lock(worker->timesMutex);
    ASSERT_GE(worker->times.size(), 3u);
    for (std::size_t i = 1; i < worker->times.size(); ++i)
        EXPECT_GE(worker->times[i] - worker->times[i - 1], std::chrono::milliseconds(39));
}

TEST(Thread, StopRequestDuringAStepSkipsAWholeSecondSleep)
{
    CSharedObjectRef<Worker> worker(new Worker());
    Worker* raw = worker.get();
    worker->onStep = [raw] { raw->requestStop(); };
    const auto start = Clock::now();
    worker->start(2.0);
    worker->stop(false, 1000);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(worker->steps.load(), 1);
}

TEST(Thread, StopFromTheOwnerWakesTheIntervalSleep)
{
    // The thread sleeps between steps; the owner's stop must not wait that sleep out, whether the
    // request comes while it sleeps or just as it goes to sleep.
    for (int round = 0; round < 20; ++round) {
        CSharedObjectRef<Worker> worker(new Worker());
        worker->start(30.0);
        ASSERT_TRUE(eventually([&] { return worker->steps.load() == 1; }));
        if (round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto start = Clock::now();
        worker->stop(true, 1000);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "round " << round;
        EXPECT_EQ(worker->steps.load(), 1);
    }
}

TEST(Thread, PollIntervalIsLimitedToOneSecond)
{
    CSharedObjectRef<Worker> worker(new Worker());
    EXPECT_NO_THROW(worker->stop(false, 1000000));
    expectFailure([&] { worker->stop(false, 1000001); }, 1,
        "fractionOfASecond parameter must be between 0 and 1 million (not inclusive)!");
}

TEST(Thread, FailingStepIsHandedToTheOwner)
{
    CSharedObjectRef<Worker> worker(new Worker());
    worker->failAtStep = 3;
    worker->start(0.0);
    ASSERT_TRUE(eventually([&] { return !worker->isRunning(); }));
    EXPECT_EQ(worker->steps.load(), 3);
    try {
        worker->rethrowFailure();
        ADD_FAILURE() << "no failure handed over";
    } catch (const CException& e) {
        EXPECT_EQ(e.getType(), 5);
        const std::string message = e.getMessage();
        EXPECT_EQ(message, "peer went awaythread terminated due to exception");
    }
    // A new run clears the old failure.
    worker->failAtStep = -1;
    worker->start(0.0);
    worker->stop(true, 100);
    EXPECT_NO_THROW(worker->rethrowFailure());
}

TEST(Thread, FailureHandOverStress)
{
    // The owner frees the thread object as soon as it sees it stopped: the failure must already
    // be in place, and the thread must not touch the object afterwards (ASan would report it).
    for (int round = 0; round < 300; ++round) {
        CSharedObjectRef<Worker> worker(new Worker());
        worker->failAtStep = 1;
        worker->start(0.0);
        while (worker->isRunning())
            std::this_thread::yield();
        try {
            worker->rethrowFailure();
            ADD_FAILURE() << "round " << round << ": failure not handed over";
        } catch (const CException& e) {
            ASSERT_EQ(e.getType(), 5);
        }
    }
}

TEST(Thread, StartStopStress)
{
    CSharedObjectRef<Worker> worker(new Worker());
    for (int round = 0; round < 300; ++round) {
        worker->start(0.0);
        worker->stop(true, 50);
        ASSERT_FALSE(worker->isRunning());
    }
}

TEST(Thread, FailedLaunchLeavesTheThreadStopped)
{
    CSharedObjectRef<Unlaunchable> thread(new Unlaunchable());
    expectFailure([&] { thread->start(0.0); }, 6, "failed to create pthread");
    EXPECT_FALSE(thread->isRunning());
    EXPECT_NO_THROW(thread->stop(true, 1000)); // returns at once instead of waiting forever
    expectFailure([&] { thread->start(0.0); }, 6, "failed to create pthread"); // not "thread is running"
    // Dropping the reference destroys it without the "still running" report.
}

TEST(PThread, PriorityOffsetsApplyToLaterLaunches)
{
    CSharedObjectRef<Worker> worker(new Worker());
    const int initial = worker->getPriority();
    worker->startWithPriorityOffset(0.0, 0);
    worker->stop(true, 100);
    EXPECT_EQ(worker->getPriority(), initial);

    worker->setPriority(10);
    EXPECT_EQ(worker->getPriority(), 10);
    // Without the privilege for real-time scheduling the thread still runs.
    worker->startWithPriorityOffset(0.0, 5);
    EXPECT_EQ(worker->getPriority(), 15);
    ASSERT_TRUE(eventually([&] { return worker->steps.load() > 0; }));
    expectFailure([&] { worker->startWithPriorityOffset(0.0, 1); }, 1, "thread is running = 1");
    worker->stop(true, 100);
    worker->setPriority(0);
    EXPECT_EQ(worker->getPriority(), 0);
}
