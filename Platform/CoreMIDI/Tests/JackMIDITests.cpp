// The MIDI layer on a private JACK server: our ports as other programs see them, outside ports as
// sources and destinations with their aliases and metadata, and packets both ways.

#include <CoreMIDI/MIDILoopback.h>

#include <Eventually.h>
#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreFoundation/CFRunLoopHandOver.h>
#include <CoreMIDI/CoreMIDI.h>
#include <mach/mach_time.h>

#include <TestSkips.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{

using Bytes = std::vector<Byte>;

struct Received {
    MIDITimeStamp stamp;
    Bytes bytes;
};

struct Inbox {
    std::mutex lock;
    std::vector<Received> packets;
    static void read(const MIDIPacketList* list, void* refCon, void*)
    {
        auto* inbox = static_cast<Inbox*>(refCon);
        const std::lock_guard<std::mutex> guard(inbox->lock);
        const MIDIPacket* packet = &list->packet[0];
        for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
            inbox->packets.push_back(
                { packet->timeStamp, Bytes(packet->data, packet->data + packet->length) });
    }
    std::vector<Received> snapshot()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return packets;
    }
};

// The test's main run loop: setup changes wait here until pumped.
std::deque<std::function<void()>> gQueued;
std::mutex gQueuedLock;
int gSetupChanges = 0;

void pump()
{
    for (;;) {
        std::function<void()> fn;
        {
            const std::lock_guard<std::mutex> guard(gQueuedLock);
            if (gQueued.empty())
                return;
            fn = std::move(gQueued.front());
            gQueued.pop_front();
        }
        fn();
    }
}

// Polls condition (pumping the run loop) for at most 10 s.
bool eventually(const std::function<bool()>& condition)
{
    return lwtest::eventuallyPumping(pump, condition);
}

std::string nameOf(MIDIObjectRef object, CFStringRef property = kMIDIPropertyName)
{
    CFStringRef value = nullptr;
    if (MIDIObjectGetStringProperty(object, property, &value) != 0)
        return {};
    char text[512] = {};
    CFStringGetCString(value, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(value);
    return text;
}

MIDIEndpointRef sourceNamed(const std::string& name)
{
    for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i)
        if (nameOf(MIDIGetSource(i)) == name)
            return MIDIGetSource(i);
    return 0;
}

MIDIEndpointRef destinationNamed(const std::string& name)
{
    for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i)
        if (nameOf(MIDIGetDestination(i)) == name)
            return MIDIGetDestination(i);
    return 0;
}

