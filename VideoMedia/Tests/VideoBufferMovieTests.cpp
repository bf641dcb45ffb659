// Descriptions of movies ffmpeg made, opened through the movie layer and prepared for video: their
// field count, field detail, first field and pixel spacing agree with what ffprobe reports, except
// where DV and 486-line pictures must be lower field first.

#include "CMovieInstance.h"
#include "CURL.h"
#include "OutputLogCapture.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>
#include <MovieFixtures.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

using VideoBufferMovieTest = OutputLogCapture;

// The first video description of the movie at path, which the caller disposes of.
ImageDescriptionHandle firstVideoDescription(const std::string& path)
{
    // The movie is held by this function's locals alone. The description comes back in a handle of
    // its own, so it stays usable after they are gone.
    const CURLRef url(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(url, true, 5, false));
    // Track indexes start at 1, and the search goes by media type, so sound tracks ahead of the
    // picture do not count.
    Track track = GetMovieIndTrackType(movie->getMovie(), 1, 'vide', movieTrackMediaType);
    if (!track)
        return nullptr;
    // An empty handle is enough, because the call below resizes it to fit the description it
    // copies in.
    Handle description = NewHandle(0);
    GetMediaSampleDescription(
        GetTrackMedia(track), 1, reinterpret_cast<SampleDescriptionHandle>(description));
    return reinterpret_cast<ImageDescriptionHandle>(description);
}

TEST_F(VideoBufferMovieTest, FieldsAndPixelSpacingOfMoviesAgreeWithFfprobe)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* size;
        const char* options;
        // Set for the 486-line and DV cases. The expected field detail is then lower first
        // whatever order ffprobe reports for the file.
        bool lowerFirstForced;
    } const cases[] = {
        { "720x480", "-field_order tt", false },
        { "720x480", "-field_order bb", false },
        { "720x480", "-field_order progressive", false },
        { "720x576", "-field_order tt", false },
        { "720x576", "-field_order bb", false },
        { "720x576", "-field_order progressive", false },
        { "1920x1080", "-field_order tt", false },
        { "1920x1080", "-field_order bb", false },
        { "1920x1080", "-field_order progressive", false },
        { "720x576", "-field_order tb", false },
        { "720x576", "-field_order bt", false },
        { "720x486", "-aspect 4:3", true },
        { "720x576", "-aspect 4:3", false },
        { "720x480", "-field_order tt -c:v dvvideo -pix_fmt yuv411p", true },
    };
    // Numbers the files, since the same size occurs in several cases and each needs its own name.
    int made = 0;
    for (const Case& c : cases) {
        const std::string what = std::string(c.size) + " " + c.options;
        SCOPED_TRACE(what);
        const std::string path = (scratch / ("movie" + std::to_string(made++) + ".mov")).string();
        // The case's options follow the default codec and pixel format, and ffmpeg lets the later
        // option win, which is how the DV case replaces raw video with dvvideo.
        lwtest::commandOutput(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + c.size
            + ":rate=30000/1001 -frames:v 1 -c:v rawvideo -pix_fmt uyvy422 " + c.options + " '" + path + "'");
        const auto stream = lwtest::MovieFixtures::probe(path).at(0);
        // ffprobe may leave the field order out; the picture then counts as progressive and one
        // field is expected.
        const std::string order = stream.count("field_order") ? stream.at("field_order") : "progressive";
        const std::string sar = stream.at("sample_aspect_ratio");
        // A ratio such as 10:11 is split at the colon into 10 across and 11 down.
        const std::uint32_t across = std::uint32_t(std::stoul(sar.substr(0, sar.find(':'))));
        const std::uint32_t down = std::uint32_t(std::stoul(sar.substr(sar.find(':') + 1)));

        ImageDescriptionHandle description = firstVideoDescription(path);
        ASSERT_TRUE(description);
        // Besides changing the type, this fills in the field and spacing properties a file lacks,
        // so both reads below must succeed.
        ZRKNVideoBuffer::imageDescriptionHandleSetVideoFormat(description, '2vuy');
        UInt8 field[2] = {};
        ASSERT_EQ(
            ICMImageDescriptionGetProperty(description, 'idsc', 'fiel', sizeof field, field, nullptr), noErr);
        // Two fields are expected for each interlaced order, one for a progressive picture.
        EXPECT_EQ(field[0], order == "progressive" ? 1 : 2) << order;
        // The stored detail of each order is kept; a progressive picture's 0 becomes upper first.
        const std::map<std::string, UInt8> detailOf
            = { { "tt", 1 }, { "bb", 6 }, { "tb", 9 }, { "bt", 14 }, { "progressive", 9 } };
        EXPECT_EQ(field[1], c.lowerFirstForced ? ZRKNVideoBuffer::kFieldDetailLowerFirst : detailOf.at(order))
            << order;
        // The order the device, the field copies and the compressor start from.
        const bool upperFirst
            = !c.lowerFirstForced && (order == "tt" || order == "tb" || order == "progressive");
        EXPECT_EQ(ZRKNVideoBuffer::firstFieldIsUpperForImageDescription(description), upperFirst) << order;
        std::uint32_t spacing[2] = {};
        ASSERT_EQ(
            ICMImageDescriptionGetProperty(description, 'idsc', 'pasp', sizeof spacing, spacing, nullptr),
            noErr);
        // Cross-multiplying compares the ratios without needing the same terms: 640:704 equals
        // 10:11 because 640 * 11 and 704 * 10 are both 7040. The 64-bit products cannot overflow.
        EXPECT_EQ(std::uint64_t(spacing[0]) * down, std::uint64_t(spacing[1]) * across) << sar;
        EXPECT_FLOAT_EQ(
            ZRKNVideoBuffer::pixelAspectRatioForImageDescription(description), float(across) / float(down));
        // The helper handed over ownership, so each round releases its own description.
        DisposeHandle(reinterpret_cast<Handle>(description));
    }
}

} // namespace
