// The JACK device: one client per process. The process callback is the I/O thread; an xrun
// becomes a processor overload, a server shutdown stops the device, a buffer-size change is
// reported as 'fsiz', a rate change as 'nsrt' and 'sfmt', a physical port coming or going as
// 'slay'. Cycle host times come from jack_get_cycle_times, whose clock is the
// host clock (CLOCK_MONOTONIC) in microseconds. The device has as many channels each way as the
// server has physical ports (two when it has none), up to kMaxChannels.
//
// The client is activated at the first start and stays active until the device is closed: a
// stop only silences it, so the connections the user made to its ports last. At that first
// start its outputs are connected to the physical playback ports, unless they are connected
// already or LOOPWRIGHT_JACK_CONNECT is "none".

#include "AudioDevice.h"
#include <CoreFoundation/JackCycleOrder.h>

#include <CoreFoundation/ProgramName.h>

#include <jack/jack.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace coreaudio
{

namespace
{

constexpr UInt32 kMaxChannels = 32;
constexpr UInt32 kChannelsWithoutPorts = 2;

void quietFree(const char** ports)
{
    if (ports)
        jack_free(ports);
}

UInt32 physicalPortCount(jack_client_t* client, unsigned long direction)
{
    const char** ports
        = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    UInt32 count = 0;
    while (ports && ports[count] && count < kMaxChannels)
        ++count;
    quietFree(ports);
    return count == 0 ? kChannelsWithoutPorts : count;
}

void quiet(const char*) { }

class JackDevice final : public Device
{
public:
    JackDevice(AudioDeviceID id, jack_client_t* client, std::string server)
        : Device(id)
        , m_client(client)
        , m_server(std::move(server))
        // Our outputs feed the server's playback ports, which are inputs to it.
        , m_outChannels(physicalPortCount(client, JackPortIsInput))
        , m_inChannels(physicalPortCount(client, JackPortIsOutput))
    {
        for (UInt32 c = 0; c < m_outChannels; ++c) {
            const std::string out = "out_" + std::to_string(c + 1);
            m_out[c] = jack_port_register(
                client, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
        }
        for (UInt32 c = 0; c < m_inChannels; ++c) {
            const std::string in = "in_" + std::to_string(c + 1);
            m_in[c] = jack_port_register(
                client, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
        }
        outList()->mNumberBuffers = m_outChannels;
        inList()->mNumberBuffers = m_inChannels;
        m_rate.store(Float64(jack_get_sample_rate(client)));
        m_bufferFrames.store(jack_get_buffer_size(client));
        jack_set_process_callback(client, &JackDevice::process, this);
        jack_set_xrun_callback(client, &JackDevice::xrun, this);
        jack_set_buffer_size_callback(client, &JackDevice::bufferSize, this);
        jack_set_sample_rate_callback(client, &JackDevice::sampleRateChanged, this);
        jack_set_port_registration_callback(client, &JackDevice::portRegistered, this);
        jack_on_shutdown(client, &JackDevice::shutdown, this);
    }
    ~JackDevice() override
    {
        // A client whose server shut down stays open: libjack crashes closing one once another
        // server has come and gone in the process.
        if (!m_dead.load())
            jack_client_close(m_client);
    }

    std::string uid() const override { return "jack:" + m_server; }
    std::string name() const override { return "JACK (" + m_server + ")"; }
    bool alive() const override { return !m_dead.load(); }
    UInt32 channels(bool input) const override { return input ? m_inChannels : m_outChannels; }
    std::string channelName(bool input, UInt32 channel) const override
    {
        jack_port_t* port
            = channel >= 1 && channel <= channels(input) ? (input ? m_in : m_out)[channel - 1] : nullptr;
        const char* name = port ? jack_port_short_name(port) : nullptr;
        return name ? name : Device::channelName(input, channel);
    }
    Float64 sampleRate() const override { return m_rate.load(); }
    std::vector<AudioValueRange> availableSampleRates() const override
    {
        return { { sampleRate(), sampleRate() } };
    }
    OSStatus setSampleRate(Float64 rate) override
    {
        return rate == sampleRate() ? OSStatus(noErr)
                                    : OSStatus(kAudioDeviceUnsupportedFormatError); // the server's choice
    }
    UInt32 bufferFrameSize() const override { return m_bufferFrames.load(); }
    AudioValueRange bufferFrameSizeRange() const override { return { 16.0, 4096.0 }; }
    OSStatus setBufferFrameSize(UInt32 frames) override
    {
        if (m_dead.load())
            return kAudioHardwareBadDeviceError;
        if (frames < 16 || frames > 4096 || (frames & (frames - 1)) != 0)
            return kAudioHardwareIllegalOperationError;
        return jack_set_buffer_size(m_client, frames) == 0 ? OSStatus(noErr)
                                                           : OSStatus(kAudioHardwareUnspecifiedError);
    }
    UInt32 latencyFrames(bool input) const override
    {
        jack_latency_range_t range { 0, 0 };
        jack_port_get_latency_range(
            input ? m_in[0] : m_out[0], input ? JackCaptureLatency : JackPlaybackLatency, &range);
        return range.max;
    }

protected:
    OSStatus startHardware() override
    {
        if (m_dead.load())
            return kAudioHardwareBadDeviceError;
        resetSampleTime();
        if (m_activated)
            return noErr;
        if (jack_activate(m_client) != 0)
            return kAudioHardwareUnspecifiedError;
        m_activated = true;
        if (connectsToPhysicalPorts())
            connectOutputsToPhysicalPorts();
        return noErr;
    }
    // The process callback renders silence while the device is stopped; deactivating would
    // drop every connection of its ports, and could not be done from the process thread, where a
    // procedure's stop of its own device ends.
    void stopHardware() override { }

private:
    AudioBufferList* outList() { return reinterpret_cast<AudioBufferList*>(m_outStorage); }

    // Whether the first start connects the outputs: not when the user asked for none, nor when
    // someone connected them already.
    bool connectsToPhysicalPorts() const
    {
        const char* choice = std::getenv("LOOPWRIGHT_JACK_CONNECT");
        if (choice && std::strcmp(choice, "none") == 0)
            return false;
        for (UInt32 c = 0; c < m_outChannels; ++c)
            if (jack_port_connected(m_out[c]) > 0)
                return false;
        return true;
    }

    // Best effort: outputs to the first physical playback ports.
    void connectOutputsToPhysicalPorts()
    {
        if (const char** ports = jack_get_ports(
                m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
            for (UInt32 c = 0; c < m_outChannels && ports[c]; ++c)
                jack_connect(m_client, jack_port_name(m_out[c]), ports[c]);
            jack_free(ports);
        }
    }
    AudioBufferList* inList() { return reinterpret_cast<AudioBufferList*>(m_inStorage); }

    // JACK's process thread: our I/O thread.
    static int process(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        auto* self = static_cast<JackDevice*>(arg);
        AudioBufferList* out = self->outList();
        AudioBufferList* in = self->inList();
        for (UInt32 c = 0; c < self->m_outChannels; ++c)
            out->mBuffers[c]
                = { 1, frames * UInt32(sizeof(Float32)), jack_port_get_buffer(self->m_out[c], frames) };
        for (UInt32 c = 0; c < self->m_inChannels; ++c)
            in->mBuffers[c]
                = { 1, frames * UInt32(sizeof(Float32)), jack_port_get_buffer(self->m_in[c], frames) };
        jack_nframes_t currentFrames = 0;
        jack_time_t currentMicros = 0, nextMicros = 0;
        float periodMicros = 0;
        UInt64 hostTime = 0;
        if (jack_get_cycle_times(self->m_client, &currentFrames, &currentMicros, &nextMicros, &periodMicros)
            == 0)
            hostTime = UInt64(currentMicros) * 1000;
        if (self->running()) {
            self->runCycle(frames, hostTime, in, out);
        } else {
            for (UInt32 c = 0; c < self->m_outChannels; ++c)
                std::memset(out->mBuffers[c].mData, 0, frames * sizeof(Float32));
        }
        return 0;
    }

    static int xrun(void* arg)
    {
        static_cast<JackDevice*>(arg)->reportOverload();
        return 0;
    }

    static int bufferSize(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackDevice*>(arg);
        if (self->m_bufferFrames.exchange(frames) != frames)
            self->reportChange(kAudioDevicePropertyBufferFrameSize);
        return 0;
    }

    static int sampleRateChanged(jack_nframes_t rate, void* arg)
    {
        auto* self = static_cast<JackDevice*>(arg);
        if (self->m_rate.exchange(Float64(rate)) != Float64(rate)) {
            self->reportChange(kAudioDevicePropertyNominalSampleRate);
            self->reportChange(kAudioDevicePropertyStreamFormat);
        }
        return 0;
    }

    // The server's physical ports are the device's channels: one coming or going changes the
    // layout the device offers. Our own ports are not physical.
    static void portRegistered(jack_port_id_t port, int, void* arg)
    {
        auto* self = static_cast<JackDevice*>(arg);
        jack_port_t* p = jack_port_by_id(self->m_client, port);
        if (p && (jack_port_flags(p) & JackPortIsPhysical) != 0)
            self->reportChange(kAudioDevicePropertyStreamConfiguration);
    }

    static void shutdown(void* arg)
    {
        auto* self = static_cast<JackDevice*>(arg);
        self->m_dead.store(true);
        self->reportChange(kAudioDevicePropertyDeviceIsAlive);
        self->hardwareStopped();
    }

    jack_client_t* m_client;
    std::string m_server;
    const UInt32 m_outChannels;
    const UInt32 m_inChannels;
    jack_port_t* m_out[kMaxChannels] = {};
    jack_port_t* m_in[kMaxChannels] = {};
    alignas(AudioBufferList) unsigned char m_outStorage[AudioBufferListByteSize(kMaxChannels)] = {};
    alignas(AudioBufferList) unsigned char m_inStorage[AudioBufferListByteSize(kMaxChannels)] = {};
    std::atomic<Float64> m_rate { 48000.0 };
    std::atomic<UInt32> m_bufferFrames { 1024 };
    std::atomic<bool> m_dead { false };
    bool m_activated = false; // under the device's I/O-procedure lock
};

} // namespace

std::shared_ptr<Device> makeJackDevice(AudioDeviceID id, const std::string& server)
{
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status {};
    if (!server.empty()) {
        jack_client_t* client = jack_client_open(program::name().c_str(),
            JackOptions(JackNoStartServer | JackServerName), &status, server.c_str());
        return client ? std::make_shared<JackDevice>(id, client, server) : nullptr;
    }
    jack_client_t* client = jack_client_open(program::name().c_str(), JackNoStartServer, &status);
    if (!client)
        return nullptr;
    const char* fallback = std::getenv("JACK_DEFAULT_SERVER");
    return std::make_shared<JackDevice>(id, client, fallback && *fallback ? fallback : "default");
}

} // namespace coreaudio
