// Surface actions: the button-information list, invoking by name, and what the plug's row,
// transport and model actions do.

#include "SurfaceTestSupport.h"

#include "PanXYPoint.h"
#include "RecordingManager.h"

#include <LoopRow.h>
#include <TestScratch.h>

#include <Foundation/AssertionHandler.h>

#include <QFile>

#include <thread>

using namespace surfacetest;

namespace
{

// Runs surface actions by selector name and compares the document requests and middleman calls
// they lead to. Row 0 appears in the expected lists as a bare "sequencer.changeParamForRow", while
// other rows add their number.
class ActionTest : public SurfaceFixture
{
protected:
    bool invoke(const QString& selector, const QVariantList& arguments = {})
    {
        return device->invokeSelector(selector, arguments, nullptr);
    }
    // The document requests and middleman overrides the action led to.
    std::vector<std::string> requests()
    {
        // Actions may leave work for the main thread, so it has to run before the calls are
        // collected; otherwise a request could turn up in the next check.
        settle();
        std::vector<std::string> found;
        // rfind with position 0 is a starts-with test, so "sequencer.changeParamForRow 2" passes
        // whatever its row number. Other recorded calls, such as engine.start, are left out.
        for (const auto& e : takeCalls())
            if (e.rfind("doc.", 0) == 0 || e.rfind("sequencer.changeParamForRow", 0) == 0
                || e.rfind("recording.", 0) == 0)
                found.push_back(e);
        return found;
    }
};

// Two of the four entries are complete. NoDefault and NoNum each fail one check and are skipped
// without stopping the entries around them from loading.
TEST_F(ActionTest, ButtonInfoLoadsEntriesAndReportsThoseMissingKeys)
{
    lwtest::ScratchDir scratch;
    const QString path = QString::fromStdString((scratch / "Buttons.plist").string());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Play</key><dict><key>default</key><string>transportPlay</string><key>num</key><integer>3</integer><key>out</key><integer>94</integer></dict>
  <key>Jump</key><dict><key>default</key><dict><key>selector</key><string>transportJumpBy:</string><key>arguments</key><array><integer>-4</integer></array><key>target</key><string>Other</string></dict><key>num</key><integer>4</integer></dict>
  <key>NoDefault</key><dict><key>num</key><integer>5</integer></dict>
  <key>NoNum</key><dict><key>default</key><string>undo</string></dict>
</dict></plist>)");
    file.close();
    QStringList failures;
    // The handler collects the failures so that the test can compare their text. It holds a
    // reference to the local list, so it is cleared as soon as the gathering is done.
    Foundation::AssertionHandler::currentHandler().setMethodHandler(
        [&](const QString&, const void*, const QString& source, int, const QString& description) {
            failures << source + ": " + description;
        });
    device->setInfoFilepath(path);
    device->gatherButtonInfo();
    Foundation::AssertionHandler::currentHandler().setMethodHandler({});
    EXPECT_EQ(failures,
        (QStringList {
            QStringLiteral("Frameworks/Middleman/Source/ControlSurface/ControlSurfacePlug: Invalid parameter "
                           "not satisfying: buttDefault!=nil"),
            QStringLiteral(
                "Frameworks/Middleman/Source/ControlSurface/ControlSurfacePlug: Invalid parameter not "
                "satisfying: buttInfo!=nil") }));
    // Jump is expected ahead of Play although the file lists Play first.
    EXPECT_EQ(device->currentButtonMappings().keys(),
        (QStringList { QStringLiteral("Jump"), QStringLiteral("Play") }));
    EXPECT_EQ(device->defaultButtonMappings(), device->currentButtonMappings());
    // "num" ends up in buttonInfo and "out" in buttonOutput. Only Play has an "out", so Jump must
    // be absent from the output keys.
    EXPECT_EQ(device->buttonInfo().value(QStringLiteral("Jump")).toInt(), 4);
    EXPECT_EQ(device->buttonOutput().keys(), QStringList { QStringLiteral("Play") });
    EXPECT_EQ(device->buttonStringSelectorForKey(QStringLiteral("Jump")), QStringLiteral("transportJumpBy:"));
    EXPECT_EQ(device->buttonArgumentsForKey(QStringLiteral("Jump")), QVariantList { -4 });
    EXPECT_EQ(device->buttonTargetForKey(QStringLiteral("Jump")), QStringLiteral("Other"));
    // A default that is a plain string gives just the selector. The dictionary form, as in Jump,
    // can add arguments and a target.
    EXPECT_EQ(device->buttonTargetForKey(QStringLiteral("Play")), QString());
    EXPECT_FALSE(device->invokeSelectorForKey(QStringLiteral("Jump"))) << "no target registered as Other";
    SurfaceActionRegistry other;
    QVariantList received;
    // The count of 1 agrees with the single fixed argument, -4, that Jump carries.
    other.add(QStringLiteral("transportJumpBy:"), 1, [&](const QVariantList& x) {
        received = x;
        return QVariant();
    });
    device->registerTarget(QStringLiteral("Other"), &other);
    EXPECT_TRUE(device->invokeSelectorForKey(QStringLiteral("Jump")));
    // The registry is a local of this test and was registered by address, so it is withdrawn
    // before it goes out of scope.
    device->registerTarget(QStringLiteral("Other"), nullptr);
    EXPECT_EQ(received, QVariantList { -4 });
}

