// Media kinds: the kind of a URL, the fixed and parameter kinds, the base answers, the stream
// analysis and the URLs that carry media by parameters.

#include "CException.h"
#include "CRate.h"
#include "CVideoUtilities.h"
#include "MovieFixtures.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <QuickTime/Movies.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using rurize::CMediaRef;
using rurize::CVideoUtilities;

void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A media with fixed bounds and, when asked, a stereo 48 kHz sound.
class SizedMedia : public CVideoUtilities::CMedia
{
public:
    SizedMedia(const CURLRef& url, SInt16 width, SInt16 height, bool withSound = false)
        : CMedia(url)
        , m_width(width)
        , m_height(height)
        , m_withSound(withSound)
    {
    }
    CTimeCode getDuration(CTimeCode* start) override
    {
        CTimeCode duration(25.0, false);
        duration.setFrameNumber(250);
        if (start)
            *start = CTimeCode(25.0, false);
        return duration;
    }
    bool isNativePixelFormat(OSType) override { return false; }
    rurize::CRect naturalBounds() override { return rurize::CRect(m_width, m_height); }
    bool getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount) override
    {
        if (!m_withSound)
            return CMedia::getAudioFormat(description, frameCount);
        description = rurize::CAudioFormat(48000.0, 2, 16, 0, false, true).getASBD();
        frameCount = 480000;
        return true;
    }

private:
    SInt16 m_width;
    SInt16 m_height;
    bool m_withSound;
};

std::vector<std::string> analysisLines(CVideoUtilities::CMedia& media)
{
    std::FILE* file = std::tmpfile();
    media.printStreamAnalysis(file);
    std::rewind(file);
    std::vector<std::string> lines;
    char line[1024];
    while (std::fgets(line, sizeof line, file))
        if (line[0] != '\n')
            lines.emplace_back(line);
    std::fclose(file);
    return lines;
}

