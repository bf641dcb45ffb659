// The model's changes reach the attached surface as refreshes; selection, the surface library's
// kept data and the time display.

#include "SurfaceTestSupport.h"

#include <EngineDecibels.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopEffect.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <LoopTimeMapper.h>
#include <LoopTimelineSettings.h>

#include <Foundation/NotificationCenter.h>

using namespace surfacetest;

namespace
{

// The object travels as an untyped pointer, so what it points to depends on the name: the envelope
// sequence notification carries an envelope, while the gain notification carries a row.
void post(const QString& name, const void* object)
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(name, object);
}

// The envelope's only point takes value.
void setEnvelope(const std::shared_ptr<LoopRow>& row, std::uint32_t parameterID, float value)
{
    // A failed ASSERT leaves only this helper. The calling test goes on, with the failure
    // recorded.
    const auto envelope = row->envelopeForParameterID(parameterID);
    ASSERT_TRUE(envelope) << parameterID;
    ASSERT_GE(envelope->numberOfObjects(), 1u);
    // The tests post the matching notification themselves after changing the value.
    std::dynamic_pointer_cast<EnvelopePoint>(envelope->objectAtIndex(0))->setValue(value);
}

// Drives the bound model and compares the refreshes logged by the surface.
class BindingTest : public SurfaceFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, because surfaceModel is read right after it.
        SurfaceFixture::SetUp();
        model = surfaceModel;
    }
    std::shared_ptr<LoopModel> model;
};

// Each case changes the model, posts a notification and lists the exact refreshes expected, in
// order. An empty list means that the surface must hear nothing.
TEST_F(BindingTest, ModelNotificationsBecomeRefreshesOfTheirTrack)
{
    // Envelopes hold gain in decibels and the surface is sent linear gain, so the expected texts
    // are converted in the same way.
    const std::string master = number(loop::DBToLinear(-6.0f));
    const std::string rowGain = number(loop::DBToLinear(-12.0f));
    const struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> shown;
    } cases[] = {
        { "master gain through the envelope sequence is track -1",
            [&] {
                setEnvelope(model->masterRow(), 0, -6.0f);
                post(kDidChangeEnvelopeSequenceNotification,
                    model->masterRow()->envelopeForParameterID(0).get());
            },
            { "master " + master } },
        { "master gain through the track gain keeps the row's own index",
            [&] {
                // The same value arrives as a "level" refresh here because this notification names
                // a row. Rows 0 to 2 and the output bus at 3 come first, which puts the master at
                // 4.
                setEnvelope(model->masterRow(), 0, -6.0f);
                post(QStringLiteral("Did Change Track Gain"), model->masterRow().get());
            },
            { "level 4 " + master } }, // after the rows and the output bus
        { "a row's gain",
            [&] {
                setEnvelope(row(1), 0, -12.0f);
                post(QStringLiteral("Did Change Track Gain"), row(1).get());
            },
            { "level 1 " + rowGain } },
        { "pan y refreshes both coordinates from envelopes 9 and 7",
            [&] {
                // Both envelopes are set before the post, since one refresh carries both
                // coordinates: 0.25 from envelope 9, then -0.5 from envelope 7. Posting for 7
                // alone is enough.
                setEnvelope(row(2), 9, 0.25f);
                setEnvelope(row(2), 7, -0.5f);
                post(QStringLiteral("Did Change Track Pan"), row(2)->envelopeForParameterID(7).get());
            },
            { "panxy 2 0.25 -0.5" } },
        { "pan through the envelope sequence",
            [&] {
                setEnvelope(row(0), 1, 0.5f);
                post(kDidChangeEnvelopeSequenceNotification, row(0)->envelopeForParameterID(1).get());
            },
            { "pan 0 0.5" } },
        { "surround parameters 10 and 8 are surface parameters 2 and 6",
            [&] {
                // The two posts use different notifications, and either one must lead to a
                // surround refresh with the parameter number translated.
                setEnvelope(row(0), 10, 90.0f);
                setEnvelope(row(0), 8, 30.0f);
                post(QStringLiteral("Did Change Track Pan"), row(0)->envelopeForParameterID(10).get());
                post(kDidChangeEnvelopeSequenceNotification, row(0)->envelopeForParameterID(8).get());
            },
            { "surround 0 2 90", "surround 0 6 30" } },
        { "solo, mute, name, arm, disarm and selection",
            [&] {
                // Mute is posted without being changed, so its refresh reports the current 0. The
                // arm posts do not arm the row either: the light follows which of the two
                // notifications came.
                row(1)->setParameterValue(3, 1.0f);
                post(QStringLiteral("Did Change Track Solo"), row(1).get());
                post(QStringLiteral("Did Change Track Mute"), row(1).get());
                row(2)->setName(QStringLiteral("Drums"));
                post(QStringLiteral("Did Change Track Name"), row(2).get());
                post(QStringLiteral("LoopDidArmRowNotification"), row(0).get());
                post(QStringLiteral("LoopDidDisarmRowNotification"), row(0).get());
                row(2)->setSelected(true);
                post(QStringLiteral("Did Change Track Selected"), row(2).get());
            },
            { "solo 1 1", "mute 1 0", "label 2 Drums", "arm 0 1", "arm 0 0", "select 2 1" } },
        { "objects that are no row of the bound model are ignored",
            [&] {
                // The foreign row sits at index 0 of its own model. It must be told apart by
                // identity, or its changes would show up on track 0 of the bound model. A null
                // object and the model itself are no rows either.
                auto other = std::make_shared<LoopModel>();
                const auto foreign = other->createRowWithName(QStringLiteral("Other"), 0);
                post(QStringLiteral("Did Change Track Gain"), foreign.get());
                post(QStringLiteral("Did Change Track Solo"), foreign.get());
                post(kDidChangeEnvelopeSequenceNotification, foreign->envelopeForParameterID(0).get());
                post(QStringLiteral("Did Change Track Mute"), nullptr);
                post(QStringLiteral("LoopDidArmRowNotification"), model.get());
            },
            {} },
    };
    // The cases share one model, so earlier values stay in place. Taking the log after each case
    // keeps its refreshes out of the next one.
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(take(), c.shown) << c.what;
    }
}

