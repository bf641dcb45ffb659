// Without the EuCon library the seam binds nothing, and a library that appears later is not taken:
// the binding is not retried. The EuCon device is still made, attaches, and stays inert.

#include "QZAggregateDevice.h"
#include "QZDeviceRegistrar.h"
#include "QZEuConDevice.h"
#include "QZEuConPresence.h"
#include "QZEuConSeam.h"
#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

using namespace QZControlSurface;

// The mangled type name of QZControlSurface::Devices::EuConFactory, each number being the length
// of the name after it. Factories are looked up by this string, so renaming or moving the class
// changes the key.
constexpr const char* kEuCon = "N16QZControlSurface7Devices12EuConFactoryE";

void withoutLibrary()
{
    // The last argument replaces a path already in the environment. This has to run before the
    // process first asks for the library, since that first answer stays.
    setenv("LOOPWRIGHT_EUCON_LIBRARY", "/nonexistent/libEuConDLL.so", 1);
}

TEST(EuConAbsent, AMissingLibraryIsAbsentForTheLifeOfTheProcess)
{
    withoutLibrary();
    EXPECT_FALSE(IsEuconPresent());
    EXPECT_FALSE(EuConDevice::isEuconPresent());
    EXPECT_EQ(EuConOperations(), nullptr);

    // Now the path names a library that can be loaded, so a false answer can only come from the
    // first attempt being remembered.
    setenv("LOOPWRIGHT_EUCON_LIBRARY", LW_FAKE_EUCON_LIBRARY, 1);
    EXPECT_FALSE(IsEuconPresent()) << "not retried";
}

TEST(EuConAbsent, TheFactoryMakesAnInertDeviceThatIgnoresEveryUpdate)
{
    withoutLibrary();
    // Declared before the device, which borrows it and so has to be destroyed first.
    surfacetest::LoggingClient client(4);
    DeviceFactory* factory = DeviceRegistrar::FindFactory(kEuCon);
    ASSERT_EQ(factory, &Devices::sEuConFactory);
    EXPECT_STREQ(factory->GetDeviceClassName(), "EuCon");
    std::unique_ptr<Device> device(factory->Create());
    auto* eucon = dynamic_cast<EuConDevice*>(device.get());
    ASSERT_NE(eucon, nullptr);
    EXPECT_FALSE(eucon->LibraryPresent());
    EXPECT_FALSE(eucon->IsActive());
    EXPECT_EQ(EuConDevice::ActiveDevice(), nullptr);

    client.defer = true;
    device->SetClient(&client, false);
    // Drops what SetClient logged, so that the log checked below covers the refresh and the
    // updates alone.
    client.takeLog();
    device->RefreshTracks(true);
    device->SetTrackLevel(0, 0.5f);
    device->SetTrackLabel(1, "Bass");
    device->SetMasterLevel(0.7f);
    device->ShowTimecode(1, 2, 3, 4);
    device->ReceiveDeferredEvents();
    EXPECT_TRUE(client.takeLog().empty()) << "a refresh of an inert device does not even reattach the client";
    EXPECT_TRUE(eucon->TrackStrips().empty());
    EXPECT_EQ(eucon->MasterStrip(), nullptr);
    EXPECT_EQ(eucon->Node(), nullptr);
}

TEST(EuConAbsent, TheEuConEntryAttachesAloneInsideAnAggregateOrAsTheBareDevice)
{
    withoutLibrary();
    surfacetest::LoggingClient client(2);
    const char* types[] = { kEuCon };
    const long ids[] = { 1 };
    Device* aggregate = QZControlSurfaceAttachAggregate(&client, 1, types, ids, ids);
    // A single entry is still wrapped in an aggregate, unlike the bare attach further down. The
    // assertion also makes the static_casts after it valid.
    ASSERT_NE(dynamic_cast<AggregateDevice*>(aggregate), nullptr);
    ASSERT_EQ(static_cast<AggregateDevice*>(aggregate)->Members().size(), 1u);
    EXPECT_NE(dynamic_cast<EuConDevice*>(static_cast<AggregateDevice*>(aggregate)->Members()[0]), nullptr);
    QZControlSurfaceUpdate(aggregate);
    // Ends the first device before the same client is attached to another.
    QZControlSurfaceDetach(aggregate);

    Device* bare = QZControlSurfaceAttach(&client, kEuCon, 1, 1);
    ASSERT_NE(dynamic_cast<EuConDevice*>(bare), nullptr);
    EXPECT_EQ(static_cast<EuConDevice*>(bare)->GetClient(), &client);
    QZControlSurfaceDetach(bare);
}

} // namespace
