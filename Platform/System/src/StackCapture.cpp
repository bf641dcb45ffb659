#include <CoreServices/StackCapture.h>

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace StackCapture
{

namespace
{

constexpr int kMostFrames = 128;

// The addresses are kept and symbolised on demand: capture stays cheap at the failure.
struct Kept {
    std::mutex mutex;
    void* frames[kMostFrames] = {};
    int count = 0;
};

Kept& kept()
{
    static Kept k;
    return k;
}

} // namespace

[[gnu::noinline]] void StashAwayStack()
{
    constexpr int kCaptured = kMostFrames + 8;
    void* frames[kCaptured];
    const int count = backtrace(frames, kCaptured);
    // The caller's frame is the one we return to; frames before it are ours (and, under a
    // sanitizer, its interceptor's).
    void* const caller = __builtin_extract_return_addr(__builtin_return_address(0));
    int first = 0;
    while (first < count && frames[first] != caller)
        ++first;
    if (first == count)
        first = count > 0 ? 1 : 0;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.count = std::min(count - first, kMostFrames);
    for (int i = 0; i < k.count; ++i)
        k.frames[i] = frames[first + i];
}

std::vector<std::string> StashedAwayStackSymbols()
{
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    std::vector<std::string> symbols;
    if (k.count == 0)
        return symbols;
    char** names = backtrace_symbols(k.frames, k.count);
    if (!names)
        return symbols;
    symbols.reserve(static_cast<std::size_t>(k.count));
    for (int i = 0; i < k.count; ++i)
        symbols.emplace_back(names[i] ? names[i] : "");
    std::free(names);
    return symbols;
}

} // namespace StackCapture
