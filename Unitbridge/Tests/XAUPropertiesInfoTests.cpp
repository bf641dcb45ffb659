// Cached unit properties read from fake units: scope configurations, layout tags, view counts with
// the x86-64 sizes, migration lists, the keyed archive and its keys, the property readers and the
// component version.

#include "XAUPropertiesInfo.h"

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreFoundation/CFArray.h>

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace
{

using componentdispatch::argument;

// A unit made of a table: (property, scope, element) to its bytes, writable flag, or a failure.
struct FakeUnit {
    // The entry itself is what makes a property exist. Its byte count is the size the info call
    // reports, so an empty vector means a property that is present with size 0, which differs from
    // a missing one.
    struct Value {
        std::vector<UInt8> bytes;
        bool writable = false;
        OSStatus readStatus = noErr; // the info call succeeds, the read fails with this
    };
    std::map<std::tuple<UInt32, UInt32, UInt32>, Value> properties;

    // Stores the raw bytes of the value, so the type must be plain data. An array binds by
    // reference without decaying, so two UInt32 tags give 8 bytes, and a CFArrayRef stores the
    // pointer and not the array behind it.
    template <class T>
    void set(UInt32 id, UInt32 scope, UInt32 element, const T& value, bool writable = false)
    {
        Value v;
        v.bytes.resize(sizeof value);
        std::memcpy(v.bytes.data(), &value, sizeof value);
        v.writable = writable;
        // Replaces the whole entry. A readStatus given earlier goes back to noErr, so a failure
        // has to be set after this call.
        properties[{ id, scope, element }] = v;
    }
    // Zero bytes at element 0, for tests where just the size matters. Unlike set(), it keeps the
    // writable flag and readStatus of an existing entry.
    void setSize(UInt32 id, UInt32 scope, UInt32 size) { properties[{ id, scope, 0 }].bytes.assign(size, 0); }
};

// The table that fakeEntry answers from. Opened points it at a FakeUnit owned by the test, which
// must outlive the open instance.
FakeUnit* g_unit = nullptr;

ComponentResult fakeEntry(ComponentParameters* cp, Handle)
{
    switch (cp->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
        return noErr;
    case kAudioUnitGetPropertyInfoSelect:
    case kAudioUnitGetPropertySelect: {
        // Arguments 1 to 3 are the property, scope and element in both the info and the read call,
        // so one lookup serves the two selectors.
        auto it = g_unit->properties.find(
            { argument<UInt32>(cp, 1), argument<UInt32>(cp, 2), argument<UInt32>(cp, 3) });
        if (it == g_unit->properties.end())
            return kAudioUnitErr_InvalidProperty;
        const FakeUnit::Value& v = it->second;
        if (cp->what == kAudioUnitGetPropertyInfoSelect) {
            // Either out pointer of the info call may be null, and the other one is still filled.
            if (auto* size = argument<UInt32*>(cp, 4))
                *size = UInt32(v.bytes.size());
            if (auto* writable = argument<Boolean*>(cp, 5))
                *writable = v.writable;
            return noErr;
        }
        // Checked after the info branch, so a unit can announce a size and then refuse the read.
        if (v.readStatus != noErr)
            return v.readStatus;
        // On entry the size is the room in the caller's buffer and caps the copy; on return it
        // holds the property's length.
        auto* size = argument<UInt32*>(cp, 5);
        std::memcpy(argument<void*>(cp, 4), v.bytes.data(), std::min<size_t>(*size, v.bytes.size()));
        *size = UInt32(v.bytes.size());
        return noErr;
    }
    default:
        return badComponentSelector;
    }
}

AudioStreamBasicDescription format(UInt32 channels)
{
    // The canonical flags mean non-interleaved samples: a buffer carries one channel, so a frame
    // stays 4 bytes (32 bits) whatever the channel count is.
    return { 44100, kAudioFormatLinearPCM, kAudioFormatFlagsAudioUnitCanonical, 4, 1, 4, channels, 32, 0 };
}

// Opens the fake component on one table and closes it at the end of the scope. There is a single
// g_unit, so a second Opened alive at the same time would redirect the first one too.
struct Opened {
    explicit Opened(FakeUnit& fake)
    {
        g_unit = &fake;
        // Registered once for the process. Later instances reuse the component and differ just by
        // the table behind g_unit.
        static Component c = [] {
            ComponentDescription d { kAudioUnitType_Effect, 'fake', 'lwtt', 0, 0 };
            return RegisterComponentWithNames(&d, fakeEntry, "Fake", "fake");
        }();
        EXPECT_EQ(noErr, OpenAComponent(c, &unit));
    }
    ~Opened() { CloseComponent(unit); }
    AudioUnit unit = nullptr;
};

// Two output buses, stereo and mono; one input bus in stereo with layout tags.
FakeUnit twoOutputs()
{
    FakeUnit f;
    // Marked writable, unlike the input count below, so that the two bus count flags can be told
    // apart.
    f.set<UInt32>(kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, 2, true);
    f.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, format(2));
    f.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, format(1));
    f.set<UInt32>(kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, 1);
    f.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, format(2));
    // A layout tag has its ID in the upper 16 bits and the channel count in the lower 16: (100 <<
    // 16) | 2 is ID 100 with 2 channels.
    const UInt32 tags[2] = { (100u << 16) | 2, (101u << 16) | 6 };
    f.set(kAudioUnitProperty_SupportedChannelLayoutTags, kAudioUnitScope_Input, 0, tags);
    return f;
}

