// Loops with tempo previewed at another tempo through an engine track, rendered offline and
// measured by outside onset and pitch detectors. An ordinary engine track stands in for the
// engine's file-preview track.
#include "EngineTrackTables.h"
#include "StretchLoopFiles.h"

#include "CAudioSection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using enginetest::trackOf;
using loop::CEngine;
using loop::CEngineOutputBus;
using loop::IEngineTrackBaseRef;

constexpr double kRate = 44100.0;
constexpr std::uint32_t kBeatFrames = 22050; // one beat at 120 BPM

bool haveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A section of mode 1 (looped, stretched) over the whole loop file at path.
loop::CSequencedObjectRef stretchedSection(const std::string& path, double beats)
{
    const loop::CSequencedObjectRef section = stretchtest::sectionOf(path, beats);
    dynamic_cast<loop::CAudioSection&>(*section).setMode(1);
    return section;
}

// The loop at path cued at beat 0 of a stereo engine track at tempo, rendered offline.
std::vector<Float32> preview(
    const std::string& path, double beats, float tempo, double lengthFactor, UInt32 frames)
{
    loop::CEngineRef engine(new CEngine());
    engine->setTempo(tempo);
    CEngineOutputBus::addOutputChannelLayout(enginetest::stereoLayout());
    IEngineTrackBaseRef bus = engine->newOutputBus(2);
    IEngineTrackBaseRef strip = engine->newTrack({}, 2, bus);
    loop::CEngineTrack& track = trackOf(strip);
    track.setTempo(tempo, 0.0);
    const loop::CSequencedObjectRef section = stretchedSection(path, beats);
    track.newAudioSection(section);
    track.cueAudioSection(section, 0.0, 0.0, 0.0, false, lengthFactor, 1.0, 0.0);
    std::vector<Float32> mix = enginetest::renderOffline(*engine, frames, 2);
    engine->deleteTrack(strip);
    engine->deleteOutputBus(bus);
    CEngineOutputBus::freeOutputChannelLayouts();
    return mix;
}

// The numbers a tool prints, column by column of each line.
std::vector<std::vector<double>> numberLines(const std::string& text)
{
    std::vector<std::vector<double>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<double> values;
        for (double v; fields >> v;)
            values.push_back(v);
        if (!values.empty())
            lines.push_back(values);
    }
    return lines;
}

// The median pitch aubiopitch hears in the file, in Hz, leaving out its first and last 0.2 s.
double medianPitch(const std::string& wav)
{
    std::vector<double> pitches;
    const std::string out = lwtest::commandOutput("aubiopitch -i '" + wav + "' 2>/dev/null");
    const auto lines = numberLines(out);
    const double last = lines.empty() ? 0.0 : lines.back()[0];
    for (const auto& values : lines)
        if (values.size() == 2 && values[0] > 0.2 && values[0] < last - 0.2 && values[1] > 0.0)
            pitches.push_back(values[1]);
    if (pitches.empty()) {
        ADD_FAILURE() << "aubiopitch heard nothing in " << wav << ":\n" << out;
        return 0.0;
    }
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    return pitches[pitches.size() / 2];
}

// First frame at or after from where the left channel rises above half the click's level.
std::size_t clickFrom(const std::vector<Float32>& stereo, std::size_t from)
{
    for (std::size_t f = from; f < stereo.size() / 2; ++f)
        if (std::fabs(stereo[2 * f]) > 0.25f)
            return f;
    return stereo.size() / 2;
}

class StretchPreviewOutsideTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        for (const char* tool : { "aubioonset", "aubiopitch" })
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is missing: install aubio-tools (tools/install-deps)";
    }
    std::string at(const std::string& name) const { return (scratch.path() / name).string(); }
    lwtest::ScratchDir scratch;
};

TEST_F(StretchPreviewOutsideTests, ClickLoopAtALowerTempoPlaysItsPassAndClicksStretched)
{
    // Two bars of 4/4 at 120 BPM: a plucked click of 20 ms on each of the eight beats.
    const std::string path = at("clicks.aif");
    lwtest::commandOutput(
        "sox -r 44100 -c 2 -n -b 16 '" + path + "' synth 882s pluck 1000 vol 0.8 pad 0 21168s repeat 7 2>&1");
    std::vector<std::uint32_t> transients;
    for (std::uint32_t beat = 0; beat < 8; ++beat)
        transients.push_back(beat * kBeatFrames);
    stretchtest::describeLoop(path, 2, 8, transients);

    const double pass = 8 * 60.0 / 100.0 * kRate; // 211,680 frames
    const std::vector<Float32> mix = preview(path, 8.0, 100.0f, 1.0, UInt32(pass + 0.3 * kRate));
    ASSERT_GE(mix.size() / 2, std::size_t(pass + 0.2 * kRate));

    const std::size_t first = clickFrom(mix, 0);
    const std::size_t second = clickFrom(mix, std::size_t(pass - 0.3 * kRate));
    EXPECT_NEAR(double(second) - double(first), pass, 1.0) << "first click at " << first;

    const std::string wav = enginetest::writeMixWAV(mix, 2, at("clicks-100"));
    // Short hops place each onset within about a millisecond.
    const std::string out = lwtest::commandOutput("aubioonset -B 256 -H 64 -i '" + wav + "' 2>/dev/null");
    std::vector<double> onsets;
    for (const auto& values : numberLines(out))
        onsets.push_back(values[0]);
    std::vector<double> expected;
    for (std::uint32_t t : transients)
        expected.push_back(t * 1.2 / kRate);
    expected.push_back(pass / kRate); // the second pass begins
    for (double e : expected)
        EXPECT_TRUE(
            std::any_of(onsets.begin(), onsets.end(), [&](double o) { return std::fabs(o - e) <= 0.010; }))
            << "no onset within 10 ms of " << e << " s:\n"
            << out;
    for (double o : onsets)
        EXPECT_TRUE(std::any_of(
            expected.begin(), expected.end(), [&](double e) { return std::fabs(o - e) <= 0.010; }))
            << "a stray onset at " << o << " s";
}

TEST_F(StretchPreviewOutsideTests, SineLoopKeepsItsPitchAcrossTempiAndFollowsTheLengthFactor)
{
    // One bar of 4/4 at 120 BPM of a 440 Hz sine.
    const std::string path = at("sine.aif");
    lwtest::commandOutput("sox -r 44100 -c 2 -n -b 16 '" + path + "' synth 88200s sine 440 vol 0.5 2>&1");
    stretchtest::describeLoop(path, 2, 4, { 0, kBeatFrames, 2 * kBeatFrames, 3 * kBeatFrames });
    const double source = medianPitch(path);
    ASSERT_NEAR(source, 440.0, 4.4);

    struct Case {
        const char* what;
        float tempo;
        double lengthFactor;
        double pitchRatio;
    };
    const Case cases[] = {
        { "0.8 times the tempo", 96.0f, 1.0, 1.0 }, { "1.25 times the tempo", 150.0f, 1.0, 1.0 },
        { "a length factor of 1.5", 120.0f, 1.5, 1.5 }, // read 1.5 times faster
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Float32> mix = preview(path, 4.0, c.tempo, c.lengthFactor, UInt32(3 * kRate));
        const double heard
            = medianPitch(enginetest::writeMixWAV(mix, 2, at("sine-" + std::to_string(int(c.tempo)))));
        EXPECT_NEAR(heard / source, c.pitchRatio, 0.01 * c.pitchRatio) << heard << " Hz against " << source;
    }
}

} // namespace
