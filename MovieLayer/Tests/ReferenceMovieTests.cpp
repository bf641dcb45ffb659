// Reference movies: a movie whose sound lives in another file, written by a small box writer
// here, opened while that file is there and after it has been moved away or swapped for a pipe;
// its marker text track found through the track's user data; a symbolic link opening its target.

#include "CException.h"
#include "CMovieInstance.h"
#include "CURL.h"

#include <MovieFixtures.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <UnwrittenPipe.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Big-endian, as movie files store numbers: 600 gives 00 00 02 58. The brace list keeps zero
// bytes, at which a string built from a C literal would end.
std::string u32(std::uint32_t v)
{
    return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

std::string u16(std::uint16_t v)
{
    return { char(v >> 8), char(v) };
}

std::string zeros(std::size_t n)
{
    return std::string(n, '\0');
}

// The size field counts its own 4 bytes and the 4 of the type, so an empty box says 8. The type is
// appended as written and must be exactly four characters, which is why "url " needs its space.
std::string box(const char* type, const std::string& payload)
{
    return u32(std::uint32_t(8 + payload.size())) + type + payload;
}

std::string fullBox(const char* type, std::uint32_t flags, const std::string& payload)
{
    return box(type, u32(flags & 0xffffff) + payload);
}

// The identity matrix, row by row: 1.0 is 0x10000 in 16.16 fixed point, but the last column is
// 2.30, where 1.0 is 0x40000000.
const std::string kMatrix
    = u32(0x10000) + u32(0) + u32(0) + u32(0) + u32(0x10000) + u32(0) + u32(0) + u32(0) + u32(0x40000000);

struct TrackSpec {
    const char* handler; // 'soun' or 'text'
    std::string dataLocation; // empty: the movie's own file
    std::string marker; // a 'zbtx' user data item, or none
};

std::string trackBox(const TrackSpec& spec, std::uint32_t trackID)
{
    const bool sound = std::string(spec.handler) == "soun";
    const std::uint32_t width = sound ? 0 : 320u << 16, height = sound ? 0 : 24u << 16;
    // Flags 0x7 store the track as enabled, so a track found disabled after opening was switched
    // off by the opening code. The duration of 600 counts in the movie's time scale of 600 units a
    // second, so it is one second.
    const std::string header = fullBox("tkhd", 0x7,
        u32(0) + u32(0) + u32(trackID) + u32(0) + u32(600) + zeros(8) + u16(0) + u16(0)
            + u16(sound ? 0x100 : 0) + u16(0) + kMatrix + u32(width) + u32(height));
    // Flag 1 marks the data as lying in the movie file itself, and no location follows. Otherwise
    // the location is written with its terminating zero, appended as a character because an empty
    // string literal would add nothing.
    const std::string reference
        = spec.dataLocation.empty() ? fullBox("url ", 1, "") : fullBox("url ", 0, spec.dataLocation + '\0');
    // One second of 16-bit mono at 44.1 kHz at the start of its data file, or no samples for text.
    const std::string entry = sound ? u32(36) + "twos" + zeros(6) + u16(1) + u16(0) + u16(0) + u32(0) + u16(1)
            + u16(16) + u16(0) + u16(0) + u32(44100u << 16)
                                    : u32(16) + "text" + zeros(6) + u16(1);
    const std::uint32_t samples = sound ? 44100 : 0;
    // All 44100 samples form one chunk at offset 0, each 2 bytes, so the data file has to be bare
    // PCM of 44100 * 2 = 88200 bytes with no header. For text the tables after stsd are present
    // but hold no entries.
    const std::string table = box("stbl",
        fullBox("stsd", 0, u32(1) + entry)
            + fullBox("stts", 0, sound ? u32(1) + u32(samples) + u32(1) : u32(0))
            + fullBox("stsc", 0, sound ? u32(1) + u32(1) + u32(samples) + u32(1) : u32(0))
            + fullBox("stsz", 0, u32(sound ? 2 : 0) + u32(samples))
            + fullBox("stco", 0, sound ? u32(1) + u32(0) : u32(0)));
    // The dref list has one entry, and the data reference index of 1 in the sample entry points at
    // it. Sample durations of 1 fit the media time scale of 44100.
    const std::string media = box("mdia",
        fullBox("mdhd", 0, u32(0) + u32(0) + u32(44100) + u32(samples) + u16(0) + u16(0))
            + fullBox("hdlr", 0, std::string("mhlr") + spec.handler + zeros(12) + '\0')
            + box("minf",
                (sound ? fullBox("smhd", 0, zeros(4)) : box("gmhd", ""))
                    + box("dinf", fullBox("dref", 0, u32(1) + reference)) + table));
    const std::string userData = spec.marker.empty() ? "" : box("udta", box("zbtx", spec.marker));
    return box("trak", header + media + userData);
}

// Track IDs count from 1, so the next free ID in mvhd is the number of tracks plus one: 4 for
// three tracks. No media data is written, so tracks with samples must name another file.
void writeMovie(const std::filesystem::path& path, const std::vector<TrackSpec>& tracks)
{
    std::string movie = fullBox("mvhd", 0,
        u32(0) + u32(0) + u32(600) + u32(600) + u32(0x10000) + u16(0x100) + zeros(10) + kMatrix + zeros(24)
            + u32(std::uint32_t(tracks.size() + 1)));
    for (std::size_t i = 0; i < tracks.size(); ++i)
        movie += trackBox(tracks[i], std::uint32_t(i + 1));
    std::ofstream(path, std::ios::binary)
        << box("ftyp", std::string("qt  ") + u32(0) + "qt  ") + box("moov", movie);
}

// The flags reach the movie unchanged. Their bits are the NewMovie ones: 1 active, 2 do not
// resolve data references, 4 do not ask about them. So 5 resolves and fails without asking, while
// 6 and 7 leave the references unresolved.
rurize::CMovieInstanceRef openMovie(const std::string& path, SInt32 flags)
{
    const CURLRef url(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(url, true, flags, false));
}

struct Reference {
    OSType type;
    long attributes;
};

// Walks the tracks and then their references, both numbered from 1 as QuickTime does. The movies
// written here have one reference per track, so entry 0 belongs to track 1.
std::vector<Reference> referencesOf(Movie movie)
{
    std::vector<Reference> references;
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Media media = GetTrackMedia(GetMovieIndTrack(movie, i));
        short count = 0;
        EXPECT_EQ(GetMediaDataRefCount(media, &count), noErr);
        for (short r = 1; r <= count; ++r) {
            Handle handle = nullptr;
            Reference reference {};
            EXPECT_EQ(GetMediaDataRef(media, r, &handle, &reference.type, &reference.attributes), noErr);
            // GetMediaDataRef hands over a new handle that the caller has to dispose of; only type
            // and attributes are kept.
            DisposeHandle(handle);
            references.push_back(reference);
        }
    }
    return references;
}

