// The linear rate converter: the ramps it must give block after block, its kernels and
// rounding, blocks with nothing in or out, and streams cut into blocks of random sizes read
// through buffers of exactly their size.

#include "CGrumetSRConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using loop::CGrumetSRConverter;
using loop::CGrumetSRConverterRef;

namespace
{

AudioStreamBasicDescription format(double rate, bool isFloat, UInt32 channels)
{
    AudioStreamBasicDescription description {};
    description.mSampleRate = rate;
    description.mFormatID = kAudioFormatLinearPCM;
    description.mFormatFlags = isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
    description.mChannelsPerFrame = channels;
    return description;
}

// The kernels under test, on a mono stream: each converts one block of a stream of values.
enum class Kernel { floatMono, floatStereo, int16Mono, int16Stereo, int16OneOfThree };

const char* nameOf(Kernel kernel)
{
    switch (kernel) {
    case Kernel::floatMono:
        return "float mono";
    case Kernel::floatStereo:
        return "float stereo";
    case Kernel::int16Mono:
        return "16-bit mono";
    case Kernel::int16Stereo:
        return "16-bit stereo";
    default:
        return "16-bit channel 1 of 3";
    }
}

bool isFloat(Kernel kernel)
{
    return kernel == Kernel::floatMono || kernel == Kernel::floatStereo;
}

UInt32 channelsOf(Kernel kernel)
{
    return kernel == Kernel::floatStereo || kernel == Kernel::int16Stereo ? 2
        : kernel == Kernel::int16OneOfThree                               ? 3
                                                                          : 1;
}

// Converts one block of values through the kernel and answers the converted values of the
// channel under test; every other channel carries the negated values, checked to follow. The
// buffers are exactly as large as the block.
std::vector<double> convertBlock(
    CGrumetSRConverter& converter, Kernel kernel, const std::vector<double>& values, UInt32 outputFrames)
{
    const UInt32 channels = channelsOf(kernel);
    const UInt32 inputFrames = UInt32(values.size());
    std::vector<double> result(outputFrames);
    if (isFloat(kernel)) {
        std::vector<float> in(std::size_t(inputFrames) * channels), out(std::size_t(outputFrames) * channels);
        for (UInt32 f = 0; f < inputFrames; ++f)
            for (UInt32 c = 0; c < channels; ++c)
                in[f * channels + c] = float(c == 0 ? values[f] : -values[f]);
        converter.convert(in.data(), inputFrames, out.data(), outputFrames);
        for (UInt32 f = 0; f < outputFrames; ++f) {
            result[f] = out[f * channels];
            for (UInt32 c = 1; c < channels; ++c)
                EXPECT_EQ(out[f * channels + c], -out[f * channels]) << nameOf(kernel);
        }
        return result;
    }
    // Unwritten outputs keep 0x5555 (its negation in a second channel).
    const std::size_t probe = kernel == Kernel::int16OneOfThree ? 1 : 0;
    std::vector<SInt16> in(std::size_t(inputFrames) * channels), out(std::size_t(outputFrames) * channels);
    for (UInt32 f = 0; f < inputFrames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            in[f * channels + c] = SInt16(c == probe ? values[f] : -values[f]);
    for (UInt32 f = 0; f < outputFrames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            out[f * channels + c] = c == 1 && channels == 2 ? -0x5555 : 0x5555;
    if (kernel == Kernel::int16OneOfThree)
        converter.convertChannel16(in.data(), inputFrames, out.data(), outputFrames, 1, 3);
    else
        converter.convert(in.data(), inputFrames, out.data(), outputFrames);
    for (UInt32 f = 0; f < outputFrames; ++f) {
        result[f] = out[f * channels + probe];
        if (kernel == Kernel::int16OneOfThree) {
            EXPECT_EQ(out[f * 3], 0x5555) << "channel 0 is not touched";
            EXPECT_EQ(out[f * 3 + 2], 0x5555) << "channel 2 is not touched";
        } else if (channels == 2) {
            EXPECT_EQ(out[f * 2 + 1], -out[f * 2]) << nameOf(kernel);
        }
    }
    return result;
}

CGrumetSRConverterRef converterFor(Kernel kernel, double inputRate, double outputRate)
{
    // The channel kernel takes its channel count per call; the format only gives the rate.
    return new CGrumetSRConverter(
        format(inputRate, isFloat(kernel), kernel == Kernel::int16OneOfThree ? 1 : channelsOf(kernel)),
        outputRate);
}

const Kernel kKernels[] = { Kernel::floatMono, Kernel::floatStereo, Kernel::int16Mono, Kernel::int16Stereo,
    Kernel::int16OneOfThree };

} // namespace

TEST(GrumetSRConverter, RampsContinueBlockAfterBlock)
{
    struct Case {
        const char* name;
        double inputRate, outputRate;
        UInt32 inputFrames, outputFrames;
        double slope; // input frame f holds f * slope
        std::function<double(UInt32 block, UInt32 n)> expected;
    };
    const Case cases[] = {
        { "doubling: two leading outputs from the zero history frame, then no seam", 22050, 44100, 8, 16, 2,
            [](UInt32 block, UInt32 n) { return std::max(0.0, double(block * 16 + n) - 2); } },
        { "halving: the second block starts at the previous block's last frame", 44100, 22050, 16, 8, 1,
            [](UInt32 block, UInt32 n) { return block == 0 ? 2.0 * n : 16.0 * block - 1 + 2.125 * n; } },
        { "equal rates", 44100, 44100, 8, 8, 1,
            [](UInt32 block, UInt32 n) { return block == 0 ? double(n) : 8.0 * block - 1 + 1.125 * n; } },
    };
    for (const Case& c : cases) {
        for (Kernel kernel : kKernels) {
            const CGrumetSRConverterRef converter = converterFor(kernel, c.inputRate, c.outputRate);
            for (UInt32 block = 0; block < 4; ++block) {
                std::vector<double> values(c.inputFrames);
                for (UInt32 f = 0; f < c.inputFrames; ++f)
                    values[f] = double(block * c.inputFrames + f) * c.slope;
                const std::vector<double> out = convertBlock(*converter, kernel, values, c.outputFrames);
                for (UInt32 n = 0; n < c.outputFrames; ++n) {
                    const double exact = c.expected(block, n);
                    const double want = isFloat(kernel) ? exact : std::nearbyint(exact);
                    ASSERT_EQ(out[n], want)
                        << c.name << ", " << nameOf(kernel) << ", block " << block << ", output " << n;
                }
            }
        }
    }
}

TEST(GrumetSRConverter, SixteenBitResultsRoundHalfToEven)
{
    // Doubling: the second output of the first block lies halfway between the zero history frame
    // and input frame 0.
    struct Case {
        SInt16 first;
        SInt16 expected;
    };
    const Case cases[] = { { -5, -2 }, { -3, -2 }, { 3, 2 }, { 5, 2 }, { -32768, -16384 }, { 32767, 16384 } };
    for (const Case& c : cases) {
        for (Kernel kernel : { Kernel::int16Mono, Kernel::int16OneOfThree }) {
            const CGrumetSRConverterRef converter = converterFor(kernel, 22050, 44100);
            const std::vector<double> out = convertBlock(*converter, kernel, { double(c.first), 0 }, 4);
            EXPECT_EQ(out[1], c.expected) << c.first << ", " << nameOf(kernel);
        }
    }
}

TEST(GrumetSRConverter, UnsupportedChannelsWriteNothing)
{
    const CGrumetSRConverterRef converter = new CGrumetSRConverter(format(44100, true, 3), 48000);
    const std::vector<float> in(3 * 8, 1.0f);
    std::vector<float> out(3 * 9, 7.0f);
    converter->convert(in.data(), 8, out.data(), 9);
    converter->convertFloat(in.data(), 8, out.data(), 9, 3);
    EXPECT_EQ(out, std::vector<float>(3 * 9, 7.0f));

    const std::vector<SInt16> in16(3 * 8, 100);
    std::vector<SInt16> out16(3 * 9, 7);
    converter->convert16(in16.data(), 8, out16.data(), 9, 0);
    converter->convert16(in16.data(), 8, out16.data(), 9, 3);
    converter->convertChannel16(in16.data(), 8, out16.data(), 9, 2, 3); // only channels 0 and 1 are served
    converter->convertChannel16(in16.data(), 8, out16.data(), 9, -1, 3);
    converter->convertChannel16(in16.data(), 8, out16.data(), 9, 1, 1); // beyond the channel count
    EXPECT_EQ(out16, std::vector<SInt16>(3 * 9, 7));
}

TEST(GrumetSRConverter, EmptyBlocksWriteNothingAndChangeNothing)
{
    struct Case {
        const char* name;
        double inputRate, outputRate;
        UInt32 inputFrames, outputFrames;
    };
    const Case cases[] = {
        { "upsampling", 44100, 48000, 147, 160 },
        { "downsampling", 48000, 44100, 160, 147 },
        { "equal rates", 44100, 44100, 100, 100 },
    };
    for (const Case& c : cases) {
        for (Kernel kernel : kKernels) {
            std::vector<double> first(c.inputFrames), second(c.inputFrames);
            for (UInt32 f = 0; f < c.inputFrames; ++f) {
                first[f] = 100 + f;
                second[f] = 100 + c.inputFrames + f;
            }
            const CGrumetSRConverterRef plain = converterFor(kernel, c.inputRate, c.outputRate);
            convertBlock(*plain, kernel, first, c.outputFrames);
            const std::vector<double> expected = convertBlock(*plain, kernel, second, c.outputFrames);

            const CGrumetSRConverterRef interrupted = converterFor(kernel, c.inputRate, c.outputRate);
            convertBlock(*interrupted, kernel, first, c.outputFrames);
            // Nothing in, something asked for; something in, nothing asked for.
            EXPECT_EQ(convertBlock(*interrupted, kernel, {}, 12),
                std::vector<double>(12, isFloat(kernel) ? 0 : 0x5555))
                << c.name << ", " << nameOf(kernel);
            EXPECT_TRUE(convertBlock(*interrupted, kernel, first, 0).empty());
            EXPECT_EQ(convertBlock(*interrupted, kernel, second, c.outputFrames), expected)
                << c.name << ", " << nameOf(kernel);
        }
    }
}

TEST(GrumetSRConverter, RandomBlocksStayInsideTheirBuffersAndUpsamplingLeavesNoSeam)
{
    struct Case {
        const char* name;
        double inputRate, outputRate;
    };
    const Case cases[] = {
        { "44.1 to 48 kHz", 44100, 48000 },
        { "22.05 to 96 kHz", 22050, 96000 },
        { "48 to 44.1 kHz", 48000, 44100 },
        { "96 to 8 kHz", 96000, 8000 },
        { "equal rates", 44100, 44100 },
    };
    for (const Case& c : cases) {
        for (Kernel kernel : kKernels) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(kernel));
            std::mt19937 random(unsigned(c.outputRate) + unsigned(kernel));
            std::uniform_int_distribution<UInt32> blockSize(1, 700);
            const CGrumetSRConverterRef converter = converterFor(kernel, c.inputRate, c.outputRate);
            const bool upsampling = c.outputRate > c.inputRate;
            const double ratio = c.outputRate / c.inputRate;
            // A slow ramp, so that 16-bit values and float precision both hold it.
            const double slope = isFloat(kernel) ? 1.0 / 1024 : 0.01;
            double inputDone = 0, outputDone = 0, lastValue = -1e9, lastStep = 0;
            UInt32 frame = 0;
            for (int block = 0; block < 400; ++block) {
                const UInt32 inputFrames = blockSize(random);
                // The output the input block is to become, so that the stream keeps its ratio; at
                // least one frame, as the caller of a rate converter asks.
                inputDone += inputFrames;
                const UInt32 outputFrames
                    = std::max<UInt32>(1, UInt32(std::llround(inputDone * ratio - outputDone)));
                outputDone += outputFrames;
                std::vector<double> values(inputFrames);
                for (UInt32 f = 0; f < inputFrames; ++f)
                    values[f] = (frame + f) * slope;
                frame += inputFrames;
                const std::vector<double> out = convertBlock(*converter, kernel, values, outputFrames);
                const double step = double(inputFrames) / outputFrames * slope;
                for (UInt32 n = 0; n < outputFrames; ++n) {
                    // Interpolating a rising ramp rises, across blocks too.
                    ASSERT_GE(out[n], lastValue) << "block " << block << ", output " << n;
                    ASSERT_LE(out[n], (frame - 1) * slope + 0.5) << "block " << block << ", output " << n;
                    if (upsampling && isFloat(kernel) && lastValue > 0) {
                        // Each output lies one step of its block's rate past the one before,
                        // the first of a block one step of the previous block's rate.
                        const double expectedStep = n == 0 ? lastStep : step;
                        ASSERT_NEAR(out[n] - lastValue, expectedStep, 5e-5)
                            << "block " << block << ", output " << n;
                    }
                    lastValue = out[n];
                }
                lastStep = step;
            }
        }
    }
}
