// Recording automation into an envelope while the transport plays: the passes with their start,
// temporary, recorded and recorded-over points, the touch modes and the automatic touch on a
// stepped clock, the transport notifications posted from another thread, registration by rows
// and the time mapper, and the thinning that ends a recording.

#include "DocumentTestSupport.h"

#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"
#include "LoopTimeMapper.h"
#include "NumericUtilities.h"
#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/KeyedArchiver.h>
#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace doctest;

namespace
{

// Queued main-thread work needs the application object and its event loop.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "EnvelopeRecordingTests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
}

void runMainLoopBriefly()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Posted as the playback framework does, from its own thread.
void postFromTransportThread(const QString& name, const void* sender, const QVariantMap& userInfo = {})
{
    std::thread transport([&] {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(name, sender, userInfo);
    });
    transport.join();
}

class PlayingDocument : public FakeDocument
{
public:
    double playhead() const override { return playheadInBeats; }
    bool isPlaying() const override { return playing; }
    double playheadInBeats = 0.0;
    bool playing = true;
};

struct Point {
    double position;
    float value;
    bool temporary = false;
};

std::ostream& operator<<(std::ostream& out, const Point& p)
{
    return out << "(" << p.position << ", " << p.value << (p.temporary ? ", temporary)" : ")");
}

std::vector<Point> pointsOf(const Envelope* envelope)
{
    std::vector<Point> points;
    for (std::uint32_t i = 0; envelope && i < envelope->numberOfEnvelopePoints(); ++i) {
        const auto point = envelope->envelopePointAtIndex(i);
        points.push_back({ point->position(), point->value(), point->isTemporary() });
    }
    return points;
}

std::vector<double> positionsOf(const Envelope* envelope)
{
    std::vector<double> positions;
    for (const Point& p : pointsOf(envelope))
        positions.push_back(p.position);
    return positions;
}

void expectPoints(
    const std::vector<Point>& actual, const std::vector<Point>& expected, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what << ": " << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].position, expected[i].position, 1e-9) << what << ", point " << i;
        EXPECT_NEAR(actual[i].value, expected[i].value, 1e-5) << what << ", point " << i;
        EXPECT_EQ(actual[i].temporary, expected[i].temporary) << what << ", point " << i;
    }
}

void expectPositions(
    const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what << ": " << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << ", position " << i;
}

// One row of a model with a playing document, holding one recording envelope; a stepped clock.
class RecordingTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        static const bool registered = [] {
            ZodiZerivazeriz::initializeDefaults();
            return true;
        }();
        (void)registered;
        ensureApplication();
        runMainLoopBriefly(); // nothing queued by an earlier test reaches this one
        model->setAutomationMode(0);
        model->setLoopTransport(false);
        row->setModel(model.get());
        ZodiZerivazeriz::setFloat(0.0f, kControlSurfaceAutomationSensitivityKey);
    }
    void TearDown() override
    {
        ZodiZerivazeriz::setFloat(0.5f, kControlSurfaceAutomationSensitivityKey);
        DocumentTest::TearDown();
    }

    // An envelope of the row through points, for a parameter of that identifier and unit.
    std::shared_ptr<Envelope> recordingEnvelope(const std::vector<std::pair<double, float>>& points,
        std::uint32_t identifier = 40, std::uint32_t unitType = 0, float minimum = 0.0f, float maximum = 1.0f)
    {
        auto parameter = LoopParameter::parameterWithID(identifier, "p", 0.0f, minimum, maximum, unitType);
        list->appendParameter(parameter);
        auto envelope = std::make_shared<Envelope>();
        envelope->setMinimumValue(minimum);
        envelope->setMaximumValue(maximum);
        for (const auto& [position, value] : points)
            envelope->addObject(std::make_shared<EnvelopePoint>(position, 0, value));
        envelope->setParameter(parameter);
        envelope->setHostClock([this] {
            AbsoluteTime time;
            time.lo = UInt32(clockNanos & 0xFFFFFFFFu);
            time.hi = UInt32(clockNanos >> 32);
            return time;
        });
        row->appendEnvelope(envelope);
        return envelope;
    }

    void stepClock(double seconds) { clockNanos += std::uint64_t(seconds * 1e9); }

    std::uint64_t clockNanos = 1'000'000'000;
    PlayingDocument document;
    std::shared_ptr<LoopModel> model = std::make_shared<LoopModel>(&document);
    std::shared_ptr<LoopRow> row = std::make_shared<LoopRow>();
    std::shared_ptr<LoopParameterList> list = std::make_shared<LoopParameterList>(row.get());
};

