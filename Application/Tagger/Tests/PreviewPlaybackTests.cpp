// What the tagging window's preview plays, heard on the null device stepped one cycle at a time
// by the test (non-real-time operation) through the real engine: loops made of one tone a beat
// play every beat in order, once a period of the section's length at the preview tempo; a
// one-shot is heard whole; a Beats edit reaches the next play.

#include "TaggerTestSupport.h"
#include "WindowTestSupport.h"

#include "KQUIController.h"

#include <CDiskCache.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <Configuration.h>
#include <ConfigurationServices.h>
#include <MTModel.h>
#include <MiddleMan.h>
#include <MiddlemanThread.h>
#include <PreferenceKeys.h>

#include <AppKit/TaggedControls.h>
#include <CoreAudio/NullDevice.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace taggertest;

namespace
{

constexpr UInt32 kCycleFrames = 512;
constexpr double kWindowSeconds = 0.025;

// A run of one tone: which (its index in the file's tones) and where it starts and ends, in seconds.
struct ToneRun {
    int tone;
    double start;
    double end;
};

class PreviewPlayback : public TaggerTest
{
protected:
    static void SetUpTestSuite() { setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1); }
    void SetUp() override
    {
        TaggerTest::SetUp();
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        InstallConfigurationServices();
        ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        middleMan->thread()->operateNonRealTime(true);
        middleMan->thread()->runtimeThread()->performAndWait([] {});
        ui = loadTaggingWindow(document);
        ASSERT_TRUE(ui);
        endEvent();
        ASSERT_TRUE(configuration->getEngine());
        rate = configuration->getSystemSampleRate();
        ASSERT_GT(rate, 0.0);
    }
    void TearDown() override
    {
        if (ui && ui->isPlaying())
            ui->stop();
        if (ui)
            Foundation::cancelPreviousPerformRequests(ui.get());
        ui.reset();
        endEvent();
        configuration.reset();
        middleMan.reset();
        AudioNullDeviceSetStepping(false);
        TaggerTest::TearDown();
    }

