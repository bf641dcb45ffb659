/*
 * Starts and stops a mixer, keeps its play location, and maps host times to the samples rendered
 * at them. In a cycle, OutputTimeCollector stores the host time; TimeMapper, hooked to the last
 * module, uses it to end one record of a ring and begin the next, and TranslateTime searches that
 * ring. Start registers for processor overloads when there are notifiers, and Stop clears the ring
 * once the mixer has been told to stop. Observers and notifiers are matched by procedure and
 * refCon together.
 */
#include "QZTransport.h"

#include "AUSequenceTime.h"
#include "ModelUtilities.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "Synchronizable.h"

#include <cmath>

Synchronizable& QZAudioDeviceLock()
{
    // Built on the first call, so code that runs during static initialization can already use it.
    static Synchronizable lock;
    return lock;
}

namespace
{

// Unlocks on each way out of a scope. A copy would unlock a second time, so copying is deleted.
class DeviceLockScope
{
public:
    DeviceLockScope() { QZAudioDeviceLock().Lock(); }
    ~DeviceLockScope() { QZAudioDeviceLock().Unlock(); }
    DeviceLockScope(const DeviceLockScope&) = delete;
    DeviceLockScope& operator=(const DeviceLockScope&) = delete;
};

} // namespace

// Render thread: no locks, no allocation. Each record change is bracketed by an odd sequence
// count, so a reader that was overtaken never takes a half-written record. Field stores are
// releases and field loads acquires, so that the counts order around them without fences.
void QZTransport::TimeMapper::PostRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList*)
{
    const Float64 sampleTime = timeStamp->mSampleTime;
    // The location is the first frame after this cycle: 512 frames at sample 1024 give 1536. The
    // time observers get it right here, inside the render cycle, so they hold up the audio for as
    // long as they run.
    mOwner.mCurrentLocation = sampleTime + frames;
    for (QZLocateObserverUPPWrapper* observer : mOwner.mTimeObservers)
        observer->Notify(mOwner.mCurrentLocation);

    const UInt64 hostTime = mOutputHostTime.load(std::memory_order_relaxed);
    UInt32 index = mWriteIndex.load(std::memory_order_relaxed);
    {
        // This cycle's host time both ends the previous record and starts the next, so neighbours
        // meet without a gap. Closing a record moves its count from, say, 4 to 5 and then 6; a
        // reader that saw 4 first and finds 5 or 6 afterwards drops what it read.
        CycleRecord& closing = mRecords[index];
        const UInt32 sequence = closing.sequence.load(std::memory_order_relaxed);
        closing.sequence.store(sequence + 1, std::memory_order_relaxed);
        closing.endHostTime.store(hostTime, std::memory_order_release);
        closing.sequence.store(sequence + 2, std::memory_order_release);
    }
    index = (index + 1) % kCycleRecords;
    CycleRecord& filling = mRecords[index];
    const UInt32 sequence = filling.sequence.load(std::memory_order_relaxed);
    filling.sequence.store(sequence + 1, std::memory_order_relaxed);
    filling.startHostTime.store(hostTime, std::memory_order_release);
    filling.sampleTime.store(sampleTime, std::memory_order_release);
    filling.frames.store(frames, std::memory_order_release);
    filling.sequence.store(sequence + 2, std::memory_order_release);
    // Stored last and with release, so a reader that sees the new index also sees the record it
    // points to filled in.
    mWriteIndex.store(index, std::memory_order_release);
}

