// Movies on the document's video sequence: their length in beats, copies that share the sound,
// the sound restored from the movie, what the model, the time mapper, the main pattern and the
// markers take from them, and the start timecode and reel name a movie brings. The movie in the
// last test is made by ffmpeg and read by ffprobe; the fakes report what ffprobe reports.

#include "DocumentTestSupport.h"
#include "VideoTestSupport.h"

#include "AudioSection.h"
#include "AudioTrack.h"
#include "CLoopModel.h"
#include "CURL.h"
#include "LoopMarkerContainer.h"
#include "LoopModel.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "LoopSequence.h"
#include "LoopTimeMapper.h"
#include "RowInstance.h"
#include "VideoSection.h"
#include "ZodiZerivazeriz.h"

#include <AppKit/Movie.h>
#include <CMovieInstance.h>
#include <Foundation/Exception.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/MovieText.h>

#include <array>
#include <cstdio>

using namespace doctest;

namespace
{

class VideoTest : public MediaModelTest
{
protected:
    void SetUp() override
    {
        MediaModelTest::SetUp();
        model->createRowWithName(QStringLiteral("T1"), 0);
        model->createPattern(QStringLiteral("Main"), 0);
        model->setTempo(120.0f);
    }
    std::shared_ptr<FakeVideoSource> movie(const std::string& name, double rate = 25.0)
    {
        return registeredMovie((scratch / name).string(), rate);
    }
};

std::shared_ptr<AudioSection> onlySection(const std::shared_ptr<LoopSequence>& sequence)
{
    return sequence && sequence->count() == 1
        ? std::dynamic_pointer_cast<AudioSection>(sequence->objectAtIndex(0))
        : nullptr;
}

// The movie with a drop-frame timecode track and a reel name, made at path; its video, audio and
// timecode streams as ffprobe reads them.
std::array<std::map<std::string, std::string>, 3> timecodeMovie(const std::string& path)
{
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i testsrc=r=30000/1001:d=2 -f lavfi -i sine=d=2 "
                          "-timecode '01:00:00;00' -metadata:s:v:0 reel_name=REEL01 '"
        + path + "' 2>&1");
    std::array<std::map<std::string, std::string>, 3> streams;
    for (const auto& stream : probedStreams(path)) {
        const auto type = stream.find("codec_type");
        const auto tag = stream.find("codec_tag_string");
        if (tag != stream.end() && tag->second == "tmcd")
            streams[2] = stream;
        else if (type != stream.end() && type->second == "video")
            streams[0] = stream;
        else if (type != stream.end() && type->second == "audio")
            streams[1] = stream;
    }
    return streams;
}

// A section over the whole of the timecode movie's source: 29.97 drop frame, and its restored sound
// one one-shot as long as the sound ffprobe reports, within that many samples.
void expectDropFrameSectionWithItsSound(const std::shared_ptr<VideoSource>& source,
    std::map<std::string, std::string>& video, std::map<std::string, std::string>& audio, int samples)
{
    const auto section = std::make_shared<VideoSection>(source, 0.0, std::stod(video["duration"]));
    EXPECT_NEAR(section->frameRate(), 29.97, 0.001);
    EXPECT_TRUE(section->isDropFrame());
    section->restoreAudioSequence();
    const auto oneShot = onlySection(section->audioSequence());
    ASSERT_TRUE(oneShot);
    EXPECT_EQ(oneShot->mode(), 0);
    EXPECT_NEAR(
        oneShot->durationSeconds(), std::stod(audio["duration"]), samples / std::stod(audio["sample_rate"]));
}

// The titles of the model's markers, sorted.
QStringList markerTitles(LoopModel& model)
{
    QStringList found;
    for (const auto& marker : model.markers()->allMarkers())
        found.append(marker->title());
    found.sort();
    return found;
}

} // namespace

