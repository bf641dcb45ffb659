// The movie wrapper: over a movie made elsewhere it holds the handle as given; over movies it
// opens, its answers agree with what ffprobe says of the files.

#include "CMovieInstance.h"

#include <gtest/gtest.h>

// Checks the movie wrapper against independent readings of the same files: ffprobe's streams,
// mediainfo's track headers and the raw box bytes. Most tests take a shared fixture by name, open
// it through openMovie and compare the wrapper's answers, or those of the QuickTime calls on its
// handle, with what the outside tool printed. The failure tests build damaged or misleading files
// in a scratch directory and expect a CException. This first test opens no file: it wraps handles
// that have nothing behind them and expects empty answers.
TEST(MovieInstance, AWrappedMovieKeepsItsHandleAndReportsNoTimecodeOrReel)
{
    // An empty body stands for a movie without tracks: the wrapper must never dispose of it.
    static MovieType* body = nullptr;
    // The second handle is not null but its master pointer is, so testing the handle alone does
    // not tell that there is nothing to read. The pointer is static so that its address stays
    // valid for as long as a wrapper holds it.
    for (Movie movie : { Movie(nullptr), Movie(&body) }) {
        const rurize::CMovieInstanceRef instance(new rurize::CMovieInstance(movie, true));
        EXPECT_EQ(instance->getMovie(), movie);
        EXPECT_FALSE(instance->hasTimeCodeTrack());
        EXPECT_TRUE(instance->getStartTimeCode().m_rate.isUnknown());
        EXPECT_FALSE(instance->getStartTimeCode().m_isDropFrame);
        EXPECT_FALSE(instance->getTimeCodeSourceName());
    }
}

// ---- Movies opened from files made by ffmpeg, checked against what ffprobe says of them.

#include "CException.h"
#include "CURL.h"

#include <MovieFixtures.h>
#include <QuickTime/ImageCompression.h>

#include <algorithm>
#include <cmath>

namespace
{

// A file that cannot be opened surfaces as a CException from the constructor, which the failure
// tests below catch; no null reference has to be checked by callers.
rurize::CMovieInstanceRef openMovie(const std::string& path, SInt32 flags = 5)
{
    const CURLRef url(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(url, true, flags, false));
}

// One row of expectations. The name is both the fixture to fetch and the trace printed when a
// check of that row fails.
struct MovieCase {
    const char* name;
    int audioTracks; // as the instance counts them: 0 for MPEG media
    bool hasVideo;
    bool hasAudio;
    bool isMPEG;
};

// The MPEG row has sound but counts no audio tracks, so hasAudio cannot be derived from the count.
// The timecode row expects neither sound nor an audio track for its extra stream.
const MovieCase kMovieCases[] = {
    { "two.mov", 2, false, true, false },
    { "three.mov", 3, false, true, false },
    { "mp3.mov", 1, false, true, false },
    { "mono.mp3", 1, false, true, false },
    { "stereo.mp3", 1, false, true, false },
    { "aac.m4a", 1, false, true, false },
    { "program.mpg", 0, true, true, true },
    { "video.mov", 0, true, false, false },
    { "timecode.mov", 0, true, false, false },
    { "sound.wav", 1, false, true, false },
    { "sound.mkv", 1, false, true, false },
};

} // namespace

