// 'uniT', 'objn' and 'lrmx': the units that build buses.

#include "AUDownMixer.h"
#include "AUMultiInputBase.h"

#include "AllocationCounter.h"
#include "StripUnitTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using strip::CountingSource;
using strip::PrivateUnit;
using strip::RenderedList;

constexpr UInt32 kFrames = 256;

// A 'pass' unit fed by a counting source: a source that a multi-input unit can connect to.
struct Source {
    // Both scopes get the same channel count, and the formats and the feed are in place before the
    // unit is initialized. The values fill the channels in order: { 1.0f, 0.5f } puts 1.0 on
    // channel 0 and 0.5 on channel 1.
    PrivateUnit unit { 'pass' };
    CountingSource samples;
    Source(UInt32 channels, std::initializer_list<Float32> values, bool silent = false)
    {
        EXPECT_EQ(unit.setFormat(kAudioUnitScope_Input, 0, channels), noErr);
        EXPECT_EQ(unit.setFormat(kAudioUnitScope_Output, 0, channels), noErr);
        UInt32 c = 0;
        for (Float32 v : values)
            samples.value[c++] = v;
        // Being silent does not clear the values. The tests give silent inputs 9.0 or other
        // nonzero values, so a unit that mixed them in anyway would miss the expected sums.
        samples.silent = silent;
        EXPECT_EQ(unit.feed(samples), noErr);
        EXPECT_EQ(AudioUnitInitialize(unit.unit), noErr);
    }
};

// The bus numbers need not be consecutive: the tests use 0, 3 and 7 together to leave unconnected
// inputs between connected ones.
struct Input {
    UInt32 bus;
    UInt32 channels;
    std::initializer_list<Float32> values;
    bool silent;
};

// Sources are held by pointer, so a growing vector does not move one whose samples and unit have
// already been handed on. They are stored in the order listed, so sources[1] is the second input
// given, whatever its bus number.
struct Bus {
    PrivateUnit unit;
    std::vector<std::unique_ptr<Source>> sources;
    // The output format and the connections come first and initialization last, so the unit starts
    // with its final set of inputs. Each source is already initialized when it is connected.
    Bus(OSType subtype, UInt32 outputChannels, std::initializer_list<Input> inputs)
        : unit(subtype)
    {
        EXPECT_EQ(unit.setFormat(kAudioUnitScope_Output, 0, outputChannels), noErr);
        for (const Input& in : inputs) {
            sources.push_back(std::make_unique<Source>(in.channels, in.values, in.silent));
            EXPECT_EQ(unit.connect(sources.back()->unit.unit, in.bus), noErr);
        }
        EXPECT_EQ(AudioUnitInitialize(unit.unit), noErr);
    }
};

// Steps of 51 visit frames 0, 51, 102, 153, 204 and 255, so the first and the last of the 256 are
// both checked. Exact comparison works because the sample values used here and their sums are
// exact in binary floating point.
void ExpectChannels(const RenderedList& out, std::vector<Float32> expected, const char* name)
{
    for (UInt32 c = 0; c < expected.size(); ++c)
        for (UInt32 i = 0; i < kFrames; i += 51)
            EXPECT_EQ(out.channel(c)[i], expected[c]) << name << " channel " << c << " frame " << i;
}

} // namespace