TEST_F(VideoTest, TheBeatLengthFollowsTheModelsTempoFromTimeZeroAndIsNeverSetInBeats)
{
    const auto source = movie("clip.mov");
    const auto section = std::make_shared<VideoSection>(source, 7.0, 10.0);
    EXPECT_EQ(section->duration(), 0.0) << "unowned: the stored beat length";
    EXPECT_EQ(section->durationSeconds(), 10.0);

    for (const double position : { 0.0, 7.0, 300.0 }) {
        section->setPosition(position);
        if (!section->owner())
            model->videoSequence()->addObject(section);
        EXPECT_DOUBLE_EQ(section->duration(), 20.0) << position;
        EXPECT_EQ(section->endPosition(), section->position());
    }
    section->setDuration(5.0);
    EXPECT_DOUBLE_EQ(section->duration(), 20.0);
    EXPECT_EQ(section->durationSeconds(), 10.0);
    section->setDurationSeconds(0.0);
    EXPECT_EQ(section->duration(), 0.0);

    // What a section without a source answers.
    const auto empty = std::make_shared<VideoSection>();
    EXPECT_EQ(empty->frameRate(), 0.0);
    EXPECT_FALSE(empty->isDropFrame());
    EXPECT_EQ(empty->movie(), nullptr);
    EXPECT_TRUE(empty->description().endsWith("name=nil")) << empty->description().toStdString();
    ASSERT_TRUE(empty->audioSequence());
    EXPECT_EQ(empty->audioSequence()->count(), 0u);
}

TEST_F(VideoTest, ACopySharesTheSourceAndTheSoundButMakesItsOwnMovie)
{
    static MovieType* body = nullptr;
    const auto source = movie("clip.mov");
    source->fake->instance = rurize::CMovieInstanceRef(new rurize::CMovieInstance(&body, true));
    const auto section = std::make_shared<VideoSection>(source, 2.0, 10.0);
    const auto copy = std::dynamic_pointer_cast<VideoSection>(section->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->videoSource(), source);
    EXPECT_EQ(copy->position(), 2.0);
    EXPECT_EQ(copy->durationSeconds(), 10.0);
    ASSERT_EQ(copy->audioSequence(), section->audioSequence());
    section->audioSequence()->addObject(
        std::make_shared<AudioSection>(fileSource(sine("a.wav", 0.5)), 0.0, 1.0));
    EXPECT_EQ(copy->audioSequence()->count(), 1u);

    const auto shown = section->movie();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->QTMovie(), &body);
    EXPECT_EQ(section->movie(), shown) << "made once";
    EXPECT_NE(copy->movie(), shown);
    EXPECT_EQ(copy->movie()->QTMovie(), &body);

    // A movie already made stays when the source changes; a source without a movie raises.
    const auto other = movie("other.mov");
    section->setVideoSource(other);
    EXPECT_EQ(section->movie(), shown);
    EXPECT_THROW(std::make_shared<VideoSection>(other, 0.0, 1.0)->movie(), Foundation::Exception);
}

TEST_F(VideoTest, RestoringTheSoundMakesOneOneShotAsLongAsTheSoundOrTheOfflineMovie)
{
    const auto sound = fileSource(sine("sound.wav", 1.5));
    struct Case {
        const char* what;
        bool withSound, offline;
        double expectedSeconds; // -1: no section
    };
    const Case cases[] = {
        { "a movie without sound", false, false, -1.0 },
        { "a movie with sound", true, false, 1.5 },
        { "an offline movie with sound", true, true, 6.0 },
    };
    for (const Case& c : cases) {
        const auto source = movie("clip.mov");
        source->sound = c.withSound ? sound : nullptr;
        source->fake->offline = c.offline;
        const auto section = std::make_shared<VideoSection>(source, 0.0, 6.0);
        const auto before = section->audioSequence();
        const std::uint32_t documentCount = sound->documentCount();
        section->restoreAudioSequence();
        ASSERT_TRUE(section->audioSequence()) << c.what;
        EXPECT_NE(section->audioSequence(), before) << c.what;
        if (c.expectedSeconds < 0) {
            EXPECT_EQ(section->audioSequence()->count(), 0u) << c.what;
            EXPECT_EQ(sound->documentCount(), documentCount);
            continue;
        }
        const auto oneShot = onlySection(section->audioSequence());
        ASSERT_TRUE(oneShot) << c.what;
        EXPECT_EQ(oneShot->audioSource(), sound.get());
        EXPECT_EQ(oneShot->position(), 0.0);
        EXPECT_EQ(oneShot->mode(), 0) << "one-shot";
        EXPECT_NEAR(oneShot->durationSeconds(), c.expectedSeconds, 1e-9) << c.what;
        EXPECT_EQ(sound->documentCount(), documentCount + 1) << "kept as it is, never given back";
    }
}

