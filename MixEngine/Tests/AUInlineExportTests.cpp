// The inline export unit: what reaches the client callback, and when, as the timeline passes
// through it; conversions to integer and float exports; buffers sized for the slice and format.

#include "AUInlineExport.h"
#include "AllocationCounter.h"
#include "MixerAPI.h"
#include "QZModule.h"
#include "StripUnitTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

using strip::CountingSource;
using strip::PrivateUnit;
using strip::RenderedList;

// Every delivery: its size in frames, whether it was all zero, and the bytes.
struct Capture {
    // One record per callback call, so a test can check how the stream was cut up as well as what
    // it held.
    struct Delivery {
        UInt32 frames;
        bool silent;
    };
    // Divides byte counts into frames and must match the export format. Open sets it; 8 fits two
    // channels of four bytes.
    UInt32 bytesPerFrame = 8;
    std::vector<Delivery> deliveries;
    // The deliveries joined end to end in the order they arrived, without marks between them.
    std::vector<Byte> bytes;

    // Static so that it can serve as a plain function pointer; the Capture travels through
    // context.
    static OSStatus Receive(void* context, const void* data, UInt32 byteCount)
    {
        auto& self = *static_cast<Capture*>(context);
        const auto* first = static_cast<const Byte*>(data);
        // Silence is judged on raw bytes and holds until a nonzero one appears, so an empty
        // delivery would count as silent.
        bool silent = true;
        for (UInt32 i = 0; i < byteCount; ++i)
            silent = silent && first[i] == 0;
        self.deliveries.push_back({ byteCount / self.bytesPerFrame, silent });
        // Appending can allocate, which is why the allocation test reserves room in both vectors
        // beforehand.
        self.bytes.insert(self.bytes.end(), first, first + byteCount);
        return noErr;
    }
};

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one.
AudioStreamBasicDescription ExportFormat(UInt32 channels, UInt32 bits, bool isFloat)
{
    AudioStreamBasicDescription format {};
    EXPECT_EQ(QZStreamFormatBuildDescription(channels, 48000.0,
                  isFloat ? kQZSamplesAreFloat : kQZSamplesAreSignedInteger, false, true, bits, &format),
        noErr);
    return format;
}

// One opened unit fed by a counting source, with its callback capturing.
struct ExportRig {
    // Stream formats, slice size and source are set before the unit is initialized, the export
    // properties after it. A failed ASSERT here leaves only this method, and the calling test
    // carries on. The callback holds the address of capture, so the rig must stay where it is once
    // opened.
    void Open(UInt32 channels, UInt32 maxFrames, const AudioStreamBasicDescription& format)
    {
        ASSERT_EQ(unit.setFormat(kAudioUnitScope_Input, 0, channels), noErr);
        ASSERT_EQ(unit.setFormat(kAudioUnitScope_Output, 0, channels), noErr);
        ASSERT_EQ(AudioUnitSetProperty(unit.unit, kAudioUnitProperty_MaximumFramesPerSlice,
                      kAudioUnitScope_Global, 0, &maxFrames, sizeof maxFrames),
            noErr);
        ASSERT_EQ(unit.feed(source), noErr);
        ASSERT_EQ(AudioUnitInitialize(unit.unit), noErr);
        SetProperty(kAudioUnitProperty_ExportFormat, format);
        // Set before the callback is connected, so that the very first delivery is already divided
        // by the right frame size.
        capture.bytesPerFrame = format.mBytesPerFrame;
        const InlineExportCallbackPair pair { Capture::Receive, &capture };
        SetProperty(kAudioUnitProperty_ExportCallback, pair);
    }
    // The byte count sent is the size of T, so times must be passed as Float64: 1000.0 sends eight
    // bytes, a plain 1000 would send four.
    template <class T> void SetProperty(AudioUnitPropertyID id, const T& value)
    {
        ASSERT_EQ(
            AudioUnitSetProperty(unit.unit, id, kAudioUnitScope_Global, 0, &value, sizeof value), noErr);
    }
    // The channel count has to agree with the one given to Open; only stereo rigs can leave it
    // out.
    void Render(Float64 sampleTime, UInt32 frames, UInt32 channels = 2)
    {
        ASSERT_EQ(out.render(unit.unit, sampleTime, frames, channels), noErr);
    }

