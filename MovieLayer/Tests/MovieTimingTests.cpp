// Timecode records and definitions, the field order a DV frame records, data rates of long runs
// of uncompressed frames, and the video codec of movies made by ffmpeg.

#include "CException.h"
#include "CMovieInstance.h"
#include "CURL.h"
#include "CVideoUtilities.h"
#include "MovieSampleFacts.h"

#include <MovieFixtures.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace
{

// Joins the two halves of a 64-bit wide value. The high half goes through UInt32 before it is
// widened, so a negative one is not sign-extended and the shift works on unsigned bits; the last
// conversion to SInt64 restores the sign of the whole.
SInt64 valueOf(const TimeRecord& record)
{
    return SInt64((UInt64(UInt32(record.value.hi)) << 32) | record.value.lo);
}

// Whether ffprobe decodes the first picture of the file at path with its upper field first.
bool firstFrameTopFieldFirst(const std::string& path)
{
    // The interval %+#1 stops ffprobe after one packet, and the flat writer prints key=value
    // pairs, which is what the two searches below look for. The path stands in single quotes for
    // the shell, so it must not hold a single quote itself.
    const std::string frame
        = lwtest::commandOutput("ffprobe -v error -select_streams v:0 -read_intervals %+#1 "
                                "-show_entries frame=interlaced_frame,top_field_first -of flat '"
            + path + "'");
    // A picture that is not interlaced has no field order to compare with. This check does not
    // stop the function, so the caller still gets an answer, but the test has failed by then and
    // shows ffprobe's text.
    EXPECT_NE(frame.find("interlaced_frame=1"), std::string::npos) << path << ": " << frame;
    return frame.find("top_field_first=1") != std::string::npos;
}

} // namespace

// Checks value and scale together, since only their quotient is a time. 24 frames at 24000/1001
// are 3000 units of 1/2997 s, or 1.001 s, so a frame is 125 units there, against 100 at 29.97 and
// 50 at 59.94.
TEST(MovieTiming, TimeRecordsUseTheScaleOfEachRate)
{
    struct Case {
        double rate;
        bool drop;
        std::int64_t frames; // frames from 00:00:00:00
        TimeScale scale;
        SInt64 value;
    };
    // Rates written as fractions and as rounded decimals must land on the same scale: 24000/1001
    // and 23.976 both expect 2997. At 12.5 the scale is 1250 and three frames are 300 units, 100
    // for each frame, as at 25 and 30.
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
        // The record is a plain duration, tied to no time base.
        EXPECT_EQ(record.base, nullptr);
    }
}

TEST(MovieTiming, TimeRecordsRefuseTheUnknownRate)
{
    // FAIL returns from the test when nothing is thrown, so the checks in the handler count only
    // for a CException. An exception of another type passes this handler and is reported by gtest
    // itself.
    try {
        rurize::CMovieInstance::makeTimeRecord(CTimeCode());
        FAIL() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        EXPECT_NE(std::string(e.getMessage()).find("bad frame rate"), std::string::npos);
    }
}

// Checks that the definition holds a single frame's length in its scale, and that the counter is
// the frame number of the timecode, not its digits. 2997/125 gives 23.976 frames a second and
// 2997/50 gives 59.94.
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
    // The first case is 00:01:00;02 in drop-frame. Labels ;00 and ;01 are skipped at the start of
    // minute one, so the count is 1 * 60 * 30 + 2 - 2 = 1800. The plain cases multiply out: 10 s
    // and 5 frames at 25 are 255, and an hour at 30 is 108000.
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
        // Starts at a value no case expects, so a counter that is never written shows up as a
        // failure.
        SInt32 counter = -1;
        const TimeCodeDef def = rurize::CMovieInstance::makeTimeCodeDef(c.tc, &counter);
        EXPECT_EQ(def.flags, c.flags) << c.tc.m_rate.getValue();
        EXPECT_EQ(def.fTimeScale, c.scale) << c.tc.m_rate.getValue();
        EXPECT_EQ(def.frameDuration, c.frameDuration) << c.tc.m_rate.getValue();
        EXPECT_EQ(def.numFrames, c.numFrames) << c.tc.m_rate.getValue();
        EXPECT_EQ(counter, c.counter) << c.tc.m_rate.getValue();
        // The counter is optional: the call without it must pick the same scale.
        EXPECT_EQ(rurize::CMovieInstance::makeTimeCodeDef(c.tc).fTimeScale, c.scale);
    }
}

// The answer depends on two bytes, the marker at 453 and the order at 456. 457 bytes is therefore
// the smallest frame that can give an order, and anything shorter must yield 100, the answer for
// no order found.
TEST(MovieTiming, DVFieldOrderNeedsTheWholeHeader)
{
    // Builds a zeroed frame and sets each of the two bytes only if the size reaches it. A frame of
    // 454 bytes gets the marker but no order byte; one of 457 gets both.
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
    // The 456 and 457 byte cases differ by only the order byte itself, which pins the bound
    // exactly. The 480 byte case is long enough but has another marker, so length alone must not
    // be taken for a header.
    const Case cases[] = {
        { {}, 100 },
        // Too short to hold the header: each vector is exactly its size, so ASan sees an overread.
        { frame(100, 0, 0), 100 },
        { frame(454, 'a', 0), 100 },
        { frame(456, 'a', 0x40), 100 },
        { frame(457, 'a', 0x40), 3 },
        { frame(457, 'a', 0xbc), 2 },
        { frame(480, 'b', 0x40), 100 },
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the frame's size.
        const std::unique_ptr<UInt8[]> copy(new UInt8[c.bytes.size() + (c.bytes.empty() ? 1 : 0)]);
        std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
        // The empty case passes a null pointer with size 0, so the size has to be looked at before
        // the first byte is read.
        EXPECT_EQ(rurize::fieldDominanceOfDVFrame(c.bytes.empty() ? nullptr : copy.get(), c.bytes.size()),
            c.dominance)
            << c.bytes.size();
    }
}

// Runs the header reader over real DV streams and takes ffprobe's decoded picture as the judge, so
// the expected value does not come from the same bytes by the same rule.
TEST(MovieTiming, DVFramesFromFfmpegGiveTheFieldOrderFfprobeDecodes)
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
    for (const Case& c : cases) {
        // The first digit of the rate keeps the names apart: 30000/1001 gives tff3.dv and 25 gives
        // tff2.dv. Without it the 576-line files would overwrite the 480-line ones.
        const std::string path = (scratch / (std::string(c.order) + c.rate[0] + ".dv")).string();
        // The setfield filter only marks the frames with an order and leaves the picture as it is.
        // The ilme and ildct flags ask the encoder for interlaced coding, without which the mark
        // would not have to reach the stream.
        lwtest::commandOutput(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + c.size
            + ":rate=" + c.rate + ":d=0.1 -vf setfield=" + c.order + " -c:v dvvideo -pix_fmt " + c.pixels
            + " -flags +ilme+ildct -f dv '" + path + "'");
        std::ifstream in(path, std::ios::binary);
        // The parentheses around the first iterator keep this from being parsed as the declaration
        // of a function.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 120000u) << path;
        // The first frame only: 120000 bytes at 480 lines, 144000 at 576.
        const size_t frameSize = std::string(c.size) == "720x480" ? 120000 : 144000;
        const SInt32 dominance
            = rurize::fieldDominanceOfDVFrame(reinterpret_cast<const UInt8*>(bytes.data()), frameSize);
        // 2 stands for upper field first and 3 for lower field first, the same numbers the other
        // field order tests use; 1 is progressive and 100 is unknown.
        EXPECT_EQ(dominance, firstFrameTopFieldFirst(path) ? 2 : 3) << path;
    }
}

