// The device model: refresh and the bank window, host updates, surface events with echo and
// suspension, client ownership, deferral, the recursive lock and the gain conversions.

#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{

using namespace surfacetest;
using testing::ElementsAre;
using testing::IsEmpty;

// The client is lent to the surface, not given (SetClient with false), so it has to outlive it.
// The member order sees to that: members are destroyed in reverse, the surface first.
class DeviceModel : public ::testing::Test
{
protected:
    // Leaves the device as it stands after a full refresh, with both logs emptied last, so that a
    // test reads only the lines its own calls cause and not the attach and clearing lines of the
    // setup.
    void refreshWith(std::uint32_t tracks, unsigned offset = 0)
    {
        client.setTrackCount(tracks);
        surface.SetClient(&client, false);
        surface.SetBankTrackOffset(offset);
        surface.RefreshTracks(true);
        surface.takeLog();
        client.takeLog();
    }

    LoggingClient client { 0 };
    LoggingSurface surface;
};

TEST_F(DeviceModel, RefreshFillsTheStripsTheBankWindowShows)
{
    struct Case {
        std::uint32_t tracks;
        unsigned offset;
        std::vector<std::string> mutes; // what the refresh shows, after the reset
    };
    // Rows two and three differ only in the offset. With 10 tracks, offset 8 leaves tracks 8 and 9
    // for strips 0 and 1, while offset 12 lies past the last track and leaves no strip to fill.
    const Case cases[] = {
        { 5, 0, { "mute 0 0", "mute 1 0", "mute 2 0", "mute 3 1", "mute 4 0" } },
        { 10, 8, { "mute 0 1", "mute 1 0" } },
        { 10, 12, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tracks << " tracks at offset " << c.offset);
        LoggingClient host(c.tracks);
        // The modulo keeps both indexes in range for each case. With 5 tracks both land on track
        // 3; with 10 they mute tracks 3 and 8, of which only track 8 is inside the window at
        // offset 8, where it appears on strip 0.
        host.tracks[3 % c.tracks].mute = true;
        host.tracks[8 % c.tracks].mute = true;
        LoggingSurface strips;
        strips.SetClient(&host, false);
        strips.SetBankTrackOffset(c.offset);
        // Drops what attaching and moving the bank have logged, so that the first eight mute lines
        // below belong to the clearing.
        strips.takeLog();
        strips.RefreshTracks(true);
        const std::vector<std::string> log = strips.takeLog();
        // The full refresh first clears all 8 strips, then fills the shown ones.
        const auto mutes = linesStarting(log, "mute ");
        // Must stop the test when it fails, because begin() + 8 is undefined on a shorter list.
        ASSERT_GE(mutes.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(mutes.begin() + 8, mutes.end()), c.mutes);
        EXPECT_EQ(linesStarting(log, "label ").size(), 8 + c.mutes.size()) << "labels only for shown strips";
        EXPECT_EQ(log.back(), "transmit");
        EXPECT_EQ(strips.ShownStripCount(), c.mutes.size());
    }
}

TEST_F(DeviceModel, HostUpdatesReachOnlyTracksInsideTheWindow)
{
    // Tracks 8 and 9 are shown. Tracks 6 and 3 lie to the left of the window, where index minus
    // offset would go below zero; track 9 comes out on strip 9 - 8 = 1.
    refreshWith(10, 8);
    surface.SetTrackMute(6, true);
    surface.SetTrackLevel(3, 0.25f);
    EXPECT_THAT(surface.takeLog(), IsEmpty());
    surface.SetTrackLevel(9, 0.25f);
    EXPECT_THAT(surface.takeLog(), ElementsAre("level 1 0.2500", "transmit"));

    // Here index 6 would fit on one of the eight strips but is past the host's five tracks, so it
    // has to stay silent. Track 4 is the last one shown.
    refreshWith(5, 0);
    surface.SetTrackMute(6, true);
    EXPECT_THAT(surface.takeLog(), IsEmpty());
    surface.SetTrackMute(4, true);
    EXPECT_THAT(surface.takeLog(), ElementsAre("mute 4 1", "transmit"));
}

TEST_F(DeviceModel, PartialRefreshClearsOnlyStripsThatLostTheirTrack)
{
    // Seven strips are shown, then five: strips 5 and 6 are blanked first, and the rest are
    // rewritten without being cleared. A full refresh would have blanked all eight.
    refreshWith(7);
    client.setTrackCount(5);
    surface.RefreshTracks(false);
    const auto cleared = linesStarting(surface.takeLog(), "label ");
    EXPECT_THAT(cleared,
        ElementsAre("label 5 ''", "label 6 ''", "label 0 'Track 0'", "label 1 'Track 1'", "label 2 'Track 2'",
            "label 3 'Track 3'", "label 4 'Track 4'"));
}