TEST(XAUPropertiesInfo, DefaultConfigurationsStopAtTheFirstUnreadableBus)
{
    FakeUnit f = twoOutputs();
    {
        // Scoped so that this instance is closed before the table is changed and opened again
        // below.
        Opened o(f);
        auto info = XAUPropertiesInfo::initWithAudioUnit(o.unit);
        EXPECT_EQ((QList<UInt32> { 2, 1 }), info->defaultOutputConfig());
        EXPECT_TRUE(info->isOutputBuscountWritable());
        EXPECT_EQ((QList<UInt32> { 2 }), info->defaultInputConfig());
        EXPECT_FALSE(info->isInputBuscountWritable());
        ASSERT_TRUE(info->supportedInputChannelLayoutTags());
        // The size is in bytes: two tags of 4 bytes.
        EXPECT_EQ(8, info->supportedInputChannelLayoutTags()->size());
        EXPECT_FALSE(info->supportedNumChannels());
    }
    // The count still says two buses and the info call for bus 1 still succeeds; the read alone
    // fails. The list therefore keeps the stereo bus and ends there.
    f.properties[{ kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1 }].readStatus
        = kAudioUnitErr_InvalidElement;
    Opened o(f);
    EXPECT_EQ((QList<UInt32> { 2 }), XAUPropertiesInfo::initWithAudioUnit(o.unit)->defaultOutputConfig());
}

TEST(XAUPropertiesInfo, NoLayoutTagsWithoutBusesOrAWritableCount)
{
    FakeUnit f;
    const UInt32 tags[1] = { (100u << 16) | 2 };
    f.set(kAudioUnitProperty_SupportedChannelLayoutTags, kAudioUnitScope_Output, 0, tags);
    // The count is 0 and not writable, so the tags set above must be ignored although the unit
    // would deliver them.
    f.set<UInt32>(kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, 0);
    Opened o(f);
    auto info = XAUPropertiesInfo::initWithAudioUnit(o.unit);
    EXPECT_TRUE(info->defaultOutputConfig().isEmpty());
    EXPECT_FALSE(info->supportedOutputChannelLayoutTags());
}

TEST(XAUPropertiesInfo, ViewCountsUseEightByteReferences)
{
    // The size is one 8-byte reference for the bundle location plus 8 bytes per view class: 24
    // gives (24 - 8) / 8 = 2 and 264 gives 32. By the same sum 280 would be 34, and the expected
    // answer is 0.
    struct Case {
        UInt32 cocoaSize;
        UInt32 cocoaViews;
    } cases[] = { { 0, 0 }, { 8, 0 }, { 16, 1 }, { 24, 2 }, { 264, 32 }, { 280, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cocoaSize);
        FakeUnit f;
        // For size 0 the property is left out altogether, so this case covers a missing property
        // and not an empty one.
        if (c.cocoaSize)
            f.setSize(kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, c.cocoaSize);
        // Three bytes more than two whole descriptions; the count must round down to 2.
        f.setSize(kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global,
            2 * sizeof(ComponentDescription) + 3);
        Opened o(f);
        auto info = XAUPropertiesInfo::initWithAudioUnit(o.unit);
        EXPECT_EQ(c.cocoaViews, info->numCocoaViews());
        EXPECT_EQ(2u, info->numCarbonViews());
    }
}

