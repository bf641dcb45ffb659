// Unarchiving 10,000 timeline markers, as a ratio to Python's plistlib loading the same archive,
// measured in the same run.

#include "TimelineMarker.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

namespace
{

constexpr int kMarkerCount = 10000;

// Every value comes from the index, so each call builds the same markers. Marker 20, for example,
// gets constructor argument 20 % 9 = 2, unit 1 + 20 % 3 = 3, position 10.0, duration 6 * 0.25 =
// 1.5 and, as a multiple of 10, a comment.
QByteArray markerArchive()
{
    QVariantList markers;
    for (int i = 0; i < kMarkerCount; ++i) {
        auto marker = std::make_shared<TimelineMarker>(std::uint8_t(i % 9));
        marker->setMarkerUnit(static_cast<std::uint8_t>(1 + i % 3));
        marker->setPosition(i * 0.5);
        marker->setDuration(i % 7 * 0.25);
        marker->setTitle(QStringLiteral("Marker %1").arg(i));
        if (i % 10 == 0)
            marker->setComment(QStringLiteral("comment %1").arg(i));
        // These are exactly the markers that were given unit 3 above. The largest product, 9998 *
        // 22050 = 220455900, still fits an int.
        if (i % 3 == 2)
            marker->markerRef()->setPositionInFrames(i * 22050);
        markers.append(QVariant::fromValue<Foundation::ObjectRef>(marker));
    }
    return Foundation::KeyedArchiver::archivedDataWithRootValue(markers);
}

// Seconds per plistlib.load of the archive: the best of several timed rounds inside Python.
double plistlibSecondsPerLoad(const lwtest::ScratchDir& scratch)
{
    std::ofstream(scratch / "load.py") << R"PY(
import plistlib, sys, time
data = open(sys.argv[1], 'rb').read()
best = None
for _ in range(7):
    start = time.perf_counter()
    for _ in range(5):
        plistlib.loads(data)
    elapsed = (time.perf_counter() - start) / 5
    best = elapsed if best is None else min(best, elapsed)
print(repr(best))
)PY";
    // The script's only output is the repr of a float in seconds, which stod parses; output that
    // does not start with a number makes stod throw.
    return std::stod(lwtest::commandOutput("/usr/bin/python3 '" + (scratch / "load.py").string() + "' '"
        + (scratch / "markers.archive").string() + "'"));
}

void BM_UnarchiveTenThousandMarkers(benchmark::State& state)
{
    const QByteArray data = markerArchive();
    lwtest::ScratchDir scratch;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // Python opens them.
    std::ofstream(scratch / "markers.archive", std::ios::binary).write(data.constData(), data.size());
    const double baseline = plistlibSecondsPerLoad(scratch);

    double best = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Only this call lies between the two clock reads; the size check below stays outside the
        // measured time.
        const QVariant markers = Foundation::KeyedUnarchiver::unarchiveValueWithData(data);
        const double elapsed
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(markers);
        if (markers.toList().size() != kMarkerCount)
            state.SkipWithError("archive did not come back whole");
        // Zero stands for "no round yet", so the first time is taken as it is.
        best = best == 0.0 ? elapsed : std::min(best, elapsed);
    }
    state.counters["plistlib_ms"] = baseline * 1e3;
    state.counters["unarchive_ms"] = best * 1e3;
    // At most 1.0 is the target: no slower than plistlib parsing the same bytes.
    state.counters["ratio_to_plistlib"] = best / baseline;
}
BENCHMARK(BM_UnarchiveTenThousandMarkers)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
