// Two 8-strip MIDI surfaces side by side on loopback endpoints, attached as one 16-strip surface.

#include "QZAggregateDevice.h"
#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using namespace surfacetest;
using Bytes = std::vector<Byte>;
using Sent = std::vector<Bytes>;

// Drives an aggregate of a main unit and an extender from both ends and checks how tracks map to
// strips. Host calls go to the aggregate and the bytes that reach each unit are read with sent();
// bytes played by a unit come back as client calls read with takeLog(). Both reads empty their
// record, so tests call them once to discard setup traffic before the step they check. With no
// bank offset, tracks 0 to 7 belong to the main unit and 8 to 15 to the extender.
bool contains(const Sent& sent, const Bytes& packet)
{
    return std::find(sent.begin(), sent.end(), packet) != sent.end();
}

class Aggregate : public LoopbackTest
{
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        // The strings are kept in an array so that the c_str() pointers stay valid during the
        // attach call.
        const std::string types[] = { mainFactory.GetTypeName(), extenderFactory.GetTypeName() };
        const char* typeNames[] = { types[0].c_str(), types[1].c_str() };
        const long inputs[] = { main.sourceID, extender.sourceID };
        const long outputs[] = { main.destinationID, extender.destinationID };
        client.setTrackCount(16);
        // Array order decides the track ranges: the first entry gets the lower eight tracks.
        device = QZControlSurfaceAttachAggregate(&client, 2, typeNames, inputs, outputs);
        ASSERT_NE(device, nullptr);
        // Drops whatever attaching sent or logged, so that each test starts with empty records.
        main.sent();
        extender.sent();
        client.takeLog();
    }
    void TearDown() override
    {
        // Detached while the client and both loopback units, which are fixture members, still
        // exist.
        QZControlSurfaceDetach(device);
        LoopbackTest::TearDown();
    }

    TinyFactory mainFactory { "Main" };
    TinyFactory extenderFactory { "Extender", 8, true };
    LoopbackSurface main { "Tiny Main", 1 };
    LoopbackSurface extender { "Tiny Extender", 2 };
    LoggingClient client;
    Device* device = nullptr;
};

TEST_F(Aggregate, HostTracksSpreadOverBothSurfaces)
{
    EXPECT_EQ(device->SupportedTrackCount(), 16u);
    // Track 10 less the main unit's 8 tracks is strip 2 of the extender.
    device->SetTrackMute(10, true);
    EXPECT_TRUE(main.sent().empty());
    EXPECT_EQ(extender.sent(), (Sent { { 0x90, 0x02, 0x7F } })) << "strip 2 of the second unit only";

    // Strip 3 of the extender is track 8 + 3 = 11, and two data bytes of 0x7F are the highest
    // 14-bit value, hence level 1.
    extender.play({ 0xE3, 0x7F, 0x7F });
    EXPECT_THAT(client.takeLog(), testing::ElementsAre("level 11 1.0000"));
    main.play({ 0x90, 0x07, 0x7F });
    EXPECT_THAT(client.takeLog(), testing::ElementsAre("mute 7 1"));
}

TEST_F(Aggregate, BankingMovesEveryMemberAlong)
{
    client.setTrackCount(24);
    // With offset 8 the main unit covers tracks 8 to 15 and the extender 16 to 23.
    device->SetBankTrackOffset(8);
    device->RefreshTracks(true);
    EXPECT_EQ(device->GetBankTrackOffset(), 8u);
    main.sent();
    extender.sent();
    // The cases take both ends of each unit's range, plus tracks 7 and 24 just outside, which must
    // send nothing.
    const struct {
        TrackIndex track;
        Sent main, extender;
    } cases[] = {
        { 7, {}, {} },
        { 8, { { 0x90, 0x00, 0x7F } }, {} },
        { 15, { { 0x90, 0x07, 0x7F } }, {} },
        { 16, {}, { { 0x90, 0x00, 0x7F } } },
        { 23, {}, { { 0x90, 0x07, 0x7F } } },
        { 24, {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        device->SetTrackMute(c.track, true);
        EXPECT_EQ(main.sent(), c.main);
        EXPECT_EQ(extender.sent(), c.extender);
    }
}

// Twelve tracks leave the extender with tracks 8 to 11 on strips 0 to 3, so a refresh has to
// switch off mute and zero the fader on strips 4 to 7.
TEST_F(Aggregate, ASecondUnitWithFewerTracksClearsItsSpareStrips)
{
    client.setTrackCount(12);
    device->RefreshTracks(false);
    main.sent();
    const Sent sent = extender.sent();
    for (Byte strip = 4; strip < 8; ++strip) {
        EXPECT_TRUE(contains(sent, { 0x90, strip, 0x00 })) << int(strip);
        EXPECT_TRUE(contains(sent, { Byte(0xE0 | strip), 0x00, 0x00 })) << int(strip);
    }
    // Track 11 is the last one, on strip 3; track 12 is past the end and reaches neither unit.
    device->SetTrackMute(11, true);
    EXPECT_EQ(extender.sent(), (Sent { { 0x90, 0x03, 0x7F } }));
    device->SetTrackMute(12, true);
    EXPECT_TRUE(extender.sent().empty());
    EXPECT_TRUE(main.sent().empty());
}

TEST_F(Aggregate, TimecodeReachesOnlyTheMemberThatCanShowIt)
{
    EXPECT_TRUE(device->CanShowTimecode());
    device->ShowTimecode(1, 2, 3, 4);
    EXPECT_EQ(extender.sent(), (Sent { { 0xF0, 0x7D, 1, 2, 3, 4 } }));
    EXPECT_TRUE(main.sent().empty());
}

TEST_F(Aggregate, DeferredEventsOfEveryMemberReachTheHostThroughTheAggregate)
{
    client.defer = true;
    device->SetClient(&client, false); // members ask again whether to defer
    client.takeLog();
    main.play({ 0x90, 0x01, 0x7F });
    extender.play({ 0x90, 0x01, 0x7F });
    // One pending call per member event, with nothing logged until the aggregate is told to
    // deliver.
    EXPECT_EQ(client.pendingCalls(), 2);
    EXPECT_THAT(client.takeLog(), testing::IsEmpty());
    device->ReceiveDeferredEvents();
    // The extender's strip 1 arrives as track 8 + 1 = 9, so deferring keeps the track offset.
    EXPECT_THAT(client.takeLog(), testing::ElementsAre("mute 1 1", "mute 9 1"));
}

TEST_F(Aggregate, AnAggregateThatDoesNotOwnItsMembersLeavesThemAlive)
{
    auto* first = new TinyMIDISurface;
    auto* second = new TinyMIDISurface;
    Device* members[] = { first, second };
    auto* borrowed = new AggregateDevice;
    // The final false leaves ownership with the test, which therefore deletes both members itself.
    borrowed->Connect(members, 2, false);
    borrowed->SetClient(&client, false);
    // The second member starts after the first one's 8 tracks.
    EXPECT_EQ(second->GetBankTrackOffset(), 8u);
    EXPECT_NE(first->GetClient(), &TheDefaultClient());
    // Destroying the aggregate must put both members back on the default client, or they would
    // keep pointing at a destroyed object.
    delete borrowed;
    EXPECT_EQ(first->GetClient(), &TheDefaultClient());
    EXPECT_EQ(second->GetClient(), &TheDefaultClient());
    delete first;
    delete second;
}

} // namespace
