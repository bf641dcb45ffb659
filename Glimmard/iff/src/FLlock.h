#pragma once
// The image library's lock: a binary semaphore that one thread may take and another free (the
// in-process pipe hands its wake-ups across threads this way), and the assertion the library's
// layers fail on programming errors.

namespace Glimmard
{

// Prints "Assertion failed: <expression>, function <function>, file <file>." to standard error
// and ends the process.
[[noreturn]] void FLassertFailed(const char* expression, const char* function, const char* file);

#define FL_ASSERT(condition, function, file)                                                                 \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::Glimmard::FLassertFailed(#condition, function, file);                                          \
    } while (0)

class FLsema
{
public:
    // initialValue 1 starts free, 0 starts taken; anything else is a programming error.
    explicit FLsema(int initialValue = 1);
    ~FLsema();
    FLsema(const FLsema&) = delete;
    FLsema& operator=(const FLsema&) = delete;

    // Waits until the semaphore is free and takes it. count must be 1. Answers 0, or -1 when
    // the semaphore has no state (creation failed).
    int lock(int count = 1);
    // Frees the semaphore, waking one waiter; any thread may free it. count must be 1.
    int unlock(int count = 1);
    // Not provided: calling it is a programming error.
    int poll();

private:
    struct State;
    State* m_state = nullptr;
};

} // namespace Glimmard