// Checks the tables in two ways: a track control must name the selector that goes with it for the
// same track, and a plain button must name a selector that the device's action registry can find.
TEST_F(ActionTest, ShippedButtonInfoMapsEveryActionTheClientUses)
{
    const struct {
        const char* key;
        const char* counterpart;
    } tracks[] = { { "TrackGain", "gainForTrack:" }, { "TrackPan", "panForTrack:" },
        { "TrackPanXY", "panX:panY:forTrack:" }, { "TrackSurroundParam", "valueForSurroundParam:forTrack:" },
        { "TrackMute", "muteForTrack:" }, { "TrackSolo", "soloForTrack:" },
        { "TrackRecordArm", "recordArmForTrack:" }, { "TrackSelect", "selectForTrack:" },
        { "Record Ready", "recForTrack:" } };
    for (const auto& t : tracks)
        EXPECT_EQ(device->counterpartStringSelectorForKey(QString::fromLatin1(t.key)),
            QString::fromLatin1(t.counterpart))
            << t.key;
    QStringList keys { "Center Pan", "DataWheel", "Record", "Play", "Stop", "Fast Forward", "Rewind", "Undo",
        "Option", "Bank Right", "Bank Left", "Left", "Right", "Up", "Down", "Cycle", "Clear Solo", "Nudge",
        "Marker", "Save", "Enter", "Cancel", "RTZ" };
    for (int f = 1; f <= 16; ++f)
        keys << QStringLiteral("F%1").arg(f);
    // Looking the selector up, without invoking it, catches a misspelt mapping and leaves the
    // model and the transport alone.
    for (const QString& key : keys) {
        const QString selector = device->buttonStringSelectorForKey(key);
        EXPECT_TRUE(device->actions().find(selector))
            << key.toStdString() << " maps to " << selector.toStdString();
    }
}

// An action is refused, with no request sent, when its name is empty or unknown or when the number
// of arguments is wrong. setGain:forTrack: needs two, so { 1 } alone fails.
TEST_F(ActionTest, ArgumentsMustMatchTheActionAndFixedOnesComeFirst)
{
    EXPECT_FALSE(invoke(QStringLiteral("setGain:forTrack:"), { 1 }));
    EXPECT_FALSE(invoke(QStringLiteral("noSuchAction")));
    EXPECT_FALSE(invoke(QString()));
    EXPECT_EQ(requests(), std::vector<std::string> {});

    // The mapping's fixed 5 goes ahead of the caller's arguments. Calling with { 1 } gives { 5, 1
    // }, a gain of 5 for track 1; calling with { 1, 2 } gives three arguments for two places and
    // is refused.
    device->setButtonMapping(QStringLiteral("Five"),
        QVariantMap { { QStringLiteral("selector"), QStringLiteral("setGain:forTrack:") },
            { QStringLiteral("arguments"), QVariantList { 5 } } });
    EXPECT_TRUE(device->invokeSelectorForKey(QStringLiteral("Five"), { 1 }, nullptr));
    EXPECT_FALSE(device->invokeSelectorForKey(QStringLiteral("Five"), { 1, 2 }, nullptr));
    // A single pair of calls shows that the refused second invocation sent nothing.
    EXPECT_EQ(requests(),
        (std::vector<std::string> { "sequencer.changeParamForRow 1", "doc.setGain:forRow: 5 Row 1" }));
}

