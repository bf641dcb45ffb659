#pragma once
// loop::ElapsedTimeReporter: a scoped timer for diagnosing slow code. When it is destroyed while
// enabled and it lived longer than its threshold, it prints "<name> - took <seconds> seconds" on
// standard error. Runs on the host up-time clock. Control threads only (it prints).

#include <cstdint>

namespace loop
{

class ElapsedTimeReporter
{
public:
    // name is not copied: it must outlive the reporter.
    ElapsedTimeReporter(const char* name, bool enabled, double thresholdSeconds);
    ~ElapsedTimeReporter();
    ElapsedTimeReporter(const ElapsedTimeReporter&) = delete;
    ElapsedTimeReporter& operator=(const ElapsedTimeReporter&) = delete;

    // Counts from now.
    void restart();
    double elapsedSeconds() const;

private:
    std::uint64_t m_start;
    const char* m_name;
    bool m_enabled;
    double m_threshold; // seconds
};

} // namespace loop