// Takes a consistent snapshot of one record, or returns false when a writer is or was at work on
// it. The outputs may be overwritten even when the result is false. Without includeEnd the
// interval is half open, so a host time shared by two neighbours belongs to the later one.
bool QZTransport::TimeMapper::ReadRecord(
    UInt32 index, UInt64 hostTime, bool includeEnd, Float64& sampleTime, UInt32& frames) const
{
    const CycleRecord& record = mRecords[index];
    const UInt32 before = record.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const UInt64 start = record.startHostTime.load(std::memory_order_acquire);
    const UInt64 end = record.endHostTime.load(std::memory_order_acquire);
    sampleTime = record.sampleTime.load(std::memory_order_acquire);
    frames = record.frames.load(std::memory_order_acquire);
    if (record.sequence.load(std::memory_order_relaxed) != before)
        return false;
    // A record no cycle filled yet (cleared, or only closed by the first cycle) maps nothing.
    return frames != 0 && start <= hostTime && (includeEnd ? hostTime <= end : hostTime < end);
}

bool QZTransport::TimeMapper::TranslateTime(UInt64 hostTime, Float64& firstSample, Float64& lastSample)
{
    Float64 sampleTime = 0.0;
    UInt32 frames = 0;
    // The record that answered last is tried first, without a search, and here its end counts as
    // inside.
    bool found = ReadRecord(mFoundIndex.load(std::memory_order_relaxed), hostTime, true, sampleTime, frames);
    if (!found) {
        // The record being filled and the two the writer overwrites next are skipped.
        const UInt32 first = mWriteIndex.load(std::memory_order_acquire) + 3;
        // The walk runs from the oldest usable record to the one closed last. In a ring of 16 with
        // the write index at 5, it would visit 8 to 15 and then 0 to 4.
        for (UInt32 i = 0; i < kCycleRecords - 3 && !found; ++i) {
            const UInt32 index = (first + i) % kCycleRecords;
            if (ReadRecord(index, hostTime, false, sampleTime, frames)) {
                mFoundIndex.store(index, std::memory_order_relaxed);
                found = true;
            }
        }
    }
    if (!found)
        return false;
    firstSample = sampleTime;
    // The range includes both ends: 512 frames from sample 1024 give 1024 to 1535. When nothing
    // matches, the caller's variables stay untouched.
    lastSample = sampleTime + frames - 1;
    return true;
}

void QZTransport::TimeMapper::Clear()
{
    mOutputHostTime.store(0);
    mWriteIndex.store(0);
    mFoundIndex.store(0);
    // Readers on other threads may still be looking: each record changes inside its count.
    for (CycleRecord& record : mRecords) {
        // The count goes on from its old value instead of returning to zero, so a reader that
        // began before the clear notices the change.
        const UInt32 sequence = record.sequence.load(std::memory_order_relaxed);
        record.sequence.store(sequence + 1, std::memory_order_relaxed);
        record.startHostTime.store(0, std::memory_order_release);
        record.endHostTime.store(0, std::memory_order_release);
        record.sampleTime.store(0.0, std::memory_order_release);
        record.frames.store(0, std::memory_order_release);
        record.sequence.store(sequence + 2, std::memory_order_release);
    }
}

void QZTransport::OutputTimeCollector::PreRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp* timeStamp, UInt32, UInt32, AudioBufferList*)
{
    // Without a valid host time in the stamp, the previous value stays in place.
    if ((timeStamp->mFlags & kAudioTimeStampHostTimeValid) != 0)
        mMapper.mOutputHostTime.store(timeStamp->mHostTime, std::memory_order_relaxed);
}

QZTransport::QZTransport(
    QZMixer* mixer, QZModule* timeModule, QZModule* lastModule, QZRenderHookPoint& graphPoint)
    : mTimeMapper(*this)
    , mOutputTimeCollector(mTimeMapper)
    , mMixer(mixer)
    , mTimeModule(timeModule)
    , mLastModule(lastModule)
    , mGraphPoint(graphPoint)
{
    mLastModule->GetRenderHookPoint().AddHook(&mTimeMapper);
    mGraphPoint.AddHook(&mOutputTimeCollector);
}