// Values equal to a tenth of the position: the points stand on one line.
const std::vector<std::pair<double, float>> kLine
    = { { 0, 0.0f }, { 2, 0.2f }, { 3, 0.3f }, { 5, 0.5f }, { 10, 1.0f } };

} // namespace

TEST_F(RecordingTest, APassRecordsAtThePlayheadAndRecordsOverWhatItPasses)
{
    auto envelope = recordingEnvelope(kLine);
    std::vector<std::vector<double>> announced;
    Foundation::NotificationCenter::defaultCenter().addObserver(
        this, kDidChangeEnvelopeSequenceNotification, envelope.get(), [&](const Foundation::Notification& n) {
            std::vector<double> positions;
            for (const QVariant& item : n.userInfo().value(kModifiedEnvelopePointsKey).toList())
                positions.push_back(
                    std::static_pointer_cast<EnvelopePoint>(item.value<std::shared_ptr<Foundation::Object>>())
                        ->position());
            announced.push_back(positions);
        });

    struct Step {
        const char* what;
        std::function<void()> action;
        std::vector<Point> points;
        std::vector<double> recordedOver;
    };
    const std::vector<Step> steps = {
        { "a first value starts a pass: a start point just before it, the value and two temporary points",
            [&] { envelope->recordPointAtPosition(1.0, 0.7f); },
            { { 0, 0.0f }, { 0.99999, 0.099999f }, { 1.0, 0.7f }, { 1.00001, 0.7f, true },
                { 1.00002, 0.100002f, true }, { 2, 0.2f }, { 3, 0.3f }, { 5, 0.5f }, { 10, 1.0f } },
            {} },
        { "the next value records over the point it passed; the temporary points move along",
            [&] { envelope->recordPointAtPosition(2.5, 0.8f); },
            { { 0, 0.0f }, { 0.99999, 0.099999f }, { 1.0, 0.7f }, { 2.5, 0.8f }, { 2.50001, 0.8f, true },
                { 2.50002, 0.250002f, true }, { 3, 0.3f }, { 5, 0.5f }, { 10, 1.0f } },
            { 2 } },
        { "a value before the last one, or less than 0.00001 after it, is ignored",
            [&] {
                envelope->recordPointAtPosition(2.4, 0.1f);
                envelope->recordPointAtPosition(2.500005, 0.1f);
            },
            { { 0, 0.0f }, { 0.99999, 0.099999f }, { 1.0, 0.7f }, { 2.5, 0.8f }, { 2.50001, 0.8f, true },
                { 2.50002, 0.250002f, true }, { 3, 0.3f }, { 5, 0.5f }, { 10, 1.0f } },
            { 2 } },
        { "the advancing playhead carries the current value and records over the points it passes",
            [&] { envelope->recordOverPointsUpToPosition(7.0); },
            { { 0, 0.0f }, { 0.99999, 0.099999f }, { 1.0, 0.7f }, { 2.5, 0.8f }, { 7.00001, 0.8f, true },
                { 7.00002, 0.700002f, true }, { 10, 1.0f } },
            { 2, 3, 5 } },
        { "ending makes the current value permanent just before the end and the end point where it rejoins",
            [&] { envelope->endRecordingAtPosition(7.0); },
            { { 0, 0.0f }, { 0.99999, 0.099999f }, { 1.0, 0.7f }, { 2.5, 0.8f }, { 6.99999, 0.8f },
                { 7.0, 0.700002f }, { 10, 1.0f } },
            { 2, 3, 5 } },
    };
    for (const Step& step : steps) {
        step.action();
        expectPoints(pointsOf(envelope.get()), step.points, step.what);
        expectPositions(positionsOf(envelope->recordedOverPoints().get()), step.recordedOver, step.what);
    }
    EXPECT_FALSE(envelope->isRecording());
    expectPositions(positionsOf(envelope->recordedPoints().get()), { 0.99999, 1.0, 2.5, 6.99999, 7.0 },
        "recorded points");
    // Each recorded point was announced as the modified point when it went in.
    for (const double position : { 0.99999, 1.0, 2.5 })
        EXPECT_TRUE(std::any_of(announced.begin(), announced.end(), [&](const std::vector<double>& p) {
            return p.size() == 1 && std::fabs(p[0] - position) < 1e-9;
        })) << position;
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(RecordingTest, RecordingOverLeavesTemporaryPointsAndGoesFromTheHighestIndexDown)
{
    auto envelope = recordingEnvelope(kLine);
    envelope->recordPointAtPosition(1.0, 0.7f);
    // Temporary points stay whatever index they are asked for.
    EXPECT_FALSE(envelope->removeRecordedOverPointAtIndex(3));
    EXPECT_FALSE(envelope->removeRecordedOverPointAtIndex(99));
    // A value far ahead passes three points in one call: the later indices go first, so each
    // removal leaves the indices still to visit in place and exactly those three go.
    envelope->recordPointAtPosition(6.0, 0.4f);
    expectPositions(positionsOf(envelope->recordedOverPoints().get()), { 2, 3, 5 }, "recorded over");
    expectPoints(pointsOf(envelope.get()),
        { { 0, 0.0f }, { 0.99999, 0.099999f }, { 1.0, 0.7f }, { 6.0, 0.4f }, { 6.00001, 0.4f, true },
            { 6.00002, 0.600002f, true }, { 10, 1.0f } },
        "after the jump");
}

TEST_F(RecordingTest, AShortPassStillCoversItsMinimumAndARepeatedValueAtTheSamePlaceGoes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, float>> points;
        double at;
        std::vector<Point> expected;
    };
    const std::vector<Case> cases = {
        { "a touch released where it was pressed covers 0.00002 beats", kLine, 4.0,
            { { 0, 0.0f }, { 2, 0.2f }, { 3, 0.3f }, { 3.99999, 0.399999f }, { 4.00001, 0.4f },
                { 4.00002, 0.400002f }, { 5, 0.5f }, { 10, 1.0f } } },
        // The end point rejoins the flat envelope at the recorded value, right after the
        // current value: it goes instead of becoming a point.
        { "a temporary point equal to the point just before it, at its place, is removed",
            { { 0, 0.5f }, { 8, 0.5f } }, 0.5,
            { { 0, 0.5f }, { 0.49999, 0.5f }, { 0.50001, 0.5f }, { 8, 0.5f } } },
    };
    model->setAutomationMode(2);
    for (const Case& c : cases) {
        auto envelope = recordingEnvelope(c.points);
        envelope->touchAtPosition(c.at, true);
        EXPECT_TRUE(envelope->isRecording()) << c.what;
        envelope->touchAtPosition(c.at, false);
        EXPECT_FALSE(envelope->isRecording()) << c.what;
        expectPoints(pointsOf(envelope.get()), c.expected, c.what);
        row->removeEnvelope(envelope);
    }
}

TEST_F(RecordingTest, TouchModesDecideWhenAPassRuns)
{
    struct Case {
        const char* what;
        int mode;
        bool playing;
        std::vector<bool> touches; // true presses, false releases
        bool recordingAfter;
    };
    const std::vector<Case> cases = {
        { "mode 0 never starts a pass on a touch", 0, true, { true }, false },
        { "mode 1 never starts a pass on a touch", 1, true, { true }, false },
        { "mode 2 starts a pass on the first press", 2, true, { true }, true },
        { "mode 2 runs while any touch is held", 2, true, { true, true, false }, true },
        { "mode 2 ends the pass on the last release", 2, true, { true, true, false, false }, false },
        { "mode 2 does nothing while stopped", 2, false, { true }, false },
    };
    for (const Case& c : cases) {
        model->setAutomationMode(c.mode);
        document.playing = c.playing;
        auto envelope = recordingEnvelope(kLine);
        for (const bool press : c.touches)
            envelope->touchAtPosition(1.0, press);
        EXPECT_EQ(envelope->isRecording(), c.recordingAfter) << c.what;
        envelope->endRecordingAtPosition(2.0);
        row->removeEnvelope(envelope);
    }
    document.playing = true;

    // Surplus releases in mode 2 leave the count at 0: the next press starts a pass again, and
    // one release ends it.
    model->setAutomationMode(2);
    auto envelope = recordingEnvelope(kLine);
    envelope->touchAtPosition(1.0, true);
    for (int i = 0; i < 3; ++i)
        envelope->touchAtPosition(1.5, false);
    EXPECT_FALSE(envelope->isRecording());
    envelope->touchAtPosition(4.0, true);
    EXPECT_TRUE(envelope->isRecording());
    envelope->touchAtPosition(4.5, false);
    EXPECT_FALSE(envelope->isRecording());

    // Mode 1: a press during a pass re-makes the start point at the press.
    model->setAutomationMode(1);
    auto latch = recordingEnvelope(kLine);
    latch->recordPointAtPosition(1.0, 0.7f);
    latch->recordOverPointsUpToPosition(6.0);
    latch->touchAtPosition(6.0, true);
    latch->recordPointAtPosition(6.5, 0.9f);
    latch->endRecordingAtPosition(7.0);
    const std::vector<double> positions = positionsOf(latch.get());
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](double p) {
        return std::fabs(p - 5.99999) < 1e-9;
    })) << ::testing::PrintToString(positions);
}

