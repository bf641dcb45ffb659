// The recording controller's devices: property dictionaries of the null device in several
// capture shapes, stereo pairs, rate filtering, the channel-list default, titles, UID round trips
// and the choice of input and monitor devices from the preferences; and the take value object.
#include "CRecordManager.h"
#include "ConfigurationServices.h"
#include "LoopModelOwner.h"
#include "MiddlemanTestSupport.h"
#include "MulticlipTimelineCoordinator.h"
#include "RecordingManager.h"
#include "TakeInstance.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <ILoopFileUtilities.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <MediaManager.h>
#include <PlaybackServices.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Alert.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Menu.h>
#include <AppKit/WindowController.h>
#include <CoreAudio/NullDevice.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedViewModule.h>

#include <QCoreApplication>
#include <QMenu>
#include <QUrl>

#include <CException.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{

// Gives the null device a capture shape for one test and restores the usual one afterwards.
class NullCapture
{
public:
    // Each setter is checked with EXPECT, so a shape the device refuses is reported and the test
    // still runs on. Create this object before the RecordingManager, as the tests here do, so that
    // whatever the manager reads from the device is already in the wanted shape.
    NullCapture(UInt32 channels, Float64 rate, UInt32 bits, bool isFloat)
    {
        EXPECT_EQ(AudioNullDeviceSetInputChannelCount(channels), noErr);
        EXPECT_EQ(AudioNullDeviceSetInputSampleFormat(bits, isFloat), noErr);
        EXPECT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                      kAudioDevicePropertyNominalSampleRate, sizeof(rate), &rate),
            noErr);
    }
    // The null device's shape outlives a test, so it must be put back even when an ASSERT leaves
    // the test early. The results are not checked here. The usual shape is 2 channels of 32-bit
    // float at 48000 Hz.
    ~NullCapture()
    {
        const Float64 rate = 48000.0;
        AudioNullDeviceSetInputChannelCount(2);
        AudioNullDeviceSetInputSampleFormat(32, true);
        AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
            sizeof(rate), &rate);
    }
};

// The values are stored as qulonglong, but ints() reads them back with toInt(), so the stored
// integer type has no effect on a comparison.
QVariantList numbers(std::initializer_list<int> values)
{
    QVariantList list;
    for (int v : values)
        list.append(qulonglong(v));
    return list;
}

// Reduces a list to plain ints so that comparisons ignore how each QVariant stores its number, and
// a failed check prints the numbers. An entry that cannot be converted comes out as 0.
std::vector<int> ints(const QVariantList& list)
{
    std::vector<int> out;
    for (const QVariant& v : list)
        out.push_back(v.toInt());
    return out;
}

} // namespace

TEST(RecordingDevices, NullDeviceDescribesEachCaptureShape)
{
    struct Case {
        UInt32 channels;
        Float64 rate;
        UInt32 bits;
        bool isFloat;
        // First channels of the offered stereo pairs, counted from 1. With 3 channels the list is
        // 1 and 2, meaning the pairs 1 & 2 and 2 & 3, so the odd channel is reached through an
        // overlapping pair. A single channel gives no pair.
        std::vector<int> pairs;
    };
    const Case cases[] = {
        { 1, 44100.0, 32, true, {} },
        { 2, 48000.0, 16, false, { 1 } },
        { 3, 44100.0, 24, false, { 1, 2 } },
        { 4, 48000.0, 32, true, { 1, 3 } },
    };
    const AudioDeviceID null = AudioNullDeviceID();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        // The capture is declared before the manager, so at the end of each pass the manager is
        // destroyed first and the device gets its usual shape back afterwards.
        NullCapture capture(c.channels, c.rate, c.bits, c.isFloat);
        RecordingManager manager;
        const QVariantMap p = manager.propertiesForDeviceID(null, true);
        ASSERT_FALSE(p.isEmpty());
        EXPECT_EQ(p["ID"].toULongLong(), null);
        EXPECT_EQ(p["Name"].toString(), "Null Output");
        EXPECT_EQ(p["UID String"].toString(), "null");
        EXPECT_EQ(p["Sample Rate"].toDouble(), c.rate);
        EXPECT_EQ(p["Format ID"].toULongLong(), qulonglong(kAudioFormatLinearPCM));
        EXPECT_EQ(p["Format ID Desc"].toString(), "PCM");
        EXPECT_EQ(p["Bits Per Channel"].toULongLong(), c.bits);
        const UInt32 flags = UInt32(p["Format Flags"].toULongLong());
        EXPECT_EQ(bool(flags & kAudioFormatFlagIsFloat), c.isFloat);
        // The text is compared with what the same static function makes of the reported flags.
        // This ties the two dictionary entries together without fixing the wording here.
        EXPECT_EQ(p["Format Flags Desc"].toString(), RecordingManager::formatFlagsDescription(flags));
        EXPECT_EQ(p["Channels Per Frame"].toUInt(), c.channels);
        const QVariantList names = p["Channel Names"].toList();
        // Asserted rather than expected because the loop below indexes the list up to the channel
        // count and would run past the end of a shorter one.
        ASSERT_EQ(names.size(), qsizetype(c.channels));
        for (UInt32 i = 0; i < c.channels; ++i)
            EXPECT_EQ(names[qsizetype(i)].toString(), QString("Input %1").arg(i + 1));
        EXPECT_EQ(ints(p["Stereo Pairs"].toList()), c.pairs);

        // Rate filtering: 0 lists every readable device, NaN and an unsupported rate none of ours.
        EXPECT_TRUE(manager.inputDevicesForSampleRate(0.0f).count(null));
        // The rates in the table, 44100 and 48000, are exact in a float, so narrowing the Float64
        // cannot cause a missed match.
        EXPECT_TRUE(manager.inputDevicesForSampleRate(float(c.rate)).count(null));
        EXPECT_FALSE(manager.inputDevicesForSampleRate(22050.0f).count(null));
        // NaN compares unequal to every number, 0 included, so it must neither count as the
        // request for all devices nor match a device's rate.
        EXPECT_FALSE(manager.inputDevicesForSampleRate(std::numeric_limits<float>::quiet_NaN()).count(null));
        // The same device appears on both sides, and its channel names depend on the side asked:
        // "Input 1" in the dictionary above, "Output 1" here.
        EXPECT_EQ(
            manager.monitorDevicesForSampleRate(0.0f).at(null)["Channel Names"].toList().first().toString(),
            "Output 1");
    }
}