TEST(MovieInstance, TracksFormatsAndBoundsAgreeWithTheProbe)
{
    for (const MovieCase& c : kMovieCases) {
        SCOPED_TRACE(c.name);
        const std::string path = lwtest::MovieFixtures::shared().path(c.name);
        const rurize::CMovieInstanceRef movie = openMovie(path);
        const auto streams = lwtest::MovieFixtures::probe(path);
        // Every stream the probe lists must be a track of its own, whatever its kind, so a
        // timecode stream counts here too.
        EXPECT_EQ(GetMovieTrackCount(movie->getMovie()), long(streams.size()));
        EXPECT_EQ(movie->getAudioTrackCount(), c.audioTracks);
        EXPECT_EQ(movie->hasVideo(), c.hasVideo);
        EXPECT_EQ(movie->hasAudio(), c.hasAudio);
        EXPECT_EQ(movie->isMPEG(), c.isMPEG);

        // Audio tracks are numbered from 1 among the audio streams alone, so this advances only
        // when such a stream is met, not with the stream's own index.
        UInt32 audio = 0;
        for (const auto& stream : streams) {
            if (stream.at("codec_type") != "audio")
                continue;
            AudioStreamBasicDescription format {};
            ASSERT_TRUE(movie->getAudioTrackFormat(++audio, format));
            EXPECT_EQ(format.mSampleRate, std::stod(stream.at("sample_rate")));
            EXPECT_EQ(format.mChannelsPerFrame, UInt32(std::stoul(stream.at("channels"))));
            SInt64 end = 0;
            ASSERT_TRUE(movie->getAudioTrackEndTime(audio, end));
            // ffprobe estimates a bare MP3's length from its frames; what a decoder delivers of it
            // (its info frame's count) is the length.
            const bool bareMP3 = std::string(c.name).ends_with(".mp3");
            // Some containers store no duration per stream and the probe prints N/A, which
            // std::stod would throw on. The format has been checked by then; only the end time
            // goes unchecked.
            if (!bareMP3 && stream.at("duration") == "N/A")
                continue;
            // The decoded size counts interleaved samples, so it is divided by the channels first:
            // 88200 samples of stereo at 44100 Hz are 44100 frames, or one second.
            const double seconds = bareMP3 ? double(lwtest::MovieFixtures::decoded(path, 0).size())
                    / format.mChannelsPerFrame / format.mSampleRate
                                           : std::stod(stream.at("duration"));
            // The end time is in sample frames of the track's own rate. A bare MP3 must match to
            // the frame, as both sides divide a whole frame count by the same rate; other files
            // may differ by 0.03 seconds from the printed duration.
            EXPECT_NEAR(double(end) / format.mSampleRate, seconds, bareMP3 ? 0.0 : 0.03);
        }
        const rurize::CRect bounds = movie->getNaturalBounds();
        if (c.hasVideo) {
            EXPECT_EQ(bounds.width(), std::stoi(streams[0].at("width")));
            EXPECT_EQ(bounds.height(), std::stoi(streams[0].at("height")));
        } else {
            // Without video there is no picture to measure, and the wrapper answers a fixed 320 by
            // 240 instead of an empty rectangle.
            EXPECT_EQ(bounds.width(), 320);
            EXPECT_EQ(bounds.height(), 240);
        }
    }
}

TEST(MovieInstance, StartTimecodeComesFromTheTimecodeTrack)
{
    const std::string path = lwtest::MovieFixtures::shared().path("timecode.mov");
    const auto streams = lwtest::MovieFixtures::probe(path);
    // These two checks guard the fixture: the timecode must be the last stream, and the semicolon
    // before the frames marks it as drop-frame. Without them a changed fixture would look like a
    // fault of the wrapper.
    ASSERT_EQ(streams.back().at("codec_tag_string"), "tmcd");
    ASSERT_EQ(streams.back().at("tags_timecode"), "01:00:00;00");
    const rurize::CMovieInstanceRef movie = openMovie(path);
    EXPECT_TRUE(movie->hasTimeCodeTrack());
    const CTimeCode start = movie->getStartTimeCode();
    // 30000/1001 is about 29.97 frames a second. The narrow tolerance tells the exact ratio from a
    // rounded 29.97, which is some 0.00003 off.
    EXPECT_NEAR(start.m_rate.m_value, 30000.0 / 1001.0, 1e-9);
    EXPECT_TRUE(start.m_isDropFrame);
    EXPECT_EQ(start.m_hours, 1);
    EXPECT_EQ(start.m_minutes, 0);
    EXPECT_EQ(start.m_seconds, 0);
    EXPECT_EQ(start.m_frames, 0);

    const rurize::CMovieInstanceRef plain = openMovie(lwtest::MovieFixtures::shared().path("video.mov"));
    EXPECT_FALSE(plain->hasTimeCodeTrack());
    EXPECT_TRUE(plain->getStartTimeCode().m_rate.isUnknown());
}