// Checks the sum together with the silence flag, which may be set only when no audible input
// contributed.
TEST(UnityMixer, SumsTheAudibleInputs)
{
    struct Case {
        const char* name;
        std::initializer_list<Input> inputs;
        std::vector<Float32> expected;
        bool silent;
    };
    // A mono input reaches channel 0 alone: 1.0 + 0.5 gives 1.5 there, while channel 1 keeps the
    // stereo input's 0.25. Both orders are tried, as the first input and a later one may take
    // different paths. A silent 9.0 beside 1.0 and 0.5 still gives 1.5.
    const Case cases[] = {
        { "nothing connected", {}, { 0.0f, 0.0f }, true },
        { "1.0 and 0.5", { { 0, 2, { 1.0f, 1.0f }, false }, { 1, 2, { 0.5f, 0.5f }, false } }, { 1.5f, 1.5f },
            false },
        { "a silent input among them",
            { { 0, 2, { 9.0f, 9.0f }, true }, { 3, 2, { 1.0f, 1.0f }, false },
                { 7, 2, { 0.5f, 0.5f }, false } },
            { 1.5f, 1.5f }, false },
        { "only silent inputs", { { 2, 2, { 9.0f, 9.0f }, true } }, { 0.0f, 0.0f }, true },
        { "a mono input first", { { 0, 1, { 1.0f }, false }, { 1, 2, { 0.5f, 0.25f }, false } },
            { 1.5f, 0.25f }, false },
        { "a mono input added", { { 0, 2, { 0.5f, 0.25f }, false }, { 1, 1, { 1.0f }, false } },
            { 1.5f, 0.25f }, false },
    };
    for (const Case& c : cases) {
        Bus mixer('uniT', 2, c.inputs);
        RenderedList out;
        ASSERT_EQ(out.render(mixer.unit.unit, 0, kFrames), noErr) << c.name;
        ExpectChannels(out, c.expected, c.name);
        EXPECT_EQ(out.silent(), c.silent) << c.name;
    }
}

TEST(UnityMixer, HandsOnOneAudibleInputAndSumsSeveralInItsOwnMemory)
{
    // One audible input (a silent one beside it): the output carries its buffers.
    Bus one('uniT', 2, { { 0, 2, { 9.0f, 9.0f }, true }, { 3, 2, { 1.0f, 0.5f }, false } });
    RenderedList out;
    ASSERT_EQ(out.render(one.unit.unit, 0, kFrames), noErr);
    ExpectChannels(out, { 1.0f, 0.5f }, "one audible input");
    // sources[1] is the audible input, connected to bus 3. Equal pointers prove that its buffers
    // were passed on without a copy.
    for (UInt32 c = 0; c < 2; ++c)
        EXPECT_EQ(out.list.mBuffers[c].mData, one.sources[1]->samples.lastList->mBuffers[c].mData);

    // Two: the sum goes to the mixer's memory, and neither input's samples change.
    Bus two('uniT', 2, { { 0, 2, { 1.0f, 1.0f }, false }, { 1, 2, { 0.5f, 0.25f }, false } });
    ASSERT_EQ(out.render(two.unit.unit, 0, kFrames), noErr);
    ExpectChannels(out, { 1.5f, 1.25f }, "two audible inputs");
    for (UInt32 s = 0; s < 2; ++s)
        for (UInt32 c = 0; c < 2; ++c) {
            // Summing in place would overwrite the first input's buffers, which belong to its
            // source. So the output must have other addresses, and the inputs' last frames must
            // still hold their original values.
            const auto* in = static_cast<const Float32*>(two.sources[s]->samples.lastList->mBuffers[c].mData);
            EXPECT_NE(out.list.mBuffers[c].mData, in);
            EXPECT_EQ(in[kFrames - 1], two.sources[s]->samples.value[c]) << "input " << s << " channel " << c;
        }

    // Memory the caller gives receives the one input's samples.
    std::vector<Float32> memory(2 * kFrames, -1.0f);
    // With buffer pointers already set, the caller's memory has to be filled and not replaced, so
    // here passing on the input's buffers is not enough. The -1.0 fill would show frames that were
    // not written.
    out.list.mNumberBuffers = 2;
    for (UInt32 c = 0; c < 2; ++c)
        out.list.mBuffers[c] = { 1, kFrames * 4, memory.data() + c * kFrames };
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp stamp = strip::At(kFrames);
    ASSERT_EQ(AudioUnitRender(one.unit.unit, &flags, &stamp, 0, kFrames, &out.list), noErr);
    EXPECT_EQ(out.list.mBuffers[0].mData, memory.data());
    EXPECT_EQ(memory[0], 1.0f);
    // The two channels lie one after the other, 256 samples each, so index 511 is the last frame
    // of channel 1.
    EXPECT_EQ(memory[2 * kFrames - 1], 0.5f);
}

