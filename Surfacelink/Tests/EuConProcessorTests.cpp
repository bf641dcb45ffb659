// The EuCon processors over the stand-in library: how their controls are set up, and what each
// surface action on a channel strip, the transport, the key commands and the jog wheel tells the
// host.

#include "FakeEuConFixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace
{

using namespace eucontest;
using testing::ElementsAre;

// Drives the processors from both sides and compares what comes out. A press sends a primitive
// callback from another thread, and the client's log shows which host call it became; calls made
// from the host side are read back from the library's call list. Reading either list empties it,
// so a test drops what setup or construction left there before it acts, then compares the whole
// remainder. Object numbers run on from test to test, so expectations look up an object's name or
// match only the end of a line.
class EuConProcessors : public FakeEuCon
{
protected:
    void SetUp() override
    {
        // The base setup must come first: it checks that the library was found and resets its
        // statuses before the device makes its first call.
        FakeEuCon::SetUp();
        device = std::make_unique<EuConDevice>();
        device->SetClient(&client, false);
        // Attaching the client may already have produced host and library calls; both lists are
        // emptied so each test starts from nothing.
        client.takeLog();
        calls();
    }
    // The device goes while the client it was given still exists. Strips are locals of the test
    // body, so they are gone before the device they point to.
    void TearDown() override { device.reset(); }

    // The calls made on object itself (its name second), without the name.
    static std::vector<std::string> on(const std::vector<std::string>& all, const std::string& object)
    {
        // The trailing space in the comparison keeps p1 from matching p12. For object c3,
        // "setAttribute c3 47 3" becomes "setAttribute 47 3"; a call that ends with the name, such
        // as "deleteNode n1", is left out.
        std::vector<std::string> found;
        for (const std::string& call : all) {
            const auto space = call.find(' ');
            if (space != std::string::npos && call.compare(space + 1, object.size() + 1, object + " ") == 0)
                found.push_back(call.substr(0, space) + call.substr(space + 1 + object.size()));
        }
        return found;
    }

    // A track strip made now, with the client's answers as they are.
    std::unique_ptr<ExProcessorChannelStrip> strip(int channel = 1)
    {
        // The strip sets up its cells while it is being built, so a test must set the client's
        // support answers before calling this. Only the host log is emptied here; the library
        // calls made by the construction stay for the test to read.
        auto made = std::make_unique<ExProcessorChannelStrip>(
            tEuString("Keys"), tEuString("uid-1"), channel, false, device.get());
        client.takeLog();
        return made;
    }

    EuConClient client { 4 };
    std::unique_ptr<EuConDevice> device;
};

TEST_F(EuConProcessors, ValueTablesAndAttributesOfEachKindOfProcessor)
{
    // The device from SetUp has already had its calls dropped, so a new one is built to have its
    // construction on record. The old one goes first, and the calls of its going are discarded.
    device.reset();
    calls(); // the device's going
    device = std::make_unique<EuConDevice>();
    const auto all = calls();
    struct Case {
        const char* what;
        EuCommon* processor;
        std::vector<std::string> own;
    };
    const Case cases[] = {
        { "transport", device->Transport(),
            { " 17 5", " 48 1", " 5 \"Transport\"", " 56 1", " \"System\"" } },
        { "key commands", device->Command(),
            { " 17 3", " 48 1", " 5 \"Key Commands\"", " 56 1", " \"Key Commands\"" } },
        { "edit controller", device->EditController(),
            { " 17 1", " 48 1", " 27 5", " 5 \"Edit Controller\"" } },
        { "master strip", device->MasterStrip(), { " 17 0", " 27 2", " 44 \"Audio\"", " 47 99999" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> own;
        // Only attributes and the persistence ID are kept, each from its first space on, so
        // "setAttribute 17 5" is compared as " 17 5". Their order counts as well as their values.
        for (const std::string& call : on(all, name(c.processor)))
            if (call.rfind("setAttribute", 0) == 0 || call.rfind("setPersistenceID", 0) == 0)
                own.push_back(call.substr(call.find(' ')));
        EXPECT_EQ(own, c.own);
    }
    // The master's fader and meter: 512 steps of -96..+12 dB, 101 of -120..0 dB.
    const std::vector<std::string> tables = starting(all, "initializeValueTable ");
    const std::vector<std::string> ranges = starting(all, "loadValueTableInterpolated ");
    // Matches line endings, because the object number before ".0" depends on how many objects were
    // made earlier.
    const auto has = [](const std::vector<std::string>& lines, const std::string& end) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
        });
    };
    EXPECT_TRUE(has(tables, ".0 1 512"));
    EXPECT_TRUE(has(ranges, ".0 -96 12 2"));
    EXPECT_TRUE(has(tables, ".0 1 101"));
    EXPECT_TRUE(has(ranges, ".0 -120 0 2"));
    EXPECT_EQ(device->MasterStrip()->TrackIndex(), 0xFFFFFFFFu);
}

