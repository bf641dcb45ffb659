// Loading and sorting the children of a folder of 10,000 AIFF and WAV files, against `ls -l` of
// the same folder measured in the same run.

#include "BenchmarkFiles.h"
#include "FileNode.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace
{

namespace fs = std::filesystem;
using benchfiles::folder;

const fs::path& tenThousandFiles()
{
    static const fs::path made = [] {
        const fs::path dir = folder() / "browse";
        fs::create_directories(dir);
        // The two originals lie beside the browse folder, not in it; inside they would raise the
        // number of children above the 10,000 that the benchmark checks.
        const fs::path aiff = folder() / "one.aif";
        const fs::path wav = folder() / "one.wav";
        lwtest::commandOutput("sox -n -r 44100 -c 1 '" + aiff.string() + "' synth 0.01 sine 440");
        lwtest::commandOutput("sox -n -r 44100 -c 1 '" + wav.string() + "' synth 0.01 sine 440");
        for (int i = 0; i < 10000; ++i) {
            const bool isWav = i % 2 != 0;
            // The number makes each name unique. Mixed case and unpadded numbers, as in "Take
            // 9.wav" and "take 10.aif", make the order depend on how the sort treats letters and
            // digits.
            const std::string name
                = (i % 3 == 0 ? "Take " : "take ") + std::to_string(i) + (isWav ? ".wav" : ".aif");
            // Even numbers become AIFF and odd ones WAV, 5,000 of each. Copying two small files
            // avoids 10,000 runs of sox.
            fs::copy_file(isWav ? wav : aiff, dir / name);
        }
        return dir;
    }();
    return made;
}

void LoadAndSortTenThousandChildren(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path& dir = tenThousandFiles();
        const QString path = QString::fromStdString(dir.string());
        double ours = 0, ls = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            auto node = FileNode::initWithFullPath(path, nullptr, QStringLiteral("browse"));
            // The count is asked for inside the timed span, so the loading is measured whether it
            // happens on creation or on this call.
            if (!node || node->childrenCount() != 10000)
                throw std::runtime_error("the folder did not load");
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            ours += seconds;
            ls += lwtest::bestCommandSeconds("ls -l '" + dir.string() + "' > /dev/null", 1);
        }
        // Summed over the same iterations on both sides; lower is better, and 1 means as quick as
        // ls.
        state.counters["ratio_to_ls"] = ls > 0 ? ours / ls : 0.0;
    });
}

} // namespace

BENCHMARK(LoadAndSortTenThousandChildren)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
