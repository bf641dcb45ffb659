// The preview path as the playback engine drives it, through the C interface alone: a mixer on a
// private JACK server, three tracks fed by client procedures (one interleaved, one at 44.1 kHz
// into the 48 kHz mix) enabled with 50-frame linear fades, level and pan automated with posted
// ramps, peak metering on the overall level. jack_capture records the output; sox measures the
// levels and numpy the fade-in.

#include "JackCapture.h"
#include "JackServer.h"
#include "MixerAPI.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace
{

constexpr UInt32 kFeatures
    = kQZTrackFeatureLevellerMask | kQZTrackFeatureLevelModuleMask | kQZTrackFeaturePannerMask;
constexpr AudioUnitParameterID kPanX = 0;

OSStatus Constant(
    void* refcon, Float64, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* issilence)
{
    const Float32 value = *static_cast<const Float32*>(refcon);
    for (UInt32 c = 0; c < channels; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            buffers[c][i] = value;
    *issilence = 0;
    return 0;
}

OSStatus InterleavedConstant(void* refcon, Float64, UInt32 channels, UInt32 frames, Float32* buffer)
{
    const Float32 value = *static_cast<const Float32*>(refcon);
    for (UInt32 i = 0; i < channels * frames; ++i)
        buffer[i] = value;
    return 0;
}

std::atomic<Float64> gRenderedTo { 0.0 };
void RecordEnd(void*, Float64 time)
{
    gRenderedTo.store(time);
}

void CountStop(void* refcon)
{
    static_cast<std::atomic<int>*>(refcon)->fetch_add(1);
}

// sox's figure for one channel, 1 or 2 ("Pk lev dB", "RMS lev dB"), of a stats report.
double Figure(const std::string& stats, const std::string& name, int channel)
{
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(name + R"(\s+(\S+)\s+(\S+)\s+(\S+))"))) {
        ADD_FAILURE() << stats;
        return 0.0;
    }
    const std::string word = m[size_t(channel) + 1].str(); // after the overall column
    return word == "-inf" ? -INFINITY : std::stod(word);
}

class MixerAPIJack : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 512); }
};