TEST(MediaKind, KindOfEachURL)
{
    lwtest::ScratchDir scratch;
    writeBytes(scratch / "program.MPG", { 0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00 });
    writeBytes(scratch / "mpeg1.mpg", { 0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00 });
    writeBytes(scratch / "video.m2v", { 0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x13 });
    writeBytes(scratch / "short.mpeg", { 0x00, 0x00 });
    writeBytes(scratch / "movie", { 0x00, 0x00, 0x00, 0x08, 'f', 'r', 'e', 'e' });
    const auto file = [&](const std::string& name) { return "file://" + (scratch / name).string(); };

    const struct {
        std::string url;
        int kind;
    } cases[] = {
        { "faux:///anything.mov", 100 },
        { "FAUX:///clip.ac3", 5 }, // scheme compared case-sensitively: falls to the extension
        { "emptymedia:///emptyfile", 6 },
        { "emptymedia:///Volumes/clip.mov", 8 },
        { "mediaserver:///tmp/item;itemname=a", 2 },
        { "cmpmf:///tmp/group", 3 },
        { "imagesequence:///tmp/seq", 9 },
        { "file:///tmp/project.kNtR", 10 },
        { "file:///tmp/sound.ac3", 5 },
        { "file:///tmp/sound.AC3", 5 },
        { file("program.MPG"), 4 },
        { file("mpeg1.mpg"), 1 },
        { file("video.m2v"), 7 },
        { file("short.mpeg"), 1 },
        { file("movie"), 1 }, // no extension: an ordinary movie
        { "file:///tmp/clip.mov", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVideoUtilities::getMediaKind(lwtest::url(c.url)), c.kind) << c.url;
}

TEST(MediaKind, MPEGFilesMadeByTheEncoder)
{
    lwtest::ScratchDir scratch;
    const std::string source = "-f lavfi -i testsrc=s=352x288:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 ";
    const struct {
        std::string name, options;
        int kind;
        bool sound;
    } cases[] = {
        { "program.mpg", source + "-c:v mpeg2video -c:a mp2 -f vob", 4, true },
        { "mpeg1.mpg", source + "-c:v mpeg1video -c:a mp2 -f mpeg", 1, true },
        { "video.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=0.4 -c:v mpeg2video -f mpeg2video", 7, false },
    };
    for (const auto& c : cases) {
        const std::string path = (scratch / c.name).string();
        lwtest::commandOutput("ffmpeg -nostdin -v error -y " + c.options + " '" + path + "'");
        SCOPED_TRACE(c.name + ": " + lwtest::commandOutput("od -A d -t x1 -N 8 '" + path + "'"));
        const CURLRef url = lwtest::fileURL(path);
        ASSERT_EQ(CVideoUtilities::getMediaKind(url), c.kind);
        CMediaRef media(CVideoUtilities::createMedia(url));
        EXPECT_TRUE(media->hasVideo());
        EXPECT_EQ(media->hasAudio(), c.sound);
        EXPECT_EQ(media->naturalBounds().width(), 352);
    }
}

// A movie file named without an extension is an ordinary movie, opened as one: its first sound
// track is described as ffprobe describes it.
TEST(MediaKind, AMovieWithoutAnExtensionOpensWithItsSound)
{
    lwtest::ScratchDir scratch;
    const struct {
        const char* name;
        const char* sound;
        OSType format;
    } cases[] = {
        { "aac", "-f lavfi -i sine=f=440:r=44100:d=0.5 -ac 2 -c:a aac", kAudioFormatMPEG4AAC },
        { "pcm", "-f lavfi -i sine=f=440:r=48000:d=0.5 -c:a pcm_s16le", kAudioFormatLinearPCM },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (scratch / c.name).string();
        lwtest::commandOutput(
            std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=0.5 ") + c.sound
            + " -c:v mpeg4 -f mov '" + path + "'");
        const auto streams = lwtest::MovieFixtures::probe(path);
        ASSERT_EQ(streams.size(), 2u);
        ASSERT_EQ(streams[1].at("codec_type"), "audio");
        const CURLRef url = lwtest::fileURL(path);
        ASSERT_EQ(CVideoUtilities::getMediaKind(url), 1);
        CMediaRef media(CVideoUtilities::createMedia(url));
        EXPECT_TRUE(media->hasVideo());
        EXPECT_TRUE(media->hasAudio());
        EXPECT_EQ(media->naturalBounds().width(), std::stoi(streams[0].at("width")));
        AudioStreamBasicDescription description {};
        SInt64 frameCount = 0;
        ASSERT_TRUE(media->getAudioFormat(description, frameCount));
        EXPECT_EQ(description.mFormatID, c.format);
        EXPECT_EQ(description.mSampleRate, std::stod(streams[1].at("sample_rate")));
        EXPECT_EQ(description.mChannelsPerFrame, UInt32(std::stoul(streams[1].at("channels"))));
        EXPECT_GT(frameCount, 0);
    }
}

TEST(MediaKind, MissingFilesAndReferencesThrow)
{
    EXPECT_THROW(CVideoUtilities::getMediaKind(CURLRef()), rurize::CException);
    EXPECT_THROW(
        CVideoUtilities::getMediaKind(lwtest::url("file:///nonexistent/dir/clip.mpg")), rurize::CException);
}

// Stereo sound for 1.2 s and mono sound for 1 s beside drop-frame HD pictures with fields.
TEST(MediaKind, QuickTimeMediaAnswersFromItsMovie)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "two_sounds.mov").string();
    lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=1280x720:r=30000/1001:d=1 "
                          "-f lavfi -i 'aevalsrc=sin(440*2*PI*t)|sin(220*2*PI*t):s=48000:d=1.2' "
                          "-f lavfi -i sine=f=330:r=48000:d=1 -map 0 -map 1 -map 2 -c:v mpeg2video -flags "
                          "+ildct+ilme -c:a pcm_s16be "
                          "-timecode '01:00:00;00' -field_order tt -color_primaries bt709 -color_trc bt709 "
                          "-colorspace bt709 -disposition:a:0 default -disposition:a:1 default -f mov '"
        + path + "'");
    const auto streams = lwtest::MovieFixtures::probe(path);
    ASSERT_EQ(streams.size(), 4u) << "ffmpeg did not make the movie";
    ASSERT_EQ(streams[1].at("channels"), "2");
    ASSERT_EQ(streams[2].at("channels"), "1");

    const CURLRef url = lwtest::fileURL(path);
    EXPECT_EQ(CVideoUtilities::getMediaKind(url), 1);
    CMediaRef media(CVideoUtilities::createMedia(url));
    AudioStreamBasicDescription description {};
    SInt64 frameCount = 0;
    ASSERT_TRUE(media->getAudioFormat(description, frameCount));
    EXPECT_EQ(description.mChannelsPerFrame, 3u);
    EXPECT_EQ(description.mSampleRate, 48000.0);
    EXPECT_EQ(description.mBitsPerChannel, 16u);
    EXPECT_EQ(frameCount,
        std::max(std::stoll(streams[1].at("duration_ts")), std::stoll(streams[2].at("duration_ts"))));

    CTimeCode start;
    const CTimeCode duration = media->getDuration(&start);
    EXPECT_DOUBLE_EQ(duration.m_rate.getValue(), CRate::kNTSC30);
    EXPECT_EQ(lwtest::textOf(start.getString()), streams[0].at("tags_timecode"));
    EXPECT_EQ(media->naturalBounds().width(), std::stoi(streams[0].at("width")));
    EXPECT_EQ(media->encodedBounds().height(), std::stoi(streams[0].at("height")));
    EXPECT_EQ(streams[0].at("field_order"), "tt");
    // Upper field first; a "fieldDom" in the URL wins.
    EXPECT_EQ(media->fieldDominance(), 2);
    CMediaRef overridden(CVideoUtilities::createMedia(lwtest::url("file://" + path + ";fieldDom=1")));
    EXPECT_EQ(overridden->fieldDominance(), 1);
    EXPECT_EQ(streams[0].at("color_space"), "bt709");
    EXPECT_EQ(media->colorMatrix(), 2);
    EXPECT_TRUE(media->hasVideo());
    EXPECT_TRUE(media->hasAudio());
    EXPECT_TRUE(media->canSave());
}

