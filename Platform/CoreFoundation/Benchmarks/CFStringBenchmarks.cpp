// Costs of the ASCII paths of CFString: creation from a short C string and reading it back.

#include <CoreFoundation/CFString.h>
#include <benchmark/benchmark.h>

namespace
{

// Sixteen ASCII characters, so the text needs 17 bytes with its terminator.
const char kShortName[] = "Drum Loop 01.aif";

// Creation and release are both timed; releasing inside the loop keeps one string alive at a time
// however many iterations run.
void createFromCString(benchmark::State& state, CFStringEncoding encoding)
{
    for (auto _ : state) {
        CFStringRef s = CFStringCreateWithCString(nullptr, kShortName, encoding);
        benchmark::DoNotOptimize(s);
        CFRelease(s);
    }
}

void BM_CreateWithCStringMacRoman(benchmark::State& state)
{
    createFromCString(state, kCFStringEncodingMacRoman);
}
void BM_CreateWithCStringUTF8(benchmark::State& state)
{
    createFromCString(state, kCFStringEncodingUTF8);
}

// The string is made once before the loop and released after it, so only the pointer lookup is
// timed.
void BM_GetCStringPtr(benchmark::State& state)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, kShortName, kCFStringEncodingUTF8);
    for (auto _ : state)
        benchmark::DoNotOptimize(CFStringGetCStringPtr(s, kCFStringEncodingUTF8));
    CFRelease(s);
}

// Takes over the caller's reference to s and releases it after the loop, so a caller passes a
// string it created and must not release it.
void getCString(benchmark::State& state, CFStringRef s)
{
    char buffer[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
        // Makes the compiler treat the buffer as read, so the copied bytes cannot be optimised
        // away.
        benchmark::ClobberMemory();
    }
    CFRelease(s);
}

void BM_GetCStringAscii(benchmark::State& state)
{
    getCString(state, CFStringCreateWithCString(nullptr, kShortName, kCFStringEncodingUTF8));
}

// The same text held only as UTF-16 (a mutable string): the encoder's own path.
void BM_GetCStringFromUTF16(benchmark::State& state)
{
    CFMutableStringRef s = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCString(s, kShortName, kCFStringEncodingUTF8);
    getCString(state, s);
}

} // namespace

BENCHMARK(BM_CreateWithCStringMacRoman);
BENCHMARK(BM_CreateWithCStringUTF8);
BENCHMARK(BM_GetCStringPtr);
BENCHMARK(BM_GetCStringAscii);
BENCHMARK(BM_GetCStringFromUTF16);