std::vector<bool> enabledOf(Movie movie)
{
    std::vector<bool> enabled;
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i)
        enabled.push_back(GetTrackEnabled(GetMovieIndTrack(movie, i)));
    return enabled;
}

} // namespace

TEST(ReferenceMovie, ResolvesItsDataFileOrFailsOrDisablesTheTracksAsTheFlagsSay)
{
    lwtest::ScratchDir scratch;
    const std::filesystem::path folder = scratch / "with space";
    std::filesystem::create_directory(folder);
    const std::filesystem::path data = folder / "media file.pcm";
    std::ofstream(data, std::ios::binary) << zeros(88200);
    // The file name carries the escape %20 while the folder keeps its raw space, so one URL holds
    // both spellings.
    const std::string url = "file://" + (folder / "media%20file.pcm").string();
    const std::filesystem::path moviePath = folder / "reference.mov";
    // Two sound tracks read one file, by URL and by a path relative to the movie; a text track of
    // chapter markers keeps its data in the movie.
    writeMovie(moviePath, { { "soun", url, "" }, { "soun", "media file.pcm", "" }, { "text", "", "chap" } });

    {
        const rurize::CMovieInstanceRef movie = openMovie(moviePath.string(), 5);
        EXPECT_EQ(movie->getAudioTrackCount(), 2);
        EXPECT_TRUE(movie->hasExternalData());
        const std::vector<CURLRef> files = movie->getReferencedFiles();
        // Two tracks refer to the file in different spellings, yet it is listed once, with %20
        // turned back into a space in its path.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(std::string(files[0]->getPath(CURL::kPOSIXPathStyle)->getUTF8String()), data.string());
        // The marker track, found by its user data item, was disabled on opening.
        EXPECT_EQ(movie->findTextTrack('zbtx', SInt32('chap')), 1);
        EXPECT_EQ(enabledOf(movie->getMovie()), (std::vector<bool> { true, true, false }));
        Fixed width = 0, height = 0;
        GetTrackDimensions(GetMovieIndTrack(movie->getMovie(), 3), &width, &height);
        EXPECT_EQ(width, 320 << 16);
        EXPECT_EQ(height, 24 << 16);
        const std::vector<Reference> references = referencesOf(movie->getMovie());
        ASSERT_EQ(references.size(), 3u);
        EXPECT_EQ(references[0].attributes, 0);
        EXPECT_EQ(references[1].attributes, 0);
        EXPECT_EQ(references[2].attributes, dataRefSelfReference);
    }

    // The first movie went out of scope with the block above. The new name and folder both differ,
    // so neither the URL nor the relative path finds the file now.
    std::filesystem::rename(data, scratch / "moved away.pcm");
    struct Case {
        SInt32 flags;
        bool opens;
        std::vector<bool> enabled;
    } cases[] = {
        { 5, false, {} },
        // Not resolving, not asking, active: the unresolved tracks open disabled.
        { 7, true, { false, false, false } },
        // Not resolving alone: the tracks stay as stored, their references marked unresolved.
        { 6, true, { true, true, false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        try {
            const rurize::CMovieInstanceRef movie = openMovie(moviePath.string(), c.flags);
            // Reached only if the movie opened. For flags 5 that is a failure, and the assertion
            // leaves the test before c.enabled, which is empty there, is indexed.
            ASSERT_TRUE(c.opens);
            EXPECT_EQ(enabledOf(movie->getMovie()), c.enabled);
            const std::vector<Reference> references = referencesOf(movie->getMovie());
            ASSERT_EQ(references.size(), 3u);
            EXPECT_EQ(references[0].attributes, dataRefWasNotResolved);
            EXPECT_EQ(references[1].attributes, dataRefWasNotResolved);
            EXPECT_EQ(references[2].attributes, dataRefSelfReference);
            EXPECT_TRUE(movie->hasExternalData());
            // Two outcomes share the loop: with flags 6 the sound tracks stay enabled and listing
            // their files throws; with 7 they are disabled and passed over, so the list is empty.
            if (c.enabled[0]) {
                try {
                    movie->getReferencedFiles();
                    ADD_FAILURE() << "listed unresolved files";
                } catch (const rurize::CException& exception) {
                    EXPECT_STREQ(exception.getMessage(), "Track's media is not resolvable");
                }
                // Its sound cannot be read, and says so.
                MovieAudioExtractionRef session = nullptr;
                ASSERT_EQ(MovieAudioExtractionBegin(movie->getMovie(), 0, &session), noErr);
                float samples[64];
                // One buffer of one channel: 64 floats of 4 bytes, 256 bytes, matching the 64
                // frames asked for. Starting the session succeeds; the missing data shows only
                // when it is filled.
                AudioBufferList list { 1, { { 1, sizeof samples, samples } } };
                UInt32 frames = 64;
                EXPECT_NE(MovieAudioExtractionFillBuffer(session, &frames, &list, nullptr), noErr);
                MovieAudioExtractionEnd(session);
            } else {
                EXPECT_TRUE(movie->getReferencedFiles().empty());
                EXPECT_FALSE(movie->hasAudio());
            }
        } catch (const rurize::CException& exception) {
            EXPECT_FALSE(c.opens) << exception.getMessage();
            EXPECT_EQ(exception.getType(), 1);
            EXPECT_EQ(exception.getError(), couldNotResolveDataRef);
        }
    }
}

TEST(ReferenceMovie, DataReferencesThatNameNoLocalFileStayUnresolved)
{
    lwtest::ScratchDir scratch;
    // Data files exist both beside the movie and in the folder above, so "../inside.pcm" fails
    // because it leaves the movie's folder, not because nothing is there.
    std::ofstream(scratch / "inside.pcm", std::ios::binary) << zeros(88200);
    const std::filesystem::path folder = scratch / "movies";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "here.pcm", std::ios::binary) << zeros(88200);
    struct Case {
        std::string location;
        bool resolves;
    } cases[] = {
        { "here.pcm", true },
        { "file://localhost" + (folder / "here.pcm").string(), true },
        { "../inside.pcm", false }, // a relative path never leaves the movie's folder
        { "file://" + scratch.path().string() + "%2Finside.pcm", false }, // an escaped separator stays one
        { "file://elsewhere" + (folder / "here.pcm").string(), false },
        { "http://localhost/here.pcm", false },
        { (folder / "here.pcm").string(), false }, // a bare absolute path is no URL
        { "file://" + (folder / "here.pcm%").string(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::filesystem::path moviePath = folder / "reference.mov";
        writeMovie(moviePath, { { "soun", c.location, "" } });
        try {
            const rurize::CMovieInstanceRef movie = openMovie(moviePath.string(), 5);
            EXPECT_TRUE(c.resolves);
            EXPECT_EQ(movie->getReferencedFiles().size(), 1u);
        } catch (const rurize::CException& exception) {
            EXPECT_FALSE(c.resolves) << exception.getMessage();
            EXPECT_EQ(exception.getError(), couldNotResolveDataRef);
        }
    }
}

TEST(ReferenceMovie, ASymbolicLinkOpensItsTarget)
{
    lwtest::ScratchDir scratch;
    const std::string target = lwtest::MovieFixtures::shared().path("two.mov");
    const std::filesystem::path link = scratch / "link.mov";
    std::filesystem::create_symlink(target, link);
    const rurize::CMovieInstanceRef movie = openMovie(link.string(), 5);
    // Two tracks show that the target's content was read. Its samples count as its own data
    // although the movie was opened under another path.
    EXPECT_EQ(movie->getAudioTrackCount(), 2);
    EXPECT_FALSE(movie->hasExternalData());
    EXPECT_TRUE(movie->getReferencedFiles().empty());
}

// A file the movie reads its samples from, swapped for a named pipe after the movie was opened:
// every later reader of that file refuses the pipe instead of waiting for a writer for ever.
TEST(ReferenceMovie, ASampleFileSwappedForAPipeIsNotWaitedFor)
{
    // The result of the fill is not checked, because the same function runs before and after the
    // swap; what counts is that the call returns.
    const auto extract = [](Movie movie) {
        MovieAudioExtractionRef session = nullptr;
        ASSERT_EQ(MovieAudioExtractionBegin(movie, 0, &session), noErr);
        float samples[512];
        AudioBufferList list { 1, { { 1, sizeof samples, samples } } };
        UInt32 frames = 512;
        MovieAudioExtractionFillBuffer(session, &frames, &list, nullptr);
        MovieAudioExtractionEnd(session);
    };
    const auto readSample = [](Movie movie) {
        Handle sample = NewHandle(0);
        long size = 0;
        GetMediaSample(GetTrackMedia(GetMovieIndTrack(movie, 1)), sample, 0, &size, 0, nullptr, nullptr,
            nullptr, nullptr, 0, nullptr, nullptr);
        DisposeHandle(sample);
    };
    struct Case {
        const char* what;
        bool reference; // a reference movie whose data file is swapped, else a WAV file opened as a movie
        // Empty when nothing has to be read before the swap; the loop then skips it, since calling
        // an empty std::function throws.
        std::function<void(Movie)> before; // run while the file is still there
        std::function<void(const rurize::CMovieInstanceRef&, const std::filesystem::path& folder)> after;
    };
    const Case cases[] = {
        { "extracting the sound", true, nullptr,
            [&](const rurize::CMovieInstanceRef& movie, const std::filesystem::path&) {
                extract(movie->getMovie());
            } },
        { "reading an edited sample", true, extract,
            [&](const rurize::CMovieInstanceRef& movie, const std::filesystem::path&) {
                readSample(movie->getMovie());
            } },
        { "flattening the reference movie", true, nullptr,
            [](const rurize::CMovieInstanceRef& movie, const std::filesystem::path& folder) {
                // Flattening may throw or finish; both are accepted, and catching the exception
                // lets the loop go on to the pipe check.
                try {
                    movie->flattenToFile(lwtest::fileURL((folder / "flat.mov").string()), 0);
                } catch (const rurize::CException&) {
                }
            } },
        { "flattening the plain sound file", false, nullptr,
            [](const rurize::CMovieInstanceRef& movie, const std::filesystem::path& folder) {
                try {
                    movie->flattenToFile(lwtest::fileURL((folder / "flat.mov").string()), 0);
                } catch (const rurize::CException&) {
                }
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lwtest::ScratchDir scratch;
        std::filesystem::path swapped;
        std::string moviePath;
        if (c.reference) {
            swapped = scratch / "media.pcm";
            std::ofstream(swapped, std::ios::binary) << zeros(88200);
            moviePath = (scratch / "reference.mov").string();
            writeMovie(moviePath, { { "soun", "media.pcm", "" } });
        } else {
            swapped = scratch / "sound.wav";
            // Works on a copy, because the file is removed below and the fixture is shared with
            // other tests.
            std::filesystem::copy_file(lwtest::MovieFixtures::shared().path("sound.wav"), swapped);
            moviePath = swapped.string();
        }
        const rurize::CMovieInstanceRef movie = openMovie(moviePath, 5);
        if (c.before)
            c.before(movie->getMovie());
        // The movie must be open before this. Removing the file frees its name for the pipe; a
        // descriptor already open would still read the old content, while a reader that opens the
        // path again meets the pipe.
        std::filesystem::remove(swapped);
        lwtest::UnwrittenPipe pipe(swapped);
        c.after(movie, scratch.path());
        // The pipe has no writer, so a plain blocking open for reading would wait; the test asks
        // whether a reader was caught waiting.
        EXPECT_FALSE(pipe.freedABlockedReader());
    }
}
