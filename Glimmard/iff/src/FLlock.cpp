/*
 * Ends the process on failed assertions and implements a two-state semaphore as a flag guarded by
 * a mutex, with a condition variable for waiters. No owner is recorded, which is what lets one
 * thread take it and another free it.
 */
#include "FLlock.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace Glimmard
{

void FLassertFailed(const char* expression, const char* function, const char* file)
{
    std::fprintf(stderr, "Assertion failed: %s, function %s, file %s.\n", expression, function, file);
    std::abort();
}

struct FLsema::State {
    std::mutex mutex;
    std::condition_variable freed;
    bool taken = false;
};

FLsema::FLsema(int initialValue)
{
    FL_ASSERT(initialValue == 1 || initialValue == 0, "FLsema", "system");
    // A failed allocation leaves the state null, which lock and unlock report as -1.
    m_state = new (std::nothrow) State;
    if (m_state)
        m_state->taken = initialValue == 0;
}

FLsema::~FLsema()
{
    delete m_state;
}

int FLsema::lock(int count)
{
    FL_ASSERT(count == 1, "lock", "system");
    if (!m_state)
        return -1;
    std::unique_lock guard(m_state->mutex);
    // The flag is tested before sleeping, so an unlock that came earlier is not lost.
    m_state->freed.wait(guard, [this] { return !m_state->taken; });
    m_state->taken = true;
    return 0;
}

int FLsema::unlock(int count)
{
    FL_ASSERT(count == 1, "unlock", "system");
    if (!m_state)
        return -1;
    // Notified under the mutex: a woken waiter may destroy the semaphore as soon as it runs.
    std::lock_guard guard(m_state->mutex);
    // A flag, not a count: two unlocks in a row still let only one lock through.
    m_state->taken = false;
    m_state->freed.notify_one();
    return 0;
}

int FLsema::poll()
{
    FL_ASSERT(0, "poll", "system");
    return -1;
}

} // namespace Glimmard