QZTransport::~QZTransport()
{
    // A transport destroyed while playing must not leave its overload listener behind with a
    // freed client.
    RemoveOverloadListener();
    // Both hooks go before the observers are deleted, because PostRender walks mTimeObservers.
    if (mLastModule->GetRenderHookPoint().IsAttached())
        mLastModule->GetRenderHookPoint().RemoveHook(&mTimeMapper);
    if (mGraphPoint.IsAttached())
        mGraphPoint.RemoveHook(&mOutputTimeCollector);
    for (QZLocateObserverUPPWrapper* observer : mLocateObservers)
        delete observer;
    for (QZLocateObserverUPPWrapper* observer : mTimeObservers)
        delete observer;
}

void QZTransport::Start()
{
    // The listener is registered only here, so a notifier added while none is registered hears
    // overloads after a later Start. A nonzero mOverloadDevice means registered and keeps a second
    // Start from registering again. If the device can't be read or refuses the listener, playback
    // starts anyway, without overload reports.
    if (!mOverloadNotifiers.empty() && mOverloadDevice == 0) {
        AudioUnit output = nullptr;
        mMixer->GetOutputUnit(&output);
        AudioDeviceID device = 0;
        UInt32 size = sizeof(device);
        if (AudioUnitGetProperty(
                output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Output, 0, &device, &size)
                == noErr
            && device != 0) {
            DeviceLockScope lock;
            if (AudioDeviceAddPropertyListener(
                    device, 0, false, kAudioDevicePropertyProcessorOverload, OverloadListener, this)
                == noErr)
                mOverloadDevice = device;
        }
    }
    mPlaying = true;
    try {
        mMixer->Start();
    } catch (const QZError&) {
        // A mixer that fails to start leaves the transport marked as not playing and without a
        // listener, and the caller still gets the error.
        mPlaying = false;
        RemoveOverloadListener();
        throw;
    }
}

void QZTransport::Stop()
{
    // The mixer stops first, because Clear writes the same records and indexes as PostRender.
    mMixer->Stop();
    mTimeMapper.Clear();
    RemoveOverloadListener();
    mPlaying = false;
}

void QZTransport::RemoveOverloadListener()
{
    if (mOverloadDevice == 0)
        return;
    DeviceLockScope lock;
    // Names the device Start registered with, which may no longer be the output's current one.
    AudioDeviceRemovePropertyListener(
        mOverloadDevice, 0, false, kAudioDevicePropertyProcessorOverload, OverloadListener);
    mOverloadDevice = 0;
}

OSStatus QZTransport::OverloadListener(
    AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* clientData)
{
    auto* transport = static_cast<QZTransport*>(clientData);
    // Walks the list itself, not a copy as NotifyStopped does, so a notifier must not add or
    // remove overload notifiers during the call.
    for (const Notifier& notifier : transport->mOverloadNotifiers)
        notifier.procedure(notifier.refCon);
    return noErr;
}

void QZTransport::SetStartTime(Float64 frame)
{
    // Rounds toward minus infinity: 100.9 becomes 100 and -0.5 becomes -1.
    frame = std::floor(frame);
    mStartLocation = frame;
    mCurrentLocation = frame;
    QZ_THROW_IF_ERROR_TEXT(::AudioUnitSetProperty(mTimeModule->GetUnit(), kAudioUnitProperty_StartFrame,
                               kAudioUnitScope_Input, 0, &frame, sizeof(frame)),
        "::AudioUnitSetProperty(mTimeModule->GetUnit(), kAudioUnitProperty_StartFrame, "
        "kAudioUnitScope_Input, 0, &frame, sizeof(frame))");
    // Observers hear the new place only after the unit has accepted it; an error above throws past
    // them.
    for (QZLocateObserverUPPWrapper* observer : mLocateObservers)
        observer->Notify(mStartLocation);
}

Float64 QZTransport::GetStartTime() const
{
    Float64 frame = 0.0;
    UInt32 size = sizeof(frame);
    QZ_THROW_IF_ERROR(::AudioUnitGetProperty(
        mTimeModule->GetUnit(), kAudioUnitProperty_StartFrame, kAudioUnitScope_Input, 0, &frame, &size));
    return frame;
}

