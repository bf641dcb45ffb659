// The time mapper: a new mapper's values, frame and pull-down conversions, refused rates and
// factors, the user frame rate, video frames, tempo changes in a range, and the markers'
// conversions through it.

#include "DocumentTestSupport.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopMarkerContainer.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopTimeMapper.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <MarkerContainer.h>
#include <TimelineMarker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

class TimeMapperTest : public doctest::DocumentTest
{
protected:
    // The defaults are registered before the test body makes its first mapper.
    void SetUp() override
    {
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
    }
};

// Counts the posts of one notification by one sender.
class PostCounter
{
public:
    // The centre knows this object by its address and the callback writes through it, so a counter
    // has to stay where it was built and not be copied.
    PostCounter(const QString& name, const void* sender)
    {
        Foundation::NotificationCenter::defaultCenter().addObserver(
            this, name, sender, [this](const auto&) { ++count; });
    }
    // Without this the centre would keep a callback into a destroyed object.
    ~PostCounter() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    int count = 0;
};

// The least a marker needs from its container: a time mapper, kept alive by shared ownership. The
// other questions get empty answers.
class MapperMarkerContainer : public MarkerContainer
{
public:
    explicit MapperMarkerContainer(std::shared_ptr<TimeMapper> mapper)
        : m_mapper(std::move(mapper))
    {
    }
    std::shared_ptr<TimeMapper> timeMapper() const override { return m_mapper; }
    std::shared_ptr<Foundation::Object> model() const override { return nullptr; }
    std::shared_ptr<Foundation::Object> firstVideoSource() const override { return nullptr; }
    AppKit::Image podcastEpisodeImage() const override { return {}; }

private:
    std::shared_ptr<TimeMapper> m_mapper;
};

// About 29.97003, which is not the same double as 29.97; the snapping test relies on the
// difference.
constexpr double kNTSC30 = 30.0 / 1.001;

} // namespace

TEST_F(TimeMapperTest, ANewMapperAnswersItsDefaults)
{
    LoopTimeMapper mapper;
    EXPECT_EQ(mapper.sampleRate(), 44100.0f);
    EXPECT_EQ(mapper.audioPullDown(), 1.0f);
    EXPECT_EQ(mapper.videoPullDown(), 1.0f);
    EXPECT_TRUE(mapper.playsAtNativeSpeed());
    EXPECT_EQ(mapper.userSpecifiedFrameRate(), 100.0);
    EXPECT_FALSE(mapper.hasVideo());
    EXPECT_FALSE(mapper.videoIsDropFrame());
    EXPECT_EQ(mapper.framesToSeconds(44100), 1.0);
    EXPECT_EQ(mapper.tempo(), 120.0f);

    const std::shared_ptr<Envelope> envelope = mapper.tempoEnvelope();
    ASSERT_TRUE(envelope);
    // Stops the test before point 0 of an empty envelope would be read.
    ASSERT_EQ(envelope->numberOfEnvelopePoints(), 1u);
    EXPECT_EQ(envelope->envelopePointAtIndex(0)->position(), 0.0);
    EXPECT_EQ(envelope->initialValue(), 120.0f);
    EXPECT_EQ(envelope->minimumValue(), 40.0f);
    EXPECT_EQ(envelope->maximumValue(), 300.0f);
    EXPECT_EQ(envelope->primaryLabel(), QStringLiteral("Tempo"));
    EXPECT_EQ(envelope->parameterID(), 6u);
    EXPECT_EQ(envelope->unitType(), 22u);
    EXPECT_TRUE(envelope->isTempoEnvelope());
    EXPECT_EQ(mapper.tempoAtBeat(0.0), 120.0f);
    // 2 beats at 120 are one second, hence 44100 frames.
    EXPECT_EQ(mapper.beatsToFrames(2.0), 44100);
}

