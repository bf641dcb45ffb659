// Desks of the Mackie Control family on a private JACK server, played by a python JACK client whose
// ports carry the unit's maker and model: a main unit and an extender attached as one wide surface,
// and a Cadentia unit that must pass the host-connection exchange first.

#include "QZMackieControl.h"
#include "SurfaceFakes.h"

#include <Eventually.h>
#include <JackServer.h>
#include <MIDIObjectNames.h>
#include <TestScratch.h>
#include <TestSkips.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace
{

using lwtest::readFile;

using namespace surfacetest;
using namespace QZControlSurface::Devices;
using Bytes = std::vector<Byte>;

using lwtest::eventually;

std::string hex(const Bytes& bytes)
{
    std::string text;
    char two[3];
    for (Byte b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

void writeMessages(const std::filesystem::path& path, const std::vector<Bytes>& messages)
{
    std::ofstream file(path.string() + ".part");
    for (const Bytes& message : messages)
        file << hex(message) << "\n";
    file.close();
    std::filesystem::rename(path.string() + ".part", path);
}

Bytes label(Byte id, Byte position, const std::string& six)
{
    Bytes message = { 0xF0, 0x00, 0x00, 0x66, id, 0x12, position };
    message.insert(message.end(), six.begin(), six.end());
    message.push_back(0xF7);
    return message;
}

// One unit of the peer: its endpoints, named by the MIDI layer after the JACK client.
struct Desk {
    std::string name;
    MIDIEndpointRef out = 0, in = 0;

    void find()
    {
        out = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", name);
        in = lwtest::waitForEndpoint(MIDIGetNumberOfDestinations, MIDIGetDestination, "in", name);
    }
    // Maker, model and the connection to the unit's own device, on both ports.
    void describe(const std::string& maker, const std::string& model) const
    {
        MIDIEntityRef entity = 0;
        MIDIDeviceRef device = 0;
        MIDIEndpointGetEntity(out, &entity);
        MIDIEntityGetDevice(entity, &device);
        const std::string deviceID = std::to_string(uniqueIDOf(device));
        for (const char* port : { ":out", ":in" }) {
            set(name + port, "manufacturer", maker);
            set(name + port, "model", model);
            set(name + port, "connection-unique-ids", deviceID);
        }
    }
    static void set(const std::string& port, const std::string& key, const std::string& value)
    {
        lwtest::commandOutput(
            "jack_property --port -s -- '" + port + "' urn:loopwright:midi:" + key + " '" + value + "' 2>&1");
    }
};

class MackieJack : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new lwtest::JackServer;
        s_ready = s_server->startOnTime(s_why);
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
        // A client of our own opens the MIDI layer's JACK connection, so outside ports are seen.
        ASSERT_EQ(MIDIClientCreate(CFSTR("Watch"), nullptr, nullptr, &watch), 0);
    }
    void TearDown() override
    {
        if (watch)
            MIDIClientDispose(watch);
    }

    // Starts the peer with the units "name:kind".
    void startPeer(const std::vector<std::string>& units)
    {
        std::vector<std::string> arguments = { "/usr/bin/python3", LW_DESK_PEER, scratch.path().string() };
        arguments.insert(arguments.end(), units.begin(), units.end());
        ASSERT_TRUE(peer.start(arguments));
    }
    std::filesystem::path file(const std::string& name) const { return scratch.path() / name; }

    // A main unit and an extender, found and described, until the factories take them.
    void startMainAndExtender(Desk& main, Desk& extender)
    {
        startPeer({ "DeskMain:mackie", "DeskXT:mackie" });
        main.find();
        extender.find();
        main.describe("Mackie", "Control");
        extender.describe("Mackie", "Control XT");
        ASSERT_TRUE(eventually([&] {
            return sMackieControlFactory.LooksLikeDeviceEndpoint(main.out)
                && sMackieControlXTFactory.LooksLikeDeviceEndpoint(extender.in);
        })) << "the metadata reaches the endpoints";
    }
    static Device* attachMainAndExtender(MackieClient& client, const Desk& main, const Desk& extender)
    {
        const std::string mainType = sMackieControlFactory.GetTypeName();
        const std::string extenderType = sMackieControlXTFactory.GetTypeName();
        const char* const types[] = { mainType.c_str(), extenderType.c_str() };
        const long inputs[] = { uniqueIDOf(main.out), uniqueIDOf(extender.out) };
        const long outputs[] = { uniqueIDOf(main.in), uniqueIDOf(extender.in) };
        return QZControlSurfaceAttachAggregate(&client, 2, types, inputs, outputs);
    }

    static inline lwtest::JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
    MIDIClientRef watch = 0;
    lwtest::ScratchDir scratch;
    lwtest::JackTool peer;
};

TEST_F(MackieJack, AMainUnitAndAnExtenderMixAsOneSurface)
{
    Desk main { "DeskMain" }, extender { "DeskXT" };
    ASSERT_NO_FATAL_FAILURE(startMainAndExtender(main, extender));

    MackieClient client(24); // outlives the device
    client.tracks[8].label = "Kick";
    client.tracks[8].level = 1.0f;
    client.tracks[9].mute = true;
    client.tracks[16].label = "Piano";
    client.tracks[19].level = 1.0f;
    Device* device = attachMainAndExtender(client, main, extender);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->SupportedTrackCount(), 16u);
    device->SetBankTrackOffset(8);

    // The refresh, as the encoding gives it: the main unit shows tracks 8 to 15 under bank
    // number 9, the extender tracks 16 to 23 under 17.
    const std::string spaces(55, ' ');
    const std::vector<Bytes> mainExpected = { { 0xE0, 0x23, 0x61 }, { 0xB0, 0x30, 0x46 },
        { 0x90, 0x11, 0x7F }, { 0xE8, 0x00, 0x00 }, { 0xB0, 0x4A, 0x39 }, { 0xB0, 0x4B, 0x20 },
        label(0x14, 0x00, spaces), label(0x14, 0x38, spaces), label(0x14, 0x00, "Kick  ") };
    const std::vector<Bytes> extenderExpected
        = { { 0xE3, 0x23, 0x61 }, { 0xB0, 0x4A, 0x37 }, { 0xB0, 0x4B, 0x31 }, label(0x15, 0x00, "Piano ") };
    writeMessages(file("DeskMain.expect"), mainExpected);
    writeMessages(file("DeskXT.expect"), extenderExpected);
    // Our output ports are made and connected by their first send; refresh until both units
    // have heard a whole refresh.
    ASSERT_TRUE(eventually([&] {
        device->RefreshTracks(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::filesystem::exists(file("DeskMain.ok")) && std::filesystem::exists(file("DeskXT.ok"));
    })) << "main unit got:\n"
        << readFile(file("DeskMain.got")) << "extender got:\n"
        << readFile(file("DeskXT.got"));

    // The desks play: fader 3 of the extender, the mute switch of the main unit's strip 1, the jog
    // wheel one step forward.
    client.takeLog();
    writeMessages(file("DeskXT.play"), { { 0xE3, 0x7F, 0x7F } });
    writeMessages(file("DeskMain.play"), { { 0x90, 0x11, 0x7F }, { 0xB0, 0x3C, 0x01 } });
    std::ofstream(file("go")).put('\n');
    std::vector<std::string> log;
    ASSERT_TRUE(eventually([&] {
        for (std::string& line : client.takeLog())
            log.push_back(std::move(line));
        return log.size() >= 3;
    })) << testing::PrintToString(log);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string> { "level 19 3.1623", "mute 9 0", "scrub forward" }));

    // The extender's bytes show in a dump too.
    std::string ours;
    ASSERT_TRUE(eventually([&] {
        const std::string listed = lwtest::commandOutput("jack_lsp -c DeskXT:in 2>&1");
        const std::size_t line = listed.find("\n   ");
        if (line == std::string::npos)
            return false;
        ours = listed.substr(line + 4);
        ours = ours.substr(0, ours.find('\n'));
        return true;
    }));
    const std::filesystem::path dumpPath = file("dump.txt");
    lwtest::JackTool dump;
    ASSERT_TRUE(dump.start({ "jack_midi_dump", "Dump" }, dumpPath.string()));
    ASSERT_TRUE(eventually([] {
        return lwtest::commandOutput("jack_lsp 2>/dev/null").find("Dump:input") != std::string::npos;
    }));
    lwtest::commandOutput("jack_connect '" + ours + "' Dump:input 2>&1");
    ASSERT_TRUE(eventually([&] {
        device->RefreshTracks(false);
        const std::string dumped = readFile(dumpPath);
        return dumped.find("e3 23 61") != std::string::npos && dumped.find("b0 4a 37") != std::string::npos;
    })) << readFile(dumpPath);
    QZControlSurfaceDetach(device);
}

