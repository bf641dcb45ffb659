/*
 * Passes its input on to its output under two switches: capture keeps a copy of what a slice put
 * out, and bypass plays the copy kept by another such unit in place of the input. Two units are
 * coupled through one global property: reading it yields a procedure and context reaching the
 * unit's own copy, writing it stores the other unit's pair. RenderOutputBus carries both switches
 * from slice to slice, finds their edges in the scheduled events and parameters, and crossfades
 * where bypass changes. ResizeAllBuffers allocates the copy, so it must succeed before a slice
 * captures.
 */
#include "AUBypassThrough.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

// A rising and a falling edge of one parameter in the slice being rendered.
struct Edges {
    bool rising = false, falling = false;
    UInt32 risingOffset = 0, fallingOffset = 0;

    // A later edge of the same direction replaces the earlier one, so only the last rise and the
    // last fall are kept. On at 0, off at 100 and on at 200 leaves risingOffset 200 and
    // fallingOffset 100, which apply turns into on.
    void mark(bool on, UInt32 offset)
    {
        if (on) {
            rising = true;
            risingOffset = offset;
        } else {
            falling = true;
            fallingOffset = offset;
        }
    }
    // The state after the slice: an edge counts when it is not before the other one; at the
    // same offset the state ends cleared.
    bool apply(bool state) const
    {
        if (rising && (!falling || risingOffset > fallingOffset))
            state = true;
        if (falling && (!rising || fallingOffset >= risingOffset))
            state = false;
        return state;
    }
};

// Crossfades from a to b into out, at frame offset, per buffer. The crossfade covers at most the
// frames left in the slice, its weights spread over them.
void Crossfade(
    const AudioBufferList& a, const AudioBufferList& b, AudioBufferList& out, UInt32 offset, UInt32 frames)
{
    // offset must not exceed frames, or the unsigned difference wraps; the caller's clamp sees to
    // that.
    const UInt32 fadeFrames = std::min(AUBypassThrough::kCrossfadeFrames, frames - offset);
    // The weight of b starts at 0 and stops one step short of 1, since the first frame after the
    // fade is pure b. If only 64 frames are left for a longer fade, the step is 1/64 and the last
    // weight 63/64.
    const Float32 step = fadeFrames == AUBypassThrough::kCrossfadeFrames ? 0.01f : 1.0f / Float32(fadeFrames);
    const UInt32 buffers = std::min({ a.mNumberBuffers, b.mNumberBuffers, out.mNumberBuffers });
    for (UInt32 i = 0; i < buffers; ++i) {
        const UInt32 channels = out.mBuffers[i].mNumberChannels;
        const auto* from = static_cast<const Float32*>(a.mBuffers[i].mData);
        const auto* to = static_cast<const Float32*>(b.mBuffers[i].mData);
        auto* into = static_cast<Float32*>(out.mBuffers[i].mData);
        // out may be the same list as a or b. The part before the fade is then already in place if
        // it is a's, and the part after it if it is b's; in between, both samples are read before
        // the shared one is written.
        if (into != from)
            std::memmove(into, from, size_t(offset) * channels * sizeof(Float32));
        for (UInt32 k = 0; k < fadeFrames; ++k) {
            const Float32 w = Float32(k) * step;
            for (UInt32 c = 0; c < channels; ++c) {
                const size_t s = size_t(offset + k) * channels + c;
                into[s] = Float32(double(from[s]) * (1.0 - w) + to[s] * w);
            }
        }
        const size_t rest = size_t(offset + fadeFrames) * channels;
        if (into != to)
            std::memmove(into + rest, to + rest, (size_t(frames) * channels - rest) * sizeof(Float32));
    }
}

// True when every buffer of list holds frames frames of its channels.
bool Holds(const AudioBufferList& list, UInt32 buffers, UInt32 frames)
{
    if (list.mNumberBuffers < buffers)
        return false;
    for (UInt32 i = 0; i < buffers; ++i)
        if (!list.mBuffers[i].mData
            || list.mBuffers[i].mDataByteSize < frames * list.mBuffers[i].mNumberChannels * sizeof(Float32))
            return false;
    return true;
}

} // namespace