TEST_F(RecordingTest, AnAutomaticTouchClosesAfterQuietOrWhenTheUserTouches)
{
    model->setAutomationMode(2);
    struct Case {
        const char* what;
        double quietSeconds;
        bool recordingAfter;
    };
    const std::vector<Case> cases = {
        { "a value after 0.8 seconds keeps the touch open", 0.8, true },
        { "0.9 seconds without a value close it", 0.9, false },
    };
    for (const Case& c : cases) {
        auto envelope = recordingEnvelope(kLine);
        envelope->recordPointAtPosition(1.0, 0.7f); // opens an automatic touch and a pass
        EXPECT_TRUE(envelope->isRecording()) << c.what;
        stepClock(c.quietSeconds);
        envelope->recordOverPointsUpToPosition(2.0);
        EXPECT_EQ(envelope->isRecording(), c.recordingAfter) << c.what;
        envelope->endRecordingAtPosition(3.0);
        row->removeEnvelope(envelope);
    }

    // Values keep an automatic touch open however long the pass runs.
    auto steady = recordingEnvelope(kLine);
    for (int i = 0; i < 10; ++i) {
        steady->recordPointAtPosition(1.0 + 0.5 * i, 0.5f + 0.01f * float(i));
        stepClock(0.5);
        steady->recordOverPointsUpToPosition(1.25 + 0.5 * i);
    }
    EXPECT_TRUE(steady->isRecording());

    // The user's own touch takes the automatic one over: quiet no longer ends the pass, and the
    // user's release does.
    auto taken = recordingEnvelope(kLine);
    taken->recordPointAtPosition(1.0, 0.7f);
    taken->touchAtPosition(1.5, true);
    stepClock(2.0);
    taken->recordOverPointsUpToPosition(2.0);
    EXPECT_TRUE(taken->isRecording());
    taken->touchAtPosition(2.5, false);
    EXPECT_FALSE(taken->isRecording());

    // Stopped, a value in mode 2 records nothing and leaves no temporary point behind.
    document.playing = false;
    auto stopped = recordingEnvelope(kLine);
    stopped->recordPointAtPosition(1.0, 0.7f);
    EXPECT_FALSE(stopped->isRecording());
    expectPoints(pointsOf(stopped.get()),
        { { 0, 0.0f }, { 2, 0.2f }, { 3, 0.3f }, { 5, 0.5f }, { 10, 1.0f } }, "stopped");
}

