// Movies as video sources over movies made by ffmpeg: length timecode, sound tracks and their
// shared audio sources, going offline and back online, reloading, and the media factory.

#include "AudioSourceTestSupport.h"

#include "CFileVideoSource.h"
#include "LoopMovie.h"
#include "TimelineMarker.h"
#include "VideoSource.h"

#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <MovieFixtures.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/MovieText.h>
#include <RurizeTestSupport.h>

#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

using namespace loop;
namespace fs = std::filesystem;

namespace
{

// Ends in "rate=" so that each recipe goes on with the frame rate and the length: "25:d=1" asks
// for one second at 25 frames a second, thus 25 frames of 96 by 64.
const std::string kPicture = "-f lavfi -i testsrc=size=96x64:rate=";
// The trailing space is needed, since recipes append further inputs or codec options directly
// behind it.
const std::string kSine = "-f lavfi -i sine=f=440:r=48000:d=1 ";

// Movies by name, made once per process.
std::string movie(const std::string& name)
{
    static lwtest::ScratchDir* dir = new lwtest::ScratchDir(); // lives until exit
    const std::string path = (dir->path() / name).string();
    // The file on disk is the cache: a movie that exists is handed out as it is. Tests therefore
    // share these files and must change only a copy().
    if (fs::exists(path))
        return path;
    // The semicolon in '01:00:00;00' asks ffmpeg for a drop-frame timecode. The -map options keep
    // the picture and both sine inputs; left to itself, ffmpeg would pick a single sound stream
    // for the output.
    static const std::map<std::string, std::string> recipes = {
        { "ntsc-df.mov", kPicture + "30000/1001:d=2 -c:v mpeg4 -timecode '01:00:00;00'" },
        { "pal.mov", kPicture + "25:d=1 -c:v mpeg4" },
        { "two.mov",
            kPicture + "25:d=1 " + kSine
                + "-f lavfi -i sine=f=660:r=48000:d=1 -map 0 -map 1 -map 2 "
                  "-c:v mpeg4 -c:a pcm_s16le -disposition:a:0 default -disposition:a:1 default" },
        { "two-df.mov",
            kPicture + "30000/1001:d=1 " + kSine
                + "-f lavfi -i sine=f=660:r=48000:d=1 -map 0 -map 1 -map 2 "
                  "-c:v mpeg4 -c:a pcm_s16le -disposition:a:0 default -disposition:a:1 default "
                  "-timecode '01:00:00;00'" },
        { "sound-only.mov", kSine + "-c:a pcm_s16le" },
        { "long.mov", kPicture + "25:d=12 -f lavfi -i sine=f=440:r=48000:d=12 -c:v mpeg4 -c:a pcm_s16le" },
    };
    // at() throws std::out_of_range for a name without a recipe, so a misspelled name fails here
    // and not later as a movie that cannot be opened.
    lwtest::commandOutput("ffmpeg -nostdin -v error -y " + recipes.at(name) + " '" + path + "'");
    return path;
}

rurize::CStringRef text(const char* utf8)
{
    return rurize::CStringRef(new rurize::CString(utf8, kCFStringEncodingUTF8));
}

// long.mov with a scoring text track: samples "one", "two" and "three" at 0, 1 and 2 s. (The
// movie layer reads a track that starts later at its media times.)
std::string scoredMovie()
{
    // Stored next to long.mov under a name of its own. The file again serves as the cache, so the
    // track is built once per process.
    const std::string out = movie("long.mov") + ".scored.mov";
    if (fs::exists(out))
        return out;
    const rurize::CMovieInstanceRef instance(
        new rurize::CMovieInstance(mediatest::fileURL(movie("long.mov")), false, 5, false));
    rurize::CMovieInstance::ChapterMap samples;
    const char* titles[] = { "one", "two", "three" };
    for (int i = 0; i < 3; ++i) {
        // The timecode runs at 25 frames a second, the rate long.mov is made with.
        CTimeCode at(25.0);
        at.setSeconds(i, false);
        samples[at] = text(titles[i]);
    }
    // The chapter call only serves to make a text track with timed samples. The user data item set
    // below is what marks it as a scoring track.
    Track track = instance->addChapterTrack(samples, nullptr, 0, nullptr, {});
    UserData userData = nullptr;
    EXPECT_EQ(GetTrackUserData(track, &userData), noErr);
    // The marker is the four letters and a closing zero byte, hence the size of 5 passed below.
    char scoring[] = { 's', 'c', 'o', 'r', 0 };
    EXPECT_EQ(SetUserDataItem(userData, scoring, 5, 'zbtx', 1), noErr);
    // Writes the movie with the added track to a new file, so long.mov itself stays without
    // markers for the tests that use it directly.
    instance->flattenToFile(mediatest::fileURL(out), 0);
    return out;
}

// Counts the video source notifications posted while it lives, with the last user info.
struct Posted {
    // Looking up a name that was never posted inserts 0, so tests can compare counts without
    // checking for the key first.
    std::map<QString, int> counts;
    // Overwritten by whichever of the three notifications comes last, so read it right after the
    // call it belongs to.
    QVariantMap lastInfo;
    Posted()
    {
        // The null sender subscribes to posts from any object. A test should therefore create its
        // Posted after the set-up steps whose posts it does not want to count.
        for (const QString& name : { VideoSourceWillGoOfflineNotification, VideoSourceDidGoOnlineNotification,
                 DidReconnectAudioSourceNotification })
            Foundation::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this, name](const Foundation::Notification& note) {
                    ++counts[name];
                    lastInfo = note.userInfo();
                });
    }
    // The observer blocks hold this, so they have to be removed before the counts go away;
    // otherwise a later post would write into a dead object.
    ~Posted() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
};

