/*
 * Owns the start and the end of the playback thread and turns calls from other threads into
 * messages on that thread's port. One weak slot behind a mutex names the current instance;
 * create() fills it, and sharedMiddleMan() fills it on demand. Each post builds one record and
 * hands it to the port, waiting for the thread or not, and does nothing while there is no port.
 * setConfiguration goes to the thread itself, since the thread reads the same fields while it
 * serves its queue.
 */
#include "MiddleMan.h"

#include "ControlSurfaceManager.h"
#include "MiddleManProtocol.h"
#include "MiddleManSequencer.h"
#include "MiddlemanMessagingPort.h"
#include "MiddlemanReadAhead.h"
#include "MiddlemanThread.h"

#include <Foundation/Thread.h>

#include <mutex>

namespace
{
std::mutex gCurrentMutex;
// Weak, so the slot does not keep an instance alive and middleman() answers null as soon as the
// last owner lets go.
std::weak_ptr<MiddleMan> gCurrent;
} // namespace

MiddleMan::MiddleMan() = default;

std::shared_ptr<MiddleMan> MiddleMan::create()
{
    auto middleMan = std::make_shared<MiddleMan>();
    // The read-ahead exists before the thread that ticks it.
    middleMan->m_readAhead = std::make_shared<MiddlemanReadAhead>();
    middleMan->m_readAhead->startThread(middleMan.get());
    middleMan->m_thread = std::make_shared<MiddlemanThread>();
    middleMan->m_thread->start(middleMan.get());
    {
        const std::lock_guard<std::mutex> guard(gCurrentMutex);
        gCurrent = middleMan;
    }
    // Made after the slot is filled, so a call to middleman() from here on already finds this
    // instance.
    middleMan->m_controlSurfaceManager = std::make_shared<ControlSurfaceManager>(middleMan.get());
    return middleMan;
}

MiddleMan::~MiddleMan()
{
    // The thread goes first because it ticks the read-ahead, which must still exist at the last
    // tick.
    if (m_thread)
        m_thread->stop();
    m_thread.reset();
    if (m_readAhead)
        m_readAhead->stopThread();
    m_readAhead.reset();
    m_controlSurfaceManager.reset();
    const std::lock_guard<std::mutex> guard(gCurrentMutex);
    // This object's own entry has expired by now. An entry that is still alive belongs to a newer
    // instance and stays.
    if (gCurrent.expired())
        gCurrent.reset();
}

std::shared_ptr<MiddleMan> MiddleMan::sharedMiddleMan()
{
    if (auto delegate = installedMiddleManProtocol(); delegate && delegate->isTerminating())
        return nullptr;
    if (auto current = middleman())
        return current;
    // Kept for the rest of the process: nothing else holds what this call makes.
    static std::mutex madeMutex;
    static auto* made = new std::shared_ptr<MiddleMan>();
    // A second mutex, because create() locks gCurrentMutex itself. The slot is read again under
    // it, so two threads that both found it empty do not make two instances.
    const std::lock_guard<std::mutex> guard(madeMutex);
    if (auto current = middleman())
        return current;
    *made = create();
    return *made;
}

std::shared_ptr<MiddleMan> MiddleMan::middleman()
{
    const std::lock_guard<std::mutex> guard(gCurrentMutex);
    return gCurrent.lock();
}

void MiddleMan::setConfiguration(Configuration* configuration)
{
    // The middleman thread reads both while it serves its queue: the change is made there, after
    // every record queued before it (a queued stop still sees the configuration it was sent by).
    const auto change = [this, configuration] {
        m_configuration = configuration;
        if (m_thread && m_thread->sequencer())
            m_thread->sequencer()->setConfiguration(configuration);
    };
    // On the thread itself, or before it runs, the change is made directly: waiting there for the
    // own queue would not end.
    Foundation::Thread* thread = m_thread ? m_thread->runtimeThread() : nullptr;
    if (thread && thread->isRunning() && !thread->isCurrentThread())
        thread->performAndWait(change);
    else
        change();
}

namespace
{
MiddlemanMessagingPort* portOf(const MiddleMan& middleMan)
{
    return middleMan.thread() ? middleMan.thread()->port() : nullptr;
}
} // namespace

bool MiddleMan::prerollSequencer(LoopModel* model, double beats)
{
    // Stored before the post, since the sequencer's preroll fetches the model from
    // modelForPlayback() while this call waits.
    m_modelForPlayback = model;
    if (auto* port = portOf(*this))
        port->postSyncronousMessage(MiddlemanMessagePreroll, beats, MiddlemanFromFramework, model, 0, 0, 0);
    return true;
}

void MiddleMan::postOverrideForParameter(
    std::int32_t parameter, std::int32_t rowIndex, float value, std::int32_t from)
{
    if (auto* port = portOf(*this))
        port->postAsyncronousMessage(
            MiddlemanMessageParameterOverride, 0, from, nullptr, rowIndex, parameter, value);
}

void MiddleMan::postPatternChange(std::int32_t pattern, std::int32_t from)
{
    // The pattern number travels in the record's float field, which holds whole numbers exactly up
    // to 16777216.
    if (auto* port = portOf(*this))
        port->postAsyncronousMessage(MiddlemanMessagePatternChange, 0, from, nullptr, 0, 0, float(pattern));
}

void MiddleMan::postSequencerStart()
{
    if (auto* port = portOf(*this))
        port->postSyncronousMessage(
            MiddlemanMessageSequencerStart, 0, MiddlemanFromFramework, nullptr, 0, 0, 0);
}

void MiddleMan::postSequencerStop()
{
    if (auto* port = portOf(*this))
        port->postAsyncronousMessage(
            MiddlemanMessageSequencerStop, 0, MiddlemanFromFramework, nullptr, 0, 0, 0);
}

void MiddleMan::postMIDI(double timestamp, std::int32_t data1, std::int32_t data2, std::int32_t data3)
{
    if (auto* port = portOf(*this))
        port->postAsyncronousMessage(
            MiddlemanMessageMIDI, timestamp, MiddlemanFromFramework, nullptr, data1, data2, float(data3));
}

void MiddleMan::postMidiHostConnectionReply(double timestamp, const char* /*data*/)
{
    // The reply is handled by nobody; its bytes are not carried.
    if (auto* port = portOf(*this))
        port->postAsyncronousMessage(
            MiddlemanMessageMIDIHostConnectionReply, timestamp, MiddlemanFromFramework, nullptr, 0, 0, 0);
}

void MiddleMan::postMTCMessage(std::uint64_t value, double seconds)
{
    // The 64-bit value is split over the two integer fields, high half first: 0x0000000100000002
    // travels as 1 and 2. The unsigned step keeps the bits of each half.
    if (auto* port = portOf(*this))
        port->postAsyncronousMessage(MiddlemanMessageMTC, seconds, MiddlemanFromFramework, nullptr,
            std::int32_t(std::uint32_t(value >> 32)), std::int32_t(std::uint32_t(value)), 0);
}

void MiddleMan::postNonRealTime(bool nonRealTime, LoopModel* model)
{
    if (auto* port = portOf(*this))
        port->postSyncronousMessage(nonRealTime ? MiddlemanMessageNonRealTime : MiddlemanMessageRealTime, 0,
            MiddlemanFromFramework, model, 0, 0, 0);
}
