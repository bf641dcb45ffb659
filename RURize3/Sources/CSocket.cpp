/*
 * Wraps the socket system calls around one descriptor, one stored address and the host it came
 * from, and throws with errno when a call it depends on fails. Setup has an order: createSocket
 * provides the descriptor, setAddress fills the address, and bindSocket then needs both. The
 * option accessors share two templates that add the null check and the error text. The interface
 * queries do not use this state: they walk a fresh getifaddrs list and pick or format addresses
 * from it.
 */
#include "CSocket.h"

#include "CException.h"
#include "CSignal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <unistd.h>

namespace rurize
{

namespace
{

// Owns a getifaddrs list, so that it is freed on an early return and also when building a result
// throws.
struct InterfaceList {
    ifaddrs* list = nullptr;
    ~InterfaceList()
    {
        if (list)
            freeifaddrs(list);
    }
};

void readInterfaces(InterfaceList& interfaces)
{
    if (getifaddrs(&interfaces.list) != 0) {
        // errno is saved first, because building the exception may change it and the value is
        // needed twice.
        const int error = errno;
        CSocketException failure(error);
        failure.appendMessage("getifaddrs() failed for enumerating interfaces = %d", error);
        failure.raise();
    }
}

bool isIPv6Loopback(const in6_addr& address)
{
    // ::1, and the loopback interface's link-local fe80::1.
    const std::uint8_t* b = address.s6_addr;
    for (int i = 4; i <= 13; ++i) {
        if (b[i] != 0)
            return false;
    }
    return b[14] == 0 && b[15] == 1;
}

bool isAllZero(const in6_addr& address)
{
    for (std::uint8_t byte : address.s6_addr) {
        if (byte != 0)
            return false;
    }
    return true;
}

// Writes eight hexadecimal groups without leading zeros and without the "::" short form: fe80::1
// with ':' gives fe80:0:0:0:0:0:0:1. The bytes are in network order, so the first of each pair is
// the high one: 0xfe and 0x80 make 0xfe80. The longest text takes 8 * 4 digits, 7 separators and
// the terminator, 40 bytes, which fits the buffer.
CStringRef groupsText(const in6_addr& address, char separator)
{
    const std::uint8_t* b = address.s6_addr;
    char text[64];
    std::snprintf(text, sizeof text, "%x%c%x%c%x%c%x%c%x%c%x%c%x%c%x", (b[0] << 8) | b[1], separator,
        (b[2] << 8) | b[3], separator, (b[4] << 8) | b[5], separator, (b[6] << 8) | b[7], separator,
        (b[8] << 8) | b[9], separator, (b[10] << 8) | b[11], separator, (b[12] << 8) | b[13], separator,
        (b[14] << 8) | b[15]);
    return CStringRef(new CString(text, kCFStringEncodingUTF8));
}

} // namespace

CSocket::CSocket()
    : m_socketAddress {}
    , m_socket(0)
    , m_isNonBlocking(false)
{
    // Process-wide, and asked for by each new socket; once the signal is ignored, install returns
    // after its query.
    CSignal::ignoreSignal(SIGPIPE);
}

CSocket::~CSocket() noexcept(false)
{
    if (m_socket != 0)
        close(m_socket);
    m_socket = 0;
    // Released here and not left to the member's own destructor, which is noexcept: a fault
    // reported while the address dies can then leave through this noexcept(false) destructor
    // instead of ending the process.
    m_host.reset();
}

void CSocket::throwSocketFailure(int error, const char* format, ...)
{
    CSocketException failure(error);
    va_list arguments;
    va_start(arguments, format);
    failure.appendMessageV(format, arguments);
    // Must come before raise, which leaves by throwing.
    va_end(arguments);
    failure.raise();
}

void CSocket::checkSocket() const
{
    if (m_socket == 0)
        CNullPointerException("Error: m_socket is null!").raise();
}

const char* CSocket::hostText() const
{
    return m_host.isNull() ? "" : m_host->getName()->getUTF8String();
}

int CSocket::readBytes(const CBufferRef&, int)
{
    return 0;
}

int CSocket::writeBytes(const CBufferRef&, int, int)
{
    return 0;
}

void CSocket::createSocket(int socketType, int family)
{
    const int descriptor = socket(family, socketType, 0);
    if (descriptor < 0)
        throwSocketFailure(errno, "socket() failed for socketType = %d", socketType);
    // Stored after the check, so a failed call leaves m_socket as it was.
    m_socket = descriptor;
}

// Only records the address; no system call is made until bindSocket. The host reference is shared,
// and is also kept for getHost and for error texts.
void CSocket::setAddress(const CInetAddressRef& host, std::uint16_t port)
{
    if (host.isNull())
        CNullPointerException("Error: host is null!").raise();
    m_host = host;
    // Clears what an earlier address left behind, including the IPv6 flow and scope fields, which
    // are not set below.
    std::memset(&m_socketAddress, 0, sizeof m_socketAddress);
    if (host->getFamily() == AF_INET6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&m_socketAddress);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        address->sin6_addr = host->getAddress6();
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&m_socketAddress);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        // getAddress is in host order and the structure wants network order; the IPv6 address
        // above is already a byte array and is copied as it is.
        address->sin_addr.s_addr = htonl(host->getAddress());
    }
}