class VideoSourceTest : public audiotest::AudioSourceTest
{
protected:
    void SetUp() override
    {
        audiotest::AudioSourceTest::SetUp();
        audiotest::eventLoopApp();
    }
    // A copy of the named movie in this test's folder, which the test may change.
    std::string copy(const std::string& name)
    {
        const std::string to = path(name);
        fs::copy_file(movie(name), to, fs::copy_options::overwrite_existing);
        return to;
    }
    // A source over file with its first track's source made, then gone offline.
    static std::pair<std::shared_ptr<VideoSource>, std::shared_ptr<AudioSource>> offlineWithFirstTrack(
        const std::string& file)
    {
        // The track source is requested before going offline, and the caller gets a shared pointer
        // to it. That lets a test check that this same object is revived later. Both results are
        // null when the movie cannot be opened, which callers must assert.
        const auto source = VideoSource::initWithPath(QString::fromStdString(file));
        const auto track = source ? source->audio() : nullptr;
        if (source) {
            EXPECT_FALSE(source->setOffline(true));
        }
        return { source, track };
    }
    mediatest::RegistryScope registry;
};

} // namespace

TEST_F(VideoSourceTest, OpeningTakesTheLengthAsATimecodeAtTheMovieRate)
{
    const struct {
        const char* name;
        double rate;
        bool dropFrame;
        std::uint32_t audioTracks;
    } cases[] = {
        { "ntsc-df.mov", 30000.0 / 1001.0, true, 0 },
        { "pal.mov", 25.0, false, 0 },
        { "two.mov", 25.0, false, 2 },
        { "two-df.mov", 30000.0 / 1001.0, true, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected length comes from the frame count ffprobe reports, not from the "d=" of the
        // recipe. At 30000/1001 a second is no whole number of frames: 60 frames last 2.002 s, not
        // 2 s.
        const auto streams = lwtest::MovieFixtures::probe(movie(c.name));
        ASSERT_FALSE(streams.empty());
        const double frames = std::stod(streams[0].at("nb_frames"));
        const IVideoSourceRef source
            = CFileVideoSource::create(mediatest::fileURL(movie(c.name)), false, false);
        EXPECT_EQ(source->mediaSourceType(), IMediaSource::kVideoMediaSource);
        // The tolerance of 0.001 still tells 29.97 from 30.
        EXPECT_NEAR(source->frameRate(), c.rate, 1e-3);
        EXPECT_EQ(source->isDropFrame(), c.dropFrame);
        EXPECT_NEAR(source->lengthInSeconds(), frames / c.rate, 1e-6);
        // A video source has no tempo of its own here: one beat counts as one second.
        EXPECT_DOUBLE_EQ(source->lengthInBeats(), source->lengthInSeconds());
        EXPECT_EQ(source->audioTrackCount(), c.audioTracks);
        EXPECT_EQ(source->hasAudio(), c.audioTracks > 0);
        EXPECT_TRUE(source->hasVideo());
        EXPECT_FALSE(source->movieHasReferences());
        EXPECT_FALSE(source->isOffline());
    }
}

TEST_F(VideoSourceTest, AudioTracksAreOffInTheSourceMovieUntilEnabled)
{
    const IVideoSourceRef source
        = CFileVideoSource::create(mediatest::fileURL(movie("two-df.mov")), false, false);
    EXPECT_TRUE(source->isDropFrame());
    EXPECT_EQ(source->audioTrackCount(), 2u);
    // The count of 2 above and this answer differ on purpose: the source knows how many sound
    // tracks there are, while the movie it holds has them switched off.
    EXPECT_FALSE(source->movie()->hasAudio());
    // Track indexes start at 0, so 1 is the second of two mono tracks, and 2 lies past the end and
    // answers 0 channels instead of failing.
    EXPECT_EQ(source->audioTrackChannelCount(1), 1u);
    EXPECT_EQ(source->audioTrackChannelCount(2), 0u);
    source->enableAudioTracks();
    EXPECT_TRUE(source->movie()->hasAudio());
    EXPECT_EQ(source->movie()->getAudioTrackCount(), 2);
    EXPECT_TRUE(source->movie()->hasVideo());
}

TEST_F(VideoSourceTest, EmptyAndOfflineSourcesHoldAnEmptyMovie)
{
    // No file is ever made at this path; with the second argument of create set to true, that is
    // no error.
    const CURLRef url = mediatest::fileURL(path("missing.mov"));
    // Both rounds give an empty movie. Only the offline flag differs, so "no picture" must not be
    // read as "offline".
    for (const bool offline : { false, true }) {
        SCOPED_TRACE(offline);
        const IVideoSourceRef source = CFileVideoSource::create(url, true, offline);
        EXPECT_EQ(source->isOffline(), offline);
        EXPECT_EQ(source->audioTrackCount(), 0u);
        EXPECT_FALSE(source->hasVideo());
        EXPECT_DOUBLE_EQ(source->lengthInSeconds(), 0.0);
        // The URL is kept although nothing could be read from it.
        EXPECT_TRUE(source->getURL());
    }
}

TEST_F(VideoSourceTest, MediaFactoryMakesVideoSourcesForMoviesAndKindTwo)
{
    const std::string wav = path("tone.wav");
    audiotest::writeWAV(wav, 1, 800);
    // The first case asks for audio but names a movie, and the movie wins. In the last two the
    // asked kind decides: one file is missing, the other holds only sound, and both are opened
    // offline.
    const struct {
        std::string path;
        std::int32_t kind;
        bool offline;
    } cases[] = {
        { movie("pal.mov"), IMediaSource::kAudioMediaSource, false },
        { movie("pal.mov"), IMediaSource::kVideoMediaSource, false },
        { path("gone.mov"), IMediaSource::kVideoMediaSource, true },
        { wav, IMediaSource::kVideoMediaSource, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The case's offline flag is passed twice, as the second and as the last argument, so a
        // case is either a plain open or one that is offline in both respects.
        const IMediaSourceRef source
            = createMediaSource(mediatest::fileURL(c.path), c.offline, c.kind, c.offline);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->mediaSourceType(), IMediaSource::kVideoMediaSource);
        EXPECT_EQ(source->isOffline(), c.offline);
        EXPECT_NE(dynamic_cast<IVideoSource*>(source.get()), nullptr);
    }
}

TEST_F(VideoSourceTest, VideoSourcesOfOneFileShareOneAudioSourcePerTrack)
{
    const auto first = VideoSource::initWithPath(QString::fromStdString(movie("two.mov")));
    ASSERT_TRUE(first);
    // A second source made from the first, without an excerpt range, so both stand for the same
    // file.
    const auto second = VideoSource::initWithVideoSource(*first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->numberOfAudioTracks(), 2u);
    const auto track0 = first->audio();
    const auto track1 = first->audioForTrackIndex(1);
    ASSERT_TRUE(track0);
    ASSERT_TRUE(track1);
    EXPECT_NE(track0, track1);
    EXPECT_EQ(track0->trackIndex(), 0u);
    EXPECT_EQ(track1->trackIndex(), 1u);
    // Pointer equality, not just equal content: the second source finds the object the first one
    // made, by file URL and track index.
    EXPECT_EQ(second->audio(), track0);
    EXPECT_EQ(second->audioForTrackIndex(1), track1);
    EXPECT_EQ(VideoSource::cachedAudioSourceForURL(first->fileURL(), 1), track1);
    // A track past the movie's count is an offline source.
    const auto past = first->audioForTrackIndex(3);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->offline());
    // Asking for a track that does not exist leaves the sources of the real tracks online.
    EXPECT_FALSE(track0->offline());
}

