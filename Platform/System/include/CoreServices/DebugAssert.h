#pragma once
// Reports an assumption of a component that did not hold, and goes on: one line in the system
// log naming the component's four-character signature, the message, the file and the line.
// Tests may record the reports instead of looking for them in the log.

#include <cstdint>
#include <functional>
#include <string>

struct DebugAssertReport {
    std::uint32_t componentSignature = 0;
    std::string message;
    std::string file;
    long line = 0;
};

void DebugAssert(std::uint32_t componentSignature, const char* message, const char* file, long line);

// Each report also reaches hook (empty: none). Answers the hook it replaces.
using DebugAssertHook = std::function<void(const DebugAssertReport&)>;
DebugAssertHook SetDebugAssertHook(DebugAssertHook hook);
