// Insert chains while a graph plays on the null device, stepped cycle by cycle: a bypass edge
// lands at its sample offset with its crossfade (checked against numpy), and structural edits
// from another thread leave whole cycles, silent or rendered, and allocate nothing on the render
// path.

#include "ChainTestSupport.h"
#include "QZParameter.h"
#include "TestEffects.h"

#include <AllocationCounter.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

using namespace chaintest;
using namespace testeffects;

namespace
{

const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);
constexpr UInt32 kFrames = 512;

// The rig's chain played through the default output on the stepped null device.
struct PlayingRig : ChainRig {
    QZModule output;
    Float64 lastCycleStart = -1.0;
    UInt64 cycles = 0;

    PlayingRig()
        : ChainRig(2)
    {
        EXPECT_EQ(AudioNullDeviceSetStepping(true), noErr);
        UInt32 frames = kFrames;
        EXPECT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                      kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
            noErr);
        output.SetDescription(
            { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 });
        output.Install(&owner, chain.GetTailModule());
        chain.GetTailModule()->AddModuleCallback(NoteCycle, this);
        EXPECT_EQ(AUGraphStart(owner.GetGraph()), noErr);
    }
    ~PlayingRig()
    {
        AUGraphStop(owner.GetGraph());
        chain.GetTailModule()->RemoveAllModuleCallbacks();
        chain.RemoveAllModules();
        AudioNullDeviceSetStepping(false);
    }
    static void NoteCycle(void* refCon, Float64 sampleTime, UInt32, UInt32, void* const*, Boolean)
    {
        static_cast<PlayingRig*>(refCon)->lastCycleStart = sampleTime;
    }
    OSStatus Step() { return AudioNullDeviceStep(kFrames, 1'000'000'000ULL + ++cycles * 10'666'667ULL); }
};

} // namespace

TEST(QZModuleChainPlayback, ABypassEdgeLandsAtItsOffsetWithAHundredSampleCrossfade)
{
    ASSERT_TRUE(kUseNullDevice);
    lwtest::ScratchDir scratch;
    PlayingRig rig;
    rig.chain.AddModule(NewEffect(kStereoOnly));
    QZModule* gain = rig.chain.GetModuleAt(0);
    gain->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
    ASSERT_EQ(rig.Step(), noErr);

    rig.chain.SetBypassForModule(gain, true, 200.0);
    ASSERT_EQ(rig.Step(), noErr);
    std::vector<Float32> rendered(kFrames);
    ASSERT_EQ(AudioNullDeviceCopyLastOutput(0, rendered.data(), kFrames), noErr);
    const std::string path = (scratch / "cycle.f32").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(rendered.data()),
            std::streamsize(rendered.size() * sizeof(Float32)));

    // Processed (gain 0.5) before 200, a linear crossfade over 100 samples, then the dry sine.
    const std::string script = "import numpy as np, sys\n"
                               "out = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
                               "t = float(sys.argv[2]) + np.arange(512)\n"
                               "dry = 0.5 * np.sin(2 * np.pi * 250.0 * t / 48000.0)\n"
                               "w = np.interp(np.arange(512), [200, 300], [0.0, 1.0])\n"
                               "expected = 0.5 * dry * (1 - w) + dry * w\n"
                               "print(float(np.max(np.abs(out - expected))))\n";
    std::ofstream(scratch / "check.py") << script;
    const std::string worst = lwtest::commandOutput("/usr/bin/python3 '" + (scratch / "check.py").string()
        + "' '" + path + "' " + std::to_string(rig.lastCycleStart));
    EXPECT_LT(std::stod(worst), 1e-5) << worst;
}

TEST(QZModuleChainPlayback, EditsWhileTheGraphPlaysLeaveWholeCyclesAndAllocateNothing)
{
    ASSERT_TRUE(kUseNullDevice);
    PlayingRig rig;
    rig.chain.AddModule(NewEffect(kAnyChannels));
    for (int warm = 0; warm < 4; ++warm)
        ASSERT_EQ(rig.Step(), noErr);

    std::atomic<bool> done { false };
    std::thread editor([&] {
        for (int round = 0; round < 40; ++round) {
            auto* module = NewEffect(round % 2 ? kStereoOnly : kAnyChannels);
            rig.chain.InsertModule(module, 0);
            if (round % 2)
                rig.chain.SetBypassForModule(module, round % 4 < 2, 64.0);
            else
                rig.chain.MoveModule(module, 1);
            rig.chain.RemoveModule(module);
            delete module;
        }
        done.store(true);
    });
    std::vector<Float32> samples(kFrames);
    UInt64 allocations = 0;
    int rendered = 0, partial = 0;
    while (!done.load()) {
        lwtest::AllocationScope scope;
        const OSStatus status = rig.Step();
        allocations += scope.count();
        if (status != noErr)
            continue; // the graph was down for an edit: no cycle
        ASSERT_EQ(AudioNullDeviceCopyLastOutput(0, samples.data(), kFrames), noErr);
        const auto zeros = std::count(samples.begin(), samples.end(), 0.0f);
        if (zeros <= 1)
            ++rendered;
        else if (zeros != kFrames) {
            ++partial;
            const auto first = std::find(samples.begin(), samples.end(), 0.0f) - samples.begin();
            const auto last = std::find(samples.rbegin(), samples.rend(), 0.0f) - samples.rbegin();
            ADD_FAILURE() << zeros << " zeros from " << first << " to " << (kFrames - 1 - last);
        }
    }
    editor.join();
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(partial, 0);
    EXPECT_GT(rendered, 0);
}
