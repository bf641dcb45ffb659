/*
 * Moves timed events from client threads into the render cycle that contains their time. Post
 * pushes an event onto the incoming stack; PreRender takes that stack, merges it by time into
 * mPending and passes what is due to the virtual Fire. There a parameter event sets its value or
 * starts a ramp, and a callback runs at once or waits for PostRender. Spent events return through
 * PushFree, and ObtainEvent hands them out again. An event has a single mNext, so it must leave
 * one list before it enters another.
 */
#include "QZEventQueue.h"

#include "QZError.h"
#include "StripEpoch.h"

#include <algorithm>
#include <cmath>

namespace
{

// Inserts an event after every listed event whose time is less than or equal to its own,
// walking from link; answers the link behind the event.
QZScheduledEvent** InsertByTime(QZScheduledEvent** link, QZScheduledEvent* event)
{
    while (*link != nullptr && (*link)->mTime <= event->mTime)
        link = &(*link)->mNext;
    event->mNext = *link;
    *link = event;
    // This address lies inside the event, so a caller may resume from it only while that event
    // stays in this list.
    return &event->mNext;
}

void InsertByTime(QZScheduledEvent*& list, QZScheduledEvent* event)
{
    InsertByTime(&list, event);
}

// The list must not be empty, since its head is read unchecked.
QZScheduledEvent* PopFront(QZScheduledEvent*& list)
{
    QZScheduledEvent* event = list;
    list = event->mNext;
    event->mNext = nullptr;
    return event;
}

// A sample offset as a whole number from 0 to 2^32 - 1.
UInt32 Offset(Float64 samples)
{
    // Clamping comes first because converting an out-of-range double to an unsigned integer is
    // undefined. Fractions are cut off: 12.7 becomes 12.
    return static_cast<UInt32>(std::clamp(samples, 0.0, 4294967295.0));
}

void Apply(QZScheduledParameter* parameter, Float64 value, Float64 offset)
{
    // A parameter that cannot be set this cycle keeps its value; the queue's lists stay whole.
    try {
        parameter->SetValue(static_cast<Float32>(value), Offset(offset));
    } catch (const QZError&) {
    }
}

} // namespace

// ---- The common lock-free machinery ----

QZScheduledEventQueue::~QZScheduledEventQueue()
{
    // Discard is pure virtual here and the subclass part is already gone, so whatever still sits
    // in another list can no longer be released from this point.
    for (QZScheduledEvent* list : { mFree, mReturned.exchange(nullptr) }) {
        while (list != nullptr) {
            QZScheduledEvent* next = list->mNext;
            delete list;
            list = next;
        }
    }
}

void QZScheduledEventQueue::Push(std::atomic<QZScheduledEvent*>& head, QZScheduledEvent* event)
{
    QZScheduledEvent* top = head.load();
    do {
        // A failed exchange reloads top, so the link has to be written again on each attempt.
        event->mNext = top;
    } while (!head.compare_exchange_weak(top, event, std::memory_order_seq_cst));
}

void QZScheduledEventQueue::PushFree(QZScheduledEvent* event)
{
    Push(mReturned, event);
}

// A recycled event keeps its old fields apart from mNext, so the caller must set every one. The
// allocation comes after the lock's scope has closed, so other posters don't wait for it.
QZScheduledEvent* QZScheduledEventQueue::ObtainEvent()
{
    {
        std::lock_guard<std::mutex> posters(mFreeMutex);
        if (mFree == nullptr)
            mFree = mReturned.exchange(nullptr);
        if (QZScheduledEvent* event = mFree) {
            mFree = event->mNext;
            event->mNext = nullptr;
            return event;
        }
    }
    return AllocateEvent();
}

// Fill the event completely before this call: once pushed, the render thread may fire and recycle
// it at any moment.
void QZScheduledEventQueue::Post(QZScheduledEvent* event)
{
    Push(mIncoming, event);
}

void QZScheduledEventQueue::Recycle(QZScheduledEvent* list)
{
    while (list != nullptr) {
        // The event is unlinked first because PushFree overwrites mNext, which would lose the rest
        // of the list.
        QZScheduledEvent* event = PopFront(list);
        Discard(event);
        PushFree(event);
    }
}

void QZScheduledEventQueue::RecycleIncomingAndPending()
{
    Recycle(mIncoming.exchange(nullptr));
    Recycle(mPending);
    mPending = nullptr;
}

