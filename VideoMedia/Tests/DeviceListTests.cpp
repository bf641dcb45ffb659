// The output device list: what it lists, the active device across builds, and the log levels
// its builds read from the preferences.

#include "OutputDeviceFixtures.h"
#include "OutputLogCapture.h"
#include "ToolOutput.h"
#include "ZRKNDevices.h"

#include <CoreFoundation/CFPreferences.h>
#include <Foundation/Bridge.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <fstream>

namespace
{

// Registers test video outputs, builds the device list from them and checks the devices by their
// persistent names, which stay the same across builds while the device objects do not. Each build
// queries the registered outputs again, stops a running one, replaces the active device with its
// new counterpart and reads the log levels from the preferences. An output counts only while its
// RegisteredOutput lives, so tests control the list through the lifetime of these objects.
class DeviceList : public OutputLogCapture
{
protected:
    std::shared_ptr<ZRKNDevices> list = std::make_shared<ZRKNDevices>();
};

std::vector<QString> persistentNames(const std::vector<std::shared_ptr<ZRKNDevice>>& devices)
{
    std::vector<QString> names;
    for (const auto& d : devices)
        names.push_back(d->unlocalizedName());
    return names;
}

TEST_F(DeviceList, WithoutOutputsOnlyNone)
{
    // The first entry is there even with no hardware and has no component, so code walking the
    // list must expect a null component.
    EXPECT_EQ(persistentNames(list->buildList()), std::vector<QString> { "** None" });
    EXPECT_EQ(list->deviceList().front()->component(), nullptr);
}

TEST_F(DeviceList, EveryModeInOrderAfterNone)
{
    RegisteredOutput card('Lst1', kTestMaker,
        modes({ mode(11, "NTSC", 720, 486, kRate29_97), mode(12, "PAL", 720, 576, 25 << 16),
            mode(13, "1080i", 1920, 1080, kRate29_97) }));
    quicktime::TestVideoOutput::Configuration unsupported
        = modes({ mode(1, "DV50", 720, 480, kRate29_97, { decompressor('dv5n') }) });
    // This output is registered like the card, but its one mode asks for the 'dv5n' decompressor
    // and is missing from the expected names.
    RegisteredOutput dv50('fire', 'vrdn', unsupported);
    EXPECT_EQ(persistentNames(list->buildList()),
        (std::vector<QString> { "** None", "** NTSC", "** PAL", "** 1080i" }));
}

TEST_F(DeviceList, ExcludedTypesAreLeftOut)
{
    RegisteredOutput preview('Desk', 'vrdn',
        modes({ mode(1, "Screen 1", 1280, 720, kRate59_94, {}, true),
            mode(2, "Screen 2", 1280, 720, kRate59_94) }));
    RegisteredOutput card('Lst2', kTestMaker, modes({ mode(1, "Card", 1280, 720, kRate59_94) }));
    // Four entries: the none device, two screens and the card. This first build shows that nothing
    // is excluded until the types are set.
    EXPECT_EQ(list->buildList().size(), 4u);
    // The two bits together remove both 'Desk' modes, and the card stays. The new setting is
    // checked after another build, not on the list already made.
    list->setDisableDeviceTypes(8 + 16);
    EXPECT_EQ(persistentNames(list->buildList()), (std::vector<QString> { "** None", "** Card" }));
}

TEST_F(DeviceList, RebuildStopsTheRunningOutputAndRenewsTheActiveDevice)
{
    // The provider is shared so the test can still ask which mode is running, while the output
    // sits in a unique_ptr so it can be unregistered halfway through.
    auto provider = std::make_shared<quicktime::TestVideoOutput>(
        modes({ mode(21, "A", 720, 486, kRate29_97), mode(22, "B", 720, 576, 25 << 16) }));
    auto output = std::make_unique<RegisteredOutput>('Lst3', kTestMaker, provider);
    list->buildList();
    const auto old = list->deviceForUnlocalizedName("** B");
    ASSERT_NE(old, nullptr);
    list->setActiveDevice(old);
    const DeviceSetupInfo setup;
    old->useDevice(&setup);
    ASSERT_TRUE(old->inUse());
    EXPECT_EQ(provider->begunModeID(), 22);

    // The test's own pointer keeps the old device alive through the rebuild, so its state can be
    // examined: not in use, and its component instance given up.
    list->buildList();
    EXPECT_FALSE(old->inUse());
    EXPECT_EQ(old->componentInstance(), nullptr);
    EXPECT_EQ(provider->begunModeID(), 0) << "the output stopped before the validations";
    const auto fresh = list->activeDevice();
    ASSERT_NE(fresh, nullptr);
    // The active device is a new object for the same component and mode. Code that keeps a device
    // pointer across a build holds a stopped one and should ask the list again.
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->component(), old->component());
    EXPECT_EQ(fresh->modeID(), 22);
    EXPECT_EQ(fresh, list->deviceForUnlocalizedName(old->unlocalizedName())) << "found across builds";
    EXPECT_EQ(list->deviceForUnlocalizedName(fresh->name()), nullptr)
        << "a display name is no persistent name";
    EXPECT_EQ(list->deviceForName(fresh->name()), fresh);

