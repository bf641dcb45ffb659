// The surface client and the device object: attaching the configured surfaces, banks, what the
// library's questions and events become, and refusal while the user interface is busy.

#include "SurfaceTestSupport.h"

#include <EngineDecibels.h>
#include <LoopRow.h>

#include <AppKit/ModalSession.h>
#include <AppKit/Window.h>

#include <CoreMIDI/MIDILoopback.h>

#include <Foundation/NotificationCenter.h>

#include <QDialog>
#include <QWidget>

using namespace surfacetest;

namespace
{

// Each test calls the shared client as a control surface would, or moves the device itself, then
// reads the shared log. Reading through take() or takeCalls() also empties the log, so every
// expectation covers only what happened since the previous read.
class ClientTest : public SurfaceFixture
{
protected:
    MackieClient& client = MackieCompliantDevice::sharedClient();

    // Every action name of the table below is mapped to an action that logs its name and
    // arguments, so that what the client invokes shows in the log.
    void probeKeys(const std::vector<QString>& keys, int arity)
    {
        // One action per arity serves every key. The mapping binds the key as the first argument,
        // hence arity + 1, and whatever the client passes follows it: "DataWheel" invoked with -1
        // logs "probe DataWheel -1".
        const QString selector = QStringLiteral("probe%1").arg(arity);
        device->actions().add(selector, arity + 1, [](const QVariantList& x) {
            std::string entry = "probe " + x[0].toString().toStdString();
            for (qsizetype i = 1; i < x.size(); ++i)
                entry += " " + number(x[i].toDouble());
            surfaceLog().add(entry);
            return QVariant();
        });
        for (const QString& key : keys)
            device->setButtonMapping(key,
                QVariantMap { { QStringLiteral("selector"), selector },
                    { QStringLiteral("arguments"), QVariantList { key } } });
    }
};

TEST_F(ClientTest, AttachesTheConfiguredSurfacesAsOneAggregate)
{
    // Starts from an empty MIDI setup, so that the 20 desks made below are the only devices in it.
    midiloopback::reset();
    QVariantList mackies;
    for (int i = 0; i < 20; ++i) {
        const auto entity
            = midiloopback::addEntity(midiloopback::addDevice("Desk " + std::to_string(i)), "Port");
        SInt32 in = 0, out = 0;
        // The configuration names ports by unique ID, so each desk's IDs are read back from the
        // endpoints just created.
        MIDIObjectGetIntegerProperty(midiloopback::addSource(entity, "Out"), kMIDIPropertyUniqueID, &in);
        MIDIObjectGetIntegerProperty(midiloopback::addDestination(entity, "In"), kMIDIPropertyUniqueID, &out);
        mackies.append(QVariantMap {
            { QStringLiteral("QZCSConfigSurfaceTypeKey"),
                QVariantMap { { QStringLiteral("QZCSSurfaceTypeKey"),
                    QStringLiteral("N16QZControlSurface7Devices20MackieControlFactoryE") } } },
            { QStringLiteral("QZCSConfigInputPortKey"),
                QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), int(in) } } },
            { QStringLiteral("QZCSConfigOutputPortKey"),
                QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), int(out) } } },
        });
    }
    // Strips come in eights, so the 20 desks capped at 16 give 128. An entry whose type name
    // matches no surface adds no strips and does not make attaching fail.
    const struct {
        const char* what;
        QVariant configuration;
        std::uint32_t strips;
    } cases[] = {
        { "missing", QVariant(), 0 },
        { "empty", QVariantList {}, 0 },
        { "one recording surface",
            surfaceConfiguration(1, QString::fromLatin1(RecordingSurfaceFactory::kTypeName)), 8 },
        { "an entry no surface answers", surfaceConfiguration(1, QStringLiteral("Nothing")), 0 },
        { "20 entries attach the first 16", mackies, 16 * 8 },
    };
    for (const auto& c : cases) {
        setSurfaceConfiguration(c.configuration);
        device->disconnectAndReconnectAll();
        Device* attached = MackieCompliantDevice::sharedAggregateDevice();
        // Reconnecting yields an aggregate even when nothing could be attached; it then has 0
        // strips. Only disconnectAll() below takes the aggregate away.
        ASSERT_NE(attached, nullptr) << c.what;
        EXPECT_EQ(attached->SupportedTrackCount(), c.strips) << c.what;
        EXPECT_EQ(device->numFaders(), c.strips) << c.what;
    }
    device->disconnectAll();
    EXPECT_EQ(MackieCompliantDevice::sharedAggregateDevice(), nullptr);
    device->nextBank(); // nothing attached: nothing happens
    // Attaches the single recording surface again before the loopback devices go, so the 16 desks
    // are no longer attached when their endpoints vanish.
    setSurfaceConfiguration(surfaceConfiguration(1, QString::fromLatin1(RecordingSurfaceFactory::kTypeName)));
    device->disconnectAndReconnectAll();
    midiloopback::reset();
}

