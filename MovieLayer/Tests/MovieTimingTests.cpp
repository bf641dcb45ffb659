// Timecode records and definitions, the field order a DV frame records, data rates of long runs
// of uncompressed frames, and the video codec of movies made by ffmpeg.

#include "CException.h"
#include "CMovieInstance.h"
#include "CURL.h"
#include "MovieSampleFacts.h"

#include <MovieFixtures.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace
{

SInt64 valueOf(const TimeRecord& record)
{
    return SInt64((UInt64(UInt32(record.value.hi)) << 32) | record.value.lo);
}

} // namespace

TEST(MovieTiming, TimeRecordsUseTheScaleOfEachRate)
{
    struct Case {
        double rate;
        bool drop;
        std::int64_t frames; // frames from 00:00:00:00
        TimeScale scale;
        SInt64 value;
    };
    const Case cases[] = {
        { 24000.0 / 1001.0, false, 24, 2997, 3000 },
        { 23.976, false, 24, 2997, 3000 },
        { 30000.0 / 1001.0, true, 30, 2997, 3000 },
        { 29.97, false, 1, 2997, 100 },
        { 25.0, false, 50, 2500, 5000 },
        { 60000.0 / 1001.0, false, 60, 2997, 3000 },
        { 59.94, true, 60, 2997, 3000 },
        { 30.0, false, 30, 3000, 3000 },
        { 12.5, false, 3, 1250, 300 },
        // Above 10000 a frame is one time unit.
        { 48000.0, false, 5, 48000, 5 },
    };
    for (const Case& c : cases) {
        CTimeCode tc(c.rate, c.drop);
        tc.setFrameNumber(c.frames);
        const TimeRecord record = rurize::CMovieInstance::makeTimeRecord(tc);
        EXPECT_EQ(record.scale, c.scale) << c.rate;
        EXPECT_EQ(valueOf(record), c.value) << c.rate;
        EXPECT_EQ(record.base, nullptr);
    }
}

TEST(MovieTiming, TimeRecordsRefuseTheUnknownRate)
{
    try {
        rurize::CMovieInstance::makeTimeRecord(CTimeCode());
        FAIL() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        EXPECT_NE(std::string(e.getMessage()).find("bad frame rate"), std::string::npos);
    }
}

TEST(MovieTiming, TimeCodeDefinitionsDescribeOneFrameAndCountFrames)
{
    struct Case {
        CTimeCode tc;
        SInt32 flags;
        TimeScale scale;
        TimeValue frameDuration;
        UInt8 numFrames;
        SInt32 counter;
    };
    const Case cases[] = {
        { CTimeCode(30000.0 / 1001.0, 0, 1, 0, 2, true), tcDropFrame, 2997, 100, 30, 1800 },
        { CTimeCode(25.0, 0, 0, 10, 5, false), 0, 2500, 100, 25, 255 },
        { CTimeCode(24000.0 / 1001.0, 0, 0, 1, 0, false), 0, 2997, 125, 24, 24 },
        { CTimeCode(60000.0 / 1001.0, 0, 0, 0, 7, true), tcDropFrame, 2997, 50, 60, 7 },
        { CTimeCode(30.0, 1, 0, 0, 0, false), 0, 3000, 100, 30, 108000 },
        // A non-standard rate becomes a bare frame count at 100: 00:00:10:00 at a nominal 12 is
        // 120 frames, 9.72 seconds at 12.34, 972 counts.
        { CTimeCode(12.34, 0, 0, 10, 0, false), 0, 10000, 100, 100, 972 },
    };
    for (const Case& c : cases) {
        SInt32 counter = -1;
        const TimeCodeDef def = rurize::CMovieInstance::makeTimeCodeDef(c.tc, &counter);
        EXPECT_EQ(def.flags, c.flags) << c.tc.m_rate.getValue();
        EXPECT_EQ(def.fTimeScale, c.scale) << c.tc.m_rate.getValue();
        EXPECT_EQ(def.frameDuration, c.frameDuration) << c.tc.m_rate.getValue();
        EXPECT_EQ(def.numFrames, c.numFrames) << c.tc.m_rate.getValue();
        EXPECT_EQ(counter, c.counter) << c.tc.m_rate.getValue();
        EXPECT_EQ(rurize::CMovieInstance::makeTimeCodeDef(c.tc).fTimeScale, c.scale);
    }
}

TEST(MovieTiming, DVFieldOrderNeedsTheWholeHeader)
{
    auto frame = [](size_t size, UInt8 marker, UInt8 order) {
        std::vector<UInt8> bytes(size);
        if (size > 453)
            bytes[453] = marker;
        if (size > 456)
            bytes[456] = order;
        return bytes;
    };
    struct Case {
        std::vector<UInt8> bytes;
        SInt32 dominance;
    };
    const Case cases[] = {
        { {}, 100 },
        // Too short to hold the header: each vector is exactly its size, so ASan sees an overread.
        { frame(100, 0, 0), 100 },
        { frame(454, 'a', 0), 100 },
        { frame(456, 'a', 0x40), 100 },
        { frame(457, 'a', 0x40), 2 },
        { frame(457, 'a', 0xbc), 3 },
        { frame(480, 'b', 0x40), 100 },
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the frame's size.
        const std::unique_ptr<UInt8[]> copy(new UInt8[c.bytes.size() + (c.bytes.empty() ? 1 : 0)]);
        std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
        EXPECT_EQ(rurize::fieldDominanceOfDVFrame(c.bytes.empty() ? nullptr : copy.get(), c.bytes.size()), c.dominance)
            << c.bytes.size();
    }
}