TEST(MovieInstance, FormatOfTheMovieIsTheSharedTrackFormatElseTheSummary)
{
    AudioStreamBasicDescription format {};
    openMovie(lwtest::MovieFixtures::shared().path("sound.wav"))->getAudioFormat(format);
    EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(format.mBitsPerChannel, 16u);
    EXPECT_EQ(format.mChannelsPerFrame, 1u);

    // Tracks of different formats: the summary, float at the highest rate with the most channels.
    openMovie(lwtest::MovieFixtures::shared().path("two.mov"))->getAudioFormat(format);
    EXPECT_EQ(format.mSampleRate, 48000.0);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mBitsPerChannel, 32u);
    EXPECT_TRUE(format.mFormatFlags & kAudioFormatFlagIsFloat);

    OSType codec = 0, vendor = 0;
    openMovie(lwtest::MovieFixtures::shared().path("aac.m4a"))->getAudioCodec(codec, vendor);
    EXPECT_EQ(codec, OSType('aac '));
    // The instance is a temporary that ends with this statement, so the summary has to remain
    // valid without the movie it came from.
    const rurize::CStringRef summary
        = openMovie(lwtest::MovieFixtures::shared().path("aac.m4a"))->getAudioSummary();
    ASSERT_TRUE(summary);
    EXPECT_NE(std::string(summary->getUTF8String()).find("44.100 kHz"), std::string::npos);
}

TEST(MovieInstance, FilesThatAreNoMoviesFailClearly)
{
    lwtest::ScratchDir scratch;
    const std::string missing = (scratch / "missing.mov").string();
    // Caught by hand instead of with EXPECT_THROW because the type and message matter: a missing
    // file gives type 3 and its name, a file nobody recognizes gives type 1 and the failed call.
    try {
        openMovie(missing);
        FAIL() << "a missing file opened";
    } catch (const rurize::CException& exception) {
        EXPECT_EQ(exception.getType(), 3);
        EXPECT_NE(std::string(exception.getMessage()).find("missing.mov"), std::string::npos);
    }
    // An existing file no container claims goes through the file fallback, which fails too.
    const std::string garbage = (scratch / "garbage").string();
    lwtest::commandOutput("head -c 4000 /dev/urandom > '" + garbage + "'");
    try {
        openMovie(garbage);
        FAIL() << "garbage opened";
    } catch (const rurize::CException& exception) {
        EXPECT_EQ(exception.getType(), 1);
        EXPECT_NE(std::string(exception.getMessage()).find("NewMovieFromFile failed"), std::string::npos);
    }
    // A movie cut short and one with garbage after its header fail or open, never crash.
    const std::string source = lwtest::MovieFixtures::shared().path("two.mov");
    const std::string cut = (scratch / "cut.mov").string();
    lwtest::commandOutput("head -c 3000 '" + source + "' > '" + cut + "'");
    const std::string spoiled = (scratch / "spoiled.mov").string();
    lwtest::commandOutput(
        "head -c 200 '" + source + "' > '" + spoiled + "'; head -c 20000 /dev/urandom >> '" + spoiled + "'");
    // Either outcome is accepted, since the random bytes differ from run to run. Counting the
    // tracks makes the wrapper look into a movie that did open, and an exception of another type
    // would still fail the test.
    for (const std::string& path : { cut, spoiled }) {
        try {
            const rurize::CMovieInstanceRef movie = openMovie(path);
            movie->getAudioTrackCount();
        } catch (const rurize::CException&) {
        }
    }
}

namespace
{

// What a second outside reader shows of each track header, in file order.
struct TrackHeader {
    bool enabled;
    double width;
    double height;
};

// Reads mediainfo's report line by line. A "Track Enabled:" line starts a new entry and the width
// and height lines after it fill that entry, so the result depends on the report's order;
// dimensions before the first entry are dropped.
std::vector<TrackHeader> trackHeadersShownBy(const std::string& path)
{
    std::vector<TrackHeader> headers;
    const std::string text = lwtest::commandOutput("mediainfo --Details=1 '" + path + "'");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        // A missing colon and an empty value both end as npos, so one test skips them. For "Track
        // width : 320" the search string would not match; for "Track width: 320.000" the value
        // starts at the 3 and reads as 320.
        const size_t valueStart = colon == std::string::npos ? colon : line.find_first_not_of(' ', colon + 1);
        if (valueStart == std::string::npos)
            continue;
        const std::string value = line.substr(valueStart);
        if (line.find("Track Enabled:") != std::string::npos)
            headers.push_back({ value == "Yes", 0, 0 });
        else if (line.find("Track width:") != std::string::npos && !headers.empty())
            headers.back().width = std::stod(value);
        else if (line.find("Track height:") != std::string::npos && !headers.empty())
            headers.back().height = std::stod(value);
    }
    return headers;
}

} // namespace

