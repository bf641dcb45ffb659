// The test files of a component share one executable, so a file's static set-up runs in every run
// of that executable. What only one file's tests may see (a device chosen through the
// environment, say) is set up only when that file's tests run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lwtest
{

// True when this run is of the test file at `sourceFile` (pass __FILE__): the CTest entry that
// runs it and every process that entry starts, or a run by hand with --lw_test_file naming it
// (or naming no file at all).
inline bool thisFileRuns(const char* sourceFile)
{
    const std::string stem = std::filesystem::path(sourceFile).stem().string();
    if (const char* name = std::getenv("LW_TEST_NAME"); name && *name) {
        const std::string run = name;
        return run.size() > stem.size()
            && run.compare(run.size() - stem.size() - 1, std::string::npos, "." + stem) == 0;
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string flag = "--lw_test_file=";
    const auto at = arguments.find(flag);
    if (at == std::string::npos)
        return true;
    const auto start = at + flag.size();
    return arguments.substr(start, arguments.find('\0', start) - start) == stem;
}

} // namespace lwtest
