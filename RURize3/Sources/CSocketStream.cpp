#include "CSocketStream.h"

#include "CAutoMutex.h"
#include "CException.h"
#include "CInetAddress.h"
#include "CSocketListener.h"
#include "CString.h"
#include "CUnicastSocket.h"

#include <atomic>
#include <cerrno>
#include <sys/socket.h>

namespace rurize
{

namespace
{
std::atomic<bool> s_listenOnLoopback { false };
} // namespace

void CSocketStream::setListenOnLoopback(bool loopback)
{
    s_listenOnLoopback.store(loopback);
}

CSocketStream::CSocketStream(const CURLRef& url, const CIOStreamMode& mode)
    : m_mutex(new CMutex())
    , m_mode(mode)
{
    std::uint16_t port = 0;
    CInetAddressRef address = CInetAddress::createFromURL(url->getCFURL(), &port);
    if (address->getAddress() != 0) {
        m_socket = new CUnicastSocket(address, port);
        m_url = CURLRef(new CURL(*url));
        return;
    }
    m_socketListener = new CSocketListener(port, 5, s_listenOnLoopback.load());
    CStringRef text = CString::createWithFormat("tcp://%s:%u",
        m_socketListener->getHost()->getName()->getUTF8String(), unsigned(m_socketListener->getPort()));
    m_url = CURLRef(new CURL(text));
}

CSocketStream::~CSocketStream() noexcept(false) = default;

void CSocketStream::setPosition(SInt64)
{
    CParamException("unsupported CSocketStream::setPosition").raise();
}

void CSocketStream::setStreamSize(SInt64)
{
    CParamException("unsupported CSocketStream::setStreamSize").raise();
}

bool CSocketStream::isAtEnd()
{
    CAutoMutex guard(m_mutex);
    return m_atEnd;
}

void CSocketStream::closeStream()
{
    CAutoMutex guard(m_mutex);
    if (!m_socket)
        return;
    // shutdown ends the connection and wakes a read or write blocked on it in another thread.
    // The descriptor itself closes with the socket's last reference, so that a transfer still
    // holding the socket never uses a descriptor number that has been given to someone else.
    ::shutdown(m_socket->getSocket(), SHUT_RDWR);
    m_socket = nullptr;
    m_closed = true;
    m_atEnd = true;
}

int CSocketStream::read(const CBufferRef& buffer)
{
    if (!m_socketListener)
        CNullPointerException("Error: m_socketListener is null!").raise();
    CSocketRef socket;
    {
        CAutoMutex guard(m_mutex);
        if (!m_socket && !m_closed) {
            CSocketRef accepted = static_cast<CSocketListener*>(m_socketListener.get())->accept();
            if (accepted)
                m_socket = accepted;
        }
        if (!m_closed)
            socket = m_socket;
    }
    if (!socket)
        return 0;
    const int size = int(buffer->getSize());
    int count;
    do {
        count = socket->readBytes(buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        CSocketException e(errno);
        e.appendMessage("read error in CSocketStream::read (asked for %d bytes)", size);
        e.raise();
    }
    if (count == 0) {
        // The peer has closed: the stream has ended, so a copy from it stops instead of spinning.
        CAutoMutex guard(m_mutex);
        m_atEnd = true;
    }
    return count;
}

int CSocketStream::write(const CBufferRef& buffer, int byteCount)
{
    CSocketRef socket;
    {
        CAutoMutex guard(m_mutex);
        if (!m_socket && !m_closed)
            CParamException("m_socket = NULL").raise();
        if (!m_closed)
            socket = m_socket;
    }
    if (!socket)
        return 0;
    // One write may send part of the bytes: go on until all are sent.
    int written = 0;
    while (written < byteCount) {
        const int n = socket->writeBytes(buffer, byteCount - written, written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            CSocketException e(errno);
            e.appendMessage("write error in CSocketStream::write (asked to write %d bytes)", byteCount);
            e.raise();
        }
        if (n == 0)
            break;
        written += n;
    }
    return written;
}

} // namespace rurize
