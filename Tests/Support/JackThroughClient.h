#pragma once
// A JACK client "Thru" that copies what reaches its MIDI input "in" to its output "out", at the
// same frames, in the same cycle: a direct port connection for latency comparisons.

#include <CoreFoundation/JackCycleOrder.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstdint>
#include <stdexcept>

namespace lwtest
{

class JackThroughClient
{
public:
    JackThroughClient()
    {
        m_client = jack_client_open("Thru", JackNoStartServer, nullptr);
        if (!m_client)
            throw std::runtime_error("the through client could not join the server");
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(m_client, process, this);
        if (!m_in || !m_out || jack_activate(m_client) != 0)
            throw std::runtime_error("the through client could not start");
    }
    ~JackThroughClient() { jack_client_close(m_client); }
    JackThroughClient(const JackThroughClient&) = delete;
    JackThroughClient& operator=(const JackThroughClient&) = delete;

    // Drops every connection of the through client's ports.
    void disconnectAll()
    {
        jack_port_disconnect(m_client, m_in);
        jack_port_disconnect(m_client, m_out);
    }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        auto* self = static_cast<JackThroughClient*>(arg);
        void* in = jack_port_get_buffer(self->m_in, frames);
        void* out = jack_port_get_buffer(self->m_out, frames);
        jack_midi_clear_buffer(out);
        const std::uint32_t count = jack_midi_get_event_count(in);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) == 0)
                jack_midi_event_write(out, event.time, event.buffer, event.size);
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in = nullptr;
    jack_port_t* m_out = nullptr;
};

} // namespace lwtest