TEST(RecordingDevices, StereoPairsFollowTheChannelCountAndMode)
{
    struct Case {
        unsigned channels;
        bool mono;
        std::vector<int> pairs;
    };
    // In stereo mode the pairs start at 1, 3, 5 and so on while both channels exist, and an odd
    // count above 1 adds a last pair starting one channel below the top. So 5 channels give 1 & 2,
    // 3 & 4 and 4 & 5, listed as 1, 3, 4. In mono mode each channel is listed, which is why one
    // channel gives an entry there and none in stereo.
    const Case cases[] = {
        { 0, false, {} },
        { 1, false, {} },
        { 1, true, { 1 } },
        { 2, false, { 1 } },
        { 3, false, { 1, 2 } },
        { 4, false, { 1, 3 } },
        { 5, false, { 1, 3, 4 } },
        { 4, true, { 1, 2, 3, 4 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ints(RecordingManager::stereoPairs(c.channels, c.mono)), c.pairs)
            << c.channels << (c.mono ? " mono" : " stereo");

    // In mono mode the input side offers every channel; the monitor side keeps its pairs.
    NullCapture capture(3, 48000.0, 32, true);
    RecordingManager manager;
    manager.setMonoMode(true);
    EXPECT_EQ(ints(manager.propertiesForDeviceID(AudioNullDeviceID(), true)["Stereo Pairs"].toList()),
        (std::vector<int> { 1, 2, 3 }));
    // The null device is set to 3 capture channels here, yet its monitor side still offers the
    // single pair 1: the capture shape must not leak into the output side.
    EXPECT_EQ(ints(manager.propertiesForDeviceID(AudioNullDeviceID(), false)["Stereo Pairs"].toList()),
        (std::vector<int> { 1 }));
}

TEST(RecordingDevices, FormatTexts)
{
    // The keys are four-character codes, so a shorter name is padded with a space, as in 'aac '.
    // Without the space the constant would have another value and miss its entry. Different codes
    // may share a text, as the two MPEG-4 entries do.
    const std::pair<UInt32, const char*> ids[] = {
        { 'lpcm', "PCM" },
        { 'ac-3', "AC-3" },
        { 'cac3', "AC-3 (IEC 60958)" },
        { '.mp1', "MPEG Layer 1" },
        { '.mp2', "MPEG Layer 2" },
        { '.mp3', "MPEG Layer 3" },
        { 'ima4', "Vardane IMA ADPCM" },
        { 'aac ', "MPEG-4" },
        { 'twvq', "MPEG-4" },
    };
    for (const auto& [id, text] : ids)
        EXPECT_EQ(RecordingManager::formatIDDescription(id), text);
    // For a code outside the table only two things are fixed: there is some text, and it does not
    // pass for PCM.
    const QString unknown = RecordingManager::formatIDDescription('zzzz');
    EXPECT_FALSE(unknown.isEmpty());
    EXPECT_NE(unknown, "PCM");

    // Float or integer first, then signedness, then the layout; each part from its own flag.
    const QString floatText = RecordingManager::formatFlagsDescription(kAudioFormatFlagIsFloat);
    const QString intText = RecordingManager::formatFlagsDescription(0);
    const QString signedText = RecordingManager::formatFlagsDescription(kAudioFormatFlagIsSignedInteger);
    const QString planar = RecordingManager::formatFlagsDescription(kAudioFormatFlagIsNonInterleaved);
    EXPECT_NE(floatText, intText);
    // One separator means two parts, type and layout. The signedness part is left out when its
    // flag is not set, and setting it gives three parts and two separators.
    EXPECT_EQ(floatText.count(", "), 1);
    EXPECT_EQ(signedText.count(", "), 2);
    EXPECT_TRUE(signedText.startsWith(intText.section(", ", 0, 0) + ", "));
    // With the first part dropped from the unsigned text and the first two from the signed one,
    // the layout is left in both. It must be the same, since neither value sets the
    // non-interleaved flag.
    EXPECT_EQ(intText.section(", ", 1), signedText.section(", ", 2));
    EXPECT_NE(planar.section(", ", 1), intText.section(", ", 1));
}

TEST(RecordingDevices, ChannelListDefaultIsValidatedAndReachesTheDocumentModel)
{
    const QVariantList fallback = numbers({ 1, 2, 3, 4, 5, 6 });
    // One bad entry rejects the whole list: 1 followed by "two" gives the fallback 1 to 6 and does
    // not keep the 1. A valid list is kept in its own order, so 3, 1 is not sorted.
    const struct {
        const char* name;
        QVariant value;
        QVariantList expected;
    } cases[] = {
        { "a string", QVariant(QString("1 2")), fallback },
        { "a list with a text", QVariant(QVariantList { 1, QString("two") }), fallback },
        { "nothing", QVariant(), fallback },
        { "numbers", QVariant(QVariantList { 3, 1 }), QVariantList { 3, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ints(RecordingManager::validateInputChannels(c.value)), ints(c.expected));
        // The raw value is handed to the setter on purpose. Whatever was stored, the getter must
        // come back with a valid list, so callers need no check of their own.
        RecordingManager::setDefaultInputChannelsArray(c.value);
        EXPECT_EQ(ints(RecordingManager::defaultInputChannelsArray()), ints(c.expected));
    }

    // The document model asks through the playback services: the fallbacks until they are
    // installed, the preferences afterwards.
    ZodiZerivazeriz::setString("null", kInputDeviceNameKey);
    RecordingManager::setDefaultInputChannelsArray(QVariantList { 2, 5 });
    // With nothing installed, current() still has to give an object, because it is used at once.
    // The preferences already hold 2, 5 and "null" at this point, so getting 1 to 6 and an empty
    // UID shows that they are not consulted before the installation.
    InstallPlaybackServices(nullptr);
    EXPECT_EQ(ints(PlaybackServices::current()->defaultInputChannelsArray()), ints(fallback));
    EXPECT_EQ(PlaybackServices::current()->userDefaultInputUID(), "");
    InstallConfigurationServices();
    EXPECT_EQ(ints(PlaybackServices::current()->defaultInputChannelsArray()), (std::vector<int> { 2, 5 }));
    EXPECT_EQ(PlaybackServices::current()->userDefaultInputUID(), "null");
    // The installed services are shared by the whole process, so they are removed again to leave
    // later tests with the fallbacks.
    InstallPlaybackServices(nullptr);
}

TEST(RecordingDevices, PairAndMenuTitles)
{
    // Pair 0 stands for no pair, so it gives no text, and the device titles below then consist of
    // the name alone.
    EXPECT_EQ(RecordingManager::stringForStereoPair(0), "");
    const QString pair = RecordingManager::stringForStereoPair(3);
    EXPECT_TRUE(pair.endsWith(" 3 & 4")) << pair.toStdString();
    // Only the tail " 3 & 4" is fixed. The text must have something in front of it, whose wording
    // is left open.
    EXPECT_GT(pair.size(), QString(" 3 & 4").size());

    EXPECT_EQ(RecordingManager::stringForDeviceName(QString(), 0), "");
    EXPECT_EQ(RecordingManager::stringForDeviceName("Desk", 0), "Desk");
    EXPECT_EQ(RecordingManager::stringForDeviceName("Desk", 3), "Desk -- " + pair);
    EXPECT_EQ(RecordingManager::menuTitleForDeviceName("Desk", 0), "Desk");
    // The two leading spaces indent a pair's item under its device's item in the menu; the device
    // item itself has none.
    EXPECT_EQ(RecordingManager::menuTitleForDeviceName("Desk", 3), "  Desk -- " + pair);

    // Pair items under a device item stand for that device; a tag-0 item only for itself.
    lwtest::widgetsApp();
    // The tag tells the kind of item: 1 for a device, 2 for a pair, and unset, which reads as 0,
    // for anything else. The order in the menu matters, as a pair item belongs to the device item
    // above it. "loose" has no device above it and gives an empty dictionary, while "plain" comes
    // after a device but has no pair tag, so it gets none either.
    QMenu menu;
    QAction* loose = AppKit::addMenuItem(&menu, "loose");
    loose->setProperty("tag", 2);
    QAction* device = AppKit::addMenuItem(&menu, "Desk");
    device->setProperty("tag", 1);
    AppKit::setRepresentedObject(device, QVariantMap { { "Name", "Desk" } });
    QAction* pairItem = AppKit::addMenuItem(&menu, "  Desk -- pair");
    pairItem->setProperty("tag", 2);
    QAction* plain = AppKit::addMenuItem(&menu, "plain");
    EXPECT_TRUE(RecordingManager::deviceDictionaryForMenuItem(loose).isEmpty());
    EXPECT_EQ(RecordingManager::deviceDictionaryForMenuItem(device)["Name"].toString(), "Desk");
    EXPECT_EQ(RecordingManager::deviceDictionaryForMenuItem(pairItem)["Name"].toString(), "Desk");
    EXPECT_TRUE(RecordingManager::deviceDictionaryForMenuItem(plain).isEmpty());

    RecordingManager manager;
    manager.updateDevices();
    QMenu devices;
    manager.updateMenu(&devices, true);
    // This menu has one item per input device and no pair items, in the order of the device map.
    // The count is asserted because first() below needs at least one action.
    ASSERT_EQ(devices.actions().size(), qsizetype(manager.currentInputDevices().size()));
    // Automatic enabling has to be off in the filled menu.
    EXPECT_FALSE(AppKit::autoenablesItems(&devices));
    const QAction* first = devices.actions().first();
    EXPECT_EQ(first->text(), manager.currentInputDevices().begin()->second["Name"].toString());
    EXPECT_EQ(RecordingManager::deviceDictionaryForMenuItem(first)["ID"].toULongLong(),
        manager.currentInputDevices().begin()->first);
}

TEST(RecordingDevices, DeviceForUIDRoundTrip)
{
    RecordingManager manager;
    for (const bool input : { true, false })
        for (const auto& [device, properties] :
            input ? manager.inputDevicesForSampleRate(0.0f) : manager.monitorDevicesForSampleRate(0.0f)) {
            // The device gives its UID, the UID matches the dictionary's entry, and looking it up
            // leads back to the same device. Two devices sharing a UID would fail the last step.
            // Going through both sides covers devices that only capture or only play.
            const QString uid = RecordingManager::UIDforDevice(device);
            EXPECT_EQ(uid, properties["UID String"].toString());
            EXPECT_EQ(RecordingManager::deviceForUID(uid), device) << uid.toStdString() << input;
        }
    // Device 0 is the answer for "no such device", for null, empty and unknown UIDs alike. In the
    // other direction an unknown device gives a null string, which isNull() tells apart from an
    // empty one.
    EXPECT_EQ(RecordingManager::deviceForUID(QString()), 0u);
    EXPECT_EQ(RecordingManager::deviceForUID(""), 0u);
    EXPECT_EQ(RecordingManager::deviceForUID("no device has this"), 0u);
    EXPECT_TRUE(RecordingManager::UIDforDevice(0xFFFFFF).isNull());
}

TEST(RecordingDevices, DeviceChoiceFromThePreferences)
{
    const AudioDeviceID null = AudioNullDeviceID();
    // The first devices are read from a probe and not assumed to be the null device, since the
    // machine running the test may have others that come before it.
    RecordingManager probe;
    probe.updateDevices();
    ASSERT_FALSE(probe.currentInputDevices().empty());
    const AudioDeviceID firstInput = probe.currentInputDevices().begin()->first;
    const AudioDeviceID firstMonitor = probe.currentMonitorDevices().begin()->first;

    // A device found by its UID keeps the stored channel, so "null" with 3 gives channel 3. When
    // the name matches no device, the first one is taken and its channel starts again at 1,
    // whatever was stored. A stored channel of 0 also becomes 1. "None" for the monitor gives
    // device 0 and channel 1.
    const struct {
        const char* inputName;
        int inputChannel;
        const char* monitorName;
        int monitorChannel;
        AudioDeviceID input;
        unsigned inputPair;
        AudioDeviceID monitor;
        unsigned monitorPair;
    } cases[] = {
        // "Default" is its own UID answer, which no device has: the first device, pair 1.
        { "Default", 3, "Default", 3, firstInput, 1, firstMonitor, 1 },
        { "null", 3, "null", 2, null, 3, null, 2 },
        { "no device has this", 3, "no device has this", 2, firstInput, 1, firstMonitor, 1 },
        { "null", 0, "None", 2, null, 1, 0, 1 },
        // "None" for the input switches monitoring off and leaves the input as it was (none).
        { "None", 3, "null", 2, 0, 1, null, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputName << " / " << c.monitorName);
        ZodiZerivazeriz::setString(c.inputName, kInputDeviceNameKey);
        ZodiZerivazeriz::setInt(c.inputChannel, kInputDeviceChannelKey);
        ZodiZerivazeriz::setString(c.monitorName, kMonitorDeviceNameKey);
        ZodiZerivazeriz::setInt(c.monitorChannel, kMonitorDeviceChannelKey);
        // A new manager for each case, made after the preferences are written, so that no choice
        // from the case before can show up in the results. updateDevices() must already have
        // applied the preferences when it returns, as the getters are read straight after it.
        RecordingManager manager;
        manager.updateDevices();
        EXPECT_EQ(manager.deviceIDForInput(), c.input);
        EXPECT_EQ(manager.channelForInput(), c.inputPair);
        EXPECT_EQ(manager.deviceIDForMonitor(), c.monitor);
        EXPECT_EQ(manager.channelForMonitor(), c.monitorPair);
    }

    // A kept input device on an even channel moves to the pair below, with monitoring off;
    // in mono mode any channel stays.
    ZodiZerivazeriz::setString("None", kMonitorDeviceNameKey);
    RecordingManager manager;
    // Channel 4 is the upper half of the pair 3 & 4, so in stereo mode it reads back as 3. The
    // monitor device is set as well, so that the 0 checked below shows the "None" preference
    // taking it away.
    manager.setDeviceIDForInput(null, 4, null);
    manager.setDeviceIDForMonitor(null, 1);
    manager.selectDevices();
    EXPECT_EQ(manager.deviceIDForInput(), null);
    EXPECT_EQ(manager.channelForInput(), 3u);
    EXPECT_EQ(manager.deviceIDForMonitor(), 0u);
    // The 4 is set while the manager is still in stereo mode and must read as 4 once mono mode is
    // on. The channel given here therefore has to survive the pair rounding and must not be
    // replaced by 3 for good.
    manager.setDeviceIDForInput(null, 4, null);
    manager.setMonoMode(true);
    EXPECT_EQ(manager.channelForInput(), 4u);
    EXPECT_EQ(manager.deviceIDForName("Null Output", true), null);
    // As with UIDs, a name that matches no device gives 0.
    EXPECT_EQ(manager.deviceIDForName("No Such Device", true), 0u);
}

TEST(TakeInstance, DurationDescriptionAndKinds)
{
    // The range 2.0 to 5.5 gives a duration of 3.5, and the last argument, 3, turns up in the
    // default name. The description prints times with two decimals, so 3.5 appears as 3.50.
    TakeInstance take(2.0, 5.5, 0, 3);
    EXPECT_DOUBLE_EQ(take.duration(), 3.5);
    EXPECT_TRUE(take.name().contains("3")) << take.name().toStdString();
    EXPECT_EQ(
        take.description(), "TakeInstance: " + take.name() + " Duration: 3.50 (S:2.00 E:5.50) Type: Zoda");
    // Type 1 has a text of its own, while 2, 7 and 255 share one: a value outside the known kinds
    // falls to that text and does not give an empty one.
    const std::pair<unsigned char, const char*> kinds[] = { { 1, "One-Shot" }, { 2, "Extracted From Video" },
        { 7, "Extracted From Video" }, { 255, "Extracted From Video" } };
    for (const auto& [type, text] : kinds) {
        take.setType(type);
        EXPECT_TRUE(take.description().endsWith(QString(" Type: ") + text)) << int(type);
    }
    // A range that ends before it starts is neither swapped nor clamped: 1.0 less 1.25 gives
    // -0.25, and the description prints the sign. Code that uses duration() must allow for a
    // negative result.
    take.setRange({ 1.25, 1.0 });
    EXPECT_DOUBLE_EQ(take.duration(), -0.25);
    take.setName("Solo");
    EXPECT_TRUE(take.description().startsWith("TakeInstance: Solo Duration: -0.25 (S:1.25 E:1.00)"));
}

namespace
{

// A document with nothing but a name, which is all the recording tests need from it. The name
// decides the folder for the takes: the suffix is dropped, so "Session.loops" leads to a folder
// "Session". The other answers are null, zero or false, so code under test must cope with a
// document that has no source, undo manager or transport.
class NamedDocument : public LoopModelDocument
{
public:
    Kind kind() const override { return Kind::Other; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return nullptr; }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }
    void stopTransport(Foundation::Object*) override { }
    void startTransport(Foundation::Object*) override { }
    QString displayName() const override { return name; }
    QString name = QStringLiteral("Session.loops");
};

// Makes folders for real, or refuses every folder.
class Folders : public loop::ILoopFileUtilities
{
public:
    explicit Folders(bool works)
        : m_works(works)
    {
    }
    std::string ensureDirectoryExists(const std::string& path) override
    {
        std::error_code error;
        // create_directories() also returns false when the folder already exists, but then without
        // an error. Both conditions are needed, or the second take in the same folder would count
        // as a failure. An empty string reports the failure to the caller.
        if (!m_works || (!std::filesystem::create_directories(path, error) && error))
            return {};
        return path;
    }

private:
    bool m_works;
};

// Collects the arm and disarm notifications in the order they are posted, in one list so that the
// order across names can be checked. A notification without an object is marked " (nil)", so an
// expected list of bare names also proves that each one carried its row. The callbacks hold a
// pointer to this object, which must stay in place until its destructor removes them.
struct Notices {
    Notices()
    {
        for (const char* name : { "LoopWillArmRowNotification", "LoopDidArmRowNotification",
                 "LoopWillDisarmRowNotification", "LoopDidDisarmRowNotification" })
            Foundation::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const Foundation::Notification& n) {
                    seen.push_back(n.name().toStdString() + (n.object() ? "" : " (nil)"));
                });
    }
    ~Notices() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> seen;
};

} // namespace

