#pragma once
// rurize::CSocketStream: a stream over one TCP connection. A URL with a host connects to it at
// once; the host 0.0.0.0 listens instead (port 0: a port the system chooses), accepts one peer
// at the first read and keeps it; its URL then names the address and port it listens on.
// Listening streams are read from, connecting ones written to. closeStream may be called from
// another thread: it ends a transfer blocked on the connection, and later reads and writes
// answer 0.

#include "CInputOutputStream.h"
#include "CMutex.h"
#include "CSocket.h"

namespace rurize
{

class CSocketStream : public CInputOutputStream
{
public:
    CSocketStream(const CURLRef& url, const CIOStreamMode& mode);
    ~CSocketStream() noexcept(false) override;

    // Listening streams bind the machine's primary IPv4 address; with this set (tests), the
    // loopback address.
    static void setListenOnLoopback(bool loopback);

    void setPosition(SInt64 position) override;
    void setStreamSize(SInt64 size) override;
    void closeStream() override;
    SInt64 getStreamSize() override { return -1; }
    // True once a read found the connection closed.
    bool isAtEnd() override;
    int rewind() override { return 0; }
    int read(const CBufferRef& buffer) override;
    int write(const CBufferRef& buffer, int byteCount) override;

private:
    CMutexRef m_mutex; // guards m_socket, m_closed and m_atEnd
    CSocketRef m_socket;
    CSocketRef m_socketListener;
    CIOStreamMode m_mode;
    bool m_closed = false;
    bool m_atEnd = false;
};

} // namespace rurize
