// Building the tag sets of 1,000 small tagged AIFF files through the file parser, as the window
// does when they are listed, against an outside tag reader reading the same files' tags in one
// process, in the same run. "speed_ratio_to_exiftool" is our files per second over the outside
// reader's (target: at least 2).

#include "Tests/TaggerTestSupport.h"

#include <CException.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Sets both the number of copies made and the count behind the files-per-second figures, so the
// two cannot drift apart.
constexpr int kFiles = 1000;

// Each iteration times the outside reader on the whole folder, then our own pass over the same
// paths. A failure anywhere, in the set-up too, is caught and reported as the benchmark's error.
void BuildTagSetsOfAThousandFilesAgainstExiftool(benchmark::State& state)
{
    try {
        // No window is shown: a benchmark run from a shell without a display works too.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        InstallDocumentAudioSourceTimeBase();
        const lwtest::ScratchDir dir;
        const std::string master = (dir / "master.aif").string();
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + master + "' synth 0.5 sine 440 2>&1");
        taggertest::LoopDescription d;
        d.title = "Loop";
        d.beats = 1; // 120 beats per minute
        d.artist = "Ann Example";
        d.comments = "benchmark";
        d.genre = "Techno";
        d.descriptors = { "Dark", "Single" };
        d.transients = { 1000, 3000, 6000 };
        // The tags are written once to the master and then copied, so every file must read back
        // the same author and transient count.
        taggertest::describeLoop(
            master, kAudioFileAIFFType, taggertest::integerFormat(44100, 2, 16, true), d);
        const auto files = dir / "files";
        std::filesystem::create_directories(files);
        std::vector<QString> paths;
        for (int i = 0; i < kFiles; ++i) {
            const auto path = files / ("loop-" + std::to_string(i) + ".aif");
            std::filesystem::copy_file(master, path);
            paths.push_back(QString::fromStdString(path.string()));
        }

        double best = 0, bestOutside = 0;
        for (auto _ : state) {
            // One command reads the whole folder, so the reader's start-up cost is spread over all
            // the files instead of being paid for each.
            const double outside = lwtest::bestCommandSeconds(
                "exiftool -fast -q -a -G1 -AIFF:all '" + files.string() + "' > /dev/null 2>&1");
            // A new manager and document in every round keep sources loaded in an earlier round
            // from shortening this one.
            MediaManager::resetSharedInstanceForTesting();
            auto document = std::make_shared<KQDocument>();
            const auto start = std::chrono::steady_clock::now();
            for (const QString& path : paths) {
                auto source = std::dynamic_pointer_cast<AudioSource>(
                    MediaManager::sharedMediaManager()->loadWithURL(QUrl::fromLocalFile(path), true));
                const auto tagger = KQTaggerSettings::initWithDocument(document, source, path);
                // Reading the values back is part of the timed loop. It proves that the tags
                // really were parsed: the master has this author and three transients.
                if (tagger->author() != "Ann Example" || tagger->numberOfTransients() != 3)
                    throw std::runtime_error("a tag set read other tags than stored");
            }
            const double ours
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(ours);
            state.PauseTiming();
            // The time is already taken, so releasing the document and ending the event do not
            // count towards it.
            document.reset();
            taggertest::endEvent();
            MediaManager::resetSharedInstanceForTesting();
            state.ResumeTiming();
            // Zero means nothing measured yet, so the first round is taken as it is and later ones
            // only lower it.
            best = best == 0 ? ours : std::min(best, ours);
            bestOutside = bestOutside == 0 ? outside : std::min(bestOutside, outside);
        }
        // Without a measured round both bests are still zero and the divisions below would be
        // meaningless.
        if (best > 0 && bestOutside > 0) {
            state.counters["files_per_second"] = kFiles / best;
            state.counters["exiftool_files_per_second"] = kFiles / bestOutside;
            // The file count cancels out of the two rates: 2 s outside against 0.5 s here gives 4.
            state.counters["speed_ratio_to_exiftool"] = bestOutside / best;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
BENCHMARK(BuildTagSetsOfAThousandFilesAgainstExiftool)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