void BypassThroughUnprocessedProc(void* context, AudioBufferList** outList)
{
    // With a null argument *outList stays as it was, so a caller must set it to null beforehand to
    // tell that nothing came.
    if (context && outList)
        *outList = static_cast<AUBypassThrough*>(context)->GetUnprocessed();
}

AUBypassThrough::AUBypassThrough(ComponentInstance instance)
    : AUInlineEffectBase(instance)
{
    AUElement& global = GetElement(kAudioUnitScope_Global, 0);
    global.SetParameter(kCaptureParameter, 0.0f);
    global.SetParameter(kBypassParameter, 0.0f);
}

AUBypassThrough::~AUBypassThrough()
{
    mUpstreamProc = nullptr;
    mUpstreamRefCon = nullptr;
    FreeUnprocessed();
}

void AUBypassThrough::FreeUnprocessed()
{
    if (!mUnprocessed)
        return;
    // The list comes zeroed from calloc, so after a partly failed allocation the remaining mData
    // pointers are null, which free accepts.
    for (UInt32 i = 0; i < mUnprocessed->mNumberBuffers; ++i)
        std::free(mUnprocessed->mBuffers[i].mData);
    std::free(mUnprocessed);
    mUnprocessed = nullptr;
}

OSStatus AUBypassThrough::Initialize()
{
    // A unit brought up has no output of its own to fade from: it starts in the state its
    // parameters hold, so an edit that rebuilt the chain plays on without a crossfade.
    AUElement& global = GetElement(kAudioUnitScope_Global, 0);
    mCaptureState = global.GetParameter(kCaptureParameter) != 0.0f;
    mBypassState = global.GetParameter(kBypassParameter) != 0.0f;
    return AUInlineEffectBase::Initialize();
}

void AUBypassThrough::ResizeAllBuffers()
{
    AUInlineEffectBase::ResizeAllBuffers();
    // The old copy goes before the new one is made. If an allocation below fails, mUnprocessed is
    // left null rather than half built.
    FreeUnprocessed();
    const AudioStreamBasicDescription& format = GetInput(0).GetStreamFormat();
    const bool nonInterleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const UInt32 buffers = nonInterleaved ? format.mChannelsPerFrame : 1;
    // Bytes of one buffer: 512 frames of non-interleaved 32-bit samples take 2048 in each
    // channel's buffer, while interleaved stereo takes 4096 in its single one.
    const UInt32 bytes = GetMaxFramesPerSlice() * format.mBytesPerFrame;
    mUnprocessed
        = static_cast<AudioBufferList*>(std::calloc(1, AudioBufferListByteSize(std::max(buffers, 1u))));
    if (!mUnprocessed)
        throw OSStatus(-108);
    mUnprocessed->mNumberBuffers = buffers;
    for (UInt32 i = 0; i < buffers; ++i) {
        AudioBuffer& b = mUnprocessed->mBuffers[i];
        b.mNumberChannels = nonInterleaved ? 1 : format.mChannelsPerFrame;
        b.mDataByteSize = bytes;
        // At least one byte is asked for, because calloc may answer a size of zero with null,
        // which would pass for a failure here.
        b.mData = std::calloc(1, std::max(bytes, 1u));
        if (!b.mData) {
            FreeUnprocessed();
            throw OSStatus(-108);
        }
    }
}

OSStatus AUBypassThrough::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32& outSize, Boolean& outWritable)
{
    if (scope != kAudioUnitScope_Global)
        return noErr;
    if (id == kAudioUnitProperty_BypassThrough_UnprocessedProc) {
        outSize = sizeof(BypassThroughUnprocessedCallback);
        outWritable = true;
        return noErr;
    }
    return AUInlineEffectBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AUBypassThrough::GetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    if (!outData)
        return kAudioUnitErr_InvalidPropertyValue;
    if (scope != kAudioUnitScope_Global)
        return noErr;
    if (id == kAudioUnitProperty_BypassThrough_UnprocessedProc) {
        // Reading does not return what SetProperty stored: it offers this unit's own copy, to be
        // set on the unit that will bypass to it. The context is a plain pointer to this unit, so
        // the receiver must drop it before this unit is destroyed.
        const BypassThroughUnprocessedCallback callback { BypassThroughUnprocessedProc, this };
        std::memcpy(outData, &callback, sizeof callback);
        return noErr;
    }
    return AUInlineEffectBase::GetProperty(id, scope, element, outData);
}