TEST_F(MackieJack, ACadentiaUnitIsAttachedOnlyAfterItConfirms)
{
    startPeer({ "DeskCadentia:cadentia11", "DeskQuiet:silent" });
    Desk cadentia { "DeskCadentia" }, quiet { "DeskQuiet" };
    cadentia.find();
    quiet.find();
    cadentia.describe("Emvoro", "Cadentia Control XT");
    quiet.describe("Emvoro", "Cadentia Control");
    ASSERT_TRUE(eventually([&] {
        return sCadentiaControlFactory.LooksLikeDeviceEndpoint(cadentia.in)
            && sCadentiaControlFactory.LooksLikeDeviceEndpoint(quiet.in);
    }));
    auto counts = [&](const std::string& unit) {
        std::istringstream text(readFile(file(unit + ".count")));
        std::vector<int> numbers(4, -1);
        text >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3];
        return numbers;
    };

    MackieClient client(8); // outlives the device
    const std::string type = sCadentiaControlFactory.GetTypeName();
    Device* device
        = QZControlSurfaceAttach(&client, type.c_str(), uniqueIDOf(cadentia.out), uniqueIDOf(cadentia.in));
    ASSERT_NE(device, nullptr);
    auto* desk = dynamic_cast<CadentiaControl*>(device);
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->DeviceID(), 0x11) << "the unit confirmed as an extender";
    EXPECT_FALSE(desk->CanShowTimecode());
    ASSERT_TRUE(eventually([&] { return counts("DeskCadentia")[3] == 1; }))
        << "the unit checked one right response: " << testing::PrintToString(counts("DeskCadentia"));
    EXPECT_EQ(counts("DeskCadentia")[2], 1);
    EXPECT_EQ(counts("DeskCadentia")[0], 1) << "confirmed in the first attempt";
    EXPECT_EQ(counts("DeskCadentia")[1], 1);

    // After the exchange the unit's switches reach the host.
    client.takeLog();
    writeMessages(file("DeskCadentia.play"), { { 0x90, 0x12, 0x7F } });
    std::ofstream(file("go")).put('\n');
    std::vector<std::string> log;
    ASSERT_TRUE(eventually([&] {
        log = client.takeLog();
        return !log.empty();
    }));
    EXPECT_EQ(log, std::vector<std::string> { "mute 2 1" });
    QZControlSurfaceDetach(device);

    // A unit that never answers is refused after four attempts, each asking both models.
    EXPECT_EQ(
        QZControlSurfaceAttach(&client, type.c_str(), uniqueIDOf(quiet.out), uniqueIDOf(quiet.in)), nullptr);
    ASSERT_TRUE(eventually([&] { return counts("DeskQuiet")[1] >= 4; }))
        << testing::PrintToString(counts("DeskQuiet")) << readFile(file("DeskQuiet.got"));
    const std::vector<int> silent = counts("DeskQuiet");
    EXPECT_EQ(silent[0], 4) << "one pair per attempt";
    EXPECT_EQ(silent[1], 4);
    EXPECT_EQ(silent[2], 0);
}

