// Scheduled sends on a private JACK server, as outside readers see them: each lands one period
// after the frame its host time maps to, a send stamped with the time it is made as well, and a
// flush drops what is still waiting. The server is a real-time one where the system grants it:
// under load an ordinary one runs cycles late, and JACK drops what a late cycle carries. (Shorter
// periods than 256 frames make the dummy server fall far behind the host clock under load.)
//
// Frames are read by a reader client of the test's own, from the server's frame count:
// jack_midi_dump's absolute frames add up the cycles it was run in, and under load the dummy
// server leaves it out of some, so its count falls behind. The dump still shows what arrived.
//
// Even a real-time server runs late on a busy machine: it skips a cycle, or runs a client twice
// for one, and a packet due in such a cycle goes out at the start of the next or, when the cycle
// that carried it reaches no reader, is lost; and the test's own sends may be made after the cycle
// they were due in. The reader logs the cycles it is run for and the xruns it hears of, so that a
// missed mark is told apart: one the server or the send made late sends the round again (a few
// times at most), one missed on time fails at once.

#include <CoreFoundation/JackCycleOrder.h>
#include <Eventually.h>
#include <JackServer.h>
#include <MIDIObjectNames.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreMIDI/CoreMIDI.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

using lwtest::readFile;

constexpr unsigned kRate = 48000;
constexpr unsigned kPeriod = 256;

using lwtest::eventually;

MIDIEndpointRef destinationNamed(const std::string& name)
{
    for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i)
        if (lwtest::midiNameOf(MIDIGetDestination(i)) == name)
            return MIDIGetDestination(i);
    return 0;
}

// The frame at which each note-on key arrived, from jack_midi_dump -a ("  1234: 90 3c 40 ...").
std::map<int, long long> noteFrames(const std::string& dump)
{
    std::map<int, long long> frames;
    const std::regex line(R"(^\s*(\d+): 90 ([0-9a-f]{2}) 40)", std::regex::multiline);
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it)
        frames.emplace(std::stoi((*it)[2].str(), nullptr, 16), std::stoll((*it)[1].str()));
    return frames;
}

// An active JACK client of the test's own with one MIDI port; false if the server refused. The
// client and port are stored before activation, as the process callback reads them.
bool openOnePortClient(const char* name, const char* portName, unsigned long flags,
    JackProcessCallback process, void* arg, jack_client_t*& client, jack_port_t*& port,
    JackXRunCallback xrun = nullptr)
{
    client = jack_client_open(name, JackNoStartServer, nullptr);
    if (!client)
        return false;
    port = jack_port_register(client, portName, JACK_DEFAULT_MIDI_TYPE, flags, 0);
    jack_set_process_callback(client, process, arg);
    if (xrun)
        jack_set_xrun_callback(client, xrun, arg);
    if (!port || jack_activate(client) != 0) {
        jack_client_close(client);
        client = nullptr;
        return false;
    }
    return true;
}

// A JACK client with one MIDI input that keeps the server frame and first bytes of what arrives,
// the cycles the server runs it for (the frame each begins at, the host time it is run at) and the
// host times of the xruns it is told of.
class FrameReader
{
public:
    struct Event {
        jack_nframes_t frame = 0;
        Byte status = 0;
        Byte key = 0;
    };

    FrameReader()
        : m_cycles(new Cycle[kCycles])
        , m_xruns(new MIDITimeStamp[kXruns]())
    {
    }
    bool start()
    {
        return openOnePortClient("Reader", "in", JackPortIsInput, process, this, m_client, m_in, xrun);
    }
    ~FrameReader()
    {
        if (m_client)
            jack_client_close(m_client);
    }

    // The events so far: the queries take those after such a mark.
    int mark() const { return m_count.load(std::memory_order_acquire); }

    // The server frame of each note-on key (or, with another status, second byte) that arrived.
    std::map<int, long long> noteFrames(Byte status = 0x90, int since = 0) const
    {
        std::map<int, long long> frames;
        const int count = m_count.load(std::memory_order_acquire);
        for (int i = since; i < count; ++i)
            if (m_events[std::size_t(i)].status == status)
                frames.emplace(m_events[std::size_t(i)].key, m_events[std::size_t(i)].frame);
        return frames;
    }

