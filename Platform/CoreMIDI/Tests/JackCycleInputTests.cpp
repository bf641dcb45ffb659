// What a call of the JACK backend's process callback passes on from one of our input ports, as a
// loaded server calls it: late for a cycle it has moved past, then again for the cycle it reported.

#include "JackCycleInput.h"
#include "JackProcessSeam.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

using Event = jackmidi::SeamEvent;

std::uint64_t digestOf(const std::vector<Event>& events)
{
    jackmidi::EventDigest digest;
    for (const Event& e : events)
        digest.add(e.frame, e.bytes.data(), e.bytes.size());
    return digest.value();
}

const std::vector<Event> kNone {};
const std::vector<Event> kPlay { { 0, { 0x90, 0x5E, 0x7F } }, { 1, { 0x90, 0x5E, 0x00 } } };
const std::vector<Event> kFader { { 0, { 0xE0, 0x70, 0x3A } } };

struct Call {
    jack_nframes_t cycleStart;
    const std::vector<Event>* events;
    bool passedOn;
};

struct Case {
    const char* name;
    std::vector<Call> calls;
};

TEST(JackCycleInput, AReportedCycleAgainPassesOnlyEventsNotYetPassedOn)
{
    const Case cases[] = {
        { "cycles in turn", { { 256, &kFader, true }, { 512, &kFader, true }, { 768, &kNone, true } } },
        // We were late: the source had already run the next cycle, and both calls read its output.
        { "the same input read twice", { { 512, &kPlay, true }, { 512, &kPlay, false } } },
        // The source was late, and with it we: the first call read its late output for the cycle
        // before, the second what it wrote for the cycle both calls report.
        { "the source's next output", { { 512, &kNone, true }, { 512, &kPlay, true } } },
        { "a late cycle's output, then the next", { { 512, &kFader, true }, { 512, &kPlay, true } } },
        { "the same events in the next cycle", { { 512, &kPlay, true }, { 768, &kPlay, true } } },
        { "a third call for the cycle",
            { { 512, &kFader, true }, { 512, &kPlay, true }, { 512, &kPlay, false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jackmidi::CycleInput input;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const Call& call = c.calls[i];
            EXPECT_EQ(input.isNew(call.cycleStart, digestOf(*call.events)), call.passedOn) << "call " << i;
        }
    }
}

TEST(JackCycleInput, TheDigestTellsFramesSizesAndBytesApart)
{
    const std::vector<std::vector<Event>> lists {
        {},
        { { 0, { 0xF8 } } },
        { { 1, { 0xF8 } } },
        { { 0, { 0xFA } } },
        { { 0, { 0xF8 } }, { 0, { 0xF8 } } },
        { { 0, { 0xF8, 0xF8 } } },
    };
    for (std::size_t a = 0; a < lists.size(); ++a)
        for (std::size_t b = a + 1; b < lists.size(); ++b)
            EXPECT_NE(digestOf(lists[a]), digestOf(lists[b])) << a << " and " << b;
    EXPECT_EQ(digestOf(kPlay), digestOf(kPlay));
}

TEST(JackCycleInput, AResetPortPassesOnWhatItFindsFirst)
{
    jackmidi::CycleInput input;
    EXPECT_TRUE(input.isNew(512, digestOf(kPlay)));
    input.reset();
    EXPECT_TRUE(input.isNew(512, digestOf(kPlay))) << "a port made anew for another source";
}

// The listener client's process callback itself, each call's cycle start and input given.
TEST(JackCycleInput, TheListenerCallbackPassesOnWhatARepeatedCycleBringsNew)
{
    using Passed = std::vector<std::pair<std::size_t, std::vector<Byte>>>; // input, bytes
    const Passed play { { 0, kPlay[0].bytes }, { 0, kPlay[1].bytes } };
    const Passed fader { { 0, kFader[0].bytes } };
    const Passed playOnSecond { { 1, kPlay[0].bytes }, { 1, kPlay[1].bytes } };
    struct Cycle {
        jack_nframes_t cycleStart;
        std::vector<std::vector<Event>> events; // by input
        Passed passed;
    };
    struct CallbackCase {
        const char* name;
        std::vector<Cycle> calls;
    };
    const CallbackCase cases[] = {
        { "the source's next output", { { 512, { kNone }, {} }, { 512, { kPlay }, play } } },
        { "a late cycle's output, then the next", { { 512, { kFader }, fader }, { 512, { kPlay }, play } } },
        { "the same input read twice", { { 512, { kPlay }, play }, { 512, { kPlay }, {} } } },
        { "the same events in the next cycle", { { 512, { kPlay }, play }, { 768, { kPlay }, play } } },
        // Each input keeps its own account: the second call reads the first's events again on
        // input 0, and the source's next output on input 1.
        { "new events on another input",
            { { 512, { kFader, kNone }, fader }, { 512, { kFader, kPlay }, playOnSecond } } },
    };
    for (const CallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        jackmidi::ListenerCycleForTesting listener(c.calls.front().events.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const Cycle& call = c.calls[i];
            Passed passed;
            for (auto& p : listener.call(call.cycleStart, call.events))
                passed.emplace_back(p.input, std::move(p.bytes));
            EXPECT_EQ(passed, call.passed) << "call " << i;
        }
    }
}

} // namespace
