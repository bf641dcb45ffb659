/*
 * Carries requests from other threads to the middleman thread and turns each into calls on the
 * sequencer, the thread or Sync. Both post methods build a record and pass it to send, which
 * queues a closure that ends in handlePortMessage. A poster that waits shares a Completion with
 * that closure, and the wait is bounded. Records are queued and handled only between create and
 * destroy.
 */
#include "MiddlemanMessagingPort.h"

#include "Configuration.h"
#include "MiddleMan.h"
#include "MiddleManSequencer.h"
#include "MiddlemanReporting.h"
#include "MiddlemanThread.h"
#include "Sync.h"

#include <Foundation/Thread.h>

#include <chrono>

namespace
{
// Counted in kPollInterval units: 70000 × 100 µs bounds a wait at 7 seconds.
constexpr int kDefaultSynchronousPolls = 70000;
std::atomic<int> gSynchronousPolls { kDefaultSynchronousPolls };
std::atomic<bool> gAsynchronousPostsWait { false };

constexpr auto kPollInterval = std::chrono::microseconds(100);

// Consulted only by postSyncronousMessage; the testing wait in postAsyncronousMessage hands over
// its completion for every type.
bool reportsCompletion(std::int32_t type)
{
    return type == MiddlemanMessagePreroll || type == MiddlemanMessageSequencerStart
        || type == MiddlemanMessageRealTime || type == MiddlemanMessageNonRealTime;
}
} // namespace

void MiddlemanMessagingPort::setSynchronousPollLimitForTesting(int polls)
{
    // Zero or a negative count restores the default limit.
    gSynchronousPolls.store(polls > 0 ? polls : kDefaultSynchronousPolls);
}

void MiddlemanMessagingPort::setAsynchronousPostsWaitForTesting(bool wait)
{
    gAsynchronousPostsWait.store(wait);
}

bool MiddlemanMessagingPort::create(MiddleMan* middleMan, Foundation::Thread* thread)
{
    m_middleMan = middleMan;
    m_thread = thread;
    m_open.store(true, std::memory_order_release);
    return true;
}

void MiddlemanMessagingPort::destroy()
{
    // Records already queued still run their closure, which finds the port closed, skips the
    // handler and signals any waiter.
    m_open.store(false, std::memory_order_release);
}

void MiddlemanMessagingPort::Completion::signal()
{
    {
        // done changes under the mutex, so a waiter cannot test it and then miss the notification.
        const std::lock_guard<std::mutex> guard(mutex);
        done = true;
    }
    handled.notify_all();
}

void MiddlemanMessagingPort::send(const MiddlemanMessage& record, std::shared_ptr<Completion> completion)
{
    auto self = sharedAs<MiddlemanMessagingPort>();
    if (!self || !m_thread || !m_open.load(std::memory_order_acquire))
        return;
    // The closure owns a reference to the port and one to the completion, so both outlive a poster
    // that has stopped waiting.
    m_thread->perform([self, record, completion = std::move(completion)] {
        // Signalled on every way out of the handler.
        struct Signal {
            Completion* completion;
            ~Signal()
            {
                if (completion)
                    completion->signal();
            }
        } signal { completion.get() };
        // Tested again here because destroy may have run after the record was queued.
        if (self->m_open.load(std::memory_order_acquire))
            runReportingExceptions(__FILE__, __LINE__, [&] { self->handlePortMessage(record); });
    });
}

void MiddlemanMessagingPort::postAsyncronousMessage(std::int32_t type, double timestamp, std::int32_t from,
    LoopModel* model, std::int32_t rowIndex, std::int32_t parameter, float value)
{
    // On the middleman thread a wait would block the very thread that has to serve the record, so
    // the post stays asynchronous there.
    if (!gAsynchronousPostsWait.load() || (m_thread && m_thread->isCurrentThread())) {
        send({ type, timestamp, from, model, rowIndex, parameter, value }, nullptr);
        return;
    }
    auto completion = std::make_shared<Completion>();
    send({ type, timestamp, from, model, rowIndex, parameter, value }, completion);
    waitFor(*completion);
}

