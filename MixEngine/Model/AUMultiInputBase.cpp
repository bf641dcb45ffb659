#include "AUMultiInputBase.h"

#include "AURenderFlow.h"
#include "AUScoper.h"
#include "InProcessRegistration.h"

#include "VectorKernels.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{

// How many inputs ahead a skipped strip's state is asked into the cache.
constexpr UInt32 kPrefetchDistance = 4;

void Zero(AudioBuffer& buffer)
{
    std::memset(buffer.mData, 0, buffer.mDataByteSize);
}

} // namespace

AUMultiInputBase::AUMultiInputBase(ComponentInstance instance)
    : AUBase(instance, kInputBusCount, 1, 0)
{
}

bool AUMultiInputBase::AcceptsFormat(
    AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format)
{
    // A zero-channel input would consume no bus index and never end the walk.
    return format.mChannelsPerFrame != 0 && AUBase::AcceptsFormat(scope, element, format);
}

OSStatus AUMultiInputBase::ConnectInput(const AudioUnitConnection& connection)
{
    const UInt32 bus = connection.destInputNumber;
    GetInput(bus);
    if (bus >= kInputBusCount)
        return kAudioUnitErr_InvalidElement;
    // Cleared first, so that a walk starting while we wait skips the bus.
    mInputConnected[bus].store(false);
    while (mRendering.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const OSStatus status = AUBase::ConnectInput(connection);
    const bool connected = GetInput(bus).GetInputKind() == AUInputElement::kFromConnection;
    AUScoper* scoper = nullptr;
    if (connected && connection.sourceOutputNumber == 0)
        scoper = dynamic_cast<AUScoper*>(InProcessUnitOf(connection.sourceAudioUnit));
    mInputScoper[bus].store(scoper, std::memory_order_relaxed);
    mInputConnected[bus].store(connected);
    UInt32 end = kInputBusCount;
    while (end > 0 && !mInputConnected[end - 1].load())
        --end;
    mConnectedEnd.store(end);
    return status;
}

template <class Handler>
OSStatus AUMultiInputBase::RenderInputs(
    Handler& handler, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    handler.mOutput = &GetOutput(0).GetBuffer().GetPreparedList();
    // Entering pairs with ConnectInput's clear-then-wait, so it must be ordered before the loads
    // of the connection flags; leaving only has to publish the walk's end.
    struct RenderingScope {
        std::atomic<bool>& flag;
        explicit RenderingScope(std::atomic<bool>& f)
            : flag(f)
        {
            flag.store(true);
        }
        ~RenderingScope() { flag.store(false, std::memory_order_release); }
    } rendering(mRendering);

    bool allSilent = true;
    OSStatus status = noErr;
    try {
        const UInt32 connectedEnd = mConnectedEnd.load(std::memory_order_relaxed);
        // Past the last connection and the output's channels a skip changes nothing.
        for (UInt32 bus = 0;
             bus < kInputBusCount && (bus < connectedEnd || bus < handler.mOutput->mNumberBuffers);) {
            if (!mInputConnected[bus].load(std::memory_order_relaxed)) {
                bus += handler.SkipInput(bus);
                continue;
            }
            AUInputElement& input = GetInput(bus);
            if (bus + kPrefetchDistance < kInputBusCount)
                if (const AUScoper* ahead
                    = mInputScoper[bus + kPrefetchDistance].load(std::memory_order_relaxed))
                    ahead->PrefetchSkipState();
            if (bus + kPrefetchDistance / 2 < kInputBusCount)
                if (const AUScoper* ahead
                    = mInputScoper[bus + kPrefetchDistance / 2].load(std::memory_order_relaxed))
                    ahead->PrefetchShortcut();
            if (bus + 1 < kInputBusCount)
                if (const AUScoper* next = mInputScoper[bus + 1].load(std::memory_order_relaxed))
                    next->PrefetchShortcutReads();
            AUScoper* scoper = mInputScoper[bus].load(std::memory_order_relaxed);
            if (input.GetInputKind() != AUInputElement::kFromConnection)
                scoper = nullptr;
            bool silent;
            UInt32 consumed = 0;
            SteadySlice steady;
            if (scoper != nullptr && scoper->SkipPull(timeStamp, frames)) {
                // The input buffer still lists the scoper's known-zero output of the last slice.
                silent = true;
            } else if (Handler::kMixesSteadySlices && scoper != nullptr
                && scoper->SteadyPull(timeStamp, frames, steady)) {
                // Mixed in without the strip's walk; nothing is in the input buffer.
                silent = steady.gains->silent;
                if (!silent) {
                    if constexpr (Handler::kMixesSteadySlices)
                        consumed = handler.ProcessSteady(steady, frames, allSilent);
                    bus += std::max<UInt32>(1, consumed);
                    allSilent = false;
                    continue;
                }
            } else {
                AudioUnitRenderActionFlags pulled = flags;
                status = input.FetchInput(pulled, timeStamp, bus, frames);
                if (status != noErr)
                    break;
                silent = (pulled & kAudioUnitRenderAction_OutputIsSilence) != 0;
            }
            bus += std::max<UInt32>(1, handler.ProcessInput(bus, input, frames, silent, allSilent));
            if (!silent)
                allSilent = false;
        }
    } catch (OSStatus thrown) {
        status = thrown;
    }
    if (allSilent)
        flags |= kAudioUnitRenderAction_OutputIsSilence;
    else
        flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    handler.Finish(allSilent);
    return status;
}

class AUUnityMixer::BusHandler final : public AUMultiInputBase::InputBusHandler
{
public:
    BusHandler(AUElementBuffer& output, KnownZeroOutput& silentOutput)
        : mOutputBuffer(output)
        , mSilentOutput(silentOutput)
    {
    }
    UInt32 ProcessInput(
        UInt32, AUInputElement& input, UInt32 frames, bool inputSilent, bool firstAudible) override
    {
        if (inputSilent)
            return 1;
        const AudioBufferList& in = input.GetBuffer().GetPreparedList();
        AudioBufferList& out = *mOutput;
        // An input with fewer buffers than the output covers only its own.
        const UInt32 shared = std::min(in.mNumberBuffers, out.mNumberBuffers);
        if (firstAudible) {
            // The one audible input of most slices: its buffers are handed on, not copied. A
            // second audible input takes them back into the output's own memory first.
            if (CanHandOn(in, out)) {
                for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
                    mOwnData[b] = out.mBuffers[b].mData;
                    out.mBuffers[b].mData = in.mBuffers[b].mData;
                }
                mHandedOn = true;
                return 1;
            }
            for (UInt32 b = 0; b < shared; ++b)
                if (out.mBuffers[b].mData != in.mBuffers[b].mData)
                    std::memmove(out.mBuffers[b].mData, in.mBuffers[b].mData,
                        std::min(in.mBuffers[b].mDataByteSize, out.mBuffers[b].mDataByteSize));
            for (UInt32 b = shared; b < out.mNumberBuffers; ++b)
                Zero(out.mBuffers[b]);
        } else if (mHandedOn) {
            // The handed-on buffers and this input, summed into the output's own memory.
            SumIntoOwnMemory(frames, [&](UInt32 b) {
                return b < shared ? static_cast<const Float32*>(in.mBuffers[b].mData) : nullptr;
            });
        } else {
            for (UInt32 b = 0; b < shared; ++b)
                VectorMix(static_cast<const Float32*>(in.mBuffers[b].mData),
                    static_cast<Float32*>(out.mBuffers[b].mData), frames);
        }
        return 1;
    }
    static constexpr bool kMixesSteadySlices = true;
    // A settled strip's slice, each channel scaled by its gains in one pass: stored when it is the
    // first audible input, else added to what the inputs before it left (handed-on buffers
    // included), into the output's own memory. A channel the strip zeroes adds nothing.
    UInt32 ProcessSteady(const SteadySlice& slice, UInt32 frames, bool firstAudible)
    {
        const SteadyGains& gains = *slice.gains;
        AudioBufferList& out = *mOutput;
        const UInt32 shared = std::min(gains.channels, out.mNumberBuffers);
        const auto gained = [&](UInt32 b) {
            return b < shared && !gains.zeros[b] ? slice.samples + size_t(gains.source[b]) * slice.stride
                                                 : nullptr;
        };
        if (!firstAudible) {
            SumIntoOwnMemory(frames, gained, &gains);
            return 1;
        }
        for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
            auto* own = static_cast<Float32*>(out.mBuffers[b].mData);
            if (const Float32* samples = gained(b))
                VectorGainChainMix(samples, gains.factors[b], gains.factorCount[b], nullptr, own, frames);
            else
                Zero(out.mBuffers[b]);
        }
        return 1;
    }
    UInt32 SkipInput(UInt32) override { return 1; }
    void Finish(bool allSilent) override
    {
        if (allSilent)
            mSilentOutput.Clear(mOutputBuffer);
        else
            mSilentOutput.Forget();
    }

