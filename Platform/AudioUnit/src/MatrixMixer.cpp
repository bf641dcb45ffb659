// The matrix mixer: any number of input and output buses; every input channel reaches every
// output channel through a crosspoint gain. Channels are numbered across buses, inputs and
// outputs separately. Parameters (all start at 1 but the crosspoints, which start at 0):
// volume and enable of each input channel (input scope) and output channel (output scope), the
// master volume (global scope, element 0xFFFFFFFF) and the crosspoints (global scope, element
// (input channel << 16) | output channel).

#include "SystemUnit.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace audiounit
{

namespace
{

// Read as a crosspoint this would be input channel 0xFFFF and output channel 0xFFFF, so
// parameter() has to test for it before it splits the element.
constexpr AudioUnitElement kMasterElement = 0xFFFFFFFFU;

// The parameter calls write gains into flat tables that renderBus reads; both applyFormat and
// resizeBuffers end in resizeTables, so that the tables match the channel counts of the buses.
class MatrixMixer final : public SystemUnit
{
public:
    explicit MatrixMixer(AudioUnit ci)
        : SystemUnit(ci, 1, 1)
    {
        // The base has set up one input and one output bus, but the tables are still empty and
        // both channel counts 0, so nothing is copied and each gain gets its starting value.
        resizeTables();
    }

    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue& value) override
    {
        Float32* p = parameter(id, scope, element);
        if (!p)
            return lastLookupError;
        value = *p;
        return noErr;
    }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override
    {
        // The base goes first: when it refuses the property, the pulled lists stay valid and are
        // kept.
        const OSStatus s = SystemUnit::setProperty(id, scope, element, data, size);
        // A new source must be pulled, even for a sample time already rendered.
        if (s == noErr
            && (id == kAudioUnitProperty_MakeConnection || id == kAudioUnitProperty_SetRenderCallback))
            m_pulled.assign(m_inputs.size(), Pulled {});
        return s;
    }

    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32) override
    {
        Float32* p = parameter(id, scope, element);
        if (!p)
            return lastLookupError;
        *p = value; // a single 32-bit store: the render thread reads it as it is
        return noErr;
    }

protected:
    bool canChangeElementCount(AudioUnitScope scope) const override
    {
        return scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
    }
    OSStatus applyFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f) override
    {
        const OSStatus s = SystemUnit::applyFormat(scope, element, f);
        resizeTables();
        return s;
    }
    void resizeBuffers() override
    {
        SystemUnit::resizeBuffers();
        resizeTables();
    }

    // Clears the bus, adds each audible input channel through its crosspoint, then applies the
    // output gains once to the finished sum.
    OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 bus, UInt32 frames,
        AudioBufferList& out) override
    {
        // Number of the first channel of this bus: with output buses of 2 and 6 channels, bus 1
        // starts at channel 2.
        UInt32 firstOut = 0;
        for (UInt32 b = 0; b < bus; ++b)
            firstOut += m_outputs[b].format.mChannelsPerFrame;
        const UInt32 outCount = m_outputs[bus].format.mChannelsPerFrame;
        for (UInt32 c = 0; c < outCount; ++c)
            std::memset(out.mBuffers[c].mData, 0, frames * sizeof(Float32));
        UInt32 firstIn = 0;
        for (UInt32 b = 0; b < m_inputs.size(); ++b) {
            const UInt32 inCount = m_inputs[b].format.mChannelsPerFrame;
            // Pulled before any gain is looked at, so a muted input still has its source asked for
            // the slice.
            AudioBufferList* in = pulled(b, flags, ts, frames);
            if (in) {
                for (UInt32 i = 0; i < inCount; ++i) {
                    const UInt32 ic = firstIn + i;
                    const Float32 inGain = m_inEnable[ic] != 0 ? m_inVolume[ic] : 0.0f;
                    if (inGain == 0.0f)
                        continue;
                    const auto* src = static_cast<const Float32*>(in->mBuffers[i].mData);
                    for (UInt32 o = 0; o < outCount; ++o) {
                        // The matrix has one row per input channel: with 4 output channels, input
                        // channel 2 to output channel 3 is at 2 * 4 + 3 = 11.
                        const Float32 g = inGain * m_cross[size_t(ic) * m_outChannels + firstOut + o];
                        if (g == 0.0f)
                            continue;
                        auto* dst = static_cast<Float32*>(out.mBuffers[o].mData);
                        for (UInt32 k = 0; k < frames; ++k)
                            dst[k] += g * src[k];
                    }
                }
            }
            // Advances even when the pull gave nothing; otherwise the next bus would use the gains
            // of this one.
            firstIn += inCount;
        }
        for (UInt32 o = 0; o < outCount; ++o) {
            const UInt32 oc = firstOut + o;
            // Master 0.5 and volume 0.8 give 0.4; a disabled channel gives 0, which the loop below
            // turns into silence.
            const Float32 g = m_master * (m_outEnable[oc] != 0 ? m_outVolume[oc] : 0.0f);
            if (g == 1.0f)
                continue;
            auto* dst = static_cast<Float32*>(out.mBuffers[o].mData);
            for (UInt32 k = 0; k < frames; ++k)
                dst[k] *= g;
        }
        return noErr;
    }

