// Timed text of movies: text and caption samples read from movies ffmpeg wrote, hostile samples,
// and chapter tracks read back by ffprobe and a box reader after flattening.

#include "CException.h"
#include "CMovieInstance.h"
#include "CURL.h"
#include "MovieTextSamples.h"

#include <MovieBoxTree.h>
#include <QuickTime/MovieEditing.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using rurize::CMovieInstance;
using rurize::CMovieInstanceRef;
using rurize::CString;
using rurize::CStringRef;

// Reads text, captions, chapters and metadata from movies that ffmpeg writes into one scratch
// directory shared by the whole process. The sample tests need no movie: they hand raw bytes
// straight to the parsing and building functions. The others open a fixture and read it, or add
// chapters or metadata, flatten the movie to a new file and let ffprobe and the box reader judge
// that file. As fixture() keeps a file that already exists, each name must stand for one set of
// arguments and must not be reused for an output.
lwtest::ScratchDir& scratch()
{
    static lwtest::ScratchDir dir;
    return dir;
}

// A fixture made once per process: ffmpeg with inputs written first.
std::string fixture(const std::string& name, const std::string& arguments)
{
    const std::string path = scratch() / name;
    // An existing file is returned as it is, whatever the arguments. The command runs inside the
    // scratch directory, so arguments can name files from writeFile without a path.
    if (!std::ifstream(path))
        lwtest::commandOutput("cd '" + scratch().path().string() + "' && ffmpeg -nostdin -v error -y "
            + arguments + " '" + path + "'");
    return path;
}

// The stream is a temporary, closed at the end of the statement, so an ffmpeg run started next
// sees the complete text.
void writeFile(const std::string& name, const std::string& text)
{
    std::ofstream(scratch() / name, std::ios::binary) << text;
}

// Pictures and two subtitles, one of them not ASCII, as 3GPP timed text.
std::string subtitleMovie()
{
    // The literal is broken before the "e" because a hex escape takes every hex digit that
    // follows, and would swallow that letter.
    writeFile("subtitles.srt",
        "1\n00:00:00,500 --> 00:00:01,500\nGr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln\n\n"
        "2\n00:00:02,000 --> 00:00:03,000\nplain\n");
    // The cues cover 0.5 to 1.5 and 2 to 3 seconds of a 4-second movie, which leaves gaps before,
    // between and after them.
    return fixture("subtitles.mov",
        "-f lavfi -i testsrc=size=160x120:rate=25:d=4 -i subtitles.srt -c:v mjpeg -c:s mov_text");
}

// Line-21 captions from a caption file, copied as they are.
std::string captionMovie()
{
    // The code 9420 in the first caption line is what the caption test looks for in the words it
    // reads back.
    writeFile("captions.scc",
        "Scenario_V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c8e5 ecec ef80 942f 942f\n\n"
        "00:00:02:00\t942c 942c\n\n");
    return fixture(
        "captions.mov", "-f lavfi -i testsrc=size=160x120:rate=30:d=4 -i captions.scc -c:v mjpeg -c:s copy");
}

// 25 seconds of small pictures and sound; one file per name, as new samples go to it.
std::string plainMovie(const std::string& name)
{
    // The "-source" suffix keeps this file apart from the flattened one, which the chapter test
    // names after the same case. The length of 25 seconds is also the expected end of the last
    // chapter.
    return fixture(name + "-source.mov",
        "-f lavfi -i testsrc=size=160x120:rate=25:d=25 -f lavfi -i sine=f=440:r=48000:d=25 -c:v mjpeg -q:v "
        "20 "
        "-c:a pcm_s16le");
}

