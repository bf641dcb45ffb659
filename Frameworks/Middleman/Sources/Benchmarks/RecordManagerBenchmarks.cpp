// The recording back end on the null device in stepping mode, 8 channels at 48000 Hz in
// 256-frame cycles. The input cycle while recording is compared with a bare copy of the cycle's
// bytes (and with a copy of them into a ring as large as the disk-write thread's); a step of the
// device with no recorder on it gives the device's own share of the cycle. The
// disk-write throughput of a recording stepped as fast as it goes with a `cp` of the file it
// made, both measured in the same run: from the start of the take to its end, and to its last
// write.

#include "CRecordManager.h"

#include <CException.h>

#include <CoreAudio/NullDevice.h>
#include <CoreFoundation/CoreFoundation.h>

#include <BenchmarkSupport.h>
#include <TestScratch.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
constexpr UInt32 kChannels = 8;
constexpr UInt32 kFrames = 256;
constexpr Float64 kRate = 48000;
constexpr int kBatch = 500; // cycles between writes of the queued blocks
constexpr std::size_t kDiskBlocks = 1536; // the disk-write thread's ring

UInt64 transportLongAgo()
{
    return 1;
}

void ignoreReport(rurize::CException* report, void*)
{
    delete report;
}

CURLRef urlFor(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    CURLRef ref(url);
    CFRelease(url);
    return ref;
}

// The hardware's side of a cycle is a copy of what it captured, as a device's driver does: the
// figure is what the recording adds to the I/O thread, not the making of a test signal.
const std::vector<Float32>& captured()
{
    static const std::vector<Float32> samples = [] {
        std::vector<Float32> s(size_t(kChannels) * kFrames);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = Float32(i % 64) / 128.0f;
        return s;
    }();
    return samples;
}

void halfScale(void*, UInt32 channel, UInt64, UInt32 frames, Float32* out)
{
    std::memcpy(out, captured().data() + size_t(channel) * kFrames, frames * sizeof(Float32));
}

// A recording manager on the stepped null device, recording into path.
loop::CRecordManagerRef startRecording(const std::string& path)
{
    captured();
    AudioNullDeviceSetStepping(true);
    AudioNullDeviceSetInputChannelCount(kChannels);
    AudioNullDeviceSetInputProc(&halfScale, nullptr);
    const AudioDeviceID device = AudioNullDeviceID();
    Float64 rate = kRate;
    UInt32 frames = kFrames;
    AudioDeviceSetProperty(
        device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate);
    AudioDeviceSetProperty(
        device, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames);
    loop::CRecordManagerRef manager(new loop::CRecordManager(&ignoreReport, nullptr));
    std::vector<SInt32> map;
    for (UInt32 c = 1; c <= kChannels; ++c)
        map.push_back(SInt32(c));
    manager->setupInput(device, map.data(), kChannels, kRate, device, 1);
    manager->start();
    loop::CRecordManager::setClocksForTesting(nullptr, &transportLongAgo);
    manager->prepareTake(urlFor(path), 0, 0, 0);
    manager->beginRecording();
    return manager;
}

void stopRecording(loop::CRecordManagerRef& manager)
{
    manager->requestWriterStop();
    manager->finishTake();
    manager = nullptr;
    loop::CRecordManager::setClocksForTesting(nullptr, nullptr);
    AudioNullDeviceSetInputProc(nullptr, nullptr);
    AudioNullDeviceSetStepping(false);
}

// Seconds per call of the median batch of kBatch calls.
template <class Body> double medianSeconds(int batches, Body&& body, const void* touched)
{
    std::vector<double> seconds;
    for (int b = 0; b < batches; ++b)
        seconds.push_back(lwtest::secondsPerCall(kBatch, touched, body));
    return lwtest::percentile(seconds, 0.5);
}

OSStatus bareIOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList*, const AudioTimeStamp*, void*)
{
    return noErr;
}

// Seconds per step of the device with an I/O procedure that does nothing: what the device does
// on its own, chiefly the fill of its capture buffers, which real hardware does by DMA.
double deviceStepSeconds(const void* touched)
{
    AudioNullDeviceSetStepping(true);
    AudioNullDeviceSetInputChannelCount(kChannels);
    AudioNullDeviceSetInputProc(&halfScale, nullptr);
    const AudioDeviceID device = AudioNullDeviceID();
    Float64 rate = kRate;
    UInt32 frames = kFrames;
    AudioDeviceSetProperty(
        device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate);
    AudioDeviceSetProperty(
        device, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames);
    AudioDeviceIOProcID proc = nullptr;
    AudioDeviceCreateIOProcID(device, &bareIOProc, nullptr, &proc);
    AudioDeviceStart(device, proc);
    const double seconds = medianSeconds(
        8, [] { AudioNullDeviceStep(kFrames, 1); }, touched);
    AudioDeviceStop(device, proc);
    AudioDeviceDestroyIOProcID(device, proc);
    AudioNullDeviceSetInputProc(nullptr, nullptr);
    AudioNullDeviceSetStepping(false);
    return seconds;
}

