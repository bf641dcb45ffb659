// Track copies, sections and flattening: every movie written here is read back by ffprobe (and
// mediainfo and a box reader of our own) and its copied range compared with the source's.

#include "CException.h"
#include "CIOStreamDataHandler.h"
#include "CMovieInstance.h"
#include "CURL.h"

#include <MovieBoxTree.h>
#include <MovieFixtures.h>
#include <QuickTime/MovieEditing.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <AudioUnit/ComponentDispatch.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <utility>

namespace
{

namespace fs = std::filesystem;

// Two seconds of intra-coded video at 25 frames per second, 48 kHz big-endian sound and a
// timecode track starting at 01:00:00:00 that the video refers to; a title in the movie's user
// data.
const std::string& sourceMovie()
{
    // Declared before path, because the lambda below writes into this directory. Both are static,
    // so ffmpeg runs once, on the first call, and every later caller gets the same file. Tests
    // must therefore treat it as read-only and write their results to a scratch directory of their
    // own.
    static lwtest::ScratchDir scratch;
    static const std::string path = [] {
        const std::string file = scratch / "source.mov";
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:d=2 -f lavfi "
            "-i sine=f=440:r=48000:d=2 -c:v mjpeg -q:v 5 -c:a pcm_s16be -timecode 01:00:00:00 -metadata "
            "title=Loops '"
            + file + "'");
        return file;
    }();
    return path;
}

CURLRef urlOf(const std::string& path)
{
    return CURLRef(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

// Each call builds a separate instance. A test can cut the tracks of one and still hold another on
// the same file that plays as it was stored.
rurize::CMovieInstanceRef openMovie(const std::string& path)
{
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(urlOf(path), false, 5, false));
}

// A file that cannot be opened gives an empty string, so a vanished file fails a comparison with
// its old contents instead of throwing.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing key gives "(none)" rather than an empty string, so a failed comparison shows that the
// entry was absent.
std::string text(const std::map<std::string, std::string>& entries, const std::string& key)
{
    const auto found = entries.find(key);
    return found == entries.end() ? "(none)" : found->second;
}

// A missing key gives -1, which no expected duration or start time here comes near. A value that
// is present but does not start with a number makes std::stod throw, which also fails the test.
double number(const std::map<std::string, std::string>& entries, const std::string& key)
{
    const auto found = entries.find(key);
    return found == entries.end() ? -1.0 : std::stod(found->second);
}

// The packet hashes of the video stream between two times (seconds), in order.
std::vector<std::string> videoPacketHashes(const std::string& path, double from, double to)
{
    // With -c copy the packets are hashed as they are stored, without decoding, so equal hashes
    // mean the same coded bytes in both files.
    const std::string text
        = lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f framemd5 - ");
    std::vector<std::string> hashes;
    std::istringstream lines(text);
    std::string line;
    // Set by the "#tb 0:" header line, which framemd5 prints ahead of the packets. Their times are
    // counted in these units, so 13 units of 1/25 make 0.52 seconds.
    double timeBase = 0;
    while (std::getline(lines, line)) {
        int num = 0, den = 0;
        if (std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den) == 2 && den > 0)
            timeBase = double(num) / den;
        if (line.empty() || line[0] == '#')
            continue;
        // stream, dts, pts, duration, size, hash
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        // framemd5 pads its columns with blanks. They are cut from the front of each field so that
        // hashes of packets with different column widths still compare equal.
        while (std::getline(parts, field, ','))
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() < 6)
            continue;
        const double pts = std::stod(fields[2]) * timeBase;
        // The small slack is added on both sides, so a packet lying exactly on a bound is taken at
        // from and left out at to, even if the product came out a hair low. For 0.5 to 1.5 at 25
        // frames per second this picks frames 13 (0.52) to 37 (1.48).
        if (pts + 1e-9 >= from && pts + 1e-9 < to)
            hashes.push_back(fields[5]);
    }
    return hashes;
}

// The raw 16-bit samples without any header, so a time in the movie can be turned straight into a
// byte offset into the result.
std::string decodedSound(const std::string& path)
{
    return lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16be -");
}

// One range to copy: srcIn up to but not including srcOut, placed at dstIn in the new movie. A
// negative srcOut means the end of the source, which the test turns into 1200, the two seconds at
// 600 units each.
struct CopyCase {
    const char* name;
    TimeValue srcIn, srcOut, dstIn; // the source movie's scale, 600
};

const CopyCase kCopyCases[] = {
    { "whole", 0, -1, 0 },
    { "middle", 300, 900, 0 },
    { "to the end, later", 240, -1, 600 },
};

} // namespace

