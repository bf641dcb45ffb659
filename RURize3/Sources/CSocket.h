#pragma once
// rurize::CSocket: a socket descriptor with the address it binds or connects to, its options and
// the machine's interface addresses. System-call failures throw type 5 with errno. The classes
// hold no locks: one thread uses a socket at a time. Making a socket sets the process to ignore
// SIGPIPE, so a write to a closed peer fails with EPIPE instead of ending the process.

#include "CBuffer.h"
#include "CInetAddress.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

namespace rurize
{

class CSocket;
using CSocketRef = CSharedObjectRef<CSocket>;

class CSocket : public CSharedObject
{
public:
    // Interface address flags.
    enum : int { kIncludeIPv4 = 1, kIncludeIPv6 = 2, kIncludeLoopback = 4 };

    CSocket();
    // Closes any descriptor left.
    ~CSocket() noexcept(false) override;

    // Transfers: here and in listeners they do nothing and answer 0.
    virtual int readBytes(const CBufferRef& buffer, int byteCount);
    virtual int writeBytes(const CBufferRef& buffer, int byteCount, int offset);

    // family: AF_INET, or AF_INET6 for an IPv6 host.
    void createSocket(int socketType, int family = AF_INET);
    void setAddress(const CInetAddressRef& host, std::uint16_t port);
    void closeSocket();
    // A port of 0 is replaced by the one the system chose.
    void bindSocket();
    CInetAddressRef getHost() const { return m_host; }
    std::uint16_t getPort() const;

    void getReceiveTimeout(timeval* pTV);
    void getSendTimeout(timeval* pTV);
    void getLinger(linger* pTV);
    void setReceiveTimeout(const timeval* pTV);
    void setSendTimeout(const timeval* pTV);
    void setLinger(const linger* pTV);
    // byteSize must be positive.
    void setReceiveBufferSize(int byteSize);
    void setSendBufferSize(int byteSize);
    void setReuseAddress(bool reuse);
    void setReusePort(bool reuse);
    // Replaces the descriptor's status flags with O_NONBLOCK.
    void setNonBlocking();
    bool isNonBlocking() const { return m_isNonBlocking; }
    int getSocket() const;

    // Texts of the machine's addresses, in the system's order (flags above). IPv4 dotted, IPv6
    // as eight "%x" groups joined by ":".
    std::vector<CStringRef> getInterfaceAddresses(int flags) const;
    // The first IPv4 address that is neither 0 nor 127.0.0.1, else the last one met (127.0.0.1
    // on a loopback-only machine); none at all: "Error: ipAddr is null!".
    std::uint32_t getPrimaryIPv4Address() const;
    // The first IPv6 address that is not loopback, its groups joined by ".".
    CStringRef getPrimaryIPv6Address() const;
    static std::vector<CStringRef> getSystemInterfaceAddresses(int flags);
    static std::uint32_t getSystemPrimaryIPv4Address();
    static CStringRef getSystemPrimaryIPv6Address();

protected:
    void checkSocket() const;
    [[noreturn]] static void throwSocketFailure(int error, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    const char* hostText() const;

    sockaddr_storage m_socketAddress; // zero until set; IPv4 or IPv6 by its family
    int m_socket; // 0: none
    CInetAddressRef m_host;
    bool m_isNonBlocking;
};

} // namespace rurize
