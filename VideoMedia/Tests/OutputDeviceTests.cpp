// External output devices: validation from the mode list, classification, opening, the
// frame-rate arithmetic and the codec choice.

#include "OutputDeviceFixtures.h"
#include "OutputLogCapture.h"
#include "ZRKNDevice.h"

#include <QuickTime/IsochronousDataHandler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Covers external output devices from validation to codec choice. Tests register an output with a
// made-up mode list, validate a device for a mode index and compare its getters with the list. Log
// lines collect in g_lines, which is cleared before a step whose messages matter. The access
// struct writes private state that a test cannot otherwise reach, such as frame scales or a
// component instance. Open instances and DV sinks are shared by the whole process, so tests that
// touch them put them back before they end.
struct ZRKNDeviceTestAccess {
    static void setScales(ZRKNDevice& device, SInt32 appScale, SInt32 appDuration, SInt32 deviceScale,
        SInt32 deviceDuration, bool rateConversion, SInt32 appFramebase)
    {
        // A rate is scale over duration: 2997 over 125 is 23.976 frames a second. The app pair
        // describes the application's frames and the device pair those of the output.
        device.m_appTimeScale = appScale;
        device.m_appFrameDuration = appDuration;
        device.m_deviceInputTimeScale = deviceScale;
        device.m_deviceInputFrameDuration = deviceDuration;
        device.m_doingRateConversion = rateConversion;
        device.m_appOutputSetup.framebase = appFramebase;
    }
    static void setInstance(ZRKNDevice& device, ComponentInstance instance)
    {
        // Plants an instance without going through openComponent, so the process-wide record of
        // the open instance does not know of it.
        device.m_componentInstance = instance;
    }
};