void CSocket::closeSocket()
{
    if (m_socket != 0)
        close(m_socket);
    // Cleared so that a second call, or the destructor, does not close a descriptor number the
    // system has since given to something else. The stored address stays, so getHost and getPort
    // still answer.
    m_socket = 0;
}

void CSocket::bindSocket()
{
    // The length must suit the family, not the larger sockaddr_storage: some systems refuse a bind
    // whose length does not match.
    const socklen_t length
        = m_socketAddress.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&m_socketAddress), length) != 0) {
        throwSocketFailure(errno, "bind failed for address = %X",
            m_host.isNull() ? 0u : static_cast<unsigned>(m_host->getAddress()));
    }
    // Port 0 asks the system to choose. If it picks 50000, getsockname reports that and getPort
    // answers 50000 from then on. The port is copied between two network-order fields, so it needs
    // no conversion.
    if (getPort() == 0) {
        sockaddr_storage bound {};
        socklen_t boundLength = sizeof bound;
        if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
            if (bound.ss_family == AF_INET6)
                reinterpret_cast<sockaddr_in6*>(&m_socketAddress)->sin6_port
                    = reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port;
            else
                reinterpret_cast<sockaddr_in*>(&m_socketAddress)->sin_port
                    = reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
        }
    }
}

// Before setAddress the storage is zero, so the family is not AF_INET6 and the IPv4 branch reads
// port 0.
std::uint16_t CSocket::getPort() const
{
    if (m_socketAddress.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_socketAddress)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&m_socketAddress)->sin_port);
}

namespace
{

// T must be the exact type the system defines for the option, since its size is what the call is
// told: timeval for the timeouts, linger for SO_LINGER.
template <class T> void getOption(int descriptor, int option, T* value, const char* name)
{
    if (!value)
        CNullPointerException("Error: pTV is null!").raise();
    socklen_t length = sizeof(T);
    if (getsockopt(descriptor, SOL_SOCKET, option, value, &length) != 0) {
        CSocketException failure(errno);
        failure.appendMessage("getsockopt failed for %s", name);
        failure.raise();
    }
}

template <class T> void setOption(int descriptor, int option, const T* value, const char* name)
{
    if (!value)
        CNullPointerException("Error: pTV is null!").raise();
    if (setsockopt(descriptor, SOL_SOCKET, option, value, sizeof(T)) != 0) {
        CSocketException failure(errno);
        failure.appendMessage("setsockopt failed for %s", name);
        failure.raise();
    }
}

} // namespace

void CSocket::getReceiveTimeout(timeval* pTV)
{
    getOption(m_socket, SO_RCVTIMEO, pTV, "SO_RCVTIMEO");
}
void CSocket::getSendTimeout(timeval* pTV)
{
    getOption(m_socket, SO_SNDTIMEO, pTV, "SO_SNDTIMEO");
}
void CSocket::getLinger(linger* pTV)
{
    getOption(m_socket, SO_LINGER, pTV, "SO_LINGER");
}
void CSocket::setReceiveTimeout(const timeval* pTV)
{
    setOption(m_socket, SO_RCVTIMEO, pTV, "SO_RCVTIMEO");
}
void CSocket::setSendTimeout(const timeval* pTV)
{
    setOption(m_socket, SO_SNDTIMEO, pTV, "SO_SNDTIMEO");
}
void CSocket::setLinger(const linger* pTV)
{
    setOption(m_socket, SO_LINGER, pTV, "SO_LINGER");
}

