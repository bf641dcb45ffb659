/*
 * Serves one pulled slice to two outputs through a short ring of past slices, and passes parameter
 * calls on to two linked units. RenderOutputBus looks the time up in the ring, pulls and stores on
 * a miss, then lends the output a buffer list. FinishConstruction, a changed frame maximum and a
 * changed channel count all lead to ResizeAllBuffers, which reserves the memory rendering uses and
 * forgets the stored slices. SetLinkedUnit records a unit and its parameter count, and the
 * parameter methods use those counts to translate ids.
 */
#include "AUSendSplitter.h"

#include "AUPassThrough.h"
#include "InProcessRegistration.h"

#include <CoreAudio/CanonicalFormat.h>

#include <cstring>

namespace
{

// Copies the samples of from into to, buffer by buffer, never past either buffer's size.
void CopySamples(AudioBufferList& to, const AudioBufferList& from)
{
    const UInt32 count = std::min(to.mNumberBuffers, from.mNumberBuffers);
    for (UInt32 i = 0; i < count; ++i) {
        AudioBuffer& dst = to.mBuffers[i];
        const AudioBuffer& src = from.mBuffers[i];
        // Buffers that already share memory are skipped, because memcpy must not be given
        // overlapping ranges.
        if (dst.mData != src.mData && dst.mData != nullptr && src.mData != nullptr)
            std::memcpy(dst.mData, src.mData, std::min(dst.mDataByteSize, src.mDataByteSize));
    }
}

} // namespace

AUSendSplitter::AUSendSplitter(ComponentInstance instance)
    : AUBase(instance, 1, 2, 0)
{
}

AUSendSplitter::~AUSendSplitter()
{
    RemovePropertyListener(kAudioUnitProperty_MaximumFramesPerSlice, MaximumFramesChanged);
}

// The base step runs first because ResizeAllBuffers reads the formats of the input and both
// outputs. None of this can sit in the constructor: a virtual call made while the base is being
// constructed would not reach overrides such as MakeElement.
void AUSendSplitter::FinishConstruction()
{
    AUBase::FinishConstruction();
    ResizeAllBuffers();
    AddPropertyListener(kAudioUnitProperty_MaximumFramesPerSlice, MaximumFramesChanged, this);
}

// refCon is the pointer registered in FinishConstruction; the destructor removes the listener so
// that no call arrives for a dead unit.
void AUSendSplitter::MaximumFramesChanged(
    void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
    try {
        static_cast<AUSendSplitter*>(refCon)->ResizeAllBuffers();
    } catch (...) {
        // A listener has no one to report to; the ring stays as it was and renders refuse
        // slices it cannot hold.
    }
}

void AUSendSplitter::EmptyRing()
{
    // The time alone retires an entry: -1 equals no render time from zero up, so the stale samples
    // and frame count can stay.
    for (RingEntry& entry : mRing)
        entry.sampleTime = -1.0;
    mRingIndex = 0;
}

// The ring holds input slices and so takes the input's format, while the copies take the format of
// the output they are lent to. Stored slices are dropped because they belong to the former layout.
void AUSendSplitter::ResizeAllBuffers()
{
    const AudioStreamBasicDescription format = GetInput(0).GetStreamFormat();
    for (RingEntry& entry : mRing)
        entry.buffers.Reserve(format, GetMaxFramesPerSlice());
    for (UInt32 bus = 0; bus < 2; ++bus)
        mOutputCopies[bus].Reserve(GetOutput(bus).GetStreamFormat(), GetMaxFramesPerSlice());
    EmptyRing();
    AUBase::ResizeAllBuffers();
}

AUElement* AUSendSplitter::MakeElement(AudioUnitScope scope, UInt32 index)
{
    if (scope == kAudioUnitScope_Output)
        return new AUOutputElement(*this, false);
    return AUBase::MakeElement(scope, index);
}

OSStatus AUSendSplitter::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    // Without this, a slice with the same time and length as one before the reset would be
    // answered with old sound. The linked units are kept.
    EmptyRing();
    return AUBase::Reset(scope, element);
}

OSStatus AUSendSplitter::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32& outSize, Boolean& outWritable)
{
    switch (id) {
    case kAudioUnitProperty_SendLevelUnit:
    case kAudioUnitProperty_SendPanUnit:
        // The links exist on output 1 alone, the send's side; other scopes and elements fall
        // through to the base.
        if (scope != kAudioUnitScope_Output || element != 1)
            break;
        outSize = sizeof(ComponentInstance);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ContextName:
        if (scope != kAudioUnitScope_Global)
            break;
        outSize = sizeof(CFStringRef);
        outWritable = false;
        return noErr;
    default:
        break;
    }
    return AUBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AUSendSplitter::GetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    switch (id) {
    case kAudioUnitProperty_SendLevelUnit:
    case kAudioUnitProperty_SendPanUnit:
        // With nothing linked the answer is a null instance. The name below is retained for the
        // caller, who releases it.
        if (scope != kAudioUnitScope_Output || element != 1)
            break;
        *static_cast<ComponentInstance*>(outData)
            = (id == kAudioUnitProperty_SendLevelUnit ? mLevel : mPan).instance;
        return noErr;
    case kAudioUnitProperty_ContextName:
        if (scope != kAudioUnitScope_Global)
            break;
        *static_cast<CFStringRef*>(outData) = static_cast<CFStringRef>(CFRetain(CFSTR("Send Splitter")));
        return noErr;
    default:
        break;
    }
    return AUBase::GetProperty(id, scope, element, outData);
}

