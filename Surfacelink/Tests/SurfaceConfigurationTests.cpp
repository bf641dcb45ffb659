// The stored configuration: which values count as empty or unusable, the device an entry list
// makes, and the layout it keeps in the preferences file.

#include "QZAggregateDevice.h"
#include "QZCSConfiguration.h"
#include "QZEuConDevice.h"
#include "QZMIDIPortLists.h"
#include "QZMackieControl.h"
#include "SurfaceFakes.h"

#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/XDGFolders.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace
{

using namespace surfacetest;

// Stored entries name their factory by this string, in which each part follows its length: 20 for
// MackieControlFactory, 12 for EuConFactory.
const char* const kMackie = "N16QZControlSurface7Devices20MackieControlFactoryE";
const char* const kEuCon = "N16QZControlSurface7Devices12EuConFactoryE";

// Devices are given up through the exported detach function, not by delete. unique_ptr skips the
// deleter for null, so an empty pointer makes no call.
struct Detach {
    void operator()(QZControlSurface::Device* device) const { QZControlSurfaceDetach(device); }
};
using DevicePtr = std::unique_ptr<QZControlSurface::Device, Detach>;

// A property list written as XML text, as a hand-edited preference would hold it.
CFScoped<CFPropertyListRef> plist(const std::string& body)
{
    const std::string xml
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
    CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())));
    CFScoped<CFPropertyListRef> value(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    // A body that does not parse fails the test with its text shown, but the null value is still
    // returned and the caller goes on with it.
    EXPECT_TRUE(value) << xml;
    return value;
}

// The ID comes as a whole XML element, not a number, so that a test can store a value of the wrong
// type.
std::string port(const std::string& idElement)
{
    return "<dict><key>QZPortNameKey</key><string>Port</string><key>QZPortUniqueIDKey</key>" + idElement
        + "</dict>";
}

// Type, input and output are XML elements too. Extra is placed inside the entry's own dictionary,
// after the output port, and must hold complete key and value pairs.
std::string entry(const std::string& type, const std::string& input, const std::string& output,
    const std::string& extra = {})
{
    return "<dict><key>QZCSConfigSurfaceTypeKey</key><dict><key>QZCSSurfaceTypeKey</key>" + type
        + "<key>QZCSSurfaceNameKey</key><string>Surface</string></dict><key>QZCSConfigInputPortKey</key>"
        + input + "<key>QZCSConfigOutputPortKey</key>" + output + extra + "</dict>";
}

TEST(SurfaceConfiguration, EmptyMeansNullNotAnArrayOrNoEntries)
{
    // Only the container counts here: an array with one bare dictionary is not empty, although
    // that entry names neither a type nor a port.
    const struct {
        const char* name;
        std::string body; // empty: null
        bool empty;
    } cases[] = {
        { "null", "", true },
        { "dictionary", "<dict><key>a</key><integer>1</integer></dict>", true },
        { "string", "<string>x</string>", true },
        { "empty array", "<array/>", true },
        { "one entry", "<array><dict/></array>", false },
    };
    for (const auto& c : cases) {
        // release() hands the reference over to value; without it the temporary would drop the
        // property list at the end of this statement.
        CFScoped<CFPropertyListRef> value(c.body.empty() ? nullptr : plist(c.body).release());
        EXPECT_EQ(QZControlSurfaceConfigurationIsEmpty(value.get()), c.empty) << c.name;
        if (c.empty) {
            EXPECT_EQ(QZControlSurfaceCreateDeviceFromConfiguration(value.get()), nullptr) << c.name;
        }
    }
}