// A send level has parameter ID 0, just like a row's gain. The ID alone would make it look like a
// level change, so the parameter's effect has to be what rules it out.
TEST_F(BindingTest, SendLevelEnvelopesNeverReachTheSurface)
{
    const auto send = std::make_shared<LoopSendEffect>();
    row(0)->insertEffect(send, 0);
    const auto parameter
        = LoopParameter::parameterWithID(0, QStringLiteral("Send Level"), 0.0f, -96.0f, 6.0f, 13);
    parameter->setEffect(send);
    const auto envelope = row(0)->envelopeForParameterID(0);
    // The row's own gain envelope is borrowed for the test, and its original parameter is put back
    // after the post.
    const auto keep = envelope->parameter();
    envelope->setParameter(parameter);
    post(kDidChangeEnvelopeSequenceNotification, envelope.get());
    envelope->setParameter(keep);
    EXPECT_EQ(take(), std::vector<std::string> {});
}

// The switch holds back level refreshes for the rows and for the master, while pan still passes.
TEST_F(BindingTest, DisabledLevelRefreshStopsGainButNotPan)
{
    manager->disableRefreshLevelForTrackIndex(true);
    setEnvelope(row(0), 0, -3.0f);
    setEnvelope(row(0), 1, -0.25f);
    post(kDidChangeEnvelopeSequenceNotification, row(0)->envelopeForParameterID(0).get());
    post(kDidChangeEnvelopeSequenceNotification, model->masterRow()->envelopeForParameterID(0).get());
    post(kDidChangeEnvelopeSequenceNotification, row(0)->envelopeForParameterID(1).get());
    EXPECT_EQ(take(), std::vector<std::string> { "pan 0 -0.25" });
    manager->disableRefreshLevelForTrackIndex(false);
    // Only the new post gives a refresh. The changes held back earlier, the master's among them,
    // are not replayed when the switch is turned off.
    post(kDidChangeEnvelopeSequenceNotification, row(0)->envelopeForParameterID(0).get());
    EXPECT_EQ(take(), std::vector<std::string> { "level 0 " + number(loop::DBToLinear(-3.0f)) });
}

