// Mach task semaphores on POSIX threads. Each waiter queues a node on its own stack, so waits
// and signals allocate nothing and wake waiters strictly in arrival order.

#include <mach/mach.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <pthread.h>
#include <time.h>

// Everything here is guarded by mutex. The count is above zero only while the queue is empty: a
// wait queues only at count 0, and a signal raises the count only when nobody waits.
struct lw_mach_semaphore {
    // Lives on the waiting thread's stack, so it must be out of the queue before that thread
    // returns.
    struct Waiter {
        pthread_cond_t wake;
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
        kern_return_t result = KERN_SUCCESS;
        // Set by the releaser, so the waiter can tell a real release from a spurious wakeup.
        bool released = false;
    };

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t drained; // destroy waits here for waiters to leave
    long count = 0;
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
    int inside = 0; // threads inside a wait call
    bool destroyed = false;

    void enqueue(Waiter* w)
    {
        w->prev = tail;
        w->next = nullptr;
        if (tail)
            tail->next = w;
        else
            head = w;
        tail = w;
    }

    // Works at any position, because a timed-out waiter may leave from the middle of the queue.
    void unlink(Waiter* w)
    {
        if (w->prev)
            w->prev->next = w->next;
        else
            head = w->next;
        if (w->next)
            w->next->prev = w->prev;
        else
            tail = w->prev;
        w->next = w->prev = nullptr;
    }

    // Needs the mutex held and a non-empty queue. The node is unlinked here rather than by the
    // woken thread, so a second signal goes to the next waiter.
    void releaseHead(kern_return_t result)
    {
        Waiter* w = head;
        unlink(w);
        w->result = result;
        w->released = true;
        pthread_cond_signal(&w->wake);
    }
};

