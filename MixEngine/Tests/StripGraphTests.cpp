// A track strip in a graph: test generator → 'pass' → 'vol ' → 'scop' → 'uniT' → default
// output, stepped on the null device. The output is written as raw 32-bit float and measured
// with sox.

#include "AUScoper.h"
#include "AUVolumeLevel.h"
#include "MixerAPI.h"

#include "TestGenerator.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <AudioToolbox/AUGraph.h>
#include <CoreAudio/CoreAudio.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

namespace
{

using namespace lwtest;

// Renders a constant signal through a chain of six units and measures the left channel across an
// enable time, a level change and a mute. StripGraph builds, connects and initializes the chain,
// the test steps the null device one buffer at a time and collects its output, and SoxStats reads
// levels back from a file. The choice of device comes first: this initializer sets the environment
// variable before the test body runs, and only when thisFileRuns returns true.
const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

constexpr UInt32 kFrames = 512;
constexpr Float64 kRate = 48000.0;

// The enum follows signal order and indexes both arrays, so unit i feeds unit i + 1. A new unit
// has to be inserted at its place in the chain.
struct StripGraph {
    AUGraph graph = nullptr;
    AUNode nodes[6] {};
    AudioUnit units[6] {};
    enum { generator, pass, level, scoper, mixer, output };

    StripGraph()
    {
        ComponentDescription d[6] {};
        d[generator] = generatorDescription();
        const OSType subtypes[] = { 'pass', 'vol ', 'scop', 'uniT' };
        // pass is 1, so subtypes 0 to 3 fill descriptions 1 to 4, between the generator at 0 and
        // the output at 5.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(QZGetPrivateAudioUnitDescription(subtypes[i], &d[pass + i]), noErr);
        d[output]
            = { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 };
        EXPECT_EQ(NewAUGraph(&graph), noErr);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(AUGraphAddNode(graph, &d[i], &nodes[i]), noErr);
        // Opening creates the unit instances, so AUGraphNodeInfo can return them only after this.
        // Formats and connections then go in before AUGraphInitialize.
        EXPECT_EQ(AUGraphOpen(graph), noErr);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(AUGraphNodeInfo(graph, nodes[i], nullptr, &units[i]), noErr);
        const AudioStreamBasicDescription f = canonical(kRate, 2);
        for (int i = generator; i < output; ++i)
            EXPECT_EQ(AudioUnitSetProperty(
                          units[i], kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f),
                noErr);
        // Stops before the output, which has no successor; the last pair is mixer to output.
        for (int i = generator; i < output; ++i)
            EXPECT_EQ(AUGraphConnectNodeInput(graph, nodes[i], 0, nodes[i + 1], 0), noErr);
        EXPECT_EQ(AUGraphInitialize(graph), noErr);
    }
    ~StripGraph() { DisposeAUGraph(graph); }

    void setLevel(AudioUnitParameterID id, Float32 value)
    {
        EXPECT_EQ(AudioUnitSetParameter(units[level], id, kAudioUnitScope_Global, 0, value, 0), noErr);
    }
};

struct Stats {
    double peakDB, rmsDB;
};

// sox's stats of frames [start, start + count) of a mono raw float file.
Stats SoxStats(const std::string& path, UInt32 start, UInt32 count)
{
    // The s suffix makes trim count samples instead of seconds, and its second argument is a
    // length. sox prints stats on standard error, hence the redirection.
    const std::string text = commandOutput("sox -t f32 -r 48000 -c 1 '" + path + "' -n trim "
        + std::to_string(start) + "s " + std::to_string(count) + "s stats 2>&1");
    auto field = [&](const char* name) {
        // Takes the first value after the label. inf needs its own alternative because digital
        // silence is printed as -inf, which the digit pattern would not match.
        const std::regex line(std::string(name) + R"(\s+(-?inf|-?[0-9.]+))");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(text, m, line)) << text;
        // Without a match the expectation above has already failed, and 0.0 just gives the caller
        // a value.
        return m.size() > 1
            ? (m[1].str().find("inf") != std::string::npos ? -INFINITY : std::stod(m[1].str()))
            : 0.0;
    };
    return { field("Pk lev dB"), field("RMS lev dB") };
}

} // namespace

