// The JACK backend's map from the server's frames to host time, driven by cycle starts as a loaded
// server reports them: late wakes, a late first cycle, a server that falls far behind.

#include "JackFrameMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr jack_nframes_t kPeriod = 256;
constexpr double kNanosPerFrame = 1e9 / kRate;
constexpr std::int64_t kPeriodNanos = std::int64_t(kPeriod * kNanosPerFrame);
// Well past zero, as host times are.
constexpr std::int64_t kEpoch = 1'000'000'000'000;

// The host time at which the server says cycle n began: on its grid, plus that cycle's lateness.
std::int64_t reportedStart(int n, std::int64_t lateness)
{
    return kEpoch + std::int64_t(n * double(kPeriod) * kNanosPerFrame) + lateness;
}

// A wake pattern of a loaded machine: mostly a little late, now and then by most of a period.
std::int64_t lateness(int n)
{
    static const std::int64_t pattern[] = { 40'000, 3'000'000, 15'000, 900'000, 60'000, 4'500'000, 20'000,
        250'000, 10'000, 1'800'000, 35'000 };
    return pattern[std::size_t(n) % std::size(pattern)];
}

struct Outcome {
    std::vector<std::int64_t> starts; // the map's host time of each cycle's start
    std::vector<std::int64_t> frames; // where each stamp landed, in order of the stamps
};

// Runs the map over cycles with the given lateness and places the stamps (in order) as the
// process cycle does: in the cycle whose host span holds them, at their frame in it.
template <typename Late> Outcome drive(int cycles, Late late, const std::vector<std::int64_t>& stamps = {})
{
    jackmidi::FrameMap map;
    Outcome run;
    std::deque<std::int64_t> waiting(stamps.begin(), stamps.end());
    for (int n = 0; n < cycles; ++n) {
        const jack_nframes_t cycleStart = jack_nframes_t(n) * kPeriod;
        const std::int64_t start
            = map.follow(cycleStart, reportedStart(n, late(n)), kPeriod, kNanosPerFrame, kPeriodNanos);
        run.starts.push_back(start);
        const std::int64_t end = start + std::int64_t(kNanosPerFrame * kPeriod);
        while (!waiting.empty() && waiting.front() < end) {
            const double offset = double(waiting.front() - start) / kNanosPerFrame;
            const jack_nframes_t frame
                = offset <= 0 ? 0 : std::min<jack_nframes_t>(kPeriod - 1, jack_nframes_t(offset + 0.5));
            run.frames.push_back(std::int64_t(cycleStart + frame));
            waiting.pop_front();
        }
    }
    return run;
}

// How far the map moved between two cycles, beyond the frames between them (host times are whole
// nanoseconds, so a nanosecond either way is rounding).
std::int64_t moved(const Outcome& run, std::size_t n)
{
    return run.starts[n] - run.starts[n - 1] - std::int64_t(kPeriod * kNanosPerFrame);
}

TEST(JackFrameMap, ALateWakeNeverMovesTheMapAndALateFirstCycleIsLeftSlowly)
{
    struct Case {
        const char* name;
        std::int64_t firstLate; // how late the cycle the map starts from woke
    };
    const Case cases[] = { { "first cycle on time", 0 }, { "first cycle 1 ms late", 1'000'000 },
        { "first cycle most of a period late", 5'000'000 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = drive(4000, [&](int n) { return n == 0 ? c.firstLate : lateness(n); });
        const std::int64_t limit = std::int64_t(kPeriod * kNanosPerFrame) / jackmidi::FrameMap::kSlewDivisor;
        for (std::size_t n = 1; n < run.starts.size(); ++n) {
            EXPECT_LE(moved(run, n), 1) << "cycle " << n << ": it never follows a late wake";
            EXPECT_GE(moved(run, n), -limit - 1) << "cycle " << n << ": it slews, never jumps";
        }
        // It ends on the earliest start the cycles showed (the pattern's earliest wake is 10 us
        // late), within a frame.
        EXPECT_NEAR(
            double(run.starts.back() - reportedStart(3999, 0)), c.firstLate ? 10'000.0 : 0.0, kNanosPerFrame);
    }
}

TEST(JackFrameMap, NotesAClockApartLandAClockApartInFramesUnderLateWakes)
{
    // Forty clocks at 120 beats per minute (1000 frames) from the first cycle on, which woke 4 ms
    // late: the map leaves it while they go out.
    std::vector<std::int64_t> stamps;
    for (int i = 0; i < 40; ++i)
        stamps.push_back(kEpoch + 5'000'000 + std::int64_t(i * 1000 * kNanosPerFrame));
    const Outcome run = drive(
        800, [](int n) { return n == 0 ? 4'000'000 : lateness(n); }, stamps);
    ASSERT_EQ(run.frames.size(), stamps.size());
    for (std::size_t i = 1; i < run.frames.size(); ++i)
        EXPECT_NEAR(double(run.frames[i] - run.frames[i - 1]), 1000.0, 1.0) << "clock " << i;
}

TEST(JackFrameMap, JumpsOnlyWhenStampsWouldGoOutEarlyOrTheServerIsFarBehind)
{
    struct Case {
        const char* name;
        std::int64_t shift; // from cycle 100 on, the server's starts move by this much
        bool jumps;
    };
    const Case cases[] = {
        { "the map more than the lead late", -(kPeriodNanos + 1'000'000), true },
        { "the map less than the lead late", -(kPeriodNanos - 1'000'000), false },
        { "the server 400 ms behind", 400'000'000, false },
        { "the server 600 ms behind", 600'000'000, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = drive(101, [&](int n) { return n < 100 ? 0 : c.shift; });
        if (c.jumps)
            EXPECT_EQ(run.starts[100], reportedStart(100, c.shift)) << "it starts again from the cycle";
        else
            EXPECT_LE(std::llabs(moved(run, 100)), kPeriodNanos / jackmidi::FrameMap::kSlewDivisor + 1);
    }
}

} // namespace