TEST(RecordingRows, ArmingAndDisarmingPostOnlyForAChange)
{
    Notices notices;
    RecordingManager manager;
    auto row = std::make_shared<LoopRow>(QStringLiteral("Vocal"));
    auto other = std::make_shared<LoopRow>(QStringLiteral("Bass"));
    // Neither arming null nor disarming a row that was not armed may post anything, since
    // observers take each notification as a real change.
    manager.armRow(nullptr);
    manager.disarmRow(row);
    EXPECT_TRUE(notices.seen.empty());
    manager.armRow(row);
    // Arming the same row again adds no entry and posts nothing. The three calls thus leave two
    // armed rows and four notifications, a will and a did for each row, and the rows stay in the
    // order they were armed.
    manager.armRow(row);
    manager.armRow(other);
    EXPECT_TRUE(row->armedForRecording());
    ASSERT_EQ(manager.armedRows().size(), 2u);
    EXPECT_EQ(manager.armedRows()[1], other);
    EXPECT_EQ(notices.seen,
        (std::vector<std::string> { "LoopWillArmRowNotification", "LoopDidArmRowNotification",
            "LoopWillArmRowNotification", "LoopDidArmRowNotification" }));
    notices.seen.clear();
    manager.disarmRows();
    EXPECT_FALSE(row->armedForRecording());
    EXPECT_TRUE(manager.armedRows().empty());
    // Two rows with a will and a did each make four.
    EXPECT_EQ(notices.seen.size(), 4u);
    EXPECT_EQ(notices.seen.back(), "LoopDidDisarmRowNotification");
}

