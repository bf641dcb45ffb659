#pragma once
// CReWire: the process-wide ReWire publisher. It shares the transport with another party through
// a ReWireSharedRecord in the named shared memory "/tmp/ReWireMemory" (mode 0600), or through a
// private record when that cannot be had; while the party runs it chases the party's tempo and
// renders the engine's mix into its buffers through the pulled output unit's entry point. The
// party's driver (not part of this program) calls dispatch, tempoChanged and sampleRateChanged,
// all on one thread of its own.

#include "ReWireSharedRecord.h"

#include <CSharedMemory.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The record's owner: the private record, always made, and the shared one when it maps. The
// callbacks here are the base's own: running writes a test signal into the buffers.
class CReWireIPCServer
{
public:
    CReWireIPCServer();
    virtual ~CReWireIPCServer();
    CReWireIPCServer(const CReWireIPCServer&) = delete;
    CReWireIPCServer& operator=(const CReWireIPCServer&) = delete;

    // value: 0 stopped, -1 party gone, else the frame count of a running cycle.
    virtual void dispatch(std::int32_t value);
    virtual void partyGone() { }
    virtual void stopped() { }
    // A 50 Hz sawtooth into buffer 0 and a 75 Hz one into buffer 1, phases kept between calls.
    virtual void running(std::int32_t frames);
    virtual void tempoChanged() { }
    virtual void sampleRateChanged() { }

    // Maps a new shared object under memoryName() and uses it, or the private record (with one
    // logged warning per failure) when it cannot be opened or mapped. A record replaced here is
    // unmapped once no reader holds it, here or at a later reopen. One thread at a time.
    void reopen();
    // Calls f with the record in use (the shared one, or the private one), which stays mapped
    // until f returns. Any thread: no lock, no allocation.
    template <class F> decltype(auto) withRecord(F&& f) const
    {
        const Reader reader(*this);
        return f(*reader.slot->fields);
    }
    // The record in use, for the thread that reopens (and tests): another thread may see it
    // unmapped by a reopen, and reads through withRecord instead.
    ReWireSharedRecord& record() const { return *m_current.load(std::memory_order_acquire)->fields; }
    bool usesSharedMemory() const
    {
        return withRecord([this](const ReWireSharedRecord& r) { return &r != &m_private.fields(); });
    }
    // The buffers audio is rendered into; the party cannot reach them.
    ReWireRecord& privateRecord() { return m_private; }

    // The name the next reopen maps; "/tmp/ReWireMemory" unless changed (tests give their own).
    static void setMemoryName(const std::string& name);
    static std::string memoryName();

private:
    // One record that readers may hold: a mapping of a shared object, or the private record
    // (no mapping). Slots live as long as the server, so that a late reader's count never
    // lands in freed memory.
    struct Slot {
        std::atomic<std::int32_t> readers { 0 };
        ReWireSharedRecord* fields = nullptr;
        rurize::CSharedMemory::Mapping mapping;
    };
    // Marks the current slot as read while it lives: a reopen does not unmap a slot so marked.
    struct Reader {
        explicit Reader(const CReWireIPCServer& server);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        Slot* slot;
    };
    // Under m_reopenMutex: unmaps the replaced records no reader holds.
    void unmapUnreadRecords();

    ReWireRecord m_private;
    rurize::CSharedMemoryRef m_memory; // keeps the name of the shared record in use
    std::mutex m_reopenMutex;
    std::vector<std::unique_ptr<Slot>> m_slots; // [0] the private record
    std::atomic<Slot*> m_current;
    float m_phase[2] = { 0.0f, 0.0f };
};

class CReWire final : public CReWireIPCServer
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
    std::int32_t running() const
    {
        return withRecord([](const ReWireSharedRecord& r) { return ReWireLoad(r.running); });
    }
    void setLocatePosition(std::int32_t position);
    std::int32_t locatePosition() const
    {
        return withRecord([](const ReWireSharedRecord& r) { return ReWireLoad(r.locatePosition); });
    }
    std::uint32_t tempoMilli() const
    {
        return withRecord([](const ReWireSharedRecord& r) { return ReWireLoad(r.tempoMilli); });
    }
    void setTempoMilli(std::uint32_t tempoMilli)
    {
        withRecord([&](ReWireSharedRecord& r) { ReWireStore(r.tempoMilli, tempoMilli); });
    }

    // Main thread. Ties the publisher's audio to the current engine when it is active (an open
    // generic pull run keeps the unit rendering into its own record), then starts the transport.
    void connect();
    // Main thread, before the engine is replaced: nothing renders through the old unit after it.
    void disconnect();

    void dispatch(std::int32_t value) override;
    void partyGone() override;
    void stopped() override;
    void running(std::int32_t frames) override;
    void tempoChanged() override;
    void sampleRateChanged() override;

    bool isPartyRunning() const { return m_partyRunning.load(); }
    double lastTempo() const { return m_lastTempo; }

private:
    CReWire() = default;
    void applyTempo(double tempo, double modelTempo);
    void setDefaultOutputDevice();

    std::atomic<bool> m_active { false };
    std::atomic<bool> m_partyRunning { false };
    // The unit's render entry point, changed on the main thread and used on the driver's, which
    // only try-locks: a cycle that meets a change renders nothing.
    std::mutex m_entryMutex;
    PulledOutputRenderEntry m_entry {};
    double m_lastTempo = 0.0;
    // Kept by the driver's callbacks: the loop last handed to the model, the last stop, the drift.
    bool m_lastLoopOn = false;
    bool m_loopHanded = false;
    std::uint32_t m_lastLoopStart = 0;
    std::uint32_t m_lastLoopEnd = 0;
    double m_lastStoppedPosition = -1.0;
    int m_driftCounter = 0;
};
