// The shared library in a host that uses the MIDI layer too, on a private JACK server: the surface
// it attaches talks through the host's MIDI layer, so the server sees one set of our ports.

#include "QZMackieControl.h"
#include "SurfaceFakes.h"

#include <Eventually.h>
#include <JackServer.h>
#include <MIDIObjectNames.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace
{

using namespace surfacetest;

using lwtest::eventually;

// The clients of the server that own a port, by name.
std::set<std::string> portOwners()
{
    std::set<std::string> owners;
    std::istringstream lines(lwtest::commandOutput("jack_lsp 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t colon = line.find(':'); colon != std::string::npos)
            owners.insert(line.substr(0, colon));
    return owners;
}

TEST(SurfacelinkLibraryJack, ASurfaceOfTheLibraryUsesItsHostsMIDIClientOnTheServer)
{
    lwtest::JackServer server;
    std::string why;
    if (!server.start(why, 48000, 256))
        GTEST_SKIP() << why;
    MIDIClientRef host = 0;
    ASSERT_EQ(MIDIClientCreate(CFSTR("Host"), nullptr, nullptr, &host), 0);
    lwtest::ScratchDir scratch;
    lwtest::JackTool peer;
    ASSERT_TRUE(peer.start({ "/usr/bin/python3", LW_DESK_PEER, scratch.path().string(), "Desk:mackie" }));
    const MIDIEndpointRef out = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", "Desk");
    const MIDIEndpointRef in
        = lwtest::waitForEndpoint(MIDIGetNumberOfDestinations, MIDIGetDestination, "in", "Desk");

    void* library = dlopen(LW_SURFACELINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Attach = Device* (*)(Client*, const char*, long, long);
    using Detach = void (*)(Device*);
    auto attach = reinterpret_cast<Attach>(dlsym(library, "QZControlSurfaceAttach"));
    auto detach = reinterpret_cast<Detach>(dlsym(library, "QZControlSurfaceDetach"));
    ASSERT_TRUE(attach && detach);
    MackieClient client(8);
    const std::string type = QZControlSurface::Devices::sMackieControlFactory.GetTypeName();
    Device* device = attach(&client, type.c_str(), uniqueIDOf(out), uniqueIDOf(in));
    ASSERT_NE(device, nullptr);
    device->RefreshTracks(true);
    // The surface's input and output ports, wherever they are, connect to the desk.
    EXPECT_TRUE(eventually([] {
        const std::string heard = lwtest::commandOutput("jack_lsp -c 2>/dev/null");
        return heard.find("Desk:in\n   Loopwright") != std::string::npos
            && heard.find("Desk:out\n   Loopwright") != std::string::npos;
    })) << lwtest::commandOutput("jack_lsp -c 2>/dev/null");

    std::set<std::string> ours;
    for (const std::string& owner : portOwners())
        if (owner.rfind("Loopwright", 0) == 0)
            ours.insert(owner);
    EXPECT_EQ(ours, (std::set<std::string> { "Loopwright MIDI", "Loopwright MIDI Input" }))
        << "no second connection to the server";
    detach(device);
    MIDIClientDispose(host);
    // The library stays loaded, as the program leaves it.
}

} // namespace
