// Encoding a full refresh of an 8-strip Mackie Control (the reset, then every strip's lights,
// fader, ring and label, the master fader and the bank digits), against the time the same bytes
// take on a MIDI cable at 31.25 kbit/s, ten bits a byte: the link's own limit.
// "encode_per_cable" is the encoding time over the cable time, a plain fraction (target: under
// 0.01; the console shows it with an SI prefix and a trailing "s"); "refresh_bytes" the bytes one
// refresh sends. A copy of the same bytes is timed beside it as "memcpy_per_cable".

#include "QZMackieControl.h"

#include <BenchmarkSupport.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

using namespace QZControlSurface;
using namespace QZControlSurface::Devices;

constexpr double kCableSecondsPerByte = 10.0 / 31250.0;

// A host of 8 tracks, each with its values set.
class Host : public DefaultClient
{
public:
    std::uint32_t CountTracks() override { return 8; }
    float GetMasterLevel() override { return 0.8f; }
    float GetTrackLevel(TrackIndex track) override { return 0.1f * float(track + 1); }
    float GetTrackPan(TrackIndex track) override { return 0.125f * float(track); }
    bool GetTrackMute(TrackIndex track) override { return track % 2 == 0; }
    bool GetTrackSolo(TrackIndex track) override { return track % 3 == 0; }
    bool GetTrackRecordArm(TrackIndex track) override { return track == 5; }
    bool GetTrackSelect(TrackIndex track) override { return track == 2; }
    bool GetTrackLabel(TrackIndex track, char* buffer, int capacity) override
    {
        const std::string text = "Track " + std::to_string(track + 1);
        std::snprintf(buffer, std::size_t(capacity), "%s", text.c_str());
        return true;
    }
};

// Keeps what a refresh sends instead of sending it.
class Collecting : public MackieControl
{
public:
    Collecting()
        : MackieControl(kMackieControlID)
    {
    }
    std::vector<Byte> bytes;
    bool keep = true;

protected:
    void Transmit() override
    {
        const MIDIPacketList* list = TransmitList().List();
        const MIDIPacket* packet = &list->packet[0];
        for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
            if (keep)
                bytes.insert(bytes.end(), packet->data, packet->data + packet->length);
        benchmark::DoNotOptimize(list);
        TransmitList().Reset();
    }
};

void BM_FullRefresh(benchmark::State& state)
{
    Host host;
    Collecting device;
    device.SetClient(&host, false);
    device.bytes.clear();
    device.RefreshTracks(true);
    const std::size_t refreshBytes = device.bytes.size();
    device.keep = false;
    for (auto _ : state)
        device.RefreshTracks(true);
    const double cableSeconds = double(refreshBytes) * kCableSecondsPerByte;
    state.counters["refresh_bytes"] = double(refreshBytes);
    state.counters["encode_per_cable"] = benchmark::Counter(
        cableSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    device.SetClient(nullptr, false);
}
BENCHMARK(BM_FullRefresh)->Unit(benchmark::kMicrosecond);

// The same number of bytes copied, as a floor for any encoding of them.
void BM_CopyOfTheRefreshBytes(benchmark::State& state)
{
    Host host;
    Collecting device;
    device.SetClient(&host, false);
    device.RefreshTracks(true);
    const std::vector<Byte> source = device.bytes;
    std::vector<Byte> target(source.size());
    for (auto _ : state) {
        lwtest::opaqueMemcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.counters["memcpy_per_cable"] = benchmark::Counter(double(source.size()) * kCableSecondsPerByte,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    device.SetClient(nullptr, false);
}
BENCHMARK(BM_CopyOfTheRefreshBytes);

} // namespace