TEST_F(ClientTest, BanksMoveByWholeSurfacesAndKeepAPartialFirstBank)
{
    // 24 mixer objects: 23 rows and the output bus.
    for (int i = 3; i < 23; ++i)
        surfaceModel->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
    // With 8 strips and 24 objects the last bank starts at 16. The third nextBank() would start at
    // 24, where there is nothing to show, so the bank stays put.
    client.setBankTrackOffset(0);
    for (std::uint32_t expected : { 8u, 16u, 16u }) {
        device->nextBank();
        EXPECT_EQ(device->bank(), expected);
    }
    // Two moves are logged for three calls: a bank step that changes nothing sends neither a bank
    // message nor a refresh. Setting the offset directly logs nothing either.
    EXPECT_EQ(take(), (std::vector<std::string> { "bank 8", "refresh full", "bank 16", "refresh full" }));
    // From offset 4 there is no whole bank of 8 to go back, so the offset is kept rather than cut
    // to 0. From 16 the same call goes to 8, and that is the only move the last expectation finds.
    client.setBankTrackOffset(4);
    device->previousBank();
    EXPECT_EQ(device->bank(), 4u);
    client.setBankTrackOffset(16);
    device->previousBank();
    EXPECT_EQ(device->bank(), 8u);
    client.setBankTrackOffset(0);
    EXPECT_EQ(take(), (std::vector<std::string> { "bank 8", "refresh full" }));
}

TEST_F(ClientTest, ValueConversionsFollowFlipMode)
{
    // Pan runs from -100 to 100 and knob and fader from 0 to 1, so pan 0 sits at 0.5. In flip mode
    // the two controls trade places: the fader converts pan, and the knob passes the level through
    // unchanged.
    const struct {
        const char* what;
        bool flip;
        float (MackieClient::*convert)(float);
        float in, out;
    } cases[] = {
        { "pan to knob", false, &MackieClient::PanToKnob, 0.0f, 0.5f },
        { "knob to pan", false, &MackieClient::KnobToPan, 1.0f, 100.0f },
        { "fader to level", false, &MackieClient::FaderToLevel, 0.25f, 0.25f },
        { "flipped: fader 0.5 is pan 0", true, &MackieClient::FaderToLevel, 0.5f, 0.0f },
        { "flipped: pan -100 is fader 0", true, &MackieClient::LevelToFader, -100.0f, 0.0f },
        { "flipped: the knob carries the level", true, &MackieClient::KnobToPan, 0.7f, 0.7f },
        { "linear gain unchanged", false, &MackieClient::LinearGainToLevel, 0.3f, 0.3f },
    };
    for (const auto& c : cases) {
        // Flip mode can only be toggled here, so it is switched just when the case needs the other
        // state. The last case is unflipped, which leaves it off for the surround checks.
        if (device->flipMode() != c.flip) {
            ASSERT_TRUE(device->invokeSelector(QStringLiteral("toggleFlipMode"), {}, nullptr));
        }
        EXPECT_FLOAT_EQ((client.*c.convert)(c.in), c.out) << c.what;
    }
    // The angle, parameter 2, is scaled by 180, so 90 becomes 0.5; parameters 3 and 6 are scaled
    // by 100. Parameter 1 gives 0 whatever the 40 put in, so it has no way back and the reverse
    // check skips it.
    const struct {
        int parameter;
        float client, surface;
    } surround[] = { { 2, 90.0f, 0.5f }, { 2, -180.0f, -1.0f }, { 3, 50.0f, 0.5f }, { 6, 100.0f, 1.0f },
        { 1, 40.0f, 0.0f } };
    for (const auto& s : surround) {
        EXPECT_FLOAT_EQ(client.ClientParamToSurfaceParam(SurroundParameter(s.parameter), s.client), s.surface)
            << s.parameter;
        if (s.parameter != 1) {
            EXPECT_FLOAT_EQ(
                client.SurfaceParamToClientParam(SurroundParameter(s.parameter), s.surface), s.client);
        }
    }
}