// Checks that the sums keep more than 32 bits. 389 frames of 5529600 bytes make 2151014400, past
// 2147483647, and 259 frames of 16588800 make 4296499200, past 4294967295, so a narrower total
// would wrap and give a wrong rate.
TEST(MovieTiming, DataRatesOfUncompressedRunsKeepEveryByte)
{
    struct Case {
        int samples;
        std::uint64_t bytesPerSample;
        std::int64_t durationPerSample;
        SInt32 scale;
        // Must be 64 bits wide: 16588800 * 25 * 8 = 3317760000 does not fit a signed 32-bit
        // number.
        std::int64_t bitsPerSecond; // computed apart, in double precision
    };
    // Bytes per second are rounded before the step to bits: 5529600 * 30000 / 1001 is 165722277.7,
    // which becomes 165722278 and then 1325778224. Rounding the bits instead would give
    // 1325778222. Runs that last no time at all, with or without samples, expect 0 and not a
    // division by zero.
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

// Compares the codec with the tag ffprobe reads from the same file, and checks that a movie
// without video clears all four results.
TEST(MovieTiming, VideoCodecAgreesWithFfprobe)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* recipe;
        OSType codec; // 0: no video track
    };
    // The codes are four-character constants, so the blank at the end of the NTSC one belongs to
    // it. The two DV cases differ in picture size, rate and chroma layout, and each has its own
    // code.
    const Case cases[] = {
        { "dv.mov", "-f lavfi -i testsrc=size=720x480:rate=30000/1001:d=0.2 -c:v dvvideo -pix_fmt yuv411p",
            'dvc ' },
        { "dvpal.mov", "-f lavfi -i testsrc=size=720x576:rate=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p",
            'dvcp' },
        { "mpeg4.mov", "-f lavfi -i testsrc=size=176x144:rate=25:d=0.2 -c:v mpeg4", 'mp4v' },
        { "sound.mov", "-f lavfi -i sine=d=0.2 -c:a pcm_s16le", 0 },
    };
    for (const Case& c : cases) {
        const std::string path = (scratch / c.name).string();
        lwtest::commandOutput(std::string("ffmpeg -nostdin -v error -y ") + c.recipe + " '" + path + "'");
        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
        const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(url, true, 5, false));
        // All four start at 1, not 0, so that the zeros expected of the movie with sound alone can
        // only come from getVideoCodec writing them.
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
        // Spells the code as text from its high byte down, the order in which ffprobe prints a
        // tag, so 'mp4v' gives m first.
        EXPECT_EQ(tag, std::string({ char(codec >> 24), char(codec >> 16), char(codec >> 8), char(codec) }))
            << c.name;
    }
}

// ---- Movies written box by box: one video track whose sample table says what the test needs,
// its sample data in one chunk after the boxes. Data not given is left as a hole in the file.