TEST_F(VideoTest, TheModelTakesInTheSoundOfItsVideoSectionsAndTheirTiming)
{
    const auto timing = model->timeMapper();
    EXPECT_FALSE(model->hasVideo());
    EXPECT_EQ(model->markers()->firstVideoSource(), nullptr);
    EXPECT_EQ(model->videoSequence()->referenceMovie(), nullptr);
    timing->setVideoFrameRate(25.0);

    // A sequence made before it joins the model brings its sections' sound along.
    const auto first = movie("first.mov", 24.0);
    const auto last = movie("last.mov", 30000.0 / 1001.0);
    last->fake->dropFrame = true;
    static MovieType* body = nullptr;
    first->fake->instance = rurize::CMovieInstanceRef(new rurize::CMovieInstance(&body, true));
    const auto sequence = std::make_shared<LoopSequence>();
    const auto a = std::make_shared<VideoSection>(first, 0.0, 10.0);
    const auto b = std::make_shared<VideoSection>(last, 40.0, 4.0);
    sequence->addObject(a);
    sequence->addObject(b);
    EXPECT_EQ(a->audioSequence()->model(), nullptr);
    model->setVideoSequence(sequence);
    EXPECT_EQ(a->audioSequence()->model(), model);
    EXPECT_EQ(b->audioSequence()->model(), model);
    EXPECT_EQ(sequence->videoSectionAtIndex(1), sequence->objectAtIndex(1));

    EXPECT_TRUE(model->hasVideo());
    EXPECT_EQ(model->markers()->firstVideoSource(), first);
    ASSERT_TRUE(sequence->referenceMovie());
    EXPECT_EQ(sequence->referenceMovie()->QTMovie(), &body);
    // The last section decides the picture rate while its movie is there.
    EXPECT_DOUBLE_EQ(timing->videoFrameRate(), 30000.0 / 1001.0);
    EXPECT_TRUE(timing->videoIsDropFrame());
    last->fake->offline = true;
    EXPECT_EQ(timing->videoFrameRate(), 25.0);

    // The song lasts at least as long as the first movie: 10 seconds at 120 beats a minute.
    EXPECT_DOUBLE_EQ(model->mainSequence()->audibleDuration(), 20.0);
    model->createPattern(QStringLiteral("Verse"), 1);
    EXPECT_EQ(model->patternAtIndex(1)->audibleDuration(), 0.0) << "only the main pattern";
}

TEST_F(VideoTest, MarkersAMovieBringsComeAndGoByItsURL)
{
    const auto source = movie("scored.mov");
    const QUrl movieURL = source->fileURL();
    for (const char* title : { "Hit", "Cut" }) {
        auto marker = std::make_shared<TimelineMarker>();
        marker->setTitle(QString::fromLatin1(title));
        marker->setURL(movieURL);
        source->brought.push_back(marker);
    }
    model->videoSequence()->addObject(std::make_shared<VideoSection>(source, 0.0, 10.0));
    const auto own = std::make_shared<TimelineMarker>();
    own->setTitle(QStringLiteral("Mine"));
    model->markers()->addMarker(own);
    auto titles = [&] { return markerTitles(*model); };

    model->_restoreVideoMarkers();
    EXPECT_EQ(titles(), QStringList({ "Cut", "Hit", "Mine" }));
    model->markers()->removeMarkersFromVideoSource(source.get());
    EXPECT_EQ(titles(), QStringList({ "Mine" }));
    model->markers()->addMarkersFromVideoSource(source.get());
    EXPECT_EQ(titles(), QStringList({ "Cut", "Hit", "Mine" }));
    EXPECT_TRUE(assertions.empty());
}