TEST_F(VideoSourceTest, AnAudioSourceLeavesTheCacheWhenItGoes)
{
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(movie("two.mov")));
    {
        const auto source = VideoSource::initWithPath(url.toLocalFile());
        // The pointer returned by audio() is dropped at the end of this line. The cache still
        // finds the track afterwards because the video source holds on to it.
        ASSERT_TRUE(source && source->audio());
        EXPECT_TRUE(VideoSource::cachedAudioSourceForURL(url, 0));
        // Track 1 exists in the movie but was never asked for: track sources are made on demand,
        // one at a time.
        EXPECT_FALSE(VideoSource::cachedAudioSourceForURL(url, 1));
    }
    // The video source went with the block and took the last owner of the track along. The cache
    // itself keeps nothing alive.
    EXPECT_FALSE(VideoSource::cachedAudioSourceForURL(url, 0));
}

TEST_F(VideoSourceTest, AFailedTrackIsNotRetriedUntilTheSourceHasGoneOffline)
{
    const std::string file = copy("two.mov");
    const auto source = VideoSource::initWithPath(QString::fromStdString(file));
    ASSERT_TRUE(source);
    // The video source is already open, but making the track source needs the file at its path, so
    // the first request fails.
    fs::rename(file, file + ".away");
    EXPECT_FALSE(source->audio());
    fs::rename(file + ".away", file);
    // The file is back, yet the answer is still null: the source remembers the failure and does
    // not look again.
    EXPECT_FALSE(source->audio());
    // Going offline clears the remembered failure, so the next request makes a track source again.
    EXPECT_FALSE(source->setOffline(true));
    EXPECT_TRUE(source->audio());
}