TEST(MovieTiming, DVFramesFromFfmpegGiveOppositeFieldOrders)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* size;
        const char* rate;
        const char* order;
        const char* pixels;
    };
    const Case cases[] = {
        { "720x480", "30000/1001", "tff", "yuv411p" },
        { "720x480", "30000/1001", "bff", "yuv411p" },
        { "720x576", "25", "tff", "yuv420p" },
        { "720x576", "25", "bff", "yuv420p" },
    };
    std::map<std::string, SInt32> byOrder;
    for (const Case& c : cases) {
        const std::string path = (scratch / (std::string(c.order) + c.rate[0] + ".dv")).string();
        lwtest::commandOutput(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + c.size
            + ":rate=" + c.rate + ":d=0.1 -vf setfield=" + c.order
            + " -c:v dvvideo -pix_fmt " + c.pixels + " -flags +ilme+ildct -f dv '" + path + "'");
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 120000u) << path;
        // The first frame only: 120000 bytes at 480 lines, 144000 at 576.
        const size_t frameSize = std::string(c.size) == "720x480" ? 120000 : 144000;
        const SInt32 dominance
            = rurize::fieldDominanceOfDVFrame(reinterpret_cast<const UInt8*>(bytes.data()), frameSize);
        EXPECT_TRUE(dominance == 2 || dominance == 3) << path;
        const auto [it, inserted] = byOrder.emplace(c.order, dominance);
        EXPECT_EQ(it->second, dominance) << "one order, one answer: " << path;
    }
    EXPECT_NE(byOrder["tff"], byOrder["bff"]);
}

TEST(MovieTiming, DataRatesOfUncompressedRunsKeepEveryByte)
{
    struct Case {
        int samples;
        std::uint64_t bytesPerSample;
        std::int64_t durationPerSample;
        SInt32 scale;
        std::int64_t bitsPerSecond; // computed apart, in double precision
    };
    const Case cases[] = {
        // 10-bit 4:2:2 HD passes 2^31 bytes after 389 frames.
        { 500, 5529600, 1001, 30000, 1325778224 },
        { 389, 5529600, 1001, 30000, 1325778224 },
        // 8-bit 4:2:2 UHD passes 2^32 after 259 frames.
        { 259, 16588800, 1, 25, 3317760000 },
        { 500, 16588800, 1, 25, 3317760000 },
        { 25, 1000, 1, 25, 200000 },
        { 3, 1000, 0, 25, 0 },
        { 0, 0, 0, 600, 0 },
    };
    for (const Case& c : cases) {
        rurize::CDataRateTotal total;
        for (int i = 0; i < c.samples; ++i)
            total.add(c.bytesPerSample, c.durationPerSample);
        EXPECT_EQ(total.bitsPerSecond(c.scale), c.bitsPerSecond) << c.samples << " x " << c.bytesPerSample;
    }
}

TEST(MovieTiming, VideoCodecAgreesWithFfprobe)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* recipe;
        OSType codec; // 0: no video track
    };
    const Case cases[] = {
        { "dv.mov", "-f lavfi -i testsrc=size=720x480:rate=30000/1001:d=0.2 -c:v dvvideo -pix_fmt yuv411p", 'dvc ' },
        { "dvpal.mov", "-f lavfi -i testsrc=size=720x576:rate=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p", 'dvcp' },
        { "mpeg4.mov", "-f lavfi -i testsrc=size=176x144:rate=25:d=0.2 -c:v mpeg4", 'mp4v' },
        { "sound.mov", "-f lavfi -i sine=d=0.2 -c:a pcm_s16le", 0 },
    };
    for (const Case& c : cases) {
        const std::string path = (scratch / c.name).string();
        lwtest::commandOutput(std::string("ffmpeg -nostdin -v error -y ") + c.recipe + " '" + path + "'");
        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
        const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(url, true, 5, false));
        OSType codec = 1, vendor = 1;
        CodecQ temporal = 1, spatial = 1;
        movie->getVideoCodec(codec, vendor, temporal, spatial);
        EXPECT_EQ(codec, c.codec) << c.name;
        if (c.codec == 0) {
            EXPECT_EQ(vendor, 0u);
            EXPECT_EQ(temporal, 0u);
            EXPECT_EQ(spatial, 0u);
            continue;
        }
        const auto streams = lwtest::MovieFixtures::probe(path);
        ASSERT_FALSE(streams.empty());
        const std::string tag = streams[0].at("codec_tag_string");
        EXPECT_EQ(tag, std::string({ char(codec >> 24), char(codec >> 16), char(codec >> 8), char(codec) })) << c.name;
    }
}