OSStatus AUBypassThrough::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (!data)
        return kAudioUnitErr_InvalidPropertyValue;
    if (scope != kAudioUnitScope_Global)
        return noErr;
    if (id == kAudioUnitProperty_BypassThrough_UnprocessedProc) {
        if (size < sizeof(BypassThroughUnprocessedCallback))
            return kAudioUnitErr_InvalidPropertyValue;
        BypassThroughUnprocessedCallback callback;
        std::memcpy(&callback, data, sizeof callback);
        // Both halves must be non-null for RenderOutputBus to use them, so writing a pair of nulls
        // uncouples the units.
        mUpstreamProc = callback.proc;
        mUpstreamRefCon = callback.context;
        return noErr;
    }
    return AUInlineEffectBase::SetProperty(id, scope, element, data, size);
}

OSStatus AUBypassThrough::DescribeParameter(
    AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo)
{
    if (id != kCaptureParameter && id != kBypassParameter)
        return kAudioUnitErr_InvalidParameter;
    std::strncpy(outInfo.name, "Bypass", sizeof outInfo.name);
    outInfo.unit = kAudioUnitParameterUnit_Boolean;
    outInfo.minValue = 0.0f;
    outInfo.maxValue = 1.0f;
    outInfo.defaultValue = 0.0f;
    outInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable | 1u;
    return noErr;
}

bool AUBypassThrough::IsSteadyOverSilence() const
{
    // GetElement is not const, hence the cast. The states are tested as well as the parameters: a
    // parameter already back at 0 with its state still on means that the falling edge has yet to
    // be rendered.
    const AUElement& global = const_cast<AUBypassThrough*>(this)->GetElement(kAudioUnitScope_Global, 0);
    return !mCaptureState && !mBypassState && global.GetParameter(kCaptureParameter) == 0.0f
        && global.GetParameter(kBypassParameter) == 0.0f;
}