TEST_F(ActionTest, PanHasACentreDetentAndGainSnapsToZeroWithinItsLimits)
{
    // Pans are requested in hundredths and sent as -1 to 1. Going from -3 to 2 crosses the centre
    // and stops close to it, so 0 is sent. Going from -3 to 8 or from 10 to -20 also crosses, but
    // ends far enough away to pass as 0.08 or -0.2. A request for 150 is limited to 1.
    const struct {
        float current, requested;
        const char* sent;
    } pans[] = { { -3, 2, "doc.setPan:forParam:forRow: 0 1 Row 0" },
        { -3, 8, "doc.setPan:forParam:forRow: 0.08 1 Row 0" },
        { 10, -20, "doc.setPan:forParam:forRow: -0.2 1 Row 0" },
        { 0, 150, "doc.setPan:forParam:forRow: 1 1 Row 0" } };
    for (const auto& p : pans) {
        // The detent depends on where the pan is now, so each case sets the row's value first,
        // scaled to the range the row stores.
        setRowValue(0, 1, p.current / 100.0f);
        ASSERT_TRUE(invoke(QStringLiteral("setPan:forTrack:"), { p.requested, 0 }));
        EXPECT_EQ(requests(), (std::vector<std::string> { "sequencer.changeParamForRow", p.sent }))
            << p.requested;
    }
    // A gain of 0.08 is near enough to zero to become 0, while -0.3 is kept. 20 and -300 are cut
    // to the limits, 6 and -96.
    const struct {
        float requested;
        const char* sent;
    } gains[] = { { 0.08f, "doc.setGain:forRow: 0 Row 2" }, { -0.3f, "doc.setGain:forRow: -0.3 Row 2" },
        { 20.0f, "doc.setGain:forRow: 6 Row 2" }, { -300.0f, "doc.setGain:forRow: -96 Row 2" } };
    for (const auto& g : gains) {
        ASSERT_TRUE(invoke(QStringLiteral("setGain:forTrack:"), { g.requested, 2 }));
        EXPECT_EQ(requests(), (std::vector<std::string> { "sequencer.changeParamForRow 2", g.sent }))
            << g.requested;
    }
    // Invoking still succeeds for a missing track: the result tells that the action was found and
    // its arguments fitted, not that a row was changed.
    ASSERT_TRUE(invoke(QStringLiteral("setGain:forTrack:"), { -6, 7 }));
    EXPECT_EQ(requests(), std::vector<std::string> {}) << "no such row";
}

// An envelope counts as non-trivial when it has more than one point and belongs to parameter 0 or
// 1.
TEST_F(ActionTest, OnlyGainAndPanEnvelopesOfMoreThanOnePointAreNonTrivial)
{
    EXPECT_FALSE(device->hasNonTrivialEnvelopeForParam(0, 0)) << "a new row's gain has one point";
    // Parameter 2 gets a second point too where it has an envelope, so its false result below
    // comes from the parameter and not from the number of points. The beat advances by 4 on each
    // pass, so no pass repeats an earlier position.
    for (const std::uint32_t parameter : { 0u, 1u, 2u })
        if (const auto envelope = row(0)->envelopeForParameterID(parameter))
            for (double beat = 4.0; envelope->numberOfObjects() < 2; beat += 4.0)
                envelope->addObject(std::make_shared<EnvelopePoint>(beat, 0, 0.5f));
    // Track 1 still has its single point, track 99 does not exist and -1 is no parameter; all
    // three must give false rather than fail.
    const struct {
        int parameter, track;
        bool nonTrivial;
    } cases[] = { { 0, 0, true }, { 1, 0, true }, { 2, 0, false }, { 0, 1, false }, { 0, 99, false },
        { -1, 0, false } };
    for (const auto& c : cases)
        EXPECT_EQ(device->hasNonTrivialEnvelopeForParam(c.parameter, c.track), c.nonTrivial)
            << c.parameter << " of track " << c.track;
}

// The point (80, 80) is (0.8, 0.8) after scaling, about 1.131 from the centre. Dividing both
// coordinates by that length puts it on the unit circle at 0.707107 each.
TEST_F(ActionTest, TwoDimensionalPanIsPulledBackOntoTheCircle)
{
    const auto point = std::make_shared<PanXYPoint>(80.0f, 80.0f);
    // The action takes a whole point for each coordinate, so the same one is passed twice.
    ASSERT_TRUE(invoke(
        QStringLiteral("setPanX:panY:forTrack:"), { PanXYPoint::wrap(point), PanXYPoint::wrap(point), 1 }));
    // Only the document requests matter here, so the sequencer overrides are dropped before
    // comparing.
    std::vector<std::string> sent;
    for (const auto& r : requests())
        if (r.rfind("doc.", 0) == 0)
            sent.push_back(r);
    EXPECT_EQ(sent,
        (std::vector<std::string> { "doc.setPan:forParam:forRow: 0.707107 9 Row 1",
            "doc.setPan:forParam:forRow: 0.707107 7 Row 1" }));
}