TEST(SurfaceConfiguration, EntryReaderTakesOnlyValuesOfTheRightType)
{
    const std::string mackie = std::string("<string>") + kMackie + "</string>";
    // Each field is read by itself, so one bad value leaves the others intact: a numeric type
    // gives an empty type name, yet IDs 11 and 12 still come through. A bad ID becomes 0, and 1.5
    // is refused instead of being cut to 1. Negative IDs are valid. With the ignore flag set to a
    // true boolean, both IDs read as 1 whatever the ports hold; the string YES does not count as
    // true.
    const struct {
        const char* name;
        std::string entry;
        const char* typeName;
        long input, output;
    } cases[] = {
        { "complete", entry(mackie, port("<integer>11</integer>"), port("<integer>-12</integer>")), kMackie,
            11, -12 },
        { "input ID 0", entry(mackie, port("<integer>0</integer>"), port("<integer>12</integer>")), kMackie,
            0, 12 },
        { "EuCon",
            entry(std::string("<string>") + kEuCon + "</string>", port("<string></string>"),
                port("<string></string>"), "<key>QZCSConfigIgnoreMIDIKey</key><true/>"),
            kEuCon, 1, 1 },
        { "ignore flag off",
            entry(mackie, port("<integer>3</integer>"), port("<integer>4</integer>"),
                "<key>QZCSConfigIgnoreMIDIKey</key><false/>"),
            kMackie, 3, 4 },
        { "ignore flag as a string",
            entry(mackie, port("<integer>3</integer>"), port("<integer>4</integer>"),
                "<key>QZCSConfigIgnoreMIDIKey</key><string>YES</string>"),
            kMackie, 3, 4 },
        { "IDs as strings", entry(mackie, port("<string>11</string>"), port("<string>12</string>")), kMackie,
            0, 0 },
        { "ID out of range",
            entry(mackie, port("<integer>4294967296</integer>"), port("<integer>12</integer>")), kMackie, 0,
            12 },
        { "ID a fraction", entry(mackie, port("<real>1.5</real>"), port("<integer>12</integer>")), kMackie, 0,
            12 },
        { "port an array",
            entry(mackie, "<array><integer>11</integer></array>", port("<integer>12</integer>")), kMackie, 0,
            12 },
        { "type a number",
            entry("<integer>7</integer>", port("<integer>11</integer>"), port("<integer>12</integer>")), "",
            11, 12 },
        { "entry an array", "<array/>", "", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFScoped<CFPropertyListRef> value = plist(c.entry);
        const auto info = QZControlSurface::ControlSurfaceInfoForConfigurationEntry(value.get());
        EXPECT_EQ(info.typeName, c.typeName);
        EXPECT_EQ(info.inputUniqueID, c.input);
        EXPECT_EQ(info.outputUniqueID, c.output);
    }
}

// Two Mackie surfaces on separate loopback ports. The base class constructor resets the loopback
// set-up before these members add their endpoints to it, so the reset cannot move to SetUp, which
// runs after them.
class ConfigurationDevice : public LoopbackTest
{
protected:
    // The factories register themselves; naming one keeps them in this static link.
    void SetUp() override
    {
        ASSERT_EQ(QZControlSurface::Devices::sMackieControlFactory.GetTypeName(), kMackie);
    }

    LoopbackSurface first { "Desk A", 1 };
    LoopbackSurface second { "Desk B", 2 };

    // Gives the IDs of the interface's endpoints, since those are what an entry stores; the box
    // behind them is known only through the connection.
    std::string mackieEntry(const LoopbackSurface& surface) const
    {
        return entry(std::string("<string>") + kMackie + "</string>",
            port("<integer>" + std::to_string(surface.sourceID) + "</integer>"),
            port("<integer>" + std::to_string(surface.destinationID) + "</integer>"));
    }
};

TEST_F(ConfigurationDevice, TwoEntriesMakeOneAggregateInEntryOrder)
{
    CFScoped<CFPropertyListRef> configuration
        = plist("<array>" + mackieEntry(first) + mackieEntry(second) + "</array>");
    DevicePtr device(QZControlSurfaceCreateDeviceFromConfiguration(configuration.get()));
    ASSERT_NE(device, nullptr);
    auto* aggregate = dynamic_cast<QZControlSurface::AggregateDevice*>(device.get());
    ASSERT_NE(aggregate, nullptr);
    ASSERT_EQ(aggregate->Members().size(), 2u);
    LoggingClient client;
    // Sixteen tracks fill both surfaces, so tracks 2 and 10 each have a strip.
    client.setTrackCount(16);
    device->SetClient(&client, false);
    // Taking connecting the client to the device may already have made it send; these calls
    // discard that, so the checks below see mute messages only.
    first.sent();
    second.sent();

    // The first entry's surface holds tracks 0-7, the second's 8-15.
    device->SetTrackMute(2, true);
    const auto onFirst = first.sent();
    EXPECT_FALSE(onFirst.empty());
    EXPECT_TRUE(second.sent().empty());
    device->SetTrackMute(10, true);
    EXPECT_TRUE(first.sent().empty());
    // Track 10 is strip 10 - 8 = 2 of the second surface, the same strip that track 2 has on the
    // first, so the bytes must be equal.
    EXPECT_EQ(second.sent(), onFirst);
    // The client was declared after the device and is destroyed before it. Without this line the
    // device would still hold a pointer to a dead client when it is detached.
    device->SetClient(nullptr, false);
}

TEST_F(ConfigurationDevice, UnusableEntriesGiveNoDevice)
{
    const std::string mackie = std::string("<string>") + kMackie + "</string>";
    // One bad entry spoils the whole configuration: in the second case the first entry is usable,
    // yet no device with a single member comes back. The string cases carry the digits of real or
    // plausible IDs, so they fail for their type and not for their value.
    const struct {
        const char* name;
        std::string configuration;
    } cases[] = {
        { "input ID 0",
            "<array>"
                + entry(mackie, port("<integer>0</integer>"),
                    port("<integer>" + std::to_string(first.destinationID) + "</integer>"))
                + "</array>" },
        { "one of two unusable",
            "<array>" + mackieEntry(first)
                + entry(mackie, port("<string>1</string>"), port("<integer>1</integer>")) + "</array>" },
        { "strings for numbers",
            "<array>"
                + entry(mackie, port("<string>" + std::to_string(first.sourceID) + "</string>"),
                    port("<string>" + std::to_string(first.destinationID) + "</string>"))
                + "</array>" },
        { "an array for a dictionary", "<array><array>" + mackieEntry(first) + "</array></array>" },
        { "a type nobody makes",
            "<array>"
                + entry("<string>NoSuchFactory</string>",
                    port("<integer>" + std::to_string(first.sourceID) + "</integer>"),
                    port("<integer>" + std::to_string(first.destinationID) + "</integer>"))
                + "</array>" },
    };
    for (const auto& c : cases) {
        CFScoped<CFPropertyListRef> configuration = plist(c.configuration);
        QZControlSurface::Device* device = QZControlSurfaceCreateDeviceFromConfiguration(configuration.get());
        EXPECT_EQ(device, nullptr) << c.name;
        // Does nothing for the expected null; if a device is made after all, it is given up here
        // before the next case runs.
        QZControlSurfaceDetach(device);
    }
}

// IDs 1 and 1 name no endpoint, so no MIDI factory takes the entry; without the EuCon library it
// still gives the bare EuCon device, inert.
TEST_F(ConfigurationDevice, AnEuConEntryGivesTheBareDeviceInertWithoutTheLibrary)
{
    CFScoped<CFPropertyListRef> configuration = plist("<array>"
        + entry(std::string("<string>") + kEuCon + "</string>", port("<string></string>"),
            port("<string></string>"), "<key>QZCSConfigIgnoreMIDIKey</key><true/>")
        + "</array>");
    DevicePtr device(QZControlSurfaceCreateDeviceFromConfiguration(configuration.get()));
    // The cast also shows that the device is not wrapped: an aggregate with the EuCon device as
    // its member would give null here.
    auto* eucon = dynamic_cast<QZControlSurface::EuConDevice*>(device.get());
    ASSERT_NE(eucon, nullptr);
    EXPECT_FALSE(eucon->LibraryPresent());
    EXPECT_FALSE(eucon->IsActive());
}

TEST_F(ConfigurationDevice, StoredConfigurationReadsBackWithOnlyItsOwnKeys)
{
    QZMIDIPortLists lists;
    // Makes the port lists add the connected box to a port's name, which is where "(Desk B)" in
    // the expected text comes from.
    lists.setIncludeConnectedDeviceNames(true);
    lists.setIncludeOfflinePorts(true);
    CFScoped<CFArrayRef> inputs = lists.inputPorts();
    CFScoped<CFArrayRef> outputs = lists.outputPorts();
    CFScoped<CFMutableArrayRef> descriptors(QZControlSurface::CreateSurfaceDescriptors());
    // Desk B on port 2 is put first on purpose: were the entries sorted by port or name anywhere
    // on the way, the order check at the end would notice.
    CFScoped<CFPropertyListRef> current
        = plist("<array>" + mackieEntry(second) + mackieEntry(first) + "</array>");
    // The entries are matched with the port lists by unique ID. Their own port name is just
    // "Port", so the full name found in the file later must have come from the lists.
    CFScoped<CFMutableArrayRef> working(QZControlSurface::CreateWorkingConfiguration(
        current.get(), descriptors.get(), inputs.get(), outputs.get()));
    ASSERT_EQ(CFArrayGetCount(working.get()), 2);
    CFScoped<CFArrayRef> stored(QZControlSurface::CreateStoredConfiguration(working.get()));

    const CFStringRef key = CFSTR("Control Surface Configuration2");
    const CFStringRef domain = CFSTR("org.loopwright.SurfaceConfigurationTest");
    CFPreferencesSetAppValue(key, stored.get(), domain);
    // Setting the value does not by itself put it on disk; the synchronize call has to succeed
    // before the file can be read below.
    ASSERT_TRUE(CFPreferencesAppSynchronize(domain));
    CFScoped<CFPropertyListRef> back(CFPreferencesCopyAppValue(key, domain));
    ASSERT_TRUE(back);
    // Equality here covers the value as the preferences calls return it. The file itself is read
    // separately below, by a tool that does not go through those calls.
    EXPECT_TRUE(CFEqual(back.get(), stored.get()));

    const std::string file = xdg::configHome() + "/loopwright/org.loopwright.SurfaceConfigurationTest.plist";
    const std::string xml = lwtest::commandOutput("plistutil -f xml -i '" + file + "'");
    // A set, because both entries repeat the same keys and only the distinct names matter.
    std::set<std::string> keys;
    const std::regex keyElement("<key>([^<]*)</key>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), keyElement); it != std::sregex_iterator();
         ++it)
        keys.insert((*it)[1]);
    // The comparison is exact in both directions: a key that belongs only to the working
    // configuration would show up as an extra one, and a lost key as missing. The first name is
    // the preference's own key.
    EXPECT_EQ(keys,
        (std::set<std::string> { "Control Surface Configuration2", "QZCSConfigSurfaceTypeKey",
            "QZCSSurfaceTypeKey", "QZCSSurfaceNameKey", "QZCSConfigInputPortKey", "QZCSConfigOutputPortKey",
            "QZPortNameKey", "QZPortUniqueIDKey" }))
        << xml;
    EXPECT_NE(xml.find("<string>Interface 2 - Port 2 In (Desk B)</string>"), std::string::npos) << xml;
    EXPECT_LT(xml.find("Interface 2"), xml.find("Interface 1")) << "entry order kept";

    // What was read back must still be usable, not merely equal: both entries have to find their
    // factory and endpoints again.
    DevicePtr device(QZControlSurfaceCreateDeviceFromConfiguration(back.get()));
    EXPECT_NE(device, nullptr);
}

} // namespace
