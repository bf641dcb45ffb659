#pragma once
// loop::CAudioFileBuffer: an audio buffer over an audio file, read through a plain file reader
// made on demand. m_format is the file's own format in native byte order, as of the last open.
// A temporary buffer deletes its file when it goes; every clone is a temporary copy in the
// render folder.

#include "CCoreAudioFileReader.h"
#include "IAudioBuffer.h"

namespace loop
{

class CAudioFileBuffer : public IAudioBuffer
{
public:
    // Both open the file at once: a file that cannot be opened throws and no buffer is made.
    CAudioFileBuffer(const CURLRef& url, bool temporary);
    // A POSIX path.
    CAudioFileBuffer(const rurize::CStringRef& path, bool temporary);
    ~CAudioFileBuffer() noexcept(false) override;

    SInt64 lengthInFrames() override { return m_lengthInFrames; }
    bool isTemporary() override { return m_temporary; }
    void setTemporary(bool temporary) override { m_temporary = temporary; }
    const CURLRef& url() override { return m_url; }
    void open() override;
    void close() override;
    IAudioBufferRef clone() override;
    SInt64 read(SInt64 start, SInt64 count, void* out) override;
    void saveToURL(const CURLRef& url) override;

    // "Error: url is null!" for an empty URL; then opens it.
    void setURL(const CURLRef& url, bool temporary);

private:
    SInt64 m_lengthInFrames = 0;
    CURLRef m_url;
    CCoreAudioFileReaderRef m_reader;
    bool m_temporary = false;
};

} // namespace loop
