/*
 * Chooses the stream class for a URL's scheme and supplies what the kinds share: timing, byte
 * counting, throughput, and versions of rename, delete and close that throw unless a kind
 * overrides them. Both factory functions reject null and continue in createOfKind. readData and
 * writeData run the kind's own read or write inside timedTransfer and add the result to
 * m_bytesTransferred, which getThroughput divides by the timer's seconds. The dummy stream's
 * transfers are here too; they only advance a position.
 */
#include "CInputOutputStream.h"

#include "CDummyStream.h"
#include "CException.h"
#include "CFileStream.h"
#include "CSocketStream.h"
#include "CString.h"

#include <cstdio>
#include <string>

namespace rurize
{

namespace
{

// Runs a transfer with the timer running; the timer stops whether it returns or throws.
template <class Transfer> int timedTransfer(CTimer& timer, Transfer transfer)
{
    timer.start();
    int count = 0;
    try {
        count = transfer();
    } catch (...) {
        // Without this stop the timer would run on after a failed transfer, and the idle time
        // would lower the reported throughput.
        timer.stop();
        throw;
    }
    timer.stop();
    return count;
}

CInputOutputStream* createOfKind(
    const CURLRef& url, const CIOStreamMode& mode, bool deferOpen, bool fromCFURL)
{
    const CStringRef text = url->getString(false);
    if (!url->canBeDecomposed())
        CParamException("provided string cannot be decomposed (bad url format) = '%s'", text->getUTF8String())
            .raise();
    const CStringRef scheme = url->getScheme();
    if (!scheme)
        CParamException(
            "source and dest names must be urls: 'tcp://a.b.c.d:port' or 'file://(full path)'. Got '%s'",
            text->getUTF8String())
            .raise();
    const std::string kind = scheme->getUTF8String();
    if (kind == "tcp") {
        // The socket constructor takes no defer flag, so the request is refused instead of
        // connecting at once. deleteStreamAtURL and renameStreamAtURL ask for deferral, so a tcp
        // URL given to them ends here.
        if (deferOpen)
            CParamException("Defered open not implemented for socket streams").raise();
        return new CSocketStream(url, mode);
    }
    if (kind == "file")
        return new CFileStream(url, mode, deferOpen);
    if (kind == "dummy") {
        int size = 0;
        // A size that cannot be read, or a negative one, would make transfers count backwards.
        if (std::sscanf(text->getUTF8String(), "dummy://%d", &size) != 1 || size < 0)
            CParamException("bad dummy stream size in '%s'", text->getUTF8String()).raise();
        return new CDummyStream(url, SInt64(size));
    }
    // The two factory functions differ only in this text; the schemes accepted above are the same
    // for both.
    CParamException(fromCFURL ? "unsupported protocol (not tcp or file) [got '%s']"
                              : "unsupported protocol (not tcp, dummy or file) [got '%s']",
        kind.c_str())
        .raise();
}

} // namespace

CInputOutputStream* CInputOutputStream::createStream(
    const CURLRef& url, const CIOStreamMode& mode, bool deferOpen)
{
    // This has to come first because createOfKind uses the URL at once.
    if (!url)
        CSharedObjectRefBase::throwNullReference();
    return createOfKind(url, mode, deferOpen, false);
}

CInputOutputStream* CInputOutputStream::createStreamFromCFURL(CFURLRef url, const CIOStreamMode& mode)
{
    if (!url)
        CNullPointerException("Error: urlRef is null!").raise();
    return createOfKind(CURLRef(url), mode, false, true);
}

void CInputOutputStream::deleteStreamAtURL(const CURLRef& url)
{
    // Opening is deferred so that the file need not be opened, or even exist, before deleteStream
    // runs. The local reference owns the new stream and releases it on return.
    CInputOutputStreamRef stream(createStream(url, CIOStreamMode(CIOStreamMode::kWrite, 0777), true));
    stream->deleteStream();
}

void CInputOutputStream::renameStreamAtURL(const CURLRef& url, const CURLRef& newURL)
{
    CInputOutputStreamRef stream(createStream(url, CIOStreamMode(CIOStreamMode::kWrite, 0777), true));
    stream->renameStream(newURL);
}

CInputOutputStream::~CInputOutputStream() noexcept(false) = default;

int CInputOutputStream::restart()
{
    // The timer and the byte count are cleared as a pair, since the throughput is the quotient of
    // the two.
    m_timer.reset();
    const int result = rewind();
    m_bytesTransferred = 0;
    return result;
}

int CInputOutputStream::readData(const CBufferRef& buffer)
{
    // A read that throws skips the addition, so the byte count then covers completed transfers
    // only.
    const int count = timedTransfer(m_timer, [&] { return read(buffer); });
    m_bytesTransferred += count;
    return count;
}

int CInputOutputStream::writeData(const CBufferRef& buffer, int byteCount)
{
    const int count = timedTransfer(m_timer, [&] { return write(buffer, byteCount); });
    m_bytesTransferred += count;
    return count;
}

void CInputOutputStream::renameStream(const CURLRef&)
{
    CParamException("renameStream Unimplemented for this stream type").raise();
}

void CInputOutputStream::deleteStream()
{
    CParamException("deleteStream Unimplemented for this stream type").raise();
}

void CInputOutputStream::closeStream()
{
    CParamException("closeStream Unimplemented for this stream type").raise();
}

double CInputOutputStream::getThroughput() const
{
    const double seconds = m_timer.getElapsedSeconds();
    // Before any timed transfer the elapsed time is zero, and the test avoids dividing by it. As
    // an example, 3000 bytes in 1.5 seconds give 2000.
    return seconds > 0.0 ? double(m_bytesTransferred) / seconds : 0.0;
}

CFURLRef CInputOutputStream::getURLRef() const
{
    return m_url->getCFURL();
}

CURLRef CInputOutputStream::getURL() const
{
    return m_url;
}

// ---- CDummyStream

CDummyStream::CDummyStream(const CURLRef& url, SInt64 size)
    : m_size(size)
{
    // The stream makes its own CURL object instead of sharing the caller's.
    m_url = CURLRef(new CURL(*url));
}

CDummyStream::~CDummyStream() noexcept(false) = default;

int CDummyStream::transfer(int count)
{
    // Size 0 means unlimited: the full count is granted and the position is not advanced.
    if (m_size == 0)
        return count;
    // The count is cut to what is left. With size 100 and position 90, a request for 20 yields 10
    // and moves to 100; the next yields 0. A position past the end also yields 0, not a negative
    // count.
    if (m_position + count >= m_size)
        count = int(m_size - m_position > 0 ? m_size - m_position : 0);
    m_position += count;
    return count;
}

int CDummyStream::read(const CBufferRef& buffer)
{
    // Only the buffer's size is used; its bytes stay as they were.
    return transfer(buffer->getSize());
}

int CDummyStream::write(const CBufferRef&, int byteCount)
{
    return transfer(byteCount);
}

SInt64 CInputOutputStream::seekToEnd()
{
    // This default works for a kind that implements size and position; a kind with a cheaper way
    // overrides it, as the file stream does.
    const SInt64 size = getStreamSize();
    setPosition(size);
    return size;
}

} // namespace rurize