TEST(RecordingRows, ChannelListsShorterThanTheCountContinue)
{
    LoopRow row; // channels 1 to 6 by default
    ASSERT_EQ(row.inputChannels().size(), 6);
    // The channel comes first and the index second, so the row's list becomes 5, 2, 3, 4, 5, 6.
    row.setInput(5, 0);
    row.setInput(2, 1);
    // Past the end of the row's six entries the map goes on with the index plus one, here 7 and 8.
    // Channel 5 appears twice, as duplicates are kept. A count below the list's length cuts it
    // short, and without a row the map is simply 1, 2, 3.
    EXPECT_EQ(RecordingManager::channelMap(&row, 8), (std::vector<int> { 5, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ(RecordingManager::channelMap(&row, 1), (std::vector<int> { 5 }));
    EXPECT_EQ(RecordingManager::channelMap(nullptr, 3), (std::vector<int> { 1, 2, 3 }));
}

TEST(RecordingRows, SessionFilesAreNamedInTheDocumentsFolder)
{
    lwtest::ScratchDir scratch;
    ZodiZerivazeriz::setString(
        QString::fromStdString((scratch / "Takes").string()), kDefaultRecordingPathKey);
    loop::ILoopFileUtilities::install(std::make_shared<Folders>(true));
    auto document = std::make_shared<NamedDocument>();
    // The model gets only a plain pointer to the document, so the document must outlive it.
    // Declaring the document first ensures that, as locals are destroyed in reverse order.
    auto model = std::make_shared<LoopModel>(document.get());
    RecordingManager manager;
    manager.bindToModel(model);
    // The name has outer spaces, a colon and a slash. A slash kept in a file name would be read as
    // a folder boundary. The spaces are trimmed and both characters become dashes, which gives
    // "Lead- A-B".
    auto row = std::make_shared<LoopRow>(QStringLiteral("  Lead: A/B  "));
    manager.armRow(row);

    const std::filesystem::path folder = scratch / "Takes" / "Session";
    // Deriving the name also creates the folder and records both the folder and the path in the
    // manager, as the checks below read them back without any further call.
    const QString first = manager.deriveAndSetSessionFileNameForRow(0);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(manager.destinationDirectory().toStdString(), folder.string());
    const std::string name = std::filesystem::path(first.toStdString()).filename().string();
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find(':'), std::string::npos);
    EXPECT_NE(name.find("Lead- A-B"), std::string::npos) << name;
    EXPECT_NE(name.front(), ' ');
    EXPECT_TRUE(name.ends_with(" 1.aiff")) << name;
    EXPECT_EQ(manager.currentDestinationPath(), first);

    // k counts past the files that exist.
    std::ofstream(first.toStdString()) << "x";
    const QString second = manager.deriveAndSetSessionFileNameForRow(0);
    EXPECT_TRUE(second.endsWith(" 2.aiff")) << second.toStdString();
    std::ofstream(second.toStdString()) << "x";
    EXPECT_TRUE(manager.deriveAndSetSessionFileNameForRow(0).endsWith(" 3.aiff"));

    // A row index past the armed rows gets the name without a row; an explicit path serves every
    // row and leaves the folder and the derived path alone.
    const QString unnamed = manager.deriveAndSetSessionFileNameForRow(5);
    EXPECT_EQ(unnamed.indexOf("Lead"), -1);
    // Index 3 has no armed row, yet it gets the explicit path too: that path is used before any
    // row is looked up.
    manager.setRecordPath("/elsewhere/take.aiff");
    EXPECT_EQ(manager.deriveAndSetSessionFileNameForRow(0), "/elsewhere/take.aiff");
    EXPECT_EQ(manager.deriveAndSetSessionFileNameForRow(3), "/elsewhere/take.aiff");
    EXPECT_EQ(manager.destinationDirectory().toStdString(), folder.string());

    // A folder that cannot be made gives no path.
    manager.setRecordPath(QString());
    loop::ILoopFileUtilities::install(std::make_shared<Folders>(false));
    EXPECT_TRUE(manager.deriveAndSetSessionFileNameForRow(0).isEmpty());
    // Having no file utilities installed is treated like a folder that cannot be made: the path is
    // empty. This also removes the installed object for the tests that follow.
    loop::ILoopFileUtilities::install(nullptr);
    EXPECT_TRUE(manager.deriveAndSetSessionFileNameForRow(0).isEmpty());
}

TEST(RecordingRows, TakeDurationFollowsTheLoopRange)
{
    auto model = std::make_shared<LoopModel>();
    RecordingManager manager;
    // A manager without a model has no loop to follow. The answer is 0, as it is later for a loop
    // that is switched off and for an empty range.
    EXPECT_EQ(manager.takeDuration(), 0.0);
    manager.bindToModel(model);
    model->setLoopRange({ 4.0, 12.0 });
    model->setLoopTransport(false);
    EXPECT_EQ(manager.takeDuration(), 0.0);
    model->setLoopTransport(true);
    // The range is in beats. Each end is converted to seconds by the model and the results are
    // subtracted, so the duration follows the model's own conversion.
    EXPECT_DOUBLE_EQ(manager.takeDuration(), model->beatsToSeconds(12.0) - model->beatsToSeconds(4.0));
    EXPECT_GT(manager.takeDuration(), 0.0);
    model->setLoopRange({ 6.0, 6.0 });
    EXPECT_EQ(manager.takeDuration(), 0.0);
    // Without an engine the rate is the fallback.
    EXPECT_EQ(manager.sampleRate(), 44100.0);
}

namespace
{

// Keeps whole notifications in the order posted, so a test can look at their objects and user info
// later and not just at their names. The callbacks point to this object, so it must not move
// before its destructor removes them.
struct Seen {
    explicit Seen(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            Foundation::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const Foundation::Notification& n) { notices.push_back(n); });
    }
    ~Seen() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& n : notices)
            out.push_back(n.name().toStdString());
        return out;
    }
    std::vector<Foundation::Notification> notices;
};

// Answers every alert as the user pressing its button, keeping what it showed.
struct Alerts {
    Alerts()
    {
        // The runner takes the place of the modal dialog, which would otherwise wait for a press
        // that no test gives. It is shared by the whole process, so only one Alerts object should
        // exist at a time.
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            shown.push_back({ alert.messageText(), alert.informativeText(), alert.buttonTitles() });
            return int(AppKit::AlertFirstButtonReturn);
        });
    }
    ~Alerts() { AppKit::Alert::setModalRunner(nullptr); }
    struct Shown {
        QString title;
        QString message;
        QStringList buttons;
    };
    std::vector<Shown> shown;
};

// A fixed transport time for the recorder's test clock. The tests step the device with 1 + i as
// the second argument, starting at 1, so no step lies below this value and the files are expected
// to hold all the frames stepped.
UInt64 transportLongAgo()
{
    return 1;
}

} // namespace