namespace
{

// Builds one box in memory: four bytes of size, four of type, then the payload, every number
// big-endian. The put calls return the box so they can be chained. The size stays 0 in the box
// itself and is filled in only in the copy that finished returns, so a box may go on growing.
class Box
{
public:
    // The type must have at least four characters; just four are copied and no terminator. The
    // zero in front holds the place of the size.
    explicit Box(const char* type) { put32(0), bytes.insert(bytes.end(), type, type + 4); }
    Box& put8(UInt8 v) { return bytes.push_back(v), *this; }
    Box& put16(UInt16 v) { return put8(UInt8(v >> 8)).put8(UInt8(v)); }
    Box& put32(UInt32 v) { return put16(UInt16(v >> 16)).put16(UInt16(v)); }
    Box& zeros(size_t n) { return bytes.insert(bytes.end(), n, 0), *this; }
    // Appends the child as it is now, with its size filled in. Whatever is put into the child
    // afterwards does not reach the parent, so children have to be complete before they are added.
    Box& add(const Box& child)
    {
        const std::vector<UInt8> done = child.finished();
        return bytes.insert(bytes.end(), done.begin(), done.end()), *this;
    }
    // The identity matrix as nine 32-bit words: 1.0 in 16.16 is 0x10000, and the last word is 1.0
    // in 2.30, which is 0x40000000. Each run of 12 zero bytes is three words, so the ones land on
    // words 1, 5 and 9.
    Box& matrix() { return put32(0x10000).zeros(12).put32(0x10000).zeros(12).put32(0x40000000); }
    std::vector<UInt8> finished() const
    {
        // Works on a copy and counts the eight header bytes into the size, as the format wants.
        // The size has 32 bits, so a box built here must stay below 4 GB.
        std::vector<UInt8> out = bytes;
        const UInt32 size = UInt32(out.size());
        out[0] = UInt8(size >> 24), out[1] = UInt8(size >> 16), out[2] = UInt8(size >> 8),
        out[3] = UInt8(size);
        return out;
    }

private:
    std::vector<UInt8> bytes;
};

// Describes the one track of a movie for writeMovie. The sample sizes alone fix the number of
// samples and the length of the file; data need not match them, as missing bytes read as zeros
// from the hole.
struct MadeTrack {
    OSType codec;
    UInt16 width, height;
    TimeScale scale;
    // In units of scale: 1001 at a scale of 30000 is one frame at 29.97. Not used when runs are
    // given.
    UInt32 sampleDuration;
    std::vector<UInt32> sizes;
    std::vector<UInt8> data; // the first bytes of the samples; the rest is a hole
    // Time-to-sample runs (count, duration); empty: every sample lasts sampleDuration.
    std::vector<std::pair<UInt32, UInt32>> runs = {};
};

// Writes the file type box, the movie box and the sample data in that order. The counts in runs
// must add up to the number of sizes, which is not checked, and both the whole duration and the
// offset of the data must fit 32 bits.
void writeMovie(const std::string& path, const MadeTrack& t)
{
    const UInt32 count = UInt32(t.sizes.size());
    const std::vector<std::pair<UInt32, UInt32>> runs
        = t.runs.empty() ? std::vector<std::pair<UInt32, UInt32>> { { count, t.sampleDuration } } : t.runs;
    // Summed over the runs in the track's scale. The movie header and the media header below both
    // use that scale, so this one number serves for the movie, the track and the media.
    UInt32 duration = 0;
    Box stts("stts");
    stts.put32(0).put32(UInt32(runs.size()));
    for (const auto& [samples, length] : runs)
        stts.put32(samples).put32(length), duration += samples * length;
    Box stsz("stsz");
    // After version and flags, a uniform sample size of 0 says that a table with one size for each
    // sample follows.
    stsz.put32(0).put32(0).put32(count);
    // Kept in 64 bits, since the sample sizes together may pass 4 GB although each of them fits 32
    // bits.
    std::uint64_t total = 0;
    for (UInt32 size : t.sizes)
        stsz.put32(size), total += size;
    Box stsd("stsd");
    stsd.put32(0).put32(1);
    Box sampleEntry("xxxx");
    // The entry's type is the codec: patched in after building.
    sampleEntry.zeros(6)
        .put16(1)
        .put16(0)
        .put16(0)
        .put32(0)
        .put32(0)
        .put32(0)
        .put16(t.width)
        .put16(t.height)
        .put32(72 << 16)
        .put32(72 << 16)
        .put32(0)
        .put16(1)
        .zeros(32)
        .put16(24)
        .put16(0xffff);
    std::vector<UInt8> entryBytes = sampleEntry.finished();
    // Bytes 4 to 7 hold the type. The code is a number while Box takes text, so its bytes are set
    // here from the high one down: i = 0 shifts by 24 and stores the first character.
    for (int i = 0; i < 4; ++i)
        entryBytes[size_t(4 + i)] = UInt8(t.codec >> (24 - 8 * i));
    std::vector<UInt8> stsdBytes = stsd.finished();
    // The patched entry is plain bytes by now, so it cannot go through Box::add. It is appended by
    // hand, and the size that finished wrote, which covers only the first 16 bytes, has to be
    // written again.
    stsdBytes.insert(stsdBytes.end(), entryBytes.begin(), entryBytes.end());
    const UInt32 stsdSize = UInt32(stsdBytes.size());
    stsdBytes[0] = UInt8(stsdSize >> 24), stsdBytes[1] = UInt8(stsdSize >> 16),
    stsdBytes[2] = UInt8(stsdSize >> 8), stsdBytes[3] = UInt8(stsdSize);

    // Builds the whole movie box for a given chunk offset. Plain byte vectors are nested from the
    // sample table outwards, and each level rewrites its size once its children are in; otherwise
    // a reader would stop at the old end. Each field has a fixed width, so the length of the
    // result does not depend on the offset.
    auto moovWith = [&](UInt32 chunkOffset) {
        Box stbl("stbl");
        std::vector<UInt8> stblBytes = stbl.finished();
        stblBytes.insert(stblBytes.end(), stsdBytes.begin(), stsdBytes.end());
        // The sample-to-chunk entry says that from chunk 1 on a chunk holds all the samples and
        // uses description 1. With a single chunk, one offset locates everything, and the samples
        // lie back to back in the order of their sizes.
        for (const Box& b : { stts, Box("stsc").put32(0).put32(1).put32(1).put32(count).put32(1), stsz,
                 Box("stco").put32(0).put32(1).put32(chunkOffset) }) {
            const std::vector<UInt8> done = b.finished();
            stblBytes.insert(stblBytes.end(), done.begin(), done.end());
        }
        const UInt32 stblSize = UInt32(stblBytes.size());
        stblBytes[0] = UInt8(stblSize >> 24), stblBytes[1] = UInt8(stblSize >> 16),
        stblBytes[2] = UInt8(stblSize >> 8), stblBytes[3] = UInt8(stblSize);
        Box minf("minf");
        // The flag 1 in the data reference means that the media data is in this same file, so no
        // other path has to be resolved.
        minf.add(Box("vmhd").put32(1).zeros(8))
            .add(Box("dinf").add(Box("dref").put32(0).put32(1).add(Box("alis").put32(1))));
        std::vector<UInt8> minfBytes = minf.finished();
        minfBytes.insert(minfBytes.end(), stblBytes.begin(), stblBytes.end());
        const UInt32 minfSize = UInt32(minfBytes.size());
        minfBytes[0] = UInt8(minfSize >> 24), minfBytes[1] = UInt8(minfSize >> 16),
        minfBytes[2] = UInt8(minfSize >> 8), minfBytes[3] = UInt8(minfSize);
        Box mdia("mdia");
        // Version and flags, creation and modification time, scale, duration, language and
        // quality. The handler after it names the media as video and ends with a zero length byte,
        // an empty name.
        mdia.add(Box("mdhd")
                     .put32(0)
                     .put32(0)
                     .put32(0)
                     .put32(UInt32(t.scale))
                     .put32(duration)
                     .put16(0)
                     .put16(0))
            .add(Box("hdlr").put32(0).put32('mhlr').put32('vide').zeros(12).put8(0));
        std::vector<UInt8> mdiaBytes = mdia.finished();
        mdiaBytes.insert(mdiaBytes.end(), minfBytes.begin(), minfBytes.end());
        const UInt32 mdiaSize = UInt32(mdiaBytes.size());
        mdiaBytes[0] = UInt8(mdiaSize >> 24), mdiaBytes[1] = UInt8(mdiaSize >> 16),
        mdiaBytes[2] = UInt8(mdiaSize >> 8), mdiaBytes[3] = UInt8(mdiaSize);
        Box tkhd("tkhd");
        // The flags 3 mean enabled and used in the movie, and the 1 after the two times is the
        // track's ID. Width and height are 16.16 fixed point, hence the shift by 16.
        tkhd.put32(3)
            .put32(0)
            .put32(0)
            .put32(1)
            .put32(0)
            .put32(duration)
            .zeros(8)
            .put16(0)
            .put16(0)
            .put16(0)
            .put16(0)
            .matrix()
            .put32(UInt32(t.width) << 16)
            .put32(UInt32(t.height) << 16);
        std::vector<UInt8> trak = Box("trak").add(tkhd).finished();
        trak.insert(trak.end(), mdiaBytes.begin(), mdiaBytes.end());
        const UInt32 trakSize = UInt32(trak.size());
        trak[0] = UInt8(trakSize >> 24), trak[1] = UInt8(trakSize >> 16), trak[2] = UInt8(trakSize >> 8),
        trak[3] = UInt8(trakSize);
        Box mvhd("mvhd");
        // 0x10000 is a playing rate of 1.0 in 16.16 and 0x100 a volume of 1.0 in 8.8. The closing
        // 2 is the next free track ID, as track 1 is taken.
        mvhd.put32(0)
            .put32(0)
            .put32(0)
            .put32(UInt32(t.scale))
            .put32(duration)
            .put32(0x10000)
            .put16(0x100)
            .zeros(10)
            .matrix()
            .zeros(24)
            .put32(2);
        std::vector<UInt8> moov = Box("moov").add(mvhd).finished();
        moov.insert(moov.end(), trak.begin(), trak.end());
        const UInt32 moovSize = UInt32(moov.size());
        moov[0] = UInt8(moovSize >> 24), moov[1] = UInt8(moovSize >> 16), moov[2] = UInt8(moovSize >> 8),
        moov[3] = UInt8(moovSize);
        return moov;
    };
    const std::vector<UInt8> ftyp = Box("ftyp").put32('qt  ').put32(0).put32('qt  ').finished();
    // The chunk offset depends on the length of the movie box, which itself contains the offset.
    // So the box is built once with offset 0 just to measure it, and again with the true offset.
    const std::vector<UInt8> sized = moovWith(0);
    // The 16 is the length of the mdat header written below: the size word, the type and a 64-bit
    // size. If that header changes, this number must change too, or every sample is read from the
    // wrong place.
    const UInt32 dataOffset = UInt32(ftyp.size() + sized.size() + 16);
    const std::vector<UInt8> moov = moovWith(dataOffset);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ftyp.data()), std::streamsize(ftyp.size()));
    out.write(reinterpret_cast<const char*>(moov.data()), std::streamsize(moov.size()));
    // A 64-bit mdat header: the data may pass 4 GB.
    std::vector<UInt8> header = { 0, 0, 0, 1, 'm', 'd', 'a', 't' };
    // The size word of 1 in the header announces a 64-bit size after the type. That size includes
    // the 16 bytes of the header and goes out high byte first.
    const std::uint64_t mdatSize = 16 + total;
    for (int i = 7; i >= 0; --i)
        header.push_back(UInt8(mdatSize >> (8 * i)));
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    // Writes no more than the samples hold, so data longer than the sizes cannot push the file
    // past the end that its tables describe.
    out.write(reinterpret_cast<const char*>(t.data.data()),
        std::streamsize(std::min<std::uint64_t>(t.data.size(), total)));
    // Closing flushes the buffered bytes before another process changes the length of the file.
    out.close();
    // The rest of the samples are a hole.
    lwtest::commandOutput("truncate -s " + std::to_string(dataOffset + total) + " '" + path + "'");
}

