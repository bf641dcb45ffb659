#pragma once
// Waiting in tests for something another thread or a later event makes true: the condition is
// polled until it holds or a generous cap runs out, so a verdict never rests on a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace lwtest
{

// Calls pump (if any) and polls condition every step until the condition holds; false once cap
// has run out with it still false. The condition is checked at least once, and once more after
// the cap, so a slow machine only waits longer.
inline bool eventuallyPumping(const std::function<void()>& pump, const std::function<bool()>& condition,
    std::chrono::milliseconds cap = std::chrono::seconds(10),
    std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + cap;
    for (;;) {
        if (pump)
            pump();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
}

inline bool eventually(const std::function<bool()>& condition,
    std::chrono::milliseconds cap = std::chrono::seconds(10),
    std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    return eventuallyPumping({}, condition, cap, step);
}

} // namespace lwtest
