// Movies assembled from others: track copies answering picture questions from their source, and
// surround groups built from a description file naming one sound file per channel.

#include "CException.h"
#include "CSurroundGroupMovieInstance.h"
#include "CTrackCopyMovieInstance.h"
#include "CURL.h"

#include <QuickTime/MovieEditing.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

using rurize::CMovieInstanceRef;
using rurize::CString;
using rurize::CStringRef;

// One directory, made on the first call and shared by all the tests, so a file that one test makes
// is found again by the next. Helpers that skip existing files rely on this, and two different
// contents must not share a name.
lwtest::ScratchDir& scratch()
{
    static lwtest::ScratchDir dir;
    return dir;
}

CURLRef urlOf(const std::string& path)
{
    return CURLRef(new CURL(CStringRef(new CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

// One second of sine per channel, each at its own pitch: a bare sound file (WAV unless said) made
// by sox once.
std::string monoFile(
    const std::string& name, int frequency, int channels = 1, const std::string& type = "wav")
{
    // Only the name and type identify the file; pitch and channel count do not. A second call for
    // "L" with another frequency would return the first file unchanged.
    const std::string path = scratch() / (name + "." + type);
    if (!std::ifstream(path))
        lwtest::commandOutput("sox -n -r 48000 -b 16 -c " + std::to_string(channels) + " '" + path
            + "' synth 1 sine " + std::to_string(frequency) + " 2>/dev/null");
    return path;
}

// The samples of a file's sound stream, as 16-bit integers.
std::vector<std::int16_t> samplesOf(const std::string& path, int stream = 0)
{
    // The stream number counts sound streams only, from zero, so a picture track does not shift
    // it. Decoding to one raw format lets WAV, AIFF and movie samples be compared directly.
    return lwtest::samplesOf<std::int16_t>(lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path
        + "' -map 0:a:" + std::to_string(stream) + " -f s16le - 2>/dev/null"));
}

std::string pictureMovie()
{
    const std::string path = scratch() / "picture.mov";
    if (!std::ifstream(path))
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:d=1 -c:v mjpeg '" + path
            + "'");
    return path;
}

// A description file written by Python's plist writer from a dictionary given as Python text.
std::string description(const std::string& name, const std::string& dictionary)
{
    const std::string path = scratch() / name;
    // The dictionary text is pasted into a Python program inside a single-quoted shell argument,
    // so it must not contain single quotes. The file is rewritten on each call.
    lwtest::commandOutput("python3 -c 'import plistlib,sys; open(sys.argv[1], \"wb\").write(plistlib.dumps("
        + dictionary + "))' '" + path + "'");
    return path;
}

// Makes a Python string literal of a path. Nothing is escaped, so the path must not hold double
// quotes or backslashes.
std::string q(const std::string& path)
{
    return "\"" + path + "\"";
}

// The labels of each sound track's channel descriptions, in track order.
std::vector<std::vector<UInt32>> audioTrackLabels(Movie movie)
{
    std::vector<std::vector<UInt32>> labels;
    // Track indexes start at 1, and the null track returned past the last one ends the loop.
    for (long i = 1; Track track = GetMovieIndTrackType(movie, i, 'soun', movieTrackMediaType); ++i) {
        Handle description = NewHandle(0);
        GetMediaSampleDescription(GetTrackMedia(track), 1, description);
        ByteCount size = 0;
        std::vector<UInt32> trackLabels;
        auto sound = reinterpret_cast<SoundDescriptionHandle>(description);
        // The layout varies in length, so its size is asked for first. A track without one still
        // adds an empty list, which keeps the result's positions in step with the sound tracks.
        if (QTSoundDescriptionGetPropertyInfo(sound, 'sdes', 'clay', nullptr, &size, nullptr) == noErr) {
            std::vector<UInt8> bytes(size);
            QTSoundDescriptionGetProperty(sound, 'sdes', 'clay', size, bytes.data(), nullptr);
            const auto* layout = reinterpret_cast<const AudioChannelLayout*>(bytes.data());
            for (UInt32 c = 0; c < layout->mNumberChannelDescriptions; ++c)
                trackLabels.push_back(layout->mChannelDescriptions[c].mChannelLabel);
        }
        DisposeHandle(description);
        labels.push_back(trackLabels);
    }
    return labels;
}

TEST(SurroundGroup, SixChannelsAndAPictureInLabelOrder)
{
    // Keys are channel labels written as decimal text, with -1 for the picture. The LFE file is an
    // AIFF so that both file types pass through one group.
    const std::string file = description("five-one.plist",
        "{\"metafile-type\": \"surround-group\", \"1\": " + q(monoFile("L", 300))
            + ", \"2\": " + q(monoFile("R", 400)) + ", \"3\": " + q(monoFile("C", 500)) + ", \"4\": "
            + q(monoFile("LFE", 60, 1, "aiff")) + ", \"5\": " + q(monoFile("Ls", 600)) + ", \"6\": "
            + q(monoFile("Rs", 700)) + ", \"-1\": " + q(pictureMovie()) + ", \"comment\": \"ignored\"}");
    try {
        rurize::CSurroundGroupMovieInstance group(urlOf(file));
        std::vector<SInt32> opened;
        for (const auto& [label, member] : group.getMembers())
            opened.push_back(label);
        // Neither numeric nor file order: centre (3) comes between left (1) and right (2), LFE (4)
        // follows the surrounds, and the picture is last.
        EXPECT_EQ(opened, (std::vector<SInt32> { 1, 3, 2, 5, 6, 4, -1 }));
        ASSERT_EQ(GetMovieTrackCount(group.getMovie()), 7);
        EXPECT_EQ(audioTrackLabels(group.getMovie()),
            (std::vector<std::vector<UInt32>> { { 1 }, { 3 }, { 2 }, { 5 }, { 6 }, { 4 } }));
        EXPECT_TRUE(group.hasVideo());

        // Each sound track holds its WAV or AIFF file's samples, as stored.
        const std::string out = scratch() / "five-one.mov";
        group.flattenToFile(urlOf(out), 0);
        const std::vector<std::int16_t> left = samplesOf(monoFile("L", 300));
        // One second at 48000 Hz. Without this check, two empty results from a failed tool would
        // compare as equal.
        ASSERT_EQ(left.size(), 48000u);
        EXPECT_EQ(samplesOf(out, 0), left);
        // Stream 5 is the sixth sound track, which holds label 4, the LFE.
        EXPECT_EQ(samplesOf(out, 5), samplesOf(monoFile("LFE", 60, 1, "aiff")));
        const std::string info
            = lwtest::commandOutput("mediainfo --Inform='Audio;%ChannelLayout%\\n' '" + out + "'");
        EXPECT_EQ(info, "L\nC\nR\nLs\nRs\nLFE\n\n"); // the picture track says nothing
    } catch (const rurize::CException& e) {
        FAIL() << e.getMessage();
    }
}

TEST(SurroundGroup, StereoMemberKeepsTheChannelOnItsSide)
{
    // The map sorts 4 before 5, yet the surround track is expected first, so the group's order
    // does not come from the map's.
    std::map<SInt32, CURLRef> members { { 5, urlOf(monoFile("stereo", 440, 2)) },
        { 4, urlOf(monoFile("LFE", 60)) } };
    try {
        rurize::CSurroundGroupMovieInstance group(members);
        // Label 5 is left surround, so the stereo file's left channel takes it and its right
        // channel gets 0, the unused label.
        EXPECT_EQ(audioTrackLabels(group.getMovie()), (std::vector<std::vector<UInt32>> { { 5, 0 }, { 4 } }));
    } catch (const rurize::CException& e) {
        FAIL() << e.getMessage();
    }
}

TEST(SurroundGroup, DescriptionsThatAreNotOneGiveAnEmptyMovie)
{
    // A usable sound file goes into each description, so a movie left empty is due to the
    // description itself and not to a missing member.
    const std::string left = q(monoFile("L", 300));
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        { "other type",
            description("other.plist", "{\"metafile-type\": \"stereo-group\", \"1\": " + left + "}") },
        { "case differs",
            description("case.plist", "{\"metafile-type\": \"Surround-Group\", \"1\": " + left + "}") },
        { "no type", description("none.plist", "{\"1\": " + left + "}") },
        { "not a dictionary", description("array.plist", "[\"surround-group\", " + left + "]") },
        { "missing file", scratch() / "absent.plist" },
    };
    for (const auto& c : cases) {
        // There is no try block here: a rejected or absent description must give an empty group,
        // and an exception would fail the test.
        rurize::CSurroundGroupMovieInstance group(urlOf(c.path));
        EXPECT_EQ(GetMovieTrackCount(group.getMovie()), 0) << c.name;
        EXPECT_TRUE(group.getMembers().empty()) << c.name;
    }
}

TEST(TrackCopy, CopiesEveryTrackAndAsksTheSourceAboutPictures)
{
    const std::string path = scratch() / "three.mov";
    // One 176x144 picture and two sine tracks, three tracks in all.
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25:d=1 -f lavfi -i "
        "sine=d=1 -f lavfi -i sine=f=880:d=1 -map 0 -map 1 -map 2 -c:v mjpeg -c:a pcm_s16le "
        "-field_order tt '"
        + path + "'");
    try {
        CMovieInstanceRef source(new rurize::CMovieInstance(urlOf(path), false, 5, false));
        ASSERT_EQ(GetMovieTrackCount(source->getMovie()), 3);
        rurize::CTrackCopyMovieInstance copy(source);
        EXPECT_EQ(GetMovieTrackCount(copy.getMovie()), 3);
        EXPECT_EQ(copy.getFieldDominance(), source->getFieldDominance());
        const rurize::CRect bounds = copy.getNaturalBounds();
        EXPECT_EQ(bounds.width(), source->getNaturalBounds().width());
        // A fixed number, so that the copy and its source cannot agree merely by both having empty
        // bounds.
        EXPECT_EQ(bounds.height(), 144);
        EXPECT_EQ(copy.getSourceObjectRef(), source);

        // An empty source must be refused by the constructor. The braces keep this an expression;
        // with parentheses it would be read as a declaration.
        EXPECT_THROW(rurize::CTrackCopyMovieInstance { CMovieInstanceRef() }, rurize::CException);
    } catch (const rurize::CException& e) {
        FAIL() << e.getMessage();
    }
}

} // namespace
