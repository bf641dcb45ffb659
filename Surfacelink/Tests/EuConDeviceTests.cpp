// The EuCon device over the stand-in library: becoming active, giving way to a second device, the
// strips it keeps for the host's tracks, the updates it passes on, the surface events it queues for
// the host's thread, the data its node carries, and its factory's place among the others.

#include "FakeEuConFixture.h"
#include "QZDeviceRegistrar.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <clocale>

namespace
{

using namespace eucontest;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Opens the device's host-side updates to the test.
class TestDevice : public EuConDevice
{
public:
    using EuConDevice::UpdatePan;
    using EuConDevice::UpdatePanXY;
    using EuConDevice::UpdateSurroundParam;
    using EuConDevice::UpdateTrackLabel;
};

class EuConDeviceTest : public FakeEuCon
{
protected:
    // The persistence IDs of the device's strips, in list order, and their track indexes.
    static std::vector<std::string> stripUIDs(const EuConDevice& device)
    {
        // Each entry reads "A@0": the persistence ID, then the track index. The ID is copied by
        // its length, and a strip with an empty one comes out as "@0".
        std::vector<std::string> ids;
        for (ExProcessorChannelStrip* strip : device.TrackStrips()) {
            const tEuString id = strip->GetSimplePersistenceID();
            std::string text(id.c_str(), id.c_str() + id.size());
            ids.push_back(text + "@" + std::to_string(strip->TrackIndex()));
        }
        return ids;
    }
};

TEST_F(EuConDeviceTest, AStartTheLibraryRefusesLeavesTheDeviceInactive)
{
    // Has to come before the device is made, because the constructor is what starts the library.
    s_fake->setInitializeStatus(-7);
    EuConDevice device;
    EXPECT_TRUE(device.LibraryPresent());
    EXPECT_FALSE(device.IsActive());
    EXPECT_EQ(device.Node(), nullptr);
    EXPECT_EQ(EuConDevice::ActiveDevice(), nullptr);
    // The refused start is the only call: no node is made and nothing is registered.
    EXPECT_THAT(calls(), ElementsAre("initialize 2 25"));
}

TEST_F(EuConDeviceTest, ProcessorsAreRegisteredInsideFreezeAndThawAndGoWhenTheDeviceGoes)
{
    // Held by pointer so that the test can choose the moment of destruction and read the calls it
    // makes.
    auto device = std::make_unique<EuConDevice>();
    ASSERT_TRUE(device->IsActive());
    EXPECT_EQ(EuConDevice::ActiveDevice(), device.get());
    EXPECT_EQ(device->Marker(), nullptr) << "built with the default client, which has no track UIDs";
    // The names are taken while the objects exist, as the expected teardown below still needs them
    // after the device is gone.
    const std::string node = s_fake->nameOf(device->Node()->Handle());
    const std::string command = name(device->Command()), transport = name(device->Transport()),
                      wheel = name(device->EditController()), master = name(device->MasterStrip());
    const auto made = calls();
    // Construction makes other calls too, so only lines that begin with one of these kinds are
    // kept. rfind with position 0 matches at the start only, which keeps "registerProcessor" from
    // matching inside "unregisterProcessor".
    std::vector<std::string> skeleton;
    for (const std::string& call : made)
        for (const char* kind :
            { "initialize ", "newNode", "freeze ", "thaw", "registerProcessor", "attachNode" })
            if (call.rfind(kind, 0) == 0)
                skeleton.push_back(call);
    // The processors are registered between freeze and thaw, and the node is attached only after
    // the thaw, when it is complete.
    EXPECT_THAT(skeleton,
        ElementsAre("initialize 2 25", "newNode " + node, "freeze " + node,
            "registerProcessor " + node + " " + command, "registerProcessor " + node + " " + transport,
            "registerProcessor " + node + " " + wheel, "registerProcessor " + node + " " + master,
            "thaw " + node, "attachNode " + node + " \"\""));

    // Teardown goes the other way: the processors leave within a freeze of their own, the node is
    // detached before it is deleted, and the library is shut down last. The master strip is the
    // first to go, though it was registered last.
    device.reset();
    std::vector<std::string> gone;
    for (const std::string& call : calls())
        for (const char* kind :
            { "freeze ", "thaw", "unregisterProcessor", "detachNode", "deleteNode", "destroy" })
            if (call.rfind(kind, 0) == 0)
                gone.push_back(call);
    EXPECT_THAT(gone,
        ElementsAre("freeze " + node, "unregisterProcessor " + node + " " + master,
            "unregisterProcessor " + node + " " + command, "unregisterProcessor " + node + " " + transport,
            "unregisterProcessor " + node + " " + wheel, "thaw " + node, "detachNode " + node,
            "deleteNode " + node, "destroy"));
    EXPECT_EQ(EuConDevice::ActiveDevice(), nullptr);
}

TEST_F(EuConDeviceTest, ASecondDeviceTakesOverAndTheFirstKeepsNothing)
{
    EuConClient client(3);
    EuConDevice first;
    first.SetClient(&client, false);
    first.RefreshTracks(true);
    // Shows that the first device really had strips to lose before the second one is made.
    ASSERT_EQ(first.TrackStrips().size(), 3u);

    // Making the second device is enough to take over; the first is not told by the test. It loses
    // its strips, master strip and node but remains a valid object that can still be called.
    EuConDevice second;
    EXPECT_EQ(EuConDevice::ActiveDevice(), &second);
    EXPECT_TRUE(second.IsActive());
    EXPECT_FALSE(first.IsActive());
    EXPECT_TRUE(first.TrackStrips().empty());
    EXPECT_EQ(first.MasterStrip(), nullptr);
    EXPECT_EQ(first.Node(), nullptr);
    // Empties the library's record; with the client's log emptied too, the empty lists below prove
    // that the calls on the first device reach neither side.
    calls();
    client.takeLog();
    first.RefreshTracks(true);
    first.SetTrackLevel(0, 1.0f);
    first.SetMasterLevel(1.0f);
    first.SetTrackLabel(0, "Drums");
    EXPECT_THAT(calls(), ElementsAre());
    EXPECT_THAT(client.takeLog(), ElementsAre());
}

TEST_F(EuConDeviceTest, StripsByLabelAreRebuiltOnlyWhenTheTrackCountChanges)
{
    // This client is given no UIDs, so the device cannot tell one track from another and can only
    // go by their number.
    EuConClient client(3);
    client.tracks[1].hasLabel = false;
    EuConDevice device;
    device.SetClient(&client, false);
    calls();
    device.RefreshTracks(true);
    ASSERT_EQ(device.TrackStrips().size(), 3u);
    const auto made = calls();
    EXPECT_EQ(starting(made, "newProcessor").size(), 3u);
    for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(device.TrackStrips()[t]->TrackIndex(), t);
        // The name display is the strip's first text display: its label loaded at construction.
        const std::string strip = name(device.TrackStrips()[t]);
        // The attribute holds the track number counted from one, so the strip with index 0 is
        // expected to carry 1.
        EXPECT_NE(
            std::find(made.begin(), made.end(), "setAttribute " + strip + " 47 " + std::to_string(t + 1)),
            made.end());
    }
    const std::vector<std::string> labels = starting(made, "loadValueAt");
    EXPECT_NE(std::find_if(labels.begin(), labels.end(),
                  [](const std::string& l) { return l.find("\"Track 0\"") != std::string::npos; }),
        labels.end());

