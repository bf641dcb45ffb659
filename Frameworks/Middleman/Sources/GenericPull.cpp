/*
 * Lets a client pull the engine's output block by block: it opens a run, asks for frames and reads
 * them from the run's record. One CGenericPull holds the state for all live GenericPull objects,
 * and a global weak pointer finds it without keeping it alive. startAtRate stores the format and a
 * new record under the mutex, switches the output device without it, then attaches the engine's
 * unit. pullThisManySamples renders through the entry point that attach obtained. stop closes the
 * run but leaves the record, so its buffers stay readable.
 */
#include "GenericPull.h"

#include "CReWire.h"
#include "Configuration.h"
#include "MatchMaker.h"
#include "MiddleMan.h"
#include "MiddleManProtocol.h"
#include "MiddlemanThread.h"

#include <CEngine.h>
#include <CException.h>
#include <Foundation/MainThread.h>

#include <QtGlobal>

#include <cstdio>
#include <mutex>

// The process-wide state of the pull runs. Its mutex guards every field; the render entry point
// is called under it, so a rebind never swaps the unit under a pull.
class CGenericPull
{
public:
    std::mutex mutex;
    // Empty whenever no unit is attached; a pull then returns without rendering.
    PulledOutputRenderEntry entry {};
    long sampleRate = 0;
    long channels = 0;
    // The frames the record's buffers were made for, so a larger pull must be cut down to it.
    long maxPull = 0;
    bool nonRealTime = false;
    bool open = false;
    // Stays set across runs: the message comes once in the life of the shared state.
    bool warnedOversize = false;
    // The record of the current (or last) run. An earlier one is freed only once the unit has
    // been handed the new one.
    std::unique_ptr<ReWireRecord> record;

    // With the mutex held.
    void attach(AudioUnit unit)
    {
        // Cleared first, so that a unit which gives no entry point cannot leave the previous
        // unit's in place.
        entry = {};
        UInt32 size = sizeof entry;
        if (!unit
            || AudioUnitGetProperty(
                   unit, kPulledOutputProperty_RenderEntry, kAudioUnitScope_Global, 0, &entry, &size)
                != noErr
            || size != sizeof entry || !entry.context) {
            entry = {};
            qWarning("CGenericPull::start: Failed to get pullObject.");
            return;
        }
        // The property's value is the pointer itself, hence the size of a pointer below; without a
        // record the unit is handed null.
        const PulledOutputTarget* target = record ? record->target() : nullptr;
        AudioUnitSetProperty(
            unit, kPulledOutputProperty_Target, kAudioUnitScope_Global, 0, &target, sizeof target);
    }
};

namespace
{

// Guards only the weak pointer; the fields of the state have their own mutex.
std::mutex gPullMutex;
std::weak_ptr<CGenericPull> gPull;

// The strong reference keeps the state alive while a static method works on it, even if the last
// GenericPull goes meanwhile.
std::shared_ptr<CGenericPull> currentPull()
{
    const std::lock_guard guard(gPullMutex);
    return gPull.lock();
}

std::shared_ptr<Configuration> delegateConfiguration()
{
    auto delegate = installedMiddleManProtocol();
    return delegate ? delegate->configuration() : nullptr;
}

std::shared_ptr<MiddleMan> delegateMiddleMan()
{
    auto delegate = installedMiddleManProtocol();
    return delegate ? delegate->middleMan() : nullptr;
}

// The engine switches output on the main thread; the caller holds no pull lock while it waits.
void switchOutputDevice(const std::shared_ptr<Configuration>& configuration)
{
    Foundation::runOnMainThread(
        [configuration] {
            if (MatchMaker* matchMaker = configuration->matchMaker())
                matchMaker->setDefaultOutputDevice();
        },
        true);
}

void setNonRealTime(bool on)
{
    if (auto middleMan = delegateMiddleMan())
        if (MiddlemanThread* thread = middleMan->thread())
            thread->operateNonRealTime(on);
}

} // namespace

GenericPull::GenericPull()
{
    // Held over both the look-up and the making, so two first objects cannot each make a state.
    const std::lock_guard guard(gPullMutex);
    m_pull = gPull.lock();
    if (!m_pull) {
        m_pull = std::make_shared<CGenericPull>();
        gPull = m_pull;
    }
}

GenericPull::~GenericPull()
{
    // The last holder closes an open run: the unit must not keep rendering into its record.
    if (m_pull.use_count() == 1)
        stop();
}

