// Throughput of the buffered file copy, one and two threads, against cp(1) copying the same file
// in the same run. Each iteration times cp and then the copy; the counter cp_ratio is cp's time
// over the copy's (1.0: as fast as cp; the target is 0.8 or more).
//
// The source file is made once in a scratch folder under $TMPDIR (else /tmp): 1 GiB, or
// LW_COPY_BENCH_BYTES bytes when that is set. The folder goes when the run ends, failed
// benchmarks included.

#include "CBufferedDataCopy.h"
#include "CException.h"
#include "CInputOutputStream.h"
#include "CString.h"
#include "CURL.h"

#include "TestScratch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace rurize;

namespace
{

// Destroyed, with everything in it, when the process ends normally: every benchmark that fails
// reports it with SkipWithError and lets the run end that way.
const lwtest::ScratchDir& scratch()
{
    static const lwtest::ScratchDir folder;
    return folder;
}

std::string sourcePath()
{
    return (scratch() / "copy-bench.src").string();
}
std::string targetPath()
{
    return (scratch() / "copy-bench.dst").string();
}

SInt64 sourceBytes()
{
    if (const char* text = std::getenv("LW_COPY_BENCH_BYTES"))
        return std::strtoll(text, nullptr, 10);
    return SInt64(1) << 30;
}

// Makes the source file once; false when it could not be written whole.
bool ensureSource()
{
    static const bool made = [] {
        const int fd = ::open(sourcePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        std::vector<char> chunk(8 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 31 + i / 4093) & 0xFF);
        SInt64 left = sourceBytes();
        while (left > 0) {
            const ssize_t n
                = ::write(fd, chunk.data(), std::size_t(std::min<SInt64>(left, SInt64(chunk.size()))));
            if (n <= 0)
                break;
            left -= n;
        }
        return ::close(fd) == 0 && left == 0;
    }();
    return made;
}

double secondsOfCp()
{
    const std::string source = sourcePath(), target = targetPath();
    ::unlink(target.c_str());
    const char* argv[] = { "cp", source.c_str(), target.c_str(), nullptr };
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return 0.0;
    int status = 0;
    waitpid(child, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CInputOutputStreamRef fileStream(const std::string& path, UInt32 mode)
{
    CURLRef url(
        new CURL(CStringRef::fromCString(path.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
    return CInputOutputStreamRef(CInputOutputStream::createStream(url, CIOStreamMode(mode, 0644), false));
}

// range(0): buffer size in KiB; range(1): buffer count (1: the one-thread copy).
void BM_FileCopy(benchmark::State& state)
{
    if (!ensureSource()) {
        state.SkipWithError("could not write the source file");
        return;
    }
    const int bufferSize = int(state.range(0)) * 1024;
    const int bufferCount = int(state.range(1));
    const SInt64 total = sourceBytes();
    const std::string source = sourcePath(), target = targetPath();
    double cpSeconds = 0.0;
    double copySeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        cpSeconds += secondsOfCp();
        ::unlink(target.c_str());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        try {
            CBufferedDataCopyRef copy(CBufferedDataCopy::create(bufferSize, bufferCount));
            copy->start(fileStream(source, CIOStreamMode::kRead),
                fileStream(target, CIOStreamMode::kWrite | CIOStreamMode::kCreate | CIOStreamMode::kTruncate),
                total, 0);
            if (!copy->waitUntilDone())
                state.SkipWithError("the copy did not finish");
        } catch (const CException& e) {
            state.SkipWithError(e.getMessage());
        }
        copySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ::unlink(target.c_str());
    state.SetBytesProcessed(state.iterations() * total);
    state.counters["cp_MiB_per_s"]
        = cpSeconds > 0 ? double(total) * double(state.iterations()) / cpSeconds / 1048576.0 : 0;
    state.counters["cp_ratio"] = copySeconds > 0 ? cpSeconds / copySeconds : 0;
}

BENCHMARK(BM_FileCopy)
    ->ArgNames({ "KiB", "buffers" })
    ->Args({ 1024, 1 })
    ->Args({ 1024, 2 })
    ->Args({ 1024, 4 })
    ->Args({ 4096, 1 })
    ->Args({ 4096, 4 })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
