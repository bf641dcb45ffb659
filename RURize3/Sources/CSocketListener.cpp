/*
 * Opens a listening stream socket during construction and wraps each accepted peer in a
 * CUnicastSocket. Both constructors settle on an address and hand it to setUp, which runs the
 * CSocket steps in the order they need; accept can then be called repeatedly.
 */
#include "CSocketListener.h"

#include "CException.h"
#include "CUnicastSocket.h"

#include <cerrno>
#include <netinet/in.h>
#include <unistd.h>

namespace rurize
{

CSocketListener::CSocketListener(std::uint16_t port, int backlog, bool loopbackOnly)
{
    // Both values are in host order, as setAddress expects from getAddress.
    const std::uint32_t address = loopbackOnly ? INADDR_LOOPBACK : getSystemPrimaryIPv4Address();
    setUp(CInetAddressRef(new CInetAddress(address)), port, backlog);
}

CSocketListener::CSocketListener(const CInetAddressRef& address, std::uint16_t port, int backlog)
{
    // Checked here because setUp asks the address for its family before setAddress makes its own
    // check.
    if (address.isNull())
        CNullPointerException("Error: host is null!").raise();
    setUp(address, port, backlog);
}

CSocketListener::~CSocketListener() noexcept(false) = default;

// The reuse options affect binding, so they must be set before bindSocket. If a step throws, the
// CSocket base is already built and its destructor closes the descriptor.
void CSocketListener::setUp(const CInetAddressRef& address, std::uint16_t port, int backlog)
{
    createSocket(SOCK_STREAM, address->getFamily());
    setAddress(address, port);
    setReuseAddress(true);
    setReusePort(true);
    bindSocket();
    listen(backlog);
}

void CSocketListener::listen(int backlog)
{
    checkSocket();
    if (::listen(m_socket, backlog) != 0)
        throwSocketFailure(errno, "listen() failed for address = '%s'", hostText());
}

CSocketRef CSocketListener::accept()
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    const int descriptor = ::accept(m_socket, reinterpret_cast<sockaddr*>(&peer), &length);
    if (descriptor < 0) {
        const int error = errno;
        // On a blocking socket these codes are thrown like other failures.
        if ((error == EAGAIN || error == EWOULDBLOCK) && m_isNonBlocking)
            return CSocketRef();
        throwSocketFailure(error, "accept() failed to address = '%s'", hostText());
    }
    try {
        return CSocketRef(new CUnicastSocket(descriptor));
    } catch (...) {
        // Without this the accepted connection would stay open with no owner.
        close(descriptor);
        throw;
    }
}

} // namespace rurize
