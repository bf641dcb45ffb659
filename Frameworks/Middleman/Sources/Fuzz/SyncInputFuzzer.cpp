// libFuzzer target: any bytes as one MIDI packet reaching the sync input from a source. The first
// byte picks the program's state (playing, the source, a loop fold); the rest is the packet. The
// parser reads only within the packet and the state stays usable: the next packet, a tick and a
// chase run on it.

#include "CSync.h"

#include <PreferenceKeys.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{

class QuietHost : public SyncHost
{
public:
    bool playing = false;
    bool loop = false;
    bool hasConfiguration() override { return true; }
    double playheadLocation() override { return 1.0; }
    double playheadLocationSeconds() override { return 0.5; }
    double displayPlayheadLocation() override { return 1.0; }
    bool hasEngine() override { return true; }
    double timelinePositionSeconds() override { return 0.5; }
    double timelinePosition() override { return 1.0; }
    std::uint64_t transportHostTime() override { return playing ? 1 : 0; }
    void setStartHostTime(std::uint64_t) override { }
    bool hasModel() override { return true; }
    double beatsToSeconds(double beats) override { return beats * 0.5; }
    double secondsToBeats(double seconds) override { return seconds * 2.0; }
    bool loopTransport() override { return loop; }
    void loopRange(double& start, double& end) override { start = end = 0.0; }
    double audibleDuration() override { return 3.0; }
    bool incomingSyncEnabled() override { return true; }
    bool sequencerPlaying() override { return playing; }
    bool inAPBLoop() override { return loop; }
    double mainTimelineLoopOffset() override { return 0.0; }
    void realign(double) override { }
    void requestSetPlayhead(double) override { }
    void requestStartTransport() override { }
    void requestStopTransport() override { }
    void postMTCMessage(std::uint64_t hostTime, double seconds) override
    {
        lastHostTime = hostTime;
        lastSeconds = seconds;
    }
    std::int64_t intPreference(const QString& key) override
    {
        return key == kMIDITimeCodeFrameRateKey ? 29 : 0;
    }
    bool boolPreference(const QString& key) override
    {
        return key == kMIDIClockReceiveEnableKey || key == kMIDITimeCodeReceiveEnableKey;
    }
    QString stringPreference(const QString&) override { return QStringLiteral("00:00:10:00"); }

    std::uint64_t lastHostTime = 0;
    double lastSeconds = 0.0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    QuietHost host;
    host.playing = data[0] & 1;
    host.loop = data[0] & 2;
    const MIDIEndpointRef source = (data[0] >> 2) & 3;
    CSync sync(&host);
    // Every length down to the bytes there are: the packet alone, then again after itself.
    const auto packet = std::make_unique<Byte[]>(size - 1);
    for (std::size_t i = 1; i < size; ++i)
        packet[i - 1] = data[i];
    sync.handlePacket(1'000'000'000, packet.get(), size - 1, source);
    sync.handlePacket(0, packet.get(), size - 1, source);
    sync.measure();
    sync.chase(host.lastHostTime, host.lastSeconds);
    return 0;
}