    // A loop of the tones one after the other, each lasting seconds, in A (so the preview in A
    // plays it at its own pitch), described by d.
    std::string toneLoop(
        const std::string& name, const std::vector<int>& hertz, double seconds, LoopDescription d)
    {
        const std::string path = (dir / name).string();
        std::string parts;
        for (std::size_t i = 0; i < hertz.size(); ++i) {
            const std::string part = (dir / (name + "-" + std::to_string(i) + ".wav")).string();
            lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + part + "' synth " + std::to_string(seconds)
                + " sine " + std::to_string(hertz[i]) + " vol 0.5 2>&1");
            parts += " '" + part + "'";
        }
        lwtest::commandOutput("sox" + parts + " '" + path + "' 2>&1");
        d.rootNote = 57;
        describeLoop(path, kAudioFileAIFFType, integerFormat(44100, 2, 16, true), d);
        return path;
    }

    // Plays seconds of cycles from the start, a tick every 0.05 s of them, and stops; answers the
    // left channel. The caches serve their queued requests before each cycle.
    std::vector<float> play(double seconds)
    {
        ui->playheadToBeginning();
        ui->play();
        std::vector<float> left;
        std::vector<Float32> cycle(kCycleFrames);
        const auto cycles = std::size_t(seconds * rate / kCycleFrames);
        double sinceTick = 0.0;
        for (std::size_t n = 0; n < cycles; ++n) {
            loop::CSRSampleCache::instance()->serviceRequestsNow();
            loop::CSampleCache::instance()->serviceRequestsNow();
            loop::CDiskCache::instance()->serviceRequestsNow();
            hostTime += std::uint64_t(double(kCycleFrames) / rate * 1e9);
            // A device not running (yet) plays nothing.
            if (AudioNullDeviceStep(kCycleFrames, hostTime) == noErr)
                AudioNullDeviceCopyLastOutput(0, cycle.data(), kCycleFrames);
            else
                std::fill(cycle.begin(), cycle.end(), 0.0f);
            left.insert(left.end(), cycle.begin(), cycle.end());
            sinceTick += kCycleFrames / rate;
            if (sinceTick >= 0.05) {
                sinceTick -= 0.05;
                middleMan->thread()->threadRunOnce();
            }
        }
        ui->stop();
        return left;
    }

    // The tones heard, window by window (the loudest of hertz, by Goertzel), merged into runs of
    // at least three windows; silence and the blur between two tones are left out.
    std::vector<ToneRun> runs(const std::vector<float>& samples, const std::vector<int>& hertz) const
    {
        const auto window = std::size_t(kWindowSeconds * rate);
        std::vector<int> heard;
        for (std::size_t at = 0; at + window <= samples.size(); at += window) {
            int best = -1;
            double bestPower = 0.0;
            for (std::size_t k = 0; k < hertz.size(); ++k) {
                const double w = 2.0 * M_PI * hertz[k] / rate;
                const double coefficient = 2.0 * std::cos(w);
                double s1 = 0.0, s2 = 0.0;
                for (std::size_t i = at; i < at + window; ++i) {
                    const double s0 = samples[i] + coefficient * s1 - s2;
                    s2 = s1;
                    s1 = s0;
                }
                const double power = (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(window * window);
                if (power > bestPower) {
                    bestPower = power;
                    best = int(k);
                }
            }
            // A tone at 0.5 has a power near 0.0625; a tenth of that is a tone, not leakage.
            heard.push_back(bestPower > 0.006 ? best : -1);
        }
        std::vector<ToneRun> out;
        for (std::size_t i = 0; i < heard.size();) {
            std::size_t j = i;
            while (j < heard.size() && heard[j] == heard[i])
                ++j;
            if (heard[i] >= 0 && j - i >= 3) {
                if (!out.empty() && out.back().tone == heard[i])
                    out.back().end = double(j) * kWindowSeconds;
                else
                    out.push_back({ heard[i], double(i) * kWindowSeconds, double(j) * kWindowSeconds });
            }
            i = j;
        }
        return out;
    }

    static std::string describe(const std::vector<ToneRun>& heard)
    {
        std::string text;
        for (const ToneRun& r : heard)
            text += std::to_string(r.tone) + "@" + std::to_string(r.start).substr(0, 5) + " ";
        return text;
    }

    // Every tone in order, wrapping to the first, each lasting toneSeconds; the first tone comes
    // back after period seconds.
    void expectInOrder(
        const std::vector<ToneRun>& heard, std::size_t tones, double toneSeconds, double period) const
    {
        SCOPED_TRACE(describe(heard));
        ASSERT_GE(heard.size(), tones + 1) << "a whole period and the first tone again";
        for (std::size_t i = 0; i < heard.size(); ++i)
            EXPECT_EQ(heard[i].tone, int(i % tones)) << "run " << i;
        // Inner runs only: the first and the last may be cut by the start and the end of the take.
        for (std::size_t i = 1; i + 1 < heard.size(); ++i)
            EXPECT_NEAR(heard[i].end - heard[i].start, toneSeconds, 0.08) << "run " << i;
        EXPECT_NEAR(heard[tones].start - heard[0].start, period, 0.08);
    }

    // The pitch of a tone in samples: the median period between its upward zero crossings, each
    // placed between two samples, of the periods that are loud (the fades' quiet tails cross zero
    // at random). A spectrum peak would not do: tones repeated every quarter of a second sound as
    // lines 4 Hz apart.
    double pitchHertz(const std::vector<float>& samples) const
    {
        std::vector<double> periods;
        double last = -1.0;
        float peak = 0.0f;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
            if (!(samples[i - 1] < 0.0f && samples[i] >= 0.0f))
                continue;
            const double at = double(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]);
            if (last >= 0.0 && peak > 0.1f)
                periods.push_back(at - last);
            last = at;
            peak = 0.0f;
        }
        if (periods.empty())
            return 0.0;
        std::nth_element(
            periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
        return rate / periods[periods.size() / 2];
    }

    void select(const std::string& file) { ui->oneFileSelected(QString::fromStdString(file)); }
    MTModel& model() const { return *ui->previewModel(); }
    const KQUIController::Controls& c() const { return ui->controls(); }
    std::shared_ptr<KQTaggerSettings> current() const { return document->currentTaggers().front(); }

    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<KQUIController> ui;
    double rate = 0.0;
    std::uint64_t hostTime = 1'000'000'000ULL;
};

const std::vector<int> kEightTones { 300, 400, 500, 600, 700, 800, 900, 1000 };

// Eight beats of eight tones: all eight in order, once a period of eight beats at the preview
// tempo (4 s at 120, 5.33 s at 90), not the first bar over and over.
TEST_F(PreviewPlayback, AnEightBeatLoopPlaysAllItsBeatsInOrderAtThePeriodOfItsTempo)
{
    LoopDescription d;
    d.beats = 8;
    select(toneLoop("Eight.aif", kEightTones, 0.5, d));
    ui->changePlaybackKey(KQNumber { 0 });
    for (const double tempo : { 120.0, 90.0 }) {
        SCOPED_TRACE(tempo);
        ui->changeTempo(KQNumber { tempo });
        const double beat = 60.0 / tempo;
        expectInOrder(runs(play(8 * beat * 1.5), kEightTones), 8, beat, 8 * beat);
    }
}