// The child: a desk still attached when the server quits, as when the server crashes under a
// running program that is then quit.
TEST_F(MackieJack, ChildEndsWithADeskAttachedToAServerThatQuit)
{
    if (!std::getenv("LW_MACKIE_CHILD"))
        LW_DESIGN_SKIP() << "run by AProgramWhoseServerQuitEndsCleanly";
    Desk main { "DeskMain" }, extender { "DeskXT" };
    ASSERT_NO_FATAL_FAILURE(startMainAndExtender(main, extender));
    static MackieClient client(24); // outlives the device, which is never detached
    Device* device = attachMainAndExtender(client, main, extender);
    ASSERT_NE(device, nullptr);
    device->RefreshTracks(true);
    ASSERT_TRUE(eventually([&] { return !readFile(file("DeskXT.got")).empty(); }));
    std::printf("attached\n");
}

TEST_F(MackieJack, AProgramWhoseServerQuitEndsCleanly)
{
    const std::string run = lwtest::commandOutput("LW_MACKIE_CHILD=1 /proc/" + std::to_string(getpid())
        + "/exe --gtest_filter=MackieJack.ChildEndsWithADeskAttachedToAServerThatQuit 2>&1; echo exit $?");
    EXPECT_NE(run.find("attached"), std::string::npos) << run;
    EXPECT_NE(run.find("exit 0"), std::string::npos) << run;
}

} // namespace
