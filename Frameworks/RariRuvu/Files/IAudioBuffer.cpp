/*
 * Makes new buffers out of an existing one by way of a render file: a writer fills the file, is
 * released, and a buffer is made over the result. Conversion and looping differ only in the
 * function that does the writing. Saving to a path just turns it into a URL for saveToURL.
 */
#include "IAudioBuffer.h"

#include "AudioFileProcessing.h"
#include "AudioFileUtilities.h"
#include "CAudioFileBuffer.h"
#include "CException.h"
#include "CString.h"

namespace loop
{

IAudioBuffer::~IAudioBuffer() noexcept(false) = default;

namespace
{

// A render file written by write, then released (which closes it), as a temporary buffer.
template <class Write> IAudioBufferRef renderedBuffer(Write write)
{
    const CURLRef url = getRenderFileLocationURL(
        rurize::CStringRef::fromCString("Buffer", kCFStringEncodingUTF8), rurize::CStringRef());
    IFileWriterRef writer = write(url);
    if (!writer)
        return IAudioBufferRef();
    writer.reset();
    return IAudioBufferRef(new CAudioFileBuffer(url, true));
}

} // namespace

IAudioBufferRef IAudioBuffer::createConvertedBuffer(const AudioStreamBasicDescription& format)
{
    return renderedBuffer([&](const CURLRef& url) {
        return convertBufferToFile(IAudioBufferRef(this), url, format, nullptr, 0, kAudioFileAIFCType);
    });
}

IAudioBufferRef IAudioBuffer::createCrossfadedLoop(SInt64 crossfadeFrames)
{
    return renderedBuffer([&](const CURLRef& url) {
        return writeCrossfadedLoop(IAudioBufferRef(this), url, m_format, kAudioFileAIFCType, crossfadeFrames);
    });
}

void IAudioBuffer::saveToPath(const rurize::CStringRef& path)
{
    // An empty path leaves url empty, so it ends in the same exception as a path that makes no
    // URL.
    CURLRef url;
    if (path)
        url = CURLRef(new CURL(path, CURL::kPOSIXPathStyle, false));
    if (!url)
        rurize::CNullPointerException("Error: url is null!").raise();
    saveToURL(url);
}

} // namespace loop