// Each call makes a new movie instance, so nothing an earlier call found out or drew is carried
// over.
rurize::CMovieInstanceRef openPath(const std::string& path)
{
    const CURLRef url(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(url, true, 5, false));
}

} // namespace

// Sets a limit on how many samples the rate is taken from, with sizes chosen so that a different
// limit gives a different number.
TEST(MovieTiming, DataRateOfLongUncompressedMoviesComesFromTheFirst500Samples)
{
    const lwtest::ScratchDir scratch;
    // 600 frames: the last 100 twice as large, so that reading past 500 would change the rate.
    std::vector<UInt32> sizes(500, 5529600);
    // Keeps the first 500 entries and fills the new ones with twice the size. Over all 600 frames
    // the rate would be 3870720000 bytes in 20.02 s, 1546741256 bits a second instead of
    // 1325778224.
    sizes.resize(600, 2 * 5529600);
    const std::string path = (scratch / "v210.mov").string();
    writeMovie(path, { 'v210', 1920, 1080, 30000, 1001, sizes, {} });
    // Worked out apart from the code under test, with the same rounding to whole bytes a second
    // before the factor 8. The output keeps its line end, which is why one is appended to the
    // movie's own number below.
    const std::string expected
        = lwtest::commandOutput("python3 -c 'print(round(sum([5529600] * 500) / (500 * 1001 / 30000)) * 8)'");
    EXPECT_EQ(std::to_string(openPath(path)->getVideoDataRate()) + "\n", expected);
}

// Checks the same bounds as the test on bare frames, but through a movie file, where the length
// comes from the sample size table and not from the caller.
TEST(MovieTiming, FieldOrderFromTheFirstFrameReadsOnlyWhatTheSampleHolds)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        std::vector<UInt8> firstSample; // exactly the sample's bytes
        SInt32 dominance;
    };
    std::vector<UInt8> marked(480, 0);
    marked[453] = 'a';
    marked[456] = 0x40;
    // Ends just before byte 456, so the marker is present and the order byte is not.
    std::vector<UInt8> shortMarked(marked.begin(), marked.begin() + 456);
    const Case cases[] = {
        { "short.mov", std::vector<UInt8>(100, 'a'), 100 },
        { "cut.mov", shortMarked, 100 },
        { "marked.mov", marked, 3 },
    };
    for (const Case& c : cases) {
        const std::string path = (scratch / c.name).string();
        // The second sample of 120000 bytes follows the first directly in the file. Reading on
        // past a short first sample would therefore find bytes and not the end of the file, and
        // only the sample's own size tells where to stop.
        writeMovie(
            path, { 'dvc ', 720, 480, 30000, 1001, { UInt32(c.firstSample.size()), 120000 }, c.firstSample });
        EXPECT_EQ(openPath(path)->getFieldDominanceFromFrame(), c.dominance) << c.name;
    }
    // Movies ffmpeg wrote: each DV field order as ffprobe decodes it; other codecs have no such header.
    for (const char* order : { "tff", "bff" }) {
        const std::string path = (scratch / (std::string(order) + ".mov")).string();
        lwtest::commandOutput(
            std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001:d=0.2 "
                        "-vf setfield=")
            + order + " -c:v dvvideo -pix_fmt yuv411p -flags +ilme+ildct '" + path + "'");
        EXPECT_EQ(openPath(path)->getFieldDominanceFromFrame(), firstFrameTopFieldFirst(path) ? 2 : 3)
            << order;
    }
    const std::string mpeg4 = (scratch / "mpeg4.mov").string();
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=25:d=0.2 -c:v mpeg4 '" + mpeg4
        + "'");
    // A codec other than DV has no such header, so the answer must be unknown whatever its bytes
    // happen to be.
    EXPECT_EQ(openPath(mpeg4)->getFieldDominanceFromFrame(), 100);
}

// Covers what the sample description stores, without a look at the frames: the field order, and
// the pixel shape both as stored and as mapped.
TEST(MovieTiming, FieldOrderAndPixelShapeFromDescriptionsAgreeWithFfprobe)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* recipe;
        SInt32 dominance;
        double mapped; // 0: the stored ratio unchanged
    };
    const char* ntsc
        = "-f lavfi -i testsrc=size=720x480:rate=30000/1001:d=0.1 -c:v dvvideo -pix_fmt yuv411p ";
    const char* pal = "-f lavfi -i testsrc=size=720x576:rate=25:d=0.1 -c:v dvvideo -pix_fmt yuv420p ";
    // The stored ratio is height over width, and the mapped one is a nearby value. 10/11 is stored
    // as 1.1 and maps to 1.125, 40/33 as 0.825 to 0.84375, 59/54 as about 0.915 to 0.9375, while 2
    // gives 0.5 both ways. The MPEG-4 cases carry no field order and expect 100.
    const Case cases[] = {
        { "tt.mov", "-field_order tt -vf setsar=10/11", 2, 1.125 },
        { "bb.mov", "-field_order bb -vf setsar=10/11", 3, 1.125 },
        { "progressive.mov", "-field_order progressive -vf setsar=40/33", 1, 0.84375 },
        { "pal-bb.mov", "-field_order bb -vf setsar=59/54", 3, 0.9375 },
        { "mpeg4.mov", "-vf setsar=2", 100, 0.5 },
        { "mpeg4-11.mov", "-vf setsar=10/11", 100, 1.125 },
    };
    const std::map<std::string, SInt32> byProbe = { { "tt", 2 }, { "bb", 3 }, { "progressive", 1 } };
    for (const Case& c : cases) {
        const std::string path = (scratch / c.name).string();
        const std::string name = c.name;
        // A search at position 0 only, in other words a test for a prefix. The beginning of a
        // case's name chooses its source and codec, so renaming a case can change what it encodes.
        const std::string input = name.rfind("mpeg4", 0) == 0
            ? "-f lavfi -i testsrc=size=176x144:rate=25:d=0.1 -c:v mpeg4 "
            : (name.rfind("pal", 0) == 0 ? pal : ntsc);
        lwtest::commandOutput("ffmpeg -nostdin -v error -y " + input + c.recipe + " '" + path + "'");
        const auto stream = lwtest::MovieFixtures::probe(path).at(0);
        const rurize::CMovieInstanceRef movie = openPath(path);
        EXPECT_EQ(movie->getFieldDominanceFromDescription(), c.dominance) << c.name;
        // ffprobe may leave the field order out or report a word that is not in the table; then
        // only the case's own number is checked.
        if (const auto order = stream.find("field_order");
            order != stream.end() && byProbe.count(order->second)) {
            EXPECT_EQ(byProbe.at(order->second), c.dominance) << c.name << " " << order->second;
        }
        // Stored as spacing: height over width of a pixel is the inverse of the aspect ratio.
        const std::string sar = stream.at("sample_aspect_ratio");
        // The ratio is text such as 10:11, width before height. Swapping the two numbers gives the
        // stored form, 11/10 = 1.1.
        const double num = std::stod(sar.substr(0, sar.find(':')));
        const double den = std::stod(sar.substr(sar.find(':') + 1));
        EXPECT_DOUBLE_EQ(movie->getStoredPixelAspectRatio(false), den / num) << c.name;
        EXPECT_DOUBLE_EQ(movie->getStoredPixelAspectRatio(true), c.mapped) << c.name;
    }
}