// ---- Channel strip

TEST_F(EuConProcessors, AStripsChannelNumberMovesItsTrackButNotItsText)
{
    auto made = strip(3);
    const std::string self = name(made.get());
    const auto all = calls();
    // Channel numbers count from 1 and track indices from 0, so channel 3 is track 2.
    EXPECT_EQ(made->TrackIndex(), 2u);
    EXPECT_THAT(on(all, self), testing::Contains("setAttribute 47 3"));
    EXPECT_THAT(starting(all, "loadValueAt"), testing::Contains(testing::EndsWith(" 0 \"3\" \"3\" \"3\"")));

    made->UpdateChannelNumber(5);
    // The exact match proves that the renumbering sends the one attribute and reloads no text. The
    // solo that follows is reported for track 4, so the new number also decides where presses go.
    EXPECT_THAT(calls(), ElementsAre("setAttribute " + self + " 47 5"));
    press(made.get(), 1); // solo
    EXPECT_THAT(client.takeLog(), ElementsAre("solo 4 1"));
}

TEST_F(EuConProcessors, JoystickCellsArePanPositions)
{
    // The grid is 64 by 64, counted along each row from the top left, so 63 ends the first row and
    // 4095 is the last cell. The host gets each axis as 0 to 1 with y upwards, which is why x -1
    // arrives as 0.0000.
    auto made = strip(1);
    const struct {
        std::uint16_t index;
        const char* expected;
    } cases[] = {
        { 0, "pan xy 0 0.0000 1.0000" }, // top left: x -1, y +1
        { 4095, "pan xy 0 1.0000 0.0000" }, // bottom right: x +1, y -1
        { 63, "pan xy 0 1.0000 1.0000" }, // top right
    };
    for (const auto& c : cases) {
        press(made.get(), 12, 0, 0, c.index);
        EXPECT_THAT(client.takeLog(), ElementsAre(c.expected)) << c.index;
    }
    // 4096 is 64 * 64, the first index past the last cell; it must be dropped, not wrapped or
    // clamped to an edge.
    press(made.get(), 12, 0, 0, 4096);
    EXPECT_THAT(client.takeLog(), ElementsAre()) << "beyond the grid";
}

TEST_F(EuConProcessors, HostPanMovesTheJoystickCell)
{
    // Set before the strip is made, as its cells depend on this answer.
    client.surround = { 1 };
    auto made = strip(1);
    calls();
    // A centred x falls between columns 31 and 32 and takes the lower one. With y still centred
    // the row is 31 too, giving 31 * 64 + 31 = 2015. Moving y to the top keeps the column and
    // leaves index 31.
    made->DawSetPanX(0.0f);
    EXPECT_THAT(starting(calls(), "setCurrentIndex"), ElementsAre(testing::EndsWith(".0 2015")));
    made->DawSetPanY(1.0f);
    EXPECT_THAT(starting(calls(), "setCurrentIndex"), ElementsAre(testing::EndsWith(".0 31"))) << "top row";
}

