/*
 * Implements a re-entrant lock with condition waits on pthreads, and a detached thread that runs
 * one object. mOwner and mDepth describe who holds the mutex and change only while it is held, so
 * a wait, which lets the mutex go, has to put them back afterwards. The timed waits meet in
 * TimedWait, which turns a duration into an absolute monotonic deadline. Start passes the Thread
 * itself to Entry, which sets the scheduling policy before it calls Run.
 */
#include "Synchronizable.h"

#include <CoreServices/CoreServices.h>

#include <algorithm>
#include <cerrno>
#include <sched.h>

namespace
{

UInt64 UpTimeNanoseconds()
{
    const Nanoseconds now = AbsoluteToNanoseconds(UpTime());
    // Widened before the shift, since hi has only 32 bits: hi 1 and lo 5 give 4294967301.
    return (static_cast<UInt64>(now.hi) << 32) | now.lo;
}

// Gives up ownership and every level for a wait and takes them back on any exit.
class OwnershipHandOver
{
public:
    OwnershipHandOver(std::atomic<pthread_t>& owner, UInt32& depth)
        : mOwner(owner)
        , mDepth(depth)
        , mSaved(depth)
    {
        mOwner.store(0, std::memory_order_relaxed);
        mDepth = 0;
    }
    ~OwnershipHandOver()
    {
        // The wait has retaken the mutex by now. Other owners may have overwritten both fields
        // meanwhile, so the depth comes from mSaved.
        mOwner.store(pthread_self(), std::memory_order_relaxed);
        mDepth = mSaved;
    }
    OwnershipHandOver(const OwnershipHandOver&) = delete;
    OwnershipHandOver& operator=(const OwnershipHandOver&) = delete;

private:
    std::atomic<pthread_t>& mOwner;
    UInt32& mDepth;
    UInt32 mSaved;
};

} // namespace

Synchronizable::Synchronizable()
    : mOwner(0)
    , mDepth(0)
{
    pthread_mutex_init(&mMutex, nullptr);
    // Timed waits take absolute deadlines on the monotonic clock, the host clock's own.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&mCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

Synchronizable::~Synchronizable()
{
    pthread_cond_destroy(&mCondition);
    pthread_mutex_destroy(&mMutex);
}

void Synchronizable::Lock()
{
    // Only this thread can have stored its own id, so the unlocked read is safe.
    if (pthread_equal(mOwner.load(std::memory_order_relaxed), pthread_self())) {
        ++mDepth;
        return;
    }
    pthread_mutex_lock(&mMutex);
    mDepth = 0;
    mOwner.store(pthread_self(), std::memory_order_relaxed);
}

void Synchronizable::Unlock()
{
    // Three nested Lock calls leave mDepth at 2: two Unlocks count down and the third releases the
    // mutex.
    if (mDepth == 0) {
        // Cleared before the release: afterwards this store could erase the next owner's id, and
        // that thread's nested Lock would block on itself.
        mOwner.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&mMutex);
    } else {
        --mDepth;
    }
}

void Synchronizable::Wait()
{
    OwnershipHandOver handOver(mOwner, mDepth);
    pthread_cond_wait(&mCondition, &mMutex);
}

bool Synchronizable::Wait(SInt64 nanoseconds)
{
    if (nanoseconds < 0)
        return false;
    return TimedWait(nanoseconds);
}

bool Synchronizable::WaitUntil(UInt64 uptimeNanoseconds)
{
    const UInt64 now = UpTimeNanoseconds();
    // A deadline already past becomes 0, because the unsigned difference would wrap.
    return TimedWait(uptimeNanoseconds > now ? static_cast<SInt64>(uptimeNanoseconds - now) : 0);
}

void Synchronizable::Notify()
{
    pthread_cond_signal(&mCondition);
}

void Synchronizable::NotifyAll()
{
    pthread_cond_broadcast(&mCondition);
}

timespec Synchronizable::SplitNanoseconds(SInt64 nanoseconds)
{
    timespec split {};
    split.tv_sec = static_cast<time_t>(nanoseconds / NS_PER_SEC);
    split.tv_nsec = static_cast<long>(nanoseconds % NS_PER_SEC);
    return split;
}

bool Synchronizable::TimedWait(SInt64 nanoseconds)
{
    const timespec relative = SplitNanoseconds(nanoseconds);
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += relative.tv_sec;
    deadline.tv_nsec += relative.tv_nsec;
    // Both parts are below one second, so one carry is enough: 0.7 s + 0.6 s becomes 1 s and
    // 300000000 ns.
    if (deadline.tv_nsec >= NS_PER_SEC) {
        deadline.tv_nsec -= NS_PER_SEC;
        ++deadline.tv_sec;
    }
    OwnershipHandOver handOver(mOwner, mDepth);
    // Everything but a timeout answers true, spurious wake-ups included, so callers must check
    // their condition again.
    return pthread_cond_timedwait(&mCondition, &mMutex, &deadline) != ETIMEDOUT;
}

Thread::Thread(Runnable& runnable, SInt32 priority, SInt32 mode)
    : mRunnable(runnable)
    , mPriority(priority)
    , mMode(mode)
{
}

void Thread::Start()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attributes, Entry, this);
    pthread_attr_destroy(&attributes);
}

void* Thread::Entry(void* thread)
{
    auto* self = static_cast<Thread*>(thread);
    // The new thread sets its own policy: a detached thread's id may be gone by the time its
    // creator could use it. Best effort: without the rights a fixed priority keeps the default.
    sched_param parameters {};
    if (self->mMode == kFixedPriority) {
        // With a range of 1 to 99, as on Linux, priority 10 gives 90 and 30 is held at 99.
        parameters.sched_priority = std::clamp(
            self->mPriority + 80, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    } else if (self->mMode == kTimeSharing) {
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
    }
    self->mRunnable.Run();
    return nullptr;
}