// Four ways of asking must agree: the movie's description, the movie's full search, the media
// object and the static helper. A change to one of them that leaves out the others fails here.
TEST(MovieTiming, EveryPathGivesTheFieldOrderFfprobeReports)
{
    const lwtest::ScratchDir scratch;
    // 1 progressive, 2 upper field first, 3 lower field first.
    const std::map<std::string, SInt32> byProbe
        = { { "tt", 2 }, { "tb", 2 }, { "bb", 3 }, { "bt", 3 }, { "progressive", 1 } };
    for (const char* order : { "tt", "tb", "bb", "bt", "progressive" }) {
        SCOPED_TRACE(order);
        const std::string path = (scratch / (std::string(order) + ".mov")).string();
        lwtest::commandOutput(
            std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 "
                        "-frames:v 2 -c:v rawvideo -pix_fmt uyvy422 -field_order ")
            + order + " '" + path + "'");
        const auto stream = lwtest::MovieFixtures::probe(path).at(0);
        // Stops the test before the lookups below, which would throw if the property were absent.
        ASSERT_EQ(stream.count("field_order"), 1u);
        // The expected number comes from what ffprobe reads back, not from the option given,
        // because the muxer may write a different word. A word outside the table throws here.
        const SInt32 expected = byProbe.at(stream.at("field_order"));
        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
        EXPECT_EQ(openPath(path)->getFieldDominanceFromDescription(), expected);
        EXPECT_EQ(openPath(path)->getFieldDominance(), expected);
        EXPECT_EQ(rurize::CMediaRef(rurize::CVideoUtilities::createMedia(url))->fieldDominance(), expected);
        EXPECT_EQ(rurize::CVideoUtilities::getFieldDominance(url), expected);
    }
}

// Fixes which source wins, with 1 and 2 as the two colour standards and 0 for none.
TEST(MovieTiming, ColorimetryFollowsTheColourExtensionElseTheFrameHeight)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* size;
        const char* primaries; // "" for none
        SInt32 colorimetry;
    };
    // A bt709 tag gives 2 even at 480 lines, where an untagged movie gives 1. A smpte170m tag does
    // not change the result for the size: it gives 1 at 480 lines and 2 at 720, as without a tag.
    const Case cases[] = {
        { "sd-709.mov", "720x480", "bt709", 2 },
        { "sd.mov", "720x480", "", 1 },
        { "hd.mov", "1280x720", "", 2 },
        { "sd-170m.mov", "720x480", "smpte170m", 1 },
        { "hd-170m.mov", "1280x720", "smpte170m", 2 },
    };
    for (const Case& c : cases) {
        const std::string path = (scratch / c.name).string();
        // The setparams filter labels the frames without converting a pixel. One name serves for
        // primaries, transfer and matrix, so only names that ffmpeg knows for all three can go
        // into the cases.
        const std::string tag = *c.primaries ? std::string("-vf setparams=color_primaries=") + c.primaries
                + ":color_trc=" + c.primaries + ":colorspace=" + c.primaries + " "
                                             : "";
        lwtest::commandOutput(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + c.size
            + ":rate=25:d=0.1 -c:v mpeg4 " + tag + "'" + path + "'");
        const auto stream = lwtest::MovieFixtures::probe(path).at(0);
        // Makes sure the tag really reached the file; otherwise a tagged case could pass merely
        // because the frame height gives the same answer.
        if (*c.primaries) {
            EXPECT_EQ(stream.at("color_primaries"), c.primaries) << c.name;
        }
        EXPECT_EQ(openPath(path)->getColorimetry(), c.colorimetry) << c.name;
    }
    // Without video there is no colour standard.
    const std::string sound = (scratch / "sound.mov").string();
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.1 -c:a pcm_s16le '" + sound + "'");
    EXPECT_EQ(openPath(sound)->getColorimetry(), 0);
}

TEST(MovieTiming, ReelNamesAndStartTimecodesAgreeWithFfprobe)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* rate;
        const char* options;
        const char* reel; // "" for none
    };
    // The drop-frame timecode is quoted because a bare semicolon would end the shell command. The
    // third case has a timecode without a reel, so the name must come back empty and the start
    // must not.
    const Case cases[] = {
        { "drop.mov", "30000/1001", "-timecode '01:00:00;00' -metadata:s:v:0 reel_name=REEL01", "REEL01" },
        { "pal.mov", "25", "-timecode 10:00:00:12 -metadata:s:v:0 reel_name=REEL01", "REEL01" },
        { "no-reel.mov", "25", "-timecode 00:59:59:24", "" },
        { "no-timecode.mov", "25", "", "" },
    };
    for (const Case& c : cases) {
        const std::string path = (scratch / c.name).string();
        lwtest::commandOutput(
            std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=") + c.rate
            + ":d=0.2 -c:v mpeg4 " + c.options + " '" + path + "'");
        const rurize::CMovieInstanceRef movie = openPath(path);
        const rurize::CStringRef reel = movie->getTimeCodeSourceName();
        // A null reference and an empty name count as the same here: no reel.
        EXPECT_EQ(reel ? std::string(reel->getUTF8String()) : std::string(), c.reel) << c.name;
        std::string probedReel, probedTimecode;
        // Either tag may be on the video stream or on the timecode stream, so all streams are
        // searched and the last value found is kept.
        for (const auto& stream : lwtest::MovieFixtures::probe(path)) {
            if (stream.count("tags_reel_name"))
                probedReel = stream.at("tags_reel_name");
            if (stream.count("tags_timecode"))
                probedTimecode = stream.at("tags_timecode");
        }
        EXPECT_EQ(probedReel, c.reel) << c.name;
        const CTimeCode start = movie->getStartTimeCode();
        // Without a timecode track the start has the unknown rate. That is how a caller tells it
        // from a real start at zero.
        if (probedTimecode.empty()) {
            EXPECT_TRUE(start.m_rate.isUnknown()) << c.name;
        } else {
            EXPECT_EQ(std::string(start.getString()->getUTF8String()), probedTimecode) << c.name;
        }
    }
}

// ---- Frame rate, duration and start, picture size and shape, field order, pixel formats and
// fitting, over movies ffmpeg made.