    // A copy of the list of pointers. Comparing it after the next refresh shows that the very same
    // strip objects were kept, not equal ones made anew.
    const auto before = device.TrackStrips();
    device.RefreshTracks(true);
    EXPECT_EQ(device.TrackStrips(), before);
    EXPECT_TRUE(starting(calls(), "newProcessor").empty());

    // One track fewer, yet all three strips go and two are made: without UIDs the device cannot
    // know which track went. With UIDs only the missing track's strip would go, as the next test
    // shows.
    client.setTrackCount(2);
    device.RefreshTracks(true);
    const auto rebuilt = calls();
    EXPECT_EQ(starting(rebuilt, "newProcessor").size(), 2u);
    EXPECT_EQ(starting(rebuilt, "unregisterProcessor").size(), 3u);
}

TEST_F(EuConDeviceTest, StripsByUIDFollowTheHostsTrackOrder)
{
    EuConClient client(3);
    EuConDevice device;
    device.SetClient(&client, false);
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> uids;
        std::vector<std::string> strips; // persistence ID @ track index
        std::size_t made, removed;
    };
    // The rows run in order on one device, so each starts from the strips the row before left
    // behind. "made" and "removed" count the difference: going from C, A, B to C, B removes one
    // strip and makes none.
    const Case cases[] = {
        { "first refresh", { "A", "B", "C" }, { "A@0", "B@1", "C@2" }, 3, 0 },
        { "reordered", { "C", "A", "B" }, { "C@0", "A@1", "B@2" }, 0, 0 },
        { "a track goes", { "C", "B" }, { "C@0", "B@1" }, 0, 1 },
        { "a track comes", { "D", "C", "B" }, { "D@0", "C@1", "B@2" }, 1, 0 },
        // Repeated and missing UIDs: fewer strips than tracks, and the list stays whole.
        { "repeated", { "B", "B", "C" }, { "B@0", "C@1" }, 0, 1 },
        { "repeated, count unchanged", { "B", "B" }, { "B@0" }, 0, 1 },
        { "missing", { std::nullopt, "C", std::nullopt, "B" }, { "@0", "C@1", "B@2" }, 2, 0 },
    };
    // In the row "repeated", the second B gets no strip, so C, the host's third track, stands
    // second in the list with index 1. In the next row the host has two tracks and the device two
    // strips, so comparing counts would miss that C has gone. In the last row both tracks without
    // a UID share one strip with an empty ID; it and C are made, while B is kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the UIDs and the count have to be in place before the refresh, which reads them
        // together.
        client.uids = c.uids;
        client.setTrackCount(std::uint32_t(c.uids.size()));
        // calls() hands over the record and empties it, so the counts below belong to this row's
        // refresh alone.
        calls();
        device.RefreshTracks(true);
        EXPECT_EQ(stripUIDs(device), c.strips);
        const auto made = calls();
        EXPECT_EQ(starting(made, "newProcessor").size(), c.made);
        EXPECT_EQ(starting(made, "unregisterProcessor").size(), c.removed);
    }
}