TEST(RecordingController, AnUnarmedRowGetsTheDisarmNotificationsAndNoMeters)
{
    RecordingManager manager;
    auto row = std::make_shared<LoopRow>(QStringLiteral("Drums"));
    Seen seen { "LoopWillDisarmRowNotification", "LoopDidDisarmRowNotification",
        "RecordingConfigurationChanged" };
    // The row was never armed, yet setting its device posts the configuration change first and
    // then the two disarm notifications, with the row as their object. Channel 2 is the upper half
    // of the first pair, so it reads back as 1.
    manager.setDeviceIDForInput(AudioNullDeviceID(), 2, 0, row);
    EXPECT_EQ(seen.names(),
        (std::vector<std::string> { "RecordingConfigurationChanged", "LoopWillDisarmRowNotification",
            "LoopDidDisarmRowNotification" }));
    EXPECT_EQ(seen.notices[1].object(), row.get());
    EXPECT_EQ(seen.notices[2].object(), row.get());
    EXPECT_EQ(manager.channelForInput(), 1u);
    // The count starts at 7 so that the 0 below proves it was written. A caller can rely on it
    // being set even when no meters are returned.
    unsigned count = 7;
    EXPECT_EQ(manager.meterValuesForRow(row, &count), nullptr);
    EXPECT_EQ(count, 0u);

    // Without a playback engine the mute is left as it was.
    manager.setEngineMute(true);
    EXPECT_FALSE(manager.isEngineMute());
    EXPECT_EQ(manager.sampleRate(), 44100.0);
}

// Two armed rows on the stepped null device record one AIFF-C file each into the document's
// folder; each file goes to the timeline, and the recording state is announced at both ends.
TEST(RecordingController, RecordAndStopWriteOneSessionFilePerRow)
{
    lwtest::ScratchDir scratch;
    NullCapture capture(2, 44100.0, 32, true);
    ZodiZerivazeriz::setString(
        QString::fromStdString((scratch / "Takes").string()), kDefaultRecordingPathKey);
    // Pinned to zero so that a latency left in the preferences by other code cannot affect the
    // takes compared below.
    ZodiZerivazeriz::setFloat(0.0f, kRecordingLatencyKey);
    loop::ILoopFileUtilities::install(std::make_shared<Folders>(true));
    // While stepping, the device runs a cycle only when the test calls AudioNullDeviceStep(),
    // which makes the number of recorded frames exact and independent of the machine's speed.
    AudioNullDeviceSetStepping(true);
    loop::CRecordManager::setClocksForTesting(nullptr, &transportLongAgo);

    auto document = std::make_shared<NamedDocument>();
    auto model = std::make_shared<LoopModel>(document.get());
    model->setLoopTransport(false);
    auto manager = std::make_shared<RecordingManager>();
    manager->bindToModel(model);
    auto first = std::make_shared<LoopRow>(QStringLiteral("Voice"));
    auto second = std::make_shared<LoopRow>(QStringLiteral("Guitar"));
    // The rows name their input by UID, and "null" is the null device's. Each armed row then gets
    // an engine of its own, hence the count of 2 below.
    first->setInputDevice(QStringLiteral("null"));
    second->setInputDevice(QStringLiteral("null"));
    manager->armRow(first);
    manager->armRow(second);
    ASSERT_EQ(manager->engineCount(), 2u);

    Seen seen { "Did Change Recording State", "Add AudioSource to Timeline" };
    manager->record();
    EXPECT_TRUE(manager->isRecording());
    // 40 cycles of 512 frames make 20480 frames, and each of the two files must hold all of them.
    // A cycle lost when the devices are chosen again halfway would show up as 512 missing frames.
    constexpr UInt32 kCycles = 40, kFrames = 512;
    for (UInt32 i = 0; i < kCycles; ++i) {
        // A device-list change in the middle of a take chooses the devices again, but the take
        // keeps the device it started on.
        if (i == kCycles / 2)
            Foundation::NotificationCenter::defaultCenter().postNotificationName(
                "Did Change Sample Rate", nullptr, {});
        EXPECT_EQ(AudioNullDeviceStep(kFrames, 1 + i), noErr);
    }
    manager->stop();
    EXPECT_FALSE(manager->isRecording());
    // The finished files are announced through the event loop and not from within stop(), so the
    // test has to let it run. Four notifications are due: two changes of state and one file for
    // each row.
    ASSERT_TRUE(lwtest::spinUntil([&] { return seen.notices.size() >= 4; }));
    loop::CRecordManager::setClocksForTesting(nullptr, nullptr);
    AudioNullDeviceSetStepping(false);

    EXPECT_EQ(seen.names(),
        (std::vector<std::string> { "Did Change Recording State", "Did Change Recording State",
            "Add AudioSource to Timeline", "Add AudioSource to Timeline" }));
    EXPECT_EQ(seen.notices[0].object(), model.get());
    const std::filesystem::path folder = scratch / "Takes" / "Session";
    for (int i = 0; i < 2; ++i) {
        // The first two notifications are the changes of state, so the files are at 2 and 3, in
        // the order in which the rows were armed.
        const QVariantMap info = seen.notices[std::size_t(2 + i)].userInfo();
        const std::string path = info.value("url").toUrl().toLocalFile().toStdString();
        SCOPED_TRACE(path);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), folder);
        EXPECT_NE(path.find(i == 0 ? "Voice" : "Guitar"), std::string::npos);
        EXPECT_EQ(info.value("section start").toFloat(), 0.0f);
        EXPECT_EQ(info.value("model").value<void*>(), static_cast<void*>(model.get()));
        // An AIFF file starts with "FORM", then a four-byte size, then the form type at byte 8.
        // Twelve bytes are therefore enough to tell the plain form from the compressed one, and
        // both are accepted.
        char form[12] = {};
        std::ifstream(path, std::ios::binary).read(form, sizeof form);
        EXPECT_EQ(std::string(form, 4), "FORM");
        EXPECT_TRUE(std::string(form + 8, 4) == "AIFF" || std::string(form + 8, 4) == "AIFC");
        // These checks need the soxi tool on the machine. It prints the channel count, the rate
        // and the number of frames, each followed by a newline, and so reads the file
        // independently of the code that wrote it.
        EXPECT_EQ(lwtest::commandOutput("soxi -c '" + path + "'"), "2\n");
        EXPECT_EQ(lwtest::commandOutput("soxi -r '" + path + "'"), "44100\n");
        EXPECT_EQ(lwtest::commandOutput("soxi -s '" + path + "'"), std::to_string(kCycles * kFrames) + "\n");
    }
    manager->disarmRows();
    loop::ILoopFileUtilities::install(nullptr);
}

