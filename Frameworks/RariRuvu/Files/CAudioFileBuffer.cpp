/*
 * Serves the frames of an audio file through a reader that can be closed and is reopened by the
 * next read. Both constructors go through setURL, which opens the file at once and so fills in the
 * format and length. Cloning and saving copy the file itself, not decoded frames.
 */
#include "CAudioFileBuffer.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CString.h"

namespace loop
{

CAudioFileBuffer::CAudioFileBuffer(const CURLRef& url, bool temporary)
{
    setURL(url, temporary);
}

CAudioFileBuffer::CAudioFileBuffer(const rurize::CStringRef& path, bool temporary)
{
    // A null path becomes an empty URL, so setURL raises its usual error.
    setURL(path ? CURLRef(new CURL(path, CURL::kPOSIXPathStyle, false)) : CURLRef(), temporary);
}

CAudioFileBuffer::~CAudioFileBuffer() noexcept(false)
{
    // The reader goes first, so that this buffer no longer holds the file when it is deleted.
    m_reader.reset();
    if (m_temporary && m_url)
        deleteFile(m_url);
}

void CAudioFileBuffer::setURL(const CURLRef& url, bool temporary)
{
    if (!url)
        rurize::CNullPointerException("Error: url is null!").raise();
    // With the old reader still in place, open would return early and keep the previous file's
    // format and length.
    m_reader.reset();
    m_url = url;
    m_temporary = temporary;
    try {
        open();
    } catch (...) {
        // Not made: the destructor will not run, so the file is not ours to delete either.
        m_temporary = false;
        throw;
    }
}

void CAudioFileBuffer::open()
{
    if (m_reader)
        return;
    // Stored in m_reader only after the format and length are read, so a failure leaves the buffer
    // closed and a later open tries again.
    CCoreAudioFileReaderRef reader(new CCoreAudioFileReader(m_url));
    reader->getClientFormat(m_format);
    m_lengthInFrames = SInt64(reader->lengthInFrames());
    m_reader = reader;
}

void CAudioFileBuffer::close()
{
    m_reader.reset();
}

IAudioBufferRef CAudioFileBuffer::clone()
{
    const CURLRef copy = getRenderFileLocationURL(
        rurize::CStringRef::fromCString("Buffer", kCFStringEncodingUTF8), rurize::CStringRef());
    copyFile(m_url, copy, true);
    try {
        return IAudioBufferRef(new CAudioFileBuffer(copy, true));
    } catch (...) {
        // No buffer owns the copy: it would outlive everyone.
        deleteFile(copy);
        throw;
    }
}

SInt64 CAudioFileBuffer::read(SInt64 start, SInt64 count, void* out)
{
    open();
    return SInt64(m_reader->read(start, count, out));
}

void CAudioFileBuffer::saveToURL(const CURLRef& url)
{
    if (!m_url)
        rurize::CNullPointerException("Error: m_url is null!").raise();
    if (!url)
        rurize::CNullPointerException("Error: url is null!").raise();
    copyFile(m_url, url, true);
}

} // namespace loop