private:
    // Each input is pulled once per sample time, however many output buses render.
    AudioBufferList* pulled(
        UInt32 bus, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames)
    {
        Pulled& p = m_pulled[bus];
        // Both the time and the frame count must match. A failed pull leaves a null list, so the
        // next output bus tries that input again.
        if (p.list && p.sampleTime == ts.mSampleTime && p.frames == frames)
            return p.list;
        AudioBufferList* list = nullptr;
        if (pullInput(bus, flags, ts, frames, list) != noErr)
            list = nullptr; // no input: silence
        p = { list, ts.mSampleTime, frames };
        return list;
    }

    // Finds the storage of a parameter for both reading and writing. The pointer holds only until
    // the next resizeTables, which may move the tables; on nullptr the reason is in
    // lastLookupError.
    Float32* parameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element)
    {
        // The error is set ahead of each group of checks, so that a plain return of nullptr
        // already carries the right code.
        lastLookupError = kAudioUnitErr_InvalidParameter;
        if (id != kMatrixMixerParam_Volume && id != kMatrixMixerParam_Enable)
            return nullptr;
        lastLookupError = kAudioUnitErr_InvalidElement;
        switch (scope) {
        case kAudioUnitScope_Global:
            if (id != kMatrixMixerParam_Volume)
                return nullptr;
            if (element == kMasterElement)
                return &m_master;
            // Element 0x00020001 is input channel 2 to output channel 1; with 4 output channels
            // that is index 9. Both halves are checked, since an output number too large would
            // land in the next row.
            if ((element >> 16) < m_inChannels && (element & 0xFFFF) < m_outChannels)
                return &m_cross[size_t(element >> 16) * m_outChannels + (element & 0xFFFF)];
            return nullptr;
        case kAudioUnitScope_Input:
            if (element >= m_inChannels)
                return nullptr;
            return id == kMatrixMixerParam_Volume ? &m_inVolume[element] : &m_inEnable[element];
        case kAudioUnitScope_Output:
            if (element >= m_outChannels)
                return nullptr;
            return id == kMatrixMixerParam_Volume ? &m_outVolume[element] : &m_outEnable[element];
        default:
            lastLookupError = kAudioUnitErr_InvalidScope;
            return nullptr;
        }
    }

    // Control thread, under the graph edit lock: keeps the values of the channels that remain.
    void resizeTables()
    {
        UInt32 in = 0, out = 0;
        for (const auto& i : m_inputs)
            in += i.format.mChannelsPerFrame;
        for (const auto& o : m_outputs)
            out += o.format.mChannelsPerFrame;
        // A new matrix is filled instead of resizing the old one, because the row width changes
        // with the output count: going from 2 to 4 outputs moves crosspoint (1, 0) from index 2 to
        // index 4.
        std::vector<Float32> cross(size_t(in) * out, 0.0f);
        for (UInt32 i = 0; i < std::min(in, m_inChannels); ++i)
            for (UInt32 o = 0; o < std::min(out, m_outChannels); ++o)
                cross[size_t(i) * out + o] = m_cross[size_t(i) * m_outChannels + o];
        m_cross.swap(cross);
        // Resizing keeps the leading values. A channel that is removed and added again starts over
        // at 1, and its crosspoints at 0.
        m_inVolume.resize(in, 1.0f);
        m_inEnable.resize(in, 1.0f);
        m_outVolume.resize(out, 1.0f);
        m_outEnable.resize(out, 1.0f);
        // Updated only after the copy, which needs the old counts to find its way in the old
        // matrix.
        m_inChannels = in;
        m_outChannels = out;
        // One empty entry per input bus: renderBus indexes this by bus, and lists from before the
        // change must not be used again.
        m_pulled.assign(m_inputs.size(), Pulled {});
    }

    // Remembers the last pull of one input bus. The list is borrowed, not owned, and null means
    // that nothing can be reused.
    struct Pulled {
        AudioBufferList* list = nullptr;
        Float64 sampleTime = -1;
        UInt32 frames = 0;
    };

    // Meaningful only right after parameter() returned nullptr; a successful lookup overwrites it
    // too.
    OSStatus lastLookupError = noErr;
    UInt32 m_inChannels = 0;
    UInt32 m_outChannels = 0;
    Float32 m_master = 1.0f;
    // m_cross holds m_inChannels rows of m_outChannels gains; the other tables hold one value per
    // channel, numbered across the buses.
    std::vector<Float32> m_cross, m_inVolume, m_inEnable, m_outVolume, m_outEnable;
    std::vector<Pulled> m_pulled;
};

} // namespace

ComponentResult matrixMixerEntry(ComponentParameters* cp, Handle storage)
{
    return systemUnitEntry<MatrixMixer>(cp, storage);
}

} // namespace audiounit