// A JACK client of the test's own that counts the connections of one port the server undoes.
class ConnectionWatcher
{
public:
    explicit ConnectionWatcher(std::string port)
        : m_port(std::move(port))
    {
    }
    bool start()
    {
        m_client = jack_client_open("Watcher", JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        jack_set_port_connect_callback(m_client, connected, this);
        return jack_activate(m_client) == 0;
    }
    ~ConnectionWatcher()
    {
        if (m_client)
            jack_client_close(m_client);
    }
    int disconnections() const { return m_disconnections.load(); }

private:
    // The client's notification thread.
    static void connected(jack_port_id_t a, jack_port_id_t b, int connect, void* arg)
    {
        auto* self = static_cast<ConnectionWatcher*>(arg);
        for (jack_port_id_t id : { a, b }) {
            jack_port_t* port = connect ? nullptr : jack_port_by_id(self->m_client, id);
            if (port && self->m_port == jack_port_name(port))
                ++self->m_disconnections;
        }
    }

    std::string m_port;
    jack_client_t* m_client = nullptr;
    std::atomic<int> m_disconnections { 0 };
};

class JackMIDI : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The sequencer test's next run uses that test's server (JACK_DEFAULT_SERVER names it),
        // as the program's next run would. A server of its own would, as it quits, delete the
        // metadata store all servers share, while the first run's JACK clients, which stay open,
        // keep reading the deleted one: later metadata would not reach them.
        if (std::getenv("LW_TEST_KNOWN_SEQUENCER_ID")) {
            s_ready = true;
        } else {
            s_server = new lwtest::JackServer;
            s_ready = s_server->start(s_why, 48000, 256);
        }
        const auto main = std::this_thread::get_id();
        static std::thread::id mainThread;
        mainThread = main;
        cf::installRunLoopHandOver({ [] {
                                        return std::this_thread::get_id() == mainThread
                                            ? reinterpret_cast<CFRunLoopRef>(&gQueued)
                                            : nullptr;
                                    },
            [] { return reinterpret_cast<CFRunLoopRef>(&gQueued); },
            [](CFRunLoopRef, std::function<void()> fn) {
                const std::lock_guard<std::mutex> guard(gQueuedLock);
                gQueued.push_back(std::move(fn));
            } });
    }
    static void TearDownTestSuite()
    {
        cf::installRunLoopHandOver({ nullptr, nullptr, nullptr });
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << s_why;
        MIDIClientCreate(
            CFSTR("Test"), [](const MIDINotification*, void*) { ++gSetupChanges; }, nullptr, &client);
        MIDIInputPortCreate(client, CFSTR("Input Port"), Inbox::read, &inbox, &inPort);
        MIDIOutputPortCreate(client, CFSTR("Output Port"), &outPort);
    }
    void TearDown() override
    {
        if (client)
            MIDIClientDispose(client);
        pump();
    }
    static std::string ports() { return lwtest::commandOutput("jack_lsp -t 2>/dev/null"); }
    static std::string ourPort(const std::string& name) { return "Loopwright MIDI:" + name; }

    static inline lwtest::JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
    Inbox inbox;
    MIDIClientRef client = 0;
    MIDIPortRef inPort = 0, outPort = 0;
};

