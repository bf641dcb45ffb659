// The format converter unit: input 0 at one rate and channel count, output 0 at another.

#include "PullConverter.h"
#include "SystemUnit.h"

namespace audiounit
{

namespace
{

// Renders output 0 by pulling input 0 through a converter that changes its sample rate and channel
// count. resizeBuffers disposes of the old converter and configures a new one from both formats,
// but only if the unit is initialised. renderBus then works through that converter and reports an
// uninitialised unit when none is active.
class FormatConverterUnit final : public SystemUnit
{
public:
    explicit FormatConverterUnit(AudioUnit ci)
        : SystemUnit(ci, 1, 1)
    {
    }

protected:
    void resizeBuffers() override
    {
        SystemUnit::resizeBuffers();
        m_converter.dispose();
        if (initialized())
            m_converter.configure(
                m_inputs[0].format, m_outputs[0].format, maxFrames(), maxFrames(), kRenderQuality_High);
    }
    OSStatus willInitialize() override
    {
        AudioConverterRef probe = nullptr;
        // The probe converter is made and disposed of at once, just to learn whether this pair of
        // formats can be converted, so initialisation fails for one that cannot.
        if (AudioConverterNew(&m_inputs[0].format, &m_outputs[0].format, &probe) != noErr)
            return kAudioUnitErr_FormatNotSupported;
        AudioConverterDispose(probe);
        return noErr;
    }
    OSStatus reset(AudioUnitScope, AudioUnitElement) override
    {
        m_converter.reset();
        return noErr;
    }
    OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32, UInt32 frames,
        AudioBufferList& out) override
    {
        if (!m_converter.active())
            return kAudioUnitErr_Uninitialized;
        return renderConverted(m_converter, m_inputSampleTime, flags, ts, frames, out);
    }

private:
    PullConverter m_converter;
    Float64 m_inputSampleTime = 0;
};

} // namespace

ComponentResult converterEntry(ComponentParameters* cp, Handle storage)
{
    return systemUnitEntry<FormatConverterUnit>(cp, storage);
}

} // namespace audiounit