void MiddlemanMessagingPort::waitFor(Completion& completion)
{
    std::unique_lock<std::mutex> lock(completion.mutex);
    // The predicate covers a signal that came before the wait as well as spurious wakeups. The
    // result is dropped, so callers cannot tell completion from a timeout.
    completion.handled.wait_for(
        lock, gSynchronousPolls.load() * kPollInterval, [&] { return completion.done; });
}

void MiddlemanMessagingPort::postSyncronousMessage(std::int32_t type, double timestamp, std::int32_t from,
    LoopModel* model, std::int32_t rowIndex, std::int32_t parameter, float value)
{
    auto completion = std::make_shared<Completion>();
    const MiddlemanMessage record { type, timestamp, from, model, rowIndex, parameter, value };
    // On the middleman thread itself the record could never be served while we wait.
    if (m_thread && m_thread->isCurrentThread()) {
        // Handled in place, ahead of records still in the queue.
        if (m_open.load(std::memory_order_acquire))
            handlePortMessage(record);
        return;
    }
    // Only the types that report completion release their poster; others wait out the limit.
    send(record, reportsCompletion(type) ? completion : nullptr);
    waitFor(*completion);
}

void MiddlemanMessagingPort::handlePortMessage(const MiddlemanMessage& record)
{
    MiddlemanThread* thread = m_middleMan ? m_middleMan->thread() : nullptr;
    MiddleManSequencer* sequencer = thread ? thread->sequencer() : nullptr;
    switch (record.type) {
    case MiddlemanMessageParameterOverride:
    case MiddlemanMessageParameterOverrideAlt:
        if (!sequencer)
            return;
        switch (record.parameter) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 11:
            // These numbers pass through unchanged, whereas 16 and 17 below become the preview
            // track's 2 and 0.
            sequencer->changeParamForRow(record.rowIndex, record.parameter, record.value);
            break;
        case 13:
            sequencer->sendPreviewTempo(record.value);
            break;
        case 14:
            sequencer->sendMasterGain(record.value);
            break;
        case 16: // the previewer's mute
            sequencer->sendPreviewParameter(2, record.value);
            break;
        case 17: // the previewer's gain
            sequencer->sendPreviewParameter(0, record.value);
            break;
        default:
            break;
        }
        break;
    case MiddlemanMessagePatternChange:
        // The pattern index travels as a float and is truncated: 3.0 selects pattern 3.
        if (sequencer)
            sequencer->setCurrentPattern(std::int32_t(record.value));
        break;
    case MiddlemanMessagePreroll:
        if (sequencer) {
            sequencer->preRollEngineFrom(record.timestamp);
            sequencer->preRollMIDIFrom(record.timestamp);
        }
        break;
    case MiddlemanMessageSequencerStart:
        if (sequencer) {
            sequencer->start();
            Configuration* configuration = m_middleMan->configuration();
            if (configuration && configuration->playingTimeline())
                Sync::sendStart();
        }
        break;
    case MiddlemanMessageSequencerStop:
        // A stop while nothing plays is ignored, so Sync is not told to stop twice.
        if (sequencer && sequencer->isPlaying()) {
            sequencer->stop();
            Sync::sendStop();
        }
        break;
    case MiddlemanMessageMTC:
        // Two 32-bit fields carry one 64-bit number, rowIndex the high half. The unsigned casts
        // prevent sign extension: rowIndex 1 with parameter -1 gives 0x1FFFFFFFF.
        Sync::MTCMessageTimestamp(
            (std::uint64_t(std::uint32_t(record.rowIndex)) << 32) | std::uint32_t(record.parameter),
            record.timestamp);
        break;
    case MiddlemanMessageRealTime:
        if (thread)
            thread->operateNonRealTime(false);
        break;
    case MiddlemanMessageNonRealTime:
        if (thread)
            thread->operateNonRealTime(true);
        break;
    default: // MIDI and host-connection replies, and unknown types
        break;
    }
}