namespace
{

// True if some line begins with the text. rfind from position 0 can match only there, so the tail
// of a line, such as its newline or further values, may differ.
bool logged(const std::string& start)
{
    return std::any_of(
        g_lines.begin(), g_lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

class OutputDevice : public OutputLogCapture
{
protected:
    OutputDevice()
        : OutputLogCapture(1)
    {
    }
};

TEST_F(OutputDevice, ModeIndexOutsideTheListMakesNoDevice)
{
    RegisteredOutput output(
        'Tst1', kTestMaker, modes({ mode(4, "A", 720, 486, kRate29_97), mode(5, "B", 720, 576, 25 << 16) }));
    // Indexes count from 1, so 0 and 3 lie just outside a list of two.
    for (const SInt32 index : { 0, 3 }) {
        g_lines.clear();
        EXPECT_EQ(ZRKNDevice::deviceValidatedForComponent(output.component(), index), nullptr);
        ASSERT_FALSE(g_lines.empty());
        EXPECT_EQ(g_lines.front(),
            "ZRKNDevice initValidatedForComponent: Bad modeIndex " + std::to_string(index) + ", total 2.\n");
    }
    // The index is a position in the list, not a mode ID: position 2 holds the mode with ID 5.
    const auto second = ZRKNDevice::deviceValidatedForComponent(output.component(), 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->modeID(), 5);
    EXPECT_EQ(second->displayModeCount(), 2);
    EXPECT_EQ(second->componentInstance(), nullptr) << "validation closes the component";
}

TEST_F(OutputDevice, RefreshRateGivesFrameBaseAndNTSCFlag)
{
    // Rates are 16.16 fixed point: 0x001D8000 is 29 + 0x8000/0x10000 = 29.5. In these cases a rate
    // with a fraction gives the next whole number and sets the flag, while a whole rate gives
    // itself and leaves the flag clear.
    struct Case {
        Fixed listed;
        SInt32 framebase;
        bool ntsc;
    } const cases[] = {
        { 0x001D8000, 30, true }, // 29.5 counts as 29.97
        { 30 << 16, 30, false },
        { 0x0017F9DB, 24, true }, // 23.976
        { kRate59_94, 60, true },
        { 25 << 16, 25, false },
    };
    for (const Case& c : cases) {
        RegisteredOutput output('Tst2', kTestMaker, modes({ mode(1, "M", 720, 486, c.listed) }));
        const auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->frameRate(), c.listed) << "the listed rate is kept";
        EXPECT_EQ(device->framebase(), c.framebase) << c.listed;
        EXPECT_EQ(device->ntscrate(), c.ntsc) << c.listed;
    }
}

TEST_F(OutputDevice, NamesAndCapabilitiesComeFromTheModeAndComponent)
{
    auto config = modes({ mode(1, "Card 720p", 1280, 720, kRate59_94) });
    // These two selectors are what make hasOptions and handlesAnamorphic true below; the echo port
    // and progressive answers stay false because nothing here announces them.
    config.selectors = { kQTVideoOutputCustomConfigureDisplaySelect, kQTVideoOutputSetAnamorphicSelect };
    RegisteredOutput card('Tst3', kTestMaker, config);
    auto device = ZRKNDevice::deviceValidatedForComponent(card.component(), 1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->unlocalizedName(), "** Card 720p");
    // The shown name loses the "** " mark of the unlocalized one and gains the size of the mode.
    EXPECT_EQ(device->name(), QString::fromUtf8("Card 720p (1280 × 720)"));
    EXPECT_EQ(device->width(), 1280);
    EXPECT_EQ(device->height(), 720);
    EXPECT_EQ(device->pixelType(), OSType('2vuy'));
    EXPECT_TRUE(device->hasOptions());
    EXPECT_FALSE(device->hasEchoPort());
    EXPECT_TRUE(device->handlesAnamorphic());
    EXPECT_FALSE(device->handlesProgressive());
    EXPECT_EQ(device->deviceFrameLatency(), 0);

    RegisteredOutput preview(
        'Desk', 'vrdn', modes({ mode(1, "Screen 1 720p", 1280, 720, kRate59_94, {}, true) }));
    device = ZRKNDevice::deviceValidatedForComponent(preview.component(), 1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), "Screen 1 720p") << "a preview's name carries no size";
    EXPECT_EQ(device->deviceFrameLatency(), -1);

    const auto none = ZRKNDevice::deviceNone();
    EXPECT_EQ(none->name(), "None");
    EXPECT_EQ(none->unlocalizedName(), "** None");
    EXPECT_FALSE(none->isSupported());
    // The setter puts "** " in front without looking for one already there, so it must be given
    // the bare name.
    none->_setUnlocalizedName(none->unlocalizedName());
    EXPECT_EQ(none->unlocalizedName(), "** ** None");
}

// A provider whose mode list holds, as its second decompressor, an entry of a given size and value.
class BrokenDecompressorList : public quicktime::TestVideoOutput
{
public:
    // The mode starts with two good decompressors, so that a second entry exists to be
    // overwritten.
    BrokenDecompressorList(long entrySize, Component value)
        : TestVideoOutput(
            modes({ mode(1, "DV", 720, 480, kRate29_97, { decompressor('dvc '), decompressor('dvc ') }) }))
        , m_entrySize(entrySize)
        , m_value(value)
    {
    }
    // Takes the well-formed list and rewrites one atom in it: first mode, second decompressor
    // entry, its component. The rest stays valid, so a failure can come only from that entry.
    QTAtomContainer displayModeList() override
    {
        QTAtomContainer list = TestVideoOutput::displayModeList();
        const QTAtom item
            = QTFindChildByIndex(list, kParentAtomIsContainer, kQTVODisplayModeItem, 1, nullptr);
        const QTAtom entry = QTFindChildByIndex(list, item, kQTVODecompressors, 2, nullptr);
        const QTAtom cmpt = QTFindChildByIndex(list, entry, kQTVODecompressorComponent, 1, nullptr);
        // 16 bytes is the largest size tried, so each size reads within the buffer. The component
        // value comes first and zeros follow; size 4 stores only its first four bytes.
        char bytes[16] = {};
        std::memcpy(bytes, &m_value, sizeof m_value);
        QTSetAtomData(list, cmpt, m_entrySize, bytes);
        return list;
    }

private:
    long m_entrySize;
    Component m_value;
};

TEST_F(OutputDevice, DecompressorEntryOfAnotherSizeLeavesTheDeviceWithoutDecompressors)
{
    struct Case {
        long size;
        Component value;
    };
    // Three entries have the wrong size; the last has the right size but a value that names no
    // component.
    const Case cases[] = {
        { 4, decompressor('dvc ') }, // the size of a 32-bit component
        { 16, decompressor('dvc ') }, { 0, nullptr },
        { long(sizeof(Component)), reinterpret_cast<Component>(std::uintptr_t(0x5eed0000)) }, // no component
    };
    for (const Case& c : cases) {
        const long size = c.size;
        g_lines.clear();
        RegisteredOutput output('fire', 'vrdn', std::make_shared<BrokenDecompressorList>(c.size, c.value));
        const auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        ASSERT_NE(device, nullptr) << size;
        // Zero, not one: a bad second entry also costs the device its good first one.
        EXPECT_EQ(device->decompressorCount(), 0);
        EXPECT_TRUE(device->decompressorArray().empty());
        EXPECT_TRUE(logged("Failed to get decompressors.")) << size;
        EXPECT_EQ(device->deviceType(), 0) << "a DV device without decompressors is no DV25 or DV50";
        EXPECT_FALSE(device->isSupported());
    }
    // The control case: the same rewriting with the right size and a real component keeps both
    // entries, so the results above come from the entry and not from the rewriting.
    RegisteredOutput whole('fire', 'vrdn',
        std::make_shared<BrokenDecompressorList>(long(sizeof(Component)), decompressor('dvc ')));
    const auto device = ZRKNDevice::deviceValidatedForComponent(whole.component(), 1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->decompressorCount(), 2);
    EXPECT_EQ(device->deviceType(), ZRKNDevice::kDeviceTypeDV25);
}

TEST_F(OutputDevice, ClassificationFollowsComponentAndDecompressors)
{
    struct Case {
        OSType subtype, maker;
        std::vector<Component> codecs;
        bool main;
        SInt32 type;
        bool xqd, xqdMain;
    };
    // The type is a sum of flags, so a main 'Desk' output is 8 + 32 = 40. Both codes count: 'Desk'
    // from another maker gets a plain 32 even when main. The whole decompressor list counts too:
    // 'Othr' with 'dvc ' first and '2vuy' second still gets 32, but 0 with 'dvc ' alone.
    const Case cases[] = {
        { 'Desk', 'vrdn', {}, true, 8 + 32, true, true },
        { 'Desk', 'vrdn', {}, false, 16 + 32, true, false },
        { 'fire', 'vrdn', { decompressor('dv5p') }, false, 2, false, false },
        { 'fire', 'vrdn', { decompressor('dvcp') }, false, 1, false, false },
        { 'DVHD', 'DVHD', { decompressor('2vuy') }, false, 4, false, false },
        { 'Othr', kTestMaker, { decompressor('dvc '), decompressor('2vuy') }, false, 32, false, false },
        { 'Othr', kTestMaker, { decompressor('dvc ') }, false, 0, false, false },
        { 'Desk', kTestMaker, { decompressor('2vuy') }, true, 32, false, false },
        { 'Alpn', 'vrdn', { decompressor('2vuy') }, false, 32 + 64, false, false },
        { 'KonX', 'AjaV', { decompressor('2vuy') }, false, 32 + 128, false, false },
    };
    for (const Case& c : cases) {
        RegisteredOutput output(
            c.subtype, c.maker, modes({ mode(3, "M", 1920, 1080, kRate29_97, c.codecs, c.main) }));
        const auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        ASSERT_NE(device, nullptr);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(device->deviceType(), c.type);
        EXPECT_EQ(device->isXQD(), c.xqd);
        EXPECT_EQ(device->isXQDMain(), c.xqdMain);
    }
}

TEST_F(OutputDevice, DVDevicesAreSupportedOnlyWhileASinkIsConfigured)
{
    RegisteredOutput dv25(
        'fire', 'vrdn', modes({ mode(1, "NTSC", 720, 480, kRate29_97, { decompressor('dvc ') }) }));
    RegisteredOutput dv50(
        'fire', 'vrdn', modes({ mode(1, "DV50", 720, 480, kRate29_97, { decompressor('dv5n') }) }));
    const auto device25 = ZRKNDevice::deviceValidatedForComponent(dv25.component(), 1);
    const auto device50 = ZRKNDevice::deviceValidatedForComponent(dv50.component(), 1);
    ASSERT_TRUE(device25 && device50);
    EXPECT_TRUE(device25->isDVAudio());
    EXPECT_EQ(device25->deviceFrameLatency(), 3);

    // The sink list belongs to the process, so the test first empties it and empties it again at
    // the end for the tests that follow.
    IDHSetDVSinks(nullptr, 0);
    EXPECT_EQ(ZRKNDevice::countDVDevices(), 0);
    EXPECT_FALSE(device25->isSupported());
    const char* sinks[] = { "/dev/null" };
    IDHSetDVSinks(sinks, 1);
    EXPECT_EQ(ZRKNDevice::countDVDevices(), 1);
    // The same device object now answers differently, so support is worked out at the call and not
    // kept from validation.
    EXPECT_TRUE(device25->isSupported());
    EXPECT_FALSE(device50->isSupported()) << "DV50 is never supported";
    IDHSetDVSinks(nullptr, 0);
}

TEST_F(OutputDevice, OnlyOneComponentOpensAtATime)
{
    RegisteredOutput output(
        'Tst4', kTestMaker, modes({ mode(1, "A", 720, 486, kRate29_97), mode(2, "B", 720, 576, 25 << 16) }));
    const auto a = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
    const auto b = ZRKNDevice::deviceValidatedForComponent(output.component(), 2);
    ASSERT_TRUE(a && b);

    g_lines.clear();
    const ComponentInstance instance = a->openComponent();
    ASSERT_NE(instance, nullptr);
    long selected = 0;
    // Asks the instance itself which mode it has, rather than trusting the device's own record.
    QTVideoOutputGetDisplayMode(instance, &selected);
    EXPECT_EQ(selected, 1) << "opening selects the device's mode";
    EXPECT_EQ(b->openComponent(), nullptr);
    EXPECT_TRUE(logged("ZRKNDevice openComponent: There is already a different component open."));
    // Opening again from the same device hands back the instance it has, with a log line, and one
    // close is still enough.
    EXPECT_EQ(a->openComponent(), instance);
    EXPECT_TRUE(logged("ZRKNDevice openComponent: This component is already open!"));
    // Validation has to open the component for itself, so it is refused while the process's one
    // instance is taken, even for a mode that is in the list.
    EXPECT_EQ(ZRKNDevice::deviceValidatedForComponent(output.component(), 2), nullptr)
        << "no validation while another device is open";

    a->closeComponent();
    EXPECT_EQ(a->componentInstance(), nullptr);
    EXPECT_NE(b->openComponent(), nullptr) << "closing frees the process's one instance";
    b->closeComponent();

    g_lines.clear();
    // Both devices are closed by now, so the planted instance cannot match the process-wide one.
    // closeComponent reports that, yet still clears the device's own field.
    ZRKNDeviceTestAccess::setInstance(*a, OpenComponent(output.component()));
    a->closeComponent();
    EXPECT_TRUE(logged("ZRKNDevice closeComponent: This instance didn't match the global instance!"));
    EXPECT_EQ(a->componentInstance(), nullptr);
}

TEST_F(OutputDevice, BaseToScaleTable)
{
    // The rate is scale over duration. At 24 with the NTSC flag a duration of 100 would need a
    // scale of 2397.6, which is not whole, so 125 is used: 2997 / 125 = 23.976. For 25 the scale
    // is rounded, 2497.5 to 2498.
    struct Case {
        SInt32 base;
        bool ntsc;
        SInt32 scale, duration;
    } const cases[] = {
        { 24, false, 2400, 100 },
        { 24, true, 2997, 125 },
        { 25, false, 2500, 100 },
        { 25, true, 2498, 100 },
        { 30, false, 3000, 100 },
        { 30, true, 2997, 100 },
        { 50, false, 5000, 100 },
        { 50, true, 4995, 100 },
        { 60, false, 6000, 100 },
        { 60, true, 5994, 100 },
    };
    for (const Case& c : cases) {
        SInt32 scale = 0, duration = 0;
        ZRKNDevice::baseToScale(c.base, c.ntsc, &scale, &duration);
        EXPECT_EQ(scale, c.scale) << c.base << " " << c.ntsc;
        EXPECT_EQ(duration, c.duration) << c.base << " " << c.ntsc;
    }
    EXPECT_TRUE(g_lines.empty());
    SInt32 scale = 0, duration = 0;
    // A base outside the table is logged but still gets a usable result, 48 × 100 over 100.
    ZRKNDevice::baseToScale(48, false, &scale, &duration);
    EXPECT_EQ(scale, 4800);
    EXPECT_EQ(duration, 100);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "ZRKNDevice baseToScale: bad framebase 48!\n");
}

