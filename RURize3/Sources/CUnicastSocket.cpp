#include "CUnicastSocket.h"

#include "CException.h"

#include <cerrno>
#include <unistd.h>

namespace rurize
{

namespace
{

UInt8* checkedData(const CBufferRef& buffer)
{
    UInt8* data = buffer->getBufferPtr();
    if (!data)
        CNullPointerException("Error: buffer->getBufferPtr() is null!").raise();
    return data;
}

} // namespace

CUnicastSocket::CUnicastSocket(int descriptor)
{
    m_socket = descriptor;
}

CUnicastSocket::CUnicastSocket(const CInetAddressRef& address, std::uint16_t port)
{
    try {
        if (address.isNull())
            CNullPointerException("Error: host is null!").raise();
        createSocket(SOCK_STREAM, address->getFamily());
        setAddress(address, port);
        connect();
    } catch (...) {
        closeSocket();
        throw;
    }
}

CUnicastSocket::~CUnicastSocket() noexcept(false) = default;

void CUnicastSocket::connect()
{
    const socklen_t length
        = m_socketAddress.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&m_socketAddress), length) != 0) {
        const int error = errno;
        throwSocketFailure(error, "connect() failed for address = '%s', error = %d", hostText(), error);
    }
}

int CUnicastSocket::readBytes(const CBufferRef& buffer, int byteCount)
{
    UInt8* data = checkedData(buffer);
    if (byteCount < 0)
        CParamException("CUnicastSocket::readBytes: bytesToRead must not be negative (%d)", byteCount)
            .raise();
    const SInt32 capacity = buffer->getSize();
    if (capacity < byteCount)
        CParamException(
            "CUnicastSocket::readBytes: buffer is too small: buffer capacity = %d, bytesToRead = %d",
            static_cast<int>(capacity), byteCount)
            .raise();
    return static_cast<int>(::read(m_socket, data, static_cast<size_t>(byteCount)));
}

int CUnicastSocket::writeBytes(const CBufferRef& buffer, int byteCount, int offset)
{
    UInt8* data = checkedData(buffer);
    if (byteCount < 0 || offset < 0)
        CParamException(
            "CUnicastSocket::writeBytes: negative count or offset: bytesToWrite = %d, offset = %d", byteCount,
            offset)
            .raise();
    const SInt32 capacity = buffer->getSize();
    if (static_cast<long long>(capacity) < static_cast<long long>(byteCount) + offset)
        CParamException("CUnicastSocket::writeBytes: buffer is too small: buffer capacity = %d, "
                        "bytesToWrite = %d, offset = %d",
            static_cast<int>(capacity), byteCount, offset)
            .raise();
    const ssize_t written = ::write(m_socket, data + offset, static_cast<size_t>(byteCount));
    if (written >= 0)
        return static_cast<int>(written);
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return -1;
    throwSocketFailure(error, "error from write");
}

} // namespace rurize
