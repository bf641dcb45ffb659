#pragma once
// The engine's monitor: a mutex its owning thread may take again, with a condition variable a
// holder can wait on at any depth; and a detached thread that runs one object once.

#include <CoreFoundation/MacTypes.h>

#include <atomic>
#include <ctime>
#include <pthread.h>

class Synchronizable
{
public:
    static constexpr SInt64 NS_PER_SEC = 1'000'000'000;

    Synchronizable();
    virtual ~Synchronizable();
    Synchronizable(const Synchronizable&) = delete;
    Synchronizable& operator=(const Synchronizable&) = delete;

    void Lock();
    void Unlock(); // only the owner

    // The caller holds the lock. Every wait releases the mutex completely and restores the
    // caller's depth afterwards, also when the wait is left by an exception.
    void Wait();
    bool Wait(SInt64 nanoseconds); // false: timed out, or a negative duration (no wait)
    bool WaitUntil(UInt64 uptimeNanoseconds); // a deadline on the host clock
    void Notify();
    void NotifyAll();

    // A relative duration as seconds and nanoseconds.
    static timespec SplitNanoseconds(SInt64 nanoseconds);

private:
    bool TimedWait(SInt64 nanoseconds);

    pthread_mutex_t mMutex;
    std::atomic<pthread_t> mOwner; // read without the mutex by Lock
    UInt32 mDepth; // Lock calls of the owner beyond the first
    pthread_cond_t mCondition;
};

class Thread
{
public:
    // What a thread runs, once.
    class Runnable
    {
    public:
        virtual ~Runnable() = default;
        virtual void Run() = 0;
    };

    enum Mode : SInt32 { kTimeSharing = 0, kFixedPriority = 2 };

    Thread(Runnable& runnable, SInt32 priority, SInt32 mode);
    virtual ~Thread() = default;

    // Starts a detached thread. The Thread and its runnable outlive the thread's work.
    void Start();

private:
    static void* Entry(void* thread);

    Runnable& mRunnable;
    SInt32 mPriority;
    SInt32 mMode;
};
