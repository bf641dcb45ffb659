/*
 * Makes the local transport follow another party's. The party's driver calls dispatch, which
 * routes a frame count or a stop code to running, stopped or partyGone. Each callback reads the
 * record through withRecord, whose reader count lets a reopen swap records while a cycle is still
 * reading. The first dispatch on an inactive publisher activates it and runs connect, which
 * fetches the render entry that running then calls. From cycle to cycle, running compares party
 * position, tempo and loop with the values it kept, and passes on only what differs; partyGone
 * resets most of those.
 */
#include "CReWire.h"

#include "Configuration.h"
#include "GenericPull.h"
#include "MatchMaker.h"
#include "MiddleManSequencer.h"
#include "MiddlemanCallRecorder.h"

#include <CException.h>
#include <Foundation/MainThread.h>
#include <LoopModel.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace
{

// Converts record positions to beats: 23040 ticks are 1.5 beats.
constexpr double kTicksPerBeat = 15360.0;
constexpr std::uint32_t kSharedRecordBytes = sizeof(ReWireSharedRecord);
// Others may not set our tempo or positions.
constexpr unsigned kMemoryMode = 0600;

std::mutex gNameMutex;
std::string gMemoryName = "/tmp/ReWireMemory";

} // namespace

// ---- the record's owner

CReWireIPCServer::CReWireIPCServer()
    : m_private(2, 16384, 0)
{
    // The private slot must stay at index 0: reopen falls back to the front slot and searches for
    // reusable ones from index 1. It becomes current before reopen runs, because reopen and every
    // reader load m_current and expect a slot there.
    auto privateSlot = std::make_unique<Slot>();
    privateSlot->fields = &m_private.fields();
    m_current.store(privateSlot.get());
    m_slots.push_back(std::move(privateSlot));
    reopen();
}

// Unmaps without looking at the reader counts, so no reader may be left by now.
CReWireIPCServer::~CReWireIPCServer()
{
    for (const auto& slot : m_slots)
        rurize::CSharedMemory::unmap(slot->mapping);
}

// A reader counts itself in, then makes sure the slot is still the current one: a reopen that
// replaced it meanwhile either sees the count or is seen by the check, and the reader tries the
// new slot (sequentially consistent on both sides).
CReWireIPCServer::Reader::Reader(const CReWireIPCServer& server)
{
    for (;;) {
        slot = server.m_current.load();
        slot->readers.fetch_add(1);
        if (server.m_current.load() == slot)
            return;
        // Takes back the count on the slot that lost its place; left in, it would keep that slot's
        // mapping from ever being released.
        slot->readers.fetch_sub(1);
    }
}

CReWireIPCServer::Reader::~Reader()
{
    // Only lowers the count. A record replaced while it was being read stays mapped until a later
    // reopen sweeps it.
    slot->readers.fetch_sub(1);
}

// A cleared address marks a slot as free for reopen to use again. The private slot has no mapping,
// so the address test passes over it. A late reader may still count itself into a cleared slot,
// but its second look at m_current fails, so it never touches the null fields.
void CReWireIPCServer::unmapUnreadRecords()
{
    const Slot* current = m_current.load();
    for (const auto& slot : m_slots)
        if (slot.get() != current && slot->mapping.address && slot->readers.load() == 0) {
            rurize::CSharedMemory::unmap(slot->mapping);
            slot->mapping = {};
            slot->fields = nullptr;
        }
}

void CReWireIPCServer::setMemoryName(const std::string& name)
{
    const std::lock_guard guard(gNameMutex);
    gMemoryName = name;
}

std::string CReWireIPCServer::memoryName()
{
    // Returns a copy made under the lock, so the caller's string is unaffected by a later
    // setMemoryName.
    const std::lock_guard guard(gNameMutex);
    return gMemoryName;
}

