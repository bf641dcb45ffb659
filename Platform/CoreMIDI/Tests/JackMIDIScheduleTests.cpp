// Scheduled sends on a private JACK server, as outside readers see them: each lands one period
// after the frame its host time maps to, a send stamped with the time it is made as well, and a
// flush drops what is still waiting. The server is a real-time one where the system grants it:
// under load an ordinary one runs cycles late, and JACK drops what a late cycle carries. (Shorter
// periods than 256 frames make the dummy server fall far behind the host clock under load.)
//
// Frames are read by a reader client of the test's own, from the server's frame count:
// jack_midi_dump's absolute frames add up the cycles it was run in, and under load the dummy
// server leaves it out of some, so its count falls behind. The dump still shows what arrived.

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
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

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
    JackProcessCallback process, void* arg, jack_client_t*& client, jack_port_t*& port)
{
    client = jack_client_open(name, JackNoStartServer, nullptr);
    if (!client)
        return false;
    port = jack_port_register(client, portName, JACK_DEFAULT_MIDI_TYPE, flags, 0);
    jack_set_process_callback(client, process, arg);
    if (!port || jack_activate(client) != 0) {
        jack_client_close(client);
        client = nullptr;
        return false;
    }
    return true;
}

// A JACK client with one MIDI input that keeps the server frame and first bytes of what arrives.
class FrameReader
{
public:
    struct Event {
        jack_nframes_t frame = 0;
        Byte status = 0;
        Byte key = 0;
    };

    bool start() { return openOnePortClient("Reader", "in", JackPortIsInput, process, this, m_client, m_in); }
    ~FrameReader()
    {
        if (m_client)
            jack_client_close(m_client);
    }

    // The server frame of each note-on key (or, with another status, second byte) that arrived.
    std::map<int, long long> noteFrames(Byte status = 0x90) const
    {
        std::map<int, long long> frames;
        const int count = m_count.load(std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
            if (m_events[std::size_t(i)].status == status)
                frames.emplace(m_events[std::size_t(i)].key, m_events[std::size_t(i)].frame);
        return frames;
    }

    // How often each message with this status arrived, by its second byte.
    std::map<int, int> counts(Byte status) const
    {
        std::map<int, int> counts;
        const int count = m_count.load(std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
            if (m_events[std::size_t(i)].status == status)
                ++counts[m_events[std::size_t(i)].key];
        return counts;
    }

    // The server frame of the last cycle it ran; -1 before the first.
    long long lastCycle() const { return m_lastCycle.load(std::memory_order_acquire); }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        auto* self = static_cast<FrameReader*>(arg);
        void* buffer = jack_port_get_buffer(self->m_in, frames);
        const jack_nframes_t cycleStart = jack_last_frame_time(self->m_client);
        self->m_lastCycle.store(cycleStart, std::memory_order_release);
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

    static constexpr std::size_t kCapacity = 256;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
    std::array<Event, kCapacity> m_events {};
    std::atomic<int> m_count { 0 };
    std::atomic<long long> m_lastCycle { -1 };
};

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

    void send(MIDIEndpointRef destination, MIDITimeStamp at, Byte key)
    {
        alignas(8) Byte buffer[64];
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        const Byte note[] = { 0x90, key, 0x40 };
        MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), at, sizeof note, note);
        EXPECT_EQ(MIDISend(outPort, destination, list), 0);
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
        send(reader, at, key);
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
    const MIDITimeStamp now = mach_absolute_time();
    const auto at = [&](double aheadMs) { return now + MIDITimeStamp(aheadMs * 1e6); };
    // Sent latest first: the queue orders them by time, not by arrival.
    sendBoth(at(3000), kFlushed);
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
        sendBoth(at(c->aheadMs), c->key);
    // Stamped with the moment it is made, as a sync output's first clock is: it keeps its distance
    // to the others, not going out at the start of the next cycle.
    constexpr Byte kStampedNow = 10;
    const MIDITimeStamp stampedNow = mach_absolute_time();
    sendBoth(stampedNow, kStampedNow);
    ASSERT_TRUE(eventually([&] { return frameReader.noteFrames().count(9) == 1; }));
    MIDIFlushOutput(dumped);
    MIDIFlushOutput(reader);
    std::this_thread::sleep_until(std::chrono::steady_clock::now()
        + std::chrono::nanoseconds(at(3500) - std::min(at(3500), MIDITimeStamp(mach_absolute_time()))));