TEST_F(VideoSourceTest, GoingOfflineAndBackOnlinePostsAndReopens)
{
    const std::string file = copy("pal.mov");
    const auto source = VideoSource::initWithPath(QString::fromStdString(file));
    ASSERT_TRUE(source);
    // Taken while online, because an offline source reports a length of 0.
    const double length = source->lengthInSeconds();
    Posted posted;
    EXPECT_FALSE(source->setOffline(true));
    // Going offline twice is allowed, and the notification is posted each time, which makes the
    // count 2.
    EXPECT_FALSE(source->setOffline(true));
    EXPECT_EQ(posted.counts[VideoSourceWillGoOfflineNotification], 2);
    EXPECT_TRUE(source->offline());
    EXPECT_FALSE(source->hasVideo());
    EXPECT_DOUBLE_EQ(source->lengthInSeconds(), 0.0);

    // A later modification date than the one the source read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Five seconds are well above the time resolution of common file systems, so the new date is
    // sure to differ.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_TRUE(source->setOffline(false));
    EXPECT_EQ(posted.counts[VideoSourceDidGoOnlineNotification], 1);
    // The flag follows from the changed modification date; the content is the same, which is why
    // the length below must match. The movie has no sound, so no reconnect post can have replaced
    // the user info.
    EXPECT_EQ(posted.lastInfo.value(VideoSourceHasChangedKey), QVariant(true));
    EXPECT_FALSE(source->offline());
    EXPECT_TRUE(source->hasVideo());
    EXPECT_DOUBLE_EQ(source->lengthInSeconds(), length);
    // Online already: nothing changes.
    EXPECT_FALSE(source->setOffline(false));
    EXPECT_EQ(posted.counts[VideoSourceDidGoOnlineNotification], 1);
}

TEST_F(VideoSourceTest, ComingBackOnlineRevivesTheTrackSources)
{
    const std::string file = copy("two.mov");
    const auto [source, track] = offlineWithFirstTrack(file);
    ASSERT_TRUE(source && track);
    Posted posted;
    EXPECT_TRUE(source->setOffline(false));
    EXPECT_FALSE(track->offline());
    // The movie has two sound tracks but only the first had a source made, so there is one to
    // reconnect and one post.
    EXPECT_EQ(posted.counts[DidReconnectAudioSourceNotification], 1);
    // The old object is revived in place, so whoever kept the pointer needs no new one.
    EXPECT_EQ(source->audio(), track);
}