void BM_InputCycleAgainstCopy(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "bench.aif").string();
    std::vector<Float32> from(kFrames * kChannels, 0.25f), to(kFrames * kChannels);
    std::vector<Float32> ring(from.size() * kDiskBlocks, 0.0f);
    double cycle = 0, device = 0, copy = 0, ringCopy = 0;
    for (auto _ : state) {
        device = deviceStepSeconds(to.data());
        std::filesystem::remove(path);
        loop::CRecordManagerRef manager = startRecording(path);
        std::vector<double> cycles;
        for (int b = 0; b < 8; ++b) {
            cycles.push_back(
                lwtest::secondsPerCall(kBatch, to.data(), [] { AudioNullDeviceStep(kFrames, 1); }));
            manager->flushPendingWrites(); // outside the timed batch
        }
        stopRecording(manager);
        cycle = lwtest::percentile(cycles, 0.5);
        copy = medianSeconds(
            8, [&] { lwtest::opaqueMemcpy(to.data(), from.data(), to.size() * sizeof(Float32)); }, to.data());
        std::size_t next = 0;
        ringCopy = medianSeconds(
            8,
            [&] {
                lwtest::opaqueMemcpy(
                    ring.data() + next * from.size(), from.data(), from.size() * sizeof(Float32));
                next = (next + 1) % kDiskBlocks;
            },
            ring.data());
    }
    state.counters["cycle_us"] = cycle * 1e6;
    state.counters["copy_us"] = copy * 1e6;
    state.counters["ratio_to_copy"] = copy > 0 ? cycle / copy : 0;
    // The floor of any cycle that hands its bytes to the disk-write thread's ring: one copy into
    // the next of its blocks, which the ring's 12 MB have long pushed out of the caches.
    state.counters["ring_copy_us"] = ringCopy * 1e6;
    state.counters["ring_copy_ratio_to_copy"] = copy > 0 ? ringCopy / copy : 0;
    // The recorder's own share: the cycle less the device's step with no recorder on it.
    state.counters["device_step_us"] = device * 1e6;
    state.counters["recorder_us"] = (cycle - device) * 1e6;
    state.counters["recorder_ratio_to_ring_copy"] = ringCopy > 0 ? (cycle - device) / ringCopy : 0;
}
BENCHMARK(BM_InputCycleAgainstCopy)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DiskWriteAgainstCp(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "bench.aif").string();
    const std::string copyPath = (scratch / "copy.aif").string();
    constexpr int kCycles = 20 * int(kRate) / int(kFrames); // 20 s of audio
    double record = 0, written = 0, cp = 0, setup = 0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        std::filesystem::remove(copyPath);
        // Arming (the device, the file, the ring's pages touched in advance) happens before the
        // record press and is timed apart from the throughput.
        const auto setupStart = Clock::now();
        loop::CRecordManagerRef manager = startRecording(path);
        const auto start = Clock::now();
        setup = std::chrono::duration<double>(start - setupStart).count();
        for (int i = 0; i < kCycles; ++i) {
            AudioNullDeviceStep(kFrames, 1);
            if (i % kBatch == kBatch - 1)
                manager->flushPendingWrites();
        }
        manager->flushPendingWrites();
        // Every frame is in the file here; what follows waits for the writer thread to end.
        written = std::chrono::duration<double>(Clock::now() - start).count();
        stopRecording(manager);
        record = std::chrono::duration<double>(Clock::now() - start).count();
        const auto copyStart = Clock::now();
        const int status = std::system(("cp '" + path + "' '" + copyPath + "'").c_str());
        cp = std::chrono::duration<double>(Clock::now() - copyStart).count();
        if (status != 0)
            state.SkipWithError("cp failed");
    }
    const double bytes = double(std::filesystem::file_size(path));
    state.counters["setup_ms"] = setup * 1e3;
    state.counters["record_MBps"] = bytes / record / 1e6;
    state.counters["cp_MBps"] = bytes / cp / 1e6;
    state.counters["ratio_to_cp"] = record > 0 ? cp / record : 0;
    // The same up to the last write, without the stop of the writer thread (whose request wakes
    // its interval sleep).
    state.counters["written_ratio_to_cp"] = written > 0 ? cp / written : 0;
}
BENCHMARK(BM_DiskWriteAgainstCp)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
