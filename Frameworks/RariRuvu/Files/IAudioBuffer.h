#pragma once
// loop::IAudioBuffer: a run of interleaved PCM frames with their stream description, held in
// memory (CAudioMemoryBuffer) or in an audio file (CAudioFileBuffer). Buffers can be read, saved,
// cloned, converted to another description or made into a seamless loop; the conversions answer
// a new temporary buffer over a render file. Frame counts and positions are frames of m_format.
// Not locked: one thread at a time.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace loop
{

class IAudioBuffer;
using IAudioBufferRef = rurize::CSharedObjectRef<IAudioBuffer>;

class IAudioBuffer : public rurize::CSharedObject
{
public:
    ~IAudioBuffer() noexcept(false) override;

    virtual SInt64 lengthInFrames() = 0;
    SInt64 lengthInBytes() { return lengthInFrames() * SInt64(m_format.mBytesPerFrame); }
    // Whether the storage goes away with the buffer.
    virtual bool isTemporary() = 0;
    virtual void setTemporary(bool temporary) = 0;
    // The backing file; empty for a memory buffer.
    virtual const CURLRef& url() = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    // An independent copy.
    virtual IAudioBufferRef clone() = 0;
    // A temporary file buffer holding these frames in format (sample rate, channels and word
    // length may all change); empty when nothing was written.
    virtual IAudioBufferRef createConvertedBuffer(const AudioStreamBasicDescription& format);
    // A temporary file buffer of the frames made to loop without a seam: the last
    // crossfadeFrames fade into the first (see writeCrossfadedLoop).
    virtual IAudioBufferRef createCrossfadedLoop(SInt64 crossfadeFrames);
    // Up to count frames from start into out (count frames of m_format); answers the frames copied.
    virtual SInt64 read(SInt64 start, SInt64 count, void* out) = 0;
    // Always an AIFC file, whatever the URL's extension says.
    virtual void saveToURL(const CURLRef& url) = 0;
    // A POSIX path; "Error: url is null!" when it makes no URL.
    void saveToPath(const rurize::CStringRef& path);

    const AudioStreamBasicDescription& format() const { return m_format; }

protected:
    AudioStreamBasicDescription m_format {};
};

} // namespace loop