void QZScheduledEventQueue::PreRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList*)
{
    // Most cycles find nothing posted: a plain load spares them the locked exchange.
    QZScheduledEvent* incoming = nullptr;
    // A post that this load misses stays on the stack for the next cycle. The exchange, not the
    // load, makes the event's fields visible here.
    if (mIncoming.load(std::memory_order_relaxed) != nullptr)
        incoming = mIncoming.exchange(nullptr);
    if (incoming != nullptr) {
        // Newest first: reverse into posting order.
        QZScheduledEvent* ordered = nullptr;
        while (incoming != nullptr) {
            QZScheduledEvent* event = PopFront(incoming);
            event->mNext = ordered;
            ordered = event;
        }
        // Posts mostly come in time order: an event no earlier than the one inserted before it
        // goes behind that one, so such a batch is merged in one pass.
        QZScheduledEvent** behindLast = &mPending;
        Float64 lastTime = -INFINITY;
        while (ordered != nullptr) {
            QZScheduledEvent* event = PopFront(ordered);
            // An immediate event acts at its place in posting order: it sees what was posted
            // before it, while events posted after it are inserted later and survive.
            if (event->mImmediate) {
                event->mImmediate = false;
                HandleImmediate(event); // may remove the last inserted event
                PushFree(event);
                behindLast = &mPending;
                lastTime = -INFINITY;
            } else {
                // With times 100, 300, 200, the 300 is searched for from behind 100, but 200 is
                // earlier than 300 and starts again at the head.
                behindLast = InsertByTime(event->mTime >= lastTime ? behindLast : &mPending, event);
                lastTime = event->mTime;
            }
        }
    }
    const Float64 cycleStart = timeStamp->mSampleTime;
    // A cycle at 1000 with 512 frames ends on sample 1511: an event at 1511 fires now, one at 1512
    // waits. Events already past fire as well.
    const Float64 lastSample = cycleStart + frames - 1;
    while (mPending != nullptr && mPending->mTime <= lastSample)
        Fire(PopFront(mPending), cycleStart, frames);
}

// ---- Parameter values and ramps ----

QZParameterEventQueue::~QZParameterEventQueue()
{
    // Virtual calls made here still reach this class's Discard, so ramp partners are released too.
    Clear();
}

QZScheduledEvent* QZParameterEventQueue::AllocateEvent()
{
    // Events stay within the queue that allocated them, which is what makes the downcasts to
    // QZParameterEvent valid.
    return new QZParameterEvent;
}

// Resets every field, as the event may be a recycled one. The null partner matters most: Fire
// takes any event with a partner for the start of a ramp.
QZParameterEvent* QZParameterEventQueue::NewEvent(
    QZScheduledParameter* parameter, Float64 time, Float32 value)
{
    auto* event = static_cast<QZParameterEvent*>(ObtainEvent());
    event->mTime = time;
    event->mImmediate = false;
    event->mParameter = parameter;
    event->mValue = value;
    event->mPartner = nullptr;
    event->mRampProcedure = nullptr;
    event->mRampRefCon = nullptr;
    return event;
}

void QZParameterEventQueue::PostValue(QZScheduledParameter* parameter, Float64 time, Float32 value)
{
    const stripepoch::ChangeScope change;
    Post(NewEvent(parameter, time, value));
}

// Only the start is posted; the end travels along as its partner until Fire lists it. Of a pair,
// just one event is in a list at a time: the start while incoming or pending, the end while
// active.
void QZParameterEventQueue::PostPair(QZParameterEvent* start, QZParameterEvent* end)
{
    start->mPartner = end;
    end->mPartner = start;
    const stripepoch::ChangeScope change;
    Post(start);
}

void QZParameterEventQueue::PostRamp(
    QZScheduledParameter* parameter, Float32 startValue, Float64 startTime, Float32 endValue, Float64 endTime)
{
    QZParameterEvent* start = NewEvent(parameter, startTime, startValue);
    PostPair(start, NewEvent(parameter, endTime, endValue));
}

