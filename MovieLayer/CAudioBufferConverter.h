#pragma once
// rurize::CAudioBufferConverter: converts frames pulled from a sample source into another PCM
// format (rate, sample type, channel count) through an AudioConverter. One thread at a time.

#include "CAudioFormat.h"
#include "CAudioSampleSource.h"
#include "CBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <AudioToolbox/AudioConverter.h>

namespace rurize
{

class CAudioBufferConverter : public CSharedObject
{
public:
    // Throws a type-1 CException with the converter's status when the formats cannot be converted.
    CAudioBufferConverter(const CAudioFormat& sourceFormat, const CAudioFormat& destFormat,
        const CAudioSampleSourceRef& source);
    ~CAudioBufferConverter() noexcept(false) override;

    // Fills output with frameCount frames of the destination format starting at the destination
    // frame position (at most as many as fit in output). -1 continues where the last call left
    // the source.
    virtual void convert(const CBufferRef& output, SInt64 destPosition, UInt32 frameCount);

private:
    static OSStatus inputProc(AudioConverterRef converter, UInt32* ioPackets, AudioBufferList* ioData,
        AudioStreamPacketDescription** outDescriptions, void* userData);

    CAudioFormat m_sourceFormat;
    CAudioFormat m_destFormat;
    CAudioSampleSourceRef m_source;
    AudioConverterRef m_converter;
    CBufferRef m_sourceBuffer; // the last block handed to the converter
    SInt64 m_lastPosition;
    SInt64 m_sourcePosition;
    double m_rateRatio; // source rate / destination rate
};

using CAudioBufferConverterRef = CSharedObjectRef<CAudioBufferConverter>;

} // namespace rurize