namespace
{

// The recipe goes to the shell as it is, so its own special characters must already be quoted. The
// ending of the name chooses the container, and an existing file of that name is overwritten.
std::string makeMovie(const lwtest::ScratchDir& scratch, const std::string& name, const std::string& recipe)
{
    const std::string path = (scratch / name).string();
    lwtest::commandOutput("ffmpeg -nostdin -v error -y " + recipe + " '" + path + "'");
    return path;
}

// The rate is a fraction in text, so 30000/1001 becomes 29.97003 and not a rounded decimal.
// Returns 0 if there is no video stream.
double probedRate(const std::string& path)
{
    for (const auto& stream : lwtest::MovieFixtures::probe(path))
        if (stream.at("codec_type") == "video") {
            const std::string rate = stream.at("r_frame_rate");
            return std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
        }
    return 0.0;
}

// Turns the first track a quarter turn: its header's matrix becomes (0 1, -1 0).
void rotateFirstTrack(const std::string& path)
{
    // Opened for reading and writing without truncation, so the bytes are changed in place. The
    // iterators read from the buffer below the stream and do not set its end-of-file state, so the
    // seek and the writes that follow still work.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t tkhd = bytes.find("tkhd");
    // The fatal assertions need a function returning void, and they leave only this helper. The
    // calling test goes on, already marked as failed.
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(bytes[tkhd + 4], 0); // version 0: the matrix follows 40 bytes of fields
    // 0xffff0000 is -1.0 in 16.16. A point (x, y) goes to (-y, x), so the width and height of the
    // track change places in the movie.
    const UInt32 matrix[9] = { 0, 0x10000, 0, 0xffff0000u, 0, 0, 0, 0, 0x40000000 };
    // The search found the type, so 4 bytes lead past it to version and flags, and 40 more past
    // the fields up to the volume and its padding. The size word in front of the type does not
    // count here.
    file.seekp(std::streamoff(tkhd + 4 + 40));
    for (UInt32 v : matrix) {
        const char be[4] = { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
        file.write(be, 4);
    }
}

// Hides a box from readers by giving it a type nobody reads.
void renameBox(const std::string& path, const char* type, const char* to)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Takes the first place in the file where these four bytes occur, without walking the boxes.
    const size_t at = bytes.find(type);
    ASSERT_NE(at, std::string::npos) << type;
    file.seekp(std::streamoff(at));
    // Puts four bytes over four, so sizes and chunk offsets elsewhere in the file remain valid.
    // The new type must have at least four characters.
    file.write(to, 4);
}

std::string text(const CTimeCode& tc)
{
    return tc.getString()->getUTF8String();
}

} // namespace

// Compares the rate and the length counted in frames with ffprobe, for video, reordered video,
// multiplexed MPEG and sound.
TEST(MovieTiming, FrameRatesAndDurationsAgreeWithFfprobe)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        std::string recipe;
        double rate; // 0: ffprobe's r_frame_rate of the video stream
        SInt64 frames;
        bool reordered; // stored out of display order: no sample references
    };
    auto video = [](const char* rate, int frames, const char* codec) {
        return std::string("-f lavfi -i testsrc=size=176x144:rate=") + rate + " -frames:v "
            + std::to_string(frames) + " " + codec;
    };
    // The sound case counts samples as frames: half a second at 48000 is 24000.
    const Case cases[] = {
        { "ntsc.mov", video("30000/1001", 48, "-c:v mpeg4"), 0, 48, false },
        { "pal.mov", video("25", 40, "-c:v mpeg4"), 0, 40, false },
        { "film.mov", video("24000/1001", 36, "-c:v mpeg4"), 0, 36, false },
        { "ntsc60.mov", video("60000/1001", 90, "-c:v mpeg4"), 0, 90, false },
        { "bframes.mp4", video("30000/1001", 48, "-c:v libx264 -bf 2 -pix_fmt yuv420p"), 0, 48, true },
        // Muxed MPEG media publish their rate through the handler.
        { "program.mpg", video("25", 50, "-c:v mpeg1video -f mpeg"), 25.0, 50, false },
        // One frame per audio sample.
        { "sound.mov", "-f lavfi -i sine=r=48000:d=0.5 -c:a pcm_s16le", 48000.0, 24000, false },
    };
    for (const Case& c : cases) {
        const std::string path = makeMovie(scratch, c.name, c.recipe);
        const rurize::CMovieInstanceRef movie = openPath(path);
        const double expected = c.rate != 0.0 ? c.rate : probedRate(path);
        const CTimeCode duration = movie->getDuration();
        EXPECT_TRUE(duration.m_rate.isEqual(expected)) << c.name << " " << duration.m_rate.getValue();
        // Without a timecode track, drop-frame counting is expected for 29.97 alone; 59.94 is
        // counted non-drop.
        EXPECT_EQ(duration.m_isDropFrame, CRate(expected).isEqual(CRate::kNTSC30)) << c.name;
        EXPECT_EQ(duration.getFrameNumber(), c.frames) << c.name;
        if (!movie->hasVideo())
            continue;
        // Index 1 among the tracks of type 'vide' is the first video track, whatever other tracks
        // come before it.
        Media media = GetTrackMedia(GetMovieIndTrackType(movie->getMovie(), 1, 'vide', movieTrackMediaType));
        SampleReference64Record reference {};
        long returned = 0;
        // Frames stored out of display order cannot be listed by this call, so it must answer with
        // an error there. The b-frame movie thus proves that its rate and length were found
        // without the plain sample references.
        EXPECT_EQ(GetMediaSampleReferences64(media, 0, nullptr, &reference, 1, &returned),
            c.reordered ? OSErr(mediaHasDisplayOffsetsErr) : OSErr(noErr))
            << c.name;
    }
    // Nothing to count, neither in a movie of text alone nor in a movie of nothing: the rate of
    // no media.
    const std::string subtitles = (scratch / "text.srt").string();
    // The temporary stream is destroyed at the end of this statement, so the subtitles are
    // completely on disk before ffmpeg reads them.
    std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    const rurize::CMovieInstanceRef textOnly
        = openPath(makeMovie(scratch, "text.mov", "-i '" + subtitles + "' -c:s mov_text"));
    EXPECT_FALSE(textOnly->hasVideo() || textOnly->hasAudio());
    // 15 frames a second is the rate given when there is neither video nor sound, and the movie
    // made from no file below must give it as well.
    EXPECT_EQ(textOnly->getDuration().m_rate.getValue(), 15.0);
    const rurize::CMovieInstanceRef empty(new rurize::CMovieInstance(false));
    EXPECT_EQ(empty->getDuration().m_rate.getValue(), 15.0);
}

// The start must not be added to the length: each movie has 30 frames, whether it starts at one
// hour or at ten. The drop flag of the timecode decides for both values.
TEST(MovieTiming, DurationsStartAtTheTimecodeTrackInTheMovieRate)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* rate;
        const char* timecode;
        bool drop; // of both the duration and the start
    };
    const Case cases[] = {
        { "drop.mov", "30000/1001", "01:00:00;00", true },
        // A non-drop timecode on a 29.97 movie makes the duration non-drop too.
        { "nondrop.mov", "30000/1001", "01:00:00:00", false },
        { "pal.mov", "25", "10:00:00:12", false },
    };
    for (const Case& c : cases) {
        const std::string path = makeMovie(scratch, c.name,
            std::string("-f lavfi -i testsrc=size=176x144:rate=") + c.rate
                + " -frames:v 30 -c:v mpeg4 -timecode '" + c.timecode + "'");
        std::string probed;
        for (const auto& stream : lwtest::MovieFixtures::probe(path))
            if (stream.count("tags_timecode"))
                probed = stream.at("tags_timecode");
        // Confirms what ffmpeg wrote first, so a mismatch further down points at the reader and
        // not at the file.
        EXPECT_EQ(probed, c.timecode) << c.name;
        CTimeCode start;
        const CTimeCode duration = openPath(path)->getDuration(&start);
        EXPECT_EQ(text(start), probed) << c.name;
        EXPECT_EQ(start.m_isDropFrame, c.drop) << c.name;
        EXPECT_EQ(duration.m_isDropFrame, c.drop) << c.name;
        EXPECT_TRUE(duration.m_rate.isEqual(start.m_rate.getValue())) << c.name;
        EXPECT_EQ(duration.getFrameNumber(), 30) << c.name;
    }
    // Without a timecode track the start is 0 at the movie's rate.
    CTimeCode start(CRate::kUnknown);
    const std::string plain
        = makeMovie(scratch, "plain.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 5 -c:v mpeg4");
    // The start went in with an unknown rate, so the text below shows that the call filled it in.
    openPath(plain)->getDuration(&start);
    EXPECT_EQ(text(start), "00:00:00:00");
}

