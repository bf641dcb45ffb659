// XML tree time against size: documents of elements with attributes, and entity unescaping of a
// text full of "&", each at two sizes ten times apart; the time per input byte stays the same
// when the work is linear. The baseline copies the document's bytes.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFXMLParser.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string document(int elements)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>";
    for (int i = 0; i < elements; ++i) {
        xml += "<take";
        for (int a = 0; a < 8; ++a)
            xml += " k" + std::to_string(a) + "=\"" + std::to_string(i) + "\"";
        xml += ">text &amp; more</take>";
    }
    return xml + "</r>";
}

void BM_ParseElementsWithAttributes(benchmark::State& state)
{
    const std::string xml = document(int(state.range(0)));
    const CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())));
    for (auto _ : state) {
        CFScoped<CFXMLTreeRef> tree(CFXMLTreeCreateFromData(
            nullptr, data.get(), nullptr, kCFXMLParserNoOptions, kCFXMLNodeCurrentVersion));
        if (!tree)
            state.SkipWithError("the document did not parse");
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}

void BM_UnescapeAmpersands(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text += "& &amp;x";
    text += ";";
    const CFScoped<CFStringRef> string(
        CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
    for (auto _ : state)
        CFScoped<CFStringRef>(CFXMLCreateStringByUnescapingEntities(nullptr, string.get(), nullptr));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Baseline: copying the document's bytes, through a pointer the compiler cannot see through.
void* (*volatile copyBytes)(void*, const void*, size_t) = std::memcpy;

void BM_CopyDocumentBaseline(benchmark::State& state)
{
    const std::string xml = document(int(state.range(0)));
    std::vector<char> target(xml.size());
    for (auto _ : state) {
        copyBytes(target.data(), xml.data(), target.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}

} // namespace

BENCHMARK(BM_ParseElementsWithAttributes)->Arg(1000)->Arg(10000);
BENCHMARK(BM_UnescapeAmpersands)->Arg(10000)->Arg(100000);
BENCHMARK(BM_CopyDocumentBaseline)->Arg(1000)->Arg(10000);
