// Closing the MIDI layer: disposing the last MIDI client ends, and takes our ports off the server,
// while the server runs cycles for our ports and other clients come and go, once the server has
// stopped and while it stops; the next MIDI client hears its sources again, on the same server or
// the next.

#include <Eventually.h>
#include <JackServer.h>
#include <MIDIObjectNames.h>
#include <ToolOutput.h>

#include <CoreMIDI/CoreMIDI.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace
{

constexpr const char* kOurClient = "Loopwright MIDI";

// Ends the process, failing, when a call it guards has not returned within the limit: a thread
// stuck in the MIDI layer would hold the test run (and its exit) for ever.
class HangGuard
{
public:
    HangGuard(std::string what, std::chrono::seconds limit)
        : m_what(std::move(what))
        , m_watch([this, limit] {
            std::unique_lock<std::mutex> guard(m_lock);
            if (m_done.wait_for(guard, limit, [this] { return m_returned; }))
                return;
            std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", m_what.c_str(),
                static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        })
    {
    }
    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_returned = true;
        }
        m_done.notify_one();
        m_watch.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::string m_what;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_returned = false;
    std::thread m_watch;
};

// How long a close, or the server's listing to show it, may take.
constexpr auto kLimit = std::chrono::seconds(30);

// The server's ports; empty when the listing tool did not answer. The limit only ends a listing
// that hangs: a client cut short as it opens can keep the lock of the metadata store all clients
// share, and every client opened after it would wait for that lock for good.
std::string serverPorts()
{
    return lwtest::commandOutput("timeout 20 jack_lsp 2>/dev/null; true");
}

// Whether the server lists ports of ours (false) or none (true); neither when it did not answer.
std::optional<bool> ourPortsGone()
{
    const std::string ports = serverPorts();
    if (ports.find("system:") == std::string::npos)
        return std::nullopt;
    return ports.find(std::string(kOurClient)) == std::string::npos;
}

// A MIDI client with everything that keeps the layer's JACK clients busy: an input port that
// listens to an outside sequencer, sends waiting for an outside reader, an own source with
// packets still to go out and an own destination.
struct BusyClient {
    BusyClient() = default;
    BusyClient(const BusyClient&) = delete;
    BusyClient& operator=(const BusyClient&) = delete;
    // A round that failed leaves no client behind for the next.
    ~BusyClient() { close(); }

    void close()
    {
        if (client)
            MIDIClientDispose(client);
        client = 0;
    }

    MIDIClientRef client = 0;
    MIDIPortRef input = 0, output = 0;
    MIDIEndpointRef source = 0, destination = 0;
    std::atomic<int> received { 0 };

    static void read(const MIDIPacketList* list, void* refCon, void*)
    {
        static_cast<BusyClient*>(refCon)->received += static_cast<int>(list->numPackets);
    }

    // False when the layer did not reach the server or the sequencer's notes did not arrive.
    bool open()
    {
        MIDIClientCreate(CFSTR("Closing"), nullptr, nullptr, &client);
        MIDIInputPortCreate(client, CFSTR("Input Port"), read, this, &input);
        MIDIOutputPortCreate(client, CFSTR("Output Port"), &output);
        MIDISourceCreate(client, CFSTR("Sync Out"), &source);
        MIDIDestinationCreate(client, CFSTR("Sync In"), read, this, &destination);
        const MIDIEndpointRef sequencer
            = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", "Seq");
        const MIDIEndpointRef reader
            = lwtest::waitForEndpoint(MIDIGetNumberOfDestinations, MIDIGetDestination, "input", "Dump");
        MIDIPortConnectSource(input, sequencer, nullptr);
        if (!lwtest::eventually([&] { return received > 0; }))
            return false;
        // Clocks over the next two seconds: most still wait in the layer's queue at the close.
        alignas(8) Byte buffer[4096];
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        MIDIPacket* packet = MIDIPacketListInit(list);
        const Byte clock[] = { 0xF8 };
        const MIDITimeStamp now = mach_absolute_time();
        for (int i = 0; i < 200 && packet; ++i)
            packet = MIDIPacketListAdd(
                list, sizeof buffer, packet, now + MIDITimeStamp(i) * 10'000'000, sizeof clock, clock);
        MIDISend(output, reader, list);
        MIDIReceived(source, list);
        m_reader = reader;
        return true;
    }