// Bounds the work on long movies: the rate is the one found among the first samples, not the most
// frequent of the whole file.
TEST(MovieTiming, FrameRateHistogramReadsTheFirst10000Samples)
{
    const lwtest::ScratchDir scratch;
    // 10000 frames of 1001/30000 s, then 15000 of 1/30 s: counting past 10000 would answer 30.
    const std::string path = (scratch / "long.mov").string();
    // The 25000 samples have sizes but no data, which is enough because the rate comes from the
    // time-to-sample runs. The longer second run would win a count over the whole file.
    writeMovie(path,
        { 'v210', 16, 16, 30000, 1001, std::vector<UInt32>(25000, 512), {},
            { { 10000, 1001 }, { 15000, 1000 } } });
    const CTimeCode duration = openPath(path)->getDuration();
    EXPECT_TRUE(duration.m_rate.isEqual(CRate::kNTSC30)) << duration.m_rate.getValue();
    EXPECT_TRUE(duration.m_isDropFrame);
}

// The picture rectangle comes from the stored size, not stretched by the pixel shape: the 2/1
// movie stays 176 by 144 and reports 0.5 apart from it.
TEST(MovieTiming, VideoRectAndPixelShapeFollowTheStoredSizeAndSpacing)
{
    const lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* recipe;
        SInt16 width, height;
        double pixelAspect;
    };
    const Case cases[] = {
        { "dv.mov",
            "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 2 -c:v dvvideo -pix_fmt yuv411p -vf "
            "setsar=10/11",
            720, 480, 1.125 },
        { "wide.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 -c:v mpeg4 -vf setsar=2/1", 176,
            144, 0.5 },
        { "square.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 -c:v mpeg4", 176, 144, 1.0 },
        // A rotated track shows square pixels in its natural bounds, whatever it stores.
        { "rotated.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 -c:v mpeg4 -vf setsar=2/1", 0,
            0, 1.0 },
    };
    for (const Case& c : cases) {
        const std::string path = makeMovie(scratch, c.name, c.recipe);
        // A width of 0 marks the rotated case. Its expected size is read from the movie's natural
        // bounds below, since the turn changes the shape of the picture.
        if (c.width == 0)
            rotateFirstTrack(path);
        const rurize::CMovieInstanceRef movie = openPath(path);
        const rurize::CRect rect = movie->getVideoRect();
        const rurize::CRect expected = c.width ? rurize::CRect(c.width, c.height) : movie->getNaturalBounds();
        EXPECT_EQ(rect.width(), expected.width()) << c.name;
        EXPECT_EQ(rect.height(), expected.height()) << c.name;
        EXPECT_DOUBLE_EQ(movie->getPixelAspectRatio(), c.pixelAspect) << c.name;
    }
    const rurize::CMovieInstanceRef sound
        = openPath(makeMovie(scratch, "sound.mov", "-f lavfi -i sine=d=0.1 -c:a pcm_s16le"));
    // A movie without video gives an empty rectangle, not an error.
    EXPECT_TRUE(sound->getVideoRect().isEmpty());
}

// The detection looks at pictures, so the file must not already tell the answer, and ffmpeg's own
// detector first has to confirm that the material shows the order it was made for.
TEST(MovieTiming, FieldOrderDetectionAgreesWithIdet)
{
    const lwtest::ScratchDir scratch;
    // Fields woven from 50 progressive frames a second of a picture scrolling sideways, so that
    // its edges comb; no field property in the file.
    struct Case {
        const char* name;
        const char* filter;
        const char* idet; // what ffmpeg's detector finds most
    };
    // The interlace filter weaves two frames into one and so turns 50 a second into 25. The
    // progressive case drops to 25 with -r, which leaves the rate equal in all three and the
    // combing as the difference.
    const Case cases[] = {
        { "top.mp4", "-vf scroll=horizontal=0.01,interlace=scan=tff", "TFF" },
        { "bottom.mp4", "-vf scroll=horizontal=0.01,interlace=scan=bff", "BFF" },
        { "progressive.mp4", "-vf scroll=horizontal=0.01 -r 25", "Progressive" },
    };
    std::map<std::string, SInt32> found;
    for (const Case& c : cases) {
        const std::string path = makeMovie(scratch, c.name,
            std::string("-f lavfi -i testsrc=size=352x288:rate=50:d=2 ") + c.filter
                + " -c:v mpeg4 -q:v 2 -flags +ilme+ildct");
        // ffmpeg reports on its error output, so that is redirected into the pipe; grep keeps the
        // line with the counts that take neighbouring frames into account.
        const std::string report = lwtest::commandOutput(
            "ffmpeg -nostdin -i '" + path + "' -vf idet -f null - 2>&1 | grep 'Multi frame detection'");
        std::map<std::string, long> counts;
        for (const char* kind : { "TFF", "BFF", "Progressive" }) {
            const size_t at = report.find(std::string(kind) + ":");
            ASSERT_NE(at, std::string::npos) << report;
            // Skips the word and its colon; stol passes over the blanks before the number.
            counts[kind] = std::stol(report.substr(at + std::strlen(kind) + 1));
        }
        // A still progressive picture may leave the detector undecided; it never finds fields.
        if (std::string(c.idet) == "Progressive") {
            ASSERT_EQ(counts["TFF"] + counts["BFF"], 0) << report;
        } else {
            // The sum of both orders less the expected one is the count of the opposite order.
            // With 40 TFF and 3 BFF this asks whether 40 is greater than 3; the next line asks the
            // same against progressive.
            ASSERT_GT(counts[c.idet], counts["TFF"] + counts["BFF"] - counts[c.idet]) << report;
            ASSERT_GT(counts[c.idet], counts["Progressive"]) << report;
        }
        const rurize::CMovieInstanceRef movie = openPath(path);
        // Proves that the description knows nothing, so the answer stored on the next line has to
        // come from the pictures.
        ASSERT_EQ(movie->getFieldDominanceFromDescription(), 100) << c.name;
        found[c.idet] = movie->getFieldDominance();
        // A pair takes two frames, so 20 pairs allow 40 drawings in a full search with the default
        // limit.
        EXPECT_LE(QTMovieFramesDrawn(movie->getMovie()), 2 * 20) << c.name;
    }
    EXPECT_EQ(found["TFF"], 2);
    EXPECT_EQ(found["BFF"], 3);
    EXPECT_EQ(found["Progressive"], 1);

    // However few pairs are asked for, twice as many frames at most are drawn.
    for (SInt32 maxPairs : { 1, 3 }) {
        // A new instance starts its drawing count afresh. The lower bound below shows that some
        // frames were looked at, so the upper one is not met by doing nothing.
        const rurize::CMovieInstanceRef movie = openPath((scratch / "top.mp4").string());
        movie->detectFieldDominance(10, 50, 5, maxPairs);
        EXPECT_GT(QTMovieFramesDrawn(movie->getMovie()), 0) << maxPairs;
        EXPECT_LE(QTMovieFramesDrawn(movie->getMovie()), 2 * maxPairs) << maxPairs;
    }
}