// During a recording the arm state cannot be changed from the surface. The request to disarm row 0
// is answered with "arm 0 1", which puts the light back to the row's real state.
TEST_F(ActionTest, RecordArmWhileRecordingOnlyRefreshesTheLight)
{
    const auto recording = RecordingManager::sharedInstance();
    recording->armRow(row(0));
    recording->setRecordingForTesting(true);
    // Arming the row may itself refresh the surface; that is emptied out first so that the next
    // check sees only the action's answer.
    settle();
    take();
    ASSERT_TRUE(invoke(QStringLiteral("setRecordArm:forTrack:"), { 0, 0 }));
    EXPECT_EQ(requests(), std::vector<std::string> {});
    EXPECT_EQ(take(), std::vector<std::string> { "arm 0 1" });
    EXPECT_TRUE(row(0)->armedForRecording());
    // With the recording over, the same request now disarms the row, and both the row and the
    // recording manager must agree on it.
    recording->setRecordingForTesting(false);
    ASSERT_TRUE(invoke(QStringLiteral("setRecordArm:forTrack:"), { 0, 0 }));
    settle();
    EXPECT_FALSE(row(0)->armedForRecording());
    EXPECT_FALSE(recording->isRowArmed(row(0)));
    take();
    ASSERT_TRUE(invoke(QStringLiteral("setRecordArm:forTrack:"), { 1, 9 }));
    EXPECT_EQ(requests(), std::vector<std::string> {});
    EXPECT_EQ(take(), std::vector<std::string> { "arm 9 0" }) << "no such row: the light goes off";
}

// The surface's actions can arrive on a thread of their own. They report success at once, but the
// model must stay unchanged until the main thread handles the queued work.
TEST_F(ActionTest, ModelChangesFromTheSurfaceThreadHappenOnTheMainThread)
{
    row(0)->setSelected(true);
    const bool looping = surfaceModel->loopTransport();
    // The main thread only waits in join, so nothing queued can run before the two checks that
    // follow it.
    std::thread receive([&] {
        // toggleLoopTransport and toggleCycleMode flip the same flag, so together they leave it as
        // it was.
        for (const char* action :
            { "clearRowSelect", "toggleLoopTransport", "toggleCycleMode", "clearAllMarkers" })
            EXPECT_TRUE(invoke(QString::fromLatin1(action))) << action;
    });
    receive.join();
    EXPECT_TRUE(row(0)->selected()) << "not yet: the main thread has not turned";
    EXPECT_EQ(surfaceModel->loopTransport(), looping);
    settle();
    EXPECT_FALSE(row(0)->selected());
    EXPECT_EQ(surfaceModel->loopTransport(), looping) << "toggled twice";
    // A single toggle then proves that the flag does change, which the double toggle could not
    // show.
    EXPECT_TRUE(device->invokeSelector(QStringLiteral("toggleLoopTransport"), {}, nullptr));
    settle();
    EXPECT_NE(surfaceModel->loopTransport(), looping);
}

// The test reads two logs: takeCalls holds the engine and document calls, and take holds what
// reached the surface or its delegate.
TEST_F(ActionTest, TransportAndWindowActionsReachTheirReceivers)
{
    ASSERT_TRUE(invoke(QStringLiteral("transportPlay")));
    ASSERT_TRUE(invoke(QStringLiteral("moveToSongEnd")));
    ASSERT_TRUE(invoke(QStringLiteral("toggleShowGuideLine")));
    ASSERT_TRUE(invoke(QStringLiteral("showPreferences")));
    ASSERT_TRUE(invoke(QStringLiteral("showMovieWindow")));
    settle();
    const auto calls = takeCalls();
    // The list may hold other calls as well, so each name is searched for instead of comparing the
    // whole list. toggleShowGuideLine is accepted as an action but must lead to no document call.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "engine.start"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "doc.moveTransportToSongEnd:"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "doc.toggleShowGuideLine:"), calls.end()) << "not served";
    // The exact comparison also shows that showMovieWindow leaves no entry here.
    EXPECT_EQ(take(), std::vector<std::string> { "delegate.showPreferences" });
    QVariant mode;
    // The third argument receives the action's return value, which is false while nothing is
    // soloed.
    ASSERT_TRUE(device->invokeSelector(QStringLiteral("clearSoloMode"), {}, &mode));
    EXPECT_FALSE(mode.toBool());
    // Parameter 3 is solo. One soloed row is enough for the toggle to send solo 0 to all the mixer
    // objects, including those that were not soloed.
    row(2)->setParameterValue(3, 1.0f);
    ASSERT_TRUE(invoke(QStringLiteral("toggleClearSoloMode")));
    // Every mixer object, the output bus too.
    EXPECT_EQ(requests(),
        (std::vector<std::string> { "sequencer.changeParamForRow", "sequencer.changeParamForRow 1",
            "sequencer.changeParamForRow 2", "sequencer.changeParamForRow 3", "doc.setSolo:forRow: 0 Row 0",
            "doc.setSolo:forRow: 0 Row 1", "doc.setSolo:forRow: 0 Row 2",
            "doc.setSolo:forRow: 0 Main Output (Control Surface)" }));
}

} // namespace
