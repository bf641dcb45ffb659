// Module meters and client callbacks: level records over the last slices, peaks taken and reset
// without losing a raise, and the callback's view of each slice. The metered module is a
// pass-through fed by a callback whose slices the tests choose, rendered offline.

#include "MixerAPI.h"
#include "QZGraphOwner.h"
#include "QZModule.h"
#include "StripUnitTestSupport.h"
#include "TestEffects.h"

#include <AllocationCounter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using testeffects::Failure;
using testeffects::FailureOf;

namespace
{

// Every sample of channel c in the next slice is value[c].
struct SliceSource {
    Float32 value[2] = { 0.0f, 0.0f };
    static OSStatus Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        auto& self = *static_cast<SliceSource*>(refCon);
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<Float32*>(data->mBuffers[c].mData);
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = (i == frames / 2) ? self.value[c] : self.value[c] * 0.5f;
        }
        return noErr;
    }
};

struct MeteredModule {
    QZGraphOwner owner;
    QZModule module;
    SliceSource source;

    MeteredModule()
    {
        ComponentDescription pass {};
        EXPECT_EQ(QZGetPrivateAudioUnitDescription('pass', &pass), noErr);
        module.SetDescription(pass);
        module.Install(&owner, nullptr);
        AURenderCallbackStruct callback { SliceSource::Render, &source };
        EXPECT_EQ(AudioUnitSetProperty(module.GetUnit(), kAudioUnitProperty_SetRenderCallback,
                      kAudioUnitScope_Input, 0, &callback, sizeof callback),
            noErr);
        module.SetMaximumFramesPerSlice(512);
    }
    void Render(Float64 sampleTime, Float32 left, Float32 right = 0.0f)
    {
        source.value[0] = left;
        source.value[1] = right;
        strip::RenderedList out;
        EXPECT_EQ(out.render(module.GetUnit(), sampleTime, 512), noErr);
    }
};

struct CallbackLog {
    std::vector<Float64> times;
    std::vector<UInt32> buffers;
    std::vector<Float32> firstSamples;
};

OSStatus LogSlice(void* refCon, Float64 sampleTime, UInt32 numberBuffers, UInt32, Float32** data, Boolean)
{
    auto& log = *static_cast<CallbackLog*>(refCon);
    log.times.push_back(sampleTime);
    log.buffers.push_back(numberBuffers);
    log.firstSamples.push_back(data[0][256]);
    return 0;
}

} // namespace

TEST(QZModuleMeters, LevelsCoverTheLastEightSlices)
{
    MeteredModule m;
    EXPECT_EQ(FailureOf([&] { m.module.DisableLevelMetering(); }).text, "mLevelsCollector != NULL");
    m.module.EnableLevelMetering();
    m.Render(0.0, 0.5f);
    m.Render(512.0, 0.8f);

    struct Case {
        Float64 start, end;
        bool matched;
        Float32 level;
    } const cases[] = {
        { 0.0, 511.0, true, 0.5f },
        { 0.0, 1023.0, true, 0.8f },
        { 600.0, 700.0, true, 0.8f },
        { 5000.0, 6000.0, false, 0.0f },
    };
    for (const Case& c : cases) {
        UInt32 count = 2;
        Float32 levels[2] = { -1.0f, -1.0f };
        EXPECT_EQ(m.module.GetLevels(c.start, c.end, count, levels), c.matched) << c.start;
        EXPECT_EQ(levels[0], c.level) << c.start;
    }

    // Seven more slices: the first one has left the ring.
    for (int slice = 2; slice < 9; ++slice)
        m.Render(512.0 * slice, 0.1f);
    UInt32 count = 2;
    Float32 levels[2] {};
    EXPECT_FALSE(m.module.GetLevels(0.0, 0.0, count, levels));

    // Signed comparison: only negative samples read 0.0.
    m.Render(9 * 512.0, -0.9f, 0.3f);
    count = 2;
    EXPECT_TRUE(m.module.GetLevels(9 * 512.0 + 1, 9 * 512.0 + 1, count, levels));
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_EQ(levels[1], 0.3f);

    // Disabled, the records stay and stop growing.
    m.module.DisableLevelMetering();
    m.Render(10 * 512.0, 0.7f);
    count = 2;
    EXPECT_FALSE(m.module.GetLevels(10 * 512.0 + 1, 10 * 512.0 + 100, count, levels));
}

TEST(QZModuleMeters, PeaksAreTakenOnceAndKeepTheirMagnitude)
{
    MeteredModule m;
    EXPECT_EQ(FailureOf([&] { m.module.GetChannelPeakValue(0); }).text, "mPeakValuesCollector != NULL");
    m.module.EnablePeakMetering();
    m.Render(0.0, -0.9f, 0.4f);
    m.Render(512.0, 0.2f, 0.1f);

    UInt32 count = 1;
    Float32 values[2] = { -1.0f, -1.0f };
    m.module.GetPeakValues(count, values);
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(values[0], 0.9f);
    EXPECT_EQ(values[1], -1.0f); // not written
    EXPECT_EQ(m.module.GetChannelPeakValue(0), 0.0f); // taken already
    EXPECT_EQ(m.module.GetChannelPeakValue(1), 0.4f);
    EXPECT_EQ(m.module.GetChannelPeakValue(1), 0.0f);
    EXPECT_EQ(m.module.GetChannelPeakValue(7), 0.0f);

    m.Render(1024.0, 0.6f);
    m.module.Reset();
    EXPECT_EQ(m.module.GetChannelPeakValue(0), 0.0f);
}