TEST_F(EuConDeviceTest, UpdatesReachTheTracksStripInTheSurfacesUnits)
{
    EuConClient client(2);
    client.surround = { 1, 2, 3, 4, 5, 6 };
    TestDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    calls();
    // Takes the number after the last space of each setCurrentValue line. Since it empties the
    // record, each check sees only the values of the update just before it.
    const auto values = [this] {
        std::vector<double> out;
        for (const std::string& call : starting(calls(), "setCurrentValue"))
            out.push_back(std::stod(call.substr(call.rfind(' ') + 1)));
        return out;
    };
    using testing::DoubleNear;
    // The host's pan runs from 0 to 1 and the surface's from -1 to 1: 0.5 becomes 2 * 0.5 - 1 = 0,
    // and below, 0 and 1 become -1 and 1.
    device.UpdatePan(1, 0.5f);
    EXPECT_THAT(values(), ElementsAre(0.0));
    device.UpdatePanXY(1, 0.0f, 1.0f);
    EXPECT_THAT(values(), ElementsAre(-1.0, 1.0));
    // These parameters have nothing on the strip to show them, so they must cause no call at all,
    // not even one with a wrong control.
    for (int parameter : { 0, 1, 7 }) {
        device.UpdateSurroundParam(1, SurroundParameter(parameter), 0.3f);
        EXPECT_THAT(calls(), ElementsAre()) << parameter;
    }
    // Collapse has the same range on both sides and is passed on unscaled.
    device.UpdateSurroundParam(1, SurroundCollapse, 0.25f);
    EXPECT_THAT(values(), ElementsAre(0.25));
    device.UpdatePan(2, 0.5f);
    EXPECT_THAT(calls(), ElementsAre()) << "no strip for track 2";
    device.SetMasterLevel(1.0f);
    EXPECT_THAT(values(), ElementsAre(DoubleNear(0.0, 1e-4))) << "unity gain is 0 dB on the master fader";
}

