#pragma once
// rurize::CInetAddress: an internet address with its text. IPv4 addresses are held as a number
// in host byte order (0 = none); an IPv6 address (the loopback ::1 in our tests) is held as its
// sixteen bytes.

#include "CString.h"

#include <CoreFoundation/CFURL.h>

#include <cstdint>
#include <netinet/in.h>

namespace rurize
{

class CInetAddress;
using CInetAddressRef = CSharedObjectRef<CInetAddress>;

class CInetAddress : public CSharedObject
{
public:
    CInetAddress();
    CInetAddress(const CStringRef& name, std::uint32_t address);
    // Copies name and address; an empty reference throws the null-reference error.
    explicit CInetAddress(const CInetAddressRef& other);
    // Name: the dotted text.
    explicit CInetAddress(std::uint32_t address);
    // Name: the address's standard text ("::1").
    explicit CInetAddress(const in6_addr& address);
    ~CInetAddress() noexcept(false) override;

    CStringRef getName() const { return m_name; }
    std::uint32_t getAddress() const { return m_address; }
    // AF_INET or AF_INET6.
    int getFamily() const { return m_family; }
    const in6_addr& getAddress6() const { return m_address6; }

    // "%d.%d.%d.%d", most significant byte first.
    static CStringRef formatAddress(std::uint32_t address);
    // The host name; with the flag, "localhost" is replaced by the primary IPv4 address.
    static CStringRef getHostName(bool useAddressForLocalhost);
    // A "tcp" URL with a dotted IPv4 host: the address, and its port through port (65535 when
    // the URL has none). Ports 1 to 1023, other schemes and other hosts are refused.
    static CInetAddressRef createFromURL(CFURLRef url, std::uint16_t* port);

private:
    CStringRef m_name;
    std::uint32_t m_address;
    int m_family;
    in6_addr m_address6;
};

} // namespace rurize