TEST(UnityMixer, MixingAllocatesNothing)
{
    Bus mixer('uniT', 2, { { 0, 2, { 1.0f, 1.0f }, false }, { 4, 2, { 0.5f, 0.5f }, false } });
    RenderedList out;
    // The first slice is rendered outside the scope, so what the units allocate on first use is
    // not counted.
    ASSERT_EQ(out.render(mixer.unit.unit, 0, kFrames), noErr);
    lwtest::AllocationScope scope;
    // Slices 1 to 7 start at 256, 512 and so on up to 1792, so the time moves on with each render.
    for (int slice = 1; slice < 8; ++slice)
        ASSERT_EQ(out.render(mixer.unit.unit, slice * kFrames, kFrames), noErr);
    EXPECT_EQ(scope.count(), 0u);
}

// The input's bus number is its first output channel: stereo inputs on buses 0, 2 and 4 fill
// channels 0 to 5. Output buffer 2 * s + c must be the very memory of input s, channel c.
TEST(OutputBusJoiner, PlacesInputsSideBySideByReference)
{
    Bus joiner('objn', 6,
        { { 0, 2, { 1.0f, 2.0f }, false }, { 2, 2, { 3.0f, 4.0f }, false },
            { 4, 2, { 5.0f, 6.0f }, false } });
    RenderedList out;
    ASSERT_EQ(out.render(joiner.unit.unit, 0, kFrames, 6), noErr);
    ExpectChannels(out, { 1, 2, 3, 4, 5, 6 }, "three stereo inputs");
    for (UInt32 s = 0; s < 3; ++s)
        for (UInt32 c = 0; c < 2; ++c)
            EXPECT_EQ(
                out.list.mBuffers[2 * s + c].mData, joiner.sources[s]->samples.lastList->mBuffers[c].mData);
    EXPECT_FALSE(out.silent());
}

// An output channel that no audible input covers must read as zero, not as old memory. One stereo
// input leaves channels 2 to 5 empty; in the second case the silent input's 1.0 and 2.0 must not
// appear on channels 0 and 1.
TEST(OutputBusJoiner, UnconnectedAndSilentBusesLeaveZeroedChannels)
{
    Bus one('objn', 6, { { 0, 2, { 1.0f, 2.0f }, false } });
    RenderedList out;
    ASSERT_EQ(out.render(one.unit.unit, 0, kFrames, 6), noErr);
    ExpectChannels(out, { 1, 2, 0, 0, 0, 0 }, "one stereo input");

    Bus silent('objn', 4, { { 0, 2, { 1.0f, 2.0f }, true }, { 2, 2, { 3.0f, 4.0f }, false } });
    ASSERT_EQ(out.render(silent.unit.unit, 0, kFrames, 4), noErr);
    ExpectChannels(out, { 0, 0, 3, 4 }, "a silent input");
}

TEST(MultiInputUnits, RefuseZeroChannelFormats)
{
    for (OSType subtype : { 'uniT', 'objn', 'lrmx' }) {
        PrivateUnit u(subtype);
        EXPECT_EQ(u.setFormat(kAudioUnitScope_Input, 0, 0), kAudioUnitErr_FormatNotSupported);
        EXPECT_EQ(u.setFormat(kAudioUnitScope_Output, 0, 0), kAudioUnitErr_FormatNotSupported);
    }
}