TEST(MovieEditing, CopiedTracksFlattenToWhatTheProbeAndTheSourceAgreeOn)
{
    const auto source = openMovie(sourceMovie());
    Movie from = source->getMovie();
    // The numbers in kCopyCases and the divisions by 600 below hold only at this scale, so the
    // test stops here if the file opens with another one.
    ASSERT_EQ(GetMovieTimeScale(from), 600);
    lwtest::ScratchDir scratch;
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        const rurize::CMovieInstanceRef copy(new rurize::CMovieInstance(false));
        // The order matters: the tracks are written in the order they were copied, and the checks
        // on streams[0], [1] and [2] rely on it.
        for (const OSType type : { OSType('vide'), OSType('soun'), OSType('tmcd') }) {
            Track track = GetMovieIndTrackType(from, 1, type, movieTrackMediaType);
            ASSERT_TRUE(track);
            copy->copyTrack(track, nullptr, 0, c.srcIn, c.srcOut, c.dstIn, true);
        }
        const TimeValue srcOut = c.srcOut < 0 ? 1200 : c.srcOut;
        const double seconds = (srcOut - c.srcIn) / 600.0;
        // The empty lead before dstIn counts as part of the movie. For "to the end, later" that is
        // 600 + 1200 - 240 = 1560.
        EXPECT_EQ(GetMovieDuration(copy->getMovie()), c.dstIn + srcOut - c.srcIn);

        const std::string out = scratch / (std::string(c.name) + ".mov");
        copy->flattenToFile(urlOf(out), 0);
        const auto streams = lwtest::MovieFixtures::probe(out);
        ASSERT_EQ(streams.size(), 3u);
        EXPECT_EQ(text(streams[0], "codec_name"), "mjpeg");
        EXPECT_EQ(text(streams[1], "codec_name"), "pcm_s16be");
        EXPECT_EQ(text(streams[2], "codec_tag_string"), "tmcd");
        // A video frame lasts 0.04 seconds, so the video may be off by one frame where the range
        // cuts through one, as 300 does in "middle" (frame 12 covers 288 to 312). Sound is held to
        // a millisecond.
        EXPECT_NEAR(number(streams[0], "duration"), seconds, 0.041);
        EXPECT_NEAR(number(streams[1], "duration"), seconds, 0.001);
        // The timecode sample is the source's own: readers take the start from it.
        EXPECT_EQ(text(streams[2], "tags_timecode"), "01:00:00:00");

        // The copied range is the source's, byte for byte.
        EXPECT_EQ(videoPacketHashes(out, 0, 100),
            videoPacketHashes(sourceMovie(), c.srcIn / 600.0, srcOut / 600.0));
        const std::string sound = decodedSound(sourceMovie());
        const std::string copied = decodedSound(out);
        // 48000 samples per second over 600 units is 80 samples per unit, of 2 bytes each in a
        // single channel. For "middle" the range starts at byte 48000 and is 96000 bytes long.
        const size_t first = size_t(c.srcIn) * 80 * 2, length = size_t(srcOut - c.srcIn) * 80 * 2;
        ASSERT_GE(copied.size(), length);
        // Compared from the back of the decoded sound, so whatever a reader puts out for the empty
        // lead of a later dstIn does not shift the range. Comparing inside EXPECT_TRUE keeps the
        // raw samples out of a failure message.
        EXPECT_TRUE(copied.compare(copied.size() - length, length, sound, first, length) == 0);
    }
}

TEST(MovieEditing, EditListsFollowTheMovieTimeScale)
{
    // A file's own video track with [0.4, 0.8) cut, and a new movie's copy of the sound from
    // 0.4 on that starts 1.0 in.
    const auto file = openMovie(sourceMovie());
    Movie from = file->getMovie();
    ASSERT_EQ(GetMovieTimeScale(from), 600);
    Track video = GetMovieIndTrackType(from, 1, 'vide', movieTrackMediaType);
    Track sound = GetMovieIndTrackType(from, 1, 'soun', movieTrackMediaType);
    // Start and length, not start and end: 240 units from 240 on. Only the video track gets
    // shorter, to 1.6 seconds; the sound still holds the movie at 2.0.
    ASSERT_EQ(DeleteTrackSegment(video, 240, 240), noErr);
    const rurize::CMovieInstanceRef copy(new rurize::CMovieInstance(false));
    // 240 to the end is 960 units, or 1.6 seconds. Placed at 600 they make a movie of 2.6 seconds
    // whose track offset is 1.0.
    copy->copyTrack(sound, nullptr, 0, 240, -1, 600, true);
    Movie late = copy->getMovie();
    Track copied = GetMovieIndTrack(late, 1);
    ASSERT_TRUE(copied);

    // Times are kept in seconds so that one row serves at every scale tried below. The movies and
    // tracks are borrowed from file and copy, which stay alive for the whole test.
    struct Expected {
        const char* name;
        Movie movie;
        Track track;
        double offsetSeconds, durationSeconds, movieSeconds;
    };
    const Expected tracks[] = {
        { "edited file track", from, video, 0.0, 1.6, 2.0 },
        { "file track copied from", from, sound, 0.0, 2.0, 2.0 },
        { "copy with a lead", late, copied, 1.0, 1.6, 2.6 },
    };
    // Up, down to a scale coarser than the file's (every edit still falls on its units), and back:
    // each edit keeps its place and length in seconds.
    for (const TimeScale scale : { 48000, 25, 2500, 600, 48000 }) {
        // The first two rows share a movie, so the second sets a scale that is already in force,
        // which must change nothing either.
        for (const Expected& t : tracks) {
            SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(scale));
            SetMovieTimeScale(t.movie, scale);
            ASSERT_EQ(GetMovieTimeScale(t.movie), scale);
            // At scale 25 the lead of 1.0 is 25 units, 1.6 seconds are 40 and 2.6 are 65. Rounding
            // is needed because products such as 1.6 * scale may land just under the whole number
            // in floating point.
            EXPECT_EQ(GetTrackOffset(t.track), std::lround(t.offsetSeconds * scale));
            EXPECT_EQ(GetTrackDuration(t.track), std::lround(t.durationSeconds * scale));
            EXPECT_EQ(GetMovieDuration(t.movie), std::lround(t.movieSeconds * scale));
        }
    }

    // Written at the new scale, other readers see the same times.
    lwtest::ScratchDir scratch;
    // Both movies are flattened at 48000, the last scale of the loop, and not at the 600 they
    // began with.
    const std::string cut = scratch / "cut.mov", shifted = scratch / "shifted.mov";
    file->flattenToFile(urlOf(cut), 0);
    copy->flattenToFile(urlOf(shifted), 0);
    const auto cutStreams = lwtest::MovieFixtures::probe(cut);
    ASSERT_GE(cutStreams.size(), 2u);
    EXPECT_NEAR(number(cutStreams[0], "duration"), 1.6, 0.041);
    EXPECT_NEAR(number(cutStreams[1], "duration"), 2.0, 0.001);
    const auto shiftedStreams = lwtest::MovieFixtures::probe(shifted);
    ASSERT_EQ(shiftedStreams.size(), 1u);
    EXPECT_NEAR(number(shiftedStreams[0], "start_time"), 1.0, 0.001);
    EXPECT_NEAR(number(shiftedStreams[0], "duration"), 1.6, 0.001);
}

