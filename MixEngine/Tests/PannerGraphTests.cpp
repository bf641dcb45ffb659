// The panner rendered in a graph: six outputs pulled through the generic output unit, two
// through the output unit on the null device in stepping mode. Sines of distinct whole-hertz
// frequencies go in; sox measures each output channel's RMS from the raw samples, which must match
// the gains within 0.05 dB.

#include "PannerTestUnit.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/CoreAudio.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Channel c is a sine of frequencyHz[c] and amplitude[c]; one second of it has whole periods of
// every frequency, so their powers add. Sums stay below full scale, where sox would clip.
struct SineSource {
    double sampleRate = 44100.0;
    std::vector<double> frequencyHz;
    std::vector<double> amplitude;
    // Carries the phase from one pull to the next, so slices join without a step and a captured
    // second holds whole periods.
    UInt64 position = 0;

    // Computes each sample from the running position and ignores the time stamp, so the signal is
    // continuous only if every slice is pulled exactly once.
    static OSStatus Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        auto* s = static_cast<SineSource*>(refCon);
        // The number of buffers asked for decides how many channels are used. The mono
        // stereo-output case supplies two frequencies but has one input, so the second entry goes
        // unread.
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(data->mBuffers[c].mData);
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = float(s->amplitude[c]
                    * std::sin(2.0 * M_PI * s->frequencyHz[c] * double(s->position + i) / s->sampleRate));
        }
        // Advances once per call, after the channel loop, so that all channels of a slice start at
        // the same position.
        s->position += frames;
        return noErr;
    }
};

// sox's RMS level in dB of each channel of interleaved raw float samples.
std::vector<double> SoxRMSLevels(const std::vector<float>& interleaved, UInt32 channels, double rate)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "out.f32").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before sox opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
    std::vector<double> levels;
    // sox numbers channels from 1, while the returned vector is indexed from 0.
    for (UInt32 c = 1; c <= channels; ++c) {
        // The remix effect leaves one channel, so the stats report has a single figure per row.
        // The report goes to standard error, hence the redirection into the captured output.
        const std::string stats = lwtest::commandOutput("sox -t f32 -L -c " + std::to_string(channels)
            + " -r " + std::to_string(int(rate)) + " '" + path + "' -n remix " + std::to_string(c)
            + " stats 2>&1");
        // The label is 10 characters long, and stod skips the blanks between it and the number.
        // When the label is missing, a 0.0 still goes in, so that later channels keep their index.
        const size_t at = stats.find("RMS lev dB");
        EXPECT_NE(at, std::string::npos) << stats;
        levels.push_back(at == std::string::npos ? 0.0 : std::stod(stats.substr(at + 10)));
    }
    return levels;
}

// The RMS level in dB of one output from the gains of each input to it.
double ExpectedLevel(const SineSource& source, const std::vector<double>& gains)
{
    // A sine of amplitude a has the mean power a * a / 2, and powers of different frequencies add.
    // An amplitude of 0.5 through a gain of sqrt(2/7) gives 2/7 * 0.25 / 2 = 0.0357, which is
    // -14.47 dB.
    double power = 0.0;
    // The gains set the number of terms, so the source may have more amplitudes than there are
    // inputs.
    for (size_t i = 0; i < gains.size(); ++i)
        power += gains[i] * gains[i] * source.amplitude[i] * source.amplitude[i] / 2.0;
    return 10.0 * std::log10(power);
}

// Checks every output against the gain matrix (gain[input][output]); silent outputs must be
// exactly zero.
void ExpectLevels(const std::vector<float>& interleaved, UInt32 outputs, const SineSource& source,
    const std::vector<std::vector<double>>& gain, const std::string& what)
{
    const std::vector<double> measured = SoxRMSLevels(interleaved, outputs, source.sampleRate);
    for (UInt32 o = 0; o < outputs; ++o) {
        std::vector<double> column;
        double sum = 0.0;
        for (const auto& row : gain) {
            column.push_back(row[o]);
            // Absolute values keep gains of opposite sign from cancelling and passing for a silent
            // output.
            sum += std::fabs(row[o]);
        }
        // A silent output has no finite level in dB to compare, so its samples are checked
        // directly, stepping through the interleaved data by the number of outputs.
        if (sum < 1e-6) {
            for (size_t i = o; i < interleaved.size(); i += outputs)
                ASSERT_LT(std::fabs(interleaved[i]), 1e-6f) << what << ", output " << o + 1;
            continue;
        }
        EXPECT_NEAR(measured[o], ExpectedLevel(source, column), 0.05) << what << ", output " << o + 1;
    }
}

// The caller owns the returned unit and closes it with CloseComponent.
AudioUnit OpenOutputUnit(OSType subtype)
{
    ComponentDescription d { kAudioUnitType_Output, subtype, kAudioUnitManufacturer_System, 0, 0 };
    AudioUnit unit = nullptr;
    EXPECT_EQ(OpenAComponent(FindNextComponent(nullptr, &d), &unit), noErr);
    return unit;
}

