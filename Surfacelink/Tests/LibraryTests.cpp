// The shared library as the program loads it: the entry points, the configuration's keys and the
// client class are all it exports, it takes the stand-ins from its host, and it works on its own.

#include "QZControlSurface.h"

#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>
#include <string>

namespace
{

TEST(SurfacelinkLibrary, ExportsOnlyTheEntryPointsAndTheClientClass)
{
    const std::string plain
        = lwtest::commandOutput(std::string("nm -D --defined-only ") + LW_SURFACELINK_LIBRARY);
    for (const char* name : { "QZControlSurfaceAttach", "QZControlSurfaceAttachDefault",
             "QZControlSurfaceAttachAggregate", "QZControlSurfaceDetach", "QZControlSurfaceUpdate",
             "QZControlSurfaceSuspend", "QZControlSurfaceResume", "QZControlSurfaceConfigurationIsEmpty",
             "QZControlSurfaceCreateDeviceFromConfiguration", "QZControlSurfaceRunConfigurationPanel" })
        EXPECT_NE(plain.find(std::string(" T ") + name + "\n"), std::string::npos) << name << "\n" << plain;

    const std::string demangled
        = lwtest::commandOutput(std::string("nm -D --defined-only -C ") + LW_SURFACELINK_LIBRARY);
    EXPECT_NE(demangled.find("vtable for QZControlSurface::Client"), std::string::npos);
    EXPECT_NE(
        demangled.find("QZControlSurface::Client::Attach(QZControlSurface::Device*)"), std::string::npos);
    // Everything else stays inside: each exported line is one of the above or the client's.
    std::istringstream lines(demangled);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" T ") == std::string::npos && line.find(" V ") == std::string::npos
            && line.find(" W ") == std::string::npos && line.find(" D ") == std::string::npos
            && line.find(" B ") == std::string::npos)
            continue;
        // The configuration's key constants: " D QZCS…Key" and " D QZPort…Key".
        if (line.size() > 3 && line.compare(line.size() - 3, 3, "Key") == 0
            && (line.find(" QZCS") != std::string::npos || line.find(" QZPort") != std::string::npos))
            continue;
        EXPECT_TRUE(line.find("QZControlSurface") != std::string::npos) << line;
        EXPECT_TRUE(
            line.find("Client") != std::string::npos || line.find(" QZControlSurface") != std::string::npos)
            << line;
    }
}

TEST(SurfacelinkLibrary, TakesTheMIDIAndCFStandInsFromItsHost)
{
    const std::string needed
        = lwtest::commandOutput(std::string("nm -D --undefined-only ") + LW_SURFACELINK_LIBRARY);
    for (const char* name :
        { "MIDIClientCreate", "MIDISend", "MIDIPortConnectSource", "CFStringCreateWithCString" })
        EXPECT_NE(needed.find(std::string(" U ") + name + "\n"), std::string::npos) << name << "\n" << needed;
    const std::string all = lwtest::commandOutput(std::string("nm -C ") + LW_SURFACELINK_LIBRARY + " 2>&1");
    EXPECT_EQ(all.find("knownendpoints::"), std::string::npos)
        << "no writer of the known endpoints of its own";
}

TEST(SurfacelinkLibrary, AttachesAnEmptyConfigurationWhenLoadedByItself)
{
    void* library = dlopen(LW_SURFACELINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using AttachAggregate = QZControlSurface::Device* (*)(QZControlSurface::Client*, unsigned long,
        const char* const[], const long[], const long[]);
    using Detach = void (*)(QZControlSurface::Device*);
    auto attach = reinterpret_cast<AttachAggregate>(dlsym(library, "QZControlSurfaceAttachAggregate"));
    auto detach = reinterpret_cast<Detach>(dlsym(library, "QZControlSurfaceDetach"));
    ASSERT_TRUE(attach && detach);
    EXPECT_EQ(dlsym(library, "_ZN16QZControlSurface10DeviceBase13RefreshTracksEb"), nullptr) << "hidden";
    QZControlSurface::Device* device = attach(nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->SupportedTrackCount(), 0u);
    detach(device);
    // Left loaded, as the program leaves it: its default client lives until the process ends.
}

} // namespace