    const std::string text = readFile(dumpPath);
    const std::map<int, long long> dumpedFrames = noteFrames(text);
    const std::map<int, long long> frames = frameReader.noteFrames();
    EXPECT_EQ(dumpedFrames.count(kFlushed) + frames.count(kFlushed), 0u) << "flushed before its time\n"
                                                                         << text;
    // Frames are counted from the last send's (500 ms), which no cycle can have passed: the
    // server's cycles start late under load, but its frame count is what the host times map to.
    ASSERT_EQ(frames.count(9), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aheadMs);
        EXPECT_EQ(dumpedFrames.count(c.key), 1u) << text;
        ASSERT_EQ(frames.count(c.key), 1u);
        EXPECT_NEAR(double(frames.at(c.key) - frames.at(9)), (c.aheadMs - 500.0) * kRate / 1000.0, 1.0);
    }
    EXPECT_EQ(dumpedFrames.count(kStampedNow), 1u) << text;
    ASSERT_EQ(frames.count(kStampedNow), 1u);
    EXPECT_NEAR(double(frames.at(kStampedNow) - frames.at(9)),
        (double(stampedNow) - double(at(500))) * kRate / 1e9, 1.0)
        << "stamped now, it lands where its stamp maps to";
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
    };
    constexpr Byte kFlushed = 0x7F;
    const MIDITimeStamp now = mach_absolute_time();
    const auto at = [&](double aheadMs) { return now + MIDITimeStamp(aheadMs * 1e6); };
    const double aheads[] = { 300, 310.4, 320.8, 331.25, 500 };
    received(at(3000), kFlushed);
    for (std::size_t i = 0; i < std::size(aheads); ++i)
        received(at(aheads[i]), Byte(i + 1));
    ASSERT_TRUE(eventually([&] { return frameReader.noteFrames().count(Byte(std::size(aheads))) == 1; }));
    MIDIFlushOutput(source);
    std::this_thread::sleep_until(std::chrono::steady_clock::now()
        + std::chrono::nanoseconds(at(3500) - std::min(at(3500), MIDITimeStamp(mach_absolute_time()))));

    const std::map<int, long long> frames = frameReader.noteFrames();
    EXPECT_EQ(frames.count(kFlushed), 0u) << "flushed before its time";
    // Between two packets the server's map of host time to frames may move by how late a cycle
    // woke (a loaded machine), so the distances are checked to half a period: a packet sent at
    // once instead of at its stamp lands a whole 200 ms (9600 frames) away.
    const long long last = frames.at(int(std::size(aheads)));
    for (std::size_t i = 0; i < std::size(aheads); ++i) {
        SCOPED_TRACE(aheads[i]);
        ASSERT_EQ(frames.count(int(i + 1)), 1u);
        EXPECT_NEAR(
            double(frames.at(int(i + 1)) - last), (aheads[i] - 500.0) * kRate / 1000.0, kPeriod / 2.0);
    }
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
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(server, SIGCONT), 0);
    const long long resumed = frameReader.lastCycle();
    ASSERT_TRUE(eventually([&] { return frameReader.lastCycle() >= resumed + 8 * kPeriod; }));
    send(reader, 0, 0x01);
    const long long sentBy = frameReader.lastCycle();
    ASSERT_TRUE(eventually([&] { return frameReader.noteFrames().count(0x01) == 1; })) << "lost";
    // Counted in the server's frames, which go on at the pace the machine lets its cycles run: held
    // until the server's frames reach the host time, it would land 300 ms of frames on.
    EXPECT_LE(frameReader.noteFrames().at(0x01) - sentBy, static_cast<long long>(kRate * 150 / 1000))
        << "held until the server's frames reach the host time";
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
    eventually([&] { return frameReader.counts(0xF0).count(kMessages) == 1; }, std::chrono::seconds(2));
    // Anything still coming would have arrived a few cycles later.
    const long long seen = frameReader.lastCycle();
    ASSERT_TRUE(eventually([&] { return frameReader.lastCycle() >= seen + 8 * kPeriod; }));

    const std::map<int, int> counts = frameReader.counts(0xF0);
    const std::map<int, long long> frames = frameReader.noteFrames(0xF0);
    for (int id = 1; id <= kMessages; ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(counts.count(id), 1u) << "lost";
        EXPECT_EQ(counts.at(id), 1);
        if (id > 1) {
            EXPECT_LE(frames.at(id - 1), frames.at(id)) << "out of order";
        }
    }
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
    constexpr int kNotes = 12;
    const MIDITimeStamp first = mach_absolute_time() + 250'000'000;
    for (int i = 0; i < kNotes; ++i)
        send(reader, first + MIDITimeStamp(i * 1e9 * 1000 / kRate), Byte(i + 1));
    eventually([&] { return frameReader.noteFrames().count(kNotes) == 1; }, std::chrono::seconds(2));
    const std::map<int, long long> frames = frameReader.noteFrames();
    for (int i = 2; i <= kNotes; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frames.count(i), 1u);
        ASSERT_EQ(frames.count(i - 1), 1u);
        EXPECT_NEAR(double(frames.at(i) - frames.at(i - 1)), 1000.0, 1.0);
    }
    MIDIPortDispose(inPort);
}

} // namespace