    PrivateUnit unit { '>exp' };
    CountingSource source;
    RenderedList out;
    Capture capture;
};

// Tests use the inherited rig directly when one unit is enough, and build local rigs when each
// case needs a new one.
class InlineExport : public testing::Test, protected ExportRig
{
};

TEST_F(InlineExport, DeliversTheTimelineBetweenStartAndStop)
{
    using D = Capture::Delivery;
    struct Case {
        const char* what;
        // Runs once the rig is open and before the first render.
        std::function<void(ExportRig&)> setUp;
        std::vector<Float64> renderTimes; // 512 frames each
        std::vector<D> expected;
    };
    // With a start at 1000, the buffer covering 512 to 1023 contributes its last 1024 - 1000 = 24
    // frames, and the two after it go out whole. In the jump case the second buffer ends at 1024
    // and the next begins at 2024, so 1000 zero frames fill the gap and the exported timeline
    // keeps its length.
    const Case cases[] = {
        { "start 1000", [](ExportRig& t) { t.SetProperty(kAudioUnitProperty_ExportStartTime, 1000.0); },
            { 0.0, 512.0, 1024.0, 1536.0 }, { { 24, false }, { 512, false }, { 512, false } } },
        { "start and stop in one buffer",
            [](ExportRig& t) {
                // Both times fall within the buffer at 512. Frames 612 up to but not including 812
                // are exported, 200 in one delivery.
                t.SetProperty(kAudioUnitProperty_ExportStartTime, 612.0);
                t.SetProperty(kAudioUnitProperty_ExportStopTime, 812.0);
            },
            { 0.0, 512.0, 1024.0, 1536.0 }, { { 200, false } } }, // nothing after the stop
        { "Start Now at 44100 without a start time",
            [](ExportRig& t) {
                // A negative stop time does not end this export: the frames at 44100 still arrive.
                t.SetProperty(kAudioUnitProperty_ExportStopTime, -1.0);
                EXPECT_EQ(t.unit.setParameter(AUInlineExport::kStartNowParameter, 1.0f), noErr);
            },
            { 44100.0 },
            [] {
                // The silence from 0 to 44100 is cut into chunks of at most 2048 frames: 21 * 2048
                // = 43008, which leaves 1092. The rendered 512 frames follow as a delivery of
                // their own.
                std::vector<D> chunks(21, D { 2048, true });
                chunks.push_back({ 1092, true });
                chunks.push_back({ 512, false });
                return chunks;
            }() },
        { "a jump of 1000 frames", [](ExportRig&) {}, { 0.0, 512.0, 2024.0 },
            { { 512, false }, { 512, false }, { 1000, true }, { 512, false } } },
        { "Start Now with 0.0 still starts",
            [](ExportRig& t) {
                // This start lies far beyond the one render, so a delivery can only come from the
                // parameter being written, whatever its value.
                t.SetProperty(kAudioUnitProperty_ExportStartTime, 1.0e9);
                EXPECT_EQ(t.unit.setParameter(AUInlineExport::kStartNowParameter, 0.0f), noErr);
            },
            { 0.0 }, { { 512, false } } },
        { "a stop before the start",
            [](ExportRig& t) {
                // The stop at 500 has passed before the start at 1000 is reached, so the buffer
                // that contains 1000 delivers nothing either.
                t.SetProperty(kAudioUnitProperty_ExportStartTime, 1000.0);
                t.SetProperty(kAudioUnitProperty_ExportStopTime, 500.0);
            },
            { 0.0, 512.0, 1024.0 }, {} },
    };
    for (const Case& c : cases) {
        // A new unit per case, since start, stop and captured deliveries would otherwise carry
        // over.
        ExportRig t;
        t.Open(2, 4096, ExportFormat(2, 32, true));
        c.setUp(t);
        for (Float64 time : c.renderTimes)
            t.Render(time, 512);
        // Must be an ASSERT: the loop below indexes the captured deliveries by the expected count.
        ASSERT_EQ(t.capture.deliveries.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(t.capture.deliveries[i].frames, c.expected[i].frames) << c.what << " #" << i;
            EXPECT_EQ(t.capture.deliveries[i].silent, c.expected[i].silent) << c.what << " #" << i;
        }
        // The signal itself passes through unchanged.
        EXPECT_EQ(t.out.channel(1)[511], 1.0f) << c.what;
    }
}

