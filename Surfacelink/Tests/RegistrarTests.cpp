// The factory registrar and the exported attach, detach, refresh, suspend and resume functions.

#include "QZAggregateDevice.h"
#include "QZEuConDevice.h"
#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace QZControlSurface::Devices
{
// Reports the type name its class gives.
class ProbeFactory : public DeviceFactory
{
public:
    // GetTypeName is left to the base class, which derives the name from the class and its
    // namespaces. The class therefore sits in QZControlSurface::Devices and not in the unnamed
    // namespace below; moving or renaming it changes the string the lookup test expects.
    const char* GetDeviceClassName() const override { return "Probe"; }
    Device* Create() override { return nullptr; }
};
} // namespace QZControlSurface::Devices

namespace
{

using namespace surfacetest;

// The type name EuCon entries of a configuration store.
constexpr const char* kEuCon = "N16QZControlSurface7Devices12EuConFactoryE";

// The first call passes no buffer and only asks for the count; the second fills a vector of that
// size. No factory may be made or destroyed between the two calls, or the size would no longer
// fit.
std::vector<DeviceFactory*> registered()
{
    std::vector<DeviceFactory*> all(DeviceRegistrar::GetFactories(nullptr, 0));
    DeviceRegistrar::GetFactories(all.data(), all.size());
    return all;
}

TEST(DeviceRegistrar, ListsFactoriesInRegistrationOrderForAsLongAsTheyExist)
{
    // Factories with static lifetime are registered before any test runs, so the expectations
    // build on whatever is already there instead of an empty list.
    const std::vector<DeviceFactory*> before = registered();
    TinyFactory first("First");
    auto second = std::make_unique<TinyFactory>("Second");
    TinyFactory third("Third");
    std::vector<DeviceFactory*> expected = before;
    expected.insert(expected.end(), { &first, second.get(), &third });
    EXPECT_EQ(registered(), expected);

    DeviceFactory* copied[2] = { nullptr, nullptr };
    // The result is the number registered, not the number copied: a buffer of two still reports
    // all the factories, and the two slots take the start of the list.
    EXPECT_EQ(DeviceRegistrar::GetFactories(copied, 2), before.size() + 3);
    EXPECT_EQ(copied[before.empty() ? 0 : 1], before.empty() ? &first : before[1]);

    // Destroying a factory takes it off the list and leaves the order of the others alone. The
    // second factory is next to last in the expected list, hence end() - 2.
    second.reset();
    expected.erase(expected.end() - 2);
    EXPECT_EQ(registered(), expected);
}

TEST(DeviceRegistrar, FindsFactoriesByTheirExactTypeName)
{
    TinyFactory factory("Alpha");
    QZControlSurface::Devices::ProbeFactory probe;
    struct Case {
        const char* typeName;
        DeviceFactory* expected;
    };
    // The match is on the whole string and its case: a shortened name, a trailing space, an empty
    // string and null all find nothing.
    const Case cases[] = {
        { "Tiny:Alpha", &factory },
        { "tiny:alpha", nullptr },
        { "Tiny:Alph", nullptr },
        { "Tiny:Alpha ", nullptr },
        { "N16QZControlSurface7Devices12ProbeFactoryE", &probe },
        { "", nullptr },
        { nullptr, nullptr },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceRegistrar::FindFactory(c.typeName), c.expected) << (c.typeName ? c.typeName : "null");
    // Each part is preceded by its length, between N and E: 16 for QZControlSurface, 7 for
    // Devices, 22 for CadentiaControlFactory.
    EXPECT_EQ(TypeNameOf({ "QZControlSurface", "Devices", "CadentiaControlFactory" }),
        "N16QZControlSurface7Devices22CadentiaControlFactoryE");
    CFStringRef className = factory.CopyDeviceClassName();
    EXPECT_EQ(CFStringCompare(className, CFSTR("Tiny Surface"), 0), kCFCompareEqualTo);
    CFRelease(className);
}

class Attach : public LoopbackTest
{
};

TEST_F(Attach, AnAggregateIsAllOrNothing)
{
    TinyFactory factory;
    // If EuCon entries could not be looked up, the mixed case below would give no device merely
    // because its type is unknown, and would prove nothing.
    ASSERT_EQ(DeviceRegistrar::FindFactory(kEuCon), &Devices::sEuConFactory);
    LoopbackSurface unit("Tiny Unit", 1);
    const std::string tiny = factory.GetTypeName();
    struct Case {
        const char* what;
        std::vector<std::string> types;
        std::vector<long> inputs, outputs;
        int members; // -1: no device
    };
    // 1L << 40 does not fit the 32 bits of a MIDI unique ID. The last two cases differ in company
    // only: EuCon attaches by itself but makes an aggregate with another surface fail.
    const Case cases[] = {
        { "two surfaces", { tiny, tiny }, { unit.sourceID, unit.sourceID },
            { unit.destinationID, unit.destinationID }, 2 },
        { "a failing second entry", { tiny, "Unknown" }, { unit.sourceID, unit.sourceID },
            { unit.destinationID, unit.destinationID }, -1 },
        { "an ID outside the unique-ID range", { tiny }, { 1L << 40 }, { unit.destinationID }, -1 },
        // Without the library the EuCon device is inert, but it attaches.
        { "an EuCon surface alone", { kEuCon }, { 1 }, { 1 }, 1 },
        { "an EuCon surface second", { tiny, kEuCon }, { unit.sourceID, 1 }, { unit.destinationID, 1 }, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These pointers borrow from the strings of the case, which outlive the attach call.
        std::vector<const char*> types;
        for (const std::string& t : c.types)
            types.push_back(t.c_str());
        LoggingClient client(4);
        Device* device = QZControlSurfaceAttachAggregate(
            &client, types.size(), types.data(), c.inputs.data(), c.outputs.data());
        if (c.members < 0) {
            EXPECT_EQ(device, nullptr);
        } else {
            auto* aggregate = dynamic_cast<AggregateDevice*>(device);
            ASSERT_NE(aggregate, nullptr);
            EXPECT_EQ(aggregate->Members().size(), std::size_t(c.members));
            EXPECT_EQ(aggregate->GetClient(), &client);
        }
        QZControlSurfaceDetach(device);
        // No surface may outlive its case. After a failed attach the device is null, so a first
        // member left over from the failure could be noticed only through this count.
        EXPECT_EQ(TinyMIDISurface::sLiving, 0);
    }
}

TEST_F(Attach, AnEmptyConfigurationGivesASurfaceWithoutStripsThatDoesNothing)
{
    LoggingClient client(4);
    Device* device = QZControlSurfaceAttachAggregate(&client, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->SupportedTrackCount(), 0u);
    EXPECT_FALSE(device->SupportsTrackLabels());
    EXPECT_FALSE(device->CanShowTimecode());
    // With no strips there is nothing to bank over, so the offset stays at 0.
    device->SetBankTrackOffset(8);
    EXPECT_EQ(device->GetBankTrackOffset(), 0u);
    device->SetTrackMute(0, true);
    device->SetPlay(true);
    device->ShowTimecode(1, 2, 3, 4);
    QZControlSurfaceUpdate(device);
    QZControlSurfaceSuspend(device);
    QZControlSurfaceResume(device);
    device->ReceiveDeferredEvents();
    // Drops what attaching and the calls above logged, so that only the detach is compared.
    client.takeLog();
    QZControlSurfaceDetach(device);
    EXPECT_THAT(client.takeLog(), testing::ElementsAre("detached"));
}

TEST_F(Attach, SingleSurfacesAndNullDevices)
{
    TinyFactory factory;
    LoopbackSurface unit("Tiny Unit", 1);
    LoggingClient client(4);
    Device* device
        = QZControlSurfaceAttach(&client, factory.GetTypeName().c_str(), unit.sourceID, unit.destinationID);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(dynamic_cast<GenericDevice*>(device)->GetClient(), &client);
    EXPECT_EQ(QZControlSurfaceAttach(&client, "Tiny Surface", unit.sourceID, unit.destinationID), nullptr)
        << "a class name is no type name";
    // The update makes the surface send its state, and taking those packets here leaves only what
    // detaching sends for the check below.
    QZControlSurfaceUpdate(device);
    unit.sent();
    QZControlSurfaceDetach(device);
    // Detaching resets the surface: strip lights off and faders down.
    const auto reset = unit.sent();
    // The first message is strip 0's light off, the second is the fader of strip 7, the last of
    // the eight, at 0.
    EXPECT_NE(std::find(reset.begin(), reset.end(), std::vector<Byte> { 0x90, 0x00, 0x00 }), reset.end());
    EXPECT_NE(std::find(reset.begin(), reset.end(), std::vector<Byte> { 0xE7, 0x00, 0x00 }), reset.end());
    EXPECT_EQ(client.AttachedDevice(), nullptr);

    // The default attach is given no type or ports: it finds the unit because the box name
    // contains the factory's needle, "Tiny". A null client is replaced by the default one.
    Device* found = QZControlSurfaceAttachDefault(nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(dynamic_cast<GenericDevice*>(found)->GetClient(), &TheDefaultClient());
    QZControlSurfaceDetach(found);

    QZControlSurfaceDetach(nullptr);
    QZControlSurfaceUpdate(nullptr);
    QZControlSurfaceSuspend(nullptr);
    QZControlSurfaceResume(nullptr);
}

} // namespace