TEST_F(TimeMapperTest, FrameAndPullDownConversions)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    LoopTimeMapper mapper;
    struct Case {
        double seconds;
        std::int64_t frames;
    };
    // Converting a double outside the 64-bit range to an integer is undefined in C++, so the
    // mapper must catch these values first: not-a-number becomes 0 and the rest stop at the
    // nearest limit. 1e300 seconds is finite but still far outside the range.
    const Case toFrames[] = {
        { 0.5, 22050 },
        { 1.0 / 88200.0, 1 }, // half a frame goes away from zero
        { -1.0 / 88200.0, -1 },
        { 1.0 / 44100.0 * 0.49, 0 },
        { nan, 0 },
        { inf, kMax },
        { -inf, kMin },
        { 1e300, kMax },
    };
    for (const Case& c : toFrames)
        EXPECT_EQ(mapper.secondsToFrames(c.seconds), c.frames) << c.seconds;

    // Converting to pull-down divides by the factor and converting from it multiplies: 3 / 0.5 = 6
    // and 3 * 0.5 = 1.5. The fraction is cut off here, whereas secondsToFrames rounds.
    mapper.setAudioPullDown(0.5f);
    EXPECT_FALSE(mapper.playsAtNativeSpeed());
    EXPECT_EQ(mapper.toPullDownFrames(3), 6);
    EXPECT_EQ(mapper.fromPullDownFrames(3), 1) << "1.5 truncates";
    EXPECT_EQ(mapper.fromPullDownFrames(-3), -1) << "toward zero";
    EXPECT_EQ(mapper.toPullDownSeconds(1.5), 3.0);
    EXPECT_EQ(mapper.fromPullDownBeats(3.0), 1.5);
    // Tiny but above zero, so it is accepted; the quotient of about 4.6e48 then exceeds the
    // integer range.
    mapper.setAudioPullDown(1e-30f);
    EXPECT_EQ(mapper.toPullDownFrames(kMax / 2), kMax) << "saturates";
}

TEST_F(TimeMapperTest, RatesAndFactorsThatAreNoNumbersAboveZeroAreRefused)
{
    LoopTimeMapper mapper;
    // Values other than the defaults, so that a refused call which reset a factor to 1 would show.
    mapper.setAudioPullDown(0.999f);
    mapper.setVideoPullDown(1.001f);
    mapper.setUserSpecifiedFrameRate(25.0);
    // Created after the values above are set, so those posts are not counted.
    PostCounter audio(kDidChangeAudioPullDownNotification, &mapper);
    PostCounter video(kDidChangeVideoPullDownNotification, &mapper);
    PostCounter rate(kLoopDidChangeUserSetFrameRateNotification, &mapper);
    // Each of the four stays zero, negative, not-a-number or infinite when narrowed to float, so
    // the float setters see the same kind of value.
    for (double bad : { 0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity() }) {
        SCOPED_TRACE(bad);
        mapper.setSampleRate(float(bad));
        mapper.setAudioPullDown(float(bad));
        mapper.setVideoPullDown(float(bad));
        mapper.setUserSpecifiedFrameRate(bad);
        EXPECT_EQ(mapper.sampleRate(), 44100.0f);
        EXPECT_EQ(mapper.audioPullDown(), 0.999f);
        EXPECT_EQ(mapper.videoPullDown(), 1.001f);
        EXPECT_EQ(mapper.userSpecifiedFrameRate(), 25.0);
        EXPECT_TRUE(std::isfinite(mapper.framesToSeconds(1000)));
        EXPECT_TRUE(std::isfinite(mapper.toPullDownSeconds(1.0)));
    }
    EXPECT_EQ(audio.count + video.count + rate.count, 0);

    // The same factor as before still posts, unlike the user frame rate, which posts only on a
    // change.
    mapper.setAudioPullDown(0.999f);
    mapper.setVideoPullDown(1.0f);
    EXPECT_EQ(audio.count, 1) << "every accepted factor is announced";
    EXPECT_EQ(video.count, 1);
    mapper.setSampleRate(48000.0f);
    EXPECT_EQ(mapper.secondsToFrames(1.0), 48000);
}