namespace
{

// Timed waits use the monotonic clock, so setting the wall clock neither shortens nor stretches
// them. The deadline in waitOn must come from the same clock.
void initMonotonicCondition(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

// wait_time null: no limit.
kern_return_t waitOn(semaphore_t s, const mach_timespec_t* wait_time)
{
    if (s == SEMAPHORE_NULL)
        return KERN_INVALID_ARGUMENT;
    pthread_mutex_lock(&s->mutex);
    if (s->destroyed) {
        pthread_mutex_unlock(&s->mutex);
        return KERN_TERMINATED;
    }
    if (s->count > 0) {
        --s->count;
        pthread_mutex_unlock(&s->mutex);
        return KERN_SUCCESS;
    }
    // A zero wait is a poll: it takes a unit if there is one and never blocks.
    if (wait_time && wait_time->tv_sec == 0 && wait_time->tv_nsec <= 0) {
        pthread_mutex_unlock(&s->mutex);
        return KERN_OPERATION_TIMED_OUT;
    }

    timespec deadline {};
    if (wait_time) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(wait_time->tv_sec);
        deadline.tv_nsec += wait_time->tv_nsec;
        // Carries into seconds, as timedwait rejects a larger nanosecond part: 800,000,000 +
        // 500,000,000 becomes one more second and 300,000,000.
        while (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
    }

    lw_mach_semaphore::Waiter self;
    initMonotonicCondition(&self.wake);
    s->enqueue(&self);
    ++s->inside;
    while (!self.released) {
        if (!wait_time) {
            // A release can arrive just as the time runs out. It then wins: the node is already
            // unlinked and the unit was handed to this thread, so reporting a timeout would lose
            // it.
            pthread_cond_wait(&self.wake, &s->mutex);
        } else if (pthread_cond_timedwait(&self.wake, &s->mutex, &deadline) == ETIMEDOUT && !self.released) {
            s->unlink(&self);
            self.result = KERN_OPERATION_TIMED_OUT;
            break;
        }
    }
    --s->inside;
    // The last waiter to leave lets semaphore_destroy go on to free the semaphore.
    if (s->destroyed && s->inside == 0)
        pthread_cond_broadcast(&s->drained);
    pthread_mutex_unlock(&s->mutex);
    // Nobody else can reach the condition now: the node is out of the queue, and releasers signal
    // it only with the mutex held.
    pthread_cond_destroy(&self.wake);
    return self.result;
}

} // namespace

// Returns string literals, which the caller must not free.
extern "C" const char* mach_error_string(kern_return_t error_value)
{
    switch (error_value) {
    case KERN_SUCCESS:
        return "(os/kern) successful";
    case KERN_INVALID_ADDRESS:
        return "(os/kern) invalid address";
    case KERN_INVALID_ARGUMENT:
        return "(os/kern) invalid argument";
    case KERN_FAILURE:
        return "(os/kern) failure";
    case KERN_RESOURCE_SHORTAGE:
        return "(os/kern) resource shortage";
    case KERN_ABORTED:
        return "(os/kern) operation aborted";
    case KERN_TERMINATED:
        return "(os/kern) terminated";
    case KERN_OPERATION_TIMED_OUT:
        return "(os/kern) operation timed out";
    default:
        return "unknown error code";
    }
}

extern "C" task_t mach_task_self(void)
{
    // A fixed value is enough, since the semaphore calls ignore their task argument.
    return 1;
}

extern "C" kern_return_t semaphore_create(task_t, semaphore_t* semaphore, int policy, int value)
{
    if (semaphore == nullptr || value < 0)
        return KERN_INVALID_ARGUMENT;
    // The policy is checked but not stored; waiters are released from the head of the queue
    // whichever one is given.
    if (policy != SYNC_POLICY_FIFO && policy != SYNC_POLICY_FIXED_PRIORITY && policy != SYNC_POLICY_LIFO)
        return KERN_INVALID_ARGUMENT;
    auto* s = new (std::nothrow) lw_mach_semaphore;
    if (s == nullptr)
        return KERN_RESOURCE_SHORTAGE;
    pthread_cond_init(&s->drained, nullptr);
    s->count = value;
    *semaphore = s;
    return KERN_SUCCESS;
}

extern "C" kern_return_t semaphore_destroy(task_t, semaphore_t s)
{
    if (s == SEMAPHORE_NULL)
        return KERN_INVALID_ARGUMENT;
    pthread_mutex_lock(&s->mutex);
    if (s->destroyed) {
        pthread_mutex_unlock(&s->mutex);
        return KERN_INVALID_ARGUMENT;
    }
    // Set before the waiters are released, so the last of them sees it and signals drained.
    s->destroyed = true;
    while (s->head)
        s->releaseHead(KERN_TERMINATED);
    // Released waiters still need the mutex and the counter on their way out, so the memory is
    // kept until all of them have left.
    while (s->inside > 0)
        pthread_cond_wait(&s->drained, &s->mutex);
    pthread_mutex_unlock(&s->mutex);
    pthread_cond_destroy(&s->drained);
    pthread_mutex_destroy(&s->mutex);
    delete s;
    return KERN_SUCCESS;
}

extern "C" kern_return_t semaphore_signal(semaphore_t s)
{
    if (s == SEMAPHORE_NULL)
        return KERN_INVALID_ARGUMENT;
    pthread_mutex_lock(&s->mutex);
    // With a waiter present the unit goes straight to it and the count stays 0, so a thread
    // arriving later cannot take it first.
    if (s->head)
        s->releaseHead(KERN_SUCCESS);
    else
        ++s->count;
    pthread_mutex_unlock(&s->mutex);
    return KERN_SUCCESS;
}

extern "C" kern_return_t semaphore_signal_all(semaphore_t s)
{
    if (s == SEMAPHORE_NULL)
        return KERN_INVALID_ARGUMENT;
    pthread_mutex_lock(&s->mutex);
    // Releases those waiting now and leaves the count alone, so with an empty queue the call has
    // no lasting effect.
    while (s->head)
        s->releaseHead(KERN_SUCCESS);
    pthread_mutex_unlock(&s->mutex);
    return KERN_SUCCESS;
}

extern "C" kern_return_t semaphore_wait(semaphore_t s)
{
    return waitOn(s, nullptr);
}

extern "C" kern_return_t semaphore_timedwait(semaphore_t s, mach_timespec_t wait_time)
{
    // The nanoseconds must be a proper fraction of a second; anything else is refused before the
    // semaphore is touched.
    if (wait_time.tv_nsec < 0 || wait_time.tv_nsec >= 1000000000)
        return KERN_INVALID_ARGUMENT;
    return waitOn(s, &wait_time);
}
