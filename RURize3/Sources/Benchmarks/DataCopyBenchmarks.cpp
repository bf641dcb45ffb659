// Throughput of the buffered file copy, one and two threads, against cp(1) copying the same file
// in the same run. Each iteration times cp and then the copy; the counter cp_ratio is cp's time
// over the copy's (1.0: as fast as cp; the target is 0.8 or more).
//
// The source file is made once in /tmp: 1 GiB, or LW_COPY_BENCH_BYTES bytes when that is set.

#include "CBufferedDataCopy.h"
#include "CException.h"
#include "CInputOutputStream.h"
#include "CString.h"
#include "CURL.h"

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

const std::string kSource = "/tmp/lw-copy-bench-" + std::to_string(getpid()) + ".src";
const std::string kTarget = "/tmp/lw-copy-bench-" + std::to_string(getpid()) + ".dst";

SInt64 sourceBytes()
{
    if (const char* text = std::getenv("LW_COPY_BENCH_BYTES"))
        return std::strtoll(text, nullptr, 10);
    return SInt64(1) << 30;
}

// Makes the source file once; removed when the process ends.
void ensureSource()
{
    static const bool made = [] {
        const int fd = ::open(kSource.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> chunk(8 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 31 + i / 4093) & 0xFF);
        for (SInt64 left = sourceBytes(); left > 0;) {
            const ssize_t n
                = ::write(fd, chunk.data(), std::size_t(std::min<SInt64>(left, SInt64(chunk.size()))));
            if (n <= 0)
                break;
            left -= n;
        }
        ::close(fd);
        std::atexit([] {
            ::unlink(kSource.c_str());
            ::unlink(kTarget.c_str());
        });
        return true;
    }();
    (void)made;
}

double secondsOfCp()
{
    ::unlink(kTarget.c_str());
    const char* argv[] = { "cp", kSource.c_str(), kTarget.c_str(), nullptr };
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
    ensureSource();
    const int bufferSize = int(state.range(0)) * 1024;
    const int bufferCount = int(state.range(1));
    const SInt64 total = sourceBytes();
    double cpSeconds = 0.0;
    double copySeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        cpSeconds += secondsOfCp();
        ::unlink(kTarget.c_str());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        CBufferedDataCopyRef copy(CBufferedDataCopy::create(bufferSize, bufferCount));
        copy->start(fileStream(kSource, CIOStreamMode::kRead),
            fileStream(kTarget, CIOStreamMode::kWrite | CIOStreamMode::kCreate | CIOStreamMode::kTruncate),
            total, 0);
        if (!copy->waitUntilDone())
            state.SkipWithError("the copy did not finish");
        copy = nullptr;
        copySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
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
