// Adding a folder tree of 10,000 entries (100 folders, 2,000 AIFF, WAV and CAF files, the rest
// text files) to the file list, against `find` listing the same tree's audio files by the same
// extensions, in the same run. "time_ratio_to_find" is our seconds over find's (target: at
// most 5).

#include "KQFileList.h"
#include "KQFileListTable.h"

#include <CNSExceptionBridge.h>
#include <DocumentAudioSourceTimeBase.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>
#include <ZodiZerivazeriz.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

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

constexpr int kFolders = 100;
constexpr int kAudioFiles = 2000;
constexpr int kEntries = 10000;

void AddATreeOfTenThousandEntriesAgainstFind(benchmark::State& state)
{
    try {
        const lwtest::ScratchDir dir;
        // The files added become recent documents: their preferences go to the scratch folder.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        InstallDocumentAudioSourceTimeBase();
        const std::string master = (dir / "master.aif").string();
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + master + "' synth 0.01 sine 440 2>&1");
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

} // namespace