// A one-shot of three tones lasting 2.8125 s is heard whole, over and over.
TEST_F(PreviewPlayback, AOneShotIsHeardWhole)
{
    const std::vector<int> tones { 300, 600, 900 };
    LoopDescription d;
    d.loopType = loop::BasicInfo::kOneShot;
    select(toneLoop("Hit.aif", tones, 2.8125 / 3, d));
    ui->changePlaybackKey(KQNumber { 0 });
    ui->changeTempo(KQNumber { 120.0 });
    expectInOrder(runs(play(2.8125 * 2.5), tones), 3, 2.8125 / 3, 2.8125);
}

// A Beats edit gives the loop a new length and the preview the tempo that keeps its speed: the
// next play, without selecting the file again, plays each beat as long as before.
TEST_F(PreviewPlayback, TheNextPlayAfterABeatsEditHasTheNewLength)
{
    const std::vector<int> tones { 300, 500, 700, 900 };
    LoopDescription d;
    d.beats = 4;
    select(toneLoop("Four.aif", tones, 0.5, d));
    ui->changePlaybackKey(KQNumber { 0 });
    ui->changeTempo(KQNumber { 120.0 });
    expectInOrder(runs(play(5.0), tones), 4, 0.5, 2.0);

    ui->changeNumberBeats(KQNumber { 8 });
    endEvent();
    ASSERT_EQ(current()->numberOfBeats(), 8);
    EXPECT_FLOAT_EQ(model().tempo(), 240.0f);
    expectInOrder(runs(play(5.0), tones), 4, 0.5, 2.0);
}

// A loop in D plays a fourth lower at the user's key A and as recorded at its own key, whether it
// was stored so or made a loop in D in the window; the 44.1 kHz file keeps its pitch at the
// device's 48 kHz. The edits reach the next play without a save. The stretcher transposes to
// within a sixth of a semitone (1 %); a wrong rate is 9 % off.
TEST_F(PreviewPlayback, ALoopPlaysInItsKeyAtTheFilesRateHoweverItBecameOne)
{
    constexpr std::int16_t kD = 50;
    struct Case {
        const char* what;
        bool stored; // the file carries a loop description
        std::int16_t rootNote; // of that description
        bool makeLoop; // Type becomes Loop in the window
        std::int16_t key; // the Key chosen in the window; 0 none
        double ownHertz, filesHertz;
    };
    const double d = 440.0 * std::pow(2.0, -5.0 / 12.0);
    const Case cases[] = {
        { "stored as a loop in D", true, kD, false, 0, d, 440.0 },
        { "a one-shot made a loop in D", false, 0, true, kD, d, 440.0 },
        { "a loop in A given the key D", true, 57, false, kD, d, 440.0 },
        { "a one-shot made a loop without a key", false, 0, true, 0, 440.0, 440.0 },
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = pulses("Tone" + std::to_string(n++) + ".aif");
        if (k.stored) {
            LoopDescription description;
            description.beats = 4;
            description.rootNote = k.rootNote;
            describeLoop(path, kAudioFileAIFFType, integerFormat(44100, 2, 16, true), description);
        }
        select(path);
        if (k.makeLoop) {
            ASSERT_EQ(current()->taggableFileType(), 2);
            AppKit::selectCellWithTag(c().fileTypeRadio, 1);
            ui->changeFileType(c().fileTypeRadio);
            endEvent();
            ASSERT_EQ(current()->taggableFileType(), 1);
        }
        if (k.key != 0) {
            AppKit::selectItemWithTag(c().keyButton, k.key);
            ui->changeKey(c().keyButton);
            endEvent();
            ASSERT_EQ(current()->keyType(), k.key);
        }
        // The user's own key A, then the file's tempo and key.
        ui->changePlaybackKey(KQNumber { 0 });
        ui->changeTempo(KQNumber { 120.0 });
        EXPECT_NEAR(pitchHertz(play(2.5)), k.ownHertz, k.ownHertz * 0.01) << "the user's key";
        ui->switchPlaybackSettings();
        EXPECT_NEAR(pitchHertz(play(2.5)), k.filesHertz, k.filesHertz * 0.01) << "the file's key";
    }
}

} // namespace