TEST(MovieInstance, EnabledFlagsAndBoundsAreTheStoredTrackHeaders)
{
    // The wide file's frames are 160 pixels wide; its track header, and so its bounds, 320.
    for (const char* name : { "video.mov", "timecode.mov", "wide.mp4", "one-enabled.mov", "three.mov" }) {
        SCOPED_TRACE(name);
        const std::string path = lwtest::MovieFixtures::shared().path(name);
        const std::vector<TrackHeader> headers = trackHeadersShownBy(path);
        const rurize::CMovieInstanceRef movie = openMovie(path);
        // Fatal, because the loop below pairs header i with track i + 1 and needs both lists to be
        // equally long.
        ASSERT_EQ(GetMovieTrackCount(movie->getMovie()), long(headers.size()));
        double width = 0, height = 0;
        for (size_t i = 0; i < headers.size(); ++i) {
            Track track = GetMovieIndTrack(movie->getMovie(), long(i + 1));
            EXPECT_EQ(GetTrackEnabled(track) != 0, headers[i].enabled) << "track " << i + 1;
            // Track dimensions are 16.16 fixed point: 320 pixels are stored as 20971520, and
            // dividing by 65536 gives 320 again.
            Fixed trackWidth = 0, trackHeight = 0;
            GetTrackDimensions(track, &trackWidth, &trackHeight);
            EXPECT_EQ(trackWidth / 65536.0, headers[i].width) << "track " << i + 1;
            EXPECT_EQ(trackHeight / 65536.0, headers[i].height) << "track " << i + 1;
            // Only enabled tracks count towards the expected bounds, which are the largest width
            // and the largest height among them, not necessarily from the same track.
            if (headers[i].enabled) {
                width = std::max(width, headers[i].width);
                height = std::max(height, headers[i].height);
            }
        }
        // Video tracks answer their stored image descriptions, which name the coded frame.
        const auto streams = lwtest::MovieFixtures::probe(path);
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].at("codec_type") != "video")
                continue;
            // Starts empty because GetMediaSampleDescription resizes the handle to fit the
            // description. The call returns nothing, so its error is read from GetMoviesError
            // before the contents are used.
            Handle stored = NewHandle(0);
            GetMediaSampleDescription(
                GetTrackMedia(GetMovieIndTrack(movie->getMovie(), long(i + 1))), 1, stored);
            ASSERT_EQ(GetMoviesError(), noErr);
            ASSERT_GE(GetHandleSize(stored), Size(sizeof(ImageDescription)));
            const ImageDescription& image = **reinterpret_cast<ImageDescriptionHandle>(stored);
            const std::string tag = streams[i].at("codec_tag_string");
            // The tag's four characters are packed with the first in the highest byte, as in a
            // four-character literal: "jpeg" becomes 0x6A706567.
            EXPECT_EQ(image.cType, OSType(tag[0] << 24 | tag[1] << 16 | tag[2] << 8 | tag[3]));
            EXPECT_EQ(image.width, std::stoi(streams[i].at("coded_width")));
            EXPECT_EQ(image.height, std::stoi(streams[i].at("coded_height")));
            // idSize must cover the whole handle, including any extensions stored after the fixed
            // fields.
            EXPECT_EQ(image.idSize, GetHandleSize(stored));
            DisposeHandle(stored);
        }
        const rurize::CRect bounds = movie->getNaturalBounds();
        EXPECT_EQ(bounds.width(), movie->hasVideo() ? int(width) : 320);
        EXPECT_EQ(bounds.height(), movie->hasVideo() ? int(height) : 240);
    }
    const std::string wide = lwtest::MovieFixtures::shared().path("wide.mp4");
    // Confirms that this fixture really has frames narrower than its track header. If both were
    // 320, the loop above could not tell which of the two the bounds come from.
    EXPECT_EQ(lwtest::MovieFixtures::probe(wide)[0].at("width"), "160");
}

// ---- Files that are no movie of their own: playlists, lists of other files, pipes, and movie
// boxes that claim more than the file was written with.