// The two messages also fix the order of steps inside copyTrack: a null track is reported by the
// settings step, before its media is asked for, while a track that exists but has no media gets
// past that step.
TEST(MovieEditing, CopyingATrackReportsWhatCannotBeMade)
{
    const rurize::CMovieInstanceRef copy(new rurize::CMovieInstance(false));
    lwtest::expectFailure([&] { copy->copyTrack(nullptr, nullptr, 0, 0, -1, 0, true); }, 1,
        "CopyTrackSettings failed - status: -2009");
    // A new track of a source without media has nothing to copy.
    const rurize::CMovieInstanceRef other(new rurize::CMovieInstance(false));
    // NewMovieTrack makes the track alone; media has to be added by a call of its own, which is
    // left out here on purpose.
    Track bare = NewMovieTrack(other->getMovie(), 0, 0, 256);
    lwtest::expectFailure(
        [&] { copy->copyTrack(bare, nullptr, 0, 0, -1, 0, true); }, 2, "Error: sourceMedia is null!");
}

TEST(MovieEditing, SectionsStartOnTimecodeFramesAndKeepSettingsAndUserData)
{
    const auto source = openMovie(sourceMovie());
    Movie from = source->getMovie();
    // Differs from the 600 the file opens with, so the section can only end up at 2500 by taking
    // the scale over from its source.
    SetMovieTimeScale(from, 2500);
    Handle note = NewHandle(5);
    std::memcpy(*note, "hello", 5);
    ASSERT_EQ(AddUserData(GetMovieUserData(from), note, 'note'), noErr);
    // The handle can go at once: the count and the flattened box checked further down show that
    // the item outlives it.
    DisposeHandle(note);
    // An odd selection set beforehand, so that the checks after copySection can tell that the
    // source's selection is left as it was found.
    SetMovieSelection(from, 7, 11);

    // Frame 10 at 25 frames per second is 0.4 seconds, counted from the start of the movie and not
    // from the 01:00:00:00 of its timecode track. With a length of one second the section covers
    // 0.4 to 1.4, or 2500 units at the new scale.
    const CTimeCode start(25.0, 0, 0, 0, 10, false);
    const CTimeCode duration(25.0, 0, 0, 1, 0, false);
    const rurize::CMovieInstanceRef section = source->copySection(start, duration);
    Movie copy = section->getMovie();
    EXPECT_EQ(GetMovieTimeScale(copy), 2500);
    EXPECT_EQ(GetMovieTrackCount(copy), 3);
    EXPECT_EQ(GetMovieDuration(copy), 2500);
    EXPECT_EQ(CountUserDataType(GetMovieUserData(copy), 'note'), 1);
    TimeValue selection = 0, selectionLength = 0;
    GetMovieSelection(from, &selection, &selectionLength);
    EXPECT_EQ(selection, 7);
    EXPECT_EQ(selectionLength, 11);

    lwtest::ScratchDir scratch;
    const std::string out = scratch / "section.mov";
    section->flattenToFile(urlOf(out), 0);
    const auto streams = lwtest::MovieFixtures::probe(out);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(text(streams[2], "tags_timecode"), "01:00:00:00");
    EXPECT_EQ(videoPacketHashes(out, 0, 100), videoPacketHashes(sourceMovie(), 0.4, 1.4));
    // The 13 is the size of the box: 8 bytes of header and the 5 bytes of "hello".
    EXPECT_NE(lwtest::movieBoxTree(out).find("moov/udta/note 13"), std::string::npos);

    // A default CTimeCode has no usable frame rate. Start and duration are tried one at a time,
    // each with a good partner, so that both are shown to be checked.
    for (const auto& [a, b] : { std::pair { CTimeCode(), duration }, std::pair { start, CTimeCode() } })
        lwtest::expectFailure([&] { source->copySection(a, b); }, 1, "bad frame rate");
}

// The first item of a type as bytes; indexes count from 1. A missing item and an empty one both
// come back as an empty vector, so callers that depend on the item being there have to check for
// that.
std::vector<UInt8> userDataItem(UserData data, OSType type)
{
    Handle item = NewHandle(0);
    std::vector<UInt8> bytes;
    // The call sizes the handle to fit the item and may move its block, which is why *item is read
    // only after it has returned.
    if (GetUserDataItem(data, item, 0, type, 1) == noErr)
        bytes.assign(reinterpret_cast<UInt8*>(*item), reinterpret_cast<UInt8*>(*item) + GetHandleSize(item));
    DisposeHandle(item);
    return bytes;
}

