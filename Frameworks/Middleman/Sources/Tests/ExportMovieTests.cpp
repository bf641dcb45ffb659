// The movie exports' questions about their targets, over movies that ffmpeg makes in the test:
// which formats can carry sound, which files are DV streams (by Finder type or by content), and
// which movies can take a new sound track in place.
#include "ExportManager.h"

#include <CoreServices/FileRefs.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Skips its tests when ffmpeg cannot be found, since their movies are made on the spot. The format
// test below needs no files and therefore stands outside this fixture.
class ExportMovieTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ffmpeg is not installed";
    }
    // A half-second movie from ffmpeg's test sources; arguments go between the inputs and the file.
    std::string ffmpeg(const std::string& name, const std::string& arguments)
    {
        const std::string file = path(name);
        // The tool's output is not looked at; whether the file can be opened afterwards decides.
        // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        lwtest::commandOutput("ffmpeg -v error -y " + arguments + " '" + file + "' 2>&1");
        EXPECT_TRUE(std::ifstream(file).good()) << name;
        return file;
    }
    std::string path(const std::string& name) const { return (scratch.path() / name).string(); }

    lwtest::ScratchDir scratch;
};

// A file that cannot be opened reads as an empty string, which lets the missing-file case further
// down compare before and after like the others.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both sources run without end, so each command needs its own -t. The trailing spaces let the
// pieces be joined; the order of joining sets the input numbers that -map uses, with the video as
// 0 and the tones from 1.
const std::string kVideo = "-f lavfi -i testsrc=size=64x48:rate=10 ";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

// The answer comes from the last extension, in either case: "movie.mp4.mov" counts as mov. A path
// without an extension is accepted, an empty path is not. None of these files needs to exist.
TEST(ExportMovieFormats, OnlyContainersThatCannotCarrySoundAreRefused)
{
    struct Case {
        const char* path;
        bool canHaveAudio;
    } const cases[] = {
        { "", false },
        { "/movies/movie", true },
        { "/movies/movie.mov", true },
        { "/movies/movie.MP4", false },
        { "/movies/movie.mp4", false },
        { "/movies/movie.m2v", false },
        { "/movies/movie.M2V", false },
        { "/movies/movie.mp4.mov", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportManager::getQTFormatCanHaveAudio(QString::fromLatin1(c.path)), c.canHaveAudio)
            << c.path;
}

TEST_F(ExportMovieTest, DVStreamsAreKnownByTheirFinderTypeOrTheirContent)
{
    // The size, rate and pixel format are spelled out because the DV encoder takes only the fixed
    // DV picture formats, and the test source's 64 by 48 is not one of them.
    const std::string raw
        = ffmpeg("raw.dv", kVideo + "-t 0.2 -s 720x576 -r 25 -c:v dvvideo -pix_fmt yuv420p -f dv");
    const std::string renamed = path("raw.mov");
    // The same bytes under a .mov name show that the content decides and not the extension.
    std::filesystem::copy_file(raw, renamed);
    const std::string movie = ffmpeg("plain.mov", kVideo + "-t 0.5 -c:v mpeg4");
    // A copy of the plain movie, whose content is not DV. If it is recognised, that can come only
    // from the type code set below.
    const std::string typed = path("typed.mov");
    std::filesystem::copy_file(movie, typed);
    // The Finder information: the type code first, big-endian.
    std::array<UInt8, 32> finderInfo {};
    finderInfo[0] = 'd', finderInfo[1] = 'v', finderInfo[2] = 'c', finderInfo[3] = '!';
    attrlist attributes { ATTR_BIT_MAP_COUNT, 0, ATTR_CMN_FNDRINFO, 0, 0, 0, 0 };
    // A file system may refuse the attribute, so the result is kept and the Finder check at the
    // end runs only if the call succeeded.
    const bool typedByFinder
        = setattrlist(typed.c_str(), &attributes, finderInfo.data(), finderInfo.size(), 0) == 0;

    struct Case {
        const char* what;
        std::string path;
        bool isDV;
    } const cases[] = {
        { "a raw DV stream", raw, true },
        { "a raw DV stream under a movie's name", renamed, true },
        { "a movie", movie, false },
        { "a file that is not there", path("missing.dv"), false },
        { "no path", "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportManager::getOriginalIsDVStream(QString::fromStdString(c.path)), c.isDV) << c.what;
    if (typedByFinder) {
        EXPECT_TRUE(ExportManager::getOriginalIsDVStream(QString::fromStdString(typed))) << "the Finder type";
    }
}

// One sound track or none can be updated; with three the answer is no whichever track is asked
// for, 0 or 1. A text file with a movie's name and a missing file are refused as well.
TEST_F(ExportMovieTest, AMovieCanBeUpdatedUnlessItHasTwoAudioTracks)
{
    // Every sound track enabled (ffmpeg enables only the default one of each kind).
    const std::string threeTracks = ffmpeg("three.mov",
        kVideo + kTone + kTone + kTone
            + "-t 0.5 -map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a pcm_s16be -disposition:a default");
    const std::string oneTrack
        = ffmpeg("one.mov", kVideo + kTone + "-t 0.5 -map 0 -map 1 -c:v mpeg4 -c:a pcm_s16be");
    const std::string videoOnly = ffmpeg("video.mov", kVideo + "-t 0.5 -c:v mpeg4");
    const std::string text = path("notes.mov");
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the cases run.
    std::ofstream(text) << "not a movie";
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t track;
        bool canUpdate;
    } const cases[] = {
        { "one sound track", oneTrack, 0, true },
        { "no sound track: a new one is made", videoOnly, 0, true },
        { "three sound tracks", threeTracks, 0, false },
        { "three sound tracks, the second asked for", threeTracks, 1, false },
        { "not a movie", text, 0, false },
        { "no file", path("missing.mov"), 0, false },
    };
    for (const Case& c : cases) {
        // The question must not change its target, so the whole file is compared byte for byte,
        // including when the answer is yes.
        const std::string before = readAll(c.path);
        EXPECT_EQ(ExportManager::canUpdateQTFile(QString::fromStdString(c.path), c.track), c.canUpdate)
            << c.what;
        EXPECT_EQ(readAll(c.path), before) << c.what << ": untouched";
    }
}

} // namespace
