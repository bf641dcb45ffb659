// Mutexes, the conditional mutex, guards, the reader/writer lock and the Mach semaphore.

#include "CAutoMutex.h"
#include "CAutoRWLock.h"
#include "CConditionalMutex.h"
#include "CException.h"
#include "CMachSemaphore.h"
#include "CMutex.h"
#include "CRWLock.h"
#include "CRecursiveMutex.h"
#include "RurizeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

using namespace rurize;
using namespace lwtest;
using loop::CAutoRWLock;
using loop::CMachSemaphore;
using loop::CRWLock;
using loop::CRWLockRef;

namespace
{

// A pause long enough for a thread that is not blocked to get its lock.
void settle()
{
    // The checks that follow this pause hold both for a blocked thread and for one that has not
    // run yet, so a slow machine cannot make a correct lock fail them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// The seam for the destructors: the mutex lives inside the object, so nothing may touch it after
// delete. Instead this test executable's pthread_mutex_destroy (below, ahead of the C library's)
// records what the C library answered for a mutex inside the watched object: 0 when it was
// free, EBUSY when it was destroyed while still held.
std::atomic<const char*> watchedBegin { nullptr };
std::atomic<std::size_t> watchedSize { 0 };
std::atomic<int> watchedDestroyResult { 0 };
// The pthread calls answer 0 or a positive error number, so -1 cannot be mistaken for either. A
// test that expects 0 therefore also fails when no mutex inside the watched object was destroyed.
constexpr int kNotDestroyed = -1;

// Arms the pthread_mutex_destroy replacement for one object's memory while it is in scope. The
// state behind it is global, so two watches must not overlap in time. Create it after the object
// exists and before the delete.
class DestroyWatch
{
public:
    explicit DestroyWatch(const void* object, std::size_t size)
    {
        watchedDestroyResult = kNotDestroyed;
        watchedSize = size;
        // Set last, because a non-null begin is what arms the hook: by then the size and the
        // cleared result are already in place.
        watchedBegin = static_cast<const char*>(object);
    }
    ~DestroyWatch() { watchedBegin = nullptr; }
    // A copy going out of scope would disarm the watch that is still in use.
    DestroyWatch(const DestroyWatch&) = delete;
    DestroyWatch& operator=(const DestroyWatch&) = delete;

    int destroyResult() const { return watchedDestroyResult; }
};

// Asks from a second thread, since the holder of a recursive mutex would get the lock again and
// prove nothing. The join makes the plain bool readable here and guarantees that the probe has
// finished.
bool tryLockElsewhere(CMutex& mutex)
{
    bool took = false;
    std::thread other([&] {
        took = mutex.tryLock();
        // A successful probe gives the lock back on the thread that took it, so the mutex is left
        // as it was found.
        if (took)
            mutex.unlock();
    });
    other.join();
    return took;
}

} // namespace

extern "C" int pthread_mutex_destroy(pthread_mutex_t* mutex)
{
    using Destroy = int (*)(pthread_mutex_t*);
    // RTLD_NEXT finds the next definition after this executable's own, which is the C library's.
    // Looking the name up in the default order would find this function again and recurse without
    // end.
    static const auto libraryDestroy = reinterpret_cast<Destroy>(dlsym(RTLD_NEXT, "pthread_mutex_destroy"));
    const int result = libraryDestroy(mutex);
    const char* begin = watchedBegin;
    const char* address = reinterpret_cast<const char*>(mutex);
    // The range is half open: an address equal to begin + watchedSize already belongs to the next
    // object. Mutexes elsewhere in the process pass through unrecorded, and their callers still
    // get the library's own answer.
    if (begin && address >= begin && address < begin + watchedSize)
        watchedDestroyResult = result;
    return result;
}

TEST(Mutex, ReportsMisuseAndTracksItsHolder)
{
    CMutexRef mutex(new CMutex());
    // The refused unlock must leave the mutex usable, which the lock and unlock that follow
    // confirm.
    expectFailure(
        [&] { mutex->unlock(); }, 1, "it is not safe to change m_locked if the instance isn't locked!");
    mutex->lock();
    EXPECT_TRUE(mutex->isLocked());
    EXPECT_FALSE(tryLockElsewhere(*mutex));
    mutex->unlock();
    EXPECT_FALSE(mutex->isLocked());
    EXPECT_TRUE(tryLockElsewhere(*mutex));
    EXPECT_TRUE(mutex->tryLock());
    mutex->unlock();
}

TEST(Mutex, DestroyingAHeldMutexReleasesIt)
{
    // A raw pointer puts the destruction at the delete below, inside the watch's lifetime, with no
    // reference count deciding when it happens.
    auto* mutex = new CMutex();
    mutex->lock();
    DestroyWatch watch(mutex, sizeof(CMutex));
    delete mutex;
    // 0 means the destructor had released the mutex before destroying it. EBUSY would mean it was
    // destroyed while still held.
    EXPECT_EQ(watch.destroyResult(), 0) << "EBUSY is " << EBUSY;
}

TEST(RecursiveMutex, StaysHeldUntilTheLastUnlock)
{
    CRecursiveMutex mutex;
    mutex.lock();
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock());
    // Three holds are in place here, two from lock and one from tryLock. remaining counts the
    // holds left after this round's unlock: 2, 1, 0, so isLocked must answer true, true, false.
    // The probe runs before the unlock, so even the last round still finds the mutex held.
    for (int remaining = 2; remaining >= 0; --remaining) {
        EXPECT_FALSE(tryLockElsewhere(mutex));
        mutex.unlock();
        EXPECT_EQ(mutex.isLocked(), remaining > 0);
    }
    EXPECT_TRUE(tryLockElsewhere(mutex));
    expectFailure([&] { mutex.unlock(); }, 1, "it is not safe to change m_locked");
}

