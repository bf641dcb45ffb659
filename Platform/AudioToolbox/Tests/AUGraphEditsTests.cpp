// Graph edits on a control thread while the null device renders in real time: the render thread
// never allocates, never blocks, and every cycle it renders is whole.

#include <AudioToolbox/AUGraph.h>
#include <CoreAudio/CoreAudio.h>

#include "AllocationCounter.h"
#include <TestGenerator.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

using namespace lwtest;

// Edits a running graph from the test thread while the null device pulls it on its own, and checks
// what was rendered from a render notification. The notification gets a pointer to counters on the
// test's stack; it compares allocation counts before and after rendering and looks at the left
// channel, and the test reads the totals once the graph has stopped. The device is chosen through
// an environment variable set during static initialisation, before main runs. If thisFileRuns
// returns false, the && stops there and the variable is left alone.
const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

// Shared by the two threads: watchRender adds to the atomics, and the test thread polls slices to
// know when to stop. The plain field needs no atomic because only watchRender touches it, between
// its pre-render and post-render calls.
struct RenderWatch {
    std::atomic<uint64_t> allocations { 0 };
    std::atomic<uint64_t> slices { 0 };
    std::atomic<uint64_t> wrongSlices { 0 };
    uint64_t before = 0; // render thread only
};

OSStatus watchRender(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
    UInt32 frames, AudioBufferList* data)
{
    auto* w = static_cast<RenderWatch*>(refCon);
    // The same function is called before and after each render. The first call only takes the
    // baseline, since the buffers have nothing to check yet; the call after it works out the
    // difference.
    if (*flags & kAudioUnitRenderAction_PreRender) {
        w->before = lwtest::threadAllocationCount();
        return noErr;
    }
    w->allocations += lwtest::threadAllocationCount() - w->before;
    ++w->slices;
    const auto* left = static_cast<const Float32*>(data->mBuffers[0].mData);
    // The expected 0.5 is the generator's level through a crosspoint volume of 1.0. The loop stops
    // at the first wrong frame, so a slice with 128 bad frames still counts once.
    for (UInt32 i = 0; i < frames; ++i)
        if (left[i] != 0.5f) {
            ++w->wrongSlices;
            break;
        }
    return noErr;
}

TEST(AUGraphEdits, EditsWhileRenderingNeverAllocateOrBreakACycle)
{
    ASSERT_TRUE(kUseNullDevice);
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(false));
    UInt32 deviceFrames = 128;
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false, kAudioDevicePropertyBufferFrameSize,
            sizeof deviceFrames, &deviceFrames));

    MixerGraph g;
    ASSERT_EQ(noErr, openMixerGraph(g));
    UInt32 buses = 2;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            g.mixer, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses, sizeof buses));
    const AudioStreamBasicDescription f = canonical(48000.0, 2);
    for (UInt32 bus = 0; bus < 2; ++bus)
        ASSERT_EQ(noErr,
            AudioUnitSetProperty(
                g.mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, bus, &f, sizeof f));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            g.mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f));
    ASSERT_EQ(noErr, AUGraphConnectNodeInput(g.graph, g.generatorNode, 0, g.mixerNode, 0));
    ASSERT_EQ(noErr, AUGraphConnectNodeInput(g.graph, g.mixerNode, 0, g.outputNode, 0));
    // Input channels 0 (bus 0) and 2 (bus 1) both reach output 0.
    ASSERT_EQ(noErr,
        AudioUnitSetParameter(
            g.mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global, (0 << 16) | 0, 1.0f, 0));
    ASSERT_EQ(noErr,
        AudioUnitSetParameter(
            g.mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global, (2 << 16) | 0, 1.0f, 0));
    RenderWatch watch;
    ASSERT_EQ(noErr, AUGraphAddRenderNotify(g.graph, watchRender, &watch));
    ASSERT_EQ(noErr, AUGraphInitialize(g.graph));
    ASSERT_EQ(noErr, AUGraphStart(g.graph));

    // The control thread adds a silent generator, wires it into bus 1, unwires and removes it.
    const ComponentDescription gen = generatorDescription();
    // Enough edits and slices to overlap many times; the time cap only stops a stalled device, so
    // a loaded machine takes longer instead of failing.
    int edits = 0;
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both counts must pass 100, so a normal run ends with at least 101 edits and 101 slices. If
    // the cap ends the loop first, the EXPECT_GT lines after it report which count fell short.
    while ((edits <= 100 || watch.slices.load() <= 100u) && std::chrono::steady_clock::now() < cap) {
        AUNode extra = 0;
        ASSERT_EQ(noErr, AUGraphAddNode(g.graph, &gen, &extra));
        AudioUnit unit = nullptr;
        ASSERT_EQ(noErr, AUGraphNodeInfo(g.graph, extra, nullptr, &unit));
        // At level 0 the extra source adds nothing to the mix, so the left channel must read 0.5
        // whether bus 1 is wired, unwired or changing at that moment.
        ASSERT_EQ(noErr, AudioUnitSetParameter(unit, kLevel, kAudioUnitScope_Global, 0, 0.0f, 0));
        ASSERT_EQ(noErr, AUGraphConnectNodeInput(g.graph, extra, 0, g.mixerNode, 1));
        // Leaves the connection in place for a while, so that cycles can be pulled through bus 1
        // before it is cut again.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        ASSERT_EQ(noErr, AUGraphDisconnectNodeInput(g.graph, g.mixerNode, 1));
        ASSERT_EQ(noErr, AUGraphRemoveNode(g.graph, extra));
        ++edits;
    }
    // The notification holds the address of watch, a local of this function, so the graph is
    // stopped and disposed of before the totals are read and the function returns.
    ASSERT_EQ(noErr, AUGraphStop(g.graph));
    ASSERT_EQ(noErr, DisposeAUGraph(g.graph));

    EXPECT_GT(edits, 100);
    EXPECT_GT(watch.slices.load(), 100u);
    EXPECT_EQ(0u, watch.wrongSlices.load());
    EXPECT_EQ(0u, watch.allocations.load());
}

} // namespace
