// The pulled output unit: a generic output unit that also renders, through an entry point its
// taker calls, straight into buffers the taker owns.

#include "GenericOutput.h"

#include <AudioUnit/PulledOutputUnit.h>

#include <algorithm>
#include <atomic>

namespace audiounit
{

namespace
{

// Adds two global properties to the generic output: one hands out a function and context to render
// through, the other takes the target to render into. Rendering through that function and changing
// the target both take the graph edit scope. The target is borrowed, not copied, so the taker
// keeps it and its buffers alive until another target or null replaces it.
class PulledOutput final : public GenericOutput
{
public:
    using GenericOutput::GenericOutput;

    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& size, bool& writable) override
    {
        if (id == kPulledOutputProperty_RenderEntry || id == kPulledOutputProperty_Target) {
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            size = id == kPulledOutputProperty_RenderEntry ? sizeof(PulledOutputRenderEntry)
                                                           : sizeof(PulledOutputTarget*);
            writable = id == kPulledOutputProperty_Target;
            return noErr;
        }
        return GenericOutput::getPropertyInfo(id, scope, element, size, writable);
    }
    OSStatus getProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override
    {
        if (id == kPulledOutputProperty_RenderEntry) {
            // The context has to be a PulledOutput pointer, as renderEntry casts the void pointer
            // straight back to that type. The pair is good only while this unit exists.
            const PulledOutputRenderEntry entry { this, &PulledOutput::renderEntry };
            std::memcpy(data, &entry, sizeof entry);
            return noErr;
        }
        if (id == kPulledOutputProperty_Target) {
            const PulledOutputTarget* target = m_target.load();
            std::memcpy(data, &target, sizeof target);
            return noErr;
        }
        return GenericOutput::getProperty(id, scope, element, data);
    }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override
    {
        if (id == kPulledOutputProperty_RenderEntry)
            return kAudioUnitErr_PropertyNotWritable;
        if (id != kPulledOutputProperty_Target)
            return GenericOutput::setProperty(id, scope, element, data, size);
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        if (size != sizeof(PulledOutputTarget*))
            return paramErr;
        const PulledOutputTarget* target = nullptr;
        std::memcpy(&target, data, sizeof target);
        // A null target detaches. Zero buffers need no array, because renderInto then reads no
        // entry of it.
        if (target && target->bufferCount != 0 && !target->buffers)
            return kAudioUnitErr_InvalidPropertyValue;
        // Under the edit lock, so that no render is half way through the old target.
        const AudioUnitGraphEditScope editing;
        // Pairs with the acquire load in renderInto, so the fields the taker filled in before this
        // call are visible there.
        m_target.store(target, std::memory_order_release);
        return noErr;
    }
    bool requiresExactSize(AudioUnitPropertyID id) const override
    {
        // Makes dispatch refuse a read of any other size, which would otherwise cut a pointer
        // short.
        return id == kPulledOutputProperty_RenderEntry || id == kPulledOutputProperty_Target;
    }

protected:
    void resizeBuffers() override
    {
        GenericOutput::resizeBuffers();
        // Scratch for one slice. renderInto compares its channel count with the output format and
        // renders nothing until the two agree.
        if (initialized())
            m_pull.allocate(m_outputs[0].format.mChannelsPerFrame, maxFrames(), true);
    }

private:
    static UInt32 renderEntry(void* context, UInt32 frames)
    {
        auto* self = static_cast<PulledOutput*>(context);
        const AudioUnitGraphEditScope rendering;
        return self ? self->renderInto(frames) : 0;
    }

    UInt32 renderInto(UInt32 frames)
    {
        const PulledOutputTarget* target = m_target.load(std::memory_order_acquire);
        const UInt32 channels = m_outputs[0].format.mChannelsPerFrame;
        if (!target || !initialized() || m_pull.channels() != channels)
            return 0;
        frames = std::min(frames, target->framesPerBuffer);
        const UInt32 shared = std::min(channels, target->bufferCount);
        UInt32 done = 0;
        // Splits the request into slices the unit can take: 1200 frames with a maximum of 512 run
        // as 512, 512 and 176, written at offsets 0, 512 and 1024.
        while (done < frames) {
            const UInt32 slice = std::min(frames - done, maxFrames());
            AudioBufferList* list = m_pull.prepare(slice);
            // Channels the target has no buffer for land in our own memory and go no further.
            for (UInt32 c = 0; c < shared; ++c)
                if (target->buffers[c])
                    list->mBuffers[c].mData = target->buffers[c] + done;
            AudioTimeStamp ts {};
            ts.mSampleTime = m_sampleTime;
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            AudioUnitRenderActionFlags flags = 0;
            // A failed slice ends the loop with the clock and the count at the last good slice,
            // and the taker gets that shorter count.
            if (render(&flags, &ts, 0, slice, list) != noErr)
                break;
            m_sampleTime += slice;
            done += slice;
        }
        // Buffers beyond the unit's channels get silence, for just the frames rendered: a stereo
        // unit with four target buffers zeroes buffers 2 and 3.
        for (UInt32 c = channels; c < target->bufferCount; ++c)
            if (target->buffers[c])
                std::fill_n(target->buffers[c], done, 0.0f);
        return done;
    }

    std::atomic<const PulledOutputTarget*> m_target { nullptr };
    BufferList m_pull;
    Float64 m_sampleTime = 0;
};

} // namespace

ComponentResult pulledOutputEntry(ComponentParameters* cp, Handle storage)
{
    return systemUnitEntry<PulledOutput>(cp, storage);
}

} // namespace audiounit