TEST_F(OutputDevice, QueueSizeAndPullToDisplayDelay)
{
    RegisteredOutput card('Tst5', kTestMaker, modes({ mode(1, "HD", 1280, 720, kRate59_94) }));
    RegisteredOutput preview('Desk', 'vrdn', modes({ mode(1, "HD", 1280, 720, kRate59_94) }));
    RegisteredOutput dv(
        'fire', 'vrdn', modes({ mode(1, "NTSC", 720, 480, kRate29_97, { decompressor('dvc ') }) }));
    const auto cardDevice = ZRKNDevice::deviceValidatedForComponent(card.component(), 1);
    const auto previewDevice = ZRKNDevice::deviceValidatedForComponent(preview.component(), 1);
    const auto dvDevice = ZRKNDevice::deviceValidatedForComponent(dv.component(), 1);
    ASSERT_TRUE(cardDevice && previewDevice && dvDevice);
    // Three more than the frames counted in the delays below: 20 for the card and 10 for the DV
    // device.
    EXPECT_EQ(cardDevice->outputQueueSize(), 23);
    EXPECT_EQ(previewDevice->outputQueueSize(), 13);
    EXPECT_EQ(dvDevice->outputQueueSize(), 13);

    // Before the start-up knows its scales the delay is 0, not a division by zero.
    g_lines.clear();
    EXPECT_EQ(dvDevice->pullToDisplayTimeDelay(2997), 0);
    EXPECT_TRUE(logged("ZRKNDevice pullToDisplayTimeDelay: Delay 0 scale 2997, app scale 0, device scale 0"));
    // Knowing the application's scale is not enough: with the device's scale still zero the delay
    // stays 0.
    ZRKNDeviceTestAccess::setScales(*dvDevice, 2997, 100, 0, 0, false, 30);
    EXPECT_EQ(dvDevice->pullToDisplayTimeDelay(2997), 0);

    // 23.976 into a 29.97 DV device: 10 frames of the queue plus 3 device frames of latency.
    ZRKNDeviceTestAccess::setScales(*dvDevice, 2997, 125, 2997, 100, false, 24);
    // The scale asked for equals both frame scales, so the units simply add: 1250 + 300 = 1550
    // parts of 2997, about 0.52 s.
    EXPECT_EQ(dvDevice->pullToDisplayTimeDelay(2997), 125 * 10 + 3 * 100);
    ZRKNDeviceTestAccess::setScales(*dvDevice, 2997, 125, 2997, 100, true, 24);
    EXPECT_EQ(dvDevice->pullToDisplayTimeDelay(2997), 100 * 10 + 3 * 100)
        << "converted frames run at the device rate";
    ZRKNDeviceTestAccess::setScales(*cardDevice, 5994, 100, 5994, 100, false, 60);
    // Twenty frames of 100/5994 s are 200.2 units at scale 600, given as 200; no device latency is
    // added for a card.
    EXPECT_EQ(cardDevice->pullToDisplayTimeDelay(600), 10 * 20);
}