// Each failure code reported from another thread, as the input thread reports it, becomes its
// notification and alert on the main thread.
TEST(RecordingController, FailuresFromAnotherThreadBecomeNotificationsAndAlerts)
{
    const AudioDeviceID null = AudioNullDeviceID();
    // The removal report carries the device ID as raw bytes in its message and not as text. The
    // buffer is larger than the four-byte ID and zeroed, so the copied bytes are followed by zeros
    // and can be passed as a C string.
    char removed[8] = {};
    std::memcpy(removed, &null, sizeof null);
    struct Case {
        SInt32 code;
        std::string message;
        const char* notification;
        QString alert; // empty: none
    };
    // Codes 0 and 1 share one result, and 42 stands for any code without an entry of its own: it
    // is treated like 5. A leading "error: " is dropped from the message whatever its case. The
    // percent signs in the last message must reach the alert unchanged, which would fail if the
    // message were used as a format string. Codes 6 to 8 notify without an alert.
    const Case cases[] = {
        { 0, "posting failed", "Failed to write AIF Session", "Writing AIFF session failed!" },
        { 1, "disk full", "Failed to write AIF Session", "Writing AIFF session failed!" },
        { 2, removed, "Device was removed", "Device Null Output was removed." },
        { 3, "format refused", "Input Device setup failed",
            "Failure occurred when preparing the device Null Output" },
        { 4, "format refused", "Monitor Device setup failed",
            "Failure occurred when preparing the device Null Output" },
        { 5, "error: the input cycle is larger than the input buffer", "Unknown CoreAudio error",
            "Unknown Internal Situation: \nthe input cycle is larger than the input buffer" },
        { 6, "", "Monitoring failed", "" },
        { 7, "hard reset", "Audio device config changed", "" },
        { 8, "soft reset", "Audio device config changed", "" },
        { 42, "ERROR: 100%n of %@ %d", "Unknown CoreAudio error",
            "Unknown Internal Situation: \n100%n of %@ %d" },
    };
    const char* const names[] = { "Failed to write AIF Session", "Device was removed",
        "Input Device setup failed", "Monitor Device setup failed", "Unknown CoreAudio error",
        "Monitoring failed", "Audio device config changed" };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        Alerts alerts;
        // Created empty because the names are in an array, which cannot become an initializer
        // list. The observers are registered under this object's address, so its destructor
        // removes them as well.
        Seen seen {};
        for (const char* name : names)
            Foundation::NotificationCenter::defaultCenter().addObserver(&seen, name, nullptr,
                [&seen](const Foundation::Notification& n) { seen.notices.push_back(n); });
        auto manager = std::make_shared<RecordingManager>();
        manager->setDeviceIDForInput(null, 1, null);
        manager->setDeviceIDForMonitor(null, 1);
        // The main thread waits in join() while the report is made. The report therefore has to
        // queue its work and return, because waiting for the main thread here would never end. The
        // notification arrives only once the event loop runs below.
        std::thread([&] {
            RecordingManager::recordingFailureProc(
                new rurize::CException(254, c.code, c.message.c_str()), manager.get());
        }).join();
        ASSERT_TRUE(lwtest::spinUntil([&] { return !seen.notices.empty(); }));
        EXPECT_EQ(seen.names(), std::vector<std::string> { c.notification });
        // Code 7, the hard reset, asks for a restart, while code 8 posts the same notification
        // with the flag off. The flag is the only thing checked here that tells them apart.
        if (c.code == 7 || c.code == 8) {
            EXPECT_EQ(seen.notices[0].userInfo().value("restart").toBool(), c.code == 7);
        }
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.shown.empty());
            continue;
        }
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Recording Alert");
        EXPECT_EQ(alerts.shown[0].message, c.alert);
        EXPECT_EQ(alerts.shown[0].buttons, QStringList { "OK" });
    }

    // A report that arrives after its controller is gone reaches nothing.
    Seen late { "Failed to write AIF Session" };
    auto gone = std::make_shared<RecordingManager>();
    std::thread([&] {
        RecordingManager::recordingFailureProc(new rurize::CException(254, 1, ""), gone.get());
    }).join();
    // The order matters: the report is queued while the controller lives, and the controller is
    // destroyed before the event loop runs. The report was given only a plain pointer, so the
    // delivery must find out that the object is gone before using it.
    gone.reset();
    // With no condition to wait for, this only gives the queued report time to arrive. Without it
    // the check below would pass even if the report were still waiting.
    lwtest::spinUntil({}, 1000);
    EXPECT_TRUE(late.notices.empty());
}

namespace
{

// Stands in for the timeline: it hands out the section to record over and keeps the URL of each
// take it is given, so a test can count and open them.
class Coordinator : public MulticlipTimelineCoordinator
{
public:
    std::shared_ptr<AudioSection> multitrackAudioSection() override { return section; }
    void addTakeFromURL(const QUrl& url) override { takes.push_back(url); }
    std::shared_ptr<AudioSection> section;
    std::vector<QUrl> takes;
};

// A document with a playhead of its own and, for audio-editor models, the edited file.
class EditingDocument : public NamedDocument
{
public:
    double playhead() const override { return at; }
    void setPlayhead(double beats) override { at = beats; }
    std::shared_ptr<AudioSource> audioSource() override { return source; }
    double at = 0.0;
    std::shared_ptr<AudioSource> source;
};

// A sox-made sine of `seconds` at `rate` with `channels` channels, loaded as a source.
std::shared_ptr<AudioSource> soxSource(
    const std::filesystem::path& path, int channels, int rate, double seconds)
{
    // Needs the sox tool. It makes the tone from no input file, with 16-bit samples; 10 seconds at
    // 48000 Hz give 480000 frames.
    lwtest::commandOutput("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '"
        + path.string() + "' synth " + std::to_string(seconds) + " sine 440 2>&1");
    // The cast gives null when nothing was loaded or when what was loaded is not an AudioSource.
    return std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
        QUrl::fromLocalFile(QString::fromStdString(path.string())), false));
}

// The null device stepped by the test, recording into "Default Recording Path".
class SteppedRecording
{
public:
    // The capture shape is set before stepping starts. Tests declare this object ahead of the
    // manager, so that the manager is destroyed while the device, the clock and the scratch folder
    // are still in place.
    SteppedRecording(UInt32 channels, Float64 rate)
        : m_capture(channels, rate, 32, true)
    {
        ZodiZerivazeriz::setString(
            QString::fromStdString((scratch / "Takes").string()), kDefaultRecordingPathKey);
        ZodiZerivazeriz::setFloat(0.0f, kRecordingLatencyKey);
        loop::ILoopFileUtilities::install(std::make_shared<Folders>(true));
        AudioNullDeviceSetStepping(true);
        loop::CRecordManager::setClocksForTesting(nullptr, &transportLongAgo);
    }
    // This body runs before the members are destroyed: stepping ends first, then m_capture
    // restores the device's usual shape, and the scratch folder goes last because it is declared
    // first.
    ~SteppedRecording()
    {
        loop::CRecordManager::setClocksForTesting(nullptr, nullptr);
        AudioNullDeviceSetStepping(false);
        loop::ILoopFileUtilities::install(nullptr);
    }
    lwtest::ScratchDir scratch;

private:
    NullCapture m_capture;
};

// A row that is ready to be armed on the null device; arming it is left to the test.
std::shared_ptr<LoopRow> nullRow(const QString& name)
{
    auto row = std::make_shared<LoopRow>(name);
    row->setInputDevice(QStringLiteral("null"));
    return row;
}

} // namespace