TEST(RecursiveMutex, DestroyingItReleasesEveryHold)
{
    // One hold alone would not tell a destructor that unlocks once from one that unlocks until the
    // mutex is free; two and three holds do.
    for (int holds : { 1, 2, 3 }) {
        auto* mutex = new CRecursiveMutex();
        for (int i = 0; i < holds; ++i)
            mutex->lock();
        DestroyWatch watch(mutex, sizeof(CRecursiveMutex));
        delete mutex;
        EXPECT_EQ(watch.destroyResult(), 0) << holds << " holds; EBUSY is " << EBUSY;
    }
}

TEST(ConditionalMutex, FourWaitConditionsAsATable)
{
    struct Case {
        int comparison;
        std::int32_t condition; // value the mutex holds
        std::int32_t value; // value the waiter names
        bool passesAtOnce;
        std::int32_t satisfying; // condition that lets a blocked waiter in
    };
    // In rows that pass at once, satisfying repeats condition. In the others it is a value that
    // makes the comparison true: a waiter for greater than 5 is blocked at 5 and let in by 6.
    const Case cases[] = {
        { CConditionalMutex::kAny, 0, 5, true, 0 }, { CConditionalMutex::kEqual, 5, 5, true, 5 },
        { CConditionalMutex::kEqual, 4, 5, false, 5 }, { CConditionalMutex::kNotEqual, 4, 5, true, 4 },
        { CConditionalMutex::kNotEqual, 5, 5, false, 4 }, { CConditionalMutex::kGreaterThan, 6, 5, true, 6 },
        { CConditionalMutex::kGreaterThan, 5, 5, false, 6 }, { CConditionalMutex::kLessThan, 4, 5, true, 4 },
        { CConditionalMutex::kLessThan, 5, 5, false, 4 },
        { CConditionalMutex::kLessThan, -7, -6, true, -7 }, // signed comparison
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("comparison " + std::to_string(c.comparison) + " condition "
            + std::to_string(c.condition) + " value " + std::to_string(c.value));
        CConditionalMutex mutex(c.condition, false);
        std::atomic<bool> acquired { false };
        std::thread waiter([&] {
            mutex.waitForCondition(c.value, c.comparison);
            acquired = true;
        });
        if (c.passesAtOnce) {
            EXPECT_TRUE(eventually([&] { return acquired.load(); }));
        } else {
            settle();
            EXPECT_FALSE(acquired.load());
            // A waiter blocked on its condition does not hold the lock, so this thread can take
            // it, store the satisfying value and release it in one step.
            ASSERT_TRUE(mutex.tryLock());
            mutex.unlockWithCondition(c.satisfying);
            EXPECT_TRUE(eventually([&] { return acquired.load(); }));
        }
        // The waiter thread ends while still holding the mutex. The hold outlives it, and this
        // thread inspects the condition and unlocks.
        waiter.join();
        EXPECT_TRUE(mutex.isLocked());
        // A satisfying value of 0 stands for an unchanged condition. For the row with condition 4
        // waiting for equal to 5 the expected value is 5, the one handed over at unlock.
        EXPECT_EQ(mutex.getCondition(), c.satisfying == 0 ? c.condition : c.satisfying);
        mutex.unlock();
    }
}

