// The round trip of a surface through the library: jack_midi_latency_test plays into a MIDI device
// that echoes every message it decodes straight back, on a private JACK server, against the same
// tool over a JACK through client (a direct port connection) in the same run. Figures in JACK
// periods as the tool counts frames: "through_device_periods", "direct_periods" and
// "difference_periods" (target: at most two), with "ratio_to_direct". The through client copies at
// the frame it got, one period later for the tool; the echo goes out at the start of the next
// cycle, so it can count less than a period.
//
// 1024-frame periods: at shorter ones the dummy driver's late cycles make the tool lose messages
// on a loaded machine.

#include "QZMIDIDevice.h"

#include <JackServer.h>
#include <JackThroughClient.h>
#include <MIDIObjectNames.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

using namespace QZControlSurface;
using QZMIDIUtilities::MIDIEventList;

constexpr unsigned kRate = 48000;
constexpr unsigned kPeriod = 1024;

// Sends back every message it decodes, from the MIDI receive thread.
class EchoSurface : public MIDIDevice
{
public:
    std::uint32_t SupportedTrackCount() override { return 0; }
    using MIDIDevice::Transmit;
    void HandleCompleteMessage(MIDITimeStamp, std::uint16_t length, const Byte* bytes) override
    {
        TransmitList().AddEvent(0, length, bytes);
        Transmit();
    }

protected:
    void UpdateMute(std::uint32_t, bool, MIDIEventList&) override { }
    void UpdateSolo(std::uint32_t, bool, MIDIEventList&) override { }
    void UpdateLevel(std::uint32_t, float, MIDIEventList&) override { }
    void UpdatePan(std::uint32_t, float, MIDIEventList&) override { }
    void UpdateMasterLevel(float, MIDIEventList&) override { }
    void UpdateRecord(bool, MIDIEventList&) override { }
    void UpdatePlay(bool, MIDIEventList&) override { }
    void UpdatePause(bool, MIDIEventList&) override { }
    void UpdateStop(bool, MIDIEventList&) override { }
    void UpdateFastForward(bool, MIDIEventList&) override { }
    void UpdateRewind(bool, MIDIEventList&) override { }
    void UpdateTrackBankOffset(unsigned) override { }
};

// Runs the latency tool with arguments and answers everything it printed, once it is done.
std::future<std::string> runTool(const std::string& arguments)
{
    return std::async(std::launch::async, [arguments] {
        std::FILE* tool = popen(("jack_midi_latency_test -s 100 -t 5 " + arguments + " 2>&1").c_str(), "r");
        if (!tool)
            throw std::runtime_error("cannot run jack_midi_latency_test");
        std::string output;
        char chunk[4096];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, tool))
            output.append(chunk, n);
        pclose(tool);
        return output;
    });
}

// The average round trip in periods the tool reported.
double averagePeriods(const std::string& output)
{
    std::smatch average;
    if (!std::regex_search(
            output, average, std::regex(R"(Average latency: [0-9.]+ ms \(([0-9.]+) frames\))")))
        throw std::runtime_error("the latency tool gave up: " + output);
    return std::stod(average[1].str()) / kPeriod;
}

double directPeriods()
{
    lwtest::JackThroughClient through;
    return averagePeriods(runTool("Thru:in Thru:out").get());
}

double throughDevicePeriods()
{
    std::future<std::string> tool = runTool("");
    const MIDIEndpointRef toolIn = lwtest::waitForEndpoint(
        MIDIGetNumberOfDestinations, MIDIGetDestination, "in", "jack_midi_latency_test");
    const MIDIEndpointRef toolOut
        = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", "jack_midi_latency_test");
    auto device = std::make_unique<EchoSurface>();
    // The tool starts once both of its ports are connected, and our port to it is made by the
    // first send: send a clock byte, which the tool ignores while it waits, before the input.
    if (device->ConnectToDestination(toolIn, 0, 0) != 0)
        throw std::runtime_error("cannot reach the tool's input");
    device->TransmitList().AddEvent(0, 1, 0xF8);
    device->Transmit();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (device->ConnectToSource(toolOut, 0) != 0)
        throw std::runtime_error("cannot hear the tool's output");
    // The port to the tool's input is left unconnected when it is made before the tool listens.
    if (std::system("jack_connect 'Loopwright MIDI:Output port' jack_midi_latency_test:in >/dev/null 2>&1")
        == -1)
        throw std::runtime_error("cannot run jack_connect");
    return averagePeriods(tool.get());
}

struct Server {
    lwtest::JackServer jack;
    std::string why;
    MIDIClientRef watch = 0;
    Server()
    {
        if (!jack.start(why, kRate, kPeriod))
            throw std::runtime_error("no private JACK server: " + why);
        // Opens the MIDI layer's JACK connection, so the tool's ports are seen.
        MIDIClientCreate(CFSTR("Watch"), nullptr, nullptr, &watch);
    }
};

void BM_SurfaceRoundTripAgainstDirectConnection(benchmark::State& state)
{
    static Server server; // one server for every repetition; stopped at exit
    double direct = 0, ours = 0;
    for (auto _ : state) {
        direct = directPeriods();
        ours = throughDevicePeriods();
    }
    state.counters["through_device_periods"] = ours;
    state.counters["direct_periods"] = direct;
    state.counters["difference_periods"] = ours - direct;
    state.counters["ratio_to_direct"] = ours / direct;
}

} // namespace

BENCHMARK(BM_SurfaceRoundTripAgainstDirectConnection)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
