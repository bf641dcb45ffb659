// A mixed export of a four-row model, each row one section playing a sox-made five-minute file
// at its own tempo, into a 16-bit stereo AIFF file, against `sox -m` of the same four files into
// one file, measured in the same run. Target: at most 3 times sox's time. Also reported in
// multiples of real time.
// A movie export into a copy of a one-minute movie, against ffmpeg muxing the same pictures with
// a WAV file of the same mix, measured in the same run. Target: at most 2 times ffmpeg's time.
#include "BenchmarkApplication.h"
#include "Configuration.h"
#include "ExportManager.h"
#include "MiddleMan.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CException.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <ConfigurationServices.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <OutputBus.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <VideoSection.h>
#include <ZodiZerivazeriz.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <AudioToolbox/AudioFile.h>
#include <CoreAudio/NullDevice.h>
#include <MixerAPI.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
constexpr double kSeconds = 300.0;
constexpr int kRows = 4;

const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

const std::vector<std::string>& sources()
{
    static const std::vector<std::string> paths = [] {
        const char* synths[kRows] = { "sine 110", "sine 220-880", "pinknoise", "square 55" };
        std::vector<std::string> made;
        for (int i = 0; i < kRows; ++i) {
            const std::string p = (folder() / ("row" + std::to_string(i) + ".wav")).string();
            lwtest::commandOutput("sox -n -r 48000 -c 2 -b 16 '" + p + "' synth " + std::to_string(kSeconds)
                + " " + synths[i] + " vol 0.2 2>&1");
            made.push_back(p);
        }
        return made;
    }();
    return paths;
}

double soxSeconds()
{
    std::string command = "sox -m";
    for (const std::string& p : sources())
        command += " '" + p + "'";
    command += " -b 16 '" + (folder() / "sox.aif").string() + "'";
    return lwtest::bestCommandSeconds(command, 1);
}

// The playback framework on the null device, for the length of one benchmark.
struct Playback {
    Playback()
    {
        mmbench::ensureApplication();
        AudioNullDeviceSetStepping(true);
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
    }
    ~Playback()
    {
        configuration->setCurrentModel(nullptr);
        configuration.reset();
        middleMan.reset();
        AudioNullDeviceSetStepping(false);
    }
    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
};

// An empty model at 120 beats per minute: a beat is half a second.
std::shared_ptr<LoopModel> modelAt120()
{
    auto model = std::make_shared<LoopModel>();
    model->createPattern(QStringLiteral("Main"), 0);
    model->setTempo(120.0f);
    model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
    model->updateTempoMap();
    return model;
}

// A section of beats playing file from beat 0 on the row at index. Its duration is set once it
// is in the row, which makes the song that long.
void addSection(LoopModel& model, std::uint32_t row, const std::string& file, double beats,
    std::vector<std::shared_ptr<AudioSection>>& sections)
{
    auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(file), 0, false, false, false, false));
    sections.push_back(std::make_shared<AudioSection>(source, 0.0, beats));
    model.patternAtIndex(0)->rowInstanceAtIndex(row)->addObject(sections.back());
    sections.back()->setDuration(beats, &model);
}

// The export must hold the whole render and sound to its end, not a shorter or silent one.
void checkExport(const std::string& file, double seconds)
{
    const std::string frames = lwtest::commandOutput("soxi -s '" + file + "' 2>&1");
    if (std::stoll(frames) != std::int64_t(seconds * 48000))
        throw std::runtime_error("the export holds " + frames + " frames");
    const std::string stat = lwtest::commandOutput("sox '" + file + "' -n trim "
        + std::to_string(seconds - 1.0) + " 1 stat 2>&1 | grep 'RMS     amplitude'");
    const std::size_t colon = stat.find(':');
    if (colon == std::string::npos || std::stod(stat.substr(colon + 1)) < 0.01)
        throw std::runtime_error("the export's last second is silent");
}