TEST_F(EuConProcessors, PanCellsFollowTheClientsSurroundSupport)
{
    {
        auto plain = strip(1);
        // Without surround support one cell is pushed, the plain pan, and asking for the X cell
        // gives kNoIndex.
        EXPECT_EQ(starting(calls(), "pushBack").size(), 1u);
        EXPECT_NE(plain->CellIndex(ExProcessorChannelStrip::kPanCell), ExProcessorChannelStrip::kNoIndex);
        EXPECT_EQ(plain->CellIndex(ExProcessorChannelStrip::kPanXCell), ExProcessorChannelStrip::kNoIndex);
        // The value is read at the delivered index: entry 7 holds -0.5, which becomes (-0.5 + 1) /
        // 2 = 0.25, while the entries before it hold 0 and would have given 0.5. The second press
        // has 2 as its third argument, the push, which recentres the pan whatever value comes with
        // it.
        press(plain.get(), 8, plain->CellIndex(ExProcessorChannelStrip::kPanCell), 0, 7, -0.5);
        press(plain.get(), 8, plain->CellIndex(ExProcessorChannelStrip::kPanCell), 2);
        EXPECT_THAT(client.takeLog(), ElementsAre("pan 0 0.2500", "pan 0 0.5000"));
    }

    client.surround = { 1, 2, 3, 4, 5, 6 };
    auto full = strip(1);
    // Pushing a surround knob resets it: collapse to 1, the others to 0.
    const struct {
        ExProcessorChannelStrip::Cell cell;
        const char* expected;
    } cases[] = {
        { ExProcessorChannelStrip::kRotationCell, "surround 0 2 0.0000" },
        { ExProcessorChannelStrip::kWidthCell, "surround 0 3 0.0000" },
        { ExProcessorChannelStrip::kCollapseCell, "surround 0 4 1.0000" },
        { ExProcessorChannelStrip::kCenterBiasCell, "surround 0 5 0.0000" },
        { ExProcessorChannelStrip::kLFEBalanceCell, "surround 0 6 0.0000" },
    };
    for (const auto& c : cases) {
        // The 0.7 sent along with the push must not show up in the log, since a push sends the
        // cell's reset value.
        press(full.get(), 8, full->CellIndex(c.cell), 2, 0, 0.7);
        EXPECT_THAT(client.takeLog(), ElementsAre(c.expected)) << c.cell;
    }
    // A turn passes its value on unscaled, unlike the plain pan, which is mapped from -1..1 to
    // 0..1.
    press(full.get(), 8, full->CellIndex(ExProcessorChannelStrip::kWidthCell), 0, 5, 0.75);
    EXPECT_THAT(client.takeLog(), ElementsAre("surround 0 3 0.7500"));
    press(full.get(), 8, 99, 0);
    EXPECT_THAT(client.takeLog(), ElementsAre()) << "no such cell";
}

TEST_F(EuConProcessors, RecordArmAndSelectFollowTheClientsLights)
{
    struct Case {
        bool lights;
        std::vector<std::string> log;
        std::size_t selectKeys;
    };
    // Without the lights the three events give two identical track button calls, and no select key
    // is made. With them, record arm carries its on or off state and select is reported by itself.
    const Case cases[] = {
        { false, { "track button 0 2 1", "track button 0 2 1" }, 0 },
        { true, { "record arm 0 1", "record arm 0 0", "select 0 1" }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lights);
        client.recordArmLight = c.lights;
        client.selectLight = c.lights;
        auto made = strip(1);
        std::size_t selectKeys = 0;
        // Counts the controls given id 11. The leading space in " 11" keeps an id such as 111 from
        // being counted.
        for (const std::string& call : starting(calls(), "setId "))
            selectKeys += call.size() > 3 && call.compare(call.size() - 3, 3, " 11") == 0;
        EXPECT_EQ(selectKeys, c.selectKeys);
        press(made.get(), 2, 0, 0, 1, 1.0);
        press(made.get(), 2, 0, 0, 0, 0.0);
        press(made.get(), 11, 0, 0, 1, 1.0);
        EXPECT_EQ(client.takeLog(), c.log);
    }
}

TEST_F(EuConProcessors, MasterFaderLevelTouchAndMute)
{
    ExProcessorChannelStrip* master = device->MasterStrip();
    // The fader delivers decibels and the host gets a linear level: 10^(-20/20) = 0.1. The next
    // press, with 1 as its third argument, is the touch, and the solo press after it adds nothing
    // to the log.
    press(master, 0, 0, 0, 0, -20.0);
    press(master, 0, 0, 1, 0, 1.0);
    press(master, 1); // no solo on the master
    EXPECT_THAT(client.takeLog(), ElementsAre("master 0.1000", "master touch 1"));
    press(master, 0, 0, 7, 1, 1.0);
    // 4294967295 is 0xFFFFFFFF, the master's track index, printed in decimal.
    EXPECT_THAT(client.takeLog(), ElementsAre("mute 4294967295 1"));
}

// ---- Transport, key commands, jog wheel