OSStatus AUBypassThrough::RenderOutputBus(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames)
{
    if (bus != 0)
        return kAudioUnitErr_NoConnection;
    AUInputElement& input = GetInput(0);
    if (input.GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;

    AUElementBuffer& out = GetOutput(0).GetBuffer();
    AUElement& global = GetElement(kAudioUnitScope_Global, 0);
    // Most slices neither capture nor bypass, and nothing changes: the input's buffers go on.
    if (!mCaptureState && !mBypassState && GetScheduledParameterEvents().empty()
        && global.GetParameter(kCaptureParameter) == 0.0f && global.GetParameter(kBypassParameter) == 0.0f) {
        // Cleared before the pull, so that a silence flag found afterwards was set by the pull and
        // not left by the caller.
        flags &= ~kAudioUnitRenderAction_OutputIsSilence;
        const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
        if (status != noErr)
            return status;
        if (input.GetBuffer().GetState() == AUElementBuffer::kNotPrepared)
            throw OSStatus(-1);
        out.BorrowList(input.GetBuffer().GetBufferList());
        return noErr;
    }

    // Scheduled edges take their sample offset, so far from the end that the crossfade fits. An
    // event that repeats the state it meets is no edge: a bypass asserted again must not fade in
    // from the processed signal.
    Edges capture, bypass;
    // These follow the switch from event to event, while mCaptureState and mBypassState keep the
    // state at the slice's start, which the choice of output below depends on.
    bool captureOn = mCaptureState, bypassOn = mBypassState;
    const auto note = [](Edges& edges, bool& state, bool on, UInt32 offset) {
        if (on != state)
            edges.mark(on, offset);
        state = on;
    };
    // A slice no longer than the crossfade moves every edge to offset 0.
    const UInt32 latestOffset = frames > kCrossfadeFrames ? frames - kCrossfadeFrames : 0;
    for (const AudioUnitParameterEvent& event : GetScheduledParameterEvents()) {
        // Returns before the input is pulled and before either state changes.
        if (event.parameter != kCaptureParameter && event.parameter != kBypassParameter)
            return kAudioUnitErr_InvalidParameter;
        // A ramp acts as a switch thrown at its start to its end value: one from 0 to 1 starting
        // at offset 32 is a rise at 32.
        const bool ramped = event.eventType == kParameterEvent_Ramped;
        const AudioUnitParameterValue value
            = ramped ? event.eventValues.ramp.endValue : event.eventValues.immediate.value;
        // Signed and wide enough for both kinds of offset, so a ramp that began 16 frames before
        // the slice gives -16 and clamps to 0 instead of wrapping.
        const SInt64 offset = ramped ? SInt64(event.eventValues.ramp.startBufferOffset)
                                     : SInt64(event.eventValues.immediate.bufferOffset);
        const bool isCapture = event.parameter == kCaptureParameter;
        note(isCapture ? capture : bypass, isCapture ? captureOn : bypassOn, value != 0.0f,
            UInt32(std::clamp<SInt64>(offset, 0, latestOffset)));
    }
    // A value set without an event takes effect at the slice's start.
    if (!capture.rising && !capture.falling)
        note(capture, captureOn, global.GetParameter(kCaptureParameter) != 0.0f, 0);
    if (!bypass.rising && !bypass.falling)
        note(bypass, bypassOn, global.GetParameter(kBypassParameter) != 0.0f, 0);

    flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    // Must precede the call to mUpstreamProc: if the other unit feeds this input, the pull is what
    // makes it render and refresh its copy. On failure both states stay as they were.
    const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
    if (status != noErr)
        return status;
    AudioBufferList& inList = input.GetBuffer().GetPreparedList();

    const AudioBufferList* output = &inList;
    // A falling edge needs no test of its own, since it can only follow a bypass that was on at
    // the start or rose within the slice.
    if (mUpstreamProc && mUpstreamRefCon && (mBypassState || bypass.rising)) {
        // If no usable copy arrives, output remains the input, though the bypass state still
        // advances below.
        AudioBufferList* dry = nullptr;
        mUpstreamProc(mUpstreamRefCon, &dry);
        // A copy shorter than the slice cannot stand in for it.
        if (dry && Holds(*dry, inList.mNumberBuffers, frames)) {
            // With both edges in one slice there is no crossfade: the whole slice keeps the signal
            // it began with. Off at the start, on at 0 and off at 200 plays the input throughout.
            if (bypass.rising && bypass.falling)
                output = mBypassState ? dry : &inList;
            else if (bypass.rising)
                Crossfade(inList, *dry, inList, bypass.risingOffset, frames);
            else if (bypass.falling)
                Crossfade(*dry, inList, inList, bypass.fallingOffset, frames);
            else
                output = dry;
        }
    }
    out.BorrowList(*output);

    // A slice in which capture falls still needs its copy: the back unit fades from it.
    const bool captured = mCaptureState || capture.rising;
    // Updated only now, because the choices above and captured need the state from before the
    // slice.
    mCaptureState = capture.apply(mCaptureState);
    mBypassState = bypass.apply(mBypassState);
    if (!captured)
        return noErr;
    if (!mUnprocessed)
        throw OSStatus(-1);
    // The copy is taken from what was put out, after any bypass or crossfade, and is limited to
    // the room allocated for it.
    const UInt32 buffers = std::min(output->mNumberBuffers, mUnprocessed->mNumberBuffers);
    for (UInt32 i = 0; i < buffers; ++i) {
        const UInt32 bytes
            = std::min(output->mBuffers[i].mDataByteSize, mUnprocessed->mBuffers[i].mDataByteSize);
        // Buffers that already share memory need no copy, and memcpy does not allow overlapping
        // ranges.
        if (mUnprocessed->mBuffers[i].mData != output->mBuffers[i].mData)
            std::memcpy(mUnprocessed->mBuffers[i].mData, output->mBuffers[i].mData, bytes);
    }
    return noErr;
}
