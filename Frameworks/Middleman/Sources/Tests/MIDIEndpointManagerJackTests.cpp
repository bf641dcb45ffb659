// The program's MIDI client on a private JACK server: its ports as other programs see them, the
// private destination's loop out to a reader, and a sequencer that comes and goes.

#include "MiddlemanTestSupport.h"

#include "MIDIEndpointManager.h"

#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreMIDI/CoreMIDI.h>
#include <Foundation/CoreFoundationHandOver.h>

#include <QCoreApplication>

#include <fstream>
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

// Runs the main loop until condition holds, for at most 10 s.
bool eventually(const std::function<bool()>& condition)
{
    return spinUntil(condition, 10000);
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

std::string jackPorts()
{
    return lwtest::commandOutput("jack_lsp -t 2>/dev/null");
}

class MIDIEndpointManagerJack : public FrameworkTest
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new lwtest::JackServer;
        s_ready = s_server->start(s_why, 48000, 256);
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
    const std::string dumpPath = (scratch.path() / "dump.txt").string();
    lwtest::JackTool dump;
    ASSERT_TRUE(dump.start({ "jack_midi_dump", "Dump" }, dumpPath));
    ASSERT_TRUE(eventually([] { return jackPorts().find("Dump:input") != std::string::npos; }));
    lwtest::commandOutput("jack_connect Loopwright\\ MIDI:SonavexProSyncSource Dump:input 2>&1");

    MIDIDestinationList internal;
    internal.add(manager().privateDestinationUniqueID());
    MIDIEndpointManager::sendMessage(internal, 0, 0xF2, 0x05, 0x01);
    const Byte fullFrame[] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7 };
    MIDIEndpointManager::sendBytes(internal, 0, fullFrame, sizeof fullFrame);
    auto dumped = [&] {
        std::ifstream in(dumpPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(eventually([&] {
        const std::string text = dumped();
        return text.find("f2 05 01") != std::string::npos
            && text.find("f0 7f 7f 01 01 21 02 03 04 f7") != std::string::npos;
    })) << dumped();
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
    ASSERT_TRUE(eventually([&] { return !manager().connectedSources().empty(); }));
    EXPECT_TRUE(eventually([&] { return log.starting("sync.syncChanged").size() > before; }));
    // The peer's client, port and our connection to it are one burst of server callbacks.
    runMainLoopFor(std::chrono::seconds(1));
    EXPECT_EQ(log.starting("sync.syncChanged").size(), before + 1) << "one change for the sequencer's start";
    const MIDIEndpointRef seq = manager().connectedSources().front();
    EXPECT_TRUE(eventually([] { return heardCount() >= 2; })) << "its notes reach the input callbacks";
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
