// Insert chains while a graph plays on the null device, stepped cycle by cycle: a bypass edge
// lands at its sample offset with its crossfade (checked against numpy), and structural edits
// from another thread, with nothing, the whole chain or a moved module bypassed, leave every
// rendered cycle the whole dry signal, silence only in cycles skipped for an edit, and allocate
// nothing on the render path.

#include "ChainTestSupport.h"
#include "QZParameter.h"
#include "TestEffects.h"

#include <AllocationCounter.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

using namespace chaintest;
using namespace testeffects;

namespace
{

const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);
constexpr UInt32 kFrames = 512;

// The rig's chain played through the default output on the stepped null device.
struct PlayingRig : ChainRig {
    QZModule output;
    Float64 lastCycleStart = -1.0;
    UInt64 cycles = 0;
    UInt64 renderedCycles = 0; // cycles that reached the chain's tail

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
    static OSStatus NoteCycle(void* refCon, Float64 sampleTime, UInt32, UInt32, Float32**, Boolean)
    {
        auto* rig = static_cast<PlayingRig*>(refCon);
        rig->lastCycleStart = sampleTime;
        ++rig->renderedCycles;
        return 0;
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

namespace
{

// How the chain is bypassed while another thread edits it. Effects that are heard have unity
// gain, bypassed ones half gain, so every rendered cycle must be the whole dry signal.
struct EditLoop {
    const char* name;
    void (*prepare)(QZModuleChain& chain);
    void (*edit)(QZModuleChain& chain, int round);
};

QZModule* InsertEffect(QZModuleChain& chain, OSType subtype, UInt32 index)
{
    auto* module = NewEffect(subtype);
    chain.InsertModule(module, index);
    return module;
}

void HalveGain(QZModule* module)
{
    module->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
}

const EditLoop kEditLoops[] = {
    { "NothingBypassed", [](QZModuleChain&) {},
        [](QZModuleChain& chain, int round) {
            QZModule* module = InsertEffect(chain, round % 2 ? kStereoOnly : kAnyChannels, 0);
            if (round % 2)
                chain.SetBypassForModule(module, round % 4 < 2, 64.0);
            else
                chain.MoveModule(module, 1);
            chain.RemoveModule(module);
            delete module;
        } },
    { "WholeChainBypassed",
        [](QZModuleChain& chain) {
            HalveGain(chain.GetModuleAt(0));
            chain.SetBypassForChain(true, 0.0);
        },
        [](QZModuleChain& chain, int round) {
            QZModule* module = InsertEffect(chain, round % 2 ? kStereoOnly : kAnyChannels, round % 3 ? 0 : 1);
            HalveGain(module);
            if (round % 2)
                chain.SetBypassForModule(module, round % 4 < 2, 64.0);
            else
                chain.MoveModule(module, round % 3 ? 1 : 0);
            chain.RemoveModule(module);
            delete module;
        } },
    { "BypassedModuleMoved", [](QZModuleChain&) {},
        [](QZModuleChain& chain, int round) {
            QZModule* module = InsertEffect(chain, round % 2 ? kStereoOnly : kAnyChannels, 1);
            chain.SetBypassForModule(module, true, 64.0);
            chain.MoveModule(module, 0); // the bypass is in place after the move, edge played or not
            HalveGain(module);
            chain.MoveModule(module, 1);
            chain.RemoveModule(module);
            delete module;
        } },
};

} // namespace

class QZModuleChainEditLoop : public testing::TestWithParam<EditLoop>
{
};

TEST_P(QZModuleChainEditLoop, EditsWhileTheGraphPlaysLeaveWholeDryCyclesAndAllocateNothing)
{
    ASSERT_TRUE(kUseNullDevice);
    PlayingRig rig;
    rig.chain.AddModule(NewEffect(kAnyChannels));
    GetParam().prepare(rig.chain);
    for (int warm = 0; warm < 4; ++warm)
        ASSERT_EQ(rig.Step(), noErr);

    std::atomic<bool> done { false };
    std::atomic<int> rendered { 0 };
    std::thread editor([&] {
        for (int round = 0; round < 40; ++round) {
            // Each round waits (a while at most) for a rendered cycle, so that edits and cycles
            // interleave however loaded the machine is.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            for (const int seen = rendered.load();
                 rendered.load() == seen && std::chrono::steady_clock::now() < until;)
                std::this_thread::yield();
            GetParam().edit(rig.chain, round);
        }
        done.store(true);
    });
    // A cycle the device skips for an edit is silent; every other one is the source unchanged.
    std::vector<Float32> samples(kFrames);
    UInt64 allocations = 0;
    int faulty = 0;
    while (!done.load()) {
        const UInt64 previousRenders = rig.renderedCycles;
        lwtest::AllocationScope scope;
        const OSStatus status = rig.Step();
        allocations += scope.count();
        if (status != noErr)
            continue; // the graph was down for an edit: no cycle
        ASSERT_EQ(AudioNullDeviceCopyLastOutput(0, samples.data(), kFrames), noErr);
        const bool skipped = rig.renderedCycles == previousRenders;
        Float32 worst = 0.0f;
        for (UInt32 i = 0; i < kFrames; ++i)
            worst = std::max(
                worst, std::fabs(samples[i] - (skipped ? 0.0f : SineSample(0, rig.lastCycleStart + i))));
        if (!skipped)
            rendered.fetch_add(1);
        if (worst > 1e-5f && ++faulty <= 5)
            ADD_FAILURE() << (skipped ? "skipped" : "rendered") << " cycle at " << rig.lastCycleStart
                          << " is off by " << worst;
    }
    editor.join();
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(faulty, 0);
    EXPECT_GT(rendered.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(QZModuleChainPlayback, QZModuleChainEditLoop, testing::ValuesIn(kEditLoops),
    [](const testing::TestParamInfo<EditLoop>& info) { return std::string(info.param.name); });