TEST_F(InlineExport, SixteenBitExportsEveryChannelRoundedAndLimited)
{
    Open(2, 512, ExportFormat(2, 16, false));
    source.value[0] = 1.0f;
    source.value[1] = -2.0f;
    // The gain shows the order of the steps. Limiting first turns -2.0 into -1.0 and then -0.5,
    // giving -16384; with the gain first, the result would have been full scale.
    ASSERT_EQ(unit.setParameter(AUInlineExport::kFinalGainParameter, 0.5f), noErr);
    Render(0.0, 64);
    // 64 frames of two channels at two bytes each.
    ASSERT_EQ(capture.bytes.size(), 64u * 4);
    const auto samples = lwtest::samplesOf<SInt16>(std::string(capture.bytes.begin(), capture.bytes.end()));
    EXPECT_EQ(samples[0], 16384); // 16383.5 rounds up
    EXPECT_EQ(samples[1], -16384); // -2.0 is limited to -1.0 first
    // Samples alternate between the channels, so 126 and 127 are the last frame, number 63.
    EXPECT_EQ(samples[126], 16384);
    EXPECT_EQ(samples[127], -16384);
}

TEST_F(InlineExport, PropertiesAndParametersAnswerAsDocumented)
{
    Open(2, 512, ExportFormat(2, 32, true));
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioUnitGetPropertyInfo(
                  unit.unit, kAudioUnitProperty_ExportCallback, kAudioUnitScope_Global, 0, &size, &writable),
        noErr);
    EXPECT_EQ(size, 16u); // a function pointer and its context
    EXPECT_TRUE(writable);
    // Called on the object itself instead of through AudioUnitSetProperty, so the null pointer
    // reaches the method exactly as written.
    EXPECT_EQ(unit.object<AUInlineExport>().SetProperty(
                  kAudioUnitProperty_ExportStartTime, kAudioUnitScope_Global, 0, nullptr, 8),
        kAudioUnitErr_InvalidPropertyValue);
    const Float64 later = 1.0e9;
    // Setting the time on the input scope reports success but has no effect. Had it been taken,
    // the start would lie at 1.0e9 and the render at 0 would deliver nothing.
    EXPECT_EQ(AudioUnitSetProperty(
                  unit.unit, kAudioUnitProperty_ExportStartTime, kAudioUnitScope_Input, 0, &later, 8),
        noErr);
    Render(0.0, 32); // the input-scope start time changed nothing
    EXPECT_EQ(capture.deliveries.size(), 1u);
    // The first id past Final Gain, which is 2.
    EXPECT_EQ(unit.setParameter(3, 1.0f), kAudioUnitErr_InvalidParameter);
    AudioUnitParameterInfo info {};
    // The size is both input and output and still holds 16 from the query above, so it is set
    // again.
    size = sizeof info;
    // For parameter info the element argument carries the parameter id.
    ASSERT_EQ(AudioUnitGetProperty(
                  unit.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 2, &info, &size),
        noErr);
    EXPECT_STREQ(info.name, "Final Gain");
    EXPECT_EQ(info.flags, 0xC0000001u);
    Float32 gain = 0.0f;
    ASSERT_EQ(AudioUnitGetParameter(unit.unit, 2, kAudioUnitScope_Global, 0, &gain), noErr);
    EXPECT_EQ(gain, 1.0f);
}

