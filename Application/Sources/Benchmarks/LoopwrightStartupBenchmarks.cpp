// Start-up of the program to the first paint of its tagging window, on a virtual display, as a
// ratio to a bare Qt program that shows one empty window, both started the same way in the same
// run (one after the other, alternating). The program opens a folder of ten loop files of 2 to
// 8 seconds. Targets: at most 4 times the bare window, and at most 0.5 s. Counters:
// ratio_to_bare_window (the median of the pairs' ratios, with ratio_min and ratio_max),
// program_milliseconds, bare_milliseconds (medians).

#include <BenchmarkSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Milliseconds from the start of the process to its "painted" line; negative when it never came.
double millisecondsToFirstPaint(
    const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    double elapsed = -1;
    while (process.waitForReadyRead(30000)) {
        if (process.readAll().contains("painted")) {
            elapsed = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.kill();
    process.waitForFinished(10000);
    return elapsed;
}

void StartupToFirstPaint(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    lwtest::VirtualDisplay display;
    if (const QString why = display.start(QStringLiteral("1280x800x24")); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const std::filesystem::path loops = scratch / "Loops";
    std::filesystem::create_directory(loops);
    for (int i = 0; i < 10; ++i)
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '"
            + (loops / ("Loop " + std::to_string(i) + ".aif")).string() + "' synth "
            + std::to_string(2 + i % 7) + " sine " + std::to_string(220 + 30 * i) + " 2>&1");
    QProcessEnvironment env = display.clientEnvironment(scratch.path());
    env.insert(QStringLiteral("HOME"), QString::fromStdString(scratch.path().string()));
    env.insert(QStringLiteral("LOOPWRIGHT_AUDIO_DEVICE"), QStringLiteral("null"));
    env.insert(QStringLiteral("LOOPWRIGHT_REPORT_FIRST_PAINT"), QStringLiteral("1"));

    std::vector<double> program;
    std::vector<double> bare;
    std::vector<double> ratios;
    for (auto _ : state) {
        bare.push_back(millisecondsToFirstPaint(QStringLiteral(LW_BARE_WINDOW), {}, env));
        program.push_back(millisecondsToFirstPaint(
            QStringLiteral(LW_LOOPWRIGHT), { QString::fromStdString(loops.string()) }, env));
        if (bare.back() < 0 || program.back() < 0) {
            state.SkipWithError("a program did not paint");
            break;
        }
        ratios.push_back(program.back() / bare.back());
    }
    if (ratios.empty())
        return;
    const double programMs = lwtest::percentile(program, 0.5);
    const double bareMs = lwtest::percentile(bare, 0.5);
    state.counters["ratio_to_bare_window"] = lwtest::percentile(ratios, 0.5);
    state.counters["ratio_min"] = lwtest::percentile(ratios, 0);
    state.counters["ratio_max"] = lwtest::percentile(ratios, 1);
    state.counters["program_milliseconds"] = programMs;
    state.counters["bare_milliseconds"] = bareMs;
}
BENCHMARK(StartupToFirstPaint)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