void CSocket::setReceiveBufferSize(int byteSize)
{
    // Zero and negative sizes are refused here, before any system call.
    if (byteSize <= 0)
        CParamException("byteSize must be positive").raise();
    setOption(m_socket, SO_RCVBUF, &byteSize, "SO_RCVBUF");
}

void CSocket::setSendBufferSize(int byteSize)
{
    if (byteSize <= 0)
        CParamException("byteSize must be positive").raise();
    setOption(m_socket, SO_SNDBUF, &byteSize, "SO_SNDBUF");
}

void CSocket::setReuseAddress(bool reuse)
{
    checkSocket();
    // The option is an int to the system; passing the bool itself would give setOption the wrong
    // size.
    const int value = reuse ? 1 : 0;
    setOption(m_socket, SO_REUSEADDR, &value, "SO_REUSEADDR");
}

void CSocket::setReusePort(bool reuse)
{
    checkSocket();
    const int value = reuse ? 1 : 0;
    setOption(m_socket, SO_REUSEPORT, &value, "SO_REUSEPORT");
}

void CSocket::setNonBlocking()
{
    checkSocket();
    if (fcntl(m_socket, F_SETFL, O_NONBLOCK) != 0)
        throwSocketFailure(errno, "setsockopt failed for O_NONBLOCK");
    // Set only once fcntl has succeeded. CSocketListener::accept reads it to tell "no peer
    // waiting" from a failure.
    m_isNonBlocking = true;
}

int CSocket::getSocket() const
{
    checkSocket();
    return m_socket;
}

// Needs an open socket, though the answer does not depend on it; the static version works without
// one. The two primary-address methods below follow the same pattern.
std::vector<CStringRef> CSocket::getInterfaceAddresses(int flags) const
{
    checkSocket();
    return getSystemInterfaceAddresses(flags);
}

std::uint32_t CSocket::getPrimaryIPv4Address() const
{
    checkSocket();
    return getSystemPrimaryIPv4Address();
}

CStringRef CSocket::getPrimaryIPv6Address() const
{
    checkSocket();
    return getSystemPrimaryIPv6Address();
}

std::vector<CStringRef> CSocket::getSystemInterfaceAddresses(int flags)
{
    InterfaceList interfaces;
    readInterfaces(interfaces);
    std::vector<CStringRef> addresses;
    for (ifaddrs* entry = interfaces.list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface that has no address.
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET && (flags & kIncludeIPv4)) {
            const std::uint32_t address
                = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            if (address == 0 || (address == INADDR_LOOPBACK && !(flags & kIncludeLoopback)))
                continue;
            addresses.push_back(CInetAddress::formatAddress(address));
        } else if (entry->ifa_addr->sa_family == AF_INET6 && (flags & kIncludeIPv6)) {
            const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            if (isAllZero(address) || (isIPv6Loopback(address) && !(flags & kIncludeLoopback)))
                continue;
            addresses.push_back(groupsText(address, ':'));
        }
    }
    return addresses;
}

std::uint32_t CSocket::getSystemPrimaryIPv4Address()
{
    InterfaceList interfaces;
    readInterfaces(interfaces);
    bool found = false;
    std::uint32_t last = 0;
    for (ifaddrs* entry = interfaces.list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const std::uint32_t address
            = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        if (address != 0 && address != INADDR_LOOPBACK)
            return address;
        last = address;
        // Kept apart from last, because last can be 0 for an entry that was met.
        found = true;
    }
    if (!found)
        CNullPointerException("Error: ipAddr is null!").raise();
    return last;
}

// Unlike the IPv4 search there is no fallback: a machine with loopback addresses only gets the
// exception. A link-local address other than fe80::1 is accepted if it comes first.
CStringRef CSocket::getSystemPrimaryIPv6Address()
{
    InterfaceList interfaces;
    readInterfaces(interfaces);
    for (ifaddrs* entry = interfaces.list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6)
            continue;
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        if (!isIPv6Loopback(address))
            return groupsText(address, '.');
    }
    CNullPointerException("Error: ipAddr is null!").raise();
}

} // namespace rurize