// Checks the order of the steps by their cost: an answer from the URL, the frame rate or the codec
// must come without drawing a single frame.
TEST(MovieTiming, FieldDominanceStopsAtTheFirstStepThatKnows)
{
    const lwtest::ScratchDir scratch;
    const std::string woven = makeMovie(scratch, "woven.mp4",
        "-f lavfi -i testsrc=size=352x288:rate=50:d=1 -vf scroll=horizontal=0.01,interlace=scan=tff -c:v "
        "mpeg4 -q:v 2");
    const std::string film = makeMovie(
        scratch, "film.mp4", "-f lavfi -i testsrc=size=352x288:rate=24000/1001:d=1 -c:v mpeg4 -q:v 2");
    const std::string dvpal = makeMovie(
        scratch, "dvpal.mov", "-f lavfi -i testsrc=size=720x576:rate=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p");
    // Without the field box the DV movie no longer states its order, and the search has to go on
    // to the step that knows the codec.
    renameBox(dvpal, "fiel", "xxxx");
    struct Case {
        const char* name;
        std::string path;
        const char* fieldDom; // the URL parameter; null for none
        SInt32 dominance;
    };
    // The woven movie has its upper field first, so the case that says 1 contradicts the picture
    // and shows that the URL parameter wins.
    const Case cases[] = {
        { "URL says 2", woven, "2", 2 },
        { "URL says 1", woven, "1", 1 },
        // Neither 29.97 nor 25 frames a second: progressive.
        { "film rate", film, nullptr, 1 },
        // DV at 25 without a field property: its codec's order.
        { "DV PAL", dvpal, nullptr, 3 },
    };
    for (const Case& c : cases) {
        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(c.path.c_str(), kCFStringEncodingUTF8)), false));
        if (c.fieldDom)
            url->setParameter(rurize::CStringRef(new rurize::CString("fieldDom", kCFStringEncodingUTF8)),
                rurize::CStringRef(new rurize::CString(c.fieldDom, kCFStringEncodingUTF8)));
        const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(url, true, 5, false));
        EXPECT_EQ(movie->getFieldDominance(), c.dominance) << c.name;
        // Zero drawings is the real proof: the right number alone could also have come from the
        // detection.
        EXPECT_EQ(QTMovieFramesDrawn(movie->getMovie()), 0) << c.name;
    }
}

// Only the formats offered are asked for and nothing is decoded, so samples without data are
// enough for the uncompressed movie.
TEST(MovieTiming, PixelFormatsAreThoseTheDecoderGives)
{
    const lwtest::ScratchDir scratch;
    const std::string uncompressed = (scratch / "v210.mov").string();
    // Two samples of 682 bytes, the whole part of 2048 / 3, all of them in the hole.
    writeMovie(uncompressed, { 'v210', 16, 16, 25, 1, std::vector<UInt32>(2, 16 * 16 * 8 / 3), {} });
    struct Case {
        const char* name;
        std::string path;
        OSType format;
        bool supported;
    };
    const std::string mpeg4
        = makeMovie(scratch, "mpeg4.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 -c:v mpeg4");
    // Both inputs are mapped and both marked default, so that neither video track is switched off
    // in the file. With one of them disabled there would be nothing to compose.
    const std::string twoPictures = makeMovie(scratch, "two.mov",
        "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i testsrc=size=88x72:rate=25 -map 0 -map 1 "
        "-frames:v 2 "
        "-disposition:v:0 default -disposition:v:1 default "
        "-c:v mpeg4");
    const std::string sound = makeMovie(scratch, "sound.mov", "-f lavfi -i sine=d=0.1 -c:a pcm_s16le");
    const Case cases[] = {
        // The codec's own type, and what its decoder publishes.
        { "mpeg4 as itself", mpeg4, 'mp4v', true },
        { "mpeg4 as ARGB", mpeg4, k32ARGBPixelFormat, true },
        { "mpeg4 as 2vuy", mpeg4, '2vuy', false },
        { "v210 as itself", uncompressed, 'v210', true },
        // Two visual tracks are composed in ARGB only.
        { "two tracks as ARGB", twoPictures, k32ARGBPixelFormat, true },
        { "two tracks as mp4v", twoPictures, 'mp4v', false },
        { "no video", sound, k32ARGBPixelFormat, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(openPath(c.path)->supportsPixelFormat(c.format), c.supported) << c.name;
}

// Reads the matrix back from the movie and follows two opposite corners through it, which fixes
// both scale and offset on each axis.
TEST(MovieTiming, FittingSetsTheMovieMatrixOntoTheDestination)
{
    const lwtest::ScratchDir scratch;
    const rurize::CMovieInstanceRef movie = openPath(
        makeMovie(scratch, "fit.mov", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 -c:v mpeg4"));
    // Where the matrix carries a point of the natural bounds.
    auto carried = [&](double x, double y) {
        MatrixRecord m;
        GetMovieMatrix(movie->getMovie(), &m);
        // A point is a row vector multiplied by the matrix: x times the first row, y times the
        // second, plus the third as the offset. These entries are 16.16 fixed point, hence the
        // division by 65536. The last column is left out, as fitting uses no perspective.
        return std::pair<double, double>(
            x * m.matrix[0][0] / 65536.0 + y * m.matrix[1][0] / 65536.0 + m.matrix[2][0] / 65536.0,
            x * m.matrix[0][1] / 65536.0 + y * m.matrix[1][1] / 65536.0 + m.matrix[2][1] / 65536.0);
    };
    struct Case {
        const char* name;
        // Four margins in a rectangle's clothing: how much to cut off at each side, not the
        // corners of an area.
        rurize::CRect insets; // left, top, right, bottom
        rurize::CRect destination;
        // The corners of the natural bounds' part that fills the destination.
        double left, top, right, bottom;
    };
    // In the inset case 176 - 16 = 160 and 144 - 12 = 132, so the part from (8, 4) is 152 by 128
    // and is doubled onto 304 by 256. The offset is then -16 and -8: 160 * 2 - 16 = 304 and 132 *
    // 2 - 8 = 256.
    const Case cases[] = {
        { "whole", rurize::CRect(), rurize::CRect(SInt16(10), SInt16(20), SInt16(362), SInt16(308)), 0, 0,
            176, 144 },
        { "inset", rurize::CRect(SInt16(8), SInt16(4), SInt16(16), SInt16(12)),
            rurize::CRect(SInt16(0), SInt16(0), SInt16(304), SInt16(256)), 8, 4, 160, 132 },
    };
    for (const Case& c : cases) {
        // The same movie is fitted again and again, so each call must replace the matrix. Built on
        // the one before, the second case would enlarge by 4 instead of 2.
        movie->fitToRect(c.insets, c.destination);
        const Rect d = c.destination.toQDRect();
        // Compared exactly: the scales 2 and 0.5 and whole offsets have exact values in 16.16 and
        // in a double.
        EXPECT_EQ(carried(c.left, c.top), std::make_pair(double(d.left), double(d.top))) << c.name;
        EXPECT_EQ(carried(c.right, c.bottom), std::make_pair(double(d.right), double(d.bottom))) << c.name;
    }
    // A size is a destination at the origin.
    movie->fitToSize(rurize::CRect(), 88, 72);
    // 88 by 72 is half the size each way, so the far corner lands on the size itself and the
    // origin stays where it is.
    EXPECT_EQ(carried(176, 144), std::make_pair(88.0, 72.0));
    EXPECT_EQ(carried(0, 0), std::make_pair(0.0, 0.0));
}
