/*
 * Runs shell commands for tests, either collecting what they print or timing them.
 */
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace lwtest
{

std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    // pclose waits for the shell to end; a nonzero status marks the test failed, yet the output is
    // still returned.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

double bestCommandSeconds(const std::string& command, int runs)
{
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("command failed: " + command);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first run replaces the initial 0, which min would otherwise keep: 3, 2 and 4 seconds
        // give 2.
        best = i == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

} // namespace lwtest
