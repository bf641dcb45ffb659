// Timeline markers: units and conversions, editability, copies, image notifications and the keys
// that follow the image.

#include "MarkerTestSupport.h"
#include "TimelineMarker.h"

#include <CNSExceptionBridge.h>
#include <CStringBridge.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <functional>

using loop::kBeatsMarkerUnit;
using loop::kSampleMarkerUnit;
using loop::kSecondsMarkerUnit;

namespace
{

// The main event loop that delivers queued notifications.
QCoreApplication& testApp()
{
    // QCoreApplication keeps references to argc and argv, so these must live as long as the
    // application does, hence the statics.
    static int argc = 1;
    static char name[] = "marker-tests";
    static char* argv[] = { name, nullptr };
    // Qt allows one application object per process; the static makes repeated calls share it.
    static QCoreApplication* app = new QCoreApplication(argc, argv); // lives until exit
    return *app;
}

// Images of different colours compare unequal, so a test can tell which picture a marker answers
// with.
AppKit::Image picture(QRgb colour)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(colour);
    return AppKit::Image(image);
}

// Sets the unit and the container before any position, since setters that take beats, seconds or
// frames need both to convert. The container is passed by address; callers declare it before the
// marker so that it is destroyed later.
std::shared_ptr<TimelineMarker> markerIn(
    FakeMarkerContainer& container, std::uint8_t unit, std::uint8_t type = 1)
{
    auto marker = std::make_shared<TimelineMarker>(type);
    marker->setMarkerUnit(unit);
    marker->setMarkerContainer(&container);
    return marker;
}

// Counts "Podcast Marker Did Change" posts sent by one marker.
class PostCounter
{
public:
    // Filtering on the marker's address keeps posts of other markers out of the count. The
    // callback captures this, so a counter must stay where it was constructed.
    explicit PostCounter(const TimelineMarker& marker)
    {
        Foundation::NotificationCenter::defaultCenter().addObserver(
            this, QStringLiteral("Podcast Marker Did Change"), &marker, [this](const auto&) { ++count; });
    }
    // Without this, the centre would keep a callback into a counter that no longer exists.
    ~PostCounter() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    int count = 0;
};

} // namespace

TEST(TimelineMarker, NewMarkerAnswersZerosAndBeats)
{
    // The default constructor picks type 1, which is not the 0 that the marker below is given.
    const TimelineMarker plain;
    EXPECT_EQ(plain.markerType(), 1);
    EXPECT_EQ(TimelineMarker(7).markerType(), 7);

    FakeMarkerContainer container;
    auto marker = std::make_shared<TimelineMarker>(std::uint8_t(0));
    marker->setMarkerContainer(&container);
    // The container is present, so it is the missing unit alone that makes these two setters keep
    // nothing.
    marker->setPositionInBeats(4.0);
    marker->setPositionInSeconds(2.0);
    EXPECT_EQ(marker->position(), 0.0);
    EXPECT_EQ(marker->positionInBeats(), 0.0);
    EXPECT_EQ(marker->positionInSeconds(), 0.0);
    EXPECT_EQ(marker->durationInBeats(), 0.0);
    EXPECT_EQ(marker->durationInSeconds(), 0.0);
    EXPECT_EQ(marker->positionInFrames(), 0);
    // A marker without a unit is described as beats, although its conversions to and from beats
    // answer zero.
    EXPECT_EQ(marker->markerTypeDescription(), QStringLiteral("Beats"));
    EXPECT_EQ(marker->imageType(), TimelineMarker::kMarkerPositionImageType);
    EXPECT_TRUE(marker->isMarkerUnitEditable());
    EXPECT_TRUE(marker->title().isNull());
    EXPECT_EQ(marker->description(), QStringLiteral("title=(null) type=Beats position=0.00 duration=0.00"));
}