    // How often each message with this status arrived, by its second byte.
    std::map<int, int> counts(Byte status, int since = 0) const
    {
        std::map<int, int> counts;
        const int count = m_count.load(std::memory_order_acquire);
        for (int i = since; i < count; ++i)
            if (m_events[std::size_t(i)].status == status)
                ++counts[m_events[std::size_t(i)].key];
        return counts;
    }

    // The server frame of the last cycle it ran; -1 before the first.
    long long lastCycle() const { return m_lastCycle.load(std::memory_order_acquire); }

    // Why a packet due at server frame `frame`, its send done at host time sentBy, may be off its
    // mark or missing with no fault of ours; empty when the reader was run for that frame's cycle
    // and those beside it in turn, for the one before only after the send, and no xrun was
    // reported from two cycles before on.
    std::string lateAt(long long frame, MIDITimeStamp sentBy) const
    {
        const int count = m_cycleCount.load(std::memory_order_acquire);
        int at = count;
        while (at-- > 0
            && !(m_cycles[at].start <= frame && frame < m_cycles[at].start + m_cycles[at].frames)) { }
        const std::string where = " (frame " + std::to_string(frame) + ")";
        if (at < 2 || at + 1 >= count)
            return "the reader was not run for its cycle" + where;
        for (int i = at - 1; i <= at + 1; ++i)
            if (!followsOn(i))
                return "the server skipped or repeated a cycle beside it" + where;
        if (sentBy >= m_cycles[at - 1].ranAt)
            return "sent only after the cycle before it ran" + where;
        // The report comes on the client's notification thread, a little after the cycle.
        if (xrunBetween(m_cycles[at - 2].ranAt, m_cycles[at + 1].ranAt + kXrunReportDelay))
            return "the server reported an xrun beside it" + where;
        return {};
    }

    // Why a packet whose send was done at host time sentBy may be missing with no fault of ours: a
    // cycle run since was skipped or repeated, or an xrun reported. Empty when neither.
    std::string lateSince(MIDITimeStamp sentBy) const
    {
        const int count = m_cycleCount.load(std::memory_order_acquire);
        if (count >= kCycles)
            return "the reader's log of cycles is full";
        for (int i = count; i-- > 1 && m_cycles[i].ranAt > sentBy;)
            if (!followsOn(i))
                return "the server skipped or repeated a cycle at frame " + std::to_string(m_cycles[i].start);
        return xrunBetween(sentBy, std::numeric_limits<MIDITimeStamp>::max()) ? "the server reported an xrun"
                                                                              : "";
    }

private:
    struct Cycle {
        long long start = 0;
        jack_nframes_t frames = 0;
        MIDITimeStamp ranAt = 0;
    };

    // Whether log entry i began where the one before ended.
    bool followsOn(int i) const
    {
        return i > 0 && m_cycles[i].start == m_cycles[i - 1].start + m_cycles[i - 1].frames;
    }

    bool xrunBetween(MIDITimeStamp from, MIDITimeStamp to) const
    {
        const int count = m_xrunCount.load(std::memory_order_acquire);
        if (count >= kXruns)
            return true;
        for (int i = 0; i < count; ++i)
            if (m_xruns[i] >= from && m_xruns[i] <= to)
                return true;
        return false;
    }