CURLRef urlOf(const std::string& path)
{
    return CURLRef(new CURL(CStringRef(new CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

CMovieInstanceRef openMovie(const std::string& path)
{
    return CMovieInstanceRef(new CMovieInstance(urlOf(path), false, 5, false));
}

// A null text gets a printable form of its own, so comparisons tell "no text" from an empty
// string.
std::string utf8(const CStringRef& text)
{
    return text ? std::string(text->getUTF8String()) : std::string("(null)");
}

CStringRef str(const char* text)
{
    return CStringRef(new CString(text, kCFStringEncodingUTF8));
}

// Chapter times at 25 frames a second: at(10) is frame 250. Equal times make equal map keys, which
// lets a test replace a chapter's title by asking for the same time again.
CTimeCode at(double seconds)
{
    CTimeCode tc(25.0);
    tc.setSeconds(seconds, false);
    return tc;
}

TEST(MovieTextSamples, TextSamplesReadOnlyTheBytesTheyHold)
{
    struct Case {
        const char* name;
        std::string sample;
        const char* text; // null: no text
    };
    const std::string nul(1, '\0');
    // A sample is a two-byte big-endian length and then the text. The strings are built with
    // explicit sizes because their zero bytes would otherwise end them early. The length 0x0FA0
    // claims 4000 bytes where three follow, so only those three may be read; 0x8A is no valid
    // UTF-8 by itself and reads as Mac Roman.
    const Case cases[] = {
        { "five letters and a NUL", std::string("\x00\x06", 2) + "hello" + nul, "hello" },
        { "UTF-16 after a mark", std::string("\x00\x06\xff\xfeh\x00i\x00", 8), "hi" },
        { "UTF-8",
            std::string("\x00\x07", 2)
                + "Gr\xc3\xb6\xc3\x9f"
                  "e",
            "Gr\xc3\xb6\xc3\x9f"
            "e" },
        { "system encoding where not UTF-8", std::string("\x00\x02\x8a!", 4), "\xc3\xa4!" },
        { "length past the sample", std::string("\x0f\xa0", 2) + "abc", "abc" },
        { "length zero", std::string("\x00\x00xyz", 5), nullptr },
        { "no room for a length", std::string("\x05", 1), nullptr },
    };
    for (const Case& c : cases) {
        // An exact-size copy, so that ASan sees a read past it.
        std::vector<UInt8> bytes(c.sample.begin(), c.sample.end());
        const CStringRef text = rurize::textOfTextSample(bytes.data(), bytes.size());
        EXPECT_EQ(utf8(text), c.text ? c.text : "(null)") << c.name;
    }
}

TEST(MovieTextSamples, CaptionWordsStopAtTheSampleAndAtAShortAtom)
{
    struct Case {
        const char* name;
        std::string sample;
        std::vector<UInt16> words;
    };
    // The atom is a four-byte size, the type 'cdat' and then byte pairs. Size 12 less the 8 header
    // bytes leaves two words; size 4 is smaller than the header and gives none. With the size
    // 0xFFFFFFFF the sample's end decides: three bytes remain, so one word is read and the odd
    // byte dropped.
    const Case cases[] = {
        { "two words",
            std::string("\x00\x00\x00\x0c"
                        "cdat\x94\x20\x94\x2c",
                12),
            { 0x9420, 0x942c } },
        { "size 4",
            std::string("\x00\x00\x00\x04"
                        "cdat\x94\x20",
                10),
            {} },
        { "size past the sample",
            std::string("\xff\xff\xff\xff"
                        "cdat\x94\x20\x80",
                11),
            { 0x9420 } },
        { "shorter than a header",
            std::string("\x00\x00\x00\x0c"
                        "cda",
                7),
            {} },
    };
    for (const Case& c : cases) {
        std::vector<UInt8> bytes(c.sample.begin(), c.sample.end());
        // The word already present stands for earlier captions. The function must append behind
        // it, so taking off the first element leaves just what this sample added.
        std::vector<UInt16> words { 0x1111 };
        rurize::appendClosedCaptionWords(bytes.data(), bytes.size(), words);
        words.erase(words.begin());
        EXPECT_EQ(words, c.words) << c.name;
    }
}

TEST(MovieTextSamples, LongLinkIsCutAtACharacterAndTheSampleStaysWhole)
{
    // 300 bytes: "http://x/" and then two-byte characters, so that byte 255 falls inside one.
    std::string url = "http://x/";
    while (url.size() < 300)
        url += "\xc3\xa9";
    for (const std::string& link : { std::string("http://example.invalid/a"), url }) {
        const std::vector<UInt8> sample = rurize::linkedChapterSample(str("Intro"), str(link.c_str()));
        // The length field counts a two-byte mark before the text, hence the 2 taken off. "Intro"
        // in UTF-16 is 10 bytes, so the field holds 12.
        const std::size_t n = (std::size_t(sample[0]) << 8 | sample[1]) - 2;
        EXPECT_EQ(n, 10u);
        // The box follows the two length bytes, the two-byte mark and the text: 2 + 2 + 10 puts it
        // at offset 14.
        const std::size_t box = 4 + n;
        const std::size_t boxSize = std::size_t(sample[box]) << 24 | std::size_t(sample[box + 1]) << 16
            | std::size_t(sample[box + 2]) << 8 | sample[box + 3];
        EXPECT_EQ(std::string(sample.begin() + long(box) + 4, sample.begin() + long(box) + 8), "href");
        const std::size_t m = sample[box + 12];
        // Besides the link the box holds 14 bytes: 8 of header, 4 before the length byte, that
        // byte itself and one after the link. The shorter link has 24 bytes, so its box has 38 and
        // the sample 14 + 38 = 52.
        EXPECT_EQ(boxSize, m + 14) << link.size();
        EXPECT_EQ(box + boxSize, sample.size()) << link.size();
        EXPECT_EQ(sample.size(), n + m + 18);
        // The link's length is stored in a single byte, which is why a longer link has to be cut.
        EXPECT_LE(m, 255u);
        const std::string stored(sample.begin() + long(box) + 13, sample.begin() + long(box) + 13 + long(m));
        EXPECT_EQ(link.compare(0, m, stored), 0);
        // A byte whose top two bits are both set begins a multi-byte UTF-8 character, so it must
        // not be the last one stored. The decoding below then checks that the whole piece survives
        // a round trip at the same length.
        EXPECT_NE(UInt8(stored.back()) & 0xC0, 0xC0) << "cut inside a character";
        EXPECT_EQ(utf8(CString::createFromBytes(
                           rurize::CBufferRef(new rurize::CBuffer(stored.data(), SInt32(m), true)),
                           CFIndex(m), kCFStringEncodingUTF8))
                      .size(),
            m);
    }
}

TEST(MovieText, ReadsTimedTextSubtitlesWithTheirTimes)
{
    CMovieInstanceRef movie = openMovie(subtitleMovie());
    ASSERT_GE(movie->getTextSampleCount(1), 2);
    // ffmpeg writes empty samples for the gaps: find the two with text.
    std::vector<std::pair<double, std::string>> shown;
    const SInt32 count = movie->getTextSampleCount(1);
    for (SInt32 k = 0; k < count; ++k) {
        // At a rate of 100 one frame is 0.01 seconds, which is why the times below are compared
        // with a tolerance of 0.011.
        CTimeCode time(100.0);
        CStringRef text;
        ASSERT_TRUE(movie->getTextSample(1, k, time, text));
        if (text && text->getLength() > 0)
            shown.emplace_back(time.getSeconds(), utf8(text));
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NEAR(shown[0].first, 0.5, 0.011);
    EXPECT_EQ(shown[0].second,
        "Gr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln");
    EXPECT_NEAR(shown[1].first, 2.0, 0.011);
    EXPECT_EQ(shown[1].second, "plain");

    // Both outputs start with leftovers to show that a failed read resets them: the time goes to
    // frame 0 and the text to an empty string, not to null. Sample indexes start at 0, so the
    // count itself is the first one past the end.
    CTimeCode time(25.0);
    time.setFrameNumber(77);
    CStringRef text = str("left over");
    EXPECT_FALSE(movie->getTextSample(1, count, time, text));
    EXPECT_EQ(time.getFrameNumber(), 0);
    EXPECT_EQ(utf8(text), "");
    // Tracks are numbered from 1 and this movie has one text track. Asking for a second gives
    // false and a count of 0, not an exception.
    EXPECT_FALSE(movie->getTextSample(2, 0, time, text));
    EXPECT_EQ(movie->getTextSampleCount(2), 0);
}

TEST(MovieText, ReadsLine21CaptionWords)
{
    CMovieInstanceRef movie = openMovie(captionMovie());
    ASSERT_GE(movie->getClosedCaptionSampleCount(1), 1);
    CTimeCode time(30.0);
    std::vector<UInt16> words;
    movie->getClosedCaptionSample(1, 0, time, words);
    ASSERT_GE(words.size(), 2u);
    // Each word is a field marker byte and the first of a caption pair, or a pair itself: the
    // codes of the caption file appear in them in order.
    std::string all;
    for (UInt16 w : words) {
        // Four hex digits, a space and the terminator take 6 of the 8 bytes.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x ", w);
        all += hex;
    }
    EXPECT_NE(all.find("9420"), std::string::npos) << all;
    EXPECT_EQ(time.getFrameNumber(), 0);

    const std::size_t before = words.size();
    movie->getClosedCaptionSample(1, movie->getClosedCaptionSampleCount(1), time, words);
    EXPECT_EQ(words.size(), before) << "an index past the end changes nothing";
    // A missing track throws here, unlike in getTextSample, which returns false; an index past the
    // end of an existing track is quietly ignored.
    EXPECT_THROW(movie->getClosedCaptionSample(2, 0, time, words), rurize::CException);
}

// The name serves three times: in the source fixture, in the flattened file and as the suffix of
// the test's name. It must differ from case to case.
struct ChapterCase {
    const char* name;
    bool linked;
};

class ChapterTracks : public ::testing::TestWithParam<ChapterCase>
{
};

TEST_P(ChapterTracks, FlattenedMovieCarriesTheChapters)
{
    const bool linked = GetParam().linked;
    CMovieInstanceRef movie = openMovie(plainMovie(GetParam().name));
    CMovieInstance::ChapterMap chapters { { at(0), str("Intro") }, { at(10), str("Sch\xc3\xb6n") } };
    CMovieInstance::LinkMap links;
    // The second title is emptied so that the link has to step in as the chapter's text, which is
    // what the read below expects. The first keeps its title beside its link.
    if (linked) {
        chapters[at(10)] = str("");
        links = { { at(0), str("http://example.invalid/intro") },
            { at(10), str("http://example.invalid/two") } };
    }
    Track track = movie->addChapterTrack(chapters, nullptr, 0, nullptr, links);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(bool(GetTrackEnabled(track)), linked);
    // Before flattening, the samples read back through the same calls.
    ASSERT_EQ(movie->getTextSampleCount(1), 2);
    CTimeCode time(25.0);
    CStringRef text;
    ASSERT_TRUE(movie->getTextSample(1, 1, time, text));
    EXPECT_EQ(utf8(text), linked ? "http://example.invalid/two" : "Sch\xc3\xb6n");
    EXPECT_NEAR(time.getSeconds(), 10.0, 0.001);

    const std::string out = scratch() / (std::string(GetParam().name) + ".mov");
    movie->flattenToFile(urlOf(out), 0);

    // grep reports failure when nothing matches, and nothing is the expected result with links;
    // "|| true" keeps the command itself successful.
    const std::string listed = lwtest::commandOutput("ffprobe -v error -show_chapters -of flat=s=_:h=0 '"
        + out + "' | grep -E 'start_time|end_time|title' || true");
    if (linked) {
        EXPECT_EQ(listed, "");
    } else {
        // A chapter ends where the next begins, and the last one ends with the movie: 0 to 10 and
        // 10 to 25 seconds.
        EXPECT_EQ(listed,
            "chapter_0_start_time=\"0.000000\"\nchapter_0_end_time=\"10.000000\"\n"
            "chapter_0_tags_title=\"Intro\"\nchapter_1_start_time=\"10.000000\"\n"
            "chapter_1_end_time=\"25.000000\"\nchapter_1_tags_title=\"Sch\xc3\xb6n\"\n");
    }
    const std::string boxes = lwtest::movieBoxTree(out);
    EXPECT_NE(boxes.find("moov/trak/udta/zbtx 12"), std::string::npos) << boxes;
    // The 'chap' reference is what marks a track as chapters for players, so it must be absent
    // when the links are there and ffprobe lists no chapters.
    EXPECT_EQ(boxes.find("tref/chap") != std::string::npos, !linked) << boxes;
    // Tracks: video, sound, chapters; the chapter track's header says in movie, and enabled only with links.
    const std::size_t third
        = boxes.find("moov/trak/tkhd", boxes.find("moov/trak/tkhd", boxes.find("moov/trak/tkhd") + 1) + 1);
    ASSERT_NE(third, std::string::npos) << boxes;
    // In a track header's flags 1 means enabled and 2 means in the movie, so 3 is both. The nine
    // characters include the line end, which keeps a longer number from passing.
    EXPECT_EQ(boxes.substr(boxes.find(" flags=", third), 9), linked ? " flags=3\n" : " flags=2\n") << boxes;

    CMovieInstanceRef reopened = openMovie(out);
    // The flattened file is read back by the wrapper too, since ffprobe shows no chapters in the
    // linked case. The first chapter has a title in both cases and so reads the same.
    EXPECT_EQ(reopened->findTextTrack('zbtx', SInt32('chap')), 1);
    ASSERT_TRUE(reopened->getTextSample(1, 0, time, text));
    EXPECT_EQ(utf8(text), "Intro");
}

// ffprobe's container tags, less the brand facts every movie file of its kind has.
std::map<std::string, std::string> formatTags(const std::string& path)
{
    std::istringstream lines(
        lwtest::commandOutput("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "'"));
    std::map<std::string, std::string> tags;
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so a value may contain more of them. Lines without one
        // carry no tag and are skipped.
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        if (equals == std::string::npos || key == "TAG:major_brand" || key == "TAG:minor_version"
            || key == "TAG:compatible_brands")
            continue;
        tags[key] = line.substr(equals + 1);
    }
    return tags;
}

// Container metadata as 'mdta' items.
std::string taggedMovie()
{
    return fixture("tagged.mov",
        "-f lavfi -i testsrc=size=160x120:rate=25:d=1 -c:v mjpeg -metadata title=Loops -metadata "
        "com.example.take=7 "
        "-metadata artist=Zo\xc3\xab -movflags use_metadata_tags");
}

TEST(MovieMetadata, MovieItemsElseTheVideoTracksItems)
{
    struct Case {
        const char* name;
        std::string path;
        std::map<std::string, std::string> expected;
    };
    // An empty expected "encoder" means that the item must exist with whatever value. Where the
    // text is given, as for the video track, it is compared in full.
    const Case cases[] = {
        { "movie items", taggedMovie(),
            { { "artist", "Zo\xc3\xab" }, { "com.example.take", "7" }, { "encoder", "" },
                { "title", "Loops" } } },
        // Without container metadata, the video track's description names its compressor.
        { "video track only",
            fixture("video-tags.mov",
                "-f lavfi -i testsrc=size=160x120:rate=25:d=1 -c:v mjpeg -fflags +bitexact -map_metadata -1"),
            { { "encoder", "Lavc mjpeg" } } },
        { "none",
            fixture("untagged.wav", "-f lavfi -i sine=d=1 -fflags +bitexact -map_metadata -1 -c:a pcm_s16le"),
            {} },
    };
    for (const Case& c : cases) {
        // Starts empty for every case, so that items of one movie cannot hide what the next one
        // lacks.
        std::map<std::string, std::string> metadata;
        openMovie(c.path)->copyMetadata(metadata);
        // The muxer's version says itself: only its presence is compared.
        if (metadata.count("encoder") && c.expected.count("encoder") && c.expected.at("encoder").empty())
            metadata["encoder"] = "";
        EXPECT_EQ(metadata, c.expected) << c.name;
    }
}

TEST(MovieMetadata, CopiedItemsSurviveFlattening)
{
    const std::string source = taggedMovie();
    // The target is written without container metadata, so whatever the flattened file shows
    // beyond that came from the copy.
    const std::string target = fixture("copy-target.mov",
        "-f lavfi -i testsrc=size=160x120:rate=25:d=1 -c:v mjpeg -fflags +bitexact -map_metadata -1");
    CMovieInstanceRef sourceMovie = openMovie(source);
    CMovieInstanceRef movie = openMovie(target);
    movie->copyMetadataFrom(sourceMovie->getMovie());
    const std::string out = scratch() / "metadata-copy.mov";
    movie->flattenToFile(urlOf(out), 0);
    const auto expected = formatTags(source);
    // Guards the comparison that follows: if the source had lost its own item, two equally poor
    // sets of tags would still be equal.
    ASSERT_TRUE(expected.count("TAG:com.example.take"));
    EXPECT_EQ(formatTags(out), expected);

    EXPECT_THROW(movie->copyMetadataFrom(nullptr), rurize::CException);
}

// The empty prefix leaves the suite's name as it is, and the generator ends each test's name with
// that of its case instead of an index. Such names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(, ChapterTracks,
    ::testing::Values(ChapterCase { "plain", false }, ChapterCase { "linked", true }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