// A multitake records the coordinator's section on its row in place of the armed rows: the loop
// range and the playhead follow the section, the take goes to the coordinator, and disarming
// brings the armed rows and the channel count back.
TEST(RecordingRows, MultitakeRecordsOverItsSectionAndGivesTheArmedRowsBack)
{
    struct Case {
        const char* what;
        double position, offset; // beats; the section lasts 8
        BeatRange armed, recorded;
        double playhead;
    };
    // The take starts at the position less the offset, and the section ends 8 beats after its
    // position. In the first case that is 8 - 2 = 6 and 8 + 8 = 16. In the second, 1 - 3 = -2 lies
    // before the timeline, so the armed range starts at 0 and ends at 1 + 8 = 9. Recording then
    // moves that end to 11, by as many beats as were cut off at the start.
    const Case cases[] = {
        { "from position less offset", 8.0, 2.0, { 6.0, 16.0 }, { 6.0, 16.0 }, 6.0 },
        { "offset reaching before the start", 1.0, 3.0, { 0.0, 9.0 }, { 0.0, 11.0 }, 9.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SteppedRecording recording(3, 48000.0);
        auto document = std::make_shared<EditingDocument>();
        auto model = std::make_shared<LoopModel>(document.get());
        model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        model->setLoopTransport(false);
        const std::shared_ptr<LoopRow> takeRow = model->createRowWithName(QStringLiteral("Take"), 0);
        takeRow->setInputDevice(QStringLiteral("null"));
        takeRow->setInputFileType(1);
        auto section = std::make_shared<AudioSection>(
            soxSource(recording.scratch / "bed.wav", 3, 48000, 10.0), c.position, 8.0);
        model->mainSequence()->rowInstanceAtIndex(0)->addObject(section);
        ASSERT_EQ(section->loopRow(), takeRow);
        section->setPosition(c.position);
        section->setDuration(8.0);
        // A plain offset might be limited, but the second case needs 3 beats of offset at position
        // 1. The assertions below make sure that the section really has the values the expected
        // ranges are computed from.
        section->setOffsetAllowingNegativeOffset(c.offset);
        ASSERT_DOUBLE_EQ(section->position(), c.position);
        ASSERT_DOUBLE_EQ(section->offset(), c.offset);
        ASSERT_DOUBLE_EQ(section->endPosition(), c.position + 8.0);
        auto coordinator = std::make_shared<Coordinator>();
        coordinator->section = section;

        RecordingManager manager;
        manager.bindToModel(model);
        const auto a = nullRow("A"), b = nullRow("B");
        manager.armRow(a);
        manager.armRow(b);
        // Created after the two rows were armed, so their own notifications are not in the list.
        // What it sees starts with armMultitake().
        Seen seen { "Zoda Region Did Change", "LoopDidArmRowNotification", "Add AudioSource to Timeline" };
        manager.armMultitake(coordinator);
        EXPECT_TRUE(manager.isMultitakeArmed());
        EXPECT_EQ(manager.armedRows(), std::vector<std::shared_ptr<LoopRow>> { takeRow });
        EXPECT_FALSE(a->armedForRecording());
        EXPECT_TRUE(takeRow->armedForRecording());
        EXPECT_EQ(model->loopRange(), c.armed);
        EXPECT_EQ(seen.names(),
            (std::vector<std::string> {
                "Zoda Region Did Change", "LoopDidArmRowNotification", "LoopDidArmRowNotification" }));
        EXPECT_EQ(seen.notices[0].object(), model.get());
        EXPECT_EQ(seen.notices[2].object(), takeRow.get());
        // The take has the section's channels at the section's rate.
        EXPECT_EQ(manager.numberOfChannels(), 3);
        EXPECT_EQ(manager.sampleRate(), 48000.0);
        unsigned channels = 0;
        EXPECT_NE(manager.meterValuesForRow(takeRow, &channels), nullptr);
        EXPECT_EQ(channels, 3u);

        // Cleared so that the check for timeline notifications covers only the recording.
        seen.notices.clear();
        manager.record();
        // Ten cycles of 256 frames give the 2560 frames expected in the file.
        for (UInt32 i = 0; i < 10; ++i)
            AudioNullDeviceStep(256, 1 + i);
        manager.stop();
        // Ordinary takes are announced through the event loop. Running it a few times gives a
        // wrongly sent notification the chance to arrive, so that counting none means something.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(model->loopRange(), c.recorded);
        EXPECT_EQ(document->at, c.playhead);
        // Unlike the loop range, the start beat is not limited to 0: it is 6 in the first case and
        // -2 in the second.
        EXPECT_EQ(manager.startBeat(), c.position - c.offset);
        ASSERT_EQ(coordinator->takes.size(), 1u);
        const std::string take = coordinator->takes[0].toLocalFile().toStdString();
        EXPECT_EQ(lwtest::commandOutput("soxi -c '" + take + "'"), "3\n");
        EXPECT_EQ(lwtest::commandOutput("soxi -r '" + take + "'"), "48000\n");
        EXPECT_EQ(lwtest::commandOutput("soxi -s '" + take + "'"), "2560\n");
        const std::vector<std::string> posted = seen.names();
        EXPECT_EQ(std::count(posted.begin(), posted.end(), "Add AudioSource to Timeline"), 0)
            << "a multitake's take goes to its coordinator only";

        // Disarming any row disarms the multitake and arms the rows it replaced.
        manager.disarmRow(takeRow);
        EXPECT_FALSE(manager.isMultitakeArmed());
        EXPECT_EQ(manager.armedRows(), (std::vector<std::shared_ptr<LoopRow>> { a, b }));
        EXPECT_TRUE(a->armedForRecording());
        EXPECT_FALSE(takeRow->armedForRecording());
        // With the multitake gone, the section no longer decides the format: the count is 1 again
        // and the rate is the fallback of 44100. The two restored rows have their engines back.
        EXPECT_EQ(manager.numberOfChannels(), 1);
        EXPECT_EQ(manager.sampleRate(), 44100.0);
        EXPECT_EQ(manager.engineCount(), 2u);

        // Setting the list replaces it, so a row that is not in the new list is disarmed as well
        // and does not just drop out of the list.
        manager.setArmedRows({ b });
        EXPECT_EQ(manager.armedRows(), std::vector<std::shared_ptr<LoopRow>> { b });
        EXPECT_FALSE(a->armedForRecording());
        manager.disarmRows();
        // The media manager is shared, so it is reset to keep the source loaded in this pass out
        // of the next one.
        MediaManager::resetSharedInstanceForTesting();
    }
}

// An audio-editor model records into its one row from the moment it is bound, with as many
// channels as the edited file; selecting another file changes them.
TEST(RecordingRows, AudioEditorModelMonitorsAndFollowsTheFilesChannels)
{
    SteppedRecording recording(2, 44100.0);
    auto document = std::make_shared<EditingDocument>();
    // The file is set before the model is bound, because the channel count is already expected to
    // be right when bindToModel() returns.
    document->source = soxSource(recording.scratch / "stereo.wav", 2, 44100, 0.1);
    auto model = std::make_shared<LoopModel>(document.get());
    model->setIsAudioEditorModel(true);
    const std::shared_ptr<LoopRow> row = model->createRowWithName(QStringLiteral("Audio"), 0);
    row->setInputDevice(QStringLiteral("null"));

    RecordingManager manager;
    // A step fails while no client runs the device. The successful step after the binding
    // therefore proves that monitoring was started by bindToModel() alone, without arming or
    // recording.
    EXPECT_NE(AudioNullDeviceStep(256, 1), noErr) << "nothing runs the device yet";
    manager.bindToModel(model);
    ASSERT_EQ(manager.engineCount(), 1u);
    EXPECT_EQ(manager.armedRows(), std::vector<std::shared_ptr<LoopRow>> { row });
    EXPECT_EQ(manager.deviceIDForInput(), AudioNullDeviceID());
    EXPECT_EQ(manager.numberOfChannels(), 2);
    EXPECT_EQ(AudioNullDeviceStep(256, 2), noErr) << "the bound model's back end monitors";
    unsigned channels = 0;
    manager.meterValuesForRow(row, &channels);
    EXPECT_EQ(channels, 2u);

    document->source = soxSource(recording.scratch / "mono.wav", 1, 44100, 0.1);
    // Changing the document's source does not tell the manager anything by itself. This
    // notification makes it read the channel count again, and it does so before the call returns,
    // as the next line checks the result directly.
    Foundation::NotificationCenter::defaultCenter().postNotificationName("Did Select Pattern", nullptr, {});
    EXPECT_EQ(manager.numberOfChannels(), 1);
    manager.meterValuesForRow(row, &channels);
    EXPECT_EQ(channels, 1u);

    // A multitrack model has no armed row until one is armed.
    auto multitrack = std::make_shared<LoopModel>();
    // Binding another model drops the row and the engine that came with the editor model.
    manager.bindToModel(multitrack);
    EXPECT_EQ(manager.engineCount(), 0u);
    EXPECT_TRUE(manager.armedRows().empty());
    MediaManager::resetSharedInstanceForTesting();
}

TEST(RecordingController, SharedInstanceIsOneObjectUntilDestroyed)
{
    // Start from a fresh state, since an earlier test may have created or destroyed the shared
    // object.
    RecordingManager::resetSharedInstanceForTesting();
    const std::shared_ptr<RecordingManager> shared = RecordingManager::sharedInstance();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(RecordingManager::sharedInstance(), shared);
    // Sets the state without any device, which is enough to show that sharedIsRecording() asks the
    // shared object. After the object is destroyed the answer must be false, without touching it.
    shared->setRecordingForTesting(true);
    EXPECT_TRUE(RecordingManager::sharedIsRecording());
    RecordingManager::destroySharedInstance();
    EXPECT_EQ(RecordingManager::sharedInstance(), nullptr);
    EXPECT_EQ(RecordingManager::sharedInstance(), nullptr) << "nothing is made again";
    EXPECT_FALSE(RecordingManager::sharedIsRecording());
    // Destroying is final until this call. Without it, later tests would get null from
    // sharedInstance().
    RecordingManager::resetSharedInstanceForTesting();
}

// Destroys the shared controller before the base class takes down what it set up, so that the
// controller does not outlive the model and engine it may be bound to.
class SharedRecording : public mmtest::FrameworkTest
{
protected:
    void TearDown() override
    {
        RecordingManager::resetSharedInstanceForTesting();
        mmtest::FrameworkTest::TearDown();
    }
};

// The engine mute reaches the playback engine's master mute, and reads back as set.
TEST_F(SharedRecording, TheEngineMuteSetsThePlaybackEnginesMasterMute)
{
    RecordingManager manager;
    // Each setting must make exactly one call to the engine. The log is cleared in each pass, so a
    // repeated or missing call shows at once, and going on, off and on again covers both
    // directions.
    for (const bool mute : { true, false, true }) {
        log.clear();
        manager.setEngineMute(mute);
        EXPECT_EQ(log.entries(),
            std::vector<std::string> { mute ? "engine.setMasterMute 1" : "engine.setMasterMute 0" });
        EXPECT_EQ(manager.isEngineMute(), mute);
    }
}

// While the shared controller records, a playhead change is refused; after the stop it moves.
TEST_F(SharedRecording, ThePlayheadStaysWhereItIsWhileTheSharedControllerRecords)
{
    SteppedRecording recording(2, 44100.0);
    RecordingManager::resetSharedInstanceForTesting();
    const std::shared_ptr<RecordingManager> shared = RecordingManager::sharedInstance();
    shared->bindToModel(model);
    shared->armRow(nullRow("Voice"));
    Seen seen { "Did Change Recording State" };
    shared->record();
    ASSERT_TRUE(shared->isRecording());
    // Arming and recording may have logged engine calls. Clearing them means that an empty log
    // below shows the playhead change itself never reached the engine.
    log.clear();
    configuration->setPlayheadLocation(4.0);
    EXPECT_EQ(engine->position.load(), 0.0);
    EXPECT_TRUE(log.entries().empty());
    for (UInt32 i = 0; i < 4; ++i)
        AudioNullDeviceStep(256, 1 + i);
    shared->stop();
    // The same request as before. Only the recording state has changed, so the refusal above is
    // due to that state and not to the position asked for.
    configuration->setPlayheadLocation(4.0);
    EXPECT_EQ(engine->position.load(), 4.0);
    EXPECT_EQ(seen.names(),
        (std::vector<std::string> { "Did Change Recording State", "Did Change Recording State" }));
    // The fixture's model is released before the stepped device and the fixture are taken down.
    shared->disarmRows();
    shared->bindToModel(nullptr);
}

namespace
{

// A program document that holds a model; without one it stands for a document of another kind.
class ModelDocument : public AppKit::Document, public LoopModelOwner
{
public:
    explicit ModelDocument(std::shared_ptr<LoopModel> model = nullptr)
        : held(std::move(model))
    {
    }
    std::shared_ptr<LoopModel> model() const override { return held; }
    std::shared_ptr<LoopModel> held;
};

// Makes `document` the document controller's open document for one scope.
class OpenDocument
{
public:
    explicit OpenDocument(const std::shared_ptr<AppKit::Document>& document)
    {
        auto& controller = AppKit::DocumentController::sharedDocumentController();
        // The maker ignores what it is asked for and hands out the given document, so opening an
        // untitled document makes exactly this one the open document. With null nothing is opened,
        // which stands for having no open document.
        controller.setDocumentMaker([document](QString*) { return document; });
        if (document)
            controller.openUntitledDocumentAndDisplay(false, nullptr);
    }
    ~OpenDocument()
    {
        auto& controller = AppKit::DocumentController::sharedDocumentController();
        // The documents are closed before the maker is cleared, so neither reaches the next case.
        controller.closeAllDocuments();
        controller.setDocumentMaker({});
    }
};

// The sender may be null. The cast of a null pointer is null as well, and the notification is then
// posted without an object.
void postDocumentSet(const std::shared_ptr<AppKit::WindowController>& sender)
{
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(DEZedWindowControllerDidSetDocumentNotification,
            std::static_pointer_cast<Foundation::Object>(sender)));
}

void postRevert(const std::shared_ptr<Foundation::Object>& document)
{
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(QStringLiteral("LoopDocumentDidRevert"), document));
}

} // namespace

