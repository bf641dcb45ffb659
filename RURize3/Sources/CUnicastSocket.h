#pragma once
// rurize::CUnicastSocket: a connected stream socket that reads and writes buffers.

#include "CSocket.h"

namespace rurize
{

class CUnicastSocket : public CSocket
{
public:
    // Wraps an accepted descriptor (address record left zero); owns it from then on.
    explicit CUnicastSocket(int descriptor);
    // Connects; a failure leaves no descriptor open.
    CUnicastSocket(const CInetAddressRef& address, std::uint16_t port);
    ~CUnicastSocket() noexcept(false) override;

    void connect();

    // Reads up to byteCount bytes into the buffer's start: the count read, 0 when the peer has
    // closed, -1 on failure (the caller looks at errno). A negative count is refused.
    int readBytes(const CBufferRef& buffer, int byteCount) override;
    // Writes byteCount bytes from offset: the count written; -1 when a non-blocking socket
    // would block; other failures throw. Negative counts and offsets are refused.
    int writeBytes(const CBufferRef& buffer, int byteCount, int offset) override;
};

} // namespace rurize
