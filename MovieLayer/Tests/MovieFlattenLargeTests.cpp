// A flattened movie past 4 GiB: its 'mdat' takes the 64-bit size in place of the 'wide' box
// and its chunk offsets go 64-bit. Writes about 9 GB, so it runs only with LW_LARGE_TESTS=1.

#include "CMovieInstance.h"
#include "CURL.h"

#include <CoreServices/MacMemory.h>
#include <MovieBoxTree.h>
#include <MovieFixtures.h>
#include <QuickTime/MovieEditing.h>
#include <TestScratch.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Adds 4 GiB plus 256 MiB of 16-bit stereo sound to a separate data file as the media of one
// track, then flattens the movie into a second file. Samples go in between BeginMediaEdits and
// EndMediaEdits, and only afterwards is the media placed in the track. The box tree and probed
// duration of the flattened file then show whether sizes and offsets past 32 bits came out right.
TEST(MovieFlattenLarge, PastFourGigabytesTheMovieDataSizeIs64Bit)
{
    if (!std::getenv("LW_LARGE_TESTS"))
        LW_DESIGN_SKIP() << "set LW_LARGE_TESTS=1 to write about 9 GB";
    lwtest::ScratchDir scratch;
    const std::string data = scratch / "samples.data";
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    Track track = NewMovieTrack(movie->getMovie(), 0, 0, 256);
    Handle ref = NewHandleClear(Size(data.size() + 1));
    std::memcpy(*ref, data.data(), data.size());
    Media media = NewTrackMedia(track, 'soun', 48000, ref, kDataRefFileType);
    DisposeHandle(ref);
    ASSERT_TRUE(media);
    AudioStreamBasicDescription format { 48000, kAudioFormatLinearPCM,
        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian, 4, 1, 4, 2,
        16, 0 };
    SoundDescriptionHandle desc = nullptr;
    ASSERT_EQ(QTSoundDescriptionCreate(&format, nullptr, 0, nullptr, 0, 'mvlo', &desc), noErr);
    ASSERT_EQ(BeginMediaEdits(media), noErr);
    std::vector<UInt8> block(64 << 20, 0x11);
    // 68 blocks of 64 MiB make 4563402752 bytes, past what a 32-bit size can hold. At 4 bytes a
    // frame that is 1140850688 frames, still within a signed 32-bit duration.
    const UInt64 total = (4ull << 30) + (256ull << 20);
    for (UInt64 written = 0; written < total; written += block.size())
        ASSERT_EQ(AddMediaSample2(media, block.data(), block.size(), 1, 0,
                      reinterpret_cast<SampleDescriptionHandle>(desc), block.size() / 4, 0, nullptr),
            noErr);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    ASSERT_EQ(EndMediaEdits(media), noErr);
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), noErr);

    const std::string out = scratch / "large.mov";
    movie->flattenToFile(
        CURLRef(new CURL(rurize::CStringRef(new rurize::CString(out.c_str(), kCFStringEncodingUTF8)), false)),
        0);
    // Removed before the checks, so the flattened file has to stand without the file its samples
    // came from.
    std::filesystem::remove(data);
    const std::string tree = lwtest::movieBoxTree(out);
    // Searching backwards from position 0 can match only there, so 'mdat' must be the first box
    // listed. Its header takes 16 bytes: a 32-bit size, the type and the 64-bit size.
    EXPECT_EQ(tree.rfind("mdat " + std::to_string(total + 16) + "\n", 0), 0u) << tree;
    EXPECT_NE(tree.find("/co64 "), std::string::npos) << tree;
    const auto streams = lwtest::MovieFixtures::probe(out);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NEAR(std::stod(streams[0].at("duration")), double(total / 4) / 48000.0, 0.001);
}