TEST_F(VideoSourceTest, ReloadingAMovieWithoutPictureRaisesVideoTrackMissing)
{
    const std::string file = copy("pal.mov");
    const IVideoSourceRef core = CFileVideoSource::create(mediatest::fileURL(file), false, false);
    // Overwrites the file under the open source, at the same path; the source notices only on
    // reload.
    fs::copy_file(movie("sound-only.mov"), file, fs::copy_options::overwrite_existing);
    // The core object throws its own exception type, checked field by field here. Through the
    // front object below, the same failure arrives as CNSExceptionWrapper.
    const rurize::CException e = lwtest::caught([&] { core->reload(); });
    EXPECT_EQ(e.getType(), 1);
    EXPECT_EQ(e.getError(), -2000);
    EXPECT_STREQ(e.getMessage(), "error: Video track missing or missing referenced media");

    // Through the front object the failure reaches the caller, and the source stays online.
    const std::string other = copy("two.mov");
    const auto source = VideoSource::initWithPath(QString::fromStdString(other));
    ASSERT_TRUE(source);
    // The source has to be offline first: setOffline(false) on one that is online does nothing and
    // so would not reopen the file.
    EXPECT_FALSE(source->setOffline(true));
    fs::copy_file(movie("sound-only.mov"), other, fs::copy_options::overwrite_existing);
    EXPECT_THROW(source->setOffline(false), Foundation::CNSExceptionWrapper);
    EXPECT_FALSE(source->offline());
}

TEST_F(VideoSourceTest, InitWithPathAnswersNullForAFileThatIsNoMovie)
{
    // A failed open is answered with null, not with an exception, so callers must test the result.
    EXPECT_FALSE(VideoSource::initWithPath(QString::fromStdString(path("missing.mov"))));
    const auto source = VideoSource::initWithPath(QString::fromStdString(movie("pal.mov")));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->originalPath(), QString::fromStdString(movie("pal.mov")));
}

TEST_F(VideoSourceTest, ScoringTextSamplesBecomeMarkersOfTheFile)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(scoredMovie()));
    ASSERT_TRUE(source);
    // The scoring track is no part of the picture.
    EXPECT_EQ(source->sourceRef()->movie()->findTextTrack(0, 0), 1);
    const auto markers = source->markers();
    ASSERT_EQ(markers.size(), 3u);
    const char* titles[] = { "one", "two", "three" };
    for (std::size_t i = 0; i < markers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(markers[i]->position(), double(i), 1e-3);
        EXPECT_EQ(markers[i]->title(), QString::fromUtf8(titles[i]));
        EXPECT_EQ(markers[i]->markerType(), 1);
        EXPECT_EQ(markers[i]->markerUnit(), 1);
        // The markers carry the file's URL. In TimelineMarker a URL makes a marker not editable
        // and, with the seconds unit, a scoring marker.
        EXPECT_EQ(markers[i]->URL(), source->fileURL());
    }
    // Made once, until the URL state is cleared.
    EXPECT_EQ(source->markers()[0], markers[0]);
    source->clearCachedURLState();
    EXPECT_NE(source->markers()[0], markers[0]);
    // A movie without a scoring track brings none.
    EXPECT_TRUE(VideoSource::initWithPath(QString::fromStdString(movie("pal.mov")))->markers().empty());
}

TEST_F(VideoSourceTest, AnExcerptHoldsThePictureRangeAtItsPlaceAndShiftsTheMarkers)
{
    const auto whole = VideoSource::initWithPath(QString::fromStdString(scoredMovie()));
    ASSERT_TRUE(whole);
    // The excerpt starts at 10 s of the whole movie and is placed at 4 s, as the two checks on the
    // core source confirm.
    const auto excerpt = VideoSource::initWithVideoSource(*whole, 10.0, 11.0, 4.0);
    ASSERT_TRUE(excerpt);
    const loop::IVideoSourceRef core = excerpt->sourceRef();
    EXPECT_DOUBLE_EQ(core->excerptStart(), 10.0);
    EXPECT_DOUBLE_EQ(core->excerptPosition(), 4.0);
    // The excerpt points to the media of the whole movie instead of holding its own.
    EXPECT_TRUE(excerpt->movieHasReferences());
    EXPECT_FALSE(excerpt->offline());

    const std::string file = excerpt->filePath().toStdString();
    EXPECT_EQ(fs::path(file).extension(), ".mov");
    const auto streams = lwtest::MovieFixtures::probe(file);
    int pictures = 0;
    // The probe may list other streams too, so the pictures are picked out by type. There must be
    // exactly one, starting at the excerpt's place.
    for (const auto& stream : streams)
        if (stream.at("codec_type") == "video") {
            ++pictures;
            EXPECT_EQ(stream.at("start_time"), "4.000000");
        }
    EXPECT_EQ(pictures, 1);

    const auto markers = excerpt->markers();
    ASSERT_EQ(markers.size(), 3u);
    // Each marker moves by place minus start, 4 - 10 = -6, so 0, 1 and 2 s become -6, -5 and -4 s.
    // Markers outside the excerpt are kept, even at negative positions.
    for (std::size_t i = 0; i < markers.size(); ++i)
        EXPECT_NEAR(markers[i]->position(), double(i) - 6.0, 1e-3);
    // The excerpt is a movie file of its own, so the test takes it away again.
    fs::remove(file);
}

