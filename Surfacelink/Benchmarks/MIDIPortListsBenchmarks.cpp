// Building the port lists with their names, as the configuration panel does when it opens: 256
// loopback endpoints (128 interfaces of one source and one destination, each connected to an
// external box), connected names and offline ports on. The figure is the ratio to one 60 Hz
// display frame, the most a panel may take before it opens with a visible pause (target under 1).

#include "QZMIDIPortLists.h"

#include <CoreMIDI/MIDILoopback.h>

#include <benchmark/benchmark.h>

#include <string>

namespace
{

constexpr double kDisplayFrameSeconds = 1.0 / 60.0;

SInt32 uniqueIDOf(MIDIObjectRef object)
{
    SInt32 id = 0;
    MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
    return id;
}

void BM_PortListsWithNames(benchmark::State& state)
{
    midiloopback::reset();
    for (int i = 0; i < 128; ++i) {
        const std::string n = std::to_string(i);
        const MIDIEntityRef entity
            = midiloopback::addEntity(midiloopback::addDevice("Interface " + n), "Port " + n);
        const MIDIEndpointRef source = midiloopback::addSource(entity, "Port " + n + " In");
        const MIDIEndpointRef destination = midiloopback::addDestination(entity, "Port " + n + " Out");
        const MIDIDeviceRef box = midiloopback::addDevice("Desk " + n, true);
        midiloopback::setConnectionUniqueIDs(source, { uniqueIDOf(box) });
        midiloopback::setConnectionUniqueIDs(destination, { uniqueIDOf(box) });
    }
    for (auto _ : state) {
        QZMIDIPortLists lists;
        lists.setIncludeConnectedDeviceNames(true);
        lists.setIncludeOfflinePorts(true);
        CFScoped<CFArrayRef> inputs = lists.inputPorts();
        CFScoped<CFArrayRef> outputs = lists.outputPorts();
        if (CFArrayGetCount(inputs.get()) + CFArrayGetCount(outputs.get()) != 256)
            state.SkipWithError("not every endpoint was listed");
        benchmark::DoNotOptimize(outputs.get());
    }
    // Elapsed time over (iterations x frame): the share of one display frame a build takes.
    state.counters["ratio_to_frame"] = benchmark::Counter(double(state.iterations()) * kDisplayFrameSeconds,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    midiloopback::reset();
}
BENCHMARK(BM_PortListsWithNames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