    static int process(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        auto* self = static_cast<FrameReader*>(arg);
        const MIDITimeStamp ranAt = mach_absolute_time();
        void* buffer = jack_port_get_buffer(self->m_in, frames);
        const jack_nframes_t cycleStart = jack_last_frame_time(self->m_client);
        self->m_lastCycle.store(cycleStart, std::memory_order_release);
        const int logged = self->m_cycleCount.load(std::memory_order_relaxed);
        if (logged < kCycles) {
            self->m_cycles[logged] = { cycleStart, frames, ranAt };
            self->m_cycleCount.store(logged + 1, std::memory_order_release);
        }
        int count = self->m_count.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < jack_midi_get_event_count(buffer); ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 2 || count >= int(kCapacity))
                continue;
            self->m_events[std::size_t(count++)]
                = { cycleStart + event.time, event.buffer[0], event.buffer[1] };
        }
        self->m_count.store(count, std::memory_order_release);
        return 0;
    }

    // The client's notification thread.
    static int xrun(void* arg)
    {
        auto* self = static_cast<FrameReader*>(arg);
        const int count = self->m_xrunCount.load(std::memory_order_relaxed);
        if (count < kXruns)
            self->m_xruns[count] = mach_absolute_time();
        self->m_xrunCount.store(std::min(count + 1, kXruns), std::memory_order_release);
        return 0;
    }

    static constexpr std::size_t kCapacity = 1024;
    static constexpr int kCycles = 1 << 15; // some three minutes of cycles
    static constexpr int kXruns = 1 << 12;
    static constexpr MIDITimeStamp kXrunReportDelay = 100'000'000;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
    std::array<Event, kCapacity> m_events {};
    std::atomic<int> m_count { 0 };
    std::atomic<long long> m_lastCycle { -1 };
    std::unique_ptr<Cycle[]> m_cycles;
    std::atomic<int> m_cycleCount { 0 };
    std::unique_ptr<MIDITimeStamp[]> m_xruns;
    std::atomic<int> m_xrunCount { 0 };
};

// What a round of sends found: the marks it missed, each with why the server or the send may have
// made it miss with no fault of ours (empty: none).
struct Round {
    std::vector<std::string> onTime, late;
    void miss(const std::string& what, const std::string& why)
    {
        if (why.empty())
            onTime.push_back(what);
        else
            late.push_back(what + ": " + why);
    }
};

std::string lines(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += "  " + item + "\n";
    return text;
}

// Runs rounds until one hits every mark. A mark missed on time fails at once; a round that missed
// only marks a late server or send explains is sent again, a few times at most.
void hitsEveryMarkInSomeRound(const std::function<void(Round&)>& round)
{
    constexpr int kRounds = 5;
    std::string late;
    for (int i = 1; i <= kRounds; ++i) {
        Round r;
        round(r);
        if (::testing::Test::HasFatalFailure())
            return;
        if (!r.onTime.empty()) {
            ADD_FAILURE() << "missed with the server and the sends on time:\n"
                          << lines(r.onTime) << "and where they ran late:\n"
                          << lines(r.late);
            return;
        }
        if (r.late.empty())
            return;
        const std::string text = "round " + std::to_string(i) + " ran late, missing:\n" + lines(r.late);
        std::printf("%s", text.c_str());
        late += text;
    }
    ADD_FAILURE() << "every round ran late:\n" << late;
}

// A JACK client with one MIDI output that sends nothing and takes longer than a period over each
// cycle, as a busy or badly written source program can.
class SlowSource
{
public:
    bool start()
    {
        return openOnePortClient("SlowSource", "out", JackPortIsOutput, process, this, m_client, m_out);
    }
    ~SlowSource()
    {
        if (!m_client)
            return;
        // Closing cancels the process thread: not while it sleeps.
        m_slow.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        jack_client_close(m_client);
    }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        auto* self = static_cast<SlowSource*>(arg);
        jack_midi_clear_buffer(jack_port_get_buffer(self->m_out, frames));
        if (self->m_slow.load())
            std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 * kPeriod * 3 / (2 * kRate)));
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    std::atomic<bool> m_slow { true };
};

