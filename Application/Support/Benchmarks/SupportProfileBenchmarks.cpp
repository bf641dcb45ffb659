// Making the support profile of a 50 MB layouts folder against `tar -czf` of the same paths in
// the same run: "time_ratio_to_tar" (target: at most 1.5).

#include <SupportProfile.h>

#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable; runTar passes it on so that tar runs
// with the benchmark's own environment.
extern char** environ;

namespace
{

// Layout-like text: repetitive enough for gzip to matter, varied enough not to vanish.
void makeLayouts(const QString& folder)
{
    QDir().mkpath(folder);
    // The fixed seed yields the same number sequence on each run, so results from different runs
    // are measured on the same text.
    std::mt19937 random(7);
    constexpr int kFiles = 50;
    for (int f = 0; f < kFiles; ++f) {
        QByteArray data;
        data.reserve(1 << 20);
        // The size is tested before each append, so a file ends with a whole entry and slightly
        // above 1 MiB; fifty of them give the 50 MB.
        while (data.size() < (1 << 20))
            data += "<key>Track " + QByteArray::number(int(random() % 1000)) + "</key><real>"
                + QByteArray::number(double(random()) / 7.0, 'f', 6) + "</real>\n";
        QFile file(folder + QStringLiteral("/Layout %1.plist").arg(f));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            throw std::runtime_error("cannot write the layouts");
    }
}

double runTar(const std::string& archive, const std::string& relative)
{
    // With -C / the path must be relative to the root, and -- keeps tar from reading it as an
    // option.
    const char* argv[] = { "tar", "-czf", archive.c_str(), "-C", "/", "--", relative.c_str(), nullptr };
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "tar", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot run tar");
    int status = 0;
    // Waiting reaps the child and must come before the second clock reading, so the result covers
    // tar from launch to exit.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("tar failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SupportProfileAgainstTar(benchmark::State& state)
{
    // The final 0 keeps a platform the caller has already set; this comes first because Qt picks
    // its platform when the application object is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    lwtest::widgetsApp();
    lwtest::ScratchDir scratch;
    const QString root = QString::fromStdString(scratch.path().string());
    const QString layouts = root + QStringLiteral("/Layouts");
    makeLayouts(layouts);
    const QString options = root + QStringLiteral("/options.plist");
    {
        // The inner scope destroys the QFile, which flushes and closes it before the options are
        // read.
        QFile file(options);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the options");
        file.write(
            ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>PSPCopyFiles</key>"
             "<array><string>"
                + layouts.toUtf8() + "</string></array></dict></plist>"));
    }
    const std::string baseline = (scratch / "baseline.tar.gz").string();
    // Dropping the first character turns an absolute path such as /tmp/x/Layouts into
    // tmp/x/Layouts, as runTar needs.
    const std::string relative = QFile::encodeName(layouts).toStdString().substr(1);
    double profileSeconds = 0;
    double tarSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QString archive
            = SupportProfile::createProfileFromOptions(options, root + QStringLiteral("/out"));
        profileSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (archive.isEmpty())
            throw std::runtime_error("no profile");
        // Removal falls outside both timed spans, so it counts towards neither sum.
        QFile::remove(archive);
        tarSeconds += runTar(baseline, relative);
    }
    // This divides the sums, not the average of per-pass ratios: 3 s against 2 s gives 1.5.
    state.counters["time_ratio_to_tar"] = profileSeconds / tarSeconds;
}

} // namespace

// The milliseconds reported per iteration include both the profile and tar; only the counter
// separates them.
BENCHMARK(BM_SupportProfileAgainstTar)->Iterations(5)->Unit(benchmark::kMillisecond);