void QZParameterEventQueue::PostFunctionRamp(QZScheduledParameter* parameter,
    QZParameterCustomRampUPP procedure, void* refCon, Float64 startTime, Float64 endTime)
{
    // The procedure must not be null: ApplyRamps would take the pair for a linear ramp and use
    // these -1.0 values.
    QZParameterEvent* start = NewEvent(parameter, startTime, -1.0f);
    QZParameterEvent* end = NewEvent(parameter, endTime, -1.0f);
    start->mRampProcedure = end->mRampProcedure = procedure;
    start->mRampRefCon = end->mRampRefCon = refCon;
    PostPair(start, end);
}

void QZParameterEventQueue::FlushRamps(QZScheduledParameter* parameter, Float64 time)
{
    QZParameterEvent* flush = NewEvent(parameter, time, -1.0f);
    // The flag keeps the flush out of mPending: PreRender hands it to HandleImmediate and then
    // recycles it.
    flush->mImmediate = true;
    const stripepoch::ChangeScope change;
    Post(flush);
}

void QZParameterEventQueue::FlushAllRamps(QZScheduledParameter* parameter)
{
    // HandleImmediate applies a time limit only above zero, so -1.0 lifts it.
    FlushRamps(parameter, -1.0);
}

// Releases the other half of a ramp, which is in no list of its own. The event itself stays with
// the caller, who must push it.
void QZParameterEventQueue::Discard(QZScheduledEvent* event)
{
    auto* parameterEvent = static_cast<QZParameterEvent*>(event);
    if (parameterEvent->mPartner != nullptr) {
        parameterEvent->mPartner->mPartner = nullptr;
        PushFree(parameterEvent->mPartner);
        parameterEvent->mPartner = nullptr;
    }
}

void QZParameterEventQueue::Clear()
{
    RecycleIncomingAndPending();
    Recycle(mActiveRamps);
    mActiveRamps = nullptr;
}

void QZParameterEventQueue::Fire(QZScheduledEvent* event, Float64 cycleStart, UInt32)
{
    auto* parameterEvent = static_cast<QZParameterEvent*>(event);
    if (parameterEvent->mPartner != nullptr) {
        // A ramp's start: its end joins the active ramps; ApplyRamps sets the values.
        InsertByTime(mActiveRamps, parameterEvent->mPartner);
        return;
    }
    // In a cycle starting at 1000, an event at 1256 gets offset 256, and a late one at 990 gets 0.
    Apply(parameterEvent->mParameter, parameterEvent->mValue,
        std::max(0.0, parameterEvent->mTime - cycleStart));
    PushFree(event);
}

void QZParameterEventQueue::PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList* buffers)
{
    // The base class goes first so that ramps starting in this cycle are already active when
    // ApplyRamps runs.
    QZScheduledEventQueue::PreRender(flags, timeStamp, bus, frames, buffers);
    ApplyRamps(timeStamp->mSampleTime, frames);
}

// Sets two values per ramp and cycle, at the first and last sample it covers. For a ramp from 0 to
// 1 over 1256 to 2256 and a cycle of 512 frames at 1000, that is 0 at offset 256 and 0.255 at
// offset 511; the next cycle begins with 0.256 at offset 0.
void QZParameterEventQueue::ApplyRamps(Float64 firstSample, UInt32 frames)
{
    const Float64 t0 = firstSample;
    const Float64 t1 = firstSample + frames - 1;
    for (QZScheduledEvent* node = mActiveRamps; node != nullptr; node = node->mNext) {
        const auto* end = static_cast<const QZParameterEvent*>(node);
        const QZParameterEvent* start = end->mPartner;
        // A ramp ending on this slice's first sample still sets its end value there.
        if (end->mTime < t0 || start->mTime >= t1)
            continue;
        QZScheduledParameter* parameter = end->mParameter;
        const QZParameterCustomRampUPP procedure = start->mRampProcedure;
        // The division by span happens only for times after the start and no later than the end,
        // so span is above zero there.
        const Float64 span = end->mTime - start->mTime;
        const Float64 rise = Float64(end->mValue) - Float64(start->mValue);
        auto valueAt = [&](Float64 time) {
            return procedure != nullptr ? Float64(procedure(start->mRampRefCon, time))
                                        : Float64(start->mValue) + (time - start->mTime) / span * rise;
        };
        if (t0 > start->mTime)
            Apply(parameter, valueAt(t0), 0.0);
        else // the ramp's own start sample: a function ramp takes its procedure's value there
            Apply(parameter, procedure != nullptr ? valueAt(start->mTime) : Float64(start->mValue),
                start->mTime - t0);
        // A linear ramp ending within the cycle sets its stored end value, free of interpolation
        // rounding.
        if (end->mTime > t1)
            Apply(parameter, valueAt(t1), frames - 1.0);
        else
            Apply(parameter, procedure != nullptr ? valueAt(end->mTime) : Float64(end->mValue),
                end->mTime - t0);
    }
}

