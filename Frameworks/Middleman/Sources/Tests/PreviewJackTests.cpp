// The preview on a private JACK server: a 440 Hz loop with root note A previewed in C and in F#
// is recorded with jack_capture and its pitch heard by aubiopitch.
#include "MatchMakerSupport.h"
#include "PreviewFileSupport.h"

#include <CCoreAudioFileWriter.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AudioToolbox/AudioToolbox.h>

#include <JackCapture.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <vector>

using namespace mmtest;

namespace
{

void spin(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Two bars at 120 BPM of a 440 Hz sine at 44.1 kHz, tagged as a loop with root note A.
std::string sineLoopInA(const lwtest::ScratchDir& scratch)
{
    return sineFile(scratch, "a440.aif", 4, loopInA(8));
}

// The median of the pitches aubiopitch hears in the first channel of wav, in Hz.
double medianPitch(const std::string& wav)
{
    const std::string mono = wav + ".left.wav";
    lwtest::commandOutput("sox '" + wav + "' '" + mono + "' remix 1 2>&1");
    const std::string out = lwtest::commandOutput("aubiopitch -i '" + mono + "' 2>/dev/null");
    std::vector<double> pitches;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double time = 0.0, hz = 0.0;
        if (fields >> time >> hz && hz > 50.0)
            pitches.push_back(hz);
    }
    if (pitches.empty()) {
        ADD_FAILURE() << "aubiopitch heard nothing:\n" << out;
        return 0.0;
    }
    std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

class PreviewJackTests : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 512, 2); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        ZodiZerivazeriz::setFloat(0.0f, kPreviewVolumeKey);
        ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
        if (!readyToCapture())
            GTEST_SKIP() << m_whyNot;
        if (lwtest::commandOutput("command -v aubiopitch").empty())
            GTEST_SKIP() << "aubiopitch is missing: install aubio-tools (tools/install-deps)";
    }
    void TearDown() override
    {
        matchMaker.stopPreview();
        matchMaker.setPreview(QUrl());
        matchMaker.newModel(nullptr);
    }

    lwtest::ScratchDir scratch;
    MatchMaker matchMaker;
    SampleModel sample;
};

TEST_F(PreviewJackTests, ALoopInAPlaysAtThePitchOfTheModelsKey)
{
    struct Case {
        const char* what;
        std::int32_t key;
        double hz;
    };
    const Case cases[] = {
        { "in C: three semitones up", 60, 440.0 * std::pow(2.0, 3.0 / 12.0) },
        { "in F#: three semitones down", 66, 440.0 * std::pow(2.0, -3.0 / 12.0) },
    };
    sample = previewModel(soxSource(scratch, "row.wav", 2));
    matchMaker.newModel(sample.model.get());
    const std::string loop = sineLoopInA(scratch);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(matchMaker.setPreview(QUrl::fromLocalFile(QString::fromStdString(loop))));
        matchMaker.startPreviewWithTempo(120.0f, c.key, false);
        ASSERT_TRUE(matchMaker.isPreviewing());
        spin(400); // the client's ports exist once its device runs
        const std::string wav = (scratch.path() / ("key" + std::to_string(c.key) + ".wav")).string();
        lwtest::captureOutput(wav, "2");
        matchMaker.stopPreview();
        const double heard = medianPitch(wav);
        EXPECT_NEAR(heard, c.hz, 0.01 * c.hz);
    }
}

// The master mute on the server's output: silence while muted, the preview again once unmuted.
TEST_F(PreviewJackTests, AMutedMasterIsHeardAsSilenceUntilUnmuted)
{
    sample = previewModel(soxSource(scratch, "row.wav", 2));
    matchMaker.newModel(sample.model.get());
    ASSERT_TRUE(matchMaker.setPreview(QUrl::fromLocalFile(QString::fromStdString(sineLoopInA(scratch)))));
    matchMaker.startPreviewWithTempo(120.0f, 69, false);
    ASSERT_TRUE(matchMaker.isPreviewing());
    spin(400); // the client's ports exist once its device runs
    const loop::IEngineRef engine = matchMaker.getEngine();
    // The loudest sample of a recording, past a first period in which a mute may still glide.
    const auto peakOfRecording = [&](const char* name) {
        const std::string wav = (scratch.path() / name).string();
        lwtest::captureOutput(wav, "1");
        const std::vector<float> samples = lwtest::soxSamples<float>(wav, "f32");
        EXPECT_GT(samples.size(), 2u * 512u) << "nothing was recorded";
        float peak = 0.0f;
        for (std::size_t i = std::min<std::size_t>(samples.size(), 2 * 512); i < samples.size(); ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        return peak;
    };
    engine->setMasterMute(true);
    EXPECT_EQ(peakOfRecording("muted.wav"), 0.0f);
    engine->setMasterMute(false);
    EXPECT_GT(peakOfRecording("unmuted.wav"), 0.1f);
    matchMaker.stopPreview();
}

} // namespace