    // Fills the layer's send queue with notes due at once, more than a cycle's buffer holds: the
    // cycles that drain it run long, so that the close meets one in progress.
    void flood()
    {
        alignas(8) Byte buffer[8192];
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        for (int burst = 0; burst < 4; ++burst) {
            MIDIPacket* packet = MIDIPacketListInit(list);
            const Byte note[] = { 0x90, 0x3C, 0x40 };
            for (int i = 0; i < 500 && packet; ++i)
                packet = MIDIPacketListAdd(list, sizeof buffer, packet, 0, sizeof note, note);
            MIDISend(output, m_reader, list);
        }
    }

private:
    MIDIEndpointRef m_reader = 0;
};

// Opens the client under a guard: its waits add up to 30 s at most, and a layer stuck opening its
// JACK clients (on the metadata store's lock, say) would hold the run for ever.
bool openGuarded(BusyClient& busy)
{
    const HangGuard guard("opening a MIDI client", 2 * kLimit);
    return busy.open();
}

class JackMIDIClose : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_server.start(m_why, 48000, 256))
            GTEST_SKIP() << m_why;
    }

    // The peers a busy client works with: a sequencer with a note every 10 ms, and a reader.
    bool startPeers()
    {
        return m_sequencer.start({ "jack_midiseq", "Seq", "480", "0", "60", "240" })
            && m_reader.start({ "jack_midi_dump", "Dump" });
    }

    lwtest::JackServer m_server;
    std::string m_why;
    lwtest::JackTool m_sequencer, m_reader;
};

TEST_F(JackMIDIClose, ClientsCloseAndReopenWhileTheServerRunsCyclesAndOtherClientsComeAndGo)
{
    ASSERT_TRUE(startPeers());
    // Clients of other programs open and close all along.
    lwtest::JackTool churn;
    ASSERT_TRUE(churn.start({ "/bin/sh", "-c", "while :; do jack_lsp >/dev/null 2>&1; done" }));
    lwtest::JackTool passing;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        BusyClient busy;
        ASSERT_TRUE(openGuarded(busy)) << serverPorts();
        // A peer that starts or quits as we close: the layer's notification threads run and it
        // rescans the server.
        if (round % 2 == 0)
            passing.start({ "jack_midiseq", "Passing", "4800", "0", "62", "100" });
        else
            passing.stop();
        busy.flood();
        {
            const HangGuard guard("closing the last MIDI client while the server runs", kLimit);
            busy.close();
        }
        EXPECT_TRUE(lwtest::eventually([] { return ourPortsGone() == true; }, kLimit)) << serverPorts();
    }
}

TEST_F(JackMIDIClose, TheLastClientClosesOnceTheServerStoppedAndWhileItStops)
{
    struct Case {
        const char* name;
        bool stopFirst;
    };
    for (const Case& c : { Case { "stopped", true }, Case { "stopping", false } }) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            if (!m_server.running()) {
                ASSERT_TRUE(m_server.start(m_why, 48000, 256)) << m_why;
            }
            ASSERT_TRUE(startPeers());
            BusyClient busy;
            ASSERT_TRUE(openGuarded(busy)) << serverPorts();
            std::thread stopper;
            if (c.stopFirst)
                m_server.stop();
            else
                stopper = std::thread([this] { m_server.stop(); });
            {
                const HangGuard guard(
                    std::string("closing the last MIDI client with the server ") + c.name, kLimit);
                busy.close();
            }
            if (stopper.joinable())
                stopper.join();
            m_sequencer.stop();
            m_reader.stop();
        }
    }
    // The layer opens anew on the next server.
    ASSERT_TRUE(m_server.start(m_why, 48000, 256)) << m_why;
    MIDIClientRef client = 0;
    MIDIEndpointRef source = 0;
    MIDIClientCreate(CFSTR("Next"), nullptr, nullptr, &client);
    MIDISourceCreate(client, CFSTR("Sync Out"), &source);
    EXPECT_TRUE(lwtest::eventually([] { return ourPortsGone() == false; }, kLimit)) << serverPorts();
    const HangGuard guard("closing the last MIDI client on the next server", kLimit);
    MIDIClientDispose(client);
}

} // namespace
