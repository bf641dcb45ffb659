#pragma once
// A test fixture that keeps the output log's lines at a chosen level instead of writing them.

#include "OutputLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// Written by whichever thread logs; tests that read while an output runs take capturedLines().
inline std::vector<std::string> g_lines;
inline std::mutex g_linesLock;

inline std::vector<std::string> capturedLines()
{
    std::lock_guard lock(g_linesLock);
    return g_lines;
}

class OutputLogCapture : public ::testing::Test
{
protected:
    explicit OutputLogCapture(std::int32_t level = 0)
        : m_level(level)
    {
    }
    void SetUp() override
    {
        g_lines.clear();
        videomedia::setOutputLogLevel(m_level);
        videomedia::setOutputLogSink([](const char* line) {
            std::lock_guard lock(g_linesLock);
            g_lines.emplace_back(line);
        });
    }
    void TearDown() override { videomedia::setOutputLogSink(nullptr); }

private:
    std::int32_t m_level;
};