// A host may hand over buffers that start off the vector grid (a bounce at another rate does):
// every sample is metered, and the render thread writes nothing to standard error.
TEST(QZModuleMeters, PeaksOfBuffersOffTheVectorGridAreWholeAndQuiet)
{
    MeteredModule m;
    m.module.EnablePeakMetering();
    for (UInt32 shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        std::vector<Float32> storage(2 * 520 + 8);
        // 16-byte aligned storage, then each channel `shift` samples past the grid.
        auto* base = reinterpret_cast<Float32*>(
            (reinterpret_cast<std::uintptr_t>(storage.data()) + 15) & ~std::uintptr_t(15));
        strip::RenderedList out;
        out.list.mNumberBuffers = 2;
        out.list.mBuffers[0] = { 1, 512 * 4, base + shift };
        out.list.mBuffers[1] = { 1, 512 * 4, base + 520 + shift };
        // The loudest sample: the first of the left channel (before the grid), the last of the right.
        AURenderCallbackStruct edges { [](void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                           UInt32 frames, AudioBufferList* data) -> OSStatus {
                                          auto* left = static_cast<Float32*>(data->mBuffers[0].mData);
                                          auto* right = static_cast<Float32*>(data->mBuffers[1].mData);
                                          std::fill(left, left + frames, 0.25f);
                                          std::fill(right, right + frames, -0.25f);
                                          left[0] = 0.75f;
                                          right[frames - 1] = -0.5f;
                                          return noErr;
                                      },
            nullptr };
        ASSERT_EQ(AudioUnitSetProperty(m.module.GetUnit(), kAudioUnitProperty_SetRenderCallback,
                      kAudioUnitScope_Input, 0, &edges, sizeof edges),
            noErr);
        testing::internal::CaptureStderr();
        AudioUnitRenderActionFlags flags = 0;
        const AudioTimeStamp stamp = strip::At(512.0 * shift);
        ASSERT_EQ(AudioUnitRender(m.module.GetUnit(), &flags, &stamp, 0, 512, &out.list), noErr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m.module.GetChannelPeakValue(0), 0.75f);
        EXPECT_EQ(m.module.GetChannelPeakValue(1), 0.5f);
    }
}

TEST(QZModuleMeters, AReaderTakingPeaksWhileTheRenderRaisesThemLosesNone)
{
    MeteredModule m;
    m.module.EnablePeakMetering();
    // Slice k peaks at (k + 1) / 4096: the peak since a take is the latest slice's.
    constexpr int kSlices = 3000;
    std::atomic<int> rendered { 0 };
    std::atomic<bool> done { false };
    struct Take {
        int before, after;
        Float32 value;
    };
    std::vector<Take> takes;
    takes.reserve(200000);
    std::thread reader([&] {
        while (!done.load()) {
            const int before = rendered.load();
            const Float32 value = m.module.GetChannelPeakValue(0);
            takes.push_back({ before, rendered.load(), value });
        }
        takes.push_back({ rendered.load(), rendered.load(), m.module.GetChannelPeakValue(0) });
    });
    lwtest::AllocationScope allocations;
    for (int k = 0; k < kSlices; ++k) {
        m.Render(512.0 * k, Float32(k + 1) / 4096.0f);
        rendered.store(k + 1);
    }
    EXPECT_EQ(allocations.count(), 0U);
    done.store(true);
    reader.join();

    int previousAfter = 0;
    for (const Take& take : takes) {
        // The render raises a slice's peak just before it counts the slice.
        const Float32 newest = Float32(take.after + 1) / 4096.0f;
        EXPECT_LE(take.value, newest);
        // A slice raised wholly after the previous take: its peak (or a later one) is taken now.
        if (take.before >= previousAfter + 2) {
            EXPECT_GE(take.value, Float32(take.before) / 4096.0f) << take.before;
        }
        if (take.value != 0.0f) {
            EXPECT_EQ(take.value * 4096.0f, std::round(take.value * 4096.0f));
        }
        previousAfter = take.after;
    }
    EXPECT_EQ(takes.back().value == 0.0f || takes.back().value == Float32(kSlices) / 4096.0f, true);
}

TEST(QZModuleMeters, CallbacksSeeEverySliceUntilRemoved)
{
    MeteredModule m;
    CallbackLog log, other;
    m.module.AddModuleCallback(LogSlice, &log);
    m.module.AddModuleCallback(LogSlice, &other);
    m.Render(0.0, 0.5f);
    EXPECT_EQ(log.times, std::vector<Float64> { 0.0 });
    EXPECT_EQ(log.buffers, std::vector<UInt32> { 2 });
    EXPECT_EQ(log.firstSamples, std::vector<Float32> { 0.5f });
    EXPECT_TRUE(m.module.RemoveModuleCallback(LogSlice, &log));
    EXPECT_FALSE(m.module.RemoveModuleCallback(LogSlice, &log));
    m.Render(512.0, 0.5f);
    EXPECT_EQ(log.times.size(), 1U);
    EXPECT_EQ(other.times.size(), 2U);
    m.module.RemoveAllModuleCallbacks();
    m.Render(1024.0, 0.5f);
    EXPECT_EQ(other.times.size(), 2U);
}