// Runs body, turning its failure into the benchmark's error.
template <class Body> void reportingErrors(benchmark::State& state, Body body)
{
    try {
        body();
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

std::int32_t exportOnce(ExportManager* exports, LoopModel* model, const QString& target)
{
    return exports->doMixedExportTo(
        target, model, 0.0, kSeconds * 2.0, 16, false, kAudioFileAIFFType, ExportManager::ExportData {});
}

void BM_MixedExportOfFourFiveMinuteRows(benchmark::State& state)
{
    reportingErrors(state, [&] {
        Playback playback;
        Configuration* configuration = playback.configuration.get();
        auto model = modelAt120();
        std::vector<std::shared_ptr<AudioSection>> sections;
        for (int i = 0; i < kRows; ++i) {
            model->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
            addSection(*model, std::uint32_t(i), sources()[std::size_t(i)], kSeconds * 2.0, sections);
        }
        configuration->setCurrentModel(model.get());
        configuration->setExportSampleRate(48000.0); // the files' own rate
        const QString target = QString::fromStdString((folder() / "export.aif").string());
        // Through a pointer the compiler cannot see through, as a client reaches the controller.
        std::int32_t (*volatile run)(ExportManager*, LoopModel*, const QString&) = &exportOnce;

        double baseline = 0, bestSeconds = 0;
        for (auto _ : state) {
            const double sox = soxSeconds();
            baseline = baseline == 0 ? sox : std::min(baseline, sox);
            const auto start = std::chrono::steady_clock::now();
            if (run(configuration->exportManager(), model.get(), target) != 0)
                throw std::runtime_error("the export failed");
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
        }
        checkExport(target.toStdString(), kSeconds);
        state.counters["sox_seconds"] = baseline;
        state.counters["ratio_to_sox"] = bestSeconds / baseline;
        state.counters["times_real_time"] = kSeconds / bestSeconds;
    });
}
BENCHMARK(BM_MixedExportOfFourFiveMinuteRows)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

constexpr double kMovieSeconds = 60.0;

void BM_MovieCopyExportOfAMinute(benchmark::State& state)
{
    reportingErrors(state, [&] {
        Playback playback;
        Configuration* configuration = playback.configuration.get();

        const std::string seconds = std::to_string(kMovieSeconds);
        const std::string film = (folder() / "film.mov").string();
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
            "sine=frequency=220:sample_rate=48000 -t "
            + seconds + " -c:v mpeg4 -c:a pcm_s16be '" + film + "' 2>&1");
        const std::string tone = (folder() / "tone.wav").string();
        lwtest::commandOutput(
            "sox -n -r 48000 -c 2 -b 16 '" + tone + "' synth " + seconds + " sine 440 vol 0.3 2>&1");

        auto model = modelAt120();
        model->createRowWithName(QStringLiteral("Tone"), 0);
        std::vector<std::shared_ptr<AudioSection>> sections;
        addSection(*model, 0, tone, kMovieSeconds * 2.0, sections);
        configuration->setCurrentModel(model.get());
        configuration->setExportSampleRate(48000.0);
        ExportManager* exports = configuration->exportManager();

        // The same mix as a WAV file, for ffmpeg to join to the pictures.
        const std::string wav = (folder() / "mix.wav").string();
        if (exports->doMixedExportTo(QString::fromStdString(wav), model.get(), 0.0, kMovieSeconds * 2.0, 16,
                false, kAudioFileWAVEType, ExportManager::ExportData {})
            != 0)
            throw std::runtime_error("the mix could not be exported");
        checkExport(wav, kMovieSeconds);
        const std::string muxed = (folder() / "muxed.mov").string();
        const std::string mux = "ffmpeg -nostdin -v error -y -i '" + film + "' -i '" + wav
            + "' -map 0:v -map 1:a -c:v copy -c:a pcm_s16be '" + muxed + "'";

        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreSignedInteger, true, true, 16, &format);
        VideoSection videoSection;
        const QString target = QString::fromStdString((folder() / "copy.mov").string());
        double baseline = 0, bestSeconds = 0;
        for (auto _ : state) {
            const double ffmpeg = lwtest::bestCommandSeconds(mux, 1);
            baseline = baseline == 0 ? ffmpeg : std::min(baseline, ffmpeg);
            const auto start = std::chrono::steady_clock::now();
            if (exports->doQTExportFromFile(QString::fromStdString(film), &videoSection, target, model.get(),
                    kMovieSeconds * 2.0, format, true, true, 0)
                != 0)
                throw std::runtime_error("the movie export failed");
            const double elapsed
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(elapsed);
            bestSeconds = bestSeconds == 0 ? elapsed : std::min(bestSeconds, elapsed);
        }
        // The copy's sound: the whole minute, sounding to its end.
        const std::vector<std::int16_t> lastSecond
            = lwtest::samplesOf<std::int16_t>(lwtest::commandOutput("ffmpeg -nostdin -v error -sseof -1 -i '"
                + target.toStdString() + "' -map 0:a -f s16le - 2>/dev/null"));
        const std::string audioSeconds
            = lwtest::commandOutput("ffprobe -v error -select_streams a:0 -show_entries "
                                    "stream=duration -of csv=p=0 '"
                + target.toStdString() + "'");
        if (std::abs(std::stod(audioSeconds) - kMovieSeconds) > 0.01 || lastSecond.size() < 48000
            || *std::max_element(lastSecond.begin(), lastSecond.end()) < 1000)
            throw std::runtime_error("the copy's sound is not the whole mix: " + audioSeconds + " s");
        // Its pictures stand in the copy itself, packet for packet.
        const auto pictures = [](const std::string& file) {
            return lwtest::commandOutput(
                "ffmpeg -nostdin -v error -i '" + file + "' -map 0:v -c copy -f md5 - 2>&1");
        };
        if (pictures(target.toStdString()) != pictures(film))
            throw std::runtime_error("the copy's pictures differ from the movie's");
        state.counters["ffmpeg_seconds"] = baseline;
        state.counters["ratio_to_ffmpeg"] = bestSeconds / baseline;
    });
}
BENCHMARK(BM_MovieCopyExportOfAMinute)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

} // namespace