TEST_F(OutputDevice, CodecChoice)
{
    const Component uyvy = decompressor('2vuy');
    const Component dvc = decompressor('dvc ');
    // 'dvc ' is second in the first mode, so finding it shows a match by subtype and not by
    // position. The second mode has no decompressors, for the null answers.
    RegisteredOutput output('Tst6', kTestMaker,
        modes({ mode(1, "A", 720, 480, kRate29_97, { uyvy, dvc }), mode(2, "B", 720, 480, kRate29_97, {}) }));
    const auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
    const auto bare = ZRKNDevice::deviceValidatedForComponent(output.component(), 2);
    ASSERT_TRUE(device && bare);
    EXPECT_EQ(device->decompressorForFormat('dvc '), dvc);
    EXPECT_EQ(device->decompressorForFormat('avc1'), uyvy) << "no match takes the first";
    EXPECT_TRUE(logged(
        "ZRKNDevice decompressorForFormat: No match, using video out decompressor #0, Subtype '2vuy'"));
    EXPECT_EQ(bare->decompressorForFormat('2vuy'), nullptr);
    EXPECT_EQ(bare->compressorForFormat('2vuy'), nullptr);

    // Must run before the registrations below. Fake components stay registered for the rest of the
    // process, so a 'dvc ' compressor made earlier, here or in another test, would be found.
    EXPECT_EQ(device->compressorForFormat('dvc '), nullptr) << "no compressor of that subtype yet";
    const Component elsewhere = fakeComponent(compressorComponentType, 'dvc ', 'othr');
    EXPECT_EQ(device->compressorForFormat('dvc '), elsewhere)
        << "another maker's serves when ours is missing";
    const Component ours = fakeComponent(compressorComponentType, 'dvc ', kTestMaker);
    // With both registered, the one with the output's own maker code is chosen, although the other
    // was there first.
    EXPECT_EQ(device->compressorForFormat('dvc '), ours);
}

} // namespace