#include "AllocationCounter.h"
#include "UnwrittenPipe.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace
{

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Reads a big-endian number: the bytes 00 00 01 02 give 258. The cast to an unsigned byte keeps
// values above 0x7F from being sign-extended, and the caller must make sure that at + width stays
// within the string.
std::uint64_t be(const std::string& bytes, size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | std::uint8_t(bytes[at + size_t(i)]);
    return v;
}

std::string bytesBE(std::uint64_t v, int width)
{
    std::string out;
    for (int i = width - 1; i >= 0; --i)
        out += char(v >> (8 * i));
    return out;
}

// The fixture with its last top-level box, the movie box, rewritten to claim `claimed` body
// bytes: its own, then a hole that holds no blocks up to the claimed end.
void writeMovieClaiming(const std::string& fixture, const std::filesystem::path& path, std::uint64_t claimed)
{
    std::ifstream in(fixture, std::ios::binary);
    const std::string movie((std::istreambuf_iterator<char>(in)), {});
    size_t at = 0;
    // Steps from box to box by the 32-bit size at the start of each, comparing the type that
    // follows it. The boxes before the movie box must therefore use plain sizes, not the 64-bit
    // form.
    while (at + 8 <= movie.size() && movie.compare(at + 4, 4, "moov") != 0)
        at += size_t(be(movie, at, 4));
    ASSERT_LT(at + 8, movie.size()) << "no movie box in " << fixture;
    // Only when the movie box comes last does lengthening the file lengthen that box and nothing
    // else.
    ASSERT_EQ(at + be(movie, at, 4), movie.size()) << "the movie box is not the last";
    const std::string body = movie.substr(at + 8);
    ASSERT_GT(claimed, body.size());
    {
        // The inner scope closes the stream, so all bytes are in the file before resize_file sets
        // its length; a later flush could otherwise disturb the result.
        std::ofstream out(path, std::ios::binary);
        // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 16
        // bytes instead of 8. Claims from 4 GiB up need that form.
        out << movie.substr(0, at) << bytesBE(1, 4) << "moov" << bytesBE(16 + claimed, 8) << body;
    }
    // The file is made as long as the box says, so comparing the claim with the file length finds
    // nothing wrong; the refusal has to come from elsewhere.
    std::filesystem::resize_file(path, at + 16 + claimed);
}

} // namespace

TEST(MovieInstance, FilesThatWouldOpenOtherFilesOrClaimMoreThanTheyHoldAreRefused)
{
    lwtest::ScratchDir scratch;
    const std::string sound = lwtest::MovieFixtures::shared().path("sound.wav");
    // The files named by the two lists really exist beside them, so following a list would find
    // its target, and a refusal cannot be blamed on a missing file.
    std::filesystem::copy_file(sound, scratch / "sound.wav");
    lwtest::commandOutput("ffmpeg -nostdin -v error -y -i '" + sound + "' -c:a mp2 -f mpegts '"
        + (scratch / "segment.ts").string() + "'");
    // A playlist and a concat list, each named as a movie, each naming a file beside it.
    writeText(scratch / "playlist.mov",
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nsegment.ts\n#EXT-X-ENDLIST\n");
    writeText(scratch / "list.mov", "ffconcat version 1.0\nfile 'sound.wav'\n");
    // 16 GiB needs more than 32 bits, while the 3 GiB below fit an unsigned 32-bit size but not a
    // signed one, so the two claims meet different limits.
    writeMovieClaiming(
        lwtest::MovieFixtures::shared().path("two.mov"), scratch / "claims16GiB.mov", 16ull << 30);
    writeMovieClaiming(
        lwtest::MovieFixtures::shared().path("two.mov"), scratch / "claims3GiB.mov", 3ull << 30);
    lwtest::UnwrittenPipe pipe(scratch / "pipe.mov");

    for (const char* name : { "playlist.mov", "list.mov", "claims16GiB.mov", "claims3GiB.mov", "pipe.mov" }) {
        SCOPED_TRACE(name);
        // Made anew for each file, so that one file's peak does not count against the next. The
        // limit of 64 MiB lies far below both claimed sizes, so reserving the claimed body would
        // show.
        lwtest::AllocationScope memory;
        EXPECT_THROW(openMovie((scratch / name).string()), rurize::CException);
        EXPECT_LT(memory.peakBytes(), 64u << 20);
    }
    // Asked after the loop, once pipe.mov has been tried: refusing it must not involve waiting for
    // a writer that never comes.
    EXPECT_FALSE(pipe.freedABlockedReader());
    // The file types offered are those that open.
    const std::vector<std::string> types = QTMovieUnfilteredFileTypes();
    // A count of exactly 1 also catches a type that is listed twice.
    for (const char* type : { "mov", "mp4", "m4a", "avi", "dv", "mkv", "mp3" })
        EXPECT_EQ(std::count(types.begin(), types.end(), type), 1) << type;
    EXPECT_EQ(std::count(types.begin(), types.end(), "flv"), 0);
}