TEST_F(VideoTest, AnOldDocumentsMovieSoundBecomesAnOrdinaryRowWithOneOneShot)
{
    const auto kept = model->movieAudioRow();
    const auto sound = fileSource(sine("sound.wav", 1.5));
    const auto source = movie("clip.mov");

    // Nothing to do without a video section, or with a movie without sound.
    model->_addVideoAudioTrack();
    model->videoSequence()->addObject(std::make_shared<VideoSection>(source, 0.0, 6.0));
    model->_addVideoAudioTrack();
    EXPECT_EQ(model->movieAudioRow(), kept);
    EXPECT_EQ(model->numberOfRows(), 1u);

    source->sound = sound;
    model->_addVideoAudioTrack();
    ASSERT_EQ(model->numberOfRows(), 2u);
    EXPECT_EQ(model->rowAtIndex(0), kept);
    EXPECT_NE(model->movieAudioRow(), kept);
    EXPECT_EQ(model->movieAudioRow()->name(), "Movie Audio");
    const auto oneShot = std::dynamic_pointer_cast<AudioSection>(
        model->mainSequence()->rowInstanceAtIndex(0)->objectAtIndex(0));
    ASSERT_TRUE(oneShot);
    EXPECT_EQ(model->mainSequence()->rowInstanceAtIndex(0)->numberOfObjects(), 1u);
    EXPECT_EQ(oneShot->audioSource(), sound.get());
    EXPECT_EQ(oneShot->mode(), 0);
    EXPECT_NEAR(oneShot->durationSeconds(), 1.5, 1e-9);
    EXPECT_EQ(model->changeCountForSource(sound.get()), 1);
}

