/*
 * Copies input 0 to output 0 whenever a caller asks for a render. start and stop set a flag and
 * notify listeners; they drive no rendering themselves. applyFormat gives both sides one format,
 * which lets renderBus copy buffer by buffer without converting.
 */
#pragma once
// The generic output unit: pulled by hand, it passes input 0 through; its output format follows
// the input format.

#include "SystemUnit.h"

#include <cstring>

namespace audiounit
{

class GenericOutput : public SystemUnit
{
public:
    explicit GenericOutput(AudioUnit ci)
        : SystemUnit(ci, 1, 1)
    {
    }
    bool isOutputUnit() const override { return true; }
    OSStatus start() override
    {
        // The flag changes before the notification, so a listener that reads the property back
        // gets the new value.
        m_running = true;
        notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
        return noErr;
    }
    OSStatus stop() override
    {
        m_running = false;
        notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
        return noErr;
    }
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& size, bool& writable) override
    {
        if (id == kAudioOutputUnitProperty_IsRunning) {
            size = sizeof(UInt32);
            writable = false;
            return noErr;
        }
        return SystemUnit::getPropertyInfo(id, scope, element, size, writable);
    }
    OSStatus getProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override
    {
        if (id == kAudioOutputUnitProperty_IsRunning) {
            const UInt32 v = m_running;
            std::memcpy(data, &v, sizeof v);
            return noErr;
        }
        return SystemUnit::getProperty(id, scope, element, data);
    }

protected:
    OSStatus applyFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f) override
    {
        // The scope is ignored: a format set on either side lands on both, and the buffers are
        // then resized to match.
        m_inputs[0].format = f;
        m_outputs[0].format = f;
        resizeBuffers();
        return noErr;
    }
    OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32, UInt32 frames,
        AudioBufferList& out) override
    {
        AudioBufferList* in = nullptr;
        if (OSStatus s = pullInput(0, flags, ts, frames, in); s != noErr)
            return s;
        // The pull may hand back the output's own memory. Such a buffer already holds the result,
        // and memcpy must not be given overlapping ranges.
        for (UInt32 c = 0; c < out.mNumberBuffers; ++c)
            if (out.mBuffers[c].mData != in->mBuffers[c].mData)
                std::memcpy(out.mBuffers[c].mData, in->mBuffers[c].mData, frames * sizeof(Float32));
        return noErr;
    }

private:
    bool m_running = false;
};

} // namespace audiounit