class JackMIDISchedule : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new lwtest::JackServer;
        s_ready = s_server->startOnTime(s_why, kRate, kPeriod);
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
        MIDIClientCreate(CFSTR("Test"), nullptr, nullptr, &client);
        MIDIOutputPortCreate(client, CFSTR("Output Port"), &outPort);
    }
    void TearDown() override
    {
        if (client)
            MIDIClientDispose(client);
    }

    // The host time the send was done at.
    MIDITimeStamp send(MIDIEndpointRef destination, MIDITimeStamp at, Byte key)
    {
        alignas(8) Byte buffer[64];
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        const Byte note[] = { 0x90, key, 0x40 };
        MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), at, sizeof note, note);
        EXPECT_EQ(MIDISend(outPort, destination, list), 0);
        return mach_absolute_time();
    }

    // The reader's input as our destination, once a send reaches it; 0 if none does.
    MIDIEndpointRef connectedReader(FrameReader& frameReader)
    {
        if (!frameReader.start() || !eventually([] { return destinationNamed("in") != 0; }))
            return 0;
        const MIDIEndpointRef reader = destinationNamed("in");
        const bool reached = eventually([&] {
            send(reader, 0, 0x7E);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return frameReader.noteFrames().count(0x7E) == 1;
        });
        return reached ? reader : 0;
    }

    static inline lwtest::JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
    MIDIClientRef client = 0;
    MIDIPortRef outPort = 0;
};

TEST_F(JackMIDISchedule, SendsLandAtTheFramesOfTheirHostTimesAndAFlushDropsTheRest)
{
    lwtest::ScratchDir scratch;
    const std::string dumpPath = (scratch.path() / "dump.txt").string();
    lwtest::JackTool dump;
    ASSERT_TRUE(dump.start({ "jack_midi_dump", "-a", "Dump" }, dumpPath));
    FrameReader frameReader;
    ASSERT_TRUE(frameReader.start());
    ASSERT_TRUE(eventually([] { return destinationNamed("input") != 0 && destinationNamed("in") != 0; }));
    const MIDIEndpointRef dumped = destinationNamed("input");
    const MIDIEndpointRef reader = destinationNamed("in");
    const auto sendBoth = [&](MIDITimeStamp at, Byte key) {
        send(dumped, at, key);
        return send(reader, at, key);
    };
    // The first send makes our ports to the readers, and may go out before they are connected:
    // repeat it until both paths carry.
    ASSERT_TRUE(eventually([&] {
        sendBoth(0, 0x7E);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return noteFrames(readFile(dumpPath)).count(0x7E) == 1 && frameReader.noteFrames().count(0x7E) == 1;
    })) << readFile(dumpPath);

    struct Case {
        Byte key;
        double aheadMs;
    };
    const Case cases[] = { { 1, 1 }, { 2, 2 }, { 3, 5.5 }, { 4, 10 }, { 5, 33.3 }, { 6, 100 }, { 7, 250 },
        { 8, 499.99 }, { 9, 500 } };
    constexpr Byte kFlushed = 0x7F;
    hitsEveryMarkInSomeRound([&](Round& round) {
        const int since = frameReader.mark();
        const std::size_t dumpedSince = readFile(dumpPath).size();
        std::map<int, MIDITimeStamp> sentBy;
        const MIDITimeStamp now = mach_absolute_time();
        const auto at = [&](double aheadMs) { return now + MIDITimeStamp(aheadMs * 1e6); };
        // Sent latest first: the queue orders them by time, not by arrival.
        sendBoth(at(3000), kFlushed);
        for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
            sentBy[c->key] = sendBoth(at(c->aheadMs), c->key);
        // Stamped with the moment it is made, as a sync output's first clock is: it keeps its
        // distance to the others, not going out at the start of the next cycle.
        constexpr Byte kStampedNow = 10;
        const MIDITimeStamp stampedNow = mach_absolute_time();
        sentBy[kStampedNow] = sendBoth(stampedNow, kStampedNow);
        const bool lastCame = eventually([&] { return frameReader.noteFrames(0x90, since).count(9) == 1; });
        MIDIFlushOutput(dumped);
        MIDIFlushOutput(reader);
        std::this_thread::sleep_until(std::chrono::steady_clock::now()
            + std::chrono::nanoseconds(at(3500) - std::min(at(3500), MIDITimeStamp(mach_absolute_time()))));

        const std::string text = readFile(dumpPath).substr(dumpedSince);
        const std::map<int, long long> dumpedFrames = noteFrames(text);
        const std::map<int, long long> frames = frameReader.noteFrames(0x90, since);
        if (dumpedFrames.count(kFlushed) + frames.count(kFlushed) != 0)
            round.miss("the flushed note arrived before its time", "");
        if (!lastCame)
            return round.miss("the note due at 500 ms never arrived", frameReader.lateSince(sentBy[9]));
        // Frames are counted from the last send's (500 ms), which no cycle can have passed: the
        // server's cycles start late under load, but its frame count is what the host times map to.
        const long long last = frames.at(9);
        if (const std::string late = frameReader.lateAt(last, sentBy[9]); !late.empty())
            return round.miss("the note due at 500 ms, which the others are measured from", late);
        const auto check = [&](Byte key, double expected, const std::string& name) {
            if (dumpedFrames.count(key) != 1)
                round.miss(name + ": the dump got it " + std::to_string(dumpedFrames.count(key)) + " times",
                    frameReader.lateSince(sentBy[key]));
            const long long frame = last + std::llround(expected);
            if (frames.count(key) != 1)
                return round.miss(name + ": lost", frameReader.lateAt(frame, sentBy[key]));
            if (std::abs(frames.at(key) - frame) > 1)
                round.miss(
                    name + ": at frame " + std::to_string(frames.at(key)) + ", not " + std::to_string(frame),
                    frameReader.lateAt(frame, sentBy[key]));
        };
        for (const Case& c : cases)
            check(c.key, (c.aheadMs - 500.0) * kRate / 1000.0, std::to_string(c.aheadMs) + " ms ahead");
        check(kStampedNow, (double(stampedNow) - double(at(500))) * kRate / 1e9, "stamped now");
    });
}

// A sync output stamps its clocks ahead: a reader of our own source must get them at their frames,
// not bunched at the cycle they were handed over in, and a stop's flush must take back the rest.
TEST_F(JackMIDISchedule, OurSourcesStampedPacketsLandAtTheirFramesAndItsFlushDropsTheRest)
{
    MIDIEndpointRef source = 0;
    ASSERT_EQ(MIDISourceCreate(client, CFSTR("Clock Out"), &source), 0);
    FrameReader frameReader;
    ASSERT_TRUE(frameReader.start());
    ASSERT_TRUE(eventually([] {
        return lwtest::commandOutput("jack_connect 'Loopwright MIDI:Clock Out' Reader:in 2>&1; "
                                     "jack_lsp -c 'Loopwright MIDI:Clock Out'")
                   .find("Reader:in")
            != std::string::npos;
    }));
    const auto received = [&](MIDITimeStamp at, Byte key) {
        alignas(8) Byte buffer[64];
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        const Byte note[] = { 0x90, key, 0x40 };
        MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), at, sizeof note, note);
        EXPECT_EQ(MIDIReceived(source, list), 0);
        return mach_absolute_time();
    };
    constexpr Byte kFlushed = 0x7F;
    const double aheads[] = { 300, 310.4, 320.8, 331.25, 500 };
    const int lastKey = int(std::size(aheads));
    hitsEveryMarkInSomeRound([&](Round& round) {
        const int since = frameReader.mark();
        const MIDITimeStamp now = mach_absolute_time();
        const auto at = [&](double aheadMs) { return now + MIDITimeStamp(aheadMs * 1e6); };
        received(at(3000), kFlushed);
        MIDITimeStamp sentBy = 0;
        for (std::size_t i = 0; i < std::size(aheads); ++i)
            sentBy = received(at(aheads[i]), Byte(i + 1));
        const bool lastCame
            = eventually([&] { return frameReader.noteFrames(0x90, since).count(lastKey) == 1; });
        MIDIFlushOutput(source);
        std::this_thread::sleep_until(std::chrono::steady_clock::now()
            + std::chrono::nanoseconds(at(3500) - std::min(at(3500), MIDITimeStamp(mach_absolute_time()))));

        const std::map<int, long long> frames = frameReader.noteFrames(0x90, since);
        if (frames.count(kFlushed) != 0)
            round.miss("the flushed note arrived before its time", "");
        if (!lastCame)
            return round.miss("the note due at 500 ms never arrived", frameReader.lateSince(sentBy));
        const long long last = frames.at(lastKey);
        if (const std::string late = frameReader.lateAt(last, sentBy); !late.empty())
            return round.miss("the note due at 500 ms, which the others are measured from", late);
        // Between two packets the server's map of host time to frames may move by how late a
        // cycle woke (a loaded machine), so the distances are checked to half a period: a packet
        // sent at once instead of at its stamp lands a whole 200 ms (9600 frames) away.
        for (std::size_t i = 0; i < std::size(aheads); ++i) {
            const std::string name = std::to_string(aheads[i]) + " ms ahead";
            const long long frame = last + std::llround((aheads[i] - 500.0) * kRate / 1000.0);
            if (frames.count(int(i + 1)) != 1)
                round.miss(name + ": lost", frameReader.lateAt(frame, sentBy));
            else if (std::abs(frames.at(int(i + 1)) - frame) > kPeriod / 2)
                round.miss(name + ": at frame " + std::to_string(frames.at(int(i + 1))) + ", not "
                        + std::to_string(frame),
                    frameReader.lateAt(frame, sentBy));
        }
    });
    MIDIEndpointDispose(source);
}