// The fixture's configuration has a current model whose document holds no model of its own.
class DocumentBinding : public mmtest::FrameworkTest
{
};

TEST_F(DocumentBinding, TheShownOpenOrCurrentDocumentsModelIsBound)
{
    const auto shownModel = std::make_shared<LoopModel>();
    const auto openModel = std::make_shared<LoopModel>();
    const auto shown = std::make_shared<ModelDocument>(shownModel);
    const auto open = std::make_shared<ModelDocument>(openModel);
    const auto modelless = std::make_shared<ModelDocument>();
    const auto unrelated = std::make_shared<AppKit::Document>();
    struct Case {
        const char* what;
        std::shared_ptr<AppKit::Document> senderDocument, openDocument;
        bool windowController; // else the sender is null
        bool currentModel;
        std::shared_ptr<LoopModel> expected;
    };
    // The search goes from the sender's document to the open document and then to the current
    // model's document, and the first document found decides. If that document holds no model, the
    // search does not go on: the sender's modelless document gives null although the open document
    // has a model.
    const Case cases[] = {
        { "the sender's document", shown, open, true, true, shownModel },
        { "the open document when the sender has none", nullptr, open, true, true, openModel },
        { "the open document without a sender", nullptr, open, false, true, openModel },
        { "the current model's document", nullptr, nullptr, true, true, model },
        { "a sender's document that holds no model", modelless, open, true, true, nullptr },
        { "a document of another kind", unrelated, open, true, true, nullptr },
        { "no document anywhere", nullptr, nullptr, true, false, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingManager manager;
        // A model is bound first, so that an expected null proves the manager let go of it and was
        // not just unbound from the start.
        const auto before = std::make_shared<LoopModel>();
        manager.bindToModel(before);
        configuration->setCurrentModel(c.currentModel ? model.get() : nullptr);
        // Must be in place before the notification is posted, as the manager looks for the open
        // document while handling it. The result is read right after the post.
        OpenDocument opened(c.openDocument);
        std::shared_ptr<AppKit::WindowController> sender;
        if (c.windowController) {
            sender = std::make_shared<AppKit::WindowController>();
            sender->setDocument(c.senderDocument);
        }
        postDocumentSet(sender);
        EXPECT_EQ(manager.model(), c.expected);
    }
    // The last case left the configuration without a current model, so the fixture's own is put
    // back.
    configuration->setCurrentModel(model.get());

    // A revert binds the reverted document's model; a document without one unbinds.
    RecordingManager manager;
    postRevert(shown);
    EXPECT_EQ(manager.model(), shownModel);
    // The manager holds shownModel from the revert before, so null here shows a real unbinding.
    postRevert(modelless);
    EXPECT_EQ(manager.model(), nullptr);
}

// Another document shown in the middle of a take: the take is written out and handed to the old
// model's timeline before the new model is bound, and the rows are disarmed.
TEST_F(DocumentBinding, AnotherDocumentStopsTheRecordingAndKeepsTheTake)
{
    SteppedRecording recording(2, 44100.0);
    auto document = std::make_shared<NamedDocument>();
    auto recorded = std::make_shared<LoopModel>(document.get());
    // With the loop switched off the take duration is 0, so no loop length bears on the take,
    // which goes on until it is stopped.
    recorded->setLoopTransport(false);
    RecordingManager manager;
    manager.bindToModel(recorded);
    manager.armRow(nullRow("Voice"));
    Seen seen { "Did Change Recording State", "Add AudioSource to Timeline" };
    manager.record();
    ASSERT_TRUE(manager.isRecording());
    constexpr UInt32 kCycles = 12, kFrames = 512;
    // Asserted, because a refused step would leave fewer than the 12 × 512 = 6144 frames that are
    // expected in the file at the end.
    for (UInt32 i = 0; i < kCycles; ++i)
        ASSERT_EQ(AudioNullDeviceStep(kFrames, 1 + i), noErr);

    const auto nextModel = std::make_shared<LoopModel>();
    const auto next = std::make_shared<ModelDocument>(nextModel);
    auto sender = std::make_shared<AppKit::WindowController>();
    sender->setDocument(next);
    // There is no call to stop() in this test. Handling this notification has to end the
    // recording, disarm the rows and bind the new model, all before the call returns.
    postDocumentSet(sender);

    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(manager.model(), nextModel);
    EXPECT_TRUE(manager.armedRows().empty());
    // Files of earlier tests may still be queued for the timeline: only this model's count.
    const auto handedOver = [&] {
        std::vector<QVariantMap> found;
        for (const auto& n : seen.notices)
            if (n.name() == "Add AudioSource to Timeline"
                && n.userInfo().value("model").value<void*>() == static_cast<void*>(recorded.get()))
                found.push_back(n.userInfo());
        return found;
    };
    ASSERT_TRUE(lwtest::spinUntil([&] { return !handedOver().empty(); }));
    ASSERT_EQ(handedOver().size(), 1u);
    ASSERT_GE(seen.notices.size(), 2u);
    EXPECT_EQ(seen.names()[1], "Did Change Recording State");
    // The change of state at the stop carries the old model, so it is posted on behalf of the
    // model that was recorded and not of the one that replaces it.
    EXPECT_EQ(seen.notices[1].object(), recorded.get());
    const QVariantMap info = handedOver().front();
    const std::string path = info.value("url").toUrl().toLocalFile().toStdString();
    // Asserted first, so that a missing file is reported with its path and not as odd output from
    // soxi.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(lwtest::commandOutput("soxi -s '" + path + "'"), std::to_string(kCycles * kFrames) + "\n");
}