void QZTransport::SetEndTime(Float64 time)
{
    mEndTime = std::floor(time);
}

// Gives the first match and, in index, its position for erasing. With no match, index ends at
// list.size().
QZLocateObserverUPPWrapper* QZTransport::FindObserver(
    const ObserverList& list, QZLocateObserverUPP procedure, void* refCon, size_t& index)
{
    for (index = 0; index < list.size(); ++index)
        if (list[index]->Matches(procedure, refCon))
            return list[index];
    return nullptr;
}

bool QZTransport::RemoveObserver(ObserverList& list, QZLocateObserverUPP procedure, void* refCon)
{
    size_t index = 0;
    QZLocateObserverUPPWrapper* observer = FindObserver(list, procedure, refCon, index);
    if (observer == nullptr)
        return false;
    // Erased before it is deleted, so the list does not hold a freed pointer. Only the first match
    // goes: a pair added twice takes two calls to remove.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    delete observer;
    return true;
}

bool QZTransport::RemoveNotifier(std::vector<Notifier>& list, QZNotifierUPP procedure, void* refCon)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == Notifier { procedure, refCon }) {
            // The erase invalidates the iterator, so the loop has to end here.
            list.erase(it);
            return true;
        }
    return false;
}

void QZTransport::AddLocateObserver(QZLocateObserverUPP procedure, void* refCon)
{
    mLocateObservers.push_back(new QZLocateObserverUPPWrapper(procedure, refCon));
}

bool QZTransport::RemoveLocateObserver(QZLocateObserverUPP procedure, void* refCon)
{
    return RemoveObserver(mLocateObservers, procedure, refCon);
}

void QZTransport::AddTimeObserver(QZLocateObserverUPP procedure, void* refCon)
{
    mTimeObservers.push_back(new QZLocateObserverUPPWrapper(procedure, refCon));
}

bool QZTransport::RemoveTimeObserver(QZLocateObserverUPP procedure, void* refCon)
{
    return RemoveObserver(mTimeObservers, procedure, refCon);
}

void QZTransport::AddStopNotifier(QZNotifierUPP procedure, void* refCon)
{
    mMixer->AddStoppedListener();
    mStopNotifiers.push_back({ procedure, refCon });
}

bool QZTransport::RemoveStopNotifier(QZNotifierUPP procedure, void* refCon)
{
    return RemoveNotifier(mStopNotifiers, procedure, refCon);
}

void QZTransport::AddOverloadNotifier(QZNotifierUPP procedure, void* refCon)
{
    mOverloadNotifiers.push_back({ procedure, refCon });
}

bool QZTransport::RemoveOverloadNotifier(QZNotifierUPP procedure, void* refCon)
{
    return RemoveNotifier(mOverloadNotifiers, procedure, refCon);
}

void QZTransport::NotifyStopped()
{
    // A copy, so that a notifier may remove itself.
    const std::vector<Notifier> notifiers = mStopNotifiers;
    for (const Notifier& notifier : notifiers)
        notifier.procedure(notifier.refCon);
}

CFMutableDictionaryRef QZTransport::CopyState() const
{
    CFMutableDictionaryRef state = modelutil::NewDictionary();
    const Float64 location = mCurrentLocation;
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &location);
    // The check below does not continue with a null number, so the dictionary is released first or
    // it would leak.
    if (number == nullptr)
        CFRelease(state);
    QZ_REQUIRE_STATUS(number != NULL, -108);
    CFDictionarySetValue(state, CFSTR("current-location"), number);
    CFRelease(number);
    return state;
}

void QZTransport::RestoreState(CFDictionaryRef state)
{
    const Float64 value = modelutil::GetFiniteFloat64Value(state, CFSTR("current-location"));
    mCurrentLocation = std::floor(value);
    // Restoring is a full locate: the floored value becomes the start as well as the current
    // location, and the locate observers are told. A saved 1000.75 comes back as 1000.
    SetStartTime(value);
}