TEST_F(MixerAPIJack, PreviewPathPlaysFadedAutomatedTracksAndMetersWhatItPlays)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    if (lwtest::commandOutput("/usr/bin/python3 -c 'import numpy' 2>&1; echo $?").find('0') != 0)
        GTEST_SKIP() << "python3-numpy is not installed";

    QZMixer* mixer = nullptr;
    ASSERT_EQ(QZMixerCreate(0xF9, &mixer), 0);
    ASSERT_EQ(QZMixerSetMixFormat(mixer, 2, 48000.0), 0);
    QZTransport* transport = nullptr;
    ASSERT_EQ(QZMixerGetTransport(mixer, &transport), 0);

    Float32 plainValue = 0.2f, interleavedValue = 0.1f, convertedValue = 0.05f;
    QZTrack* plain = nullptr;
    QZTrack* interleaved = nullptr;
    QZTrack* converted = nullptr;
    ASSERT_EQ(QZMixerCreateTrack(mixer, NewQZAudioSupplierUPP(&Constant), &plainValue, 2, 48000.0, 1,
                  kFeatures, nullptr, &plain),
        0);
    ASSERT_EQ(QZMixerCreateInterleavedTrack(mixer, NewQZInterleavedAudioSupplierUPP(&InterleavedConstant),
                  &interleavedValue, 2, 48000.0, 1, kFeatures, nullptr, &interleaved),
        0);
    ASSERT_EQ(QZMixerCreateTrack(mixer, NewQZAudioSupplierUPP(&Constant), &convertedValue, 2, 44100.0, 1,
                  kFeatures, nullptr, &converted),
        0);

    QZModule* overall = nullptr;
    ASSERT_EQ(QZMixerGetOverallLevelModule(mixer, &overall), 0);
    ASSERT_EQ(QZModuleEnablePeakMetering(overall), 0);
    std::atomic<int> stops { 0 };
    ASSERT_EQ(QZTransportAddStopNotifier(transport, NewQZTransportStopNotifierUPP(&CountStop), &stops), 0);
    ASSERT_EQ(QZTransportAddRenderObserver(transport, NewQZLocateObserverUPP(&RecordEnd), nullptr), 0);
    ASSERT_EQ(QZTransportSetStartTime(transport, 0.0), 0);
    ASSERT_EQ(QZTransportStart(transport), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gRenderedTo.load() < 4800.0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(gRenderedTo.load(), 4800.0) << "the mixer does not play";

    // From now: the converted track comes in after 0.3 s, the other two after 1 s (jack_capture
    // needs a moment to join, more on a busy machine); from 1.2 s to 1.5 s the pans glide hard
    // left and the plain track's level from 1 to 0.5. Capture starts at once and runs 2.5 s.
    const Float64 now = std::floor(gRenderedTo.load());
    const Float64 early = now + 14400, late = now + 48000, rampStart = now + 57600, rampEnd = now + 72000;
    ASSERT_EQ(QZTrackEnable(converted, early, kQZFadeLinear, 50), 0);
    ASSERT_EQ(QZTrackEnable(plain, late, kQZFadeLinear, 50), 0);
    ASSERT_EQ(QZTrackEnable(interleaved, late, kQZFadeLinear, 50), 0);
    for (QZTrack* track : { plain, interleaved, converted }) {
        QZModule* pan = nullptr;
        QZParameter* x = nullptr;
        ASSERT_EQ(QZTrackGetPanModule(track, &pan), 0);
        ASSERT_EQ(QZModuleGetParameter(pan, kPanX, kAudioUnitScope_Global, 0, &x), 0);
        ASSERT_EQ(QZParameterPostRamp(x, 0.0f, rampStart, -1.0f, rampEnd), 0);
    }
    QZParameter* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelParameter(plain, &level), 0);
    ASSERT_EQ(QZParameterPostRamp(level, 1.0f, rampStart, 0.5f, rampEnd), 0);
    Float32 discard[2];
    UInt32 capacity = 2;
    ASSERT_EQ(QZModuleGetPeakValues(overall, &capacity, discard), 0); // peaks start afresh

    lwtest::ScratchDir scratch;
    const std::string wav = (scratch.path() / "capture.wav").string();
    const std::string raw = (scratch.path() / "capture.f32").string();
    lwtest::captureOutput(wav, "2.5");
    ASSERT_FALSE(HasFailure());
    Float32 peaks[2] = { -1, -1 };
    capacity = 2;
    ASSERT_EQ(QZModuleGetPeakValues(overall, &capacity, peaks), 0);
    EXPECT_EQ(capacity, 2u);

    // Levels of the end: everything in, all hard left, the plain track at half.
    const std::string stats = lwtest::commandOutput("sox '" + wav + "' -n trim 2.0 0.4 stats 2>&1");
    const double full = 20.0 * std::log10(0.1 + 0.1 + 0.05);
    EXPECT_NEAR(Figure(stats, "RMS lev dB", 1), full, 0.1) << stats;
    EXPECT_LT(Figure(stats, "RMS lev dB", 2), -80.0) << stats;
    // What the overall level module saw is what was recorded.
    const std::string whole = lwtest::commandOutput("sox '" + wav + "' -n stats 2>&1");
    for (int channel : { 1, 2 })
        EXPECT_NEAR(20.0 * std::log10(peaks[channel - 1]), Figure(whole, "Pk lev dB", channel), 0.1) << whole;

    // The late tracks come in, still centred, with a 50-frame linear ramp from the converted
    // track's level to the sum of the three.
    lwtest::commandOutput("sox '" + wav + "' -t f32 -e floating-point '" + raw + "' remix 1");
    const std::string check = lwtest::commandOutput("/usr/bin/python3 - '" + raw + R"(' <<'EOF'
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32)
base, top = 0.05, 0.35
i = int(np.argmax(x > base + 0.004))
ramp = x[i - 1:i + 50]
rise = np.diff(ramp)
ok = (abs(x[i - 100:i - 1] - base).max() < 1e-3 and abs(x[i + 50:i + 2000] - top).max() < 1e-3
      and rise.min() > 0 and abs(rise - (top - base) / 50).max() < 4e-4)
print("fade ok" if ok else "fade wrong at %d: %s" % (i, np.array2string(x[i - 3:i + 53], precision=4)))
EOF)");
    EXPECT_NE(check.find("fade ok"), std::string::npos) << check;

    ASSERT_EQ(QZTransportStop(transport), 0);
    const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (stops.load() == 0 && std::chrono::steady_clock::now() < stopDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(QZMixerDestroy(mixer), 0);
}

} // namespace
