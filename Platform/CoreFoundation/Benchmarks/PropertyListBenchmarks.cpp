// Property-list reading time against size: lists of rows at two sizes ten times apart, binary
// (sharing their key strings, as writers share equal strings) and XML; the time per input byte
// stays the same when reading is linear. The baseline copies the binary list's bytes.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFString.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

CFScoped<CFDataRef> rowsList(int rows, CFPropertyListFormat format)
{
    CFScoped<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (int i = 0; i < rows; ++i) {
        CFScoped<CFMutableDictionaryRef> row(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        const CFScoped<CFNumberRef> index(CFNumberCreate(nullptr, kCFNumberIntType, &i));
        CFDictionarySetValue(row.get(), CFSTR("index"), index.get());
        CFDictionarySetValue(row.get(), CFSTR("name"), CFSTR("Drum Loop"));
        CFDictionarySetValue(row.get(), CFSTR("looped"), kCFBooleanTrue);
        CFArrayAppendValue(list.get(), row.get());
    }
    return CFScoped<CFDataRef>(CFPropertyListCreateData(nullptr, list.get(), format, 0, nullptr));
}

void readRows(benchmark::State& state, CFPropertyListFormat format)
{
    const CFScoped<CFDataRef> data = rowsList(int(state.range(0)), format);
    for (auto _ : state) {
        CFScoped<CFPropertyListRef> plist(
            CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
        if (!plist)
            state.SkipWithError("the list did not read");
        benchmark::DoNotOptimize(plist.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * CFDataGetLength(data.get()));
    state.counters["inputBytes"] = double(CFDataGetLength(data.get()));
}

void BM_ReadSharedKeyRows(benchmark::State& state)
{
    readRows(state, kCFPropertyListBinaryFormat_v1_0);
}

void BM_ReadRowsAsXML(benchmark::State& state)
{
    readRows(state, kCFPropertyListXMLFormat_v1_0);
}

// Baseline: copying the list's bytes, through a pointer the compiler cannot see through.
void* (*volatile copyBytes)(void*, const void*, size_t) = std::memcpy;

void BM_CopyListBaseline(benchmark::State& state)
{
    const CFScoped<CFDataRef> data = rowsList(int(state.range(0)), kCFPropertyListBinaryFormat_v1_0);
    std::vector<UInt8> target(size_t(CFDataGetLength(data.get())));
    for (auto _ : state) {
        copyBytes(target.data(), CFDataGetBytePtr(data.get()), target.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * CFDataGetLength(data.get()));
}

} // namespace

BENCHMARK(BM_ReadSharedKeyRows)->Arg(2000)->Arg(20000);
BENCHMARK(BM_ReadRowsAsXML)->Arg(2000)->Arg(20000);
BENCHMARK(BM_CopyListBaseline)->Arg(2000)->Arg(20000);