// Rows 0 and 2 start out selected. Choosing track 3 posts for those two and for row 3, but not for
// row 1, which was not selected.
TEST_F(BindingTest, SelectingATrackDeselectsEveryOtherRowOnce)
{
    model->createRowWithName(QStringLiteral("Row 3"), 3);
    row(0)->setSelected(true);
    row(2)->setSelected(true);
    std::vector<int> posted;
    // The address of this local serves as the observer's identity. It must be removed before the
    // function ends, because the block refers to the local list.
    int observer = 0;
    Foundation::NotificationCenter::defaultCenter().addObserver(&observer,
        QStringLiteral("Did Change Track Selected"), nullptr, [&](const Foundation::Notification& n) {
            for (int i = 0; i < 4; ++i)
                if (n.object() == row(i).get())
                    posted.push_back(i);
        });
    // Clears whatever the added row and the two selections may have logged.
    take();
    manager->setSelectedTrack(3);
    // Selecting the same track again must post nothing more, so the lists below hold each row
    // once.
    manager->setSelectedTrack(3);
    Foundation::NotificationCenter::defaultCenter().removeObserver(&observer);
    EXPECT_EQ(posted, (std::vector<int> { 0, 2, 3 }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(row(i)->selected(), i == 3) << i;
    EXPECT_EQ(take(), (std::vector<std::string> { "select 0 0", "select 2 0", "select 3 1" }));
}

// Data set while no model is bound is kept for the model that was bound last. Binding that model
// again stores the data in it, and binding a different one drops the data.
TEST_F(BindingTest, DataKeptWhileUnboundGoesToTheSameModelOnly)
{
    MackieClient& client = MackieCompliantDevice::sharedClient();
    const char bytes[] = "layout";
    manager->setModelForControlSurface(nullptr);
    // The length is 6, the letters of "layout" without the terminating zero.
    client.SetControlSurfaceData(bytes, 6);
    manager->setModelForControlSurface(model.get());
    EXPECT_EQ(model->controlSurfaceData(), QByteArray("layout"));
    void* data = nullptr;
    ASSERT_EQ(client.GetControlSurfaceData(data), 6u);
    EXPECT_EQ(QByteArray(static_cast<const char*>(data), 6), QByteArray("layout"));

    auto other = std::make_shared<LoopModel>();
    manager->setModelForControlSurface(nullptr);
    // These bytes are set after the first model was unbound, so they must not end up in the other
    // model.
    client.SetControlSurfaceData("other", 5);
    manager->setModelForControlSurface(other.get());
    EXPECT_TRUE(other->controlSurfaceData().isEmpty());
    EXPECT_EQ(model->controlSurfaceData(), QByteArray("layout"));
    EXPECT_EQ(client.GetControlSurfaceData(data), 0u);
    // The pointer still held the address from the earlier read, so this shows that an empty read
    // resets it.
    EXPECT_EQ(data, nullptr);
    // The dropped data does not reach the first model either.
    manager->setModelForControlSurface(model.get());
    // Binding the first model again also leaves the manager off the local one before that is
    // released.
    EXPECT_EQ(model->controlSurfaceData(), QByteArray("layout"));
}

TEST_F(BindingTest, TimeDisplayShowsFramesOrHundredths)
{
    const struct {
        int units;
        double rate, seconds;
        const char* shown;
    } cases[] = {
        { 6, 29.97, 3600.0, "time 1:00:00:00" },
        { 7, 25.0, 61.5, "time 0:01:01:12" },
        { 0, 0.0, 12.34, "time 0:00:12:34" },
    };
    for (const auto& c : cases) {
        model->timelineSettings()->setPreferredTimeRepresentationUnits(c.units);
        // A rate of 0 leaves the mapper at the previous case's 25, which must not affect the
        // hundredths.
        if (c.rate > 0)
            model->timeMapper()->setVideoFrameRate(c.rate);
        take();
        manager->RefreshControlSurfaceTime(c.seconds, 0.0);
        EXPECT_EQ(take(), std::vector<std::string> { c.shown }) << c.units;
    }
}

// In an audio editor model a row's gain and the time produce no refresh; the master's gain still
// does.
TEST_F(BindingTest, AudioFileModelsShowOnlyTheMasterLevel)
{
    model->setIsAudioEditorModel(true);
    setEnvelope(row(0), 0, -6.0f);
    post(QStringLiteral("Did Change Track Gain"), row(0).get());
    post(kDidChangeEnvelopeSequenceNotification, model->masterRow()->envelopeForParameterID(0).get());
    surface->RefreshControlSurfaceTime(10.0, 0.0);
    // The master was not changed here, so the expected level is read from its envelope.
    EXPECT_EQ(take(),
        std::vector<std::string> { "master "
            + number(loop::DBToLinear(
                model->masterRow()->envelopeForParameterID(0)->envelopeValueAtPosition(0))) });
}

} // namespace