TEST_F(RecordingTest, TransportNotificationsFromTheFrameworksThread)
{
    model->setLoopRange({ 8.0, 16.0 });

    // "About To Move Transport" makes arriving values ignored until the pass ends.
    auto moving = recordingEnvelope(kLine);
    moving->recordPointAtPosition(1.0, 0.7f);
    postFromTransportThread(kAboutToMoveTransportNotification, model.get());
    const std::size_t before = moving->numberOfEnvelopePoints();
    moving->recordPointAtPosition(1.5, 0.9f);
    moving->recordOverPointsUpToPosition(4.0);
    EXPECT_EQ(moving->numberOfEnvelopePoints(), before);
    // Another model's transport is not ours.
    LoopModel other;
    auto cycling = recordingEnvelope(kLine);
    cycling->recordPointAtPosition(1.0, 0.7f);
    postFromTransportThread(kAboutToCycleTransportNotification, &other);
    cycling->recordPointAtPosition(1.5, 0.9f);
    EXPECT_EQ(cycling->recordedPoints()->numberOfEnvelopePoints(), 3u); // with the start point
    // "Did Stop Transport" clears the flag.
    postFromTransportThread(kDidStopTransportNotification, model.get());
    moving->recordPointAtPosition(1.8, 0.9f);
    EXPECT_EQ(moving->numberOfEnvelopePoints(), before + 1);
    moving->endRecordingAtPosition(2.5);

    // A send changing its post-fader state glitches the transport without ending the pass.
    auto glitching = recordingEnvelope(kLine);
    glitching->recordPointAtPosition(1.0, 0.7f);
    postFromTransportThread(kAboutToChangeSendPostFaderStateNotification, nullptr);
    postFromTransportThread(kAboutToMoveTransportNotification, model.get());
    postFromTransportThread(kChangedSendPostFaderStateNotification, nullptr);
    glitching->recordPointAtPosition(1.5, 0.9f);
    EXPECT_EQ(glitching->recordedPoints()->numberOfEnvelopePoints(), 3u);
    glitching->endRecordingAtPosition(2.0);
    // A change that ended without having begun here leaves no glitch behind.
    postFromTransportThread(kChangedSendPostFaderStateNotification, nullptr);
    glitching->recordPointAtPosition(3.0, 0.7f);
    postFromTransportThread(kAboutToMoveTransportNotification, model.get());
    glitching->recordPointAtPosition(3.5, 0.9f);
    EXPECT_EQ(glitching->recordedPoints()->numberOfEnvelopePoints(), 2u); // the start point and 3.0
    glitching->endRecordingAtPosition(4.0);

    // "Did Cycle Transport" ends the pass at the loop's end and starts one at its start with the
    // value being recorded.
    auto looping = recordingEnvelope({ { 0, 0.0f }, { 20, 0.0f } });
    looping->recordPointAtPosition(12.0, 0.7f);
    looping->recordOverPointsUpToPosition(15.5);
    postFromTransportThread(kAboutToCycleTransportNotification, model.get());
    postFromTransportThread(kDidCycleTransportNotification, model.get());
    EXPECT_TRUE(looping->isRecording());
    runMainLoopBriefly();
    EXPECT_TRUE(looping->isRecording());
    const std::vector<Point> cycled = pointsOf(looping.get());
    const auto near = [&](double position, float value) {
        return std::any_of(cycled.begin(), cycled.end(), [&](const Point& p) {
            return !p.temporary && std::fabs(p.position - position) < 1e-9
                && std::fabs(p.value - value) < 1e-6;
        });
    };
    EXPECT_TRUE(near(15.99999, 0.7f)) << ::testing::PrintToString(cycled);
    EXPECT_TRUE(near(16.0, 0.0f)) << ::testing::PrintToString(cycled);
    EXPECT_TRUE(near(8.0, 0.7f)) << ::testing::PrintToString(cycled);
    looping->endRecordingAtPosition(9.0);
    row->removeEnvelope(looping);

    // "Did Move Transport" and "Did Start Transport" correct a start after the loop to its start.
    struct Case {
        const char* what;
        bool loops;
        double start;
        double expected;
    };
    const std::vector<Case> cases = {
        { "a start after the loop goes to its start", true, 20.0, 8.0 },
        { "a start inside the loop stays", true, 12.0, 12.0 },
        { "without the loop nothing is corrected", false, 20.0, 20.0 },
    };
    for (const Case& c : cases) {
        model->setLoopTransport(c.loops);
        model->setAutomationMode(0);
        auto envelope = recordingEnvelope({ { 0, 0.0f }, { 30, 0.0f } });
        envelope->parameter()->touch(true);
        envelope->recordPointAtPosition(2.0, 0.7f);
        postFromTransportThread(kAboutToMoveTransportNotification, model.get());
        postFromTransportThread(
            kDidMoveTransportNotification, model.get(), { { kPlayheadLocationKey, c.start } });
        runMainLoopBriefly();
        EXPECT_TRUE(envelope->isRecording()) << c.what;
        const std::vector<Point> moved = pointsOf(envelope.get());
        EXPECT_TRUE(std::any_of(moved.begin(), moved.end(),
            [&](const Point& p) { return !p.temporary && p.position == c.expected && p.value == 0.7f; }))
            << c.what << ": " << ::testing::PrintToString(moved);
        envelope->endRecordingAtPosition(c.expected + 1.0);
        envelope->parameter()->touch(false);
        row->removeEnvelope(envelope);

        model->setAutomationMode(2);
        auto starting = recordingEnvelope({ { 0, 0.0f }, { 30, 0.0f } });
        starting->parameter()->touch(true);
        document.playheadInBeats = c.start;
        postFromTransportThread(kDidStartTransportNotification, model.get());
        runMainLoopBriefly();
        EXPECT_TRUE(starting->isRecording()) << c.what;
        const std::vector<double> positions = positionsOf(starting.get());
        EXPECT_TRUE(std::any_of(positions.begin(), positions.end(),
            [&](double p) { return std::fabs(p - (c.expected + 0.00002)) < 1e-9; }))
            << c.what << ": " << ::testing::PrintToString(positions);
        starting->endRecordingAtPosition(c.expected + 1.0);
        starting->parameter()->touch(false);
        row->removeEnvelope(starting);
    }

    // An untouched parameter only ends its pass where the value stopped.
    model->setAutomationMode(0);
    auto untouched = recordingEnvelope({ { 0, 0.0f }, { 30, 0.0f } });
    untouched->recordPointAtPosition(2.0, 0.7f);
    postFromTransportThread(kAboutToMoveTransportNotification, model.get());
    postFromTransportThread(kDidMoveTransportNotification, model.get(), { { kPlayheadLocationKey, 12.0 } });
    runMainLoopBriefly();
    EXPECT_FALSE(untouched->isRecording());
}