TEST_F(VideoTest, AMoviesStartTimecodeAndReelNameReachTheModel)
{
    const std::string path = (scratch / "tc.mov").string();
    auto [video, audio, timecode] = timecodeMovie(path);
    ASSERT_EQ(timecode["TAG:timecode"], "01:00:00;00");
    ASSERT_EQ(timecode["TAG:reel_name"], "REEL01");
    int hours = 0, minutes = 0, seconds = 0, frames = 0, num = 0, den = 1;
    char separator = 0;
    ASSERT_EQ(std::sscanf(timecode["TAG:timecode"].c_str(), "%d:%d:%d%c%d", &hours, &minutes, &seconds,
                  &separator, &frames),
        5);
    ASSERT_EQ(std::sscanf(video["r_frame_rate"].c_str(), "%d/%d", &num, &den), 2);
    const double rate = double(num) / den;
    const bool dropFrame = separator == ';';

    // A movie without a timecode track keeps the start timecode and has no reel name.
    model->modelRef()->setReelName(rurize::CStringRef(new rurize::CString("OLD", kCFStringEncodingUTF8)));
    model->setStartTimecodeFromArchivedString(QStringLiteral("25.000 250 NDF"));
    const QString before = model->startTimecodeAsArchivedString();
    model->setTimeCodeAndReelNameFromMovie(nullptr);
    EXPECT_EQ(model->startTimecodeAsArchivedString(), before);
    EXPECT_FALSE(model->modelRef()->reelName());

    // The movie itself, so that the instance has its timecode track; the start and the reel come
    // from what ffprobe read.
    const CURLRef url(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
    const rurize::CMovieInstanceRef opened(new rurize::CMovieInstance(url, true, 5, false));
    ASSERT_TRUE(opened->hasTimeCodeTrack());
    FakeMovieInstance instance(opened->getMovie(),
        CTimeCode(rate, hours, minutes, seconds, frames, dropFrame), timecode["TAG:reel_name"]);
    model->modelRef()->setTimeCodeAndReelNameFromMovieInstance(instance);
    EXPECT_EQ(model->startTimecodeAsArchivedString(), "29.970 107892 DF");
    ASSERT_TRUE(model->modelRef()->reelName());
    EXPECT_STREQ(model->modelRef()->reelName()->getUTF8String(), "REEL01");

    // A section of that movie, with a sound as long as the one ffprobe reports.
    const std::string soundPath = (scratch / "tc.wav").string();
    lwtest::commandOutput("sox -n -r " + audio["sample_rate"] + " -c 1 '" + soundPath + "' synth "
        + audio["duration"] + " sine 440 2>&1");
    const auto source = registeredMovie(path, rate);
    source->fake->dropFrame = dropFrame;
    source->sound = fileSource(soundPath);
    expectDropFrameSectionWithItsSound(source, video, audio, 1);
}

// The same movie through the real movie layer and video source, no fakes: the start, the reel,
// the picture rate, the sound a section restores and the scoring markers it brings.
TEST_F(VideoTest, ARealMovieGivesTheModelItsTimecodeReelSectionSoundAndMarkers)
{
    const std::string path = (scratch / "tc.mov").string();
    auto [video, audio, timecode] = timecodeMovie(path);
    ASSERT_EQ(timecode["TAG:timecode"], "01:00:00;00");
    ASSERT_EQ(timecode["TAG:reel_name"], "REEL01");
    ASSERT_EQ(video["r_frame_rate"], "30000/1001");

    const auto source = VideoSource::initWithPath(QString::fromStdString(path));
    ASSERT_TRUE(source);
    model->setTimeCodeAndReelNameFromMovie(source->sourceRef()->movie()->getMovie());
    EXPECT_EQ(model->startTimecodeAsArchivedString(), "29.970 107892 DF");
    ASSERT_TRUE(model->modelRef()->reelName());
    EXPECT_STREQ(model->modelRef()->reelName()->getUTF8String(), "REEL01");

    // The sound is compressed and the picture runs on past it: the one-shot is the sound track's
    // length all the same.
    expectDropFrameSectionWithItsSound(source, video, audio, 1);

    // A scoring text track added by the movie layer brings its samples as markers of the file.
    const std::string scored = (scratch / "tc-scored.mov").string();
    {
        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
        const rurize::CMovieInstanceRef instance(new rurize::CMovieInstance(url, false, 5, false));
        rurize::CMovieInstance::ChapterMap samples;
        for (int i = 0; i < 2; ++i) {
            CTimeCode at(30000.0 / 1001.0);
            at.setSeconds(i, false);
            samples[at]
                = rurize::CStringRef(new rurize::CString(i == 0 ? "Hit" : "Cut", kCFStringEncodingUTF8));
        }
        Track track = instance->addChapterTrack(samples, nullptr, 0, nullptr, {});
        UserData userData = nullptr;
        ASSERT_EQ(GetTrackUserData(track, &userData), noErr);
        char scoring[] = { 's', 'c', 'o', 'r', 0 };
        ASSERT_EQ(SetUserDataItem(userData, scoring, 5, 'zbtx', 1), noErr);
        instance->flattenToFile(
            CURLRef(new CURL(
                rurize::CStringRef(new rurize::CString(scored.c_str(), kCFStringEncodingUTF8)), false)),
            0);
    }
    const auto scoredSource = VideoSource::initWithPath(QString::fromStdString(scored));
    ASSERT_TRUE(scoredSource);
    model->videoSequence()->addObject(std::make_shared<VideoSection>(scoredSource, 0.0, 2.0));
    auto titles = [&] { return markerTitles(*model); };
    model->_restoreVideoMarkers();
    EXPECT_EQ(titles(), QStringList({ "Cut", "Hit" }));
    for (const auto& marker : model->markers()->allMarkers())
        EXPECT_EQ(marker->URL(), scoredSource->fileURL());
    model->markers()->removeMarkersFromVideoSource(scoredSource.get());
    EXPECT_TRUE(titles().isEmpty());
}
