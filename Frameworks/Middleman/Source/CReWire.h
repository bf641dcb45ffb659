#pragma once
// CReWire: the process-wide ReWire publisher. Only its active flag and the fields of the shared
// record the transport writes and reads are here; the shared memory and the party's callbacks
// come with the publisher itself.

#include <atomic>
#include <cstdint>

class CReWire
{
public:
    static CReWire& sharedInstance();

    // The transport and the output device follow the publisher while it is active; the
    // generic pull sets and clears it. Any thread.
    bool isActive() const { return m_active.load(std::memory_order_acquire); }
    void setActive(bool active) { m_active.store(active, std::memory_order_release); }

    // The record's transport fields: running 1 or 0, the locate in 1/15360 beat, and the party's
    // tempo in thousandths of a beat per minute.
    void setRunning(std::int32_t running);
    std::int32_t running() const { return m_running.load(); }
    void setLocatePosition(std::int32_t position);
    std::int32_t locatePosition() const { return m_locatePosition.load(); }
    std::uint32_t tempoMilli() const { return m_tempoMilli.load(); }
    void setTempoMilli(std::uint32_t tempoMilli) { m_tempoMilli.store(tempoMilli); }

    // Ties the publisher's audio to the current engine when it is active.
    void connect();

private:
    CReWire() = default;
    std::atomic<bool> m_active { false };
    std::atomic<std::int32_t> m_running { -1 };
    std::atomic<std::int32_t> m_locatePosition { -1 };
    std::atomic<std::uint32_t> m_tempoMilli { 120000 };
};
