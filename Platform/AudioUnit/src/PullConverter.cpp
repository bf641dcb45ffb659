/*
 * Wraps an AudioConverter so that a caller asks for output frames and the converter draws the
 * source frames it needs through a callback. configure builds the converter and runs one full-size
 * fill from silence, then resets it so that this silence does not linger in its state. Each fill
 * stores the caller's pull function and context in the object, where the static input callback
 * finds them while the converter runs. A successful configure has to come before fill.
 */
#include "PullConverter.h"

#include <algorithm>
#include <vector>

namespace audiounit
{

OSStatus PullConverter::configure(const AudioStreamBasicDescription& source,
    const AudioStreamBasicDescription& destination, UInt32 maxOutputFrames, UInt32 maxInputFrames,
    UInt32 quality)
{
    // Drops any earlier converter first, so a failed configure leaves active() false, not the old
    // conversion in place.
    dispose();
    if (OSStatus s = AudioConverterNew(&source, &destination, &m_converter); s != noErr) {
        m_converter = nullptr;
        return kAudioUnitErr_FormatNotSupported;
    }
    AudioConverterSetProperty(
        m_converter, kAudioConverterSampleRateConverterQuality, sizeof quality, &quality);
    m_maxInputFrames = maxInputFrames;
    m_channels = source.mChannelsPerFrame;
    // Fill once at the largest size from silence, so that the render thread never grows anything.
    std::vector<Float32> silence(size_t(maxInputFrames) * m_channels, 0.0f);
    std::vector<Float32> sink(size_t(maxOutputFrames) * destination.mChannelsPerFrame);
    std::vector<unsigned char> inStorage(AudioBufferListByteSize(m_channels));
    std::vector<unsigned char> outStorage(AudioBufferListByteSize(destination.mChannelsPerFrame));
    auto* inList = reinterpret_cast<AudioBufferList*>(inStorage.data());
    inList->mNumberBuffers = m_channels;
    // One mono buffer per channel, laid end to end: with 512 frames, channel 1 starts at sample
    // 512 and each buffer is 2048 bytes.
    for (UInt32 c = 0; c < m_channels; ++c)
        inList->mBuffers[c] = { 1, maxInputFrames * 4, silence.data() + size_t(c) * maxInputFrames };
    struct Silence {
        AudioBufferList* list;
        UInt32 frames;
    } ctx { inList, maxInputFrames };
    auto* outList = reinterpret_cast<AudioBufferList*>(outStorage.data());
    outList->mNumberBuffers = destination.mChannelsPerFrame;
    for (UInt32 c = 0; c < destination.mChannelsPerFrame; ++c)
        outList->mBuffers[c] = { 1, maxOutputFrames * 4, sink.data() + size_t(c) * maxOutputFrames };
    fill(
        [](void* context, UInt32 frames, AudioBufferList*& list) -> OSStatus {
            auto* s = static_cast<Silence*>(context);
            for (UInt32 c = 0; c < s->list->mNumberBuffers; ++c)
                s->list->mBuffers[c].mDataByteSize = std::min(frames, s->frames) * 4;
            list = s->list;
            return noErr;
        },
        &ctx, maxOutputFrames, *outList);
    reset();
    return noErr;
}

void PullConverter::dispose()
{
    if (m_converter)
        AudioConverterDispose(m_converter);
    m_converter = nullptr;
}

void PullConverter::reset()
{
    if (m_converter)
        AudioConverterReset(m_converter);
}

OSStatus PullConverter::input(
    AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**, void* user)
{
    auto* self = static_cast<PullConverter*>(user);
    // The converter can ask for more than one pull may deliver. With a limit of 512, a request for
    // 1000 is answered with 512, and the converter calls again if it needs more.
    const UInt32 frames = std::min(*packets, self->m_maxInputFrames);
    AudioBufferList* pulled = nullptr;
    if (OSStatus s = self->m_pull(self->m_context, frames, pulled); s != noErr) {
        *packets = 0;
        return s;
    }
    const UInt32 n = std::min(pulled->mNumberBuffers, list->mNumberBuffers);
    // Passes pointers, not samples, so the pulled buffers must stay unchanged until the converter
    // asks again or the fill returns.
    for (UInt32 c = 0; c < n; ++c)
        list->mBuffers[c] = pulled->mBuffers[c];
    *packets = frames;
    return noErr;
}

OSStatus PullConverter::fill(Pull pull, void* context, UInt32 frames, AudioBufferList& out)
{
    m_pull = pull;
    // Used only during this call and overwritten by the next fill, so the context can live on the
    // caller's stack.
    m_context = context;
    UInt32 produced = frames;
    const OSStatus s
        = AudioConverterFillComplexBuffer(m_converter, &PullConverter::input, this, &produced, &out, nullptr);
    if (s != noErr)
        return s;
    // The input never ends, so a short fill only happens on a failed pull.
    return produced == frames ? OSStatus(noErr) : OSStatus(kAudioUnitErr_NoConnection);
}

} // namespace audiounit
