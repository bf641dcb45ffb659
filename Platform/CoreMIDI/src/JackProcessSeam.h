#pragma once
// Lets a test run the process callback of the JACK backend's client that listens to outside
// sources, with no server: each call's cycle start and the events at each port are the test's,
// and what the callback passes on is taken from its queue to the control thread.

#include <CoreMIDI/MIDIServices.h>

#include <jack/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace jackmidi
{

struct SeamEvent {
    std::uint32_t frame = 0; // in the cycle
    std::vector<Byte> bytes;
};

class ListenerCycleForTesting
{
public:
    // A backend of its own whose listener has `inputs` ports, each listening to a source of its own.
    explicit ListenerCycleForTesting(std::size_t inputs);
    ~ListenerCycleForTesting();
    ListenerCycleForTesting(const ListenerCycleForTesting&) = delete;
    ListenerCycleForTesting& operator=(const ListenerCycleForTesting&) = delete;

    struct Passed {
        std::size_t input = 0;
        std::vector<Byte> bytes;
    };
    // One call of the callback that reports a cycle starting at cycleStart (frames), with
    // events[i] at input i: what it passed on, in order.
    std::vector<Passed> call(jack_nframes_t cycleStart, const std::vector<std::vector<SeamEvent>>& events);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace jackmidi
