// Adding a folder tree of 10,000 entries (100 folders, 2,000 AIFF, WAV and CAF files, the rest
// text files) to the file list, against `find` listing the same tree's audio files by the same
// extensions, in the same run. "time_ratio_to_find" is our seconds over find's (target: at
// most 5).
//
// Listing a folder of 20,000 loops (one small AIFF file, copied), each opened as the window opens
// it and kept, against `cat` reading every one of them, in the same run: "time_ratio_to_cat" is
// our seconds over cat's; "resident_bytes_per_loop" the growth of the resident memory over the
// loops; "descriptors_open" the most descriptors open above those before, sampled as the list
// turns the event loop.

#include "KQFileList.h"
#include "KQFileListTable.h"

#include <CNSExceptionBridge.h>
#include <DocumentAudioSourceTimeBase.h>
#include <MediaManager.h>
#include <OpenDescriptors.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>
#include <ZodiZerivazeriz.h>

#include <benchmark/benchmark.h>

#include <Foundation/FilePathText.h>
#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int kFolders = 100;
constexpr int kAudioFiles = 2000;
constexpr int kEntries = 10000;

// Start-up as the program does it, and a small loop of seconds made with sox: its path.
std::string startUpWithALoop(const lwtest::ScratchDir& dir, const std::string& seconds)
{
    // The files added become recent documents: their preferences go to the scratch folder.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    InstallDocumentAudioSourceTimeBase();
    const std::string master = (dir / "master.aif").string();
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + master + "' synth " + seconds + " sine 440 2>&1");
    return master;
}

void AddATreeOfTenThousandEntriesAgainstFind(benchmark::State& state)
{
    try {
        const lwtest::ScratchDir dir;
        const std::string master = startUpWithALoop(dir, "0.01");
        const auto top = dir / "tree";
        const char* extensions[] = { ".aif", ".wav", ".caf", ".aiff" };
        int made = 0;
        for (int folder = 0; folder < kFolders; ++folder) {
            const auto path = top / ("folder " + std::to_string(folder));
            std::filesystem::create_directories(path);
            ++made;
            for (int i = 0; i < kAudioFiles / kFolders; ++i, ++made)
                std::filesystem::create_hard_link(
                    master, path / ("Loop " + std::to_string(i) + extensions[i % 4]));
        }
        for (int i = 0; made < kEntries; ++i, ++made)
            std::ofstream(
                top / ("folder " + std::to_string(i % kFolders)) / ("notes " + std::to_string(i) + ".txt"))
                << "text\n";

        const std::string find = "find '" + top.string()
            + "' -type f \\( -iname '*.aif' -o -iname '*.aiff' -o -iname '*.wav' -o -iname '*.wave' -o "
              "-iname "
              "'*.caf' \\) > /dev/null";
        const QStringList given { QString::fromStdString(top.string()) };
        double best = 0, bestFind = 0;
        for (auto _ : state) {
            const double outside = lwtest::bestCommandSeconds(find);
            KQFileListTable table;
            KQFileList list(&table, nullptr);
            const auto start = std::chrono::steady_clock::now();
            list.addFiles(given);
            const double ours
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(ours);
            if (list.files().size() != static_cast<std::size_t>(kAudioFiles))
                throw std::runtime_error("the list holds other files than the tree's audio files");
            best = best == 0 ? ours : std::min(best, ours);
            bestFind = bestFind == 0 ? outside : std::min(bestFind, outside);
        }
        if (best > 0 && bestFind > 0) {
            state.counters["entries_per_second"] = kEntries / best;
            state.counters["find_entries_per_second"] = kEntries / bestFind;
            state.counters["time_ratio_to_find"] = best / bestFind;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(AddATreeOfTenThousandEntriesAgainstFind)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The resident memory of this process in bytes, from /proc.
double residentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    return 0;
}

void ListTwentyThousandLoopsAgainstCat(benchmark::State& state)
{
    constexpr int kLoops = 20000;
    try {
        const lwtest::ScratchDir dir;
        const std::string master = startUpWithALoop(dir, "0.02");
        const auto library = dir / "library";
        std::filesystem::create_directories(library);
        for (int i = 0; i < kLoops; ++i)
            std::filesystem::copy_file(master, library / ("Loop " + std::to_string(100000 + i) + ".aif"));
        const std::string cat = "find '" + library.string() + "' -type f -exec cat {} + > /dev/null";
        const QStringList given { QString::fromStdString(library.string()) };
        double best = 0, bestCat = 0, bytesPerLoop = 0;
        std::size_t mostDescriptors = 0;
        for (auto _ : state) {
            const double outside = lwtest::bestCommandSeconds(cat);
            MediaManager::resetSharedInstanceForTesting();
            // The sources the window takes once the selection is announced, kept as it keeps them.
            std::vector<std::shared_ptr<MediaSource>> kept;
            KQFileListTable table;
            KQFileList list(&table, nullptr);
            Foundation::NotificationCenter::defaultCenter().addObserver(&kept,
                QStringLiteral("Multiple Files Selected"), &list,
                [&kept](const Foundation::Notification& note) {
                    for (const QVariant& entry :
                        note.userInfo().value(QStringLiteral("Selected Files")).toList())
                        kept.push_back(MediaManager::sharedMediaManager()->loadWithURL(
                            Foundation::fileURLOfPath(entry.toMap().value(QStringLiteral("Path")).toString()),
                            true));
                });
            const std::size_t descriptorsBefore = lwtest::openDescriptorCount();
            std::size_t most = descriptorsBefore;
            QTimer sampler;
            QObject::connect(
                &sampler, &QTimer::timeout, [&] { most = std::max(most, lwtest::openDescriptorCount()); });
            sampler.start(0);
            const double residentBefore = residentBytes();
            const auto start = std::chrono::steady_clock::now();
            list.addFiles(given);
            const double ours
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            sampler.stop();
            Foundation::NotificationCenter::defaultCenter().removeObserver(&kept);
            state.SetIterationTime(ours);
            if (list.files().size() != std::size_t(kLoops) || kept.size() != std::size_t(kLoops))
                throw std::runtime_error("not every loop was listed and opened");
            bytesPerLoop = std::max(bytesPerLoop, (residentBytes() - residentBefore) / kLoops);
            mostDescriptors = std::max(mostDescriptors, most - descriptorsBefore);
            best = best == 0 ? ours : std::min(best, ours);
            bestCat = bestCat == 0 ? outside : std::min(bestCat, outside);
        }
        MediaManager::resetSharedInstanceForTesting();
        if (best > 0 && bestCat > 0) {
            state.counters["loops_per_second"] = kLoops / best;
            state.counters["time_ratio_to_cat"] = best / bestCat;
            state.counters["resident_bytes_per_loop"] = bytesPerLoop;
            state.counters["descriptors_open"] = double(mostDescriptors);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(ListTwentyThousandLoopsAgainstCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