TEST(ConditionalMutex, AHeldLockKeepsEvenPassingWaitersOut)
{
    CConditionalMutex mutex(1, true);
    // The condition is 1 throughout, so the waiter's comparison is true from the start and this
    // hold is all that keeps it out.
    mutex.lockWhenCondition(1);
    std::atomic<bool> acquired { false };
    std::thread waiter([&] {
        mutex.lockWhenCondition(1);
        acquired = true;
    });
    settle();
    EXPECT_FALSE(acquired.load());
    EXPECT_FALSE(mutex.tryLock());
    mutex.unlock(); // keeps the value 1
    EXPECT_TRUE(eventually([&] { return acquired.load(); }));
    waiter.join();
    mutex.unlock();
}

TEST(ConditionalMutex, BroadcastLetsEveryWaiterRetest)
{
    CConditionalMutex mutex(0, true);
    // Needs no lock of its own: both threads append while holding the mutex, and it is read after
    // both have been joined.
    std::vector<int> order;
    std::thread wantsTwo([&] {
        mutex.lockWhenCondition(2);
        order.push_back(2);
        mutex.unlockWithCondition(3);
    });
    std::thread wantsOne([&] {
        mutex.lockWhenCondition(1);
        order.push_back(1);
        mutex.unlockIncrementingCondition();
    });
    settle();
    ASSERT_TRUE(mutex.tryLock());
    // Both threads are waiting and 1 suits just one of them. Waking a single thread could pick the
    // one that wants 2, which would go back to sleep and leave the other asleep. With both woken,
    // the value goes from 1 to 2 by the increment and then to 3.
    mutex.unlockWithCondition(1);
    wantsOne.join();
    wantsTwo.join();
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    mutex.lock();
    EXPECT_EQ(mutex.getCondition(), 3);
    mutex.unlockDecrementingCondition();
    mutex.lock();
    EXPECT_EQ(mutex.getCondition(), 2);
    mutex.unlock();
}

TEST(ConditionalMutex, TimedLockGivesUpAndHoldsNothing)
{
    CConditionalMutex mutex(0, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.lockWhenConditionBeforeTimeout(1, 0.2));
    // The bound is 10 ms under the 0.2 s asked for, which leaves room for clock rounding. There is
    // no upper bound, so a loaded machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_FALSE(mutex.isLocked());

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(mutex.tryLock());
        mutex.unlockWithCondition(1);
    });
    // The setter supplies the value after about 20 ms, so the 5 second limit is reached only if
    // the wakeup is lost. On success the lock is held, which the getCondition below requires.
    EXPECT_TRUE(mutex.lockWhenConditionBeforeTimeout(1, 5.0));
    setter.join();
    EXPECT_EQ(mutex.getCondition(), 1);
    mutex.unlock();
}

TEST(ConditionalMutex, ConditionNeedsTheLock)
{
    CConditionalMutex mutex(7, false);
    expectFailure(
        [&] { mutex.getCondition(); }, 1, "it is not safe to access m_conditionValue if we're not locked!");
    expectFailure([&] { mutex.unlockWithCondition(1); }, 1, "it is not safe to change m_locked");
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_FALSE(mutex.tryLock());
    // Still 7: the refused unlockWithCondition(1) above did not store its value.
    EXPECT_EQ(mutex.getCondition(), 7);
    mutex.unlock();
}

TEST(AutoMutex, GuardsOneHoldForItsScope)
{
    CMutexRef mutex(new CMutex());
    {
        CAutoMutex guard(mutex, true);
        EXPECT_TRUE(mutex->isLocked());
        expectFailure([&] { guard.lock(); }, 1, "mutex is already locked through CAutoMutex!");
        expectFailure([&] { guard.tryLock(); }, 1, "mutex is already locked through CAutoMutex!");
    }
    EXPECT_FALSE(mutex->isLocked());
    {
        // Made without a hold, so its first unlock answers false and leaves the mutex alone. After
        // a successful tryLock the same call answers true and releases it.
        CAutoMutex idle(mutex, false);
        EXPECT_FALSE(mutex->isLocked());
        EXPECT_FALSE(idle.unlock());
        EXPECT_TRUE(idle.tryLock());
        EXPECT_TRUE(idle.unlock());
        EXPECT_FALSE(mutex->isLocked());
    }
    CMutexRef empty;
    // An empty reference is accepted as long as no lock is asked for. The guard refers to the
    // caller's variable, so that variable has to outlive the guard.
    CAutoMutex onEmpty(empty, false);
    expectFailure([&] { onEmpty.lock(); }, 2, "Error: m_mutex is null!");
    expectFailure([&] { onEmpty = CMutexRef(); }, 2, "Error: (CMutexRef) ref is null!");
    onEmpty = mutex;
    EXPECT_TRUE(empty == mutex); // the guard assigns the caller's reference
}

TEST(AutoRWLock, TryModesAsATable)
{
    enum Elsewhere { none, reading, writing };
    struct Case {
        Elsewhere elsewhere;
        int mode;
        int held;
    };
    // held is 0 for nothing, 1 for reading and 2 for writing, whether the mode waits or tries. A
    // waiting write against another holder, or a waiting read against a writer, has no row: the
    // holder lets go only after the guard is gone, so such a row would hang.
    const Case cases[] = {
        { none, CAutoRWLock::kRead, 1 },
        { none, CAutoRWLock::kWrite, 2 },
        { none, CAutoRWLock::kTryRead, 1 },
        { none, CAutoRWLock::kTryWrite, 2 },
        { none, 0, 0 },
        { none, 5, 0 },
        { reading, CAutoRWLock::kRead, 1 },
        { reading, CAutoRWLock::kTryRead, 1 },
        { reading, CAutoRWLock::kTryWrite, 0 },
        { writing, CAutoRWLock::kTryRead, 0 },
        { writing, CAutoRWLock::kTryWrite, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("elsewhere " + std::to_string(c.elsewhere) + " mode " + std::to_string(c.mode));
        CRWLockRef lock(new CRWLock());
        std::mutex m;
        std::condition_variable cv;
        bool holding = false;
        bool release = false;
        std::thread holder;
        if (c.elsewhere != none) {
            holder = std::thread([&] {
                // The lock is taken before holding is set, so the main thread cannot build its
                // guard before the conflict exists.
                c.elsewhere == reading ? lock->lockRead() : lock->lockWrite();
                std::unique_lock<std::mutex> l(m);
                holding = true;
                cv.notify_all();
                cv.wait(l, [&] { return release; });
                c.elsewhere == reading ? lock->unlockRead() : lock->unlockWrite();
            });
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return holding; });
        }
        {
            CAutoRWLock guard(lock, c.mode);
            EXPECT_EQ(guard.heldMode(), c.held);
        }
        // The guard released only its own hold: what the other thread holds is still held.
        EXPECT_EQ(lock->tryLockWrite(), c.elsewhere == none);
        // The probe above took the write lock when nobody else held it, so it has to be given
        // back.
        if (c.elsewhere == none)
            lock->unlockWrite();
        if (c.elsewhere != none) {
            {
                std::lock_guard<std::mutex> l(m);
                release = true;
            }
            cv.notify_all();
            // The thread uses lock, m and cv by reference, so it must end before this round's
            // locals are destroyed.
            holder.join();
        }
    }
}

TEST(AutoRWLock, EmptyReferenceFailsOnlyInLockingModes)
{
    CRWLockRef empty;
    for (int mode = 1; mode <= 4; ++mode)
        expectFailure([&] { CAutoRWLock guard(empty, mode); }, 1, "NULL REFERENCE");
    // Mode 0 takes no lock and so does not look at the reference.
    EXPECT_NO_THROW({ CAutoRWLock guard(empty, 0); });
}

TEST(MachSemaphoreClass, CountsAndWakes)
{
    CMachSemaphore semaphore(0);
    EXPECT_FALSE(semaphore.tryWait());
    semaphore.signal();
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.tryWait());

    std::atomic<int> woken { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            semaphore.wait();
            woken.fetch_add(1);
        });
    // Gives the three threads time to be waiting, so that the single signal has a waiter to wake
    // and signalAll finds the other two.
    settle();
    EXPECT_EQ(woken.load(), 0);
    semaphore.signal();
    EXPECT_TRUE(eventually([&] { return woken.load() == 1; }));
    semaphore.signalAll();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
    // signalAll released the waiting threads without leaving a count behind for a later caller.
    EXPECT_FALSE(semaphore.tryWait());
}

TEST(MachSemaphoreClass, RefusesANegativeCount)
{
    expectFailure([] { CMachSemaphore semaphore(-1); }, 6, "Could not create semaphore");
}

TEST(Locks, MutexStressKeepsACounterExact)
{
    CMutexRef mutex(new CMutex());
    // A plain long on purpose: an increment made outside the lock could be lost, and the total
    // would fall short of 3 × 5000 = 15000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                CAutoMutex guard(mutex, true);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 15000);
}