void QZParameterEventQueue::PostRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList*)
{
    const Float64 lastSample = timeStamp->mSampleTime + frames - 1;
    // The list is sorted by end time, so the first ramp that goes on past this cycle ends the
    // search.
    while (mActiveRamps != nullptr && mActiveRamps->mTime <= lastSample) {
        QZScheduledEvent* end = PopFront(mActiveRamps);
        Discard(end); // its start
        PushFree(end);
    }
}

// The early stop relies on the list being sorted by time, and the limit is inclusive. A pending
// ramp is listed by its start, so it goes as a whole even if it ends after the limit.
void QZParameterEventQueue::RemoveEvents(
    QZScheduledEvent*& list, QZScheduledParameter* parameter, bool limited, Float64 time)
{
    QZScheduledEvent** link = &list;
    while (*link != nullptr && !(limited && (*link)->mTime > time)) {
        QZScheduledEvent* event = *link;
        if (static_cast<QZParameterEvent*>(event)->mParameter == parameter) {
            *link = event->mNext;
            event->mNext = nullptr;
            Discard(event);
            PushFree(event);
        } else {
            link = &event->mNext;
        }
    }
}

// Active ramps go whatever the flush time is; the parameter keeps the value it was last given.
void QZParameterEventQueue::HandleImmediate(QZScheduledEvent* event)
{
    const auto* flush = static_cast<const QZParameterEvent*>(event);
    RemoveEvents(mPending, flush->mParameter, flush->mTime > 0.0, flush->mTime);
    RemoveEvents(mActiveRamps, flush->mParameter, false, 0.0);
}

// ---- Client callbacks ----

QZCallbackEventQueue::~QZCallbackEventQueue()
{
    // Clear does nothing in this queue, so the destructor empties the lists itself. Callbacks
    // still waiting are dropped without being called.
    RecycleIncomingAndPending();
    Recycle(mPostRender);
    mPostRender = nullptr;
}

QZScheduledEvent* QZCallbackEventQueue::AllocateEvent()
{
    return new QZCallbackEvent;
}

// Nothing in this class withdraws a posted callback, so refCon must stay valid until the procedure
// has run or the queue is destroyed.
void QZCallbackEventQueue::PostCallback(
    QZMixerCallbackUPP procedure, void* refCon, Float64 time, bool beforeRender, bool cycleEndOnePast)
{
    auto* event = static_cast<QZCallbackEvent*>(ObtainEvent());
    event->mTime = time;
    event->mImmediate = false;
    event->mProcedure = procedure;
    event->mRefCon = refCon;
    event->mBeforeRender = beforeRender;
    event->mCycleEndOnePast = cycleEndOnePast;
    Post(event);
}

void QZCallbackEventQueue::Fire(QZScheduledEvent* event, Float64 cycleStart, UInt32 frames)
{
    auto* callback = static_cast<QZCallbackEvent*>(event);
    if (callback->mBeforeRender) {
        const Float64 cycleEnd = cycleStart + frames - (callback->mCycleEndOnePast ? 0 : 1);
        // The incoming stack has already been taken for this cycle, so a callback posted from
        // within the procedure waits for the next one.
        callback->mProcedure(callback->mRefCon, callback->mTime, cycleStart, cycleStart, cycleEnd);
        PushFree(event);
    } else {
        InsertByTime(mPostRender, event);
    }
}

void QZCallbackEventQueue::PostRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList*)
{
    const Float64 cycleStart = timeStamp->mSampleTime;
    const Float64 lastSample = cycleStart + frames - 1;
    // No time check is needed: Fire put only callbacks that were already due here.
    while (mPostRender != nullptr) {
        auto* callback = static_cast<QZCallbackEvent*>(PopFront(mPostRender));
        const Float64 cycleEnd = lastSample + (callback->mCycleEndOnePast ? 1 : 0);
        callback->mProcedure(callback->mRefCon, callback->mTime, cycleEnd, cycleStart, cycleEnd);
        PushFree(callback);
    }
}