TEST_F(JackMIDISchedule, AnImmediateSendGoesOutInTheNextCycleWhenTheServerRunsBehind)
{
    FrameReader frameReader;
    const MIDIEndpointRef reader = connectedReader(frameReader);
    ASSERT_NE(reader, 0u);

    // A server stopped for 300 ms goes on from the frame it stopped at: its frame count stays
    // 300 ms behind the host clock from then on. The note goes once the server runs its cycles in
    // turn again: in the first cycles after the stop it may run us twice in one cycle, or begin the
    // next before the reader has run, and the reader misses what such a cycle carries.
    const pid_t server = s_server->pid();
    ASSERT_GT(server, 0);
    hitsEveryMarkInSomeRound([&](Round& round) {
        const int since = frameReader.mark();
        ASSERT_EQ(kill(server, SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(kill(server, SIGCONT), 0);
        const long long resumed = frameReader.lastCycle();
        ASSERT_TRUE(eventually([&] { return frameReader.lastCycle() >= resumed + 8 * kPeriod; }));
        const MIDITimeStamp sentBy = send(reader, 0, 0x01);
        const long long sentByFrame = frameReader.lastCycle();
        if (!eventually([&] { return frameReader.noteFrames(0x90, since).count(0x01) == 1; }))
            return round.miss("lost", frameReader.lateSince(sentBy));
        // Counted in the server's frames, which go on at the pace the machine lets its cycles run:
        // held until the server's frames reach the host time, it would land 300 ms of frames on.
        const long long took = frameReader.noteFrames(0x90, since).at(0x01) - sentByFrame;
        if (took > static_cast<long long>(kRate * 150 / 1000))
            round.miss("held until the server's frames reach the host time: " + std::to_string(took)
                    + " frames after the send",
                frameReader.lateSince(sentBy));
    });
}

// A port's buffer holds only so many bytes in a cycle (32 kB at this period): what does not fit
// goes out in the next cycles, in its order, rather than being dropped, as a bank of system
// exclusive messages sent at once would be.
TEST_F(JackMIDISchedule, SendsDueTogetherBeyondWhatACycleHoldsAllArriveOnceInOrder)
{
    FrameReader frameReader;
    const MIDIEndpointRef reader = connectedReader(frameReader);
    ASSERT_NE(reader, 0u);

    constexpr int kMessages = 48;
    constexpr std::size_t kBytes = 1000;
    hitsEveryMarkInSomeRound([&](Round& round) {
        const int since = frameReader.mark();
        const MIDITimeStamp at = mach_absolute_time() + 100'000'000;
        for (int id = 1; id <= kMessages; ++id) {
            std::array<Byte, kBytes> message;
            message.fill(Byte(id));
            message.front() = 0xF0;
            message.back() = 0xF7;
            alignas(8) Byte buffer[kBytes + 64];
            auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
            MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), at, kBytes, message.data());
            ASSERT_EQ(MIDISend(outPort, reader, list), 0);
        }
        const MIDITimeStamp sentBy = mach_absolute_time();
        eventually(
            [&] { return frameReader.counts(0xF0, since).count(kMessages) == 1; }, std::chrono::seconds(2));
        // Anything still coming would have arrived a few cycles later.
        const long long seen = frameReader.lastCycle();
        ASSERT_TRUE(eventually([&] { return frameReader.lastCycle() >= seen + 8 * kPeriod; }));

        const std::map<int, int> counts = frameReader.counts(0xF0, since);
        const std::map<int, long long> frames = frameReader.noteFrames(0xF0, since);
        const std::string late = frameReader.lateSince(sentBy);
        for (int id = 1; id <= kMessages; ++id) {
            const std::string name = "message " + std::to_string(id);
            if (counts.count(id) == 0)
                round.miss(name + ": lost", late);
            else if (counts.at(id) != 1)
                round.miss(name + ": arrived " + std::to_string(counts.at(id)) + " times", late);
            else if (id > 1 && frames.count(id - 1) && frames.at(id - 1) > frames.at(id))
                round.miss(name + ": before the one sent before it", late);
        }
    });
}

