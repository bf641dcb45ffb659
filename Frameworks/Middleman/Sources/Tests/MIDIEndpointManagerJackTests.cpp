// The program's MIDI client on a private JACK server: its ports as other programs see them, the
// private destination's loop out to a reader, and a sequencer that comes and goes. The server is
// a real-time one where the system grants it: JACK drops what a cycle that runs late carries.

#include "MiddlemanTestSupport.h"

#include "MIDIEndpointManager.h"

#include <Eventually.h>
#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreMIDI/CoreMIDI.h>
#include <Foundation/CoreFoundationHandOver.h>

#include <QCoreApplication>

#include <algorithm>
#include <mutex>
#include <sstream>

using namespace mmtest;
using Bytes = std::vector<Byte>;

namespace
{

std::mutex gHeardLock;
std::vector<std::pair<void*, Bytes>> gHeard;

void hear(const MIDIPacketList* list, void* sourceConnection)
{
    const std::lock_guard<std::mutex> guard(gHeardLock);
    const MIDIPacket* packet = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
        gHeard.push_back({ sourceConnection, Bytes(packet->data, packet->data + packet->length) });
}

std::size_t heardCount()
{
    const std::lock_guard<std::mutex> guard(gHeardLock);
    return gHeard.size();
}

// Runs the main loop until condition holds, for at most cap, pausing between looks.
bool eventually(
    const std::function<bool()>& condition, std::chrono::milliseconds cap = std::chrono::seconds(10))
{
    return lwtest::eventuallyPumping(
        [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }, condition, cap);
}

// Runs the main loop for a while, so that late notifications would show.
void runMainLoopFor(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// jack_lsp can hang as it closes its client on a loaded server: stopped after a few seconds, it
// lists nothing, and a poll asks again.
std::string jackPorts()
{
    return lwtest::commandOutput("timeout -k 1 5 jack_lsp -t 2>/dev/null; true");
}

// The lines the reader peer printed so far: "listening", then each message in hex or "late".
std::vector<std::string> readerLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(lwtest::readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return std::size_t(std::count(lines.begin(), lines.end(), line));
}

class MIDIEndpointManagerJack : public FrameworkTest
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new lwtest::JackServer;
        s_ready = s_server->startOnTime(s_why, 48000, 256);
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
        Foundation::InstallCoreFoundationHandOver();
        FrameworkTest::SetUp();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        log.clear();
        const std::lock_guard<std::mutex> guard(gHeardLock);
        gHeard.clear();
    }
    void TearDown() override
    {
        if (!s_ready)
            return;
        if (MIDIEndpointManager* manager = MIDIEndpointManager::existingInstance())
            manager->removeInputCallback(hear);
        FrameworkTest::TearDown();
        MIDIEndpointManager::destroySharedInstance();
    }
    MIDIEndpointManager& manager() { return *MIDIEndpointManager::existingInstance(); }

    static inline lwtest::JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
};

TEST_F(MIDIEndpointManagerJack, TheSyncEndpointsArePortsOfTheFullFormOnly)
{
    struct Case {
        bool full;
    };
    for (const Case& c : { Case { true }, Case { false } }) {
        SCOPED_TRACE(c.full ? "full" : "reduced");
        MIDIEndpointManager::destroySharedInstance();
        MIDIEndpointManager::createSharedInstance(c.full);
        const std::string ports = jackPorts();
        EXPECT_EQ(
            ports.find("Loopwright MIDI:SonavexProSyncSource\n\t8 bit raw midi") != std::string::npos, c.full)
            << ports;
        EXPECT_EQ(
            ports.find("Loopwright MIDI:SonavexProSyncDestination\n\t8 bit raw midi") != std::string::npos,
            c.full)
            << ports;
        EXPECT_EQ(ports.find("Private"), std::string::npos) << ports;
    }
}

