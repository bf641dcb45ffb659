// The round trip of an immediate send from our output port back to our input port, through a
// small through client on a private JACK server, against the outside MIDI latency tool over the
// same through client on the same server in the same run: "ratio_to_latency_tool" (target: at
// most 2), from the send call to the read procedure. (The packets' time stamps are no measure
// here: they follow the dummy server's frame count, which runs behind the host clock under load.)
//
// The server runs 1024-frame periods: at shorter ones the dummy driver's late cycles make the
// tool lose messages on a loaded machine.

#include <JackServer.h>
#include <JackThroughClient.h>
#include <MIDIObjectNames.h>

#include <CoreMIDI/CoreMIDI.h>
#include <mach/mach_time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

constexpr unsigned kRate = 48000;
constexpr unsigned kPeriod = 1024;
constexpr int kRoundTrips = 100;

// The tool's average round trip in milliseconds over the through client; it gives up on a
// message lost to a late cycle, so it gets three tries.
double toolRoundTripMs()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::FILE* tool = popen("jack_midi_latency_test -s 100 -t 5 Thru:in Thru:out 2>&1", "r");
        if (!tool)
            throw std::runtime_error("cannot run jack_midi_latency_test");
        std::string output;
        char chunk[4096];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, tool))
            output.append(chunk, n);
        pclose(tool);
        std::smatch average;
        if (std::regex_search(output, average, std::regex(R"(Average latency: ([0-9.]+) ms)")))
            return std::stod(average[1].str());
    }
    throw std::runtime_error("jack_midi_latency_test never finished a run");
}

struct Arrival {
    std::mutex lock;
    std::condition_variable arrived;
    int count = 0;
    MIDITimeStamp calledAt = 0;

    static void read(const MIDIPacketList* list, void* refCon, void*)
    {
        const MIDITimeStamp now = mach_absolute_time();
        auto* self = static_cast<Arrival*>(refCon);
        const std::lock_guard<std::mutex> guard(self->lock);
        self->calledAt = now;
        self->count += int(list->numPackets);
        self->arrived.notify_all();
    }
};

struct Server {
    lwtest::JackServer jack;
    std::string why;
    Server()
    {
        if (!jack.start(why, kRate, kPeriod))
            throw std::runtime_error("no private JACK server: " + why);
    }
};

void BM_RoundTripAgainstLatencyTool(benchmark::State& state)
{
    static Server server; // one server for every repetition; stopped at exit
    lwtest::JackThroughClient through;
    double toolMs = 0, oursMs = 0;
    for (auto _ : state) {
        toolMs = toolRoundTripMs();
        through.disconnectAll();

        MIDIClientRef client = 0;
        MIDIPortRef inPort = 0, outPort = 0;
        Arrival arrival;
        MIDIClientCreate(CFSTR("Round Trip"), nullptr, nullptr, &client);
        MIDIInputPortCreate(client, CFSTR("Input Port"), Arrival::read, &arrival, &inPort);
        MIDIOutputPortCreate(client, CFSTR("Output Port"), &outPort);
        const MIDIEndpointRef throughIn
            = lwtest::waitForEndpoint(MIDIGetNumberOfDestinations, MIDIGetDestination, "in", "Thru");
        const MIDIEndpointRef throughOut
            = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", "Thru");
        MIDIPortConnectSource(inPort, throughOut, nullptr);

        alignas(8) Byte buffer[64];
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        const Byte note[] = { 0x90, 0x3C, 0x40 };
        MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, sizeof note, note);
        // Answers the call-to-callback time of one send; false when nothing came.
        const auto roundTrip = [&](double& calledMs) {
            std::unique_lock<std::mutex> guard(arrival.lock);
            const int before = arrival.count;
            const MIDITimeStamp sentAt = mach_absolute_time();
            MIDISend(outPort, throughIn, list);
            if (!arrival.arrived.wait_for(
                    guard, std::chrono::seconds(2), [&] { return arrival.count > before; }))
                return false;
            calledMs = double(arrival.calledAt - sentAt) / 1e6;
            return true;
        };
        // The first send makes our port to the through client; the connections settle meanwhile.
        double ignored = 0;
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!roundTrip(ignored))
            if (std::chrono::steady_clock::now() > settle)
                throw std::runtime_error("nothing came back through the through client");

        // Sends at every phase of the cycle, as a program's would.
        std::mt19937 random(11);
        std::uniform_int_distribution<int> phaseMicros(0, int(kPeriod * 1000000ull / kRate));
        double calledSum = 0;
        for (int i = 0; i < kRoundTrips; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(phaseMicros(random)));
            double calledMs = 0;
            if (!roundTrip(calledMs))
                throw std::runtime_error("a send never came back");
            calledSum += calledMs;
        }
        oursMs = calledSum / kRoundTrips;
        MIDIClientDispose(client);
        through.disconnectAll();
    }
    state.counters["round_trip_ms"] = oursMs;
    state.counters["tool_round_trip_ms"] = toolMs;
    state.counters["ratio_to_latency_tool"] = oursMs / toolMs;
}

} // namespace

BENCHMARK(BM_RoundTripAgainstLatencyTool)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
