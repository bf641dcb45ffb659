// Channel copies between interleaved 32-bit buffers: what each function moves where, what it
// leaves alone, and the size checks that run before anything is written.

#include "CBuffer.h"
#include "ChannelCopies.h"
#include "RurizeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using rurize::CBufferRef;
using Samples = std::vector<UInt32>;

namespace
{

// Sizes the buffer in bytes, four per sample, and copies the samples in, so the vector may be a
// temporary that dies after the call.
CBufferRef bufferOf(const Samples& samples)
{
    // The size is narrowed to SInt32, which is ample for the handful of samples used here.
    CBufferRef buffer(new rurize::CBuffer(SInt32(samples.size() * 4), false));
    std::memcpy(buffer->getBufferPtr(), samples.data(), samples.size() * 4);
    return buffer;
}

// Reads back the whole buffer, so a comparison with the result also covers samples that a copy
// should have left alone. The byte size is divided by 4, the inverse of bufferOf.
Samples samplesOf(const CBufferRef& buffer)
{
    Samples samples(std::size_t(buffer->getSize()) / 4);
    std::memcpy(samples.data(), buffer->getBufferPtr(), samples.size() * 4);
    return samples;
}

// Destination samples not written keep this value.
constexpr UInt32 o = 0xEEEEEEEE;

// One call with the complete destination expected after it. Since expected spans every destination
// sample, a case fails on a stray write as well as on a missing one.
struct CopyCase {
    const char* name;
    Samples source;
    Samples destination; // before the call
    // The lambda fixes the channel counts and masks, so functions with different parameter lists
    // fit in one table.
    std::function<void(const CBufferRef&, const CBufferRef&)> copy;
    Samples expected;
};

} // namespace

// Bit n of a mask selects channel n, and a channel beyond the source's count wraps modulo that
// count. Extracting with 0b101 from stereo takes channel 0 for bit 0 and 2 % 2 = 0 for bit 2, so
// the frames (1, 2) and (3, 4) give 1, 1, 3, 3. In the same way extractChannel with 0b1000 takes 3
// % 2 = 1 and gives 2, 4.
TEST(ChannelCopies, MoveSamplesBetweenChannelLayouts)
{
    // Unselected destination channels differ by function: spreadChannels leaves them as they were,
    // while spreadMonoToStereo and spreadMonoToChannels write zeros there. spreadChannels is not
    // told the destination's channel count; the expected values fit destination samples divided by
    // source frames, so 6 samples for 2 stereo frames make three channels. copyChannels moves the
    // smaller of the two channel counts in each frame: three into two keeps 1, 2 and 4, 5 and
    // drops 3 and 6.
    const CopyCase cases[] = {
        { "extracting channels 0 and 2 of stereo takes the left channel twice", { 1, 2, 3, 4 }, Samples(4, o),
            [](auto& s, auto& d) { loop::extractChannels(s, d, 2, 0b101); }, { 1, 1, 3, 3 } },
        { "extracting one channel of three", { 1, 2, 3, 4, 5, 6 }, Samples(2, o),
            [](auto& s, auto& d) { loop::extractChannels(s, d, 3, 0b010); }, { 2, 5 } },
        { "spreading mono to channels 1 and 3 of four leaves 0 and 2 alone", { 7, 8 }, Samples(8, o),
            [](auto& s, auto& d) { loop::spreadChannels(s, d, 1, 0b1010); }, { o, 7, o, 7, o, 8, o, 8 } },
        { "spreading stereo over three channels wraps to the left", { 1, 2, 3, 4 }, Samples(6, o),
            [](auto& s, auto& d) { loop::spreadChannels(s, d, 2, 0b111); }, { 1, 2, 1, 3, 4, 3 } },
        { "spreading ignores mask bits beyond the destination's channels", { 1, 2 }, Samples(4, o),
            [](auto& s, auto& d) { loop::spreadChannels(s, d, 1, 0b1101); }, { 1, o, 2, o } },
        { "spreading from no source channels writes nothing", { 1, 2 }, Samples(4, o),
            [](auto& s, auto& d) { loop::spreadChannels(s, d, 0, 0b11); }, Samples(4, o) },
        { "spreading a source without a whole frame writes nothing", { 1 }, Samples(4, o),
            [](auto& s, auto& d) { loop::spreadChannels(s, d, 2, 0b11); }, Samples(4, o) },
        { "extracting the channel of bit 2", { 1, 2, 3, 4, 5, 6 }, Samples(2, o),
            [](auto& s, auto& d) { loop::extractChannel(s, d, 3, 0b100); }, { 3, 6 } },
        { "extracting with mask 0 takes channel 0", { 1, 2, 3, 4 }, Samples(2, o),
            [](auto& s, auto& d) { loop::extractChannel(s, d, 2, 0); }, { 1, 3 } },
        { "extracting a channel beyond the source's wraps as the mask walk does", { 1, 2, 3, 4 },
            Samples(2, o), [](auto& s, auto& d) { loop::extractChannel(s, d, 2, 0b1000); }, { 2, 4 } },
        { "mono to stereo with mask 0b10 gives (0, sample)", { 5, 6 }, Samples(4, o),
            [](auto& s, auto& d) { loop::spreadMonoToStereo(s, d, 2, 0b10); }, { 0, 5, 0, 6 } },
        { "mono to three channels", { 5, 6 }, Samples(6, o),
            [](auto& s, auto& d) { loop::spreadMonoToChannels(s, d, 2, 0b101, 3); }, { 5, 0, 5, 6, 0, 6 } },
        { "mono to channels writes only the frames asked for", { 5, 6 }, Samples(4, o),
            [](auto& s, auto& d) { loop::spreadMonoToChannels(s, d, 1, 0b11, 2); }, { 5, 5, o, o } },
        { "copying two channels into four leaves the others", { 1, 2, 3, 4 }, Samples(8, o),
            [](auto& s, auto& d) { loop::copyChannels(s, d, 2, 2, 4); }, { 1, 2, o, o, 3, 4, o, o } },
        { "copying three channels into two truncates", { 1, 2, 3, 4, 5, 6 }, Samples(4, o),
            [](auto& s, auto& d) { loop::copyChannels(s, d, 2, 3, 2); }, { 1, 2, 4, 5 } },
        { "a negative frame count copies nothing", { 1, 2 }, Samples(2, o),
            [](auto& s, auto& d) { loop::copyChannels(s, d, -1, 1, 1); }, Samples(2, o) },
    };
    // Every case gets buffers of its own, so the order of the table does not matter.
    for (const CopyCase& c : cases) {
        const CBufferRef source = bufferOf(c.source);
        const CBufferRef destination = bufferOf(c.destination);
        c.copy(source, destination);
        EXPECT_EQ(samplesOf(destination), c.expected) << c.name;
        // The source has to come through unchanged too.
        EXPECT_EQ(samplesOf(source), c.source) << c.name;
    }
}