TEST_F(EuConDeviceTest, ANonASCIILabelReachesItsStripInTheCLocale)
{
    // Copied into a string because the text setlocale returns may be overwritten by the next call
    // to it.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // In this locale the C library's multibyte functions do not read UTF-8, so the label only
    // comes through if its conversion does not depend on the locale.
    std::setlocale(LC_ALL, "C");
    EuConClient client(1);
    TestDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    calls();
    // UTF-8 bytes C3 A4 are U+00E4 and E2 99 AA are U+266A. The fake library writes such
    // characters as hex in angle brackets, which shows that each became one character and not two
    // or three.
    device.UpdateTrackLabel(0, "B\xC3\xA4ss \xE2\x99\xAA");
    EXPECT_THAT(starting(calls(), "setCurrentText"), ElementsAre(testing::EndsWith(" \"B<00E4>ss <266A>\"")));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

// ---- Deferral

TEST_F(EuConDeviceTest, DeferredEventsWaitForTheHostAndKeepTheirValues)
{
    EuConClient client(2), other(2);
    client.defer = true;
    other.defer = true;
    EuConDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    client.takeLog();
    ExProcessorChannelStrip* strip = device.TrackStrips()[1];

    // The library frees each event's primitive and data once its callback returns.
    for (double dB : { -6.0, 0.0, 6.0 })
        press(strip, 0, 0, 0, 300, dB);
    // Choosing the mode is an event of its own but tells the client nothing; it decides that the
    // wheel step after it arrives as a scrub.
    press(device.EditController(), 2); // scrub mode
    press(device.EditController(), 0, 0, 0, 0, 0.0, -3); // one step back
    // Five events are queued but the host is called once: only an event that finds the queue empty
    // asks it to come, and that one visit collects them all.
    EXPECT_EQ(client.pendingCalls(), 1);
    EXPECT_THAT(client.takeLog(), ElementsAre());

    // The events come out in the order they were played, each with its own value: -6 dB is a gain
    // of 0.5012, 0 dB is 1 and 6 dB is 1.9953. Had the queue kept the library's pointers instead
    // of copies, the values would be gone by now.
    device.ReceiveDeferredEvents();
    EXPECT_THAT(
        client.takeLog(), ElementsAre("level 1 0.5012", "level 1 1.0000", "level 1 1.9953", "scrub 1 0"));
    press(strip, 0, 0, 1);
    EXPECT_EQ(client.pendingCalls(), 2) << "the first event after the queue emptied";

    // A new client never hears what was queued for the old one.
    device.SetClient(&other, false);
    // Drops the new client's attach line, so that anything left would have to come from the old
    // queue.
    other.takeLog();
    device.ReceiveDeferredEvents();
    EXPECT_THAT(client.takeLog(), ElementsAre("detached"));
    EXPECT_THAT(other.takeLog(), ElementsAre());
}

TEST_F(EuConDeviceTest, EventsQueuedForAStripThatGoesAreDroppedWithIt)
{
    EuConClient client(3);
    client.defer = true;
    client.uids = std::vector<std::optional<std::string>> { "A", "B", "C" };
    EuConDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    // Events for tracks A and C wait in the queue when the refresh below removes C's strip. Only
    // those of the removed strip may go; A's has to survive.
    press(device.TrackStrips()[0], 0, 0, 0, 0, 0.0);
    press(device.TrackStrips()[2], 0, 0, 0, 0, 0.0);
    client.uids = std::vector<std::optional<std::string>> { "A", "B" };
    client.setTrackCount(2);
    device.RefreshTracks(true);
    // The refresh has detached and attached the client again; those lines are dropped here.
    client.takeLog();
    device.ReceiveDeferredEvents();
    EXPECT_THAT(client.takeLog(), ElementsAre("level 0 1.0000")) << "track C's strip is gone";
}

TEST_F(EuConDeviceTest, AStripRefreshedAwayWhileItsBatchIsHandedOverGetsNoMoreEvents)
{
    EuConClient client(3);
    client.defer = true;
    client.uids = std::vector<std::optional<std::string>> { "A", "B", "C" };
    EuConDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    // Both events have to be in the same batch, so that C's is already on its way when A's is
    // handled.
    press(device.TrackStrips()[0], 0, 0, 0, 0, 0.0);
    press(device.TrackStrips()[2], 0, 0, 0, 0, 0.0);
    client.takeLog();
    // The first fader move makes the host drop track C before C's event is handed over.
    client.afterLevel = [&](TrackIndex) {
        client.afterLevel = nullptr;
        client.uids = std::vector<std::optional<std::string>> { "A", "B" };
        client.setTrackCount(2);
        device.RefreshTracks(true);
    };
    // The refresh runs inside this call, between two events of the batch. Emptying the queue when
    // a strip goes is therefore not enough: the events already taken out have to be checked as
    // well.
    device.ReceiveDeferredEvents();
    // Only the level lines are compared, because the refresh in the middle also logs a detach and
    // an attach.
    EXPECT_THAT(starting(client.takeLog(), "level"), ElementsAre("level 0 1.0000"));
}

TEST_F(EuConDeviceTest, WithoutDeferralAFaderMoveReachesTheClientInsideTheLibrarysCall)
{
    EuConClient client(1);
    EuConDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    client.takeLog();
    // The client does not defer, so the move is handled before press returns: -20 dB is a gain of
    // 10^(-20/20) = 0.1.
    press(device.TrackStrips()[0], 0, 0, 0, 10, -20.0);
    const auto threads = client.threads();
    EXPECT_THAT(client.takeLog(), ElementsAre("level 0 0.1000"));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], std::this_thread::get_id())
        << "handled on the library's thread, before it returned";
    // Nothing was queued, so the host was not asked to collect anything.
    EXPECT_EQ(client.pendingCalls(), 0);
}