// We listen to every outside source; a slow one must not hold back what we send to others.
TEST_F(JackMIDISchedule, ASlowSourceWeListenToDoesNotHoldBackOurSends)
{
    SlowSource slow;
    ASSERT_TRUE(slow.start());
    MIDIPortRef inPort = 0;
    ASSERT_EQ(MIDIInputPortCreate(
                  client, CFSTR("Input Port"), [](const MIDIPacketList*, void*, void*) {}, nullptr, &inPort),
        0);
    const MIDIEndpointRef source
        = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", "SlowSource");
    ASSERT_EQ(MIDIPortConnectSource(inPort, source, nullptr), 0);
    ASSERT_TRUE(eventually([] {
        return lwtest::commandOutput("jack_lsp -c SlowSource:out").find("Loopwright MIDI")
            != std::string::npos;
    }));
    FrameReader frameReader;
    const MIDIEndpointRef reader = connectedReader(frameReader);
    ASSERT_NE(reader, 0u);

    // Twelve notes a clock apart at 120 beats per minute (1000 frames), a quarter second ahead.
    // The slow source makes the server report xruns all along, so a round that misses a mark is
    // sent again: sends the slow source holds back miss in every round.
    constexpr int kNotes = 12;
    hitsEveryMarkInSomeRound([&](Round& round) {
        const int since = frameReader.mark();
        const MIDITimeStamp first = mach_absolute_time() + 250'000'000;
        MIDITimeStamp sentBy = 0;
        for (int i = 0; i < kNotes; ++i)
            sentBy = send(reader, first + MIDITimeStamp(i * 1e9 * 1000 / kRate), Byte(i + 1));
        eventually(
            [&] { return frameReader.noteFrames(0x90, since).count(kNotes) == 1; }, std::chrono::seconds(2));
        const std::map<int, long long> frames = frameReader.noteFrames(0x90, since);
        for (int i = 1; i <= kNotes; ++i) {
            const std::string name = "note " + std::to_string(i);
            if (frames.count(i) == 0) {
                // Due a clock after the one before it, or before the one after it.
                const std::string late = frames.count(i - 1)
                    ? frameReader.lateAt(frames.at(i - 1) + 1000, sentBy)
                    : frames.count(i + 1) ? frameReader.lateAt(frames.at(i + 1) - 1000, sentBy)
                                          : frameReader.lateSince(sentBy);
                round.miss(name + ": lost", late);
                continue;
            }
            if (i == 1 || frames.count(i - 1) == 0)
                continue;
            const long long frame = frames.at(i - 1) + 1000;
            if (std::abs(frames.at(i) - frame) > 1) {
                std::string late = frameReader.lateAt(frames.at(i - 1), sentBy);
                if (late.empty())
                    late = frameReader.lateAt(frame, sentBy);
                round.miss(name + ": " + std::to_string(frames.at(i) - frames.at(i - 1))
                        + " frames after the one before, not 1000",
                    late);
            }
        }
    });
    MIDIPortDispose(inPort);
}

} // namespace
