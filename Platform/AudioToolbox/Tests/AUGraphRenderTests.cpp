// A generator, the matrix mixer and the default output, rendered on the null device in stepping
// mode: exact sample times and host times, slicing, levels, and rate conversion to the device.

#include <AudioToolbox/AUGraph.h>
#include <CoreAudio/CoreAudio.h>

#include "AllocationCounter.h"
#include <TestGenerator.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{

using namespace lwtest;

// Every test here plays on the null device.
const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

// A MixerGraph wired and initialised in its constructor: generator into mixer bus 0, mixer into
// the output, with both formats at graphRate. The checks are EXPECT because gtest's ASSERT macros
// return from the function and cannot be used in a constructor. The graph is initialised but not
// started, so a test can still change properties first.
struct GeneratorGraph : MixerGraph {
    explicit GeneratorGraph(Float64 graphRate)
    {
        EXPECT_EQ(noErr, openMixerGraph(*this));
        const AudioStreamBasicDescription f = canonical(graphRate, 2);
        EXPECT_EQ(noErr,
            AudioUnitSetProperty(
                generator, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f));
        EXPECT_EQ(noErr,
            AudioUnitSetProperty(
                mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f));
        EXPECT_EQ(noErr, AUGraphConnectNodeInput(graph, generatorNode, 0, mixerNode, 0));
        EXPECT_EQ(noErr, AUGraphConnectNodeInput(graph, mixerNode, 0, outputNode, 0));
        // Left to left at half level, right to right at a quarter.
        EXPECT_EQ(noErr,
            AudioUnitSetParameter(
                mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global, (0 << 16) | 0, 0.5f, 0));
        // A crosspoint is addressed with the input channel in the high 16 bits and the output
        // channel in the low ones, so (1 << 16) | 1 is right to right. The two different levels
        // show up swapped or merged channels.
        EXPECT_EQ(noErr,
            AudioUnitSetParameter(
                mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global, (1 << 16) | 1, 0.25f, 0));
        EXPECT_EQ(noErr, AUGraphInitialize(graph));
    }
    // Tests need no clean-up of their own: the graph goes when the local leaves scope, even when
    // an ASSERT returns early.
    ~GeneratorGraph() { DisposeAUGraph(graph); }
};

// Puts the null device into a known state for each test: stepping on, 512 frames a cycle, 48 kHz.
// The numbers in the tests rest on these values, so they are set anew each time and do not depend
// on what an earlier test left.
class SteppedGraph : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kUseNullDevice);
        ASSERT_EQ(noErr, AudioNullDeviceSetStepping(true));
        UInt32 frames = 512;
        ASSERT_EQ(noErr,
            AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
        Float64 rate = 48000.0;
        ASSERT_EQ(noErr,
            AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate));
    }
    // Runs after the test body has returned and its local graph is gone. That order matters,
    // because stepping cannot be switched off while the device runs, as StepNeedsARunningDevice
    // shows.
    void TearDown() override { AudioNullDeviceSetStepping(false); }

    // Copies one channel of the most recent cycle, so it has to be called after each step whose
    // samples matter; the next step replaces them.
    static std::vector<Float32> lastOutput(UInt32 channel, UInt32 frames)
    {
        std::vector<Float32> v(frames);
        EXPECT_EQ(noErr, AudioNullDeviceCopyLastOutput(channel, v.data(), frames));
        return v;
    }
};

TEST_F(SteppedGraph, DefaultOutputIsTheNullDevice)
{
    GeneratorGraph g(48000.0);
    AudioDeviceID device = 0;
    UInt32 size = sizeof device;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(
            g.output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device, &size));
    EXPECT_EQ(AudioNullDeviceID(), device);
}

TEST_F(SteppedGraph, CyclesCarryExactSampleAndHostTimes)
{
    GeneratorGraph g(48000.0);
    generatorOf(g.generator)->frequency.store(1000.0f);
    ASSERT_EQ(noErr, AUGraphStart(g.graph));
    const UInt64 t0 = 5'000'000'000ULL;
    // 512 / 48000 s is 10,666,666.67 ns, rounded up to a whole number.
    const UInt64 period = 10'666'667ULL; // 512 frames at 48 kHz, as the caller chose to stamp them
    for (int cycle = 0; cycle < 4; ++cycle) {
        ASSERT_EQ(noErr, AudioNullDeviceStep(512, t0 + cycle * period));
        const std::vector<Float32> left = lastOutput(0, 512), right = lastOutput(1, 512);
        for (UInt32 i = 0; i < 512; ++i) {
            // The sample position runs on across cycles: frame 10 of cycle 2 is sample 1034. A 1
            // kHz tone goes through about 10.67 periods in 512 frames, so a phase that started
            // again with each cycle would not match.
            const Float32 s = Generator::sample(0.5f, 1000.0f, 48000.0, cycle * 512.0 + i);
            ASSERT_FLOAT_EQ(0.5f * s, left[i]) << "cycle " << cycle << " frame " << i;
            ASSERT_FLOAT_EQ(0.25f * s, right[i]) << "cycle " << cycle << " frame " << i;
        }
    }
    Generator* gen = generatorOf(g.generator);
    ASSERT_EQ(4u, gen->stampCount.load());
    for (int cycle = 0; cycle < 4; ++cycle) {
        EXPECT_EQ(cycle * 512.0, gen->stamps[cycle].mSampleTime);
        EXPECT_EQ(t0 + cycle * period, gen->stamps[cycle].mHostTime);
        // The mask checks that the sample time and host time bits are both set, whatever other
        // flags the stamp carries.
        EXPECT_EQ(UInt32(kAudioTimeStampSampleHostTimeValid),
            gen->stamps[cycle].mFlags & kAudioTimeStampSampleHostTimeValid);
    }
    Boolean running = false;
    ASSERT_EQ(noErr, AUGraphIsRunning(g.graph, &running));
    EXPECT_TRUE(running);
    ASSERT_EQ(noErr, AUGraphStop(g.graph));
}

