// The format check that make test runs: it must fail on a misformatted line and name the command
// that mends it, and what that command writes must pass.

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace
{

// A status of -1 means that the pipe could not be opened or the shell did not exit normally; real
// exit codes are 0 to 255, so the two cannot be confused.
struct ScriptRun {
    int status = -1;
    std::string output;
};

ScriptRun runScript(const std::string& arguments)
{
    // The shell splits the arguments, so one string may carry an option and a file; error output
    // joins the same pipe.
    const std::string command = std::string(LW_SOURCE_DIR) + "/tools/check-format " + arguments + " 2>&1";
    ScriptRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer {};
    size_t n = 0;
    // Reads until the script closes its output, so that it cannot stall on a full pipe while
    // pclose waits for it.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CheckFormat, AMisformattedLineFailsAndTheNamedCommandMendsIt)
{
    lwtest::ScratchDir scratch;
    const auto file = scratch / "Misformatted.cpp";
    const std::string misformatted = "int  twice( int x ){return x*2;}\n";
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // script reads it.
    std::ofstream(file) << misformatted;

    const ScriptRun check = runScript(file.string());
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_NE(check.output.find("Misformatted.cpp:1:"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("tools/check-format --fix"), std::string::npos) << check.output;

    const ScriptRun fix = runScript("--fix " + file.string());
    ASSERT_EQ(fix.status, 0) << fix.output;
    // Shows that the command rewrote the file, so the passing check below judges mended text.
    EXPECT_NE(contentsOf(file), misformatted);

    const ScriptRun again = runScript(file.string());
    EXPECT_EQ(again.status, 0) << again.output;
}

} // namespace