TEST_F(EuConProcessors, TransportKeysAreOnePressPerEventAndLightNothing)
{
    const struct {
        std::uint32_t id;
        std::vector<std::string> log;
    } cases[] = {
        { 0, { "stop" } },
        { 1, { "play" } },
        { 2, { "record" } },
        { 3, { "fast forward" } },
        { 4, { "rewind" } },
        { 5, { "pause" } },
        { 6, {} },
        { 7, { "button 7 1" } },
        { 8, { "button 8 1" } },
        { 9, {} },
        { 10, {} },
        { 11, {} },
        { 12, {} },
        { 13, { "button 35 1" } },
    };
    for (const auto& c : cases) {
        // The value is 0.0 on purpose: a transport key acts once for each event and does not wait
        // for a nonzero value.
        press(device->Transport(), c.id, 0, 0, 0, 0.0);
        EXPECT_EQ(client.takeLog(), c.log) << c.id;
    }
    // Repeating the same key must report again, so no remembered state may swallow the second
    // press.
    press(device->Transport(), 3);
    press(device->Transport(), 3);
    EXPECT_THAT(client.takeLog(), ElementsAre("fast forward", "fast forward"));
    device->ShowTimecode(1, 2, 3, 4);
    EXPECT_THAT(calls(), ElementsAre()) << "the primary display keeps 00:00:00:00";
}

TEST_F(EuConProcessors, KeyCommandsAreFoundByContainerAndIndex)
{
    // The first number picks the container and the second the key within it. Index 16 in container
    // 3 is one past its last key, and there is no container 4; both must be ignored.
    const struct {
        std::uint32_t container, index;
        std::vector<std::string> log;
    } cases[] = {
        { 0, 0, { "button 7 1" } }, // Left
        { 3, 15, { "button 34 1" } }, // F16
        { 1, 1, { "button 14 1" } }, // the marker group's Prev
        { 2, 3, { "button 18 1" } }, // Cancel
        { 3, 16, {} },
        { 4, 0, {} },
    };
    for (const auto& c : cases) {
        press(device->Command(), c.container, c.index, 0, 0, 0.0);
        EXPECT_EQ(client.takeLog(), c.log) << c.container << " " << c.index;
    }
    press(device->Command(), 3, 15);
    press(device->Command(), 3, 15);
    EXPECT_THAT(client.takeLog(), ElementsAre("button 34 1", "button 34 1"));
}

TEST_F(EuConProcessors, ModeKeysChooseWhatTheWheelDoes)
{
    ExProcessorEditController* wheel = device->EditController();
    // The movement travels in the wheel data, not in the value, which stays 0.
    const auto step = [&](std::int32_t by) { press(wheel, 0, 0, 0, 0, 0.0, by); };
    step(1);
    EXPECT_THAT(client.takeLog(), ElementsAre()) << "no mode yet";

    press(wheel, 2); // Scrub
    EXPECT_THAT(starting(calls(), "setCurrentIndex"), ElementsAre(testing::EndsWith(".1 1")));
    step(-1);
    EXPECT_THAT(client.takeLog(), ElementsAre("scrub 1 0"));
    // Pressing the active mode's key again switches the mode off and darkens its light, after
    // which the wheel is silent.
    press(wheel, 2);
    EXPECT_THAT(starting(calls(), "setCurrentIndex"), ElementsAre(testing::EndsWith(".1 0")));
    step(-1);
    EXPECT_THAT(client.takeLog(), ElementsAre());

    press(wheel, 1); // Shuttle
    press(wheel, 4); // Zoom Vert
    const auto lights = starting(calls(), "setCurrentIndex");
    // Three light changes are expected: shuttle on, shuttle off, zoom on. The count is asserted
    // first because the next lines index into the list.
    ASSERT_EQ(lights.size(), 3u);
    // Dropping the last word, the light's state, leaves the object's name, so this compares which
    // key was addressed.
    EXPECT_EQ(lights[0].substr(0, lights[0].rfind(' ')), lights[1].substr(0, lights[1].rfind(' ')))
        << "the shuttle key lit, then dark";
    EXPECT_THAT(
        lights, ElementsAre(testing::EndsWith(" 1"), testing::EndsWith(" 0"), testing::EndsWith(" 1")));
    EXPECT_EQ(wheel->WheelMode(), ExProcessorEditController::kZoomVertical);
    // Only the direction counts, not the size: 40 gives one forward call, 0 also counts as
    // forward, and -2 gives one backward call.
    step(40);
    step(0);
    step(-2);
    EXPECT_THAT(client.takeLog(), ElementsAre("scrub 4 1", "scrub 4 1", "scrub 4 0"));
}

} // namespace