TEST(MediaKind, FixedKindsAnswerTheirValues)
{
    CMediaRef faux(CVideoUtilities::createMedia(lwtest::url("faux:///x")));
    CTimeCode start;
    CTimeCode duration = faux->getDuration(&start);
    EXPECT_EQ(duration.getFrameNumber(), 17982);
    EXPECT_DOUBLE_EQ(duration.m_rate.getValue(), CRate::kNTSC30);
    EXPECT_TRUE(duration.m_isDropFrame);
    EXPECT_EQ(start.getFrameNumber(), 0);
    EXPECT_TRUE(start.m_isDropFrame);
    EXPECT_EQ(faux->naturalBounds().width(), 320);
    EXPECT_EQ(faux->naturalBounds().height(), 240);
    EXPECT_EQ(faux->colorMatrix(), 1);
    EXPECT_TRUE(faux->hasVideo());
    EXPECT_FALSE(faux->hasAudio());
    EXPECT_TRUE(faux->isNativePixelFormat(32));
    EXPECT_FALSE(faux->isNativePixelFormat('2vuy'));
    EXPECT_EQ(lwtest::textOf(faux->getURL()->getString(false)), "faux:///x");
    // The one-shot queries answer as the media they make.
    EXPECT_EQ(CVideoUtilities::getDuration(lwtest::url("faux:///x"), nullptr).getFrameNumber(), 17982);
    EXPECT_EQ(CVideoUtilities::getNaturalBounds(lwtest::url("faux:///x")).width(), 320);
    EXPECT_EQ(CVideoUtilities::getFieldDominance(lwtest::url("faux:///x")), 1);
    EXPECT_FALSE(CVideoUtilities::isNativePixelFormat(lwtest::url("faux:///x"), '2vuy'));
    EXPECT_TRUE(CVideoUtilities::hasAudio(lwtest::url("file:///tmp/sound.ac3")));
    EXPECT_DOUBLE_EQ(
        CVideoUtilities::getPixelAspectRatio(lwtest::url("emptymedia:///c;pixelAspect=0.9")), 0.9);
    EXPECT_FALSE(CVideoUtilities::getReelName(lwtest::url("faux:///x")));

    CMediaRef ac3(CVideoUtilities::createMedia(lwtest::url("file:///tmp/sound.ac3")));
    duration = ac3->getDuration(nullptr);
    EXPECT_EQ(duration.getFrameNumber(), 0);
    EXPECT_DOUBLE_EQ(duration.m_rate.getValue(), CRate::kFramesOnly);
    EXPECT_EQ(ac3->naturalBounds().width(), 0);
    EXPECT_FALSE(ac3->hasVideo());
    EXPECT_TRUE(ac3->hasAudio());
    rurize::CAudioFormat format;
    EXPECT_FALSE(ac3->getAudioFormat(format));
    EXPECT_FALSE(ac3->getAudioDescription());
}