TEST_F(EuConDeviceTest, WithoutDeferralAnEventForAStripRefreshedAwayIsDropped)
{
    EuConClient client(3);
    client.uids = std::vector<std::optional<std::string>> { "A", "B", "C" };
    EuConDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    // What the library's thread made of two fader moves, just before the host dropped track C.
    auto faderMove = [](ExProcessorChannelStrip* strip) {
        // The value is left at its default of 0 dB, which is why the kept move arrives as a gain
        // of 1.0000.
        QZControlSurface::DeferredPrimitiveCallback record;
        record.processor = strip;
        record.event = ExProcessor::kValueSetEvent; // control 0, the fader, to 0 dB
        return record;
    };
    // Each record holds a bare pointer to its strip. After the refresh the one in "gone" no longer
    // belongs to a strip of the device, so ReceiveEvent has to compare it with the strips it still
    // has before using it.
    const auto kept = faderMove(device.TrackStrips()[0]);
    const auto gone = faderMove(device.TrackStrips()[2]);
    client.uids = std::vector<std::optional<std::string>> { "A", "B" };
    client.setTrackCount(2);
    device.RefreshTracks(true);
    client.takeLog();
    // The dropped event goes first, so the kept one also shows that the device carries on as usual
    // afterwards.
    device.ReceiveEvent(gone);
    device.ReceiveEvent(kept);
    EXPECT_THAT(starting(client.takeLog(), "level"), ElementsAre("level 0 1.0000"));
}

// ---- Node