TEST_F(ClientTest, StateSettersToggleWhatTheProgramReports)
{
    // Parameter 2 is the mute and 3 the solo. The values are chosen so that following the
    // requested state would change nothing, while toggling the reported one gives mute 1 and solo
    // 0.
    row(1)->setParameterValue(2, 0.0f);
    row(1)->setParameterValue(3, 1.0f);
    client.SetTrackMute(1, false); // asked for off, reported off: turns on
    client.SetTrackSolo(1, true); // asked for on, reported on: turns off
    settle();
    // The sequencer calls of both setters come before either document request: the engine hears of
    // a change first, and the document follows once the main loop has turned.
    EXPECT_EQ(takeCalls(),
        (std::vector<std::string> { "sequencer.changeParamForRow 1", "sequencer.parameter 2",
            "sequencer.value 1", "sequencer.changeParamForRow 1", "sequencer.parameter 3", "sequencer.value",
            "doc.setMute:forRow: 1 Row 1", "doc.setSolo:forRow: 0 Row 1" }));
    // The document here only records the requests, so the row still holds mute 0 and solo 1, and
    // the getters report those.
    EXPECT_TRUE(client.GetTrackSolo(1));
    EXPECT_FALSE(client.GetTrackMute(1));

    client.SetTrackSelect(2, false);
    settle();
    EXPECT_TRUE(row(2)->selected());
    EXPECT_EQ(take(), (std::vector<std::string> { "select 2 1", "select 2 1" }))
        << "the light, then the model's change";
}

TEST_F(ClientTest, ReadsTracksThroughTheCounterpartGetters)
{
    // Parameter 0 is the level in dB, returned as linear gain. Pan (1) and the two position values
    // (9 for x, 7 for y) are scaled by 100, so -0.5 reads as -50; the rotation (10) passes through
    // as it is.
    setRowValue(0, 0, -6.0f);
    setRowValue(0, 1, -0.5f);
    setRowValue(0, 10, 45.0f);
    setRowValue(0, 9, 0.25f);
    setRowValue(0, 7, 0.75f);
    EXPECT_FLOAT_EQ(client.GetTrackLevel(0), loop::DBToLinear(-6.0f));
    EXPECT_FLOAT_EQ(client.GetTrackPan(0), -50.0f);
    EXPECT_FLOAT_EQ(client.GetTrackSurroundParam(0, SurroundRotation), 45.0f);
    float x = 0, y = 0;
    client.GetTrackPanXY(0, x, y);
    EXPECT_FLOAT_EQ(x, 25.0f);
    EXPECT_FLOAT_EQ(y, 75.0f);
    EXPECT_EQ(client.CountTracks(), 4u) << "three rows and the output bus";
    // Room for four characters and the terminator, so "Row 2" is cut to "Row ".
    char label[5];
    ASSERT_TRUE(client.GetTrackLabel(2, label, sizeof label));
    EXPECT_STREQ(label, "Row ");
    ASSERT_TRUE(client.GetTrackLabel(7, label, sizeof label));
    EXPECT_STREQ(label, "") << "no such row";
    // A track beyond the last row reads as -96 dB, not as an error.
    EXPECT_FLOAT_EQ(client.GetTrackLevel(9), loop::DBToLinear(-96.0f));
}

TEST_F(ClientTest, ButtonsInvokeTheirActionNames)
{
    std::vector<QString> keys { QStringLiteral("Undo"), QStringLiteral("Option"),
        QStringLiteral("Bank Right"), QStringLiteral("Bank Left"), QStringLiteral("Left"),
        QStringLiteral("Right"), QStringLiteral("Up"), QStringLiteral("Down"), QStringLiteral("Cycle"),
        QStringLiteral("Clear Solo"), QStringLiteral("Nudge"), QStringLiteral("Marker"),
        QStringLiteral("Save"), QStringLiteral("Enter"), QStringLiteral("Cancel"), QStringLiteral("RTZ"),
        QStringLiteral("Record"), QStringLiteral("Play"), QStringLiteral("Stop"),
        QStringLiteral("Fast Forward"), QStringLiteral("Rewind") };
    for (int f = 1; f <= 16; ++f)
        keys.push_back(QStringLiteral("F%1").arg(f));
    probeKeys(keys, 0);
    // Only presses may log. The 37 buttons give 33 entries, so some have no action, and "Undo" is
    // reached from two of them.
    for (int button = 0; button <= 36; ++button) {
        client.HandleButton(DeviceButton(button), true);
        client.HandleButton(DeviceButton(button), false);
    }
    client.HandleRecord();
    client.HandlePlay();
    client.HandlePause();
    client.HandleStop();
    client.HandleFastForward();
    client.HandleRewind();
    std::vector<std::string> expected { "probe Undo", "probe Option", "probe Bank Right", "probe Bank Left",
        "probe Left", "probe Right", "probe Up", "probe Down", "probe Cycle", "probe Clear Solo",
        "probe Nudge", "probe Marker", "probe Save", "probe Undo", "probe Enter", "probe Cancel" };
    for (int f = 1; f <= 16; ++f)
        expected.push_back("probe F" + std::to_string(f));
    // HandlePause() invokes "Stop" just as HandleStop() does, hence the pair.
    for (const char* k : { "RTZ", "Record", "Play", "Stop", "Stop", "Fast Forward", "Rewind" })
        expected.push_back(std::string("probe ") + k);
    EXPECT_EQ(take(), expected);
}