// Sets the format, makes the connection and only then initialises both units, the panner before
// the unit that pulls from it. A failed assertion leaves this function but not its caller.
void Connect(AudioUnit pan, AudioUnit output, const AudioStreamBasicDescription& format)
{
    ASSERT_EQ(AudioUnitSetProperty(
                  output, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format),
        noErr);
    // Output 0 of the panner feeds input 0 of the output unit.
    AudioUnitConnection connection { pan, 0, 0 };
    ASSERT_EQ(AudioUnitSetProperty(output, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0,
                  &connection, sizeof connection),
        noErr);
    ASSERT_EQ(AudioUnitInitialize(pan), noErr);
    ASSERT_EQ(AudioUnitInitialize(output), noErr);
}

// One second pulled from the generic output unit, interleaved.
std::vector<float> PullSixChannels(PannerTestUnit& pan, SineSource& source)
{
    // The unit keeps the address of source, so source must live until the last pull is over.
    AURenderCallbackStruct callback { SineSource::Render, &source };
    EXPECT_EQ(AudioUnitSetProperty(pan.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                  &callback, sizeof callback),
        noErr);
    AudioUnit generic = OpenOutputUnit(kAudioUnitSubType_GenericOutput);
    Connect(pan.unit, generic, PanFormat(6, source.sampleRate));
    // 90 * 490 = 44100 frames, one second at 44.1 kHz only. A source at another rate would need
    // other numbers to end on whole periods.
    constexpr UInt32 kSlice = 490; // 90 slices make one second
    std::vector<float> interleaved;
    PanChannels out(6, kSlice);
    for (UInt32 slice = 0; slice < 90; ++slice) {
        AudioTimeStamp stamp {};
        // Each slice starts where the one before it ended, so the unit sees an unbroken timeline.
        stamp.mSampleTime = slice * kSlice;
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(AudioUnitRender(generic, &flags, &stamp, 0, kSlice, &out.list()), noErr);
        for (UInt32 i = 0; i < kSlice; ++i)
            for (UInt32 c = 0; c < 6; ++c)
                interleaved.push_back(static_cast<float*>(out.list().mBuffers[c].mData)[i]);
    }
    // The pulling unit is closed here, while the panner it is connected to is still open in the
    // caller.
    CloseComponent(generic);
    return interleaved;
}

} // namespace

TEST(PannerGraph, MonoSineAtTheFrontEdgeThroughTheGenericOutput)
{
    PannerTestUnit pan(1, 6);
    pan.set(kPanParameter_X, 0.0f);
    pan.set(kPanParameter_Y, 1.0f);
    SineSource source { 44100.0, { 1000.0 }, { 0.5 } };
    const std::vector<float> out = PullSixChannels(pan, source);
    // The squares add up to 2/7 + 2/7 + 3/7 = 1, so the panner keeps the power of the source. The
    // expected levels are -14.47 dB for the first two outputs and -12.71 dB for the third.
    const double two = std::sqrt(2.0 / 7), three = std::sqrt(3.0 / 7);
    ExpectLevels(out, 6, source, { { two, two, three, 0, 0, 0 } }, "mono at (0, 1)");
}

