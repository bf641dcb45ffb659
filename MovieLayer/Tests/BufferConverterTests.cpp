// The buffer converter pulls frames from its source and converts format and rate.

#include "CAudioBufferConverter.h"
#include "CException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace rurize;

namespace
{

// 16-bit stereo ramp: frame n holds n in the left channel and -n in the right one.
class RampSource : public CAudioSampleSource
{
public:
    // Logs the asked position before filling, so a test can see where the converter began pulling.
    // Samples are interleaved and cut to SInt16, so the ramp stays exact up to frame 32767. Frame
    // 100 becomes the pair 100, -100.
    void read(CBufferRef* buffer, SInt64 position, UInt32 frameCount) override
    {
        positions.push_back(position);
        auto* samples = reinterpret_cast<SInt16*>((*buffer)->getBufferPtr());
        for (UInt32 i = 0; i < frameCount; ++i) {
            samples[2 * i] = SInt16(position + i);
            samples[2 * i + 1] = SInt16(-(position + i));
        }
    }
    std::vector<SInt64> positions;
};

} // namespace

// Full scale for 16-bit input is 32768, so frame 100 must come out as 100/32768 on the left and
// its negative on the right.
TEST(BufferConverter, ConvertsSampleFormatAtTheAskedPosition)
{
    CSharedObjectRef<RampSource> source(new RampSource);
    CAudioBufferConverterRef converter(
        new CAudioBufferConverter(CAudioFormat(44100.0, 2, 16, 0, false, false),
            CAudioFormat(44100.0, 2, 32, 0, true, false), CAudioSampleSourceRef(source.get())));
    // One output frame is two 4-byte floats, hence 8 bytes for each of the 64 frames.
    CBufferRef out(new CBuffer(64 * 8, true));
    converter->convert(out, 100, 64);
    ASSERT_FALSE(source->positions.empty());
    // Just the first pull is pinned, which leaves the converter free to split its reads.
    EXPECT_EQ(100, source->positions.front());
    const auto* f = reinterpret_cast<const float*>(out->getBufferPtr());
    for (int i = 0; i < 64; ++i) {
        EXPECT_FLOAT_EQ((100 + i) / 32768.0f, f[2 * i]) << i;
        EXPECT_FLOAT_EQ(-(100 + i) / 32768.0f, f[2 * i + 1]) << i;
    }
    // -1 continues from where the source was left.
    converter->convert(out, -1, 64);
    // The pointer f was taken before this second call, so the check relies on the samples landing
    // in the same memory. The first call ended at frame 163, so 164 comes next.
    EXPECT_FLOAT_EQ(164 / 32768.0f, f[0]);
}

TEST(BufferConverter, NeverWritesPastTheOutputBuffer)
{
    CSharedObjectRef<RampSource> source(new RampSource);
    CAudioBufferConverterRef converter(
        new CAudioBufferConverter(CAudioFormat(44100.0, 2, 16, 0, false, false),
            CAudioFormat(44100.0, 2, 16, 0, false, false), CAudioSampleSourceRef(source.get())));
    CBufferRef small(new CBuffer(16 * 4, true)); // room for 16 frames; 64 are asked (ASan checks)
    converter->convert(small, 0, 64);
    // Index 30 is the left sample of frame 15, the last of the 16 frames that fit. Its value of 15
    // shows that the room was filled to the end.
    EXPECT_EQ(15, reinterpret_cast<const SInt16*>(small->getBufferPtr())[30]);
}

TEST(BufferConverter, RateChangeStartsTheSourceAtTheScaledPosition)
{
    CSharedObjectRef<RampSource> source(new RampSource);
    CAudioBufferConverterRef converter(
        new CAudioBufferConverter(CAudioFormat(88200.0, 2, 16, 0, false, false),
            CAudioFormat(44100.0, 2, 32, 0, true, false), CAudioSampleSourceRef(source.get())));
    CBufferRef out(new CBuffer(256 * 8, true));
    converter->convert(out, 1000, 256);
    ASSERT_FALSE(source->positions.empty());
    // Positions given to convert count output frames. At 88200 Hz in and 44100 Hz out, output
    // frame 1000 lies at source frame 1000 * 2 = 2000.
    EXPECT_EQ(2000, source->positions.front());
}

TEST(BufferConverter, UnconvertibleFormatsThrowWithTheStatus)
{
    CAudioFormat noChannels(44100.0, 0, 16, 0, false, false);
    try {
        CAudioBufferConverter c(
            noChannels, CAudioFormat(44100.0, 2, 16, 0, false, false), CAudioSampleSourceRef());
        // Reached when the constructor returns normally; without it a missing exception would let
        // the test pass.
        FAIL() << "no exception";
    } catch (const CException& e) {
        EXPECT_EQ(1, e.getType());
        // The status comes from the system's converter, so the test asks for a nonzero value and
        // does not pin which one.
        EXPECT_NE(0, e.getError());
        EXPECT_STREQ("error: CAudioBufferConverter::Cound not create format converter", e.getMessage());
    }
}
