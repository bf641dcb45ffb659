// MIDI sync on a private JACK server: our clock as a JACK clock reader and a decoding peer see it,
// and following a JACK clock generator.

#include "SyncTestSupport.h"

#include "MIDIEndpointManager.h"

#include <JackServer.h>
#include <PreferenceKeys.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <CoreAudio/HostTime.h>
#include <Foundation/CoreFoundationHandOver.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

using synctest::RecordingHost;

namespace
{

constexpr const char* kSyncSource = "Loopwright MIDI:SonavexProSyncSource";
constexpr unsigned kRate = 48000, kPeriodFrames = 256;

// The interval between clocks at bpm, in frames at the nominal rate.
double clockFramesAt(double bpm)
{
    return 60.0 * kRate / (24.0 * bpm);
}

bool eventually(
    const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether jack_lsp lists port. The tool now and then hangs as it closes its client on a loaded
// server: it is stopped after a few seconds, well inside the caller's poll, which asks again.
bool hasPort(const std::string& port)
{
    return lwtest::commandOutput("timeout -k 1 3 jack_lsp 2>/dev/null; true").find(port + "\n")
        != std::string::npos;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The messages the reader peer wrote: frame, type, value. The cycles the server reported late
// while it listened are counted in xruns, not listed.
struct Received {
    std::int64_t frame = 0;
    std::string type, value;
};
std::vector<Received> readerOutput(
    const std::string& path, double& rate, double& effective, std::int64_t* xruns = nullptr)
{
    std::vector<Received> found;
    std::istringstream in(readAll(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "rate") {
            fields >> rate;
            continue;
        }
        if (first == "effective") {
            fields >> effective;
            continue;
        }
        Received r;
        r.frame = std::stoll(first);
        fields >> r.type >> r.value;
        if (r.type == "xrun") {
            if (xruns)
                ++*xruns;
            continue;
        }
        found.push_back(r);
    }
    return found;
}

// The clock reader's readings, in order: for each interval between two clocks it heard, the tempo
// it read and the interval in frames. It counts the frames of the cycles it is run for and reads
// them at the nominal rate; the line for the first clock has no interval and is skipped.
struct Reading {
    double bpm = 0.0;
    double frames = 0.0;
};
std::vector<Reading> clockReadings(const std::string& path)
{
    std::string text = readAll(path);
    std::vector<Reading> readings;
    const std::regex reading(R"(cur:\s+([0-9.]+)\[BPM\].*?dt:\s+([0-9]+)\[sm\])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), reading); it != std::sregex_iterator();
         ++it)
        readings.push_back({ std::stod((*it)[1]), std::stod((*it)[2]) });
    return readings;
}

// The mean of the readings from first to last (clamped to the readings) at a tempo whose interval
// is clockFrames, leaving out those a part in a hundred or more off it: a cycle the server did not
// run the reader for takes its frames, and any clock in it, out of the reader's count, which moves
// the readings beside it by up to a period. left: how many were left out.
double meanReading(const std::vector<Reading>& readings, std::size_t first, std::size_t last,
    double clockFrames, std::size_t& left)
{
    double sum = 0.0;
    std::size_t kept = 0;
    left = 0;
    for (std::size_t i = first; i < std::min(last, readings.size()); ++i) {
        if (std::fabs(readings[i].frames - clockFrames) >= clockFrames / 100.0) {
            ++left;
            continue;
        }
        sum += readings[i].bpm;
        ++kept;
    }
    return kept ? sum / double(kept) : 0.0;
}

// The standard deviation and the widest departure from their mean of the intervals between
// neighbouring frames from first to last.
struct Spread {
    double deviation = 0.0, widest = 0.0;
};
Spread intervalSpread(const std::vector<std::int64_t>& frames, std::size_t first, std::size_t last)
{
    std::vector<double> intervals;
    for (std::size_t i = first + 1; i <= last && i < frames.size(); ++i)
        intervals.push_back(double(frames[i] - frames[i - 1]));
    Spread s;
    if (intervals.empty())
        return s;
    double mean = 0.0;
    for (double v : intervals)
        mean += v / double(intervals.size());
    for (double v : intervals) {
        s.deviation += (v - mean) * (v - mean) / double(intervals.size());
        s.widest = std::max(s.widest, std::fabs(v - mean));
    }
    s.deviation = std::sqrt(s.deviation);
    return s;
}

// One whole cycle of quarter frames as a reader decoded it: the frame its piece 0 came at and the
// time code the eight pieces carry.
struct Cycle {
    std::int64_t frame = 0;
    int hours = 0, minutes = 0, seconds = 0, frames = 0, rateBits = -1;
};

std::vector<Cycle> quarterFrameCycles(const std::vector<Received>& got)
{
    std::vector<Cycle> cycles;
    int values[8] = {};
    int expected = 0;
    std::int64_t start = 0;
    for (const Received& r : got) {
        if (r.type != "quarter_frame")
            continue;
        const int piece = std::stoi(r.value.substr(0, r.value.find(':')));
        const int value = std::stoi(r.value.substr(r.value.find(':') + 1));
        if (piece != expected) {
            expected = 0; // a broken cycle counts from its next piece 0
            if (piece != 0)
                continue;
        }
        if (piece == 0)
            start = r.frame;
        values[piece] = value;
        if (++expected < 8)
            continue;
        expected = 0;
        Cycle c;
        c.frame = start;
        c.frames = values[0] | (values[1] & 1) << 4;
        c.seconds = values[2] | (values[3] & 3) << 4;
        c.minutes = values[4] | (values[5] & 3) << 4;
        c.hours = values[6] | (values[7] & 1) << 4;
        c.rateBits = (values[7] >> 1) & 3;
        cycles.push_back(c);
    }
    return cycles;
}

// The frame count of a time code: drop-frame codes skip labels 0 and 1 of every minute but each
// tenth.
std::int64_t frameCount(const Cycle& c, int nominal, bool dropFrame)
{
    const std::int64_t minutes = 60 * c.hours + c.minutes;
    std::int64_t count = (60 * minutes + c.seconds) * nominal + c.frames;
    if (dropFrame)
        count -= 2 * (minutes - minutes / 10);
    return count;
}

// hh:mm:ss;ff
std::string label(const Cycle& c)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d;%02d", c.hours, c.minutes, c.seconds, c.frames);
    return text;
}

CSync* gFollowing = nullptr;
void forward(const MIDIPacketList* packets, void* source)
{
    if (gFollowing)
        gFollowing->handleInput(packets, source);
}

class SyncJack : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new lwtest::JackServer;
        s_ready = s_server->startOnTime(s_why, kRate, kPeriodFrames);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << s_why;
        if (lwtest::commandOutput("/usr/bin/python3 -c 'import jack, mido; print(\"yes\")' 2>&1; true")
                .find("yes")
            == std::string::npos)
            GTEST_SKIP() << "python3-jack-client and python3-mido are needed for the peer";
        if (lwtest::commandOutput("command -v jack_midi_clock; command -v jack_mclk_dump; true")
                .find("jack_mclk_dump")
            == std::string::npos)
            GTEST_SKIP() << "jack-midi-clock is needed for the reference clock and its reader";
        lwtest::widgetsApp();
        Foundation::InstallCoreFoundationHandOver();
        MIDIEndpointManager::createSharedInstance(true);
        eventually([] { return hasPort(kSyncSource); });
    }
    void TearDown() override
    {
        if (!s_ready)
            return;
        if (MIDIEndpointManager* manager = MIDIEndpointManager::existingInstance())
            manager->removeInputCallback(forward);
        gFollowing = nullptr;
        MIDIEndpointManager::destroySharedInstance();
    }