TEST_F(TimeMapperTest, UserFrameRatesSnapAndAnnounceChanges)
{
    LoopTimeMapper mapper;
    PostCounter posts(kLoopDidChangeUserSetFrameRateNotification, &mapper);
    struct Case {
        double given, stored;
        int postsAfter;
        bool dropFrameCapable;
    };
    // The rows run in order on one mapper and postsAfter is a running total, so a row cannot be
    // moved alone. 29.97 is stored as 30/1.001 and 23.976 as 24/1.001. The last row posts because
    // 60/1.001 was in force before it, not because its value needed snapping.
    const Case cases[] = {
        { 29.97, kNTSC30, 1, true },
        { 25.0, 25.0, 2, false },
        { 25.0, 25.0, 2, false }, // the same again posts nothing
        { 23.976, 24.0 / 1.001, 3, false },
        { 59.94, 60.0 / 1.001, 4, true },
        { 30.0 / 1.001, kNTSC30, 5, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        mapper.setUserSpecifiedFrameRate(c.given);
        EXPECT_EQ(mapper.userSpecifiedFrameRate(), c.stored);
        EXPECT_EQ(mapper.videoFrameRate(), c.stored) << "no video: the user's rate";
        EXPECT_EQ(posts.count, c.postsAfter);
        EXPECT_EQ(mapper.videoFrameRateIsDropFrameCapable(), c.dropFrameCapable);
    }
    mapper.setVideoFrameRate(25.0);
    EXPECT_EQ(mapper.userSpecifiedFrameRate(), 25.0) << "without online video it sets the user's rate";
}

TEST_F(TimeMapperTest, VideoFramesConvertThroughTimecode)
{
    LoopTimeMapper mapper;
    mapper.setUserSpecifiedFrameRate(29.97);
    EXPECT_EQ(mapper.secondsToVideoFrames(1.0), 29) << "floor of 29.97";
    EXPECT_EQ(mapper.beatsToVideoFrames(2.0), 29);
    // 30 frames at 30/1.001 frames per second last 1.001 seconds, not one.
    EXPECT_DOUBLE_EQ(mapper.videoFramesToSeconds(30), 30.0 / kNTSC30);
    mapper.setUserSpecifiedFrameRate(25.0);
    EXPECT_DOUBLE_EQ(mapper.videoFramesToSeconds(30), 1.2);
    // 30 / 25 = 1.2 seconds, and at 2 beats per second that is 2.4 beats.
    EXPECT_DOUBLE_EQ(mapper.videoFramesToBeats(30), 2.4);
    EXPECT_EQ(mapper.secondsToVideoFrames(std::nan("")), 0);
}

TEST_F(TimeMapperTest, TempoChangeInARange)
{
    LoopTimeMapper mapper;
    const std::shared_ptr<Envelope> envelope = mapper.tempoEnvelope();
    // With the point at 0 this gives 120 up to beat 4, a ramp to 140 at beat 8 and a constant
    // tempo after that. A range ending inside the ramp therefore counts as a change even though
    // the point at 8 lies outside it.
    envelope->addObject(std::make_shared<EnvelopePoint>(4.0, 0, 120.0f));
    envelope->addObject(std::make_shared<EnvelopePoint>(8.0, 0, 140.0f));
    struct Case {
        double start, end;
        bool changes;
    };
    // From 8 on no later point follows, so nothing changes; before beat 0 there is no tempo to
    // change from.
    const Case cases[] = {
        { 0.0, 3.0, false }, // the next point (4) shares the tempo
        { 1.0, 5.0, true }, // the point at 8 is the first reaching 5 and differs
        { 4.0, 8.0, true },
        { 8.0, 20.0, false },
        { -4.0, -1.0, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapper.tempoChangeExistsInRange({ c.start, c.end }), c.changes) << c.start << ".." << c.end;
}

TEST_F(TimeMapperTest, LongPositionsSurviveARoundTrip)
{
    LoopTimeMapper mapper;
    // 158,760,001 frames at 44.1 kHz (an hour): far above 2^24.
    const std::int64_t frames = 158760001;
    EXPECT_EQ(mapper.secondsToFrames(mapper.framesToSeconds(frames)), frames);
    EXPECT_EQ(mapper.beatsToFrames(mapper.framesToBeats(frames)), frames);
    EXPECT_DOUBLE_EQ(mapper.framesToSeconds(frames), 3600.0 + 1.0 / 44100.0);
}

TEST_F(TimeMapperTest, ATempoEnvelopeMustHoldATempoMap)
{
    LoopTimeMapper mapper;
    const std::shared_ptr<Envelope> tempo = mapper.tempoEnvelope();
    // A plain envelope holds no tempo map to build steps from. The refusal must come before
    // anything is replaced, so the old envelope is still in place afterwards.
    EXPECT_THROW(mapper.setTempoEnvelope(std::make_shared<Envelope>()), Foundation::CNSExceptionWrapper);
    EXPECT_EQ(mapper.tempoEnvelope(), tempo);

    // The core object passed in is a tempo map, which is what makes this envelope acceptable.
    auto replacement = std::make_shared<Envelope>(loop::CEnvelopeRef(new loop::CTempoMap()));
    replacement->addObject(std::make_shared<EnvelopePoint>(0.0, 0, 60.0f));
    mapper.setTempoEnvelope(replacement);
    EXPECT_EQ(mapper.tempoEnvelope(), replacement);
    // No updateTempoMap is needed after the exchange: at 60 a beat lasts one second straight away.
    EXPECT_EQ(mapper.beatsToSeconds(1.0), 1.0);
}

// The markers' conversions of every unit through the document's time mapper at 120 beats per
// minute and 44.1 kHz: 1.5 s is 3 beats and 66150 frames; 0.5 s is 1 beat.
TEST_F(TimeMapperTest, MarkersConvertEveryUnitThroughIt)
{
    struct Case {
        std::uint8_t unit;
        bool throughBeats;
        double beats, seconds;
        std::int64_t frames;
        double durationBeats, durationSeconds;
        std::int64_t endFrames;
    };
    // The three known units give equal answers whichever setter was used; the end is 66150 + 22050
    // = 88200 frames. Unit 0 is none of them, and every getter then answers zero.
    const Case cases[] = {
        { loop::kSecondsMarkerUnit, false, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { loop::kSecondsMarkerUnit, true, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { loop::kBeatsMarkerUnit, false, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { loop::kBeatsMarkerUnit, true, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { loop::kSampleMarkerUnit, false, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { loop::kSampleMarkerUnit, true, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { 0, false, 0.0, 0.0, 0, 0.0, 0.0, 0 },
    };
    // Through a plain container and through the document model's own, which holds the marker.
    MapperMarkerContainer plain(std::make_shared<LoopTimeMapper>());
    LoopMarkerContainer document(std::make_shared<LoopTimeMapper>());
    for (const Case& c : cases)
        for (MarkerContainer* container :
            { static_cast<MarkerContainer*>(&plain), static_cast<MarkerContainer*>(&document) }) {
            SCOPED_TRACE(testing::Message()
                << "unit " << int(c.unit) << (c.throughBeats ? " in beats" : " in seconds")
                << (container == &plain ? " (plain)" : " (document)"));
            // A fresh marker for each pass, so no value of the previous unit can carry over.
            auto marker = std::make_shared<TimelineMarker>();
            marker->setMarkerUnit(c.unit);
            // Container and unit are set before the positions, because a position given in one
            // unit may need the container's time mapper to be stored in another.
            if (container == &document)
                document.addMarker(marker);
            else
                marker->setMarkerContainer(container);
            if (c.throughBeats) {
                marker->setPositionInBeats(3.0);
                marker->setDurationInBeats(1.0);
            } else {
                marker->setPositionInSeconds(1.5);
                marker->setDurationInSeconds(0.5);
            }
            EXPECT_DOUBLE_EQ(marker->positionInBeats(), c.beats);
            EXPECT_DOUBLE_EQ(marker->positionInSeconds(), c.seconds);
            EXPECT_EQ(marker->positionInFrames(), c.frames);
            EXPECT_DOUBLE_EQ(marker->durationInBeats(), c.durationBeats);
            EXPECT_DOUBLE_EQ(marker->durationInSeconds(), c.durationSeconds);
            EXPECT_EQ(marker->endPositionInFrames(), c.endFrames);
            // Takes the marker out again so that the next pass finds the document container as it
            // was.
            if (container == &document)
                document.removeMarker(marker);
            marker->setMarkerContainer(nullptr);
        }
}

TEST_F(TimeMapperTest, TheModelConvertsThroughItsTimeMapper)
{
    LoopModel model;
    ASSERT_TRUE(model.timeMapper());
    // Both sides share one core mapper object, so a change made through the model is seen by its
    // core counterpart too, as the frame counts below confirm.
    EXPECT_EQ(model.modelRef()->timeMapper().get(), model.timeMapper()->timeMapperRef().get());
    EXPECT_TRUE(model.playsAtNativeSpeed());
    EXPECT_TRUE(model.keysAffectingValueForKey(QStringLiteral("playsAtNativeSpeed"))
                    .contains(QStringLiteral("audioPullDown")));
    model.setVideoPullDown(1.001f);
    // Native speed needs both factors at 1; the audio factor is still 1, so the video factor alone
    // ends it.
    EXPECT_FALSE(model.playsAtNativeSpeed());
    EXPECT_EQ(model.fromPullDownFrames(1000), 1000) << "pull-down uses the audio factor only";
    model.setSampleRate(48000.0f);
    // One beat at 120 is half a second, 24000 frames at the new rate.
    EXPECT_EQ(model.beatsToFrames(1.0), 24000);
    EXPECT_EQ(model.modelRef()->beatsToFrames(1.0), 24000);

    // A changed point takes effect at the next update of the tempo map.
    model.timeMapper()->tempoEnvelope()->envelopePointAtIndex(0)->setValue(60.0f);
    // The new value is stored in the point, but the steps still hold 120 and a beat stays at 0.5
    // seconds until the update rebuilds them.
    EXPECT_EQ(model.beatsToSeconds(1.0), 0.5);
    model.updateTempoMap();
    EXPECT_EQ(model.beatsToSeconds(1.0), 1.0);
    EXPECT_EQ(model.tempoAtBeat(0.0), 60.0f);
}
