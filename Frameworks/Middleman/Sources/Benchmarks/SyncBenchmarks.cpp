// MIDI sync against reference tools on one private JACK server, each figure beside the reference's
// in the same run:
// - the jitter of our MIDI clock at 120 beats per minute: the standard deviation, in frames, of the
//   intervals between clocks as one JACK peer receives them (through the clock's external port, and
//   through our own virtual source), beside that of a reference clock generator at 120;
// - the tempo a JACK clock reader reads from our clock at 120 (both paths), beside what it reads
//   from the reference generator at 120, all three read at once;
// - the tempo we measure while following the reference generator at 100, beside the generator's
//   own tempo in the server's frames.
// Needs jackd, jack-midi-clock and python3-jack-client; without them the benchmarks report an
// error and measure nothing.

#include "../Tests/SyncTestSupport.h"

#include "MIDIEndpointManager.h"

#include <JackServer.h>
#include <MIDIObjectNames.h>
#include <PreferenceKeys.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <CoreAudio/HostTime.h>
#include <CoreMIDI/CoreMIDI.h>
#include <Foundation/CoreFoundationHandOver.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr const char* kSyncSource = "Loopwright MIDI:SonavexProSyncSource";
constexpr double kSeconds = 4.0;
constexpr double kReaderSeconds = 8.0; // the clock reader's filter settles over seconds

// What a JACK clock reader printed: its filtered readings after the first (the first is set by one
// interval alone), their mean and widest departure from bpm; and how many intervals were not one
// clock at bpm: a reader or sender left out of a cycle by a busy server shows there.
struct ReaderFigures {
    double meanBPM = -1.0, widestBPM = 0.0;
    double offIntervals = 0.0;
};
ReaderFigures clockReaderFigures(const std::string& path, double bpm)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::regex row(R"(flt:\s+([0-9.]+)\[BPM\]\s+dt:\s+([0-9]+)\[sm\])");
    const double clockFrames = 48000.0 * 60.0 / (24.0 * bpm);
    ReaderFigures f;
    double sum = 0.0;
    int count = -1;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), row); it != std::sregex_iterator(); ++it) {
        if (++count == 0)
            continue;
        const double reading = std::stod((*it)[1]);
        sum += reading;
        f.widestBPM = std::max(f.widestBPM, std::fabs(reading - bpm));
        f.offIntervals += std::fabs(std::stod((*it)[2]) - clockFrames) > 0.5 ? 1.0 : 0.0;
    }
    if (count > 24)
        f.meanBPM = sum / count;
    return f;
}

// The reader peer's output: the frames of the clocks, and "rate" and "effective" frames a second.
std::vector<double> clockFrames(const std::string& path, double& rate, double& effective)
{
    std::ifstream in(path);
    std::string line;
    std::vector<double> frames;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, type;
        fields >> first;
        if (first == "rate")
            fields >> rate;
        else if (first == "effective")
            fields >> effective;
        else if (fields >> type && type == "clock")
            frames.push_back(std::stod(first));
    }
    return frames;
}

