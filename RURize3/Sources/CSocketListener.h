#pragma once
// rurize::CSocketListener: a bound, listening stream socket that accepts peers.

#include "CSocket.h"

namespace rurize
{

class CSocketListener : public CSocket
{
public:
    // IPv4 on 127.0.0.1 when loopbackOnly, else on the primary IPv4 address. Port 0 takes a
    // free port (getPort tells which).
    CSocketListener(std::uint16_t port, int backlog, bool loopbackOnly);
    // On the given address (IPv4 or IPv6).
    CSocketListener(const CInetAddressRef& address, std::uint16_t port, int backlog);
    ~CSocketListener() noexcept(false) override;

    void listen(int backlog);
    // A connected socket for the next peer; an empty reference when non-blocking and none waits.
    CSocketRef accept();

private:
    void setUp(const CInetAddressRef& address, std::uint16_t port, int backlog);
};

} // namespace rurize