    // Plays the host's model on its own for seconds: a tick every 50 ms, as the middleman's.
    void play(CSync& sync, RecordingHost& host, double seconds, double fromSeconds)
    {
        const std::uint64_t start = AudioGetCurrentHostTime();
        for (;;) {
            const double elapsed = double(AudioGetCurrentHostTime() - start) / 1e9;
            if (elapsed > seconds)
                break;
            host.timelineSeconds = fromSeconds + elapsed;
            host.timelineBeats = host.secondsToBeats(host.timelineSeconds);
            sync.syncTill(host.timelineBeats);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Starts the reader peer on our sync source for seconds; true once it says that it listens.
    // The cap is generous: an interpreter starting on a loaded machine takes seconds.
    bool startReader(lwtest::JackTool& reader, const std::string& path, const char* seconds)
    {
        const std::string said = path + ".said";
        if (!reader.start(
                { "/usr/bin/python3", LW_SYNC_READER_PEER, "Reader", kSyncSource, path, seconds }, said))
            return false;
        return eventually(
            [&] { return readAll(said).find("listening") != std::string::npos; }, std::chrono::seconds(30));
    }

    static inline lwtest::JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
};

TEST_F(SyncJack, OurClockReadsAsTheModelsTempoAndFollowsItsChanges)
{
    lwtest::ScratchDir scratch;
    const std::string readerPath = (scratch.path() / "reader.txt").string();
    const std::string dumpPath = (scratch.path() / "dump.txt").string();
    lwtest::JackTool reader, dump;
    ASSERT_TRUE(startReader(reader, readerPath, "15")) << "the peer listens before the start";
    ASSERT_TRUE(dump.start({ "jack_mclk_dump", kSyncSource }, dumpPath));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    RecordingHost host;
    host.preferences[kMIDIClockInternalTransmitKey] = true;
    host.changeBeat = 12.0; // 6 s at 120, then 90
    host.tempo2 = 90.0;
    CSync sync(&host);
    sync.start();
    play(sync, host, 8.5, 0.0);
    sync.stop();
    // The other reader leaves only once ours has heard everything: a client that leaves makes the
    // server run the next cycles late, and JACK drops what a late cycle carries, the Stop among it.
    ASSERT_TRUE(eventually(
        [&] { return readAll(readerPath).find("rate") != std::string::npos; }, std::chrono::seconds(20)));
    dump.stop();

    double rate = 0.0, effective = 0.0;
    const std::vector<Received> got = readerOutput(readerPath, rate, effective);
    ASSERT_GT(effective, 0.0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().type, "start");
    EXPECT_EQ(got.back().type, "stop");
    std::vector<std::int64_t> clocks;
    for (const Received& r : got)
        if (r.type == "clock")
            clocks.push_back(r.frame);
    ASSERT_GT(clocks.size(), 24u * 12u);
    // The clocks of the beats played went out; of the half beat scheduled past the last tick, the
    // stop cancels what was not yet due. A server behind the system's clock may not have passed on
    // the last beats by the stop: a few are allowed missing.
    const double lastBeats = host.timelineBeats;
    EXPECT_GE(double(clocks.size()), 24.0 * (lastBeats - 3.0));
    EXPECT_LE(double(clocks.size()), std::ceil(24.0 * (lastBeats + 0.5)));
    // The MIDI layer keeps the distances of host-time stamps in the server's frames at the nominal
    // rate, while the server runs behind the system's clock as a dummy driver does: the clocks
    // land a clock at the model's tempo apart in those frames, which is how both readers count.
    // The peer reads the frames of the cycles it is given; the reader counts the cycles it is run.
    // Beats 4 to 11 are the steady part at 120, beats 13 on the one at 90.
    ASSERT_GT(clocks.size(), 24u * 13u + 24u);
    const Spread at120 = intervalSpread(clocks, 24 * 4, 24 * 11);
    const Spread at90 = intervalSpread(clocks, 24 * 13, clocks.size() - 1);
    RecordProperty("clock_interval_frames_at_120",
        std::to_string(double(clocks[24 * 11] - clocks[24 * 4]) / (24.0 * 7.0)));
    RecordProperty("clock_interval_deviation_frames_at_120", std::to_string(at120.deviation));
    RecordProperty("clock_interval_widest_frames_at_120", std::to_string(at120.widest));
    RecordProperty("clock_interval_deviation_frames_at_90", std::to_string(at90.deviation));
    RecordProperty("clock_interval_widest_frames_at_90", std::to_string(at90.widest));
    RecordProperty("server_frames_per_second", std::to_string(effective));

    const std::vector<Reading> readings = clockReadings(dumpPath);
    ASSERT_GT(readings.size(), 24u * 13u + 24u) << readAll(dumpPath).substr(0, 400);
    struct Part {
        const char* name;
        double bpm;
        std::size_t first, last;
    };
    for (const Part& part :
        { Part { "120", 120.0, 24 * 4, 24 * 11 }, Part { "90", 90.0, 24 * 13, readings.size() } }) {
        SCOPED_TRACE(std::string("at ") + part.name);
        std::size_t left = 0;
        const double mean = meanReading(readings, part.first, part.last, clockFramesAt(part.bpm), left);
        RecordProperty(std::string("clock_reader_bpm_at_") + part.name, std::to_string(mean));
        RecordProperty(std::string("clock_reader_left_out_at_") + part.name, std::to_string(left));
        EXPECT_NEAR(mean, part.bpm, 0.1);
        // A loaded server skips the reader's cycles often; the mean still rests on most readings.
        EXPECT_LE(double(left), 0.5 * double(std::min(part.last, readings.size()) - part.first));
    }
}

TEST_F(SyncJack, FollowingAJackClockStartsTheTransportAndMeasuresItsTempo)
{
    RecordingHost host;
    host.engine = false;
    host.preferences[kMIDIClockReceiveEnableKey] = true;
    CSync sync(&host);
    gFollowing = &sync;
    MIDIEndpointManager::existingInstance()->addInputCallback(forward);

    lwtest::JackTool clock;
    ASSERT_TRUE(clock.start({ "jack_midi_clock", "-b", "100" }));
    ASSERT_TRUE(eventually([] { return hasPort("jack_midi_clock:mclk_out"); }));
    ASSERT_TRUE(eventually([] {
        return !MIDIEndpointManager::existingInstance()->connectedSources().empty();
    })) << "the new source is connected";

    lwtest::ScratchDir scratch;
    const std::string readerPath = (scratch.path() / "reader.txt").string();
    lwtest::JackTool roller;
    ASSERT_TRUE(roller.start({ "/usr/bin/python3", LW_SYNC_READER_PEER, "Roller", "jack_midi_clock:mclk_out",
        readerPath, "5.5", "--roll" }));
    ASSERT_TRUE(eventually([&] { return sync.following(); }));
    const std::vector<std::string> atStart = host.takeRequests();
    ASSERT_FALSE(atStart.empty());
    EXPECT_EQ(atStart.back(), "start") << "the transport start is requested at the clock's start";
    EXPECT_NE(std::find(atStart.begin(), atStart.end(), "playhead 0"), atStart.end());
    host.playing = true;
    // The tempo comes from the window's first and last clocks, and a clock that a late cycle
    // carries is stamped a period (256 frames) late: each end may be off by a period. Over 4 s
    // that is 0.27 BPM at most.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    sync.measure();
    const double measured = sync.tempo();
    std::vector<std::string> atStop;
    ASSERT_TRUE(eventually([&] {
        for (std::string& request : host.takeRequests())
            atStop.push_back(std::move(request));
        return !atStop.empty() && readAll(readerPath).find("rate") != std::string::npos;
    }));
    // The generator counts 100 in the server's frames, and the MIDI layer stamps what comes in with
    // the distances of those frames at the nominal rate: the tempo we measure is the generator's
    // as the peer reads it from its frames, whatever pace the server keeps against the system's
    // clock (recorded).
    double rate = 0.0, effective = 0.0;
    std::vector<std::int64_t> clocks;
    for (const Received& r : readerOutput(readerPath, rate, effective))
        if (r.type == "clock")
            clocks.push_back(r.frame);
    ASSERT_GT(rate, 0.0);
    ASSERT_GT(clocks.size(), 48u);
    // The median interval: one the peer itself was not given does not count.
    std::vector<double> intervals;
    for (std::size_t i = 1; i < clocks.size(); ++i)
        intervals.push_back(double(clocks[i] - clocks[i - 1]));
    std::nth_element(
        intervals.begin(), intervals.begin() + std::ptrdiff_t(intervals.size() / 2), intervals.end());
    const double generator = 60.0 * rate / (24.0 * intervals[intervals.size() / 2]);
    RecordProperty("measured_bpm", std::to_string(measured));
    RecordProperty("generator_bpm", std::to_string(generator));
    RecordProperty("generator_bpm_in_system_time", std::to_string(generator * effective / rate));
    EXPECT_NEAR(measured, generator, 0.5);
    ASSERT_EQ(atStop.size(), 2u);
    EXPECT_EQ(atStop[0], "stop") << "the clock's Stop stops the transport";
    EXPECT_EQ(atStop[1].rfind("playhead ", 0), 0u);
}

TEST_F(SyncJack, TimeCodeReadsAsTheTimelinesTimeAtEachRate)
{
    struct Case {
        int preference;
        int nominal;
        bool dropFrame;
        const char* offset;
        Cycle first;
        int rateBits;
    };
    // The drop-frame case starts just before a minute, so that it shows the skipped labels.
    const Case cases[] = {
        { 24, 24, false, "01:00:00:00", { 0, 1, 0, 0, 0, -1 }, 0 },
        { 25, 25, false, "01:00:00:00", { 0, 1, 0, 0, 0, -1 }, 1 },
        { 29, 30, true, "01:00:59;20", { 0, 1, 0, 59, 20, -1 }, 2 },
        { 30, 30, false, "01:00:00:00", { 0, 1, 0, 0, 0, -1 }, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.preference));
        lwtest::ScratchDir scratch;
        const std::string readerPath = (scratch.path() / "reader.txt").string();
        lwtest::JackTool reader;
        ASSERT_TRUE(startReader(reader, readerPath, "3"));
        RecordingHost host;
        host.preferences[kMIDITimeCodeInternalTransmitKey] = true;
        host.preferences[kMIDITimeCodeFrameRateKey] = c.preference;
        host.preferences[kMIDITimeCodeOffsetKey] = QString::fromLatin1(c.offset);
        CSync sync(&host);
        sync.start();
        play(sync, host, 1.5, 0.0);
        sync.stop();
        ASSERT_TRUE(eventually(
            [&] { return readAll(readerPath).find("rate") != std::string::npos; }, std::chrono::seconds(20)));
        double rate = 0.0, effective = 0.0;
        std::int64_t xruns = 0;
        const std::vector<Cycle> cycles
            = quarterFrameCycles(readerOutput(readerPath, rate, effective, &xruns));
        const double fps = c.dropFrame ? 30.0 / 1.001 : double(c.nominal);
        ASSERT_GE(double(cycles.size()), 1.5 * fps / 2.0 / 2.0) << readAll(readerPath).substr(0, 600);
        // Timeline 0 carries the offset: the first cycle read is the offset's, or one a late server
        // lost cycles before.
        const Cycle& first = cycles.front();
        const std::int64_t beforeFirst
            = frameCount(first, c.nominal, c.dropFrame) - frameCount(c.first, c.nominal, c.dropFrame);
        EXPECT_TRUE(beforeFirst >= 0 && beforeFirst % 2 == 0)
            << "the first cycle read is " << first.hours << ":" << first.minutes << ":" << first.seconds
            << ":" << first.frames;
        std::int64_t lost = beforeFirst / 2;
        std::string losses = beforeFirst > 0 ? " before the first" : "";
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            EXPECT_EQ(cycles[i].rateBits, c.rateBits);
            if (i > 0) {
                const std::int64_t step = frameCount(cycles[i], c.nominal, c.dropFrame)
                    - frameCount(cycles[i - 1], c.nominal, c.dropFrame);
                EXPECT_TRUE(step > 0 && step % 2 == 0) << "cycle " << i << " moves by " << step;
                if (step > 2) {
                    lost += step / 2 - 1;
                    losses
                        += " " + std::to_string(cycles[i - 1].frame) + "-" + std::to_string(cycles[i].frame);
                }
            }
        }
        if (c.dropFrame) {
            // The labels on either side of the minute: the last cycle read before it (the offset's
            // when a late server lost all of those) and the first read after it.
            const auto after = std::find_if(
                cycles.begin(), cycles.end(), [](const Cycle& k) { return k.hours > 1 || k.minutes > 0; });
            ASSERT_NE(after, cycles.end()) << "no cycle read past the minute";
            const Cycle& before = after == cycles.begin() ? c.first : *(after - 1);
            const std::string across = label(before) + " to " + label(*after);
            const std::int64_t gap
                = frameCount(*after, c.nominal, c.dropFrame) - frameCount(before, c.nominal, c.dropFrame);
            if (gap == 2) {
                EXPECT_EQ(across, "01:00:59;28 to 01:01:00;02") << "the minute starts at label 2";
            } else {
                EXPECT_FALSE(after->seconds == 0 && after->frames < 2)
                    << "the minute starts at label 2: " << across;
                // Cycles lost there to a late server, which the count of lost cycles holds against its
                // xruns below: the labels on either side still show the drop.
                if (gap > 2) {
                    std::printf("cycles lost around the minute at rate %d: read from %s\n", c.preference,
                        across.c_str());
                    RecordProperty(
                        "mtc_minute_read_across_lost_cycles_at_" + std::to_string(c.preference), across);
                }
            }
        }
        // The pace in the server's frames per frame of time code, from the code the cycles carry, so
        // that a lost cycle does not count: the median over neighbouring cycles, since a server that
        // runs late puts a few cycles at the start of a later period, or falls so far behind the
        // system's clock that the MIDI layer takes up its frame count afresh.
        std::vector<double> paces;
        for (std::size_t i = 1; i < cycles.size(); ++i)
            paces.push_back(double(cycles[i].frame - cycles[i - 1].frame)
                / double(frameCount(cycles[i], c.nominal, c.dropFrame)
                    - frameCount(cycles[i - 1], c.nominal, c.dropFrame)));
        ASSERT_FALSE(paces.empty());
        std::nth_element(paces.begin(), paces.begin() + std::ptrdiff_t(paces.size() / 2), paces.end());
        const double pace = paces[paces.size() / 2];
        const std::string rateName = std::to_string(c.preference);
        RecordProperty("mtc_frames_per_frame_at_" + rateName, std::to_string(pace));
        RecordProperty("mtc_cycles_lost_at_" + rateName, std::to_string(lost));
        RecordProperty("xruns_at_" + rateName, std::to_string(xruns));
        RecordProperty("server_frames_per_second_at_" + rateName, std::to_string(effective));
        EXPECT_NEAR(pace, rate / fps, 0.01 * rate / fps);
        EXPECT_LE(lost, xruns) << "a cycle is lost only where the server ran late; lost between frames"
                               << losses;
    }
}