private:
    static constexpr UInt32 kMaxHandedOn = 8;

    static bool CanHandOn(const AudioBufferList& in, const AudioBufferList& out)
    {
        if (out.mNumberBuffers > kMaxHandedOn || in.mNumberBuffers < out.mNumberBuffers)
            return false;
        for (UInt32 b = 0; b < out.mNumberBuffers; ++b)
            if (!in.mBuffers[b].mData || in.mBuffers[b].mDataByteSize != out.mBuffers[b].mDataByteSize
                || in.mBuffers[b].mNumberChannels != out.mBuffers[b].mNumberChannels)
                return false;
        return true;
    }
    // Each output buffer b = what it holds + samplesOf(b) times its gains (none: as it is), in one
    // pass into the output's own memory, which then takes the handed-on buffers' place; where
    // samplesOf(b) is null, what it holds is kept.
    template <class SamplesOf>
    void SumIntoOwnMemory(UInt32 frames, SamplesOf samplesOf, const SteadyGains* gains = nullptr)
    {
        AudioBufferList& out = *mOutput;
        for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
            auto* own = static_cast<Float32*>(mHandedOn ? mOwnData[b] : out.mBuffers[b].mData);
            const auto* sum = static_cast<const Float32*>(out.mBuffers[b].mData);
            if (const Float32* samples = samplesOf(b))
                VectorGainChainMix(samples, gains ? gains->factors[b] : nullptr,
                    gains ? gains->factorCount[b] : 0, sum, own, frames);
            else if (own != sum)
                std::memmove(own, sum, out.mBuffers[b].mDataByteSize);
            out.mBuffers[b].mData = own;
        }
        mHandedOn = false;
    }

    AUElementBuffer& mOutputBuffer;
    KnownZeroOutput& mSilentOutput;
    void* mOwnData[kMaxHandedOn]; // set where the buffers are handed on, read only after
    bool mHandedOn = false;
};