TEST(MediaKind, EmptyMediaReadsItsParametersAndFallsBack)
{
    CMediaRef plain(CVideoUtilities::createMedia(lwtest::url("emptymedia:///emptyfile")));
    CTimeCode start(30.0, false);
    start.setFrameNumber(5);
    CTimeCode duration = plain->getDuration(&start);
    EXPECT_EQ(duration.getFrameNumber(), 0);
    EXPECT_EQ(duration.m_rate.getValue(), 0.0);
    EXPECT_EQ(start.getFrameNumber(), 0);
    EXPECT_EQ(start.m_rate.getValue(), 0.0);
    EXPECT_EQ(plain->encodedBounds().width(), 0);
    EXPECT_FALSE(plain->hasVideo());
    EXPECT_EQ(plain->fieldDominance(), 100);
    EXPECT_EQ(plain->pixelAspectRatio(), 1.0);

    // A duration is read only after a start timecode.
    CTimeCode twoSeconds(25.0, false);
    twoSeconds.setFrameNumber(50);
    CURLRef durationOnly = lwtest::url("emptymedia:///clip;fieldDom=2");
    durationOnly->setParameter(lwtest::text("duration"), twoSeconds.getArchivedString());
    CMediaRef noStart(CVideoUtilities::createMedia(durationOnly));
    EXPECT_EQ(noStart->getDuration(nullptr).getFrameNumber(), 0);

    CTimeCode hour(25.0, 1, 0, 0, 0, false);
    CURLRef made = CVideoUtilities::makeEmptyMediaURL(
        lwtest::fileURL("/media/clip one.mov"), 720, 576, 0.9375, hour, twoSeconds, 3);
    EXPECT_EQ(CVideoUtilities::getMediaKind(made), 8);
    CMediaRef full(CVideoUtilities::createMedia(made));
    duration = full->getDuration(&start);
    EXPECT_EQ(duration.getFrameNumber(), 50);
    EXPECT_EQ(start.getFrameNumber(), hour.getFrameNumber());
    EXPECT_EQ(full->naturalBounds().width(), 720);
    EXPECT_EQ(full->encodedBounds().height(), 576);
    EXPECT_TRUE(full->hasVideo());
    EXPECT_EQ(full->fieldDominance(), 3);
    EXPECT_DOUBLE_EQ(full->pixelAspectRatio(), 0.9375);
    EXPECT_EQ(lwtest::textOf(made->getURLPath()), "/media/clip%20one.mov");
    EXPECT_EQ(lwtest::textOf(CVideoUtilities::makeEmptyMediaURL(CURLRef())->getString(false)),
        "emptymedia:///emptyfile");
}

TEST(MediaKind, BaseFieldDominanceIsReadOnceAndMapped)
{
    SizedMedia seven(lwtest::url("file:///tmp/a.mov;fieldDom=7"), 720, 486);
    EXPECT_EQ(seven.fieldDominance(), 100);
    SizedMedia bare(lwtest::url("file:///tmp/a.mov"), 720, 486);
    EXPECT_EQ(bare.fieldDominance(), 100);

    SizedMedia three(lwtest::url("file:///tmp/a.mov;fieldDom=3"), 720, 486);
    EXPECT_EQ(three.fieldDominance(), 3);
    three.setURL(lwtest::url("file:///tmp/a.mov;fieldDom=2"));
    EXPECT_EQ(three.fieldDominance(), 3);
}

TEST(MediaKind, ColourMatrixAndPixelAspectFollowTheSize)
{
    const struct {
        SInt16 width, height;
        int matrix;
        double aspect;
    } cases[] = {
        { 1920, 1080, 2, 1.0 },
        { 720, 486, 1, 1.125 },
        { 720, 576, 1, 0.9375 },
        { 640, 480, 1, 1.0 },
    };
    for (const auto& c : cases) {
        SizedMedia media(lwtest::url("faux:///x"), c.width, c.height);
        EXPECT_EQ(media.colorMatrix(), c.matrix) << c.width << "x" << c.height;
        EXPECT_NEAR(media.pixelAspectRatio(), c.aspect, 1e-6) << c.width << "x" << c.height;
    }
}