TEST_F(DeviceModel, LabelsAreCutAt31BytesAndAFalseAnswerShowsNothing)
{
    client.setTrackCount(2);
    client.tracks[0].label = std::string(40, 'x');
    client.tracks[1].label = "stale";
    // The text stays in the fake while the client answers false, so a device that ignored the
    // answer would show "stale".
    client.tracks[1].hasLabel = false;
    refreshWith(2);
    // refreshWith has emptied the log, so a second refresh is needed to see the labels. A partial
    // one adds no clearing lines, as both strips keep their track.
    surface.RefreshTracks(false);
    EXPECT_THAT(linesStarting(surface.takeLog(), "label "),
        ElementsAre("label 0 '" + std::string(31, 'x') + "'", "label 1 ''"));
}

TEST_F(DeviceModel, TransportLightsPlayStopWindAndRewindAreExclusive)
{
    refreshWith(1);
    // Pause and play are lit first so that the stop has something to put out. The match is exact,
    // so a pause line in the log would fail it. The four exclusive lights are put out together,
    // stop included, before stop is lit.
    surface.SetPause(true);
    surface.SetPlay(true);
    surface.takeLog();
    surface.SetStop(true);
    EXPECT_THAT(surface.takeLog(),
        ElementsAre("play 0", "stop 0", "fast forward 0", "rewind 0", "stop 1", "transmit"))
        << "play off, stop on, pause untouched";
}

