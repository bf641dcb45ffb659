/*
 * Converts PCM by letting an AudioConverter pull its input. convert works out where to start in
 * the source and asks the converter to fill the caller's buffer; the converter then calls
 * inputProc whenever it needs more frames. inputProc reads them from the sample source at
 * m_sourcePosition and moves that position on, which is how a later call can continue where the
 * last one stopped. Because the position and the current input block live in the object, calls
 * must not overlap.
 */
#include "CAudioBufferConverter.h"

#include "CException.h"

#include <cmath>
#include <string>

namespace rurize
{

namespace
{

[[noreturn]] void raiseStatus(OSStatus status, const char* text)
{
    CParamException(status, (std::string("error: ") + text).c_str()).raise();
}

} // namespace

CAudioBufferConverter::CAudioBufferConverter(
    const CAudioFormat& sourceFormat, const CAudioFormat& destFormat, const CAudioSampleSourceRef& source)
    : m_sourceFormat(sourceFormat)
    , m_destFormat(destFormat)
    , m_source(source)
    , m_converter(nullptr)
    , m_lastPosition(-1)
    , m_sourcePosition(0)
    , m_rateRatio(sourceFormat.getSampleRate() / destFormat.getSampleRate())
{
    const AudioStreamBasicDescription from = sourceFormat.getASBD();
    const AudioStreamBasicDescription to = destFormat.getASBD();
    const OSStatus status = AudioConverterNew(&from, &to, &m_converter);
    if (status != noErr)
        raiseStatus(status, "CAudioBufferConverter::Cound not create format converter");
}

CAudioBufferConverter::~CAudioBufferConverter() noexcept(false)
{
    m_sourceBuffer.reset();
    if (m_converter)
        AudioConverterDispose(m_converter);
    m_source.reset();
}

void CAudioBufferConverter::convert(const CBufferRef& output, SInt64 destPosition, UInt32 frameCount)
{
    if (frameCount == 0)
        return;
    // m_lastPosition stays -1, so any other position is a seek. The position is scaled to source
    // frames and rounded down: from 44100 to 48000 Hz, destination frame 1000 is 918.75 and reads
    // from source frame 918.
    if (destPosition != m_lastPosition)
        m_sourcePosition = SInt64(std::floor(double(destPosition) * m_rateRatio));

    const UInt32 destBytesPerFrame = m_destFormat.getBytesPerFrame();
    const UInt32 outputBytes = UInt32(output->getSize());
    // Never let the converter write past the caller's buffer.
    UInt32 packets = frameCount;
    // With 4-byte frames, a 1000-byte buffer limits the request to 250 packets; for PCM a packet
    // is one frame.
    if (destBytesPerFrame != 0 && outputBytes / destBytesPerFrame < packets)
        packets = outputBytes / destBytesPerFrame;

    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = m_destFormat.getChannels();
    list.mBuffers[0].mDataByteSize = outputBytes;
    list.mBuffers[0].mData = output->getBufferPtr();
    // packets goes in as the number wanted and comes back as the number produced. Fewer than
    // wanted is accepted silently; only none at all raises.
    const OSStatus status
        = AudioConverterFillComplexBuffer(m_converter, inputProc, this, &packets, &list, nullptr);
    if (status != noErr)
        raiseStatus(status, "CAudioBufferConverter::Could not convert source frames");
    if (packets == 0)
        CParamException("CAudioBufferConverter::Could not get any converted packets").raise();
}

OSStatus CAudioBufferConverter::inputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
    AudioStreamPacketDescription** outDescriptions, void* userData)
{
    auto* self = static_cast<CAudioBufferConverter*>(userData);
    const UInt32 bytesPerFrame = self->m_sourceFormat.getBytesPerFrame();
    const UInt32 wanted = *ioPackets;
    // The byte count must fit the signed 32-bit size that CBuffer takes. The error returned here
    // makes the fill call fail, and convert raises it.
    if (bytesPerFrame == 0 || wanted > UInt32(INT32_MAX) / bytesPerFrame) {
        *ioPackets = 0;
        return kAudioConverterErr_InvalidInputSize;
    }
    // The block is kept in a member because the converter goes on reading it after this function
    // has returned, until it asks for the next one.
    self->m_sourceBuffer = new CBuffer(SInt32(wanted * bytesPerFrame), false);
    // The source gets the address of the reference, so it may swap or clear the buffer; what it
    // supplied is therefore measured afterwards.
    self->m_source->read(&self->m_sourceBuffer, self->m_sourcePosition, wanted);
    UInt32 given = 0;
    if (!self->m_sourceBuffer.isNull()) {
        // Counts whole frames only and never reports more than were asked for.
        given = UInt32(self->m_sourceBuffer->getSize()) / bytesPerFrame;
        if (given > wanted)
            given = wanted;
    }
    ioData->mNumberBuffers = 1;
    ioData->mBuffers[0].mNumberChannels = self->m_sourceFormat.getChannels();
    ioData->mBuffers[0].mDataByteSize = given * bytesPerFrame;
    ioData->mBuffers[0].mData = given ? self->m_sourceBuffer->getBufferPtr() : nullptr;
    if (outDescriptions)
        *outDescriptions = nullptr;
    // Moves by the frames really delivered. Zero packets with noErr is how an input procedure
    // tells the converter that the input has ended.
    self->m_sourcePosition += given;
    *ioPackets = given;
    return noErr;
}

} // namespace rurize