TEST_F(VideoSourceTest, DescriptionNamesFileLengthSoundAndMarkers)
{
    // rest is what follows "File: " and the path. Lengths show two decimals, and the marker count
    // is given even when it is 0.
    const struct {
        std::string file;
        const char* rest;
    } cases[] = {
        { movie("pal.mov"), ", Length: 1.00 sec, No Audio, 0 markers" },
        { movie("two.mov"), ", Length: 1.00 sec, Has Audio, 0 markers" },
        { scoredMovie(), ", Length: 12.00 sec, Has Audio, 3 markers" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto source = VideoSource::initWithPath(QString::fromStdString(c.file));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->description().toStdString(), "File: " + c.file + c.rest);
    }
}

TEST_F(VideoSourceTest, TrackNumbersShowOnceTheMovieOrTheVectorHoldsTwoTracks)
{
    // One sound track: no number until a second entry is asked for.
    const auto single = VideoSource::initWithPath(QString::fromStdString(movie("long.mov")));
    ASSERT_TRUE(single);
    const auto first = single->audio();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->includeTrackNumberInDisplayName());
    // The movie has a single sound track, so this entry is a source past its end. Merely asking
    // for it is enough to turn the number on for the first one as well.
    const auto second = single->audioForTrackIndex(1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->includeTrackNumberInDisplayName());
    EXPECT_TRUE(second->includeTrackNumberInDisplayName());
    // Two sound tracks: numbered from the first request on.
    const auto two = VideoSource::initWithPath(QString::fromStdString(movie("two.mov")));
    ASSERT_TRUE(two && two->audio());
    EXPECT_TRUE(two->audio()->includeTrackNumberInDisplayName());
}

TEST_F(VideoSourceTest, RestoringAnOfflineURLMovesTheSourceAndItsTracks)
{
    const std::string file = copy("two.mov");
    const auto [source, track] = offlineWithFirstTrack(file);
    ASSERT_TRUE(source && track);
    const std::string moved = path("moved.mov");
    // The file moves while the source is offline, so the old path leads nowhere when it comes
    // back.
    fs::rename(file, moved);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(moved));
    // Changes the URLs only, of the source and of the track sources it already made. The source
    // stays offline until setOffline(false), whose true result below shows that it really went
    // online.
    source->restoreOfflineURL(url);
    EXPECT_EQ(source->fileURL().toLocalFile(), url.toLocalFile());
    EXPECT_EQ(source->originalPath(), url.toLocalFile());
    EXPECT_EQ(track->fileURL().toLocalFile(), url.toLocalFile());
    EXPECT_TRUE(source->setOffline(false));
    EXPECT_TRUE(source->hasVideo());
    EXPECT_FALSE(track->offline());
}

TEST_F(VideoSourceTest, DetachingTheWorldLeavesTheCallersPixelsAlone)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(movie("pal.mov")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    // 96 pixels of 4 bytes make a row of 384 bytes; 64 rows give 24576. The fill value 0x55 makes
    // any drawing visible as a changed byte.
    std::vector<std::uint8_t> pixels(96 * 4 * 64, 0x55);
    // A QuickDraw Rect lists top, left, bottom, right, so the height of 64 comes before the width
    // of 96.
    const Rect bounds { 0, 0, 64, 96 };
    GWorldPtr world = nullptr;
    // The world draws straight into the vector's memory, so pixels must outlive it.
    ASSERT_EQ(
        QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(), 96 * 4),
        noErr);
    movie->setTargetGWorld(world);
    source->detachMovieGWorld();
    CGrafPtr port = nullptr;
    GetMovieGWorld(movie->QTMovie(), &port, nullptr);
    EXPECT_NE(port, world);
    // Fetching a frame makes the movie draw. Were the world still its target, the picture would
    // land in pixels and the count below would fall short.
    movie->getVideoForFrameNumber(3);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x55), std::ptrdiff_t(pixels.size()));
    // Releases only the world; the memory belongs to the vector. The movie must be detached from
    // the world before this point.
    DisposeGWorld(world);
}