TEST(PannerGraph, SixChannelSignalThroughTheFieldLaw)
{
    struct Case {
        const char* what;
        std::vector<std::pair<AudioUnitParameterID, float>> parameters;
        // gain[input][output]; empty: the panner's own matrix, checked against numpy elsewhere
        std::vector<std::vector<double>> gain;
    };
    // A gain of 0.707 is -3.01 dB, and its rounding is far below the 0.05 dB tolerance.
    const double f = 0.707;
    // Each row is an input and each column an output. Rotation by 72 degrees, a fifth of a circle,
    // moves five channels around the cycle 0, 2, 1, 5, 4 and back to 0, while channel 3 stays
    // where it is. With everything sent to channel 3 the amplitudes add up to at most 0.72, still
    // below full scale, and the expected level is -13.46 dB.
    const Case cases[] = {
        { "defaults", {},
            { { 1, 0, 0, 0, 0, 0 }, { 0, 1, 0, 0, 0, 0 }, { 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 1, 0, 0 },
                { 0, 0, 0, 0, 1, 0 }, { 0, 0, 0, 0, 0, 1 } } },
        { "rotated one speaker", { { kPanParameter_Rotation, 72.0f } },
            { { 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 0, 0, 1 }, { 0, 1, 0, 0, 0, 0 }, { 0, 0, 0, 1, 0, 0 },
                { 1, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0 } } },
        { "C bias -100", { { kPanParameter_CBias, -100.0f } },
            { { 1, 0, 0, 0, 0, 0 }, { 0, 1, 0, 0, 0, 0 }, { f, f, 0, 0, 0, 0 }, { 0, 0, 0, 1, 0, 0 },
                { 0, 0, 0, 0, 1, 0 }, { 0, 0, 0, 0, 0, 1 } } },
        { "all to the LFE", { { kPanParameter_LFE, 1.0f } },
            { { 0, 0, 0, 1, 0, 0 }, { 0, 0, 0, 1, 0, 0 }, { 0, 0, 0, 1, 0, 0 }, { 0, 0, 0, 1, 0, 0 },
                { 0, 0, 0, 1, 0, 0 }, { 0, 0, 0, 1, 0, 0 } } },
        { "moved and narrowed",
            { { kPanParameter_X, 0.4f }, { kPanParameter_Y, -0.3f }, { kPanParameter_Collapse, 40.0f },
                { kPanParameter_Width, 30.0f } },
            {} },
    };
    for (const Case& c : cases) {
        // A new unit for each case starts from the default parameters, so no case inherits
        // settings from the one before.
        PannerTestUnit pan(6, 6);
        for (auto [id, value] : c.parameters)
            pan.set(id, value);
        SineSource source { 44100.0, { 250, 500, 750, 1000, 1250, 1500 },
            { 0.15, 0.12, 0.1, 0.08, 0.15, 0.12 } };
        const std::vector<float> out = PullSixChannels(pan, source);
        std::vector<std::vector<double>> gain = c.gain;
        // Without a given matrix the case tests that the audio follows the matrix the panner
        // holds, not that the matrix itself is right. It is read after the render, as six rows of
        // six floats, one row per input.
        if (gain.empty()) {
            const float* current = pan.surround().mCurrent;
            for (int i = 0; i < 6; ++i)
                gain.emplace_back(current + i * 6, current + i * 6 + 6);
        }
        ExpectLevels(out, 6, source, gain, c.what);
    }
}

TEST(PannerGraph, StereoThroughTheSteppedNullDevice)
{
    struct Case {
        const char* what;
        UInt32 inputs;
        float x;
        std::vector<std::vector<double>> gain;
    };
    // The balance case halves the first input and leaves the second at full gain, with nothing
    // crossing over. The mono case sends half of the input to each side: 0.25 * 0.25 / 2 is -15.05
    // dB.
    const Case cases[] = {
        { "balance at 0.5", 2, 0.5f, { { 0.5, 0 }, { 0, 1 } } },
        { "mono at the centre", 1, 0.0f, { { 0.5, 0.5 } } },
    };
    for (const Case& c : cases) {
        constexpr double kRate = 48000.0;
        PannerTestUnit pan(c.inputs, 2, kRate);
        pan.set(kPanParameter_X, c.x);
        SineSource source { kRate, { 1000.0, 1500.0 }, { 0.5, 0.4 } };
        AURenderCallbackStruct callback { SineSource::Render, &source };
        ASSERT_EQ(AudioUnitSetProperty(pan.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
                      0, &callback, sizeof callback),
            noErr);
        // Stepping is on before the output unit is opened and started, so the device runs only the
        // cycles this loop asks for.
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        AudioUnit output = OpenOutputUnit(kAudioUnitSubType_HALOutput);
        AudioDeviceID device = AudioNullDeviceID();
        ASSERT_EQ(AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global,
                      0, &device, sizeof device),
            noErr);
        Connect(pan.unit, output, PanFormat(2, kRate));
        ASSERT_EQ(AudioOutputUnitStart(output), noErr);
        // 100 * 480 = 48000 frames. Any unbroken second holds whole periods of 1000 and 1500 Hz,
        // so the level does not depend on the phase at which the capture begins.
        constexpr UInt32 kCycle = 480; // 100 cycles make one second
        std::vector<float> interleaved;
        std::vector<Float32> left(kCycle), right(kCycle);
        for (UInt32 cycle = 0; cycle < 100; ++cycle) {
            // The copies return the last cycle's output only, so both channels are taken before
            // the next step.
            ASSERT_EQ(AudioNullDeviceStep(kCycle, 1000 + cycle), noErr);
            ASSERT_EQ(AudioNullDeviceCopyLastOutput(0, left.data(), kCycle), noErr);
            ASSERT_EQ(AudioNullDeviceCopyLastOutput(1, right.data(), kCycle), noErr);
            for (UInt32 i = 0; i < kCycle; ++i) {
                interleaved.push_back(left[i]);
                interleaved.push_back(right[i]);
            }
        }
        EXPECT_EQ(AudioOutputUnitStop(output), noErr);
        CloseComponent(output);
        ASSERT_EQ(AudioNullDeviceSetStepping(false), noErr);
        ExpectLevels(interleaved, 2, source, c.gain, c.what);
    }
}