TEST(XAUPropertiesInfo, MigrationListCopiesEachDescription)
{
    // A row is four 32-bit values, 16 bytes: the plug-in format, then type, subtype and
    // manufacturer. Format 3 is the one the description below prints as 'AU'.
    const UInt32 from[2][4] = { { 2, 'aufx', 'dely', 'othr' }, { 3, 'aumu', 'synt', 'othr' } };
    // The array is created without callbacks, so it holds bare pointers into the rows and neither
    // copies nor retains them. The rows must live until the list has been read.
    const void* entries[2] = { from[0], from[1] };
    struct Case {
        CFIndex count;
        bool listed;
    } cases[] = { { 2, true }, { 0, false } };
    for (const Case& c : cases) {
        FakeUnit f;
        // The unit hands over a reference the reader releases.
        CFArrayRef array = CFArrayCreate(nullptr, entries, c.count, nullptr);
        f.set(kAudioUnitMigrateProperty_FromPlugin, kAudioUnitScope_Global, 0, array);
        Opened o(f);
        auto info = XAUPropertiesInfo::initWithAudioUnit(o.unit);
        // An empty array counts as no migration list. The assertion also guards the dereferences
        // below.
        ASSERT_EQ(c.listed, info->plugInMigrationList().has_value());
        if (c.listed) {
            ASSERT_EQ(2, info->plugInMigrationList()->size());
            EXPECT_EQ(
                QByteArray(reinterpret_cast<const char*>(from[1]), 16), info->plugInMigrationList()->at(1));
            EXPECT_TRUE(info->description().contains(
                QStringLiteral(" 1 - from format 'AU': plug-in ('aumu' - 'synt' - 'othr')\n")));
        }
    }
}

TEST(XAUPropertiesInfo, ArchiveHoldsOnlyWhatIsSetAndReadsBackEqual)
{
    // Done before anything is unarchived, since reading back has to find the class for the stored
    // name.
    XAUPropertiesInfo::registerArchiveClass();
    FakeUnit plain;
    plain.set<UInt32>(kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, 1);
    plain.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, format(2));
    FakeUnit full = twoOutputs();
    const AUChannelInfo channels[2] = { { 2, 2 }, { -1, -2 } };
    full.set(kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, channels);
    // 24 bytes stand for two Cocoa views, which is enough for the cocoa key to be written.
    full.setSize(kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 24);
    struct Case {
        FakeUnit* unit;
        std::vector<const char*> present, absent;
    } cases[] = {
        { &plain, { "input", "output", "defConf" },
            { "numChans", "carbon", "cocoa", "migrate", "writable", "tags" } },
        { &full, { "input", "output", "defConf", "numChans", "cocoa", "writable", "tags" },
            { "carbon", "migrate" } },
    };
    for (const Case& c : cases) {
        Opened o(*c.unit);
        auto info = XAUPropertiesInfo::initWithAudioUnit(o.unit);
        const QByteArray archive = Foundation::KeyedArchiver::archivedDataWithRootObject(info);
        lwtest::ScratchDir scratch;
        QFile file(QString::fromStdString((scratch / "archive.plist").string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(archive);
        // Closed before the conversion, so the buffered bytes are on disk when the other program
        // opens the file.
        file.close();
        // Converted to XML so that the keys can be searched as text. The search includes the
        // enclosing tags, so a key that is merely part of a longer one does not match.
        const std::string xml
            = lwtest::commandOutput("plistutil -i '" + file.fileName().toStdString() + "' -f xml");
        for (const char* key : c.present)
            EXPECT_NE(std::string::npos, xml.find(std::string("<key>") + key + "</key>")) << key;
        for (const char* key : c.absent)
            EXPECT_EQ(std::string::npos, xml.find(std::string("<key>") + key + "</key>")) << key;
        auto back = std::dynamic_pointer_cast<XAUPropertiesInfo>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive));
        // The cast gives null when another class, or nothing, came back, and the comparisons below
        // dereference it.
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == *info);
        EXPECT_EQ(info->description(), back->description());
    }
}