TEST_F(RecordingTest, RowsAndTheTimeMapperRegisterTheirEnvelopes)
{
    // An envelope hears the transport when a "about to move" makes its next value ignored.
    const auto hears = [&](const std::shared_ptr<Envelope>& envelope, double at) {
        envelope->recordPointAtPosition(at, 0.7f);
        postFromTransportThread(kAboutToMoveTransportNotification, model.get());
        const std::uint32_t before = envelope->numberOfEnvelopePoints();
        envelope->recordPointAtPosition(at + 0.5, 0.9f);
        const bool ignored = envelope->numberOfEnvelopePoints() == before;
        envelope->endRecordingAtPosition(at + 1.0);
        return ignored;
    };
    auto appended = recordingEnvelope(kLine);
    EXPECT_TRUE(hears(appended, 1.0));
    row->removeEnvelope(appended);
    EXPECT_FALSE(hears(appended, 4.0));
    row->appendEnvelope(appended);
    EXPECT_TRUE(hears(appended, 6.0));

    const std::shared_ptr<Envelope> tempo = model->timeMapper()->tempoEnvelope();
    ASSERT_TRUE(tempo);
    EXPECT_TRUE(tempo->isRegisteredForTransportNotifications());
    EXPECT_TRUE(hears(tempo, 1.0));
    auto mapper = std::make_shared<LoopTimeMapper>();
    EXPECT_TRUE(mapper->tempoEnvelope()->isRegisteredForTransportNotifications());

    // A released envelope is no longer an observer: posting reaches nothing freed.
    {
        auto released = recordingEnvelope(kLine);
        released->recordPointAtPosition(1.0, 0.7f);
        row->removeEnvelope(released);
        row->appendEnvelope(released);
        row->removeEnvelope(released);
        auto registered = std::make_shared<Envelope>();
        registered->registerForTransportNotifications();
    }
    for (const QString& name : { kAboutToMoveTransportNotification, kDidCycleTransportNotification,
             kDidMoveTransportNotification, kDidStartTransportNotification, kDidStopTransportNotification,
             kAboutToChangeSendPostFaderStateNotification })
        postFromTransportThread(name, model.get());
    runMainLoopBriefly();
}