TEST_F(SyncJack, ALocateSendsTheSongPositionAndAFullFrameThatTheContinueFollows)
{
    lwtest::ScratchDir scratch;
    const std::string readerPath = (scratch.path() / "reader.txt").string();
    lwtest::JackTool reader;
    ASSERT_TRUE(startReader(reader, readerPath, "2.5"));
    RecordingHost host;
    host.preferences[kMIDIClockInternalTransmitKey] = true;
    host.preferences[kMIDITimeCodeInternalTransmitKey] = true;
    host.preferences[kMIDITimeCodeFrameRateKey] = 25;
    CSync sync(&host);
    sync.locate(8.3); // 4.15 s at 120: 00:00:04:03 at 25 frames per second
    host.playhead = host.timelineBeats = 8.3;
    host.timelineSeconds = host.beatsToSeconds(8.3);
    sync.start();
    play(sync, host, 0.5, host.beatsToSeconds(8.3));
    sync.stop();
    ASSERT_TRUE(eventually(
        [&] { return readAll(readerPath).find("rate") != std::string::npos; }, std::chrono::seconds(20)));
    double rate = 0.0, effective = 0.0;
    std::vector<std::string> order;
    for (const Received& r : readerOutput(readerPath, rate, effective))
        if (r.type != "clock" && r.type != "quarter_frame")
            order.push_back(r.type + " " + r.value);
    ASSERT_GE(order.size(), 4u) << readAll(readerPath).substr(0, 600);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
        (std::vector<std::string> { "songpos 34", "sysex 7f7f010120000403", "continue -" }));
    EXPECT_EQ(order.back(), "stop -");
}

} // namespace