TEST_F(ClientTest, TrackButtonsWheelAndTouch)
{
    probeKeys({ QStringLiteral("Center Pan"), QStringLiteral("DataWheel") }, 1);
    // Row 0 has to be armed before its button is pressed, since the test wants to see the press
    // disarm it. The take() then drops what arming logged.
    RecordingManager::sharedInstance()->armRow(row(0));
    settle();
    take();
    client.HandleTrackButton(2, TrackButtonKnobPush, true);
    client.HandleTrackButton(2, TrackButtonKnobPush, false);
    client.HandleTrackButton(2, TrackButton(5), true);
    client.HandleScrubOnce(ScrubWheel, false);
    client.HandleScrubOnce(ScrubShuttle, true);
    // Five calls leave two entries: the knob's release, the unknown button 5 and the shuttle are
    // ignored. The wheel turned with false gives a step of -1.
    EXPECT_EQ(take(), (std::vector<std::string> { "probe Center Pan 2", "probe DataWheel -1" }));

    client.HandleTrackButton(0, TrackButtonRecordArm, true); // armed: "Record Ready" disarms
    client.HandleTrackTouch(1, true);
    client.HandleTrackTouch(1, false);
    settle();
    // Touch and release each reach the document, with 1 and 0. They are searched for because
    // disarming row 0 may log calls of its own.
    const auto calls = takeCalls();
    EXPECT_FALSE(row(0)->armedForRecording());
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                  "doc.touchParameter:atPosition:forParameter:forRow: 1 0 object Row 1"),
        calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                  "doc.touchParameter:atPosition:forParameter:forRow: 0 0 object Row 1"),
        calls.end());
    EXPECT_EQ(surfaceDocument->offMainThreadRequests.load(), 0);
}

TEST_F(ClientTest, ActionsWaitWhileTheInterfaceIsBusyAndTheSurfaceRefreshesAfter)
{
    probeKeys({ QStringLiteral("Play") }, 0);
    auto play = [&] {
        client.HandlePlay();
        return take();
    };
    const std::vector<std::string> played { "probe Play" };
    ASSERT_EQ(play(), played);

    // A refused action is dropped, not queued: the next take() after activation holds the refresh
    // alone, with no late "probe Play".
    AppKit::setApplicationActiveOverride(false);
    EXPECT_EQ(play(), std::vector<std::string> {}) << "inactive";
    EXPECT_EQ(client.GetTrackLevel(0), loop::DBToLinear(0.0f)) << "an empty answer";
    AppKit::setApplicationActiveOverride(true);
    // The refresh is set off by a window becoming key, so the test posts that notification itself.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AppKit::NSWindowDidBecomeKeyNotification, nullptr);
    EXPECT_EQ(take(), std::vector<std::string> { "refresh changed" });

    QWidget window;
    window.show();
    auto* panel = new QWidget;
    {
        AppKit::ModalSession sheet(panel, &window, {});
        EXPECT_EQ(play(), std::vector<std::string> {}) << "sheet";
        // Questions get empty answers as well: 0 tracks instead of the usual four. The flag
        // checked next remembers that the surface needs refreshing when the sheet ends.
        EXPECT_EQ(client.CountTracks(), 0u);
        EXPECT_TRUE(device->delayedFullRefresh());
        sheet.endSheet();
        EXPECT_EQ(take(), std::vector<std::string> { "refresh changed" });
        EXPECT_FALSE(device->delayedFullRefresh());
    }
    // The panel is deleted only after the block has destroyed the session that was given it.
    delete panel;
    ASSERT_EQ(play(), played);

    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    EXPECT_EQ(play(), std::vector<std::string> {}) << "modal";
    // A second refusal while a refresh is pending must not let that refresh through early;
    // settle() gives it the chance to appear.
    EXPECT_EQ(play(), std::vector<std::string> {}) << "modal, the refresh already pending";
    settle();
    EXPECT_EQ(take(), std::vector<std::string> {}) << "no refresh while the modal window is up";
    dialog.hide();
    // Hiding the dialog does not refresh at once as ending the sheet did, so the main loop is
    // turned until the entry shows up.
    EXPECT_TRUE(mmtest::spinUntil([] { return surfaceLog().contains("refresh changed"); }));
    for (const auto& entry : take())
        EXPECT_EQ(entry, "refresh changed") << "the deferred refresh, and one for the window that became key";
    EXPECT_EQ(play(), played);
}

} // namespace
