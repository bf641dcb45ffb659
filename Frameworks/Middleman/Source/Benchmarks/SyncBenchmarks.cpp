// The jitter of our MIDI clock at 120 beats per minute: the standard deviation, in frames, of the
// intervals between clocks as one JACK peer receives them (through the clock's external port, and
// through our own virtual source), beside that of a reference clock generator at 120 measured by
// the same peer in the same run. Needs jackd, jack-midi-clock and
// python3-jack-client; without them the benchmark reports an error and measures nothing.

#include "../Tests/SyncTestSupport.h"

#include "MIDIEndpointManager.h"

#include <JackServer.h>
#include <PreferenceKeys.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <CoreAudio/HostTime.h>
#include <CoreMIDI/CoreMIDI.h>
#include <Foundation/CoreFoundationHandOver.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr const char* kSyncSource = "Loopwright MIDI:SonavexProSyncSource";
constexpr double kSeconds = 4.0;

// The standard deviation of the intervals between the clocks the reader wrote, leaving out the
// first beat (the reference settles into its period) and the last (the reference's transport stop).
double clockJitterFrames(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::vector<double> frames;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string frame, type;
        fields >> frame >> type;
        if (type == "clock")
            frames.push_back(std::stod(frame));
    }
    if (frames.size() < 72)
        return -1.0;
    std::vector<double> intervals;
    for (std::size_t i = 25; i + 24 < frames.size(); ++i)
        intervals.push_back(frames[i] - frames[i - 1]);
    double mean = 0.0;
    for (double v : intervals)
        mean += v;
    mean /= double(intervals.size());
    double variance = 0.0;
    for (double v : intervals)
        variance += (v - mean) * (v - mean);
    return std::sqrt(variance / double(intervals.size()));
}

void waitForPort(const std::string& port)
{
    for (int i = 0; i < 500; ++i) {
        if (lwtest::commandOutput("jack_lsp 2>/dev/null").find(port + "\n") != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The reader's input as a MIDI destination of ours, once listed.
MIDIUniqueID readerDestination()
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i) {
            const MIDIEndpointRef destination = MIDIGetDestination(i);
            CFStringRef name = nullptr;
            MIDIObjectGetStringProperty(destination, kMIDIPropertyName, &name);
            const bool found = name && CFStringCompare(name, CFSTR("in"), 0) == kCFCompareEqualTo;
            if (name)
                CFRelease(name);
            SInt32 id = 0;
            if (found && MIDIObjectGetIntegerProperty(destination, kMIDIPropertyUniqueID, &id) == 0)
                return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Through the external port (sent with its time stamps) or through our own virtual source.
double oursAt120(const std::string& path, bool internal)
{
    lwtest::JackTool reader;
    reader.start({ "/usr/bin/python3", LW_SYNC_READER_PEER, "Reader", kSyncSource, path, "5" });
    waitForPort("Reader:in");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    synctest::RecordingHost host;
    if (internal)
        host.preferences[kMIDIClockInternalTransmitKey] = true;
    else
        host.preferences[kMIDIClockExternalPortKey] = readerDestination();
    CSync sync(&host);
    sync.start();
    const std::uint64_t start = AudioGetCurrentHostTime();
    for (double elapsed = 0.0; elapsed < kSeconds;
         elapsed = double(AudioGetCurrentHostTime() - start) / 1e9) {
        host.timelineSeconds = elapsed;
        host.timelineBeats = elapsed * 2.0;
        sync.syncTill(host.timelineBeats);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sync.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return clockJitterFrames(path);
}

double referenceAt120(const std::string& path)
{
    lwtest::JackTool clock, reader;
    clock.start({ "jack_midi_clock", "-b", "120" });
    waitForPort("jack_midi_clock:mclk_out");
    reader.start({ "/usr/bin/python3", LW_SYNC_READER_PEER, "Roller", "jack_midi_clock:mclk_out", path, "4.5",
        "--roll" });
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    return clockJitterFrames(path);
}

void BM_ClockJitterAt120(benchmark::State& state)
{
    static lwtest::JackServer* server = nullptr;
    static std::string why;
    static bool ready = false;
    if (!server) {
        server = new lwtest::JackServer;
        // Real time where the system grants it: the figure is meant to be ours, not the server's.
        ready = server->start(why, 48000, 256, 2, true) || server->start(why, 48000, 256);
    }
    if (!ready || lwtest::commandOutput("command -v jack_midi_clock; true").empty()) {
        state.SkipWithError(ready ? "jack_midi_clock is missing" : why.c_str());
        return;
    }
    lwtest::widgetsApp();
    Foundation::InstallCoreFoundationHandOver();
    MIDIEndpointManager::createSharedInstance(true);
    waitForPort(kSyncSource);
    lwtest::ScratchDir scratch;
    double ours = 0.0, internal = 0.0, reference = 0.0;
    for (auto _ : state) {
        ours = oursAt120((scratch.path() / "ours.txt").string(), false);
        internal = oursAt120((scratch.path() / "internal.txt").string(), true);
        reference = referenceAt120((scratch.path() / "reference.txt").string());
    }
    MIDIEndpointManager::destroySharedInstance();
    if (ours < 0.0 || internal < 0.0 || reference < 0.0) {
        state.SkipWithError("a peer received too few clocks");
        return;
    }
    state.counters["ours_jitter_frames"] = ours;
    state.counters["internal_jitter_frames"] = internal;
    state.counters["reference_jitter_frames"] = reference;
    state.counters["ours_over_reference_frames"] = ours - reference;
}
BENCHMARK(BM_ClockJitterAt120)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