// The standard deviation of the intervals between the clocks the reader wrote, leaving out the
// first beat (the reference settles into its period) and the last (the reference's transport stop).
double clockJitterFrames(const std::string& path)
{
    double rate = 0.0, effective = 0.0;
    const std::vector<double> frames = clockFrames(path, rate, effective);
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

// The unique ID of an outside client's input as a MIDI destination of ours, once listed; 0 if never.
MIDIUniqueID destinationID(const std::string& port, const std::string& client)
{
    try {
        const MIDIEndpointRef destination
            = lwtest::waitForEndpoint(MIDIGetNumberOfDestinations, MIDIGetDestination, port, client);
        SInt32 id = 0;
        return MIDIObjectGetIntegerProperty(destination, kMIDIPropertyUniqueID, &id) == 0 ? id : 0;
    } catch (const std::runtime_error&) {
        return 0;
    }
}

template <typename Condition> bool eventually(Condition condition)
{
    for (int i = 0; i < 1000; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Plays the host's model at 120 from 0 for seconds, a tick every 50 ms as the middleman's.
void playAt120(CSync& sync, synctest::RecordingHost& host, double seconds)
{
    sync.start();
    const std::uint64_t start = AudioGetCurrentHostTime();
    for (double elapsed = 0.0; elapsed < seconds; elapsed = double(AudioGetCurrentHostTime() - start) / 1e9) {
        host.timelineSeconds = elapsed;
        host.timelineBeats = elapsed * 2.0;
        sync.syncTill(host.timelineBeats);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sync.stop();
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
        host.preferences[kMIDIClockExternalPortKey] = destinationID("in", "Reader");
    CSync sync(&host);
    playAt120(sync, host, kSeconds);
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

// The private server, real time where the system grants it: the figures are meant to be ours, not
// those of a server that wakes late. False (the benchmark skipped) without it or the generator.
bool serverReady(benchmark::State& state)
{
    static lwtest::JackServer* server = nullptr;
    static std::string why;
    static bool ready = false;
    if (!server) {
        server = new lwtest::JackServer;
        ready = server->startOnTime(why);
    }
    if (!ready
        || lwtest::commandOutput("command -v jack_midi_clock; command -v jack_mclk_dump; true")
                .find("jack_mclk_dump")
            == std::string::npos) {
        state.SkipWithError(ready ? "jack-midi-clock is missing" : why.c_str());
        return false;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    lwtest::widgetsApp();
    Foundation::InstallCoreFoundationHandOver();
    MIDIEndpointManager::createSharedInstance(true);
    waitForPort(kSyncSource);
    return true;
}

void BM_ClockJitterAt120(benchmark::State& state)
{
    if (!serverReady(state))
        return;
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

// Our clock at 120 through the external port and through our own virtual source, and the reference
// generator at 120, each read by its own clock reader at the same time, on the same server.
void BM_ClockReaderTempoAt120(benchmark::State& state)
{
    if (!serverReady(state))
        return;
    lwtest::ScratchDir scratch;
    const std::string externalPath = (scratch.path() / "external.txt").string();
    const std::string internalPath = (scratch.path() / "internal.txt").string();
    const std::string referencePath = (scratch.path() / "reference.txt").string();
    const std::string rollerPath = (scratch.path() / "roller.txt").string();
    double rate = 0.0, effective = 0.0;
    for (auto _ : state) {
        lwtest::JackTool clock, roller, referenceReader, internalReader, externalReader;
        clock.start({ "jack_midi_clock", "-b", "120" });
        waitForPort("jack_midi_clock:mclk_out");
        // Started one by one, so that the server names them in this order.
        referenceReader.start({ "jack_mclk_dump", "jack_midi_clock:mclk_out" }, referencePath);
        waitForPort("jack_mclk_dump:mclk_in");
        internalReader.start({ "jack_mclk_dump", kSyncSource }, internalPath);
        waitForPort("jack_mclk_dump-01:mclk_in");
        externalReader.start({ "jack_mclk_dump" }, externalPath);
        synctest::RecordingHost host;
        host.preferences[kMIDIClockInternalTransmitKey] = true;
        host.preferences[kMIDIClockExternalPortKey] = destinationID("mclk_in", "jack_mclk_dump-02");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        roller.start({ "/usr/bin/python3", LW_SYNC_READER_PEER, "Roller", "jack_midi_clock:mclk_out",
            rollerPath, std::to_string(kReaderSeconds + 0.5), "--roll" });
        CSync sync(&host);
        playAt120(sync, host, kReaderSeconds);
        eventually([&] {
            clockFrames(rollerPath, rate, effective);
            return effective > 0.0;
        });
    }
    MIDIEndpointManager::destroySharedInstance();
    const ReaderFigures external = clockReaderFigures(externalPath, 120.0);
    const ReaderFigures internal = clockReaderFigures(internalPath, 120.0);
    const ReaderFigures reference = clockReaderFigures(referencePath, 120.0);
    if (external.meanBPM < 0.0 || internal.meanBPM < 0.0 || reference.meanBPM < 0.0) {
        state.SkipWithError("a clock reader read too few clocks");
        return;
    }
    state.counters["ours_bpm"] = external.meanBPM;
    state.counters["ours_widest_bpm"] = external.widestBPM;
    state.counters["ours_off_intervals"] = external.offIntervals;
    state.counters["internal_bpm"] = internal.meanBPM;
    state.counters["internal_widest_bpm"] = internal.widestBPM;
    state.counters["internal_off_intervals"] = internal.offIntervals;
    state.counters["reference_bpm"] = reference.meanBPM;
    state.counters["reference_widest_bpm"] = reference.widestBPM;
    state.counters["reference_off_intervals"] = reference.offIntervals;
    state.counters["ours_minus_reference_bpm"] = external.meanBPM - reference.meanBPM;
    state.counters["server_frames_per_second"] = effective;
}
BENCHMARK(BM_ClockReaderTempoAt120)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

CSync* gFollowing = nullptr;
void forwardToFollowing(const MIDIPacketList* packets, void* source)
{
    if (gFollowing)
        gFollowing->handleInput(packets, source);
}

// The tempo we measure 2 s after the reference generator at 100 starts, beside the generator's own
// tempo as the server's frames count it (what the reader peer saw) and in the system's time.
void BM_FollowedTempoAt100(benchmark::State& state)
{
    if (!serverReady(state))
        return;
    lwtest::ScratchDir scratch;
    const std::string rollerPath = (scratch.path() / "roller.txt").string();
    double measured = 0.0, rate = 0.0, effective = 0.0;
    std::vector<double> frames;
    bool followed = false;
    for (auto _ : state) {
        synctest::RecordingHost host;
        host.engine = false;
        host.preferences[kMIDIClockReceiveEnableKey] = true;
        CSync sync(&host);
        gFollowing = &sync;
        MIDIEndpointManager::existingInstance()->addInputCallback(forwardToFollowing);
        lwtest::JackTool clock, roller;
        clock.start({ "jack_midi_clock", "-b", "100" });
        waitForPort("jack_midi_clock:mclk_out");
        eventually([] { return !MIDIEndpointManager::existingInstance()->connectedSources().empty(); });
        roller.start({ "/usr/bin/python3", LW_SYNC_READER_PEER, "Roller", "jack_midi_clock:mclk_out",
            rollerPath, "3.5", "--roll" });
        followed = eventually([&] { return sync.following(); });
        host.playing = true;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sync.measure();
        measured = sync.tempo();
        eventually(
            [&] { return !(frames = clockFrames(rollerPath, rate, effective)).empty() && rate > 0.0; });
        MIDIEndpointManager::existingInstance()->removeInputCallback(forwardToFollowing);
        gFollowing = nullptr;
    }
    MIDIEndpointManager::destroySharedInstance();
    if (!followed || frames.size() < 48 || rate <= 0.0 || effective <= 0.0) {
        state.SkipWithError(
            followed ? "the reader peer received too few clocks" : "the clock was not followed");
        return;
    }
    // The median interval: a clock the peer itself missed does not count.
    std::vector<double> intervals;
    for (std::size_t i = 1; i < frames.size(); ++i)
        intervals.push_back(frames[i] - frames[i - 1]);
    std::nth_element(
        intervals.begin(), intervals.begin() + std::ptrdiff_t(intervals.size() / 2), intervals.end());
    const double generator = 60.0 * rate / (24.0 * intervals[intervals.size() / 2]);
    state.counters["measured_bpm"] = measured;
    state.counters["generator_bpm"] = generator;
    state.counters["generator_bpm_in_system_time"] = generator * effective / rate;
    state.counters["measured_minus_generator_bpm"] = measured - generator;
    state.counters["server_frames_per_second"] = effective;
}
BENCHMARK(BM_FollowedTempoAt100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