TEST_F(MIDIEndpointManagerJack, ThePrivateDestinationComesOutOfTheSyncSourceUnchanged)
{
    manager().addInputCallback(hear);
    lwtest::ScratchDir scratch;
    const std::string readerPath = (scratch.path() / "reader.txt").string();
    lwtest::JackTool reader;
    ASSERT_TRUE(reader.start(
        { "/usr/bin/python3", LW_MIDI_READER_PEER, "Reader", "Loopwright MIDI:SonavexProSyncSource" },
        readerPath));
    // An interpreter starting on a loaded machine takes seconds.
    ASSERT_TRUE(eventually(
        [&] { return countOf(readerLines(readerPath), "listening") == 1; }, std::chrono::seconds(30)))
        << lwtest::readFile(readerPath) << reader.errors();

    MIDIDestinationList internal;
    internal.add(manager().privateDestinationUniqueID());
    const std::string position = "f2 05 01";
    const std::string fullFrame = "f0 7f 7f 01 01 21 02 03 04 f7";
    const Byte fullFrameBytes[] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7 };
    // A pair lost in a cycle the server reported late is sent again; one lost in a cycle on time
    // is a fault.
    int sends = 0;
    bool heardBoth = false, late = true;
    while (!heardBoth && late && sends < 5) {
        const std::size_t lateBefore = countOf(readerLines(readerPath), "late");
        MIDIEndpointManager::sendMessage(internal, 0, 0xF2, 0x05, 0x01);
        MIDIEndpointManager::sendBytes(internal, 0, fullFrameBytes, sizeof fullFrameBytes);
        ++sends;
        eventually([&] {
            const std::vector<std::string> lines = readerLines(readerPath);
            heardBoth = countOf(lines, position) > 0 && countOf(lines, fullFrame) > 0;
            late = countOf(lines, "late") > lateBefore;
            return heardBoth;
        });
    }
    // A message the program passed on twice would show by now.
    runMainLoopFor(std::chrono::milliseconds(300));
    const std::vector<std::string> lines = readerLines(readerPath);
    RecordProperty("sends", sends);
    RecordProperty("late_cycles", int(countOf(lines, "late")));
    const std::string said = lwtest::readFile(readerPath) + reader.errors();
    EXPECT_TRUE(heardBoth) << "sent " << sends << " times\n" << said;
    EXPECT_LE(countOf(lines, position), std::size_t(sends)) << said;
    EXPECT_LE(countOf(lines, fullFrame), std::size_t(sends)) << said;
    EXPECT_EQ(countOf(lines, position) + countOf(lines, fullFrame) + countOf(lines, "late")
            + countOf(lines, "listening"),
        lines.size())
        << "nothing else comes out\n"
        << said;
    EXPECT_EQ(heardCount(), 0u) << "the program does not hear its own sync output";
    EXPECT_TRUE(std::find(manager().connectedSources().begin(), manager().connectedSources().end(),
                    manager().syncSource())
        == manager().connectedSources().end());
}

TEST_F(MIDIEndpointManagerJack, ASequencerThatComesAndGoesIsConnectedAndDisconnected)
{
    manager().addInputCallback(hear);
    runMainLoopFor(std::chrono::milliseconds(500));
    const std::size_t before = log.starting("sync.syncChanged").size();
    lwtest::JackTool sequencer;
    ASSERT_TRUE(sequencer.start({ "jack_midiseq", "Seq", "4800", "0", "60", "2400" }));
    ASSERT_TRUE(eventually([&] { return !manager().connectedSources().empty(); })) << sequencer.errors();
    EXPECT_TRUE(eventually([&] { return log.starting("sync.syncChanged").size() > before; }));
    // The peer's client, port and our connection to it are one burst of server callbacks.
    runMainLoopFor(std::chrono::seconds(1));
    EXPECT_EQ(log.starting("sync.syncChanged").size(), before + 1) << "one change for the sequencer's start";
    const MIDIEndpointRef seq = manager().connectedSources().front();
    EXPECT_TRUE(eventually([] { return heardCount() >= 2; }))
        << "its notes reach the input callbacks" << sequencer.errors();
    {
        const std::lock_guard<std::mutex> guard(gHeardLock);
        ASSERT_FALSE(gHeard.empty());
        EXPECT_EQ(gHeard.front().first, reinterpret_cast<void*>(static_cast<std::uintptr_t>(seq)));
    }
    const std::string ports = jackPorts();
    EXPECT_NE(ports.find("Loopwright MIDI Input:Input Port"), std::string::npos) << ports;

    const std::size_t changes = log.starting("sync.syncChanged").size();
    sequencer.stop();
    ASSERT_TRUE(eventually([&] { return manager().connectedSources().empty(); }));
    EXPECT_TRUE(eventually([&] { return log.starting("sync.syncChanged").size() > changes; }));
    runMainLoopFor(std::chrono::seconds(1));
    EXPECT_EQ(log.starting("sync.syncChanged").size(), changes + 1) << "one change for its exit";
}

} // namespace