TEST_F(SteppedGraph, CyclesLargerThanTheMaximumAreRenderedInSlices)
{
    GeneratorGraph g(48000.0);
    // 200 does not divide 512, so the cycle must end in a short slice: 200 + 200 + 112. The limit
    // is set on the output and on the mixer, before the graph starts.
    UInt32 maxFrames = 200;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(g.output, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
            &maxFrames, sizeof maxFrames));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(g.mixer, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
            &maxFrames, sizeof maxFrames));
    ASSERT_EQ(noErr, AUGraphStart(g.graph));
    const UInt64 t0 = 1'000'000'000ULL;
    ASSERT_EQ(noErr, AudioNullDeviceStep(512, t0));
    Generator* gen = generatorOf(g.generator);
    ASSERT_EQ(3u, gen->stampCount.load());
    const UInt32 expectedFrames[] = { 200, 200, 112 };
    const Float64 expectedTimes[] = { 0, 200, 400 };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(expectedFrames[i], gen->stampFrames[i]);
        EXPECT_EQ(expectedTimes[i], gen->stamps[i].mSampleTime);
        // Host time of a slice: the cycle's host time plus its offset at the device rate.
        EXPECT_EQ(t0 + UInt64(std::llround(expectedTimes[i] * 1e9 / 48000.0)), gen->stamps[i].mHostTime);
    }
    const std::vector<Float32> left = lastOutput(0, 512);
    for (Float32 v : left)
        ASSERT_EQ(0.25f, v); // level 0.5 through the crosspoint at 0.5
}

TEST_F(SteppedGraph, OtherRatesAreConvertedToTheDeviceRate)
{
    GeneratorGraph g(44100.0);
    generatorOf(g.generator)->frequency.store(1000.0f);
    ASSERT_EQ(noErr, AUGraphStart(g.graph));
    std::vector<Float32> left;
    left.reserve(20 * 512);
    std::vector<Float32> part(512);
    for (int cycle = 0; cycle < 20; ++cycle) {
        // A new scope for each cycle, closed before the insert into left, so the count covers the
        // step and its check and names the cycle that allocated.
        lwtest::AllocationScope scope; // the converter was sized when the graph initialised
        ASSERT_EQ(noErr, AudioNullDeviceStep(512, 1000 + cycle));
        ASSERT_EQ(0u, scope.count()) << "cycle " << cycle;
        ASSERT_EQ(noErr, AudioNullDeviceCopyLastOutput(0, part.data(), 512));
        left.insert(left.end(), part.begin(), part.end());
    }
    // A 1 kHz tone at amplitude 0.25 stays a 1 kHz tone at 0.25: compare with the ideal tone at
    // 48 kHz over the settled part.
    double error = 0, energy = 0;
    // Skips the first four cycles, 2048 of 10240 frames, while the converter settles. The ideal
    // tone has no phase offset, so a delay counts as error too: one frame late is about 0.13
    // radians, an error ratio near 0.017 against the allowed 0.000001.
    for (size_t i = 2048; i < left.size(); ++i) {
        const double ideal = 0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 48000.0);
        error += (left[i] - ideal) * (left[i] - ideal);
        energy += ideal * ideal;
    }
    EXPECT_LT(error / energy, 1e-6);
    // The generator ran at its own rate: its sample times count 44.1 kHz frames.
    Generator* gen = generatorOf(g.generator);
    const size_t n = gen->stampCount.load();
    ASSERT_GT(n, 2u);
    // The second request starts where the first ended, counted in the generator's own frames.
    EXPECT_EQ(gen->stamps[1].mSampleTime, gen->stamps[0].mSampleTime + gen->stampFrames[0]);
}

TEST_F(SteppedGraph, StepNeedsARunningDevice)
{
    // No graph has been started yet, so there is no running device to step.
    EXPECT_EQ(OSStatus(kAudioHardwareNotRunningError), AudioNullDeviceStep(512, 0));
    GeneratorGraph g(48000.0);
    ASSERT_EQ(noErr, AUGraphStart(g.graph));
    // One frame more than the 512 set in SetUp is refused.
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError), AudioNullDeviceStep(513, 0));
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError), AudioNullDeviceSetStepping(false));
}

} // namespace