OSStatus AUSendSplitter::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if ((id == kAudioUnitProperty_SendLevelUnit || id == kAudioUnitProperty_SendPanUnit)
        && scope == kAudioUnitScope_Output && element == 1) {
        // A null instance inside the data is valid and unlinks; a null data pointer is not. The
        // value is copied out bytewise, so data needs no particular alignment.
        if (data == nullptr || size < sizeof(ComponentInstance))
            return kAudioUnitErr_InvalidPropertyValue;
        ComponentInstance instance = nullptr;
        std::memcpy(&instance, data, sizeof instance);
        return SetLinkedUnit(id == kAudioUnitProperty_SendLevelUnit ? mLevel : mPan, instance);
    }
    return AUBase::SetProperty(id, scope, element, data, size);
}

// The slot is written only after every check has passed, so a failed link leaves the former unit
// in place. It is also written before listeners are told, so one that reads the list at once sees
// the new parameters.
OSStatus AUSendSplitter::SetLinkedUnit(LinkedUnit& slot, ComponentInstance instance)
{
    const UInt32 previousCount = slot.parameterCount;
    if (instance == nullptr) {
        slot = LinkedUnit {};
        if (previousCount != 0)
            NotifyPropertyListeners(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0);
        return noErr;
    }
    AUBase* unit = InProcessUnitOf(instance);
    if (unit == nullptr)
        return paramErr;
    if (unit == slot.unit)
        return noErr;
    // A null list asks for the count only. The count is kept from this moment and fixes where the
    // pan unit's ids begin.
    UInt32 count = 0;
    const OSStatus status = unit->ListParameters(kAudioUnitScope_Global, nullptr, count);
    if (status != noErr)
        return status;
    slot = LinkedUnit { instance, unit, count };
    if (count != previousCount)
        NotifyPropertyListeners(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0);
    return noErr;
}

// Level ids come first, pan ids follow without a gap. With 2 level parameters and 1 pan parameter,
// id 1 is the level unit's 1, id 2 is the pan unit's 0, and id 3 has no owner. The unsigned
// subtraction cannot wrap, as smaller ids have returned already. An empty slot has count 0 and so
// never matches.
AUBase* AUSendSplitter::LinkedParameterOwner(AudioUnitParameterID id, AudioUnitParameterID& ownID) const
{
    if (id < mLevel.parameterCount) {
        ownID = id;
        return mLevel.unit;
    }
    if (id - mLevel.parameterCount < mPan.parameterCount) {
        ownID = id - mLevel.parameterCount;
        return mPan.unit;
    }
    return nullptr;
}

OSStatus AUSendSplitter::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue& outValue)
{
    AudioUnitParameterID ownID = 0;
    // Only global element 0 is translated; an id without an owner goes to the base, which decides
    // the status.
    if (scope == kAudioUnitScope_Global && element == 0)
        if (AUBase* owner = LinkedParameterOwner(id, ownID))
            return owner->GetParameter(ownID, kAudioUnitScope_Global, 0, outValue);
    return AUBase::GetParameter(id, scope, element, outValue);
}

OSStatus AUSendSplitter::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue value, UInt32 bufferOffset)
{
    AudioUnitParameterID ownID = 0;
    if (scope == kAudioUnitScope_Global && element == 0)
        if (AUBase* owner = LinkedParameterOwner(id, ownID))
            return owner->SetParameter(ownID, kAudioUnitScope_Global, 0, value, bufferOffset);
    return AUBase::SetParameter(id, scope, element, value, bufferOffset);
}

OSStatus AUSendSplitter::ListParameters(AudioUnitScope scope, AudioUnitParameterID* outIDs, UInt32& outCount)
{
    if (scope != kAudioUnitScope_Global)
        return AUBase::ListParameters(scope, outIDs, outCount);
    // The ids handed out are 0 to count - 1, the same numbering LinkedParameterOwner takes apart,
    // not the units' own ids.
    const UInt32 count = mLevel.parameterCount + mPan.parameterCount;
    // The caller sized the list by asking for the count first.
    for (UInt32 i = 0; outIDs != nullptr && i < count; ++i)
        outIDs[i] = i;
    outCount = count;
    return noErr;
}

