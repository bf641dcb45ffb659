// Saving one edited tag set the whole way (target, parse, every chunk, the audio, attributes,
// the replacing rename with its flushes) against cp of the same file followed by the same
// flushes, in the same run: "time_ratio_to_cp" (target: at most 1.5). And the growth of the
// peak resident memory while a ten-minute 96 kHz stereo file is saved, in place (AIFF) and
// converted (WAV to AIFF): "peak_rss_growth_mb" (target: a few MB).

#include "KQSaveController.h"
#include "Tests/TaggerTestSupport.h"

#include <CException.h>

#include <AppKit/Alert.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

namespace fs = std::filesystem;

void startUp()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    InstallDocumentAudioSourceTimeBase();
    ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    AppKit::Alert::setModalRunner([](const AppKit::Alert& alert) -> int {
        throw std::runtime_error("the save failed: " + alert.messageText().toStdString());
    });
}

// Saves the file at path once with an edited author; the seconds it took.
double saveOnce(const std::shared_ptr<KQDocument>& document, const std::string& path, int round)
{
    MediaManager::resetSharedInstanceForTesting();
    auto source = std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
        QUrl::fromLocalFile(QString::fromStdString(path)), true));
    auto tagger = KQTaggerSettings::initWithDocument(document, source, QString::fromStdString(path));
    tagger->setAuthor(QStringLiteral("Round %1").arg(round));
    KQSaveController saver;
    const auto start = std::chrono::steady_clock::now();
    saver.saveSettingsInArray({ tagger });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tagger->isEdited())
        throw std::runtime_error("the tag set was not saved");
    document->removeTaggerForFileAtPath(QString::fromStdString(path));
    return seconds;
}

void SaveTagSetOf100MBAiffAgainstCp(benchmark::State& state)
{
    try {
        startUp();
        const lwtest::ScratchDir dir;
        const std::string path = (dir / "large.aif").string(), copy = (dir / "copy.aif").string();
        // 100 MB of 16-bit stereo at 44.1 kHz: 594.4 s.
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 594.4 sine 440 2>&1");
        auto document = std::make_shared<KQDocument>();
        double best = 0, bestCp = 0;
        int round = 0;
        for (auto _ : state) {
            const double cp = lwtest::bestCommandSeconds("cp '" + path + "' '" + copy + "' && sync '" + copy
                + "' && sync '" + dir.path().string() + "'");
            const double ours = saveOnce(document, path, ++round);
            state.SetIterationTime(ours);
            best = best == 0 ? ours : std::min(best, ours);
            bestCp = bestCp == 0 ? cp : std::min(bestCp, cp);
        }
        if (best > 0 && bestCp > 0) {
            state.counters["save_seconds"] = best;
            state.counters["cp_seconds"] = bestCp;
            state.counters["time_ratio_to_cp"] = best / bestCp;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
BENCHMARK(SaveTagSetOf100MBAiffAgainstCp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The process's peak resident set in kB (VmHWM); clear_refs resets it to the current size.
long peakResidentKB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void PeakMemoryOfSavingTenMinutes96kStereo(benchmark::State& state)
{
    try {
        startUp();
        const lwtest::ScratchDir dir;
        const std::string path = (dir / (state.range(0) ? "long.wav" : "long.aif")).string();
        lwtest::commandOutput("sox -n -r 96000 -c 2 -b 16 '" + path + "' synth 600 sine 440 2>&1");
        auto document = std::make_shared<KQDocument>();
        long growth = 0;
        int round = 0;
        for (auto _ : state) {
            // The source and tag set are made before the peak is reset: only the save counts.
            MediaManager::resetSharedInstanceForTesting();
            auto source
                = std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
                    QUrl::fromLocalFile(QString::fromStdString(path)), true));
            auto tagger = KQTaggerSettings::initWithDocument(document, source, QString::fromStdString(path));
            tagger->setAuthor(QStringLiteral("Round %1").arg(++round));
            KQSaveController saver;
            resetPeakResident();
            const long before = peakResidentKB();
            const auto start = std::chrono::steady_clock::now();
            saver.saveSettingsInArray({ tagger });
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            growth = std::max(growth, peakResidentKB() - before);
            if (tagger->isEdited())
                throw std::runtime_error("the tag set was not saved");
            document->removeTaggerForFileAtPath(QString::fromStdString(path));
        }
        state.counters["peak_rss_growth_mb"] = double(growth) / 1024.0;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
// 0: an AIFF file saved in place; 1: a WAV file converted to AIFF.
BENCHMARK(PeakMemoryOfSavingTenMinutes96kStereo)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace
