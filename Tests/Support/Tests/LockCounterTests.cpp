/*
 * Runs a table of locking actions and compares what BlockingLockScope counts for each with the
 * number in its row. The actions run one after another on the test's own thread and find their
 * locks free, so what counts is a call that could block, not one that did.
 */
#include "LockCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <shared_mutex>

using lwtest::BlockingLockScope;

// Each way a thread can wait on another counts once; trying a lock never does.
TEST(LockCounter, CountsEveryBlockingLockAndNoTryLock)
{
    std::mutex mutex;
    std::recursive_mutex recursive;
    std::shared_mutex shared;
    std::condition_variable condition;
    struct Case {
        const char* name;
        std::function<void()> act;
        std::uint64_t counted;
    };
    const Case cases[] = {
        { "mutex", [&] { std::lock_guard lock(mutex); }, 1 },
        { "recursive mutex", [&] { std::lock_guard lock(recursive); }, 1 },
        { "shared lock", [&] { std::shared_lock lock(shared); }, 1 },
        { "exclusive lock", [&] { std::unique_lock lock(shared); }, 1 },
        { "condition wait",
            [&] {
                std::unique_lock lock(mutex); // one
                // Nothing notifies the condition, so the timeout bounds the wait; taking the mutex
                // again on return must not add a third count.
                condition.wait_for(lock, std::chrono::milliseconds(1)); // two
            },
            2 },
        { "try-lock",
            [&] {
                if (mutex.try_lock())
                    mutex.unlock();
            },
            0 },
        { "shared try-lock",
            [&] {
                if (shared.try_lock_shared())
                    shared.unlock_shared();
            },
            0 },
    };
    for (const Case& c : cases) {
        // A new scope for each row keeps one action's count out of the next.
        BlockingLockScope scope;
        c.act();
        EXPECT_EQ(scope.count(), c.counted) << c.name;
    }
}