AudioUnitRenderProc AUUnityMixer::FastRenderProcedure() const
{
    return &FastRenderOf<AUUnityMixer>;
}

OSStatus AUUnityMixer::RenderSlice(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    BusHandler handler(GetOutput(0).GetBuffer(), mSilentOutput);
    return RenderInputs(handler, flags, timeStamp, frames);
}

class AUOutputBusJoiner::BusHandler final : public AUMultiInputBase::InputBusHandler
{
public:
    BusHandler(AUElementBuffer& output, KnownZeroOutput& silentOutput)
        : mOutputBuffer(output)
        , mSilentOutput(silentOutput)
    {
    }
    UInt32 ProcessInput(UInt32 bus, AUInputElement& input, UInt32, bool inputSilent, bool) override
    {
        AudioBufferList& out = *mOutput;
        if (bus >= out.mNumberBuffers)
            return kInputBusCount - bus;
        const AudioBufferList& in = input.GetBuffer().GetPreparedList();
        const UInt32 channels = input.GetStreamFormat().mChannelsPerFrame;
        // Channels past the output's last are dropped.
        const UInt32 placed = std::min(channels, out.mNumberBuffers - bus);
        for (UInt32 c = 0; c < placed; ++c) {
            if (inputSilent || c >= in.mNumberBuffers)
                mSilentOutput.ClearBuffer(mOutputBuffer, bus + c);
            else
                out.mBuffers[bus + c] = in.mBuffers[c];
        }
        return channels;
    }
    UInt32 SkipInput(UInt32 bus) override
    {
        if (bus >= mOutput->mNumberBuffers)
            return kInputBusCount - bus;
        mSilentOutput.ClearBuffer(mOutputBuffer, bus);
        return 1;
    }
    // A channel handed on by reference may be worked on in place downstream, and so may the
    // joiner's own memory beside it: a slice with sound forgets all of it.
    void Finish(bool allSilent) override
    {
        if (!allSilent)
            mSilentOutput.Forget();
    }

private:
    AUElementBuffer& mOutputBuffer;
    KnownZeroOutput& mSilentOutput;
};

OSStatus AUOutputBusJoiner::RenderSlice(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    BusHandler handler(GetOutput(0).GetBuffer(), mSilentOutput);
    return RenderInputs(handler, flags, timeStamp, frames);
}