TEST(MovieEditing, TrackReferencesFollowCopiesAndFlattens)
{
    const auto source = openMovie(sourceMovie());
    Movie from = source->getMovie();
    Track video = GetMovieIndTrackType(from, 1, 'vide', movieTrackMediaType);
    Track sound = GetMovieIndTrackType(from, 1, 'soun', movieTrackMediaType);
    Track timecode = GetMovieIndTrackType(from, 1, 'tmcd', movieTrackMediaType);
    // The file's own reference, as read.
    ASSERT_EQ(GetTrackReferenceCount(video, 'tmcd'), 1);
    // The reference is handed back as the Track itself, so it can be compared directly with the
    // timecode track found by type.
    EXPECT_EQ(GetTrackReference(video, 'tmcd', 1), timecode);
    EXPECT_EQ(GetTrackReferenceCount(sound, 'tmcd'), 0);

    lwtest::ScratchDir scratch;
    // Each case is a function, so its movie is built inside the loop, under the case's trace. The
    // lambdas capture by reference and need source and its tracks to outlive the loop.
    struct Case {
        const char* name;
        std::function<rurize::CMovieInstanceRef()> make;
    };
    const Case cases[] = {
        // Copied tracks carry no reference: the flatten links the video to the timecode.
        { "track copies",
            [&] {
                const rurize::CMovieInstanceRef copy(new rurize::CMovieInstance(false));
                copy->copyTrack(timecode, nullptr, 0, 0, -1, 0, true);
                copy->copyTrack(sound, nullptr, 0, 0, -1, 0, true);
                copy->copyTrack(video, nullptr, 0, 0, -1, 0, true);
                return copy;
            } },
        // A section keeps the file's reference between its copies.
        { "section",
            [&] {
                return source->copySection(
                    CTimeCode(25.0, 0, 0, 0, 0, false), CTimeCode(25.0, 0, 0, 1, 0, false));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rurize::CMovieInstanceRef copy = c.make();
        const std::string out = scratch / (std::string(c.name) + ".mov");
        copy->flattenToFile(urlOf(out), 0);
        const std::string tree = lwtest::movieBoxTree(out);
        // The reference holds a track ID, which depends on the order of the tracks. The first case
        // copies the timecode before the others, giving ID 1; in the section it stays behind video
        // and sound, giving ID 3. The sizes are 8 bytes of header plus one 4-byte ID, 12 in all,
        // and 20 with the tref box around it.
        const bool timecodeFirst = std::string(c.name) == "track copies";
        EXPECT_NE(
            tree.find(timecodeFirst ? "moov/trak/tref/tmcd 12 ids=1\n" : "moov/trak/tref/tmcd 12 ids=3\n"),
            std::string::npos)
            << tree;
        const size_t first = tree.find("moov/trak/tref 20\n");
        EXPECT_NE(first, std::string::npos) << tree;
        // Searching on from just past the first hit shows that no second track was given a
        // reference, the sound in particular.
        EXPECT_EQ(tree.find("moov/trak/tref ", first + 1), std::string::npos) << "one track refers\n" << tree;
        const auto streams = lwtest::MovieFixtures::probe(out);
        for (const auto& stream : streams) {
            // The tag is looked for on the video stream, not on the timecode stream: ffprobe puts
            // it there by following the reference.
            if (text(stream, "codec_type") == "video") {
                EXPECT_EQ(text(stream, "tags_timecode"), "01:00:00:00");
            }
        }

        // Read back: the reference names the flattened timecode track.
        const auto reopened = openMovie(out);
        Track readVideo = GetMovieIndTrackType(reopened->getMovie(), 1, 'vide', movieTrackMediaType);
        EXPECT_EQ(GetTrackReference(readVideo, 'tmcd', 1),
            GetMovieIndTrackType(reopened->getMovie(), 1, 'tmcd', movieTrackMediaType));
    }
}

TEST(MovieEditing, TrackReferencesAreKeptPerKindAndDropWithTheirTrack)
{
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    const rurize::CMovieInstanceRef other(new rurize::CMovieInstance(false));
    Track a = NewMovieTrack(movie->getMovie(), 0, 0, 0);
    Track b = NewMovieTrack(movie->getMovie(), 0, 0, 0);
    Track c = NewMovieTrack(movie->getMovie(), 0, 0, 0);
    Track elsewhere = NewMovieTrack(other->getMovie(), 0, 0, 0);

    // One call to AddTrackReference on track a, with the status and index it must give. Indexes
    // count from 1 within a kind, and 0 goes with a refusal.
    struct Add {
        Track to;
        OSType kind;
        OSErr status;
        long index;
    };
    // Adding b a second time gives its old index 1 and no new entry. The first 'tmcd' starts again
    // at 1, since each kind has a list of its own. The track itself and a track of another movie
    // are refused as bad parameters, a null one as an invalid track.
    for (const Add& add : { Add { b, 'chap', noErr, 1 }, Add { c, 'chap', noErr, 2 },
             Add { b, 'chap', noErr, 1 }, Add { c, 'tmcd', noErr, 1 }, Add { a, 'chap', qtParamErr, 0 },
             Add { elsewhere, 'chap', qtParamErr, 0 }, Add { nullptr, 'chap', invalidTrack, 0 } }) {
        // Starts at a value no row expects, so a call that fails without setting the index to 0 is
        // noticed.
        long index = -1;
        EXPECT_EQ(AddTrackReference(a, add.to, add.kind, &index), add.status);
        EXPECT_EQ(index, add.index);
    }
    // Three 'chap' additions succeeded, but the repeated one added nothing.
    EXPECT_EQ(GetTrackReferenceCount(a, 'chap'), 2);
    EXPECT_EQ(GetTrackReference(a, 'chap', 2), c);
    EXPECT_EQ(GetTrackReference(a, 'chap', 3), nullptr);
    // GetMoviesError reports on the latest Movie Toolbox call, so it has to come directly after
    // the lookup that failed.
    EXPECT_EQ(GetMoviesError(), badTrackIndex);
    EXPECT_EQ(DeleteTrackReference(a, 'chap', 3), badTrackIndex);

    // Disposing of a track also takes it out of the lists that refer to it. The entries behind it
    // move up, so c goes from index 2 to index 1.
    DisposeMovieTrack(b);
    EXPECT_EQ(GetTrackReferenceCount(a, 'chap'), 1);
    EXPECT_EQ(GetTrackReference(a, 'chap', 1), c);
    // Emptying one kind must leave the other as it is, although both lists name the same track c.
    EXPECT_EQ(DeleteTrackReference(a, 'tmcd', 1), noErr);
    EXPECT_EQ(GetTrackReferenceCount(a, 'tmcd'), 0);
    EXPECT_EQ(GetTrackReferenceCount(a, 'chap'), 1);
}

TEST(MovieEditing, MovieUserDataOfAFileRoundTrips)
{
    const auto source = openMovie(sourceMovie());
    UserData read = GetMovieUserData(source->getMovie());
    const std::vector<UInt8> title = userDataItem(read, OSType(0xA96E616D)); // (c)nam
    // Without this stop, the comparison at the end could succeed with two empty results.
    ASSERT_FALSE(title.empty());
    EXPECT_NE(std::string(title.begin(), title.end()).find("Loops"), std::string::npos);

    const rurize::CMovieInstanceRef copy(new rurize::CMovieInstance(false));
    // One track is enough to give the movie something to flatten; the user data is brought over by
    // the separate call that follows.
    copy->copyTrack(
        GetMovieIndTrackType(source->getMovie(), 1, 'soun', movieTrackMediaType), nullptr, 0, 0, -1, 0, true);
    ASSERT_EQ(CopyMovieUserData(source->getMovie(), copy->getMovie(), 'rplc'), noErr);
    lwtest::ScratchDir scratch;
    const std::string out = scratch / "userdata.mov";
    copy->flattenToFile(urlOf(out), 0);
    EXPECT_EQ(lwtest::commandOutput(
                  "ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" + out + "'"),
        "Loops\n");
    const auto reopened = openMovie(out);
    UserData again = GetMovieUserData(reopened->getMovie());
    EXPECT_EQ(userDataItem(again, OSType(0xA96E616D)), title);
    // A count is compared here, not the bytes. It would differ if the copy or the flatten dropped
    // such items or put in one of its own.
    EXPECT_EQ(CountUserDataType(again, OSType(0xA9737772)), CountUserDataType(read, OSType(0xA9737772)));
}

TEST(MovieEditing, RemovingUserDataTakesTheIndexedItemOfItsTypeOnly)
{
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    UserData data = GetMovieUserData(movie->getMovie());
    // The 'info' item sits between the two 'note' items, so index 2 reaches "second" only if the
    // counting skips other types.
    for (const auto& [type, text] :
        { std::pair<OSType, const char*> { 'note', "first" }, { 'info', "other" }, { 'note', "second" } }) {
        // Sized without the terminating zero, so the bytes read back equal the text exactly.
        Handle item = NewHandle(Size(std::strlen(text)));
        std::memcpy(*item, text, std::strlen(text));
        ASSERT_EQ(AddUserData(data, item, type), noErr);
        DisposeHandle(item);
    }
    // Indexes run from 1 to the number of items of the type. Both 0 and 3, one past the two notes,
    // are refused and must remove nothing.
    EXPECT_EQ(RemoveUserData(data, 'note', 0), userDataItemMissing);
    EXPECT_EQ(RemoveUserData(data, 'note', 3), userDataItemMissing);
    ASSERT_EQ(RemoveUserData(data, 'note', 1), noErr);
    // With the first note gone the second takes over index 1, the one userDataItem reads.
    const std::vector<UInt8> left = userDataItem(data, 'note');
    EXPECT_EQ(std::string(left.begin(), left.end()), "second");
    EXPECT_EQ(CountUserDataType(data, 'info'), 1);
    ASSERT_EQ(RemoveUserData(data, 'note', 1), noErr);
    EXPECT_EQ(RemoveUserData(data, 'note', 1), userDataItemMissing);
    EXPECT_EQ(CountUserDataType(data, 'info'), 1);
}

TEST(MovieEditing, FlattenedFilesHoldTheExpectedBoxesAndReadInOtherTools)
{
    const auto source = openMovie(sourceMovie());
    const rurize::CMovieInstanceRef copy(new rurize::CMovieInstance(false));
    Track video = GetMovieIndTrackType(source->getMovie(), 1, 'vide', movieTrackMediaType);
    Track sound = GetMovieIndTrackType(source->getMovie(), 1, 'soun', movieTrackMediaType);
    copy->copyTrack(video, nullptr, 0, 0, -1, 0, true);
    // The sound is cut to its first second and then disabled, so the two tracks differ in both
    // length and header flags.
    Track soundCopy = copy->copyTrack(sound, nullptr, 0, 0, 600, 0, true);
    SetTrackEnabled(soundCopy, false);
    lwtest::ScratchDir scratch;
    const std::string out = scratch / "tree.mov";
    copy->flattenToFile(urlOf(out), 0);

    const std::string tree = lwtest::movieBoxTree(out);
    SCOPED_TRACE(tree);
    // The track flags tell the two apart: 3 is enabled and in the movie, 2 is in the movie but
    // disabled. An edit list of 28 bytes is 8 of header, 4 of version and flags, 4 for the count
    // and one 12-byte edit.
    for (const char* expected :
        { "wide 8\n", "moov/mvhd 108\n", "moov/trak/tkhd 92 flags=3\n", "moov/trak/tkhd 92 flags=2\n",
            "moov/trak/edts/elst 28 edits=1\n", "moov/trak/mdia/minf/stbl/stsd", " jpeg:v0\n", " twos:v0\n",
            "moov/trak/mdia/minf/dinf/dref 28\n" })
        EXPECT_NE(tree.find(expected), std::string::npos) << expected;
    EXPECT_EQ(tree.find("BAD"), std::string::npos);
    // Searching backwards from position 0 can match only there, so this asks whether the listing
    // begins with the media data.
    EXPECT_EQ(tree.rfind("mdat ", 0), std::string::npos); // 'wide' comes first
    EXPECT_NE(tree.find("\nmdat "), std::string::npos);

    const std::string info = lwtest::commandOutput("mediainfo --Output=JSON '" + out + "'");
    EXPECT_NE(info.find("\"Format\": \"QuickTime\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"Format\": \"JPEG\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"Format\": \"PCM\""), std::string::npos) << info;
    // The length of the longer track, the video; the sound lasts just one second.
    EXPECT_NE(info.find("\"Duration\": \"2.000\""), std::string::npos) << info;
}

namespace
{

// A stand-in for the stream data handler whose appends fail after the first few.
int g_appendsLeft = 0;

// Opening, closing and preparing the file all succeed, as does any selector not named here, so the
// flatten gets as far as its appends before it meets an error. The storage handle is ignored: the
// state lives in g_appendsLeft and is shared by all instances.
ComponentResult failingHandler(ComponentParameters* cp, Handle)
{
    using componentdispatch::argument;
    switch (cp->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kDataHSetDataRefSelect:
    case kDataHCreateFileSelect:
    case kDataHOpenForWriteSelect:
    case kDataHCloseForWriteSelect:
        return noErr;
    case kDataHAppend64Select: {
        // With 0 left the very first append fails; with 1 the first succeeds and the second fails.
        // The counter keeps falling below zero, so each further append fails as well.
        if (g_appendsLeft-- <= 0)
            return -34; // disk full
        // Whatever it writes goes to the file the reference names.
        static SInt64 end = 16;
        // Reports where the block would have been placed. The position then grows by the size of
        // the block, so successive appends look contiguous though no bytes are stored. It is
        // static and carries on from one flatten to the next.
        if (auto* offset = argument<wide*>(cp, 2))
            *offset = wide { UInt32(end), 0 };
        end += SInt64(argument<unsigned long>(cp, 3));
        return noErr;
    }
    default:
        return noErr;
    }
}

// Zeros in the description match anything, so only the type and subtype count. The search starts
// from the beginning of the registry and gives null if nothing fits.
Component findComponent(OSType type, OSType subType)
{
    ComponentDescription looking { type, subType, 0, 0, 0 };
    return FindNextComponent(nullptr, &looking);
}

} // namespace

TEST(MovieEditing, AFailedFlattenLeavesTheOldFileAndNothingBesideIt)
{
    const auto source = openMovie(sourceMovie());
    lwtest::ScratchDir scratch;
    const std::string out = scratch / "kept.mov";
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the flatten looks at it.
    std::ofstream(out) << "the old movie";
    const rurize::CMovieInstanceRef copy(new rurize::CMovieInstance(false));
    copy->copyTrack(
        GetMovieIndTrackType(source->getMovie(), 1, 'soun', movieTrackMediaType), nullptr, 0, 0, -1, 0, true);

    // The stream handler is swapped for one that fails part-way.
    rurize::registerIOStreamDataHandler();
    // The real handler has to be registered before it can be found, and has to be gone before the
    // failing one is added; otherwise the flatten might still pick the real one.
    Component real = findComponent('dhlr', 'cios');
    ASSERT_TRUE(real);
    ASSERT_EQ(UnregisterComponent(real), noErr);
    const ComponentDescription fake { 'dhlr', 'cios', 'test', 0, 0 };
    Component failing = RegisterComponentWithNames(&fake, failingHandler, "failing", "");
    // Failing at the first append and failing after one that went through are separate cases, as
    // in the second some output has already been accepted.
    for (const int appends : { 0, 1 }) {
        g_appendsLeft = appends;
        lwtest::expectFailure(
            [&] { copy->flattenToFile(urlOf(out), 0); }, 1, "FlattenMovieDataToDataRef, status=-34");
        EXPECT_EQ(fileBytes(out), "the old movie");
        // Counts the entries of the directory. A single one means that no temporary file was left
        // beside the old movie.
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
    }
    // The swap affects the whole process, so it is undone here: the rest of this test and any test
    // that runs later flatten through the real handler.
    UnregisterComponent(failing);
    // Static because the registration is given its address, which has to stay valid after this
    // test has returned.
    static rurize::CIOStreamDataHandler::CFactory factory;
    rurize::registerComponentFactory(&factory);

    // Through a symbolic link: the file it names is replaced, the link stays.
    const std::string link = scratch / "link.mov";
    fs::create_symlink(out, link);
    copy->flattenToFile(urlOf(link), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    // The old text was no movie, so finding one stream, the copied sound, shows that the link's
    // target received the new file.
    EXPECT_EQ(lwtest::MovieFixtures::probe(out).size(), 1u);
    // The movie and the link, and again no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);
}

namespace
{

// Two seconds of 160x120 video at 25 frames per second, a key frame every tenth frame.
const std::string& interCodedMovie()
{
    static lwtest::ScratchDir scratch;
    static const std::string path = [] {
        const std::string file = scratch / "inter.mov";
        // Without B frames the order of storage is the order of display, so this file tests
        // decoding from an earlier key frame without any reordering.
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:d=2 "
                              "-c:v mpeg4 -g 10 -bf 0 '"
            + file + "'");
        return file;
    }();
    return path;
}

// The same two seconds with two B frames between key and P frames: stored out of display order.
const std::string& reorderedMovie()
{
    static lwtest::ScratchDir scratch;
    static const std::string path = [] {
        const std::string file = scratch / "reordered.mov";
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:d=2 "
                              "-c:v mpeg4 -g 10 -bf 2 '"
            + file + "'");
        return file;
    }();
    return path;
}

// The hashes of a movie's decoded frames, in the order they are shown.
std::vector<std::string> decodedFrameHashes(const std::string& path)
{
    // The passthrough mode stops ffmpeg from repeating or dropping frames to even out the rate, so
    // there is one hash for each frame the file really shows.
    const std::string text = lwtest::commandOutput(
        "ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f framemd5 - ");
    std::vector<std::string> hashes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last column, after the final blank. Times and sizes are left out so that
        // frames compare equal wherever they sit in a movie.
        hashes.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return hashes;
}

// Declared ahead because the test that calls it comes before its body, which stands at the end in
// another block of the same unnamed namespace.
void expectEditedVideoDrawsItsEditList(const std::string& fixture);

// A movie's frame at a time, drawn at its natural size into ARGB pixels.
class Canvas
{
public:
    Canvas()
    {
        // A Rect lists top, left, bottom, right, so this is 120 high and 160 wide.
        const Rect bounds { 0, 0, 120, 160 };
        // The world draws straight into m_pixels, at 640 bytes a row, and does not own that
        // memory.
        EXPECT_EQ(QTNewGWorldFromPtr(
                      &m_world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, m_pixels.data(), 160 * 4),
            noErr);
    }
    ~Canvas() { DisposeGWorld(m_world); }

    // Clears the pixels first, so a movie that draws nothing leaves zeros and not the previous
    // picture. UpdateMovie marks the whole picture for redrawing, which makes the single
    // MoviesTask pass draw even if the time has not changed. The world is detached before
    // returning, so the movie does not keep pointing at it once the canvas is gone.
    std::vector<UInt8> draw(Movie movie, TimeValue time)
    {
        std::fill(m_pixels.begin(), m_pixels.end(), UInt8(0));
        SetMovieGWorld(movie, m_world, nullptr);
        SetMovieTimeValue(movie, time);
        UpdateMovie(movie);
        MoviesTask(movie, 0);
        SetMovieGWorld(movie, nullptr, nullptr);
        return m_pixels;
    }

private:
    // Must keep its size and place for as long as the world exists, since the world holds a
    // pointer into it. The destructor's body disposes of the world before this member is freed.
    std::vector<UInt8> m_pixels = std::vector<UInt8>(160 * 120 * 4);
    GWorldPtr m_world = nullptr;
};

// The middle of frame n, in the movie's scale of 600.
TimeValue frameTime(int n)
{
    // A frame lasts 600 / 25 = 24 units. Frame 5 covers 120 to 144 and gives 132, far enough from
    // both edges that rounding cannot reach a neighbour.
    return TimeValue(n * 24 + 12);
}

} // namespace

TEST(MovieEditing, EditedVideoTracksDrawTheirEditList)
{
    const std::pair<const char*, const std::string*> fixtures[] = {
        { "a key frame every tenth", &interCodedMovie() },
        { "frames stored out of display order", &reorderedMovie() },
    };
    for (const auto& [fixture, path] : fixtures) {
        SCOPED_TRACE(fixture);
        // An ASSERT that fails inside the helper returns from the helper only, so the second
        // fixture is still tried.
        expectEditedVideoDrawsItsEditList(*path);
    }
}

TEST(MovieEditing, FlattenedCopiesOfReorderedVideoShowTheirFramesInDisplayOrder)
{
    lwtest::ScratchDir scratch;
    const auto source = openMovie(reorderedMovie());
    Track sourceVideo = GetMovieIndTrackType(source->getMovie(), 1, 'vide', movieTrackMediaType);
    ASSERT_TRUE(sourceVideo);
    const std::vector<std::string> shown = decodedFrameHashes(reorderedMovie());
    // Two seconds at 25 frames per second. The ranges below index into this list without further
    // checks, so its size has to be certain.
    ASSERT_EQ(shown.size(), 50u);

    // Copies from frame 23, a frame shown after one decoded ahead of it, and from frame 28, a
    // B frame decoded after the next key frame that refers to the frame before that key frame.
    for (const auto& [first, end] : { std::pair { 23, 37 }, std::pair { 28, 33 } }) {
        SCOPED_TRACE(first);
        const rurize::CMovieInstanceRef copies(new rurize::CMovieInstance(false));
        // The end is exclusive: 23 * 24 = 552 to 37 * 24 = 888 holds the 14 frames 23 to 36.
        copies->copyTrack(sourceVideo, nullptr, 0, first * 24, end * 24, 0, true);
        const std::string out = scratch / "copy.mov";
        copies->flattenToFile(urlOf(out), 0);
        // Frames that are needed merely to decode the first ones of the range must not show up in
        // the copy, nor may any be lost at its ends.
        EXPECT_EQ(
            decodedFrameHashes(out), std::vector<std::string>(shown.begin() + first, shown.begin() + end));
    }

    // The file's own track cut in place: frames 8 to 17 gone.
    const auto inPlace = openMovie(reorderedMovie());
    ASSERT_EQ(DeleteTrackSegment(
                  GetMovieIndTrackType(inPlace->getMovie(), 1, 'vide', movieTrackMediaType), 8 * 24, 10 * 24),
        noErr);
    const std::string cut = scratch / "cut.mov";
    inPlace->flattenToFile(urlOf(cut), 0);
    // Frames 0 to 7 followed by 18 to 49, 40 in all.
    std::vector<std::string> expected(shown.begin(), shown.begin() + 8);
    expected.insert(expected.end(), shown.begin() + 18, shown.end());
    EXPECT_EQ(decodedFrameHashes(cut), expected);
}

namespace
{

// Draws all 50 frames of the untouched movie first and uses them as the reference. The edited
// movies are then drawn through the same canvas and must give the same pixels, so any difference
// comes from the edits and not from the drawing.
void expectEditedVideoDrawsItsEditList(const std::string& fixture)
{
    const auto source = openMovie(fixture);
    ASSERT_EQ(GetMovieTimeScale(source->getMovie()), 600);
    Track sourceVideo = GetMovieIndTrackType(source->getMovie(), 1, 'vide', movieTrackMediaType);
    ASSERT_TRUE(sourceVideo);
    Canvas canvas;
    std::vector<std::vector<UInt8>> frames;
    for (int n = 0; n < 50; ++n)
        frames.push_back(canvas.draw(source->getMovie(), frameTime(n)));
    // Guards the reference itself: if every frame looked alike or came out blank, the comparisons
    // below would pass without proving anything.
    ASSERT_NE(frames[5], frames[15]);
    ASSERT_NE(frames[5], std::vector<UInt8>(frames[5].size(), 0));

    // In place: frames 8 to 17 cut, so frame 8 shows what was frame 18 (a P frame after the key
    // frame at 10).
    const auto inPlace = openMovie(fixture);
    ASSERT_EQ(DeleteTrackSegment(
                  GetMovieIndTrackType(inPlace->getMovie(), 1, 'vide', movieTrackMediaType), 8 * 24, 10 * 24),
        noErr);

    // A new movie: frames 23 to 36 from frame 5 on, after five frames of nothing.
    const rurize::CMovieInstanceRef copies(new rurize::CMovieInstance(false));
    // Source frame 23 lands on frame 5, so a frame drawn at n shows source frame n + 18, up to 36
    // at 18. Anything before 5 lies in the empty lead.
    copies->copyTrack(sourceVideo, nullptr, 0, 23 * 24, 37 * 24, 5 * 24, true);

    struct Case {
        const char* name;
        Movie movie;
        std::vector<std::pair<int, int>> shown; // frame drawn at, frame of the source (-1: nothing)
    };
    // The order of the pairs is part of the test, since each movie keeps its state between draws.
    // They step to the next frame, jump ahead and go back, and going back means decoding again
    // from an earlier key frame.
    const Case cases[] = {
        { "cut in place", inPlace->getMovie(),
            { { 3, 3 }, { 8, 18 }, { 9, 19 }, { 12, 22 }, { 2, 2 }, { 30, 40 } } },
        { "copied after a gap", copies->getMovie(),
            { { 2, -1 }, { 5, 23 }, { 6, 24 }, { 7, 25 }, { 12, 30 }, { 18, 36 }, { 10, 28 }, { 6, 24 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [at, expected] : c.shown) {
            SCOPED_TRACE(at);
            // The count runs on over the life of the movie, so each draw is judged by how much it
            // adds.
            const long drawnBefore = QTMovieFramesDrawn(c.movie);
            const std::vector<UInt8> drawn = canvas.draw(c.movie, frameTime(at));
            if (expected < 0) {
                // In the gap nothing may be drawn at all, which the unchanged count shows; there
                // is no reference picture to compare with.
                EXPECT_EQ(QTMovieFramesDrawn(c.movie), drawnBefore);
                continue;
            }
            // Exactly one: frames decoded merely to reach the wanted one must not be drawn or
            // counted.
            EXPECT_EQ(QTMovieFramesDrawn(c.movie), drawnBefore + 1);
            // Compared inside EXPECT_TRUE so that a mismatch does not print two pictures of 160 *
            // 120 * 4 = 76800 bytes.
            EXPECT_TRUE(drawn == frames[size_t(expected)]);
        }
    }
}

} // namespace