TEST(MediaKind, StreamAnalysisPrintsFourLinesOrFiveWithSound)
{
    SizedMedia silent(lwtest::url("file:///tmp/a.mov"), 720, 486);
    std::vector<std::string> lines = analysisLines(silent);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "High level stream analysis:file:///tmp/a.mov\n");
    EXPECT_EQ(lines[2], "Encoded bounds: 720 x 486\n");
    EXPECT_EQ(
        lines[3], "Pixel aspect: 1.125000, Will display at bounds: 640 x 486, displayAspect: 1.316872\n");

    SizedMedia sounding(lwtest::url("file:///tmp/a.mov"), 1920, 1080, true);
    lines = analysisLines(sounding);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4].rfind("Audio description: ", 0), 0u) << lines[4];

    // A zero or unreadable aspect from a URL counts as square pixels.
    for (const char* aspect : { "0", "-1", "inf", "nan" }) {
        CMediaRef empty(CVideoUtilities::createMedia(
            lwtest::url(std::string("emptymedia:///clip;width=720&height=480&pixelAspect=") + aspect)));
        lines = analysisLines(*empty);
        ASSERT_EQ(lines.size(), 4u) << aspect;
        EXPECT_EQ(
            lines[3], "Pixel aspect: 1.000000, Will display at bounds: 720 x 480, displayAspect: 1.500000\n")
            << aspect;
    }
}

// A served item's URL file and the URL that describes the item.
class MediaServerURL : public ::testing::Test
{
protected:
    MediaServerURL()
        : path((scratch / "served item.msurl").string())
    {
        std::ofstream(path) << "served";
    }

    CURLRef make(const char* itemName, long processID, const char* filePath = nullptr,
        const rurize::CStringRef& displayName = rurize::CStringRef())
    {
        return CVideoUtilities::makeMediaServerURL(filePath ? filePath : path.c_str(), itemName, 25.0, 300,
            "test.server", processID, 720, 576, 0.0, CTimeCode(25.0, 1, 0, 0, 0, false), 2, '2vuy',
            displayName, 48000.0, (101 << 16) | 2, 0);
    }

    std::string parameter(const CURLRef& url, const char* name)
    {
        return lwtest::textOf(url->getParameter(lwtest::text(name), false));
    }

    lwtest::ScratchDir scratch;
    std::string path;
};

TEST_F(MediaServerURL, ParametersReadBackAsWritten)
{
    const CURLRef plain = make("Clip 1/a.b-c_d~e", 0);
    EXPECT_EQ(lwtest::textOf(plain->getString(false))
                  .rfind("mediaserver://" + path.substr(0, path.find(' '))
                          + "%20item.msurl;appSignature=test.server&itemname=Clip%201/"
                            "a.b-c_d~e&framerate=25&in=0&out=300&nativeCodec=2vuy&nativeCodecMfr=&"
                            "displayName=&width=720&height=576&startTC=",
                      0),
        0u)
        << lwtest::textOf(plain->getString(false));
    EXPECT_EQ(parameter(plain, "appSignature"), "test.server");
    EXPECT_EQ(parameter(plain, "pid"), "<empty>");
    EXPECT_EQ(lwtest::textOf(plain->getPath(CURL::kPOSIXPathStyle)), path);
    EXPECT_EQ(lwtest::textOf(CVideoUtilities::getMediaServerItemName(plain)), "Clip 1/a.b-c_d~e");

    const CURLRef withPID = make("clip", 412);
    EXPECT_EQ(parameter(withPID, "pid"), "412");
    EXPECT_EQ(parameter(withPID, "appSignature"), "<empty>");

    // Item names and paths holding the parameters' own marks must not forge other parameters.
    const std::string oddPath = (scratch / "a;b=c&d?e#f%20g").string();
    std::ofstream(oddPath) << "served";
    for (const char* name : { "A&B", "x&framerate=99", "50%25 off;#?", "caf\xC3\xA9" }) {
        const CURLRef url = make(name, 0, oddPath.c_str());
        EXPECT_EQ(lwtest::textOf(CVideoUtilities::getMediaServerItemName(url)), name);
        EXPECT_EQ(parameter(url, "framerate"), "25") << name;
        EXPECT_EQ(parameter(url, "width"), "720") << name;
        EXPECT_EQ(lwtest::textOf(url->getPath(CURL::kPOSIXPathStyle)), oddPath) << name;
        EXPECT_EQ(CVideoUtilities::getMediaKind(url), 2) << name;
        CMediaRef media(CVideoUtilities::createMedia(url));
        EXPECT_EQ(media->getDuration(nullptr).getFrameNumber(), 300) << name;
    }
}