TEST(StripGraph, RendersLevelMuteAndTheScopersEnableOnTheNullDevice)
{
    ASSERT_TRUE(kUseNullDevice);
    // Stepping, buffer size and rate are all set before the graph is built, so it starts on a
    // device running 512 frames at 48000 Hz.
    ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
    UInt32 frames = kFrames;
    ASSERT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                  kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
        noErr);
    Float64 rate = kRate;
    ASSERT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                  kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate),
        noErr);
    {
        // The inner scope disposes of the graph before stepping is switched off at the end.
        StripGraph g;
        AudioDeviceID device = 0;
        UInt32 size = sizeof device;
        ASSERT_EQ(AudioUnitGetProperty(g.units[StripGraph::output], kAudioOutputUnitProperty_CurrentDevice,
                      kAudioUnitScope_Global, 0, &device, &size),
            noErr);
        // The steps below drive the null device, so the output unit must be attached to it for the
        // graph to render.
        ASSERT_EQ(device, AudioNullDeviceID());
        generatorOf(g.units[StripGraph::generator])->level.store(0.5f);
        // Frame 700 lies in cycle 1 at offset 188, so the enable has to act inside a buffer and
        // not just at its edge.
        const Float64 enableAt = 700.0;
        ASSERT_EQ(AudioUnitSetProperty(g.units[StripGraph::scoper], kAudioUnitProperty_EnableTime,
                      kAudioUnitScope_Input, 0, &enableAt, sizeof enableAt),
            noErr);
        ASSERT_EQ(AUGraphStart(g.graph), noErr);

        // Cycles 0-2 at unity, 3 ramps to 0.5, 4 steady, 5 mutes, 6 silent.
        std::vector<Float32> left;
        for (UInt32 cycle = 0; cycle < 7; ++cycle) {
            if (cycle == 3)
                g.setLevel(AUVolumeLevel::kLevelParameter, 0.5f);
            if (cycle == 5)
                g.setLevel(AUVolumeLevel::kMuteParameter, 1.0f);
            // Host time advances by one buffer per cycle: 512 / 48000 s is about 10,666,667 ns.
            ASSERT_EQ(AudioNullDeviceStep(kFrames, 1'000'000'000ULL + cycle * 10'666'667ULL), noErr);
            std::vector<Float32> samples(kFrames);
            ASSERT_EQ(AudioNullDeviceCopyLastOutput(0, samples.data(), kFrames), noErr);
            left.insert(left.end(), samples.begin(), samples.end());
        }
        AUGraphStop(g.graph);

        // left holds 7 * 512 = 3584 frames in order, so its index can be compared directly with
        // the enable time.
        for (UInt32 i = 0; i < 700; ++i)
            ASSERT_EQ(left[i], 0.0f) << i;
        EXPECT_EQ(left[700], 0.5f);

        ScratchDir scratch;
        const std::string path = (scratch / "strip.f32").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before sox opens it.
        std::ofstream(path, std::ios::binary)
            .write(
                reinterpret_cast<const char*>(left.data()), std::streamsize(left.size() * sizeof(Float32)));
        // Positions are in frames. 700 + 836 = 1536 = 3 * 512, so the first segment ends exactly
        // where the level ramp begins. The signal is constant within a segment, which makes peak
        // and RMS equal.
        struct Segment {
            const char* name;
            UInt32 start, count;
            double peakDB, rmsDB;
        };
        // 0.5 is -6.02 dB, 0.25 is -12.04 dB.
        const Segment segments[] = {
            { "unity, after the enable", 700, 836, -6.02, -6.02 },
            { "level 0.5", 4 * kFrames, kFrames, -12.04, -12.04 },
            { "muted", 6 * kFrames, kFrames, -INFINITY, -INFINITY },
        };
        for (const Segment& s : segments) {
            const Stats stats = SoxStats(path, s.start, s.count);
            // The difference of two equal infinities is NaN, which is within no tolerance, so
            // silence is tested separately.
            if (std::isinf(s.peakDB)) {
                EXPECT_TRUE(std::isinf(stats.peakDB)) << s.name;
                EXPECT_TRUE(std::isinf(stats.rmsDB)) << s.name;
            } else {
                EXPECT_NEAR(stats.peakDB, s.peakDB, 0.01) << s.name;
                EXPECT_NEAR(stats.rmsDB, s.rmsDB, 0.01) << s.name;
            }
        }
        // The silence before the enable, and the ramps, as sox sees them.
        EXPECT_TRUE(std::isinf(SoxStats(path, 0, 700).peakDB));
        // The ramp of cycle 3 starts from the old level, so its peak is still that of 0.5.
        EXPECT_NEAR(SoxStats(path, 3 * kFrames, kFrames).peakDB, -6.02, 0.01);
        // The mute has to reach zero within 40 frames: frames 2560 to 2599 still peak at 0.25, and
        // the rest of cycle 5 is digital silence.
        EXPECT_NEAR(SoxStats(path, 5 * kFrames, 40).peakDB, -12.04, 0.01);
        EXPECT_TRUE(std::isinf(SoxStats(path, 5 * kFrames + 40, kFrames - 40).peakDB));
    }
    AudioNullDeviceSetStepping(false);
}