void CReWireIPCServer::reopen()
{
    const std::lock_guard guard(m_reopenMutex);
    const std::string name = memoryName();
    // Let go of the old object first: letting go removes its name, which may be the new one's.
    // Its mapping is the old slot's, so a reader still holding the old record reads whole words.
    m_memory.reset();
    rurize::CSharedMemoryRef memory;
    try {
        // The object's size is checked when it is mapped: one another party shrank is refused.
        memory = rurize::CSharedMemoryRef(new rurize::CSharedMemory(kSharedRecordBytes, 0,
            rurize::CStringRef(new rurize::CString(name.c_str(), kCFStringEncodingUTF8)), kMemoryMode));
    } catch (const rurize::CException& e) {
        // Every transport call asks for the publisher: it must come up, with its own record.
        qWarning("ReWire: using a private record: %s", e.getMessageLines().c_str());
    }
    // With no shared object, the private slot stays the choice and is published below like any
    // other.
    Slot* next = m_slots.front().get();
    if (memory) {
        // A slot that maps nothing any more is reused; a late reader that finds it current
        // again reads the new record, which is whole before it is published.
        unmapUnreadRecords();
        next = nullptr;
        for (std::size_t i = 1; i < m_slots.size() && !next; ++i)
            if (!m_slots[i]->mapping.address && m_slots[i].get() != m_current.load())
                next = m_slots[i].get();
        if (!next) {
            // Growing the vector moves only the owning pointers. The Slots keep their addresses,
            // so readers holding a Slot pointer are not disturbed.
            m_slots.push_back(std::make_unique<Slot>());
            next = m_slots.back().get();
        }
        // The slot takes over the mapping, so dropping m_memory at the next reopen leaves the
        // record readable for those still counted in.
        next->mapping = memory->releaseMapping();
        next->fields = static_cast<ReWireSharedRecord*>(next->mapping.address);
    }
    // Published only once mapping and fields are set, since a reader may use the slot at once. The
    // sweep after it can then release the record just replaced, if nobody reads it.
    m_current.store(next);
    m_memory = memory;
    unmapUnreadRecords();
}

void CReWireIPCServer::dispatch(std::int32_t value)
{
    // Other negative values also reach running, which returns early for frame counts of zero or
    // less.
    if (value == 0)
        stopped();
    else if (value == -1)
        partyGone();
    else
        running(value);
}

void CReWireIPCServer::running(std::int32_t frames)
{
    const std::uint32_t rate
        = withRecord([](const ReWireSharedRecord& r) { return ReWireLoad(r.audioSampleRate); });
    if (frames <= 0 || rate == 0)
        return;
    const auto n = std::min<std::uint32_t>(std::uint32_t(frames), m_private.framesPerBuffer());
    // The wave climbs from -1 to 1, a span of 2, so a step of 100 / rate gives 50 cycles a second:
    // at 48000 one cycle takes about 960 samples, and 640 for the 75 Hz wave.
    const float steps[2] = { 100.0f / float(rate), 150.0f / float(rate) };
    for (std::uint32_t c = 0; c < 2; ++c) {
        float* out = m_private.buffer(c);
        for (std::uint32_t i = 0; i < n; ++i) {
            m_phase[c] += steps[c];
            if (m_phase[c] > 1.0f)
                m_phase[c] = -1.0f;
            out[i] = m_phase[c];
        }
    }
}

// ---- the publisher

CReWire& CReWire::sharedInstance()
{
    // Built on the first call, and its base constructor already maps the record: a name set later
    // takes effect only at the next reopen.
    static CReWire publisher;
    return publisher;
}

void CReWire::setRunning(std::int32_t running)
{
    withRecord([&](ReWireSharedRecord& r) { ReWireStore(r.running, running); });
    recordMiddlemanCall(QStringLiteral("rewire.running"), running);
}

void CReWire::setLocatePosition(std::int32_t position)
{
    withRecord([&](ReWireSharedRecord& r) { ReWireStore(r.locatePosition, position); });
    recordMiddlemanCall(QStringLiteral("rewire.locatePosition"), position);
}

void CReWire::setDefaultOutputDevice()
{
    Foundation::runOnMainThread(
        [] {
            if (auto configuration = Configuration::configuration())
                if (MatchMaker* matchMaker = configuration->matchMaker())
                    matchMaker->setDefaultOutputDevice();
        },
        true);
}

void CReWire::disconnect()
{
    // The driver holds this mutex while it renders, so taking it waits for a render in progress to
    // end. Later cycles find an empty entry and skip rendering.
    const std::lock_guard guard(m_entryMutex);
    m_entry = {};
    GenericPull::detachOpenRun();
}

