// A surface on a private JACK server: a python JACK client whose ports carry a manufacturer, a model
// and the connection to the device that has them is recognised and becomes a MIDI device; what the
// surface writes reaches the device's decoder on its input thread, in order; what the device sends
// shows in jack_midi_dump.

#include "SurfaceFakes.h"

#include <Eventually.h>
#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace
{

using namespace surfacetest;
using Bytes = std::vector<Byte>;

using lwtest::eventually;

std::string stringProperty(MIDIObjectRef object, CFStringRef property)
{
    CFStringRef value = nullptr;
    if (MIDIObjectGetStringProperty(object, property, &value) != 0 || !value)
        return {};
    char text[512] = {};
    CFStringGetCString(value, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(value);
    return text;
}

// The outside endpoint named name of the JACK client device, or 0.
MIDIEndpointRef endpointOf(const std::string& device, const std::string& name, bool source)
{
    const ItemCount count = source ? MIDIGetNumberOfSources() : MIDIGetNumberOfDestinations();
    for (ItemCount i = 0; i < count; ++i) {
        const MIDIEndpointRef endpoint = source ? MIDIGetSource(i) : MIDIGetDestination(i);
        MIDIEntityRef entity = 0;
        MIDIDeviceRef owner = 0;
        MIDIEndpointGetEntity(endpoint, &entity);
        MIDIEntityGetDevice(entity, &owner);
        if (stringProperty(endpoint, kMIDIPropertyName) == name
            && stringProperty(owner, kMIDIPropertyName) == device)
            return endpoint;
    }
    return 0;
}

// Recognises a surface by its maker and model, as the real surfaces' factories do; the endpoint
// test is the inherited one.
class DeskFactory : public TinyFactory
{
public:
    DeskFactory()
        : TinyFactory("Desk")
    {
    }
    bool LooksLikeDevice(MIDIObjectRef object) override
    {
        return StringPropertyContains(object, kMIDIPropertyManufacturer, "Tinkerworks")
            && StringPropertyContains(object, kMIDIPropertyModel, "Desk 8");
    }
};

class SurfaceJack : public ::testing::Test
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

    static void setPortProperty(const std::string& port, const std::string& key, const std::string& value)
    {
        // After "--" a negative ID is no option.
        lwtest::commandOutput(
            "jack_property --port -s -- '" + port + "' urn:loopwright:midi:" + key + " '" + value + "' 2>&1");
    }

    static inline lwtest::JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
    MIDIClientRef watch = 0;
};

TEST_F(SurfaceJack, APeerWithMakerAndModelBecomesADeviceThatHearsAndSpeaksToIt)
{
    lwtest::ScratchDir scratch;
    const std::string trigger = (scratch.path() / "go").string();
    lwtest::JackTool peer;
    ASSERT_TRUE(peer.start(
        { "/usr/bin/python3", LW_SURFACE_PEER, trigger, "90017f", "e2003f", "f0010203f7", "90037f" }));
    ASSERT_TRUE(eventually([] {
        return endpointOf("SurfacePeer", "out", true) != 0 && endpointOf("SurfacePeer", "in", false) != 0;
    })) << "the peer's ports are seen";
    const MIDIEndpointRef out = endpointOf("SurfacePeer", "out", true);
    const MIDIEndpointRef in = endpointOf("SurfacePeer", "in", false);
    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    MIDIEndpointGetEntity(out, &entity);
    MIDIEntityGetDevice(entity, &device);
    const std::string deviceID = std::to_string(uniqueIDOf(device));
    for (const char* port : { "SurfacePeer:out", "SurfacePeer:in" }) {
        setPortProperty(port, "manufacturer", "Tinkerworks");
        setPortProperty(port, "model", "Desk 8");
        setPortProperty(port, "connection-unique-ids", deviceID);
    }

    DeskFactory factory;
    LoggingClient client(8); // outlives the device
    ASSERT_TRUE(eventually([&] {
        return factory.LooksLikeDeviceEndpoint(out) && factory.LooksLikeDeviceEndpoint(in);
    })) << "the metadata reaches the endpoints";
    std::unique_ptr<Device> made(MIDIDeviceRegistrar::CreateDefaultMIDI());
    auto* surface = dynamic_cast<TinyMIDISurface*>(made.get());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->Destination(), in);
    surface->SetClient(&client, false);
    surface->RefreshTracks(true); // the first send makes our port, connected to the peer
    client.takeLog();

    // The surface plays.
    std::ofstream(trigger).put('\n');
    std::vector<TinyMIDISurface::Decoded> decoded;
    ASSERT_TRUE(eventually([&] {
        for (auto& d : surface->takeDecoded())
            decoded.push_back(std::move(d));
        return decoded.size() >= 4;
    })) << decoded.size()
        << " messages";
    const std::vector<Bytes> expected = { { 0x90, 0x01, 0x7F }, { 0xE2, 0x00, 0x3F },
        { 0xF0, 0x01, 0x02, 0x03, 0xF7 }, { 0x90, 0x03, 0x7F } };
    ASSERT_EQ(decoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(decoded[i].bytes, expected[i]) << i;
        EXPECT_NE(decoded[i].thread, std::this_thread::get_id()) << "decoded on the input thread";
    }
    EXPECT_THAT(client.takeLog(), testing::ElementsAre("mute 1 1", "level 2 0.4922", "mute 3 1"));

    // The surface hears the host: the device's port, connected to the peer, shows in a dump too.
    std::string ours;
    ASSERT_TRUE(eventually([&] {
        const std::string listed = lwtest::commandOutput("jack_lsp -c SurfacePeer:in 2>&1");
        const std::size_t line = listed.find("\n   ");
        if (line == std::string::npos)
            return false;
        ours = listed.substr(line + 4);
        ours = ours.substr(0, ours.find('\n'));
        return true;
    }));
    const std::string dumpPath = (scratch.path() / "dump.txt").string();
    lwtest::JackTool dump;
    ASSERT_TRUE(dump.start({ "jack_midi_dump", "Dump" }, dumpPath));
    ASSERT_TRUE(eventually([] {
        return lwtest::commandOutput("jack_lsp 2>/dev/null").find("Dump:input") != std::string::npos;
    }));
    lwtest::commandOutput("jack_connect '" + ours + "' Dump:input 2>&1");
    auto dumped = [&] {
        std::ifstream file(dumpPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    ASSERT_TRUE(eventually([&] {
        surface->SetTrackLevel(5, 1.0f);
        return dumped().find("e5 7f 7f") != std::string::npos;
    })) << dumped();
}

} // namespace