void GenericPull::startAtRate(long rate, long channels, long maxPull)
{
    auto configuration = delegateConfiguration();
    loop::IEngineRef engine = configuration ? configuration->getEngine() : loop::IEngineRef();
    if (!engine || !configuration->currentModel())
        return;
    // The limits bound the record: at most 64 * 65536 = 4194304 samples.
    if (rate <= 0 || channels <= 0 || maxPull <= 0 || channels > 64 || maxPull > 65536) {
        qWarning(
            "GenericPull: refused a pull run of %ld channels, %ld frames at %ld Hz", channels, maxPull, rate);
        return;
    }
    const bool nonRealTime = false;
    std::unique_ptr<ReWireRecord> retired;
    {
        const std::lock_guard guard(m_pull->mutex);
        if (m_pull->open)
            return;
        m_pull->sampleRate = rate;
        m_pull->channels = channels;
        m_pull->maxPull = maxPull;
        m_pull->nonRealTime = nonRealTime;
        // Set before the device switch, so that reattachOpenRun finds an open run if a new engine
        // is bound during it.
        m_pull->open = true;
        // Until attach runs, a pull finds no entry point and renders nothing.
        m_pull->entry = {};
        retired = std::move(m_pull->record);
        m_pull->record = std::make_unique<ReWireRecord>(
            std::uint32_t(channels), std::uint32_t(maxPull), std::uint32_t(rate));
    }
    CReWire::sharedInstance().setActive(true);
    // Runs outside the lock because detachOpenRun and reattachOpenRun take the same mutex on the
    // main thread; holding it here while waiting could deadlock.
    switchOutputDevice(configuration);
    {
        const std::lock_guard guard(m_pull->mutex);
        // Fetched again, since the switch may have replaced the engine taken at the top.
        engine = configuration->getEngine();
        m_pull->attach(engine ? engine->getOutputUnit() : nullptr);
    }
    // The old unit went with the switch: nothing renders into the old record any more.
    retired.reset();
    if (nonRealTime)
        setNonRealTime(true);
    if (auto* pulled = dynamic_cast<loop::CEngine*>(engine.get()))
        pulled->setPullMode(nonRealTime);
}

void GenericPull::stop()
{
    auto configuration = delegateConfiguration();
    bool nonRealTime = false;
    {
        const std::lock_guard guard(m_pull->mutex);
        // Without an open run the publisher and the output device are left alone, so a second stop
        // does nothing.
        if (!m_pull->open)
            return;
        // Taking the mutex lets a pull in progress finish; a later one sees the run closed.
        m_pull->open = false;
        m_pull->entry = {};
        nonRealTime = m_pull->nonRealTime;
    }
    CReWire::sharedInstance().setActive(false);
    try {
        if (configuration)
            switchOutputDevice(configuration);
        if (nonRealTime)
            setNonRealTime(false);
    } catch (const rurize::CException&) {
        std::printf("Stop: Couldn't set output device\n");
    }
}

void GenericPull::pullThisManySamples(long frames)
{
    const std::lock_guard guard(m_pull->mutex);
    if (m_pull->nonRealTime)
        if (auto middleMan = delegateMiddleMan())
            if (MiddlemanThread* thread = middleMan->thread())
                thread->threadRunOnce();
    if (!m_pull->open || !m_pull->entry.render || frames <= 0)
        return;
    // With a maximum of 512, a pull of 2000 renders 512 frames; the other 1488 are not made up
    // for.
    if (frames > m_pull->maxPull) {
        if (!m_pull->warnedOversize)
            qWarning("GenericPull: a pull of %ld frames renders the maximum of %ld", frames, m_pull->maxPull);
        m_pull->warnedOversize = true;
        frames = m_pull->maxPull;
    }
    m_pull->entry.render(m_pull->entry.context, UInt32(frames));
}

float* GenericPull::getBufferForChannelIndex(long channel)
{
    // The lock covers the look-up only. The pointer stays valid until the next run replaces the
    // record or the last GenericPull goes.
    const std::lock_guard guard(m_pull->mutex);
    if (!m_pull->record || channel < 0 || channel >= long(m_pull->record->bufferCount()))
        return nullptr;
    return m_pull->record->buffer(std::uint32_t(channel));
}

void GenericPull::detachOpenRun()
{
    // The run stays open with only its entry point gone, so reattachOpenRun can resume it.
    if (auto pull = currentPull()) {
        const std::lock_guard guard(pull->mutex);
        pull->entry = {};
    }
}

bool GenericPull::reattachOpenRun(AudioUnit unit)
{
    auto pull = currentPull();
    if (!pull)
        return false;
    const std::lock_guard guard(pull->mutex);
    if (!pull->open)
        return false;
    // True tells that a run is open, even if this unit gave no entry point.
    pull->attach(unit);
    return true;
}