OSStatus AUSendSplitter::DescribeParameter(
    AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo)
{
    AudioUnitParameterID ownID = 0;
    if (scope == kAudioUnitScope_Global)
        if (AUBase* owner = LinkedParameterOwner(id, ownID))
            return owner->DescribeParameter(kAudioUnitScope_Global, ownID, outInfo);
    return AUBase::DescribeParameter(scope, id, outInfo);
}

OSStatus AUSendSplitter::ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
    const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat)
{
    // The base goes first: if it refuses the format, neither the buffers nor output 1 are touched.
    const OSStatus status = AUBase::ApplyStreamFormat(scope, element, oldFormat, newFormat);
    if (status != noErr)
        return status;
    if (oldFormat.mChannelsPerFrame != newFormat.mChannelsPerFrame)
        ResizeAllBuffers();
    const bool firstOutput
        = (scope == kAudioUnitScope_Output && element == 0) || scope == kAudioUnitScope_Global;
    // A global change counts as one of output 0. Output 1 is changed through the base's method, so
    // this override is not entered again, and it is left alone when its format already agrees.
    if (firstOutput) {
        AUOutputElement& second = GetOutput(1);
        const AudioStreamBasicDescription current = second.GetStreamFormat();
        if (!formatsMatchWhereSet(current, newFormat))
            return AUBase::ApplyStreamFormat(kAudioUnitScope_Output, 1, current, newFormat);
    }
    return noErr;
}

OSStatus AUSendSplitter::RenderOutputBus(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames)
{
    // An output pulled while this unit pulls its own input: a loop in the graph. Nothing is
    // printed here, on the render thread; the status says it.
    if (mBusy)
        return kAudioUnitErr_CannotDoInCurrentContext;
    // Set only after the check above, so a refused inner call does not clear the flag of the outer
    // one. The scope object clears it on every return below.
    mBusy = true;
    struct BusyScope {
        bool& busy;
        ~BusyScope() { busy = false; }
    } busyScope { mBusy };

    if (bus > 2)
        return kAudioUnitErr_NoConnection;
    AUInputElement& input = GetInput(0);
    if (input.GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;

    // The most recent fresh render sits just after the index.
    RingEntry* entry = nullptr;
    // Time and length must both match; the same time with another frame count is pulled anew. The
    // search runs from the newest entry to older ones: after a write to slot 0 the index is 3, and
    // step 1 gives (3 + 1) % 4 = 0.
    for (UInt32 step = 1; step < kRingSize && entry == nullptr; ++step) {
        RingEntry& candidate = mRing[(mRingIndex + step) % kRingSize];
        if (candidate.sampleTime == timeStamp.mSampleTime && candidate.frames == frames)
            entry = &candidate;
    }
    // The outputs own no sample memory: each gets a list to carry below.
    AUElementBuffer& outputBuffers = GetOutput(bus).GetBuffer();
    const bool fresh = entry == nullptr;
    if (fresh) {
        // The pull comes before any change to the ring, so after an error no entry claims this
        // time and the next request pulls again.
        const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
        if (status != noErr)
            return status;
        entry = &mRing[mRingIndex];
        entry->silent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
        entry->sampleTime = timeStamp.mSampleTime;
        entry->frames = frames;
        // A silent slice stores only its flag; the entry's old samples are not read, since the
        // silent branch below returns first.
        if (!entry->silent)
            CopySamples(entry->buffers.PrepareOwnBuffers(input.GetStreamFormat(), frames),
                input.GetBuffer().GetBufferList());
        // The index walks backwards through the slots, 0 to 3 to 2; adding kRingSize first keeps
        // the sum from going below zero.
        mRingIndex = (mRingIndex + kRingSize - 1) % kRingSize;
    }

    if (entry->silent) {
        flags |= kAudioUnitRenderAction_OutputIsSilence;
        // Zeros are written as well as flagged, so a puller that ignores the flag still reads
        // silence.
        AudioBufferList& zeros
            = mOutputCopies[bus].PrepareOwnBuffers(GetOutput(bus).GetStreamFormat(), frames);
        for (UInt32 i = 0; i < zeros.mNumberBuffers; ++i)
            std::memset(zeros.mBuffers[i].mData, 0, zeros.mBuffers[i].mDataByteSize);
        outputBuffers.BorrowList(zeros);
        return noErr;
    }
    // On a ring hit the flags are the caller's own and may carry a silence bit that does not
    // belong to this slice.
    flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    if (fresh) {
        // The ring holds the copy: whoever asked first may have the pulled buffers themselves.
        outputBuffers.BorrowList(input.GetBuffer().GetBufferList());
        return noErr;
    }
    // The copy lives in this bus's own memory, so processing it in place downstream changes
    // neither the ring nor the other output's copy.
    AudioBufferList& copy = mOutputCopies[bus].PrepareOwnBuffers(GetOutput(bus).GetStreamFormat(), frames);
    CopySamples(copy, entry->buffers.GetBufferList());
    outputBuffers.BorrowList(copy);
    return noErr;
}
