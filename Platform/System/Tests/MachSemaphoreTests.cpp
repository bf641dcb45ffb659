/*
 * Exercises Mach semaphores, first from one thread and then with blocked waiters. The Semaphore
 * wrapper creates one and destroys it at the end of the test. In the blocking tests each thread
 * raises a counter just before it waits, and settle holds the main thread until the waiters should
 * be blocked, so that the signal, signal-all or destroy that follows meets real waiters. A final
 * wait without timeout then shows whether a count was left over.
 */
#include <mach/mach.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// A zero timeout turns a timed wait into a poll: it takes a count if there is one and otherwise
// times out at once.
constexpr mach_timespec_t kNoWait { 0, 0 };

// Owns the semaphore. A failed creation is recorded but not thrown, so the destructor has to skip
// a null one. Threads using it must be joined before it goes out of scope.
struct Semaphore {
    explicit Semaphore(int value)
    {
        EXPECT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, value), KERN_SUCCESS);
    }
    ~Semaphore()
    {
        if (s)
            semaphore_destroy(mach_task_self(), s);
    }
    semaphore_t s = SEMAPHORE_NULL;
};

// Waits until `n` threads are blocked in `counter`'s wait (they announce themselves first).
void settle(const std::atomic<int>& entered, int n)
{
    while (entered.load() < n)
        std::this_thread::yield();
    // The counter rises before the wait call, so reaching n proves only that the threads are about
    // to block. The pause gives them time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

TEST(MachSemaphore, CreateRefusesBadArguments)
{
    semaphore_t s = SEMAPHORE_NULL;
    EXPECT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, -1), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(semaphore_create(mach_task_self(), nullptr, SYNC_POLICY_FIFO, 0), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(semaphore_signal(SEMAPHORE_NULL), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(semaphore_wait(SEMAPHORE_NULL), KERN_INVALID_ARGUMENT);
    EXPECT_STRNE(mach_error_string(KERN_OPERATION_TIMED_OUT), "");
}

// Two signals allow exactly two waits, one polling and one blocking; the third finds nothing.
TEST(MachSemaphore, TryWaitTakesOnlyWhatWasSignalled)
{
    Semaphore sem(0);
    EXPECT_EQ(semaphore_timedwait(sem.s, kNoWait), KERN_OPERATION_TIMED_OUT);
    semaphore_signal(sem.s);
    semaphore_signal(sem.s);
    EXPECT_EQ(semaphore_timedwait(sem.s, kNoWait), KERN_SUCCESS);
    EXPECT_EQ(semaphore_wait(sem.s), KERN_SUCCESS);
    EXPECT_EQ(semaphore_timedwait(sem.s, kNoWait), KERN_OPERATION_TIMED_OUT);
}

TEST(MachSemaphore, TimedWaitExpiresAndLeavesNoGhostWaiter)
{
    Semaphore sem(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(semaphore_timedwait(sem.s, mach_timespec_t { 0, 30000000 }), KERN_OPERATION_TIMED_OUT);
    // The wait is 30 ms; the bound of 29 leaves a millisecond of slack. There is no upper bound,
    // since a busy machine may wake late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    // The expired waiter must not swallow the next signal.
    semaphore_signal(sem.s);
    EXPECT_EQ(semaphore_timedwait(sem.s, kNoWait), KERN_SUCCESS);
}

TEST(MachSemaphore, SignalWakesWaitersInArrivalOrder)
{
    Semaphore sem(0);
    std::atomic<int> entered { 0 };
    std::vector<int> order;
    std::mutex orderMutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            entered.fetch_add(1);
            EXPECT_EQ(semaphore_wait(sem.s), KERN_SUCCESS);
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(i);
        });
        // Each thread is settled before the next starts, which fixes the arrival order as 0, 1, 2.
        settle(entered, i + 1);
    }
    for (int i = 0; i < 3; ++i) {
        semaphore_signal(sem.s);
        // Waits until the woken thread has recorded itself before signalling again. With several
        // awake at once, the list would show who won the mutex, not who was woken first. The lock
        // is retaken each round so that the thread can get in.
        while (true) {
            std::lock_guard<std::mutex> lock(orderMutex);
            if (order.size() == size_t(i + 1))
                break;
        }
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
}

TEST(MachSemaphore, SignalAllWakesEveryCurrentWaiterAndAddsNoCount)
{
    Semaphore sem(0);
    // With nobody waiting, signal-all must leave no count behind, unlike an ordinary signal.
    EXPECT_EQ(semaphore_signal_all(sem.s), KERN_SUCCESS);
    EXPECT_EQ(semaphore_timedwait(sem.s, kNoWait), KERN_OPERATION_TIMED_OUT);

    std::atomic<int> entered { 0 };
    std::atomic<int> woken { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            entered.fetch_add(1);
            EXPECT_EQ(semaphore_wait(sem.s), KERN_SUCCESS);
            woken.fetch_add(1);
        });
    // All four must be blocked by now: a thread that came later would find no count, and its join
    // would never return.
    settle(entered, 4);
    EXPECT_EQ(semaphore_signal_all(sem.s), KERN_SUCCESS);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(semaphore_timedwait(sem.s, kNoWait), KERN_OPERATION_TIMED_OUT);
}

TEST(MachSemaphore, DestroyReleasesWaitersAsTerminated)
{
    // Not the wrapper, because the test destroys the semaphore itself while a thread waits on it.
    semaphore_t s = SEMAPHORE_NULL;
    ASSERT_EQ(semaphore_create(mach_task_self(), &s, SYNC_POLICY_FIFO, 0), KERN_SUCCESS);
    std::atomic<int> entered { 0 };
    kern_return_t result = KERN_SUCCESS;
    std::thread waiter([&] {
        entered.fetch_add(1);
        result = semaphore_wait(s);
    });
    settle(entered, 1);
    EXPECT_EQ(semaphore_destroy(mach_task_self(), s), KERN_SUCCESS);
    waiter.join();
    // A plain variable is enough for the result, as it is read only after the join.
    EXPECT_EQ(result, KERN_TERMINATED);
}

// Two threads signal 2000 times each and two wait 2000 times each, 4000 against 4000. A lost
// signal would leave a waiter blocked, and a surplus one would let the last poll succeed.
TEST(MachSemaphore, StressCountsBalance)
{
    Semaphore sem(0);
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < kPerThread; ++n)
                semaphore_signal(sem.s);
        });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < kPerThread; ++n)
                ASSERT_EQ(semaphore_wait(sem.s), KERN_SUCCESS);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(semaphore_timedwait(sem.s, kNoWait), KERN_OPERATION_TIMED_OUT);
}
