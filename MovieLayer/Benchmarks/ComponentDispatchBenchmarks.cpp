// Components written as core classes: 10^6 calls through the entry routine against the same
// operation called directly through a base-class pointer of an object made in another
// translation unit (counter ratio_to_virtual, target at most 3); appending 1 GiB through the
// IO-stream data handler in 64 KB pieces against dd writing the same amount with bs=64k
// (counter throughput_ratio_to_dd, target at least 0.8).
// The entry routine's cost per call follows where the process's stack lands (random per run; fixed
// under `setarch -R`, then moved by the size of the environment), not where the code lands: run
// the first benchmark as several processes before reading its ratio.

#include "CDataHandler.h"
#include "CIOStreamDataHandler.h"

#include <BenchmarkSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

ComponentInstance openHandler()
{
    rurize::registerIOStreamDataHandler();
    ComponentInstance ci = OpenDefaultComponent(dataHandlerComponentType, 'cios');
    if (!ci)
        throw std::runtime_error("no IO-stream data handler");
    return ci;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EntryRoutineAgainstVirtualCall(benchmark::State& state)
{
    constexpr int kCalls = 1000000;
    ComponentInstance ci = openHandler();
    Handle storage = GetComponentInstanceStorage(ci);
    // Made by the factory in the library: the compiler cannot know its type here.
    rurize::CComponentObject* object = nullptr;
    std::memcpy(&object, *storage, sizeof object);
    auto* handler = static_cast<rurize::CDataHandler*>(object);
    long milliseconds = 0;
    componentdispatch::Block<2> block;
    block.what = kDataHGetScheduleAheadTimeSelect;
    block.params[1] = reinterpret_cast<long>(ci);
    block.params[0] = reinterpret_cast<long>(&milliseconds);
    // The 10^6 calls of each kind in alternating slices, so that a burst of load on the shared
    // machine falls on both alike; each kind counts its quickest slice.
    constexpr int kSlices = 20;
    constexpr int kSlice = kCalls / kSlices;
    std::vector<double> ratios, entryNanos, directNanos;
    for (auto _ : state) {
        double entrySlice = 1e9, directSlice = 1e9, entryTotal = 0;
        for (int slice = 0; slice < kSlices; ++slice) {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kSlice; ++i) {
                benchmark::DoNotOptimize(rurize::componentEntry(block.get(), storage));
                benchmark::ClobberMemory();
            }
            const double e = seconds(start);
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < kSlice; ++i) {
                benchmark::DoNotOptimize(handler->getScheduleAheadTime(&milliseconds));
                benchmark::ClobberMemory();
            }
            const double d = seconds(start);
            entrySlice = std::min(entrySlice, e);
            directSlice = std::min(directSlice, d);
            entryTotal += e;
        }
        state.SetIterationTime(entryTotal);
        ratios.push_back(entrySlice / directSlice);
        entryNanos.push_back(entrySlice / kSlice * 1e9);
        directNanos.push_back(directSlice / kSlice * 1e9);
    }
    CloseComponent(ci);
    // The median of the iterations' ratios, and their range.
    state.counters["ratio_to_virtual"] = lwtest::percentile(ratios, 0.5);
    state.counters["ratio_min"] = lwtest::percentile(ratios, 0);
    state.counters["ratio_max"] = lwtest::percentile(ratios, 1);
    // Each side's median per call: which side moves when the ratio does.
    state.counters["entry_ns"] = lwtest::percentile(entryNanos, 0.5);
    state.counters["direct_ns"] = lwtest::percentile(directNanos, 0.5);
}
BENCHMARK(BM_EntryRoutineAgainstVirtualCall)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_AppendGiBAgainstDd(benchmark::State& state)
{
    constexpr long kPiece = 64 * 1024;
    constexpr int kPieces = 16384; // 1 GiB
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "appended.mov").string();
    const std::string ddPath = (scratch / "dd.out").string();
    std::vector<char> piece(kPiece, 'm');
    std::vector<double> ratios;
    for (auto _ : state) {
        // Each writer starts with no other writer's pages still going to disk.
        ::sync();
        ComponentInstance ci = openHandler();
        Handle ref = NewHandle(Size(path.size() + 1));
        std::memcpy(*ref, path.c_str(), path.size() + 1);
        DataHSetDataRef(ci, ref);
        DisposeHandle(ref);
        DataHCreateFile(ci, 0, true);
        DataHOpenForWrite(ci);
        const auto start = std::chrono::steady_clock::now();
        wide offset {};
        for (int i = 0; i < kPieces; ++i)
            if (DataHAppend64(ci, piece.data(), &offset, kPiece) != noErr)
                throw std::runtime_error("append failed");
        DataHCloseForWrite(ci);
        CloseComponent(ci);
        const double o = seconds(start);
        std::filesystem::remove(path);
        ::sync();
        const double d = lwtest::bestCommandSeconds(
            "dd if=/dev/zero of='" + ddPath + "' bs=64k count=" + std::to_string(kPieces) + " status=none");
        std::filesystem::remove(ddPath);
        state.SetIterationTime(o);
        ratios.push_back(d / o);
    }
    // The median of the pairs' ratios, and their range.
    state.counters["throughput_ratio_to_dd"] = lwtest::percentile(ratios, 0.5);
    state.counters["ratio_min"] = lwtest::percentile(ratios, 0);
    state.counters["ratio_max"] = lwtest::percentile(ratios, 1);
}
BENCHMARK(BM_AppendGiBAgainstDd)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