TEST(XAUPropertiesInfo, DescriptionsSayWhatTheUnitOffers)
{
    FakeUnit f = twoOutputs();
    const AUChannelInfo channels[2] = { { 2, 2 }, { -1, -2 } };
    f.set(kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, channels);
    Opened o(f);
    // Tags are printed split into ID and channel count. The output scope has none in the table and
    // reads as not supported, and the absent view properties read as 0.
    EXPECT_EQ(
        QStringLiteral("- AU exports channel info with 2 entries: (2, 2), (-1, -2).\n"
                       "- Input scope: element count 'is not writable', default config is '2', ACL tags: "
                       "tag ID is 100, has 2 channels, tag ID is 101, has 6 channels\n"
                       "- Output Scope: element count 'is writable', default config is '2, 1', ACL tags: not "
                       "supported\n"
                       "- 0 custom Carbon view(s) are provided, 0 custom Cocoa view(s) are provided.\n"
                       "- AU does not support plug-in migration\n"),
        XAUPropertiesInfo::initWithAudioUnit(o.unit)->description());
}

TEST(XAUPropertiesInfo, PropertyReadersAnswerNothingOnFailure)
{
    FakeUnit f;
    f.set<UInt32>(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, 77);
    // The property exists but has no bytes, which the copying reader must treat like a missing
    // one.
    f.setSize(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0);
    f.set<UInt32>(kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, 5);
    // Set after the entry was made: the info call still reports 4 bytes and the read fails with
    // -1.
    f.properties[{ kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0 }].readStatus = -1;
    Opened o(f);
    EXPECT_EQ(4u, XAUGetPropertySize(o.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global));
    EXPECT_EQ(0u, XAUGetPropertySize(o.unit, kAudioUnitProperty_CPULoad, kAudioUnitScope_Global));
    CFDataRef data = XAUCopyDataForProperty(o.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global);
    ASSERT_TRUE(data);
    EXPECT_EQ(4, CFDataGetLength(data));
    // The lowest byte comes first on x86-64, so the value 77 shows up whole in byte 0.
    EXPECT_EQ(77, CFDataGetBytePtr(data)[0]);
    // The copying reader hands its caller a reference to release.
    CFRelease(data);
    // The three ways to fail, in order: no such property, size 0, and a read that fails after a
    // good info call.
    for (AudioUnitPropertyID id :
        { AudioUnitPropertyID(kAudioUnitProperty_CPULoad), AudioUnitPropertyID(kAudioUnitProperty_TailTime),
            AudioUnitPropertyID(kAudioUnitProperty_RenderQuality) })
        EXPECT_EQ(nullptr, XAUCopyDataForProperty(o.unit, id, kAudioUnitScope_Global)) << id;
}

TEST(XAUPropertiesInfo, ComponentVersionComesFromTheRegistration)
{
    // A subtype of its own, so this component can be unregistered without touching the one Opened
    // keeps for the process.
    ComponentDescription d { kAudioUnitType_Effect, 'vers', 'lwtt', 0, 0 };
    Component c = RegisterComponentWithNames(&d, fakeEntry, "Versionless", "");
    // A marker value that no call here may overwrite, since none of them succeeds. It is checked
    // at the end.
    UInt32 version = 0xAAAA;
    EXPECT_EQ(paramErr, XAUGetComponentVersionFromResource(nullptr, &version));
    EXPECT_EQ(paramErr, XAUGetComponentVersionFromResource(c, nullptr));
    // A registered component without a version and one that is no longer registered give different
    // errors, resNotFound here and resFNotFound below.
    EXPECT_EQ(resNotFound, XAUGetComponentVersionFromResource(c, &version));
    ASSERT_EQ(noErr, UnregisterComponent(c));
    EXPECT_EQ(resFNotFound, XAUGetComponentVersionFromResource(c, &version));
    EXPECT_EQ(0xAAAAu, version) << "left alone";
}

} // namespace