TEST_F(RecordingTest, AnEnvelopeReleasedWhileItsTransportWorkWaitsIsNotTouched)
{
    auto envelope = recordingEnvelope({ { 0, 0.0f }, { 20, 0.0f } });
    model->setLoopRange({ 8.0, 16.0 });
    envelope->recordPointAtPosition(12.0, 0.7f);
    std::weak_ptr<Envelope> watched = envelope;
    postFromTransportThread(kDidCycleTransportNotification, model.get());
    postFromTransportThread(kDidMoveTransportNotification, model.get());
    row->removeEnvelope(envelope);
    envelope.reset();
    // The queued work holds the envelope until it has run.
    EXPECT_FALSE(watched.expired());
    runMainLoopBriefly();
    EXPECT_TRUE(watched.expired());
}

namespace
{

struct Recorded {
    double position;
    float value;
};

// As the playback framework drives it: the playhead advances, then the value arrives.
void record(Envelope& envelope, const std::vector<Recorded>& values)
{
    for (const Recorded& r : values) {
        envelope.recordOverPointsUpToPosition(r.position);
        envelope.recordPointAtPosition(r.position, r.value);
    }
}

} // namespace

TEST_F(RecordingTest, EndingARecordingThinsStepsByRepeatsOnly)
{
    std::vector<Recorded> steps;
    for (int i = 0; i < 16; ++i)
        steps.push_back({ 1.0 + 0.5 * i, i < 5 ? 0.0f : i < 11 ? 1.0f : 0.0f });
    struct Case {
        const char* what;
        float sensitivity;
        std::vector<double> expected; // positions in the recorded stretch
        bool postsThinning;
    };
    // The value recorded last, at 8.5, is recorded over by the end of the pass; the current
    // value settles just before it and the end point, equal to it, goes.
    const std::vector<Case> cases = {
        { "with a sensitivity of 0 nothing is thinned", 0.0f,
            { 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 6.5, 7.0, 7.5, 8.0, 8.49999 }, false },
        { "a stepped envelope keeps each change and drops the repeats", 0.5f, { 1.0, 3.5, 6.5 }, true },
    };
    for (const Case& c : cases) {
        ZodiZerivazeriz::setFloat(c.sensitivity, kControlSurfaceAutomationSensitivityKey);
        auto envelope = recordingEnvelope({ { 0, 0.0f }, { 20, 0.0f } }, 40, 1); // indexed: curve 3
        record(*envelope, steps);
        int thinningPosts = 0;
        Foundation::NotificationCenter::defaultCenter().addObserver(this,
            kDidChangeEnvelopeSequenceNotification, envelope.get(),
            [&](const Foundation::Notification& n) { thinningPosts += n.userInfo().isEmpty(); });
        envelope->endRecordingAtPosition(8.5);
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        std::vector<double> stretch;
        for (const double p : positionsOf(envelope.get()))
            if (p > 0.5 && p < 19.0)
                stretch.push_back(p);
        expectPositions(stretch, c.expected, c.what);
        EXPECT_EQ(thinningPosts > 0, c.postsThinning) << c.what;
        // The point recorded at 8.5 and recorded over is in neither list any more.
        for (const Envelope* list :
            { envelope->recordedPoints().get(), envelope->recordedOverPoints().get() })
            for (const double p : positionsOf(list))
                EXPECT_GT(std::fabs(p - 8.5), 1e-9) << c.what;
        expectPositions(positionsOf(envelope->recordedPoints().get()), c.expected, c.what);
        row->removeEnvelope(envelope);
    }
}