void CReWire::connect()
{
    if (!isActive())
        return;
    recordMiddlemanCall(QStringLiteral("rewire.connect"));
    auto configuration = Configuration::configuration();
    loop::IEngineRef engine = configuration ? configuration->getEngine() : loop::IEngineRef();
    if (!engine || !configuration->currentModel()) {
        // Going inactive makes the next dispatch activate and connect again, so connecting is
        // retried until there is an engine with a model.
        setActive(false);
        return;
    }
    AudioUnit unit = engine->getOutputUnit();
    {
        const std::lock_guard guard(m_entryMutex);
        // Cleared before the query and again on any failure, so running never calls an entry of
        // the previous unit or a half-filled one.
        m_entry = {};
        UInt32 size = sizeof m_entry;
        if (!unit
            || AudioUnitGetProperty(
                   unit, kPulledOutputProperty_RenderEntry, kAudioUnitScope_Global, 0, &m_entry, &size)
                != noErr
            || size == 0)
            m_entry = {};
        // An open pull run keeps the unit rendering into its own record.
        if (unit && !GenericPull::reattachOpenRun(unit)) {
            // The property's value is the pointer itself, hence its address and the size of a
            // pointer.
            const PulledOutputTarget* target = privateRecord().target();
            AudioUnitSetProperty(
                unit, kPulledOutputProperty_Target, kAudioUnitScope_Global, 0, &target, sizeof target);
        }
    }
    // Queued: a configuration gone meanwhile is not kept alive for it.
    Foundation::runOnMainThread(
        [weak = std::weak_ptr<Configuration>(configuration)] {
            if (auto alive = weak.lock())
                alive->startTransport();
        },
        false);
}

void CReWire::dispatch(std::int32_t value)
{
    if (!isActive()) {
        setActive(true);
        setDefaultOutputDevice();
        // Read again because any thread may have cleared the flag while the device was being set.
        if (isActive())
            Foundation::runOnMainThread([this] { connect(); }, !Foundation::isMainThread());
    }
    CReWireIPCServer::dispatch(value);
}

void CReWire::partyGone()
{
    // A party that comes back starts afresh: its first cycle locates and starts again.
    m_partyRunning.store(false);
    // Forgets what running and stopped compare against. The loop is handed over again even if
    // unchanged, and -1.0 differs from any position at or after beat 0, so the next stop locates.
    m_driftCounter = 0;
    m_loopHanded = false;
    m_lastStoppedPosition = -1.0;
    if (auto configuration = Configuration::configuration())
        configuration->stopUI(configuration.get());
    if (isActive()) {
        // Cleared before the device is chosen, because that choice follows the flag.
        setActive(false);
        setDefaultOutputDevice();
    }
}

void CReWire::stopped()
{
    const double position
        = double(withRecord([](const ReWireSharedRecord& r) { return ReWireLoad(r.partyPosition); }))
        / kTicksPerBeat;
    if (auto configuration = Configuration::configuration()) {
        configuration->stopUI(nullptr);
        // Repeated stops at one place locate once. Comparing doubles exactly works here, as equal
        // ticks always divide to the same value.
        if (position != m_lastStoppedPosition) {
            m_lastStoppedPosition = position;
            configuration->locateUI(position);
        }
    }
    m_partyRunning.store(false);
}

// The engine gets tempo, which may hold a drift correction, while the model gets modelTempo, the
// party's own. m_lastTempo changes only on success, so after a failure the next differing tempo
// check tries again.
void CReWire::applyTempo(double tempo, double modelTempo)
{
    auto configuration = Configuration::configuration();
    loop::IEngineRef engine = configuration ? configuration->getEngine() : loop::IEngineRef();
    LoopModel* model = configuration ? configuration->currentModel() : nullptr;
    if (!engine || !model)
        return;
    try {
        engine->addTempoEvent(float(tempo), engine->getPlayheadLocation());
    } catch (const rurize::CException& e) {
        qWarning("ReWire: tempo not applied: %s", e.getMessageLines().c_str());
        return;
    }
    model->setThreadsafeUITempo(float(modelTempo));
    m_lastTempo = tempo;
}

