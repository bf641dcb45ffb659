/*
 * Keeps the log levels and the sink as process-wide atomics, filters each message by level,
 * formats it on the stack and passes it to the sink, or to stderr when there is none.
 */
#include "OutputLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace videomedia
{

namespace
{
std::atomic<std::int32_t> s_level { 0 };
std::atomic<std::int32_t> s_testLevel { 0 };
std::atomic<OutputLogSink> s_sink { nullptr };
} // namespace

std::int32_t outputLogLevel()
{
    return s_level.load(std::memory_order_relaxed);
}

void setOutputLogLevel(std::int32_t level)
{
    s_level.store(level, std::memory_order_relaxed);
}

std::int32_t outputTestLogLevel()
{
    return s_testLevel.load(std::memory_order_relaxed);
}

void setOutputTestLogLevel(std::int32_t level)
{
    s_testLevel.store(level, std::memory_order_relaxed);
}

void setOutputLogSink(OutputLogSink sink)
{
    s_sink.store(sink);
}

void outputLog(std::int32_t level, const char* format, ...)
{
    if (outputLogLevel() < level)
        return;
    // Text beyond 511 characters is cut off; vsnprintf still ends the line with a null.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Loaded once, so the pointer tested is the pointer called.
    if (OutputLogSink sink = s_sink.load())
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

} // namespace videomedia