namespace
{

// Sets no formats, so the unit keeps its own default of two channels in and two out, as the
// 16-byte map size below confirms.
struct DownMixer {
    PrivateUnit unit { 'lrmx' };
    CountingSource source;
    DownMixer()
    {
        source.value[0] = 1.0f;
        source.value[1] = 2.0f;
        EXPECT_EQ(unit.feed(source), noErr);
        EXPECT_EQ(AudioUnitInitialize(unit.unit), noErr);
    }
    // The size is in bytes and is passed separately from the map, so that a test can offer one
    // that does not fit.
    OSStatus setMap(const Float32* map, UInt32 size)
    {
        return AudioUnitSetProperty(
            unit.unit, kAudioUnitProperty_DownMixMap, kAudioUnitScope_Global, 0, map, size);
    }
};

} // namespace

// The map holds one row per output with one gain per input. For { 0, 0.5, 0.25, 0 }, output 0 is 0
// * 1.0 + 0.5 * 2.0 = 1.0 and output 1 is 0.25 * 1.0 + 0 * 2.0 = 0.25.
TEST(DownMixer, MapsInputChannelsThroughItsGains)
{
    struct Case {
        const char* name;
        std::vector<Float32> map; // empty: the default
        std::vector<Float32> expected;
    };
    // Inputs: L = 1.0, R = 2.0.
    const Case cases[] = {
        { "default: L + R on both", {}, { 3.0f, 3.0f } },
        { "identity", { 1, 0, 0, 1 }, { 1.0f, 2.0f } },
        { "swapped and scaled", { 0, 0.5f, 0.25f, 0 }, { 1.0f, 0.25f } },
        { "scaled sum and nothing", { 0.5f, 0.25f, 0, 0 }, { 1.0f, 0.0f } },
    };
    for (const Case& c : cases) {
        DownMixer d;
        // An empty map leaves the property unset. The default gains are all 1, which gives 1.0 +
        // 2.0 = 3.0 on both outputs.
        if (!c.map.empty()) {
            ASSERT_EQ(d.setMap(c.map.data(), UInt32(c.map.size() * 4)), noErr) << c.name;
        }
        RenderedList out;
        ASSERT_EQ(out.render(d.unit.unit, 0, kFrames), noErr) << c.name;
        ExpectChannels(out, c.expected, c.name);
    }
}

// Two inputs and two outputs take four 4-byte gains, 16 bytes, so a 12-byte map is refused. With
// three outputs the map grows to 2 * 3 * 4 = 24 bytes.
TEST(DownMixer, MapHasTheSizeOfItsChannels)
{
    DownMixer d;
    const Float32 twelve[3] = { 0, 0, 0 };
    EXPECT_EQ(d.setMap(twelve, sizeof twelve), paramErr);
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioUnitGetPropertyInfo(
                  d.unit.unit, kAudioUnitProperty_DownMixMap, kAudioUnitScope_Global, 0, &size, &writable),
        noErr);
    EXPECT_EQ(size, 16u);
    // A map other than the default is set first, so that the gains of 1 read back later can only
    // come from a reset.
    const Float32 map[4] = { 1, 0, 0, 1 };
    ASSERT_EQ(d.setMap(map, sizeof map), noErr);
    // A new channel count starts again at unity everywhere.
    ASSERT_EQ(d.unit.setFormat(kAudioUnitScope_Output, 0, 3), noErr);
    Float32 read[6] = {};
    // Goes in as the room available and comes back as the number of bytes written.
    size = sizeof read;
    ASSERT_EQ(AudioUnitGetProperty(
                  d.unit.unit, kAudioUnitProperty_DownMixMap, kAudioUnitScope_Global, 0, read, &size),
        noErr);
    EXPECT_EQ(size, 24u);
    for (Float32 gain : read)
        EXPECT_EQ(gain, 1.0f);
}

// The flag alone is not enough: a caller that ignores it must still find zeros in the buffers.
TEST(DownMixer, SilentInputGivesZeroedOutputs)
{
    DownMixer d;
    d.source.silent = true;
    RenderedList out;
    ASSERT_EQ(out.render(d.unit.unit, 0, kFrames), noErr);
    EXPECT_TRUE(out.silent());
    ExpectChannels(out, { 0.0f, 0.0f }, "silent");
}
