// Unarchiving time against archive size: archives of arrays that each hold the next one twice
// (2^levels paths, levels objects) at two sizes ten times apart. Decoding each object once keeps
// the time per archive byte the same at both sizes; the baseline copies the same bytes.

#include <Foundation/KeyedArchiver.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string ref(int uid)
{
    return "<dict><key>CF$UID</key><integer>" + std::to_string(uid) + "</integer></dict>";
}

// UIDs 1..levels are the arrays, levels + 1 their class, levels + 2 the text at the bottom.
QByteArray sharedArrays(int levels)
{
    std::string objects;
    for (int uid = 1; uid <= levels; ++uid) {
        const std::string child = ref(uid < levels ? uid + 1 : levels + 2);
        objects += "<dict><key>$class</key>" + ref(levels + 1) + "<key>NS.objects</key><array>" + child
            + child + "</array></dict>";
    }
    objects += "<dict><key>$classname</key><string>NSArray</string><key>$classes</key><array>"
               "<string>NSArray</string><string>NSObject</string></array></dict><string>bottom</string>";
    return QByteArray::fromStdString(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>$archiver</key><string>NSKeyedArchiver</string>"
        "<key>$version</key><integer>100000</integer>"
        "<key>$top</key><dict><key>root</key>"
        + ref(1) + "</dict><key>$objects</key><array><string>$null</string>" + objects
        + "</array></dict></plist>");
}

void BM_UnarchiveSharedArrays(benchmark::State& state)
{
    const QByteArray archive = sharedArrays(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Foundation::KeyedUnarchiver::unarchiveValueWithData(archive));
    state.SetBytesProcessed(int64_t(state.iterations()) * archive.size());
    state.counters["archiveBytes"] = double(archive.size());
}

// Baseline: copying the archive's bytes, through a pointer the compiler cannot see through.
void* (*volatile copyBytes)(void*, const void*, size_t) = std::memcpy;

void BM_CopyArchiveBaseline(benchmark::State& state)
{
    const QByteArray archive = sharedArrays(int(state.range(0)));
    std::vector<char> target(size_t(archive.size()));
    for (auto _ : state) {
        copyBytes(target.data(), archive.constData(), target.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * archive.size());
}

} // namespace

BENCHMARK(BM_UnarchiveSharedArrays)->Arg(40)->Arg(400);
BENCHMARK(BM_CopyArchiveBaseline)->Arg(40)->Arg(400);