    // An active device that disappears stays active.
    output.reset();
    // Only the none device is listed now, yet the active device is still the vanished one. An
    // active device is therefore not guaranteed to be in the list.
    list->buildList();
    EXPECT_EQ(list->deviceList().size(), 1u);
    EXPECT_EQ(list->activeDevice(), fresh);
}

TEST_F(DeviceList, BuildReadsTheLogLevelsFromThePreferences)
{
    // The preferences file is written directly, so its path is taken from CoreFoundation. The
    // folder may not exist yet and is created first.
    CFStringRef domain
        = CFStringCreateWithCString(nullptr, ZRKNDevice::kPreferencesDomain, kCFStringEncodingUTF8);
    CFStringRef path = _CFPreferencesCopyAppFilePath(domain);
    const QString file = Foundation::toQString(path);
    CFRelease(path);
    QDir().mkpath(QFileInfo(file).path());

    videomedia::setOutputLogLevel(0);
    list->buildList();
    EXPECT_TRUE(g_lines.empty()) << "level 0 and no failures";

    const std::string xml = (QFileInfo(file).path() + "/levels.xml").toStdString();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before plistutil converts it to a binary property list.
    std::ofstream(xml) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Strelkon_LogLevel</key><integer>2</integer>
<key>Strelkon_TestLogLevel</key><integer>7</integer>
</dict></plist>)";
    lwtest::commandOutput("plistutil -i '" + xml + "' -o '" + file.toStdString() + "' -f bin");
    // Both levels are 0 before the build, so the 2 and 7 found afterwards can only come from the
    // file.
    videomedia::setOutputTestLogLevel(0);
    RegisteredOutput card('Lst4', kTestMaker, modes({ mode(1, "Card", 1280, 720, kRate59_94) }));
    list->buildList();
    EXPECT_EQ(videomedia::outputLogLevel(), 2);
    EXPECT_EQ(videomedia::outputTestLogLevel(), 7) << "all three test bits";
    // This message needs level 2, and the level was 0 when the build began. The preferences must
    // therefore be read before the devices are examined.
    EXPECT_NE(
        std::find(g_lines.begin(), g_lines.end(),
            "ZRKNDevice audioDeviceIDForVideoDevice: video out doesn't support getting the associated Core "
            "Audio device."),
        g_lines.end())
        << "a level-2 message";
    // The return value is the level in force, here the stored 2 and not the -1 passed in.
    EXPECT_EQ(ZRKNDevice::setLogLevel(-1), 2);
    EXPECT_EQ(videomedia::outputLogLevel(), 2) << "the preference wins over the argument";
    CFRelease(domain);
}

} // namespace
