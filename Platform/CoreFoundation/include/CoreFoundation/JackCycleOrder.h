#pragma once
// The JACK clients of one graph run one after another in each cycle; the server wakes each in
// turn through futexes that ThreadSanitizer cannot see, so a port buffer one client writes and
// the next reads looks unordered to it. Every process callback in this process brackets its work
// with these calls, which tell ThreadSanitizer that order. Elsewhere they compile to nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace jackcycle
{
inline char g_order;

class Scope
{
public:
    Scope() noexcept
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&g_order);
#endif
    }
    ~Scope()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&g_order);
#endif
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};
} // namespace jackcycle
