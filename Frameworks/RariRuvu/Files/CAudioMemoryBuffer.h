#pragma once
// loop::CAudioMemoryBuffer: an audio buffer whose frames live in one byte buffer. A byte buffer
// holds at most INT32_MAX bytes: a size beyond it is refused before anything is allocated or
// copied. Always temporary, with no file.

#include "CBuffer.h"
#include "IAudioBuffer.h"

namespace loop
{

class CAudioMemoryBuffer : public IAudioBuffer
{
public:
    // share: hold buffer itself; otherwise an owned copy of it. "Error: buffer is null!".
    CAudioMemoryBuffer(
        const rurize::CBufferRef& buffer, const AudioStreamBasicDescription& format, bool share);
    // frames × mBytesPerFrame new bytes, zero-filled when asked.
    CAudioMemoryBuffer(SInt64 frames, const AudioStreamBasicDescription& format, bool zeroFill);

    SInt64 lengthInFrames() override;
    bool isTemporary() override { return true; }
    void setTemporary(bool) override { }
    const CURLRef& url() override;
    void open() override { }
    void close() override { }
    IAudioBufferRef clone() override;
    // A start at or beyond the end copies nothing.
    SInt64 read(SInt64 start, SInt64 count, void* out) override;
    void saveToURL(const CURLRef& url) override;

    // count frames from in at start, growing the buffer to exactly (start + count) frames when
    // it is shorter.
    virtual void write(SInt64 start, SInt64 count, const void* in);
    // Keeps the common frames.
    virtual void setLengthInFrames(SInt64 frames);

    const rurize::CBufferRef& byteBuffer() const { return m_buffer; }

private:
    rurize::CBufferRef m_buffer;
};

using CAudioMemoryBufferRef = rurize::CSharedObjectRef<CAudioMemoryBuffer>;

// Bytes of frames frames of format, checked to fit one byte buffer: a negative count, or more
// than INT32_MAX bytes, throws CParamException "newSize is beyond the largest buffer …".
SInt32 byteBufferSizeOfFrames(SInt64 frames, const AudioStreamBasicDescription& format);

} // namespace loop