void CReWire::running(std::int32_t frames)
{
    auto configuration = Configuration::configuration();
    loop::IEngineRef engine = configuration ? configuration->getEngine() : loop::IEngineRef();
    LoopModel* model = configuration ? configuration->currentModel() : nullptr;
    if (!engine || !model || frames <= 0)
        return;
    // The party's record stays mapped for the whole cycle.
    withRecord([&](const ReWireSharedRecord& shared) {
        if (ReWireLoad(shared.audioRequested) != 0) {
            std::unique_lock lock(m_entryMutex, std::try_to_lock);
            if (lock.owns_lock() && m_entry.render)
                m_entry.render(m_entry.context, UInt32(frames));
        }
        const double tempoMilli = double(ReWireLoad(shared.tempoMilli));
        const double partyBeats = double(ReWireLoad(shared.partyPosition)) / kTicksPerBeat;
        if (!m_partyRunning.load()) {
            m_partyRunning.store(true);
            m_lastTempo = tempoMilli / 1000.0;
            configuration->locateUI(partyBeats);
            configuration->startUI(nullptr);
        } else if (const double t = tempoMilli / 1000.0; t != 0.0) {
            // A record nobody wrote a tempo into yet has nothing to chase.
            const double d = partyBeats - configuration->getDisplayPlayheadLocation();
            // The gap in seconds: 0.025 beats at 120 beats per minute is 0.0125 s. A positive d
            // means the party is ahead of the playhead.
            const double e = std::fabs(d * 60.0 / t);
            double tempo = -1.0;
            if (e > 0.1) {
                // Too far off to chase by tempo: tempo stays -1.0, which leaves the engine's tempo
                // alone, and the cycle is counted.
                --m_driftCounter;
            } else if (e > 0.01) {
                // Adds enough tempo to close the gap in about one cycle. At 48000 Hz and 512
                // frames the integer division gives 93, so 5580 cycles a minute; d = 0.025 at 120
                // asks for 139.5 + 120 = 259.5. With d = -0.025 the sum is -19.5, which the clamp
                // raises to 30.
                const double cyclesPerMinute
                    = double(ReWireLoad(shared.audioSampleRate) / std::uint32_t(frames)) * 60.0;
                tempo = std::clamp(d * cyclesPerMinute + t, 30.0, 400.0);
                m_driftCounter = 0;
            } else {
                // Within 10 ms the party's own tempo returns, ending any earlier correction.
                tempo = t;
                m_driftCounter = 0;
            }
            // Reached on the seventh far-off cycle with no closer one between, when the counter
            // hits -7. An offset of 4.0 with the party 0.5 beats ahead becomes 3.5; it never drops
            // below 0.
            if (m_driftCounter < -6) {
                if (MiddleManSequencer* sequencer = configuration->sequencer()) {
                    sequencer->forceVideoResync();
                    sequencer->setMainTimelineLoopOffset(
                        std::max(0.0, sequencer->mainTimelineLoopOffset() - d), true);
                    sequencer->resetStartingPlaybackFlags(false);
                }
            }
            if (tempo >= 0.0 && tempo != m_lastTempo)
                applyTempo(tempo, t);
        }
        // Only the low byte counts: 0x100 reads as off.
        const bool loopOn = std::int8_t(ReWireLoad(shared.partyLoopOn) & 0xff) != 0;
        const std::uint32_t loopStart = ReWireLoad(shared.partyLoopStart);
        const std::uint32_t loopEnd = ReWireLoad(shared.partyLoopEnd);
        // m_loopHanded covers the first cycle, when the party's loop may equal the initial off, 0
        // and 0 and would otherwise not be passed on.
        if (!m_loopHanded || loopOn != m_lastLoopOn || loopStart != m_lastLoopStart
            || loopEnd != m_lastLoopEnd) {
            m_loopHanded = true;
            m_lastLoopOn = loopOn;
            m_lastLoopStart = loopStart;
            m_lastLoopEnd = loopEnd;
            model->setThreadsafeUILoopStatus(
                loopOn, double(loopStart) / kTicksPerBeat, double(loopEnd) / kTicksPerBeat);
        }
    });
}

void CReWire::tempoChanged()
{
    const double tempo = double(tempoMilli()) / 1000.0;
    // Zero means no tempo has been written yet. Sharing m_lastTempo with running keeps the same
    // tempo from being sent twice.
    if (tempo != 0.0 && tempo != m_lastTempo)
        applyTempo(tempo, tempo);
}

void CReWire::sampleRateChanged()
{
    const std::uint32_t rate
        = withRecord([](const ReWireSharedRecord& r) { return ReWireLoad(r.audioSampleRate); });
    std::printf("New Sample Rate: %d\n", int(rate));
    // Flushed so the line appears at once even when stdout is buffered.
    std::fflush(stdout);
}