// Channel c of frame f lands at index f * channels + c, so sample 5, frame 1 of the second buffer,
// arrives at 1 * 2 + 1 = 3.
TEST(ChannelCopies, InterleaveBuffersTakesOneMonoBufferPerChannel)
{
    // More buffers than channels are allowed; the reverse is refused, as the size check test
    // shows.
    const std::vector<CBufferRef> mono { bufferOf({ 1, 2, 3 }), bufferOf({ 4, 5, 6 }),
        bufferOf({ 7, 8, 9 }) };
    // Exactly 3 frames of 2 channels.
    const CBufferRef destination = bufferOf(Samples(6, o));
    loop::interleaveBuffers(mono, destination, 3, 2); // the third buffer is not asked for
    EXPECT_EQ(samplesOf(destination), (Samples { 1, 4, 2, 5, 3, 6 }));
}

// Each case breaks one requirement and expects the exact message for it, with the destination
// still holding its fill.
TEST(ChannelCopies, SizeChecksRunBeforeAnythingIsWritten)
{
    struct Case {
        const char* name;
        // Counted in samples, not bytes.
        std::size_t sourceSamples, destinationSamples;
        std::function<void(const CBufferRef&, const CBufferRef&)> copy;
        const char* message;
    };
    // Six stereo samples are 3 frames. A three-bit mask then needs 9 destination samples and 5 are
    // too few, while extractChannel needs exactly 3, so both 2 and 4 are refused. In the two-bit
    // case the destination has the right size, which leaves only the mask to object to. The
    // INT64_MAX case guards the check itself: multiplying that frame count by a sample size would
    // overflow 64 bits, yet the call must still report the source.
    const Case cases[] = {
        { "extractChannels: room for fewer samples than the mask takes", 6, 5,
            [](auto& s, auto& d) { loop::extractChannels(s, d, 2, 0b111); },
            "destination buffer is wrong size" },
        { "extractChannel: a destination one sample short", 6, 2,
            [](auto& s, auto& d) { loop::extractChannel(s, d, 2, 1); }, "destination buffer is wrong size" },
        { "extractChannel: a destination one sample long", 6, 4,
            [](auto& s, auto& d) { loop::extractChannel(s, d, 2, 1); }, "destination buffer is wrong size" },
        { "extractChannel: two bits", 6, 3, [](auto& s, auto& d) { loop::extractChannel(s, d, 2, 0b110); },
            "sourceChannelMask does not have one-and-only-one bit set." },
        { "spreadMonoToChannels: a short source", 3, 12,
            [](auto& s, auto& d) { loop::spreadMonoToChannels(s, d, 4, 0b11, 3); },
            "source buffer is wrong size" },
        { "spreadMonoToChannels: a short destination", 4, 11,
            [](auto& s, auto& d) { loop::spreadMonoToChannels(s, d, 4, 0b11, 3); },
            "destination buffer is wrong size" },
        { "spreadMonoToStereo: a short destination", 4, 7,
            [](auto& s, auto& d) { loop::spreadMonoToStereo(s, d, 4, 0b11); },
            "destination buffer is wrong size" },
        { "spreadMonoToChannels: a frame count beyond any buffer", 4, 8,
            [](auto& s, auto& d) { loop::spreadMonoToChannels(s, d, INT64_MAX, 0b11, 2); },
            "source buffer is wrong size" },
        { "copyChannels: a short source", 5, 8, [](auto& s, auto& d) { loop::copyChannels(s, d, 3, 2, 2); },
            "source buffer is wrong size" },
        { "copyChannels: a short destination", 6, 8,
            [](auto& s, auto& d) { loop::copyChannels(s, d, 3, 2, 3); }, "destination buffer is wrong size" },
        { "interleaveBuffers: a short destination", 3, 5,
            [](auto& s, auto& d) {
                // The same buffer serves as both channels. Its 3 samples suffice, so only the
                // destination, 5 samples instead of 6, is short.
                loop::interleaveBuffers({ s, s }, d, 3, 2);
            },
            "destination buffer is wrong size" },
        { "interleaveBuffers: a short mono buffer", 2, 6,
            [](auto& s, auto& d) {
                // Here the destination is right and each mono buffer has 2 samples for 3 frames.
                loop::interleaveBuffers({ s, s }, d, 3, 2);
            },
            "source buffer is wrong size" },
        { "interleaveBuffers: fewer mono buffers than channels", 3, 6,
            [](auto& s, auto& d) { loop::interleaveBuffers({ s }, d, 3, 2); },
            "source buffer is wrong size" },
    };
    for (const Case& c : cases) {
        // The values count up from 1, so none equals the destination's fill and a copied sample
        // would show.
        Samples source(c.sourceSamples);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = UInt32(i + 1);
        const CBufferRef sourceBuffer = bufferOf(source);
        const CBufferRef destination = bufferOf(Samples(c.destinationSamples, o));
        // The exception is kept rather than just expected, so its type and message can be checked
        // next to the destination.
        const rurize::CException e = lwtest::caught([&] { c.copy(sourceBuffer, destination); });
        EXPECT_EQ(e.getType(), 1) << c.name;
        EXPECT_STREQ(e.getMessage(), c.message) << c.name;
        // This is what proves the order: a check made after a partial copy would leave source
        // values here.
        EXPECT_EQ(samplesOf(destination), Samples(c.destinationSamples, o)) << c.name;
    }
}

// Null sources and null destinations are both tried. The other arguments are valid for the
// two-sample buffer, so the null reference is the only reason to throw.
TEST(ChannelCopies, EmptyReferencesThrowTheNullReferenceException)
{
    const CBufferRef buffer = bufferOf({ 1, 2 });
    const std::function<void()> calls[] = {
        [&] { loop::spreadChannels(nullptr, buffer, 1, 1); },
        [&] { loop::extractChannels(buffer, nullptr, 1, 1); },
        [&] { loop::copyChannels(nullptr, buffer, 1, 1, 1); },
        [&] { loop::spreadMonoToStereo(buffer, nullptr, 1, 1); },
    };
    // All four calls must fail with the same type and text, whichever side is null.
    for (const auto& call : calls)
        lwtest::expectFailure(call, 1, "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
}