TEST_F(EuConDeviceTest, TheNodeCarriesTheClientsDataBothWays)
{
    EuConClient client(0);
    EuConDevice device;
    device.SetClient(&client, false);
    LWEuObject* node = device.Node()->Handle();
    client.takeLog();

    // Two texts of different length, 5 and 7 bytes, so that a copy or a length kept from the first
    // request would show in the second.
    for (const std::string data : { "first", "second!" }) {
        client.data = data;
        LWEuDataRecord record {};
        // This event asks the node for the client's data and the node fills in the record; event
        // 26 below goes the other way and brings the surface's data to the client.
        s_fake->deliverNodeEvent(node, 19, &record);
        ASSERT_EQ(record.length, std::int32_t(data.size()));
        EXPECT_EQ(std::string(static_cast<const char*>(record.data), data.size()), data);
        EXPECT_NE(record.data, static_cast<void*>(client.data.data())) << "a copy of the node's own";
    }
    // With no data to give, the node must leave the record's length and pointer at zero.
    client.data.clear();
    LWEuDataRecord untouched {};
    s_fake->deliverNodeEvent(node, 19, &untouched);
    EXPECT_EQ(untouched.reserved, 7);
    EXPECT_EQ(untouched.length, 0);
    EXPECT_EQ(untouched.data, nullptr);

    // The second argument is the status the library will answer with. At 0 the data goes on to the
    // client; at -1 the client must hear nothing.
    s_fake->setSurfaceData("from the surface", 0);
    s_fake->deliverNodeEvent(node, 26, nullptr);
    EXPECT_THAT(client.takeLog(), ElementsAre("data \"from the surface\""));
    EXPECT_EQ(s_fake->outstandingArrays(), 0);
    s_fake->setSurfaceData("refused", -1);
    s_fake->deliverNodeEvent(node, 26, nullptr);
    EXPECT_THAT(client.takeLog(), ElementsAre());
    // The array has to be given back on the refused path too, or each failed read would leak one.
    EXPECT_EQ(s_fake->outstandingArrays(), 0);
    s_fake->setSurfaceData("", 0);
}

TEST_F(EuConDeviceTest, AClientWithUIDsSendsItsDataAtEachRefresh)
{
    EuConClient client(1);
    client.uids = std::vector<std::optional<std::string>> { "A" };
    EuConDevice device;
    device.SetClient(&client, false);
    device.RefreshTracks(true);
    const std::string node = s_fake->nameOf(device.Node()->Handle());
    // Empty data is sent as well, as a null pointer with length 0.
    EXPECT_THAT(
        starting(calls(), "sendDataToSurfaceNode"), ElementsAre("sendDataToSurfaceNode " + node + " null 0"));
    client.data = "kept";
    // A partial refresh sends the data just as a full one does; the length is the 4 bytes of
    // "kept".
    device.RefreshTracks(false);
    EXPECT_THAT(starting(calls(), "sendDataToSurfaceNode"),
        ElementsAre("sendDataToSurfaceNode " + node + " \"kept\" 4"));
}

// ---- Registration

TEST(EuConFactory, IsRegisteredLastOfTheFive)
{
    DeviceFactory* factories[5] = {};
    // With no array and no room the call only counts the factories.
    ASSERT_EQ(DeviceRegistrar::GetFactories(nullptr, 0), 5u);
    // Room for two: the answer is still the full number, but only two entries are written, so the
    // third stays null below. A caller can thus size its array from the return value.
    EXPECT_EQ(DeviceRegistrar::GetFactories(factories, 2), 5u);
    EXPECT_STREQ(factories[0]->GetDeviceClassName(), "Cadentia Control");
    EXPECT_STREQ(factories[1]->GetDeviceClassName(), "Cadentia Control XT");
    EXPECT_EQ(factories[2], nullptr);
    DeviceRegistrar::GetFactories(factories, 5);
    // Index 4 is the last of five; the registration order decides the place, so a factory added
    // later would shift these checks.
    EXPECT_EQ(factories[4], &Devices::sEuConFactory);
    EXPECT_EQ(Devices::sEuConFactory.GetTypeName(), "N16QZControlSurface7Devices12EuConFactoryE");
    // This factory is registered too, but the EuCon registrar only makes devices of its own kind,
    // so it answers null.
    EXPECT_EQ(
        EuConDeviceRegistrar::CreateSpecificTargetted("N16QZControlSurface7Devices20MackieControlFactoryE"),
        nullptr)
        << "a MIDI factory's type name";
    // The lookup goes by type name; the class name, though it belongs to the right factory, finds
    // nothing.
    EXPECT_EQ(EuConDeviceRegistrar::CreateSpecificTargetted("EuCon"), nullptr) << "a class name";
}

} // namespace