TEST_F(DeviceModel, SurfaceEventsReachTheClientAsHostTracks)
{
    // Strips 0 to 3 show tracks 8 to 11, so the events below on strips 1, 2 and 3 have to reach
    // the client as tracks 9, 10 and 11.
    refreshWith(12, 8);
    // Set after the refresh, when the strip was last shown unmuted. A toggle has to ask the client
    // for the present state and so sends 0; one worked out from what the strip shows would send 1.
    client.tracks[9].mute = true;
    struct Case {
        const char* what;
        std::function<void()> play;
        std::vector<std::string> client, surface;
    };
    const Case cases[] = {
        { "toggle without echo", [&] { surface.ReceivedMuteToggle(1, false); }, { "mute 9 0" }, {} },
        { "toggle with echo", [&] { surface.ReceivedMuteToggle(1, true); }, { "mute 9 0" },
            { "mute 1 0", "transmit" } },
        { "fader", [&] { surface.ReceivedLevel(3, 0.5f, false); }, { "level 11 0.5000" }, {} },
        { "touch", [&] { surface.ReceivedTouch(2, true); }, { "touch 10 1" }, {} },
        { "play with echo", [&] { surface.ReceivedPlay(true); }, { "play" },
            { "play 0", "stop 0", "fast forward 0", "rewind 0", "play 1", "transmit" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.play();
        EXPECT_EQ(client.takeLog(), c.client);
        EXPECT_EQ(surface.takeLog(), c.surface);
    }
}

TEST_F(DeviceModel, KnobStepsClampAtTheEndOfTheTravel)
{
    refreshWith(2);
    const struct {
        float pan, delta, expected;
    } cases[]
        = { { 0.9f, 1.0f, 1.0f }, { 0.5f, 1.0f, 0.7875f }, { 0.1f, -1.0f, 0.0f }, { 0.5f, -2.0f, 0.0f } };
    // The second row gives the step: 0.7875 - 0.5 = 0.2875 of the travel for a delta of 1. So 0.9
    // + 0.2875 = 1.1875 is held at 1, 0.1 - 0.2875 at 0, and 0.5 - 0.575 at 0 as well.
    for (const auto& c : cases) {
        client.tracks[1].pan = c.pan;
        surface.ReceivedPanDelta(1, c.delta, true);
        EXPECT_THAT(client.takeLog(), ElementsAre("pan 1 " + LoggingClient::number(c.expected)));
        EXPECT_THAT(surface.takeLog(), ElementsAre("pan 1 " + LoggingClient::number(c.expected), "transmit"));
    }
}

TEST_F(DeviceModel, SuspensionNestsAndDropsSurfaceEventsUntilTheLastResume)
{
    refreshWith(4);
    surface.SuspendTracks();
    surface.SuspendTracks();
    surface.ResumeTracks();
    surface.ReceivedMuteExplicit(0, true, true);
    surface.ReceivedPlay(false);
    EXPECT_THAT(client.takeLog(), IsEmpty()) << "one suspension is left";
    EXPECT_THAT(surface.takeLog(), IsEmpty());
    surface.ResumeTracks();
    // One resume more than there were suspensions. The count is unsigned and must stay at 0; if it
    // wrapped round, the mute below would be dropped as if the device were still suspended.
    surface.ResumeTracks();
    EXPECT_EQ(surface.SuspendCount(), 0u);
    surface.ReceivedMuteExplicit(0, true, false);
    EXPECT_THAT(client.takeLog(), ElementsAre("mute 0 1"));
}

TEST_F(DeviceModel, SettingTheClientItAlreadyOwnsKeepsIt)
{
    // Made with new because passing true hands it to the device, which deletes it.
    auto* owned = new LoggingClient(3);
    surface.SetClient(owned, true);
    // The same pointer comes in as old and new client. Deleting the old one here would leave the
    // device holding a freed object.
    surface.SetClient(owned, true);
    EXPECT_EQ(surface.GetClient(), owned);
    surface.RefreshTracks(true); // reads the client: a deleted one fails under the sanitizer
    EXPECT_EQ(surface.ShownStripCount(), 3u);
    // Replacing it deletes it once; the device's destructor then releases nothing more.
    surface.SetClient(nullptr, false);
    // A null client is replaced by the shared default one, so the device still has a client to
    // call.
    EXPECT_EQ(surface.GetClient(), &TheDefaultClient());
}

TEST_F(DeviceModel, AClientHearsAttachAndDetachOnEveryRefresh)
{
    surface.SetClient(&client, false);
    EXPECT_THAT(client.takeLog(), ElementsAre("attached"));
    // Even with an unchanged client, a refresh detaches it and attaches it again, in that order.
    surface.RefreshTracks(false);
    EXPECT_THAT(client.takeLog(), ElementsAre("detached", "attached"));
    surface.SetClient(nullptr, false);
    EXPECT_THAT(client.takeLog(), ElementsAre("detached"));
    EXPECT_EQ(client.AttachedDevice(), nullptr);
}

TEST_F(DeviceModel, GainConversions)
{
    EXPECT_FLOAT_EQ(GenericDevice::LinearGainToDecibels(1.0f), 0.0f);
    // Gains are amplitudes, so the factor is 20: 10^(-6/20) = 0.5012, and 20 * log10(0.5) =
    // -6.0206.
    EXPECT_NEAR(GenericDevice::DecibelsToLinearGain(-6.0f), 0.501f, 0.001f);
    EXPECT_NEAR(GenericDevice::LinearGainToDecibels(0.5f), -6.0206f, 0.0001f);
}

// ---- The recursive lock

TEST(Synchronizable, AThreadThatLockedTwiceMustUnlockTwice)
{
    Synchronizable lock;
    lock.Lock();
    lock.Lock();
    std::atomic<bool> got { false };
    std::thread other([&] {
        lock.Lock();
        got = true;
        lock.Unlock();
    });
    lock.Unlock();
    // Gives the other thread time to take the lock if it were wrongly free. On a slow machine the
    // pause can only hide a failure, not cause one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got) << "one level is still held";
    lock.Unlock();
    other.join();
    EXPECT_TRUE(got);
}

TEST(Synchronizable, TimedWaitsAnswerWhetherTheyWereWoken)
{
    Synchronizable lock;
    lock.Lock();
    const auto start = std::chrono::steady_clock::now();
    // A negative time returns at once, and like a wait that runs out it answers false.
    EXPECT_FALSE(lock.Wait(std::int64_t(-1)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20)) << "no wait";
    EXPECT_FALSE(lock.Wait(std::int64_t(20'000'000))) << "nobody signals";
    lock.Unlock();
}

TEST(Synchronizable, AWaiterGivesUpTheLockAndGetsItBackWithItsLevels)
{
    Synchronizable lock;
    std::atomic<bool> otherHeldIt { false };
    lock.Lock();
    lock.Lock();
    // The thread cannot get past Lock until Wait has given up both levels, so its Notify cannot
    // come before the owner is waiting and be lost.
    std::thread other([&] {
        lock.Lock(); // only possible while the owner waits
        otherHeldIt = true;
        lock.Notify();
        lock.Unlock();
    });
    // The long limit only matters on failure; true means that the notification ended the wait.
    EXPECT_TRUE(lock.Wait(std::int64_t(5'000'000'000)));
    EXPECT_TRUE(otherHeldIt);
    other.join();
    // Back with both levels: one unlock leaves it held.
    lock.Unlock();
    // If Wait had brought back one level instead of two, the unlock above would have freed the
    // lock and the third thread would get in during the pause.
    std::atomic<bool> got { false };
    std::thread third([&] {
        lock.Lock();
        got = true;
        lock.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    lock.Unlock();
    third.join();
    EXPECT_TRUE(got);
}

} // namespace
