/*
 * Forwards run loop calls to an installed set of functions, and without one answers null loops and
 * runs work at once on the calling thread.
 */
#include <CoreFoundation/CFRunLoopHandOver.h>

#include <mutex>

namespace
{

std::mutex gHandOverLock;
cf::RunLoopHandOver gHandOver {};

cf::RunLoopHandOver handOver()
{
    // Copies under the lock; callers invoke the copy unlocked, so a function may call back in here
    // without deadlock.
    const std::lock_guard hold(gHandOverLock);
    return gHandOver;
}

} // namespace

namespace cf
{

void installRunLoopHandOver(const RunLoopHandOver& given)
{
    const std::lock_guard hold(gHandOverLock);
    // An incomplete set clears everything.
    gHandOver = given.current && given.main && given.perform ? given : RunLoopHandOver {};
}

void performOnRunLoop(CFRunLoopRef loop, std::function<void()> fn)
{
    const RunLoopHandOver h = handOver();
    if (loop && h.perform)
        h.perform(loop, std::move(fn));
    else
        fn();
}

} // namespace cf

CFRunLoopRef CFRunLoopGetCurrent(void)
{
    const cf::RunLoopHandOver h = handOver();
    return h.current ? h.current() : nullptr;
}

CFRunLoopRef CFRunLoopGetMain(void)
{
    const cf::RunLoopHandOver h = handOver();
    return h.main ? h.main() : nullptr;
}