TEST_F(MediaServerURL, DisplayNamesRoundTripInEitherCase)
{
    const std::string name = "Sc\xC3\xA8ne 4 & co";
    const CURLRef url = make("clip", 0, nullptr, lwtest::text(name));
    EXPECT_EQ(lwtest::textOf(CVideoUtilities::getMediaServerDisplayName(url)), name);
    std::string hex = parameter(url, "displayName");
    for (char& c : hex)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const CURLRef lower
        = lwtest::url("mediaserver://" + path.substr(0, path.find(' ')) + "%20item.msurl;displayName=" + hex);
    EXPECT_EQ(lwtest::textOf(CVideoUtilities::getMediaServerDisplayName(lower)), name);
}

TEST_F(MediaServerURL, MediaAnswersFromTheParameters)
{
    CTimeCode archived(25.0, false);
    std::string startTC = lwtest::textOf(archived.getArchivedString());
    for (std::string::size_type at; (at = startTC.find(' ')) != std::string::npos;)
        startTC.replace(at, 1, "%20");
    const std::string base = "mediaserver://" + path.substr(0, path.find(' ')) + "%20item.msurl;";
    const CURLRef url = lwtest::url(base + "appSignature=Mlvq&framerate=25&in=100&out=400&startTC=" + startTC
        + "&width=720&height=480&fieldDom=7&nativeCodec=2vuy");
    CMediaRef media(CVideoUtilities::createMedia(url));
    const CTimeCode duration = media->getDuration(nullptr);
    EXPECT_EQ(duration.getFrameNumber(), 300);
    EXPECT_DOUBLE_EQ(duration.m_rate.getValue(), 25.0);
    EXPECT_EQ(media->naturalBounds().width(), 720);
    EXPECT_EQ(media->fieldDominance(), 100);
    EXPECT_NEAR(media->pixelAspectRatio(), 1.125, 1e-6); // from the size without "pixelAspect"
    EXPECT_TRUE(media->hasVideo());
    EXPECT_TRUE(media->hasAudio());
    EXPECT_FALSE(media->isNativePixelFormat('2vuy')); // that server's items are never '2vuy'

    rurize::CAudioFormat format;
    ASSERT_TRUE(media->getAudioFormat(format));
    const AudioStreamBasicDescription asbd = format.getASBD();
    EXPECT_EQ(asbd.mSampleRate, 48000.0);
    EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
    EXPECT_EQ(asbd.mBitsPerChannel, 16u);

    const CURLRef other = lwtest::url(base + "appSignature=x&nativeCodec=2vuy&fieldDom=3&channelLayout="
        + std::to_string((101 << 16) | 1) + "&sampleRate=44100");
    CMediaRef served(CVideoUtilities::createMedia(other));
    EXPECT_TRUE(served->isNativePixelFormat('2vuy'));
    EXPECT_EQ(served->fieldDominance(), 3);
    ASSERT_TRUE(served->getAudioFormat(format));
    EXPECT_EQ(format.getASBD().mChannelsPerFrame, 1u);
    EXPECT_EQ(format.getASBD().mSampleRate, 44100.0);
    EXPECT_THROW(served->getDuration(nullptr), rurize::CException); // no "framerate"

    const CURLRef unknownCodec = lwtest::url(base + "nativeCodec=zq9x");
    CMediaRef unknown(CVideoUtilities::createMedia(unknownCodec));
    try {
        unknown->isNativePixelFormat('2vuy');
        ADD_FAILURE() << "no decoder, yet an answer";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "Error: c is null!");
    }

    try {
        CMediaRef missing(
            CVideoUtilities::createMedia(lwtest::url("mediaserver:///nonexistent/item.msurl;in=0")));
        ADD_FAILURE() << "made over a missing file";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "couldn't open Media Server URL File: /nonexistent/item.msurl");
    }
}