TEST_F(InlineExport, BuffersFitTheSliceAndFormatAndRenderingAllocatesNothing)
{
    // 4096 frames of six float channels, and silence chunks of 32-byte frames: both past 49152.
    Open(6, 4096, ExportFormat(6, 32, true));
    // Six channels of four bytes make 24 bytes a frame, so a full slice takes 98304 bytes.
    EXPECT_GE(unit.object<AUInlineExport>().GetExportBufferBytes(), 4096u * 24);
    // Room set aside so that the capture's own appends do not show up in the count; one render
    // brings 98304 bytes, well under the 1048576 reserved.
    capture.deliveries.reserve(64);
    capture.bytes.reserve(1 << 20);
    {
        lwtest::AllocationScope scope;
        Render(0.0, 4096, 6);
        EXPECT_EQ(scope.count(), 0u);
    }
    ASSERT_EQ(capture.bytes.size(), 4096u * 24);

    // A second rig, because the channel count and slice size are set only when a rig is opened.
    ExportRig wide;
    wide.Open(8, 512, ExportFormat(8, 32, false));
    EXPECT_EQ(wide.unit.setParameter(AUInlineExport::kStartNowParameter, 1.0f), noErr);
    // Starting now at 4096 owes the client 4096 frames of silence, sent as two chunks of 2048, and
    // then the 512 rendered: three deliveries. A chunk is 2048 * 32 = 65536 bytes, although the
    // slice itself is only 512 frames.
    wide.Render(4096.0, 512, 8);
    ASSERT_EQ(wide.capture.deliveries.size(), 3u);
    EXPECT_EQ(wide.capture.deliveries[0].frames, 2048u);
    EXPECT_TRUE(wide.capture.deliveries[1].silent);
}

// Raw exports as sox reads them: channel count and level of the last channel.
TEST_F(InlineExport, RawExportsReadBackThroughSox)
{
    struct Case {
        UInt32 channels;
        UInt32 bits;
        bool isFloat;
        const char* soxInput;
        Float32 expected;
    };
    const Case cases[] = {
        { 6, 32, true, "-e floating-point -b 32", 0.75f },
        { 2, 16, false, "-e signed-integer -b 16", 0.75f },
    };
    lwtest::ScratchDir scratch;
    for (const Case& c : cases) {
        ExportRig t;
        t.Open(c.channels, 4096, ExportFormat(c.channels, c.bits, c.isFloat));
        // Only the last channel is given this level, so reading it back shows that the channel
        // kept its position in the frame.
        t.source.value[c.channels - 1] = 0.75f;
        t.Render(0.0, 4096, c.channels);
        t.Render(4096.0, 4096, c.channels);
        const auto path = (scratch / ("export" + std::to_string(c.channels) + ".raw")).string();
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before sox opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(t.capture.bytes.data()),
                std::streamsize(t.capture.bytes.size()));
        // The raw file has no header, so rate, encoding and channel count must be spelled out. The
        // remix argument counts channels from 1 and keeps just the last, as little-endian floats.
        const auto last = lwtest::samplesOf<Float32>(lwtest::commandOutput("sox -t raw -r 48000 "
            + std::string(c.soxInput) + " -c " + std::to_string(c.channels) + " '" + path
            + "' -t f32 -L - remix " + std::to_string(c.channels) + " 2>/dev/null"));
        // Two renders of 4096 frames give 8192 samples of one channel. It also guards the index
        // 8191 below.
        ASSERT_EQ(last.size(), 8192u) << c.channels;
        // The tolerance leaves room for 16-bit rounding: 0.75 becomes 24575, which reads back as
        // about 0.74997.
        EXPECT_NEAR(last[0], c.expected, 1e-4) << c.channels;
        EXPECT_NEAR(last[8191], c.expected, 1e-4) << c.channels;
    }
}

TEST(InlineExportModule, IsTheEnginesOwnUnit)
{
    EXPECT_EQ(QZModuleCreateInlineExportModule(nullptr), -50);
    QZModule* module = nullptr;
    ASSERT_EQ(QZModuleCreateInlineExportModule(&module), noErr);
    ComponentDescription expected {};
    // The expected identity is looked up from the engine, so the test holds no type or
    // manufacturer code of its own.
    ASSERT_EQ(QZGetPrivateAudioUnitDescription('>exp', &expected), noErr);
    EXPECT_EQ(module->GetDescription().componentType, expected.componentType);
    EXPECT_EQ(module->GetDescription().componentSubType, OSType('>exp'));
    EXPECT_EQ(module->GetDescription().componentManufacturer, expected.componentManufacturer);
    EXPECT_EQ(QZModuleDestroy(module), noErr);
}

} // namespace