// 120 beats per minute, 44100 Hz: 1.5 s is 3 beats and 66150 frames; 0.5 s is 1 beat.
TEST(TimelineMarker, ConversionTableOfEveryUnit)
{
    // One row is one marker: how it is filled, the raw values it should then hold, and what each
    // conversion should answer.
    struct Case {
        std::uint8_t unit;
        bool throughBeats; // set position and duration in beats, else in seconds
        double rawPosition, rawDuration, beats, seconds;
        std::int64_t frames;
        double durationBeats, durationSeconds;
        std::int64_t endFrames;
    };
    // Raw values are in the marker's own unit: 1.5 s is stored as 3.0 by a beats marker but as 1.5
    // by a sample marker, whose raw position is in seconds. The end is (1.5 + 0.5) * 44100 = 88200
    // frames. Unit 0 stores nothing either way.
    const Case cases[] = {
        { kSecondsMarkerUnit, false, 1.5, 0.5, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { kSecondsMarkerUnit, true, 1.5, 0.5, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { kBeatsMarkerUnit, false, 3.0, 1.0, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { kBeatsMarkerUnit, true, 3.0, 1.0, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { kSampleMarkerUnit, false, 1.5, 0.5, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { kSampleMarkerUnit, true, 1.5, 0.5, 3.0, 1.5, 66150, 1.0, 0.5, 88200 },
        { 0, false, 0.0, 0.0, 0.0, 0.0, 0, 0.0, 0.0, 0 },
        { 0, true, 0.0, 0.0, 0.0, 0.0, 0, 0.0, 0.0, 0 },
    };
    FakeMarkerContainer container;
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "unit " << int(c.unit) << (c.throughBeats ? " in beats" : " in seconds"));
        auto marker = markerIn(container, c.unit);
        // Both branches describe the same place and length, so the rows of a unit must agree
        // whichever setters were used.
        if (c.throughBeats) {
            marker->setPositionInBeats(3.0);
            marker->setDurationInBeats(1.0);
        } else {
            marker->setPositionInSeconds(1.5);
            marker->setDurationInSeconds(0.5);
        }
        EXPECT_DOUBLE_EQ(marker->position(), c.rawPosition);
        EXPECT_DOUBLE_EQ(marker->duration(), c.rawDuration);
        EXPECT_DOUBLE_EQ(marker->positionInBeats(), c.beats);
        EXPECT_DOUBLE_EQ(marker->positionInSeconds(), c.seconds);
        EXPECT_EQ(marker->positionInFrames(), c.frames);
        EXPECT_DOUBLE_EQ(marker->durationInBeats(), c.durationBeats);
        EXPECT_DOUBLE_EQ(marker->durationInSeconds(), c.durationSeconds);
        EXPECT_EQ(marker->endPositionInFrames(), c.endFrames);
    }
}

TEST(TimelineMarker, ConversionsWithoutAContainerAnswerZero)
{
    TimelineMarker marker;
    marker.setMarkerUnit(kBeatsMarkerUnit);
    marker.setPosition(4.0);
    // A beats marker answers in beats from its raw value, which needs no mapper. Seconds and
    // frames do need one and fall back to zero.
    EXPECT_EQ(marker.positionInBeats(), 4.0);
    EXPECT_EQ(marker.positionInSeconds(), 0.0);
    EXPECT_EQ(marker.positionInFrames(), 0);
    marker.setMarkerUnit(kSecondsMarkerUnit);
    // After the change of unit the same question needs a conversion, and without a container the
    // answer becomes zero.
    EXPECT_EQ(marker.positionInBeats(), 0.0);
}

TEST(TimelineMarker, SampleMarkerLiesOnTheFrameGrid)
{
    FakeMarkerContainer container;
    // 1.00001 s is 44100.441 frames, which snaps to 44100. The stored position is then worked out
    // from the whole frame and is exactly 1.0 again.
    for (const double seconds : { 1.0, 1.00001 }) {
        auto marker = markerIn(container, kSampleMarkerUnit);
        marker->setPositionInSeconds(seconds);
        EXPECT_EQ(marker->positionInFrames(), 44100) << seconds;
        EXPECT_EQ(marker->position(), 44100 / 44100.0) << seconds;
        EXPECT_EQ(marker->markerTypeDescription(), QStringLiteral("Sample"));
    }
}

TEST(TimelineMarker, FramesOfAnotherUnitAreAPreconditionFailure)
{
    QString reported;
    // The handler records the failure instead of letting the default one act on it. It writes to a
    // local variable, so it has to be taken out before this test returns.
    Foundation::AssertionHandler::currentHandler().setHandler(
        [&](const QString&, int, const QString& description) { reported = description; });
    FakeMarkerContainer container;
    auto marker = markerIn(container, kSecondsMarkerUnit);
    marker->setPosition(2.0);
    marker->setPositionInFrames(100);
    // Restored before the expectations, so that nothing that follows runs with the recording
    // handler.
    Foundation::AssertionHandler::currentHandler().setHandler({});
    EXPECT_EQ(
        reported, QStringLiteral("Invalid parameter not satisfying: [self markerUnit] == kSampleMarkerUnit"));
    // The refused call changes nothing: the position stays 2.0, and the frames still follow from
    // it as 2.0 * 44100 = 88200 instead of the 100 passed in.
    EXPECT_EQ(marker->position(), 2.0);
    EXPECT_EQ(marker->positionInFrames(), 88200);
}

TEST(TimelineMarker, SyncPointsKeepNoDuration)
{
    FakeMarkerContainer container;
    // Type 7 is the sync point. Both the raw setter and the one in seconds have to drop the
    // duration.
    auto sync = markerIn(container, kSecondsMarkerUnit, 7);
    sync->setDuration(2.0);
    EXPECT_EQ(sync->duration(), 0.0);
    sync->setDurationInSeconds(2.0);
    EXPECT_EQ(sync->duration(), 0.0);
    // NaN is unequal to everything, itself included, so this expectation would fail if it were
    // stored.
    sync->setDuration(std::nan(""));
    EXPECT_EQ(sync->duration(), 0.0);
    sync->setDuration(0.0);
    EXPECT_EQ(sync->duration(), 0.0);

    // The same call on type 0 keeps its value, which shows that the type and not the setup is what
    // refuses the duration.
    auto plain = markerIn(container, kSecondsMarkerUnit, 0);
    plain->setDuration(2.0);
    EXPECT_EQ(plain->duration(), 2.0);
}

TEST(TimelineMarker, EditabilityAndKindTable)
{
    // Type, unit and URL are the inputs; the remaining fields are the expected answers, in the
    // order in which they are checked below.
    struct Case {
        std::uint8_t type, unit;
        bool withURL;
        bool editable, durationEditable, commentEditable, unitEditable, scoring, podcast;
    };
    // Types 4 and 5 are closed to editing altogether, and type 7 can be edited except for its
    // duration, comment and unit. Type 8 is the podcast kind. The last two rows differ in their
    // unit alone: type 1 with a URL is a scoring marker in seconds but not in beats, and is locked
    // in both cases.
    const Case cases[] = {
        { 0, kSecondsMarkerUnit, false, true, true, true, true, false, false },
        { 4, kSecondsMarkerUnit, false, false, false, false, false, false, false },
        { 5, kBeatsMarkerUnit, false, false, false, false, false, false, false },
        { 7, kSecondsMarkerUnit, false, true, false, false, false, false, false },
        { 8, kBeatsMarkerUnit, false, true, true, true, true, false, true },
        { 1, kSecondsMarkerUnit, true, false, false, false, false, true, false },
        { 1, kBeatsMarkerUnit, true, false, false, false, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "type " << int(c.type) << " unit " << int(c.unit) << " URL " << c.withURL);
        TimelineMarker marker(c.type);
        marker.setMarkerUnit(c.unit);
        if (c.withURL)
            marker.setURL(QUrl(QStringLiteral("file:///movies/score.mov")));
        EXPECT_EQ(marker.isEditable(), c.editable);
        EXPECT_EQ(marker.isDurationEditable(), c.durationEditable);
        EXPECT_EQ(marker.isCommentEditable(), c.commentEditable);
        EXPECT_EQ(marker.isMarkerUnitEditable(), c.unitEditable);
        EXPECT_EQ(marker.isScoringMarker(), c.scoring);
        EXPECT_EQ(marker.isPodcastMarker(), c.podcast);
    }
    // Locking the unit affects the unit only; the marker as a whole stays editable.
    TimelineMarker locked(std::uint8_t(0));
    locked.setMarkerUnitIsEditable(false);
    EXPECT_FALSE(locked.isMarkerUnitEditable());
    EXPECT_TRUE(locked.isEditable());
}

TEST(TimelineMarker, ComparesRawPositionsWhateverTheUnits)
{
    FakeMarkerContainer container;
    auto seconds = markerIn(container, kSecondsMarkerUnit);
    seconds->setPosition(2.0); // 4 beats
    auto beats = markerIn(container, kBeatsMarkerUnit);
    beats->setPosition(1.0);
    // 2.0 against 1.0 is compared as plain numbers. With both at 2.0 below, the result is 0
    // although one lies at 2 s and the other at 1 s, so sorting markers of mixed units does not
    // give their order in time.
    EXPECT_EQ(seconds->comparePositions(*beats), 1);
    EXPECT_EQ(beats->comparePositions(*seconds), -1);
    beats->setPosition(2.0);
    EXPECT_EQ(beats->comparePositions(*seconds), 0);
}

TEST(TimelineMarker, PeerAndFrontPointAtEachOther)
{
    // Declared outside the block so that the peer outlives its marker.
    loop::CTimelineMarkerRef peer;
    {
        auto marker = std::make_shared<TimelineMarker>();
        peer = marker->markerRef();
        EXPECT_EQ(peer->getObjectiveCObject(), marker.get());
        marker->setTitle(QStringLiteral("Verse"));
        EXPECT_EQ(NSStringFromCStringRef(peer->title()), QStringLiteral("Verse"));
        // A null string clears the title down to a null reference, not to an empty string.
        marker->setTitle(QString());
        EXPECT_FALSE(peer->title());
    }
    // Destroying the marker has to clear the peer's back pointer; otherwise whoever still holds
    // the peer would reach a dead object.
    EXPECT_EQ(peer->getObjectiveCObject(), nullptr);
}

TEST(TimelineMarker, CopyHasEveryAttributeButTheDisplayType)
{
    FakeMarkerContainer container;
    auto marker = markerIn(container, kSampleMarkerUnit, 8);
    marker->setPositionInFrames(66150);
    marker->setDuration(0.25);
    marker->setTitle(QStringLiteral("Chorus"));
    marker->setComment(QStringLiteral("louder"));
    marker->setURL(QUrl(QStringLiteral("file:///movies/cut.mov")));
    marker->setMarkerUnitIsEditable(false);
    marker->setLinkURL(QUrl(QStringLiteral("https://example.org/chorus")));
    marker->setLinkURLTitle(QStringLiteral("Notes"));
    marker->setImageOtherImage(picture(qRgb(1, 2, 3)));
    // Set apart from the image above: the copy must carry the other image even while the type
    // selects a different source.
    marker->setImageType(TimelineMarker::kVideoPositionImageType);
    marker->setImageVideoPosition(12.5);
    marker->setMarksPodcastChapter(true);
    marker->setBasicMarkerDisplayType(5);

    const auto copy = marker->copy();
    // The copy needs a peer of its own, or a change to one marker would show up in the other.
    EXPECT_FALSE(copy->markerRef() == marker->markerRef());
    EXPECT_EQ(copy->markerType(), 8);
    EXPECT_EQ(copy->markerUnit(), kSampleMarkerUnit);
    EXPECT_EQ(copy->markerContainer(), &container);
    EXPECT_EQ(copy->position(), 1.5);
    EXPECT_EQ(copy->positionInFrames(), 66150); // recomputed from 1.5 s by the container's mapper
    EXPECT_EQ(copy->duration(), 0.25);
    EXPECT_EQ(copy->title(), QStringLiteral("Chorus"));
    EXPECT_EQ(copy->comment(), QStringLiteral("louder"));
    EXPECT_EQ(copy->URL(), QUrl(QStringLiteral("file:///movies/cut.mov")));
    EXPECT_FALSE(copy->isMarkerUnitEditable());
    EXPECT_EQ(copy->linkURL(), marker->linkURL());
    EXPECT_EQ(copy->linkURLTitle(), QStringLiteral("Notes"));
    EXPECT_EQ(copy->imageType(), TimelineMarker::kVideoPositionImageType);
    EXPECT_EQ(copy->imageOtherImage(), picture(qRgb(1, 2, 3)));
    EXPECT_EQ(copy->imageVideoPosition(), 12.5);
    EXPECT_TRUE(copy->marksPodcastChapter());
    // The display type was 5 on the original and starts at 0 in the copy. It is the one attribute
    // set above that is left behind on purpose.
    EXPECT_EQ(copy->basicMarkerDisplayType(), 0);
    QCoreApplication::processEvents(); // the queued image-position announcements
}

TEST(TimelineMarker, ImageChangesArePostedOnceEach)
{
    // The application must exist before anything is queued and processEvents() is called.
    testApp();
    auto marker = std::make_shared<TimelineMarker>();
    PostCounter posts(*marker);
    // This is already the type of a new marker, and setting an unchanged type posts nothing.
    marker->setImageType(TimelineMarker::kMarkerPositionImageType);
    EXPECT_EQ(posts.count, 0);

    marker->setImage(picture(qRgb(255, 0, 0)));
    // The first image also moves the type from marker position to other, which accounts for one of
    // the three posts. The second image finds the type already right, so two remain.
    EXPECT_EQ(posts.count, 3);
    EXPECT_EQ(marker->image(), picture(qRgb(255, 0, 0)));
    posts.count = 0;
    marker->setImage(picture(qRgb(0, 255, 0)));
    EXPECT_EQ(posts.count, 2);
    EXPECT_EQ(marker->image(), picture(qRgb(0, 255, 0)));

    posts.count = 0;
    // Changes of the video position are queued and merged: five calls post nothing at once and a
    // single notification when the event loop runs.
    for (int i = 0; i < 5; ++i)
        marker->setImageVideoPosition(i * 0.5);
    EXPECT_EQ(posts.count, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(posts.count, 1);
}

TEST(TimelineMarker, ImageComesFromItsTypeAndIsComputedAgainAfterAChange)
{
    FakeMarkerContainer container;
    container.m_podcastImage = picture(qRgb(9, 9, 9));
    auto marker = markerIn(container, kSecondsMarkerUnit);
    EXPECT_TRUE(marker->image().isNull()); // type 2 without video
    marker->setImageType(TimelineMarker::kPodcastEpisodeImageType);
    EXPECT_EQ(marker->image(), container.m_podcastImage);
    // Replacing the container's picture tells the marker nothing, so it goes on answering with the
    // one it has already fetched.
    container.m_podcastImage = picture(qRgb(7, 7, 7));
    EXPECT_EQ(marker->image(), picture(qRgb(9, 9, 9))); // cached
    // Setting the same type again would count as no change, so the detour through another type is
    // what discards the cached image.
    marker->setImageType(TimelineMarker::kOtherImageType);
    marker->setImageType(TimelineMarker::kPodcastEpisodeImageType);
    EXPECT_EQ(marker->image(), picture(qRgb(7, 7, 7)));
    // A type without a known source answers with a null image instead of keeping the previous one.
    marker->setImageType(42);
    EXPECT_TRUE(marker->image().isNull());
    // The episode image is fetched from the container, so without one there is nothing to show.
    marker->setMarkerContainer(nullptr);
    marker->setImageType(TimelineMarker::kPodcastEpisodeImageType);
    EXPECT_TRUE(marker->image().isNull());
}

TEST(TimelineMarker, ImageObserversHearEveryKeyItFollows)
{
    // Counts the calls before and after a change separately, so that a missing or doubled half of
    // a pair is noticed.
    struct Observer : Foundation::KeyValueObserver {
        int prior = 0, after = 0;
        void observeValueForKey(const QString& key, Foundation::Object*, bool isPrior) override
        {
            EXPECT_EQ(key, QStringLiteral("image"));
            ++(isPrior ? prior : after);
        }
    };
    FakeMarkerContainer container;
    // Samples are the unit here because setPositionInFrames() below is refused for the others.
    auto marker = markerIn(container, kSampleMarkerUnit);
    Observer observer;
    marker->addObserver(&observer, QStringLiteral("image"));
    // Each step must really change something: 22050 frames is 0.5 s, which differs from the 1.0
    // before it and the 2.0 after it.
    const std::function<void()> changes[] = {
        [&] { marker->setImageType(TimelineMarker::kOtherImageType); },
        [&] { marker->setImageOtherImage(picture(qRgb(1, 1, 1))); },
        [&] { marker->setImageVideoPosition(3.0); },
        [&] { marker->setPosition(1.0); },
        [&] { marker->setPositionInFrames(22050); },
        [&] { marker->setPositionInSeconds(2.0); },
    };
    int expected = 0;
    for (const auto& change : changes) {
        change();
        ++expected;
        // The totals run on, so each step must bring exactly one call before and one after, even
        // where one setter updates several stored values.
        EXPECT_EQ(observer.prior, expected);
        EXPECT_EQ(observer.after, expected);
    }
    marker->setTitle(QStringLiteral("not the image"));
    marker->setImageType(TimelineMarker::kOtherImageType); // unchanged
    EXPECT_EQ(observer.after, expected);
    // The observer is destroyed before the marker, being declared after it, so it must be removed
    // first, and before the queued announcements are delivered.
    marker->removeObserver(&observer, QStringLiteral("image"));
    QCoreApplication::processEvents();
}

TEST(TimelineMarker, AnEmptyPeerRaisesTheNullReferenceException)
{
    // The bridge has to be installed before the call below, since the test catches the wrapped
    // form of the core's exception.
    InstallCNSExceptionBridge();
    // Built around an empty reference, this marker has no peer to forward its calls to.
    TimelineMarker marker { loop::CTimelineMarkerRef() };
    try {
        marker.setTitle(QStringLiteral("lost"));
        FAIL() << "no exception";
    } catch (const Foundation::CNSExceptionWrapper& exception) {
        const rurize::CException* core = CoreExceptionOf(exception);
        // Checked with an assertion because the next line dereferences the pointer.
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(core->getType(), 1);
    }
    // Reading raises the same wrapper as writing does; a getter does not fall back to zero here,
    // unlike one that merely lacks a container.
    EXPECT_THROW(marker.position(), Foundation::CNSExceptionWrapper);
}