TEST_F(MediaServerURL, MetafileDisplayNameFromAPropertyList)
{
    const std::string xml = (scratch / "named.plist").string();
    std::ofstream(xml) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>displayName</key><string>Sc\xC3\xA8ne 4</string></dict></plist>\n";
    const std::string binary = (scratch / "named.bplist").string();
    lwtest::commandOutput("plistutil -i '" + xml + "' -o '" + binary + "' -f bin 2>&1");
    const std::string array = (scratch / "array.plist").string();
    std::ofstream(array) << "<plist version=\"1.0\"><array><string>displayName</string></array></plist>\n";

    const struct {
        std::string path, name;
    } cases[] = {
        { xml, "Sc\xC3\xA8ne 4" },
        { binary, "Sc\xC3\xA8ne 4" },
        { array, "" },
        { path, "" }, // not a property list
        { (scratch / "missing.plist").string(), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lwtest::textOf(CVideoUtilities::getMetafileDisplayName(lwtest::fileURL(c.path))), c.name)
            << c.path;
}

// Named pipes where a media-server file or a metafile should be are refused at once.
TEST_F(MediaServerURL, PipesInPlaceOfItsFilesAreNotWaitedOn)
{
    lwtest::UnwrittenPipe served(scratch / "piped.msurl");
    const CURLRef url = make("Clip", 1, served.path().c_str());
    EXPECT_THROW(CMediaRef(CVideoUtilities::createMedia(url)), rurize::CException);
    EXPECT_FALSE(served.freedABlockedReader());
    lwtest::UnwrittenPipe metafile(scratch / "piped.plist");
    EXPECT_EQ(
        lwtest::textOf(CVideoUtilities::getMetafileDisplayName(lwtest::fileURL(metafile.path().string()))),
        "");
    EXPECT_FALSE(metafile.freedABlockedReader());
    lwtest::UnwrittenPipe movie(scratch / "piped.dv");
    EXPECT_FALSE(QTFileIsRawDVStream(movie.path().c_str()));
    EXPECT_FALSE(movie.freedABlockedReader());
}

TEST_F(MediaServerURL, ApplicationDisplayNameFromItsDesktopEntry)
{
    const auto applications = scratch / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "test.server.desktop")
        << "[Desktop Action New]\nName=New Window\n[Desktop Entry]\nType=Application\nName=Frame Server\n";
    std::ofstream(scratch / "data" / "outside.desktop") << "[Desktop Entry]\nName=Outside\n";
    const char* saved = std::getenv("XDG_DATA_DIRS");
    const std::string savedDirs = saved ? saved : "";
    setenv("XDG_DATA_DIRS", ("relative:" + (scratch / "data").string()).c_str(), 1);

    const std::string base
        = "mediaserver://" + path.substr(0, path.find(' ')) + "%20item.msurl;appSignature=";
    EXPECT_EQ(lwtest::textOf(CVideoUtilities::getApplicationDisplayName(make("clip", 0))), "Frame Server");
    EXPECT_EQ(lwtest::textOf(CVideoUtilities::getApplicationDisplayName(lwtest::url(base + "other.server"))),
        "other.server");
    EXPECT_EQ(lwtest::textOf(CVideoUtilities::getApplicationDisplayName(lwtest::url(base + "..%2Foutside"))),
        "../outside");

    if (saved)
        setenv("XDG_DATA_DIRS", savedDirs.c_str(), 1);
    else
        unsetenv("XDG_DATA_DIRS");
}

TEST(MediaKind, HexStringsDecodeInEitherCase)
{
    const struct {
        const char* hex;
        const char* text;
    } cases[] = {
        { "48C3A9", "H\xC3\xA9" },
        { "48c3a9", "H\xC3\xA9" },
        { "4d6F7669", "Movi" },
        { "4G", "" },
        { "48 9", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lwtest::textOf(CVideoUtilities::decodeHexString(lwtest::text(c.hex))), c.text) << c.hex;
}

} // namespace