TEST_F(RecordingTest, EndingARecordingThinsANoisyRampToItsLine)
{
    struct Case {
        const char* what;
        std::uint32_t identifier;
        std::uint32_t unitType;
        float minimum, maximum;
        // The ramp and its noise in the compared unit (decibels for a row's volume).
        float start, slope, noise;
        std::function<float(float)> stored;
        std::function<float(float)> compared;
    };
    const auto same = [](float v) { return v; };
    const std::vector<Case> cases = {
        { "a plain parameter compares values", 40, 0, 0.0f, 1.0f, 0.2f, 0.001f, 0.002f, same, same },
        { "a row's volume compares decibels", 0, 13, -96.0f, 6.0f, -20.0f, 0.1f, 0.2f,
            DecibelsToFaderPosition, FaderPositionToDecibels },
    };
    const float sensitivity = 0.5f;
    ZodiZerivazeriz::setFloat(sensitivity, kControlSurfaceAutomationSensitivityKey);
    for (const Case& c : cases) {
        std::vector<Recorded> ramp;
        std::vector<float> ideal;
        for (int i = 0; i < 60; ++i) {
            // Every fourth value dips, so that the direction turns there.
            const float noise = i % 4 == 3 ? -c.noise : 0.0f;
            ideal.push_back(c.start + c.slope * float(i));
            ramp.push_back({ 1.0 + 0.25 * i, c.stored(ideal.back() + noise) });
        }
        auto envelope = recordingEnvelope({ { 0, c.stored(c.start) }, { 40, c.stored(c.start) } },
            c.identifier, c.unitType, c.minimum, c.maximum);
        record(*envelope, ramp);
        const std::uint32_t recorded = envelope->recordedPoints()->numberOfEnvelopePoints();
        envelope->endRecordingAtPosition(ramp.back().position + 1.0);
        // Between two dips the points inside the rise go; the top of the rise and the dips stay.
        EXPECT_LT(envelope->recordedPoints()->numberOfEnvelopePoints(), recorded * 2 / 3) << c.what;
        // What is left still follows the ramp: within the noise and twice the sensitivity.
        const float tolerance = c.noise + 2.0f * sensitivity * (c.maximum - c.minimum) / 100.0f;
        for (std::size_t i = 0; i < ramp.size(); ++i)
            EXPECT_NEAR(c.compared(envelope->envelopeValueAtPosition(ramp[i].position)), ideal[i], tolerance)
                << c.what << " at " << ramp[i].position;
        row->removeEnvelope(envelope);
    }
}

TEST_F(RecordingTest, TransportFlagsChangeOnTheFrameworksThreadWhileValuesArrive)
{
    // The framework's thread sets and clears the flags while the main thread records: the flags
    // and counts are shared between the two (make tsan checks it).
    auto envelope = recordingEnvelope({ { 0, 0.0f }, { 400, 0.0f } });
    std::atomic<bool> done { false };
    std::thread transport([&] {
        Foundation::NotificationCenter& center = Foundation::NotificationCenter::defaultCenter();
        while (!done.load()) {
            center.postNotificationName(kAboutToChangeSendPostFaderStateNotification, nullptr);
            center.postNotificationName(kAboutToMoveTransportNotification, model.get());
            center.postNotificationName(kChangedSendPostFaderStateNotification, nullptr);
            center.postNotificationName(kAboutToCycleTransportNotification, model.get());
            center.postNotificationName(kDidStopTransportNotification, model.get());
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const double position = 1.0 + 0.1 * i;
        envelope->recordOverPointsUpToPosition(position);
        envelope->recordPointAtPosition(position, float(i % 10) / 10.0f);
    }
    done.store(true);
    transport.join();
    postFromTransportThread(kDidStopTransportNotification, model.get());
    envelope->endRecordingAtPosition(250.0);
    EXPECT_FALSE(envelope->isRecording());
    // Whatever was ignored meanwhile, the envelope stays ordered.
    const std::vector<double> positions = positionsOf(envelope.get());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}
