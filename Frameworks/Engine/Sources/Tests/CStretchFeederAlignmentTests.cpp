// Stretch feeders playing loops whose ops start between the vector kernels' 16-byte steps, into
// blocks that start between them too. A kernel reports a misaligned buffer on standard error only
// once per process, so these tests rely on running in a process of their own (each test file is
// its own run): an earlier misaligned call would silence the report they look for.

#include "CStretchFeeder.h"
#include "FeederTestSupport.h"
#include "StretchLoopFiles.h"

#include "AllocationCounter.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Named, not anonymous: the unity batches join this file to others with helpers of these names.
namespace stretchalignment
{

using feedertest::FakeTrack;
using stretchtest::StretchFeederRef;

// Odd blocks: every block after the first starts off the 16-byte grid of the output.
constexpr std::uint32_t kBlockFrames = 509;
constexpr std::uint32_t kBlocks = 220;
constexpr std::uint32_t kFrames = kBlockFrames * kBlocks;

// Transients at odd frames, so the copies the planner makes start off the grid of the loop.
const std::vector<std::uint32_t> kTransients { 0, 22049, 44101, 66151 };

// A 2 s loop of four beats at 120 BPM; its channels are sines of different pitches unless told.
std::string writeLoop(
    const lwtest::ScratchDir& dir, const std::string& name, std::uint32_t channels, const std::string& synth)
{
    const std::string path = (dir / (name + ".aif")).string();
    lwtest::commandOutput("sox -r 44100 -c " + std::to_string(channels) + " -n -b 16 '" + path
        + "' synth 88200s " + synth + " vol 0.5 2>&1");
    stretchtest::describeLoop(path, channels, 4, kTransients);
    return path;
}

// kBlocks blocks of feeder into one recording per channel made ahead, so nothing allocates while
// it plays; answers the render statuses' first failure.
OSStatus play(loop::IFeeder& feeder, std::vector<std::vector<float>>& out)
{
    float* buffers[8];
    const auto channels = std::uint32_t(out.size());
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        for (std::uint32_t c = 0; c < channels; ++c)
            buffers[c] = out[c].data() + std::size_t(b) * kBlockFrames;
        if (const OSStatus status = feeder.render(double(b) * kBlockFrames, channels, kBlockFrames, buffers))
            return status;
    }
    return 0;
}

float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

TEST(CStretchFeederAlignmentTests, MonoStereoAndSixChannelLoopsPlayWithoutAMisalignmentReport)
{
    lwtest::ScratchDir dir;
    // The stereo loop carries the mono loop on both channels: the mono ops must play it exactly
    // as the stereo ops do.
    const std::string mono = writeLoop(dir, "mono", 1, "sine 441");
    const std::string stereo = (dir / "stereo.aif").string();
    lwtest::commandOutput("sox '" + mono + "' '" + stereo + "' remix 1 1 2>&1");
    stretchtest::describeLoop(stereo, 2, 4, kTransients);
    const std::string six = writeLoop(dir, "six", 6, "sine 300 sine 400 sine 500 sine 600 sine 700 sine 800");

    struct Case {
        const char* name;
        float tempo; // 100: the planner lengthens by a copy, a crossfade and a copy; 55: ping-pong
    };
    for (const Case c : { Case { "a little slower", 100.0f }, Case { "much slower", 55.0f } }) {
        SCOPED_TRACE(c.name);
        FakeTrack monoTrack, stereoTrack, sixTrack, plainTrack;
        for (FakeTrack* track : { &monoTrack, &stereoTrack, &sixTrack, &plainTrack })
            track->setTempo(c.tempo);
        const StretchFeederRef monoFeeder
            = stretchtest::stretchFeeder(stretchtest::sectionOf(mono), &monoTrack);
        const StretchFeederRef stereoFeeder
            = stretchtest::stretchFeeder(stretchtest::sectionOf(stereo), &stereoTrack);
        const StretchFeederRef sixFeeder = stretchtest::stretchFeeder(stretchtest::sectionOf(six), &sixTrack);
        const loop::IFeederRef plainFeeder
            = loop::createFeeder(stretchtest::sectionOf(six), &plainTrack, 2, true, false, false);
        ASSERT_TRUE(monoFeeder->isStretchable());
        ASSERT_TRUE(stereoFeeder->isStretchable());
        ASSERT_FALSE(sixFeeder->isStretchable()) << "wider loops play through the plain path";

        std::vector<std::vector<float>> fromMono(2, std::vector<float>(kFrames)),
            fromStereo(2, std::vector<float>(kFrames)), fromSix(6, std::vector<float>(kFrames)),
            fromPlain(6, std::vector<float>(kFrames));
        OSStatus statuses[4];
        std::uint64_t allocations = 0;
        testing::internal::CaptureStderr();
        {
            lwtest::AllocationScope scope;
            statuses[0] = play(*monoFeeder, fromMono);
            statuses[1] = play(*stereoFeeder, fromStereo);
            statuses[2] = play(*sixFeeder, fromSix);
            statuses[3] = play(*plainFeeder, fromPlain);
            allocations = scope.count();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(allocations, 0u);
        for (OSStatus status : statuses)
            EXPECT_EQ(status, 0);

        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(fromMono[channel], fromStereo[channel]) << "channel " << channel;
            EXPECT_GT(peakOf(fromMono[channel]), 0.4f) << "channel " << channel;
        }
        for (std::uint32_t channel = 0; channel < 6; ++channel) {
            EXPECT_EQ(fromSix[channel], fromPlain[channel]) << "channel " << channel;
            EXPECT_GT(peakOf(fromSix[channel]), 0.4f) << "channel " << channel;
        }
    }
}

} // namespace stretchalignment