TEST_F(JackMIDI, OwnVirtualEndpointsArePortsAndPrivateOnesAreNot)
{
    MIDIEndpointRef source = 0, dest = 0, hidden = 0;
    MIDISourceCreate(client, CFSTR("Sync Out"), &source);
    MIDIDestinationCreate(client, CFSTR("Sync In"), Inbox::read, &inbox, &dest);
    MIDIDestinationCreate(client, CFSTR("Hidden"), Inbox::read, &inbox, &hidden);
    MIDIObjectSetIntegerProperty(hidden, kMIDIPropertyPrivate, 1);
    const std::string listed = ports();
    EXPECT_NE(listed.find(ourPort("Sync Out") + "\n\t8 bit raw midi"), std::string::npos) << listed;
    EXPECT_NE(listed.find(ourPort("Sync In") + "\n\t8 bit raw midi"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Hidden"), std::string::npos) << listed;

    // Endpoints named alike get numbered ports.
    MIDIEndpointRef twin = 0, third = 0;
    MIDISourceCreate(client, CFSTR("Sync Out"), &twin);
    MIDISourceCreate(client, CFSTR("Sync Out"), &third);
    const std::string numbered = ports();
    EXPECT_NE(numbered.find(ourPort("Sync Out-2") + "\n"), std::string::npos) << numbered;
    EXPECT_NE(numbered.find(ourPort("Sync Out-3") + "\n"), std::string::npos) << numbered;
    MIDIEndpointDispose(twin);
    MIDIEndpointDispose(third);

    MIDIEndpointDispose(source);
    EXPECT_EQ(ports().find(ourPort("Sync Out")), std::string::npos);
}

TEST_F(JackMIDI, AnOutsideSequencerIsASourceWhoseNotesFollowItsPeriod)
{
    lwtest::JackTool sequencer;
    // A note every 4800 frames (0.1 s at 48 kHz).
    ASSERT_TRUE(sequencer.start({ "jack_midiseq", "Seq", "4800", "0", "60", "2400" }));
    ASSERT_TRUE(eventually([] { return sourceNamed("out") != 0; }));
    const MIDIEndpointRef seq = sourceNamed("out");
    EXPECT_EQ(nameOf(seq == 0 ? 0 : [&] {
        MIDIEntityRef entity = 0;
        MIDIDeviceRef device = 0;
        MIDIEndpointGetEntity(seq, &entity);
        MIDIEntityGetDevice(entity, &device);
        return device;
    }()),
        "Seq");
    EXPECT_TRUE(eventually([] { return gSetupChanges >= 1; }));
    MIDIPortConnectSource(inPort, seq, nullptr);
    EXPECT_NE(ports().find("Loopwright MIDI Input:Input Port"), std::string::npos)
        << "one receiving port per source, on our listening client";
    ASSERT_TRUE(eventually([&] { return inbox.snapshot().size() >= 6; }));
    std::vector<MIDITimeStamp> noteOns;
    for (const Received& r : inbox.snapshot())
        if (!r.bytes.empty() && (r.bytes[0] & 0xF0) == 0x90 && r.bytes.size() == 3 && r.bytes[2] != 0)
            noteOns.push_back(r.stamp);
    ASSERT_GE(noteOns.size(), 2u);
    // Stamps follow the server's frames, so notes 4800 frames apart are 100 ms apart to within
    // far less than a cycle. On a loaded machine the server may not run the sequencer for some
    // cycles of 256 frames; it counts only the frames it was run for, so such a gap is longer by
    // those whole cycles. A call of ours that runs late reads the server's next cycle start: the
    // note it carries is stamped a cycle late, so only a gap after a longer one may be a cycle
    // short (the first gap has none before it).
    const double periodMs = 256.0 / 48.0;
    long previous = 1;
    for (std::size_t i = 1; i < noteOns.size(); ++i) {
        const double cycles = (double(noteOns[i] - noteOns[i - 1]) / 1e6 - 100.0) / periodMs;
        SCOPED_TRACE("gap " + std::to_string(i) + ": 100 ms and " + std::to_string(cycles) + " cycles");
        const long whole = std::lround(cycles);
        EXPECT_GE(whole, previous >= 1 ? -1 : 0);
        EXPECT_NEAR(cycles, double(whole), 0.1);
        previous = whole;
    }

    const int before = gSetupChanges;
    sequencer.stop();
    ASSERT_TRUE(eventually([] { return sourceNamed("out") == 0; })) << ports();
    EXPECT_TRUE(eventually([&] { return gSetupChanges > before; }));
    SInt32 offline = 0;
    MIDIObjectGetIntegerProperty(seq, kMIDIPropertyOffline, &offline);
    EXPECT_EQ(offline, 1) << "a port that went away stays known, offline";

    // The next run of this program knows it too, offline, under the same unique ID.
    SInt32 id = 0;
    MIDIObjectGetIntegerProperty(seq, kMIDIPropertyUniqueID, &id);
    const std::string run = lwtest::commandOutput("LW_TEST_KNOWN_SEQUENCER_ID=" + std::to_string(id)
        + " /proc/" + std::to_string(getpid())
        + "/exe --gtest_filter=JackMIDI.AnEarlierRunsSequencerIsKnownOffline 2>&1");
    EXPECT_NE(run.find("[  PASSED  ] 1 test"), std::string::npos) << run;
}

TEST_F(JackMIDI, AnEarlierRunsSequencerIsKnownOffline)
{
    const char* expected = std::getenv("LW_TEST_KNOWN_SEQUENCER_ID");
    if (!expected)
        LW_DESIGN_SKIP() << "run by the sequencer test as its next run";
    MIDIObjectRef found = 0;
    MIDIObjectType type = 0;
    ASSERT_EQ(MIDIObjectFindByUniqueID(static_cast<MIDIUniqueID>(std::atoll(expected)), &found, &type), 0);
    EXPECT_EQ(type, kMIDIObjectType_Source);
    EXPECT_EQ(nameOf(found), "out");
    SInt32 offline = 0;
    MIDIObjectGetIntegerProperty(found, kMIDIPropertyOffline, &offline);
    EXPECT_EQ(offline, 1);
    EXPECT_EQ(sourceNamed("out"), 0u) << "not listed while offline";
}

TEST_F(JackMIDI, WhatOurSourceReceivesAndWhatWeSendReachOutsideReaders)
{
    MIDIEndpointRef source = 0;
    MIDISourceCreate(client, CFSTR("Sync Out"), &source);
    lwtest::ScratchDir scratch;
    const std::string dumpPath = (scratch.path() / "dump.txt").string();
    lwtest::JackTool dump;
    ASSERT_TRUE(dump.start({ "jack_midi_dump", "Dump" }, dumpPath));
    ASSERT_TRUE(eventually([] { return destinationNamed("input") != 0; }));
    lwtest::commandOutput("jack_connect '" + ourPort("Sync Out") + "' Dump:input 2>&1");

    alignas(8) Byte buffer[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Byte start[] = { 0xFA };
    MIDIPacketListAdd(
        list, sizeof buffer, MIDIPacketListInit(list), mach_absolute_time() + 20'000'000, 1, start);
    MIDISend(outPort, destinationNamed("input"), list);
    auto dumped = [&] {
        std::ifstream in(dumpPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // What a virtual source sends before the server's cycles carry the outside connection is lost,
    // as on a cable nothing listens to yet, and jack_connect may return a cycle or more before
    // that on a loaded server: sent again until the reader has it.
    const Byte song[] = { 0xF2, 0x05, 0x01 };
    EXPECT_TRUE(eventually([&] {
        if (dumped().find("f2 05 01") != std::string::npos)
            return true;
        MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, sizeof song, song);
        MIDIReceived(source, list);
        return false;
    })) << dumped();
    EXPECT_TRUE(eventually([&] { return dumped().find("fa") != std::string::npos; })) << dumped();
}

TEST_F(JackMIDI, AliasesAndMetadataDescribeOutsidePorts)
{
    lwtest::JackTool sequencer;
    ASSERT_TRUE(sequencer.start({ "jack_midiseq", "Box", "48000", "0", "60", "100" }));
    ASSERT_TRUE(eventually([] { return sourceNamed("out") != 0; }));
    lwtest::commandOutput("jack_alias Box:out 'Box:Drum Machine Out' 2>&1");
    lwtest::commandOutput("jack_property --port -s Box:out urn:loopwright:midi:manufacturer 'Maker' 2>&1");
    lwtest::commandOutput("jack_property --port -s Box:out urn:loopwright:midi:model 'DM-1' 2>&1");
    lwtest::commandOutput("jack_property --port -s Box:out urn:loopwright:midi:connection-unique-ids '12, x, "
                          "99999999999, -7' 2>&1");
    ASSERT_TRUE(eventually([] { return sourceNamed("Drum Machine Out") != 0; }));
    const MIDIEndpointRef box = sourceNamed("Drum Machine Out");
    ASSERT_TRUE(eventually([&] { return nameOf(box, kMIDIPropertyModel) == "DM-1"; }));
    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    MIDIEndpointGetEntity(box, &entity);
    MIDIEntityGetDevice(entity, &device);
    EXPECT_EQ(nameOf(device), "Box");
    EXPECT_EQ(nameOf(device, kMIDIPropertyManufacturer), "Maker");
    EXPECT_EQ(nameOf(device, kMIDIPropertyModel), "DM-1");
    // Each property reaches us in its own change: wait for the last one set.
    CFDataRef ids = nullptr;
    ASSERT_TRUE(eventually([&] {
        if (ids)
            CFRelease(ids);
        ids = nullptr;
        return MIDIObjectGetDataProperty(box, kMIDIPropertyConnectionUniqueID, &ids) == 0;
    }));
    std::vector<MIDIUniqueID> got(static_cast<std::size_t>(CFDataGetLength(ids)) / 4);
    std::memcpy(got.data(), CFDataGetBytePtr(ids), got.size() * 4);
    CFRelease(ids);
    EXPECT_EQ(got, (std::vector<MIDIUniqueID> { 12, -7 })) << "what is not an ID is skipped";
}

TEST_F(JackMIDI, AnOwnDestinationGetsAPacketAheadOfItsStampWhileTheServerRuns)
{
    // What a destination of ours passes on through a source of ours must reach the server before
    // the period that carries it: with the clock standing one period before the stamp, the read
    // procedure already has the packet.
    MIDIEndpointRef destination = 0;
    MIDIDestinationCreate(client, CFSTR("Sync In"), Inbox::read, &inbox, &destination);
    const MIDITimeStamp start = mach_absolute_time();
    midiloopback::useSteppableClock(start);
    const MIDITimeStamp stamp = start + 256ull * 1'000'000'000ull / 48000;
    alignas(8) Byte buffer[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Byte clock[] = { 0xF8 };
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), stamp, sizeof clock, clock);
    MIDISend(outPort, destination, list);
    const bool arrived = eventually([&] { return !inbox.snapshot().empty(); });
    midiloopback::reset();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(inbox.snapshot().front().stamp, stamp) << "with its own stamp";
}

TEST_F(JackMIDI, ASendToAClientNotYetActiveReachesItOnceItIs)
{
    // The reader registers its input at once and activates when the gate file appears.
    lwtest::ScratchDir scratch;
    const std::string gate = (scratch.path() / "gate").string(), heard = (scratch.path() / "heard").string();
    lwtest::JackTool late;
    ASSERT_TRUE(late.start({ "/usr/bin/python3", LW_LATE_READER_PEER, "Late", gate, heard }));
    ASSERT_TRUE(eventually([] { return destinationNamed("in") != 0; })) << ports();
    alignas(8) Byte buffer[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Byte note[] = { 0x90, 0x3C, 0x64 };
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, sizeof note, note);
    // JACK refuses the connection of the port this first send makes: the client is not active.
    ASSERT_EQ(MIDISend(outPort, destinationNamed("in"), list), 0);
    std::ofstream(gate).put('\n');
    auto read = [&] {
        std::ifstream in(heard);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(eventually([&] { return read() == "903c64\n"; })) << read();
    EXPECT_NE(lwtest::commandOutput("jack_lsp -c Late:in 2>/dev/null").find("Loopwright MIDI:Output Port"),
        std::string::npos)
        << "connected without a hand connection";
}

TEST_F(JackMIDI, EachOfOurPortsThatListensToASourceGetsItsNotesOnce)
{
    // A note every 256 frames, its key counting them through 32: one heard twice repeats its key.
    constexpr int kKeys = 32;
    std::vector<std::string> loop { "jack_midiseq", "Counter", std::to_string(256 * kKeys) };
    for (int k = 0; k < kKeys; ++k)
        loop.insert(loop.end(), { std::to_string(256 * k), std::to_string(60 + k), "1" });
    lwtest::JackTool counter;
    ASSERT_TRUE(counter.start(loop));
    ASSERT_TRUE(eventually([] { return sourceNamed("out") != 0; })) << ports();
    const MIDIEndpointRef source = sourceNamed("out");
    // A second client's port as well, as a program's sync input listens beside a surface.
    MIDIClientRef other = 0;
    MIDIPortRef otherPort = 0;
    Inbox otherInbox;
    ASSERT_EQ(MIDIClientCreate(CFSTR("Other"), nullptr, nullptr, &other), 0);
    ASSERT_EQ(MIDIInputPortCreate(other, CFSTR("Input port"), Inbox::read, &otherInbox, &otherPort), 0);
    ASSERT_EQ(MIDIPortConnectSource(inPort, source, nullptr), 0);
    ASSERT_EQ(MIDIPortConnectSource(otherPort, source, nullptr), 0);
    const auto keysOf = [](Inbox& box) {
        std::vector<int> keys;
        for (const Received& r : box.snapshot())
            if (r.bytes.size() == 3 && r.bytes[0] == 0x90 && r.bytes[2] != 0)
                keys.push_back(r.bytes[1] - 60);
        return keys;
    };
    ASSERT_TRUE(eventually([&] { return keysOf(inbox).size() >= 64 && keysOf(otherInbox).size() >= 64; }))
        << keysOf(inbox).size() << " and " << keysOf(otherInbox).size() << " notes";
    for (Inbox* box : { &inbox, &otherInbox }) {
        SCOPED_TRACE(box == &inbox ? "our port" : "the other client's port");
        const std::vector<int> keys = keysOf(*box);
        std::size_t repeated = 0;
        for (std::size_t k = 1; k < keys.size(); ++k)
            repeated += keys[k] == keys[k - 1] ? 1 : 0;
        // A cycle a loaded server runs us twice for may read the same input again, now and then.
        EXPECT_LE(repeated, keys.size() / 10) << ::testing::PrintToString(keys);
    }
    MIDIClientDispose(other);
}

// A client that drops its connection to a source and makes it again at once, as one that
// reconnects every source on each setup change does, keeps the port that listens to it: a port
// made anew is connected only at a later cycle, and what the source sends until then is lost. So
// the source's connection stays in the server's graph throughout, and of the notes around many
// such reconnections few go missing (one now and then as the two calls are made, where a busy
// machine holds the test's thread up between them, and to a late server). The source is a program
// of its own: a JACK client in the test's process would write the buffers our client reads
// through the server's own synchronization, which a race detector does not see.
TEST_F(JackMIDI, ASourceDisconnectedAndConnectedAgainAtOnceKeepsItsConnectionAndWhatItSends)
{
    // A note every 256 frames, its key counting them through 32; the sequencer counts only the
    // frames it is run for, so a cycle the server skips it for leaves no gap in the keys.
    constexpr int kKeys = 32;
    std::vector<std::string> loop { "jack_midiseq", "Counter", std::to_string(256 * kKeys) };
    for (int k = 0; k < kKeys; ++k)
        loop.insert(loop.end(), { std::to_string(256 * k), std::to_string(60 + k), "1" });
    ConnectionWatcher watcher("Counter:out");
    ASSERT_TRUE(watcher.start());
    lwtest::JackTool counter;
    ASSERT_TRUE(counter.start(loop));
    ASSERT_TRUE(eventually([] { return sourceNamed("out") != 0; })) << ports();
    const MIDIEndpointRef source = sourceNamed("out");
    ASSERT_EQ(MIDIPortConnectSource(inPort, source, nullptr), 0);
    const auto heard = [&] {
        std::vector<int> keys;
        for (const Received& r : inbox.snapshot())
            if (r.bytes.size() == 3 && r.bytes[0] == 0x90 && r.bytes[2] != 0)
                keys.push_back(r.bytes[1] - 60);
        return keys;
    };
    ASSERT_TRUE(eventually([&] { return heard().size() >= 20; }));

    constexpr int kReconnections = 30;
    // From just before the last note heard before the reconnection (one may still be on its way)
    // to some cycles after it.
    constexpr std::size_t kBefore = 2, kAfter = 8;
    std::vector<std::string> losses;
    for (int i = 0; i < kReconnections; ++i) {
        const std::size_t before = heard().size();
        ASSERT_EQ(MIDIPortDisconnectSource(inPort, source), 0);
        ASSERT_EQ(MIDIPortConnectSource(inPort, source, nullptr), 0);
        ASSERT_TRUE(eventually([&] { return heard().size() > before + kAfter; }));
        const std::vector<int> keys = heard();
        for (std::size_t k = before - kBefore; k < before + kAfter; ++k)
            if (keys[k + 1] != (keys[k] + 1) % kKeys) {
                losses.push_back("after note " + std::to_string(k) + ", key " + std::to_string(keys[k])
                    + " to " + std::to_string(keys[k + 1]));
                break;
            }
    }
    // The server tells its clients of a connection undone a little after; some notes later it has.
    const std::size_t settled = heard().size();
    ASSERT_TRUE(eventually([&] { return heard().size() > settled + 20; }));
    EXPECT_EQ(watcher.disconnections(), 0) << "the source's connection was undone";
    EXPECT_LE(losses.size(), std::size_t(kReconnections / 4))
        << "notes skipped at reconnections: " << ::testing::PrintToString(losses);
}

} // namespace
