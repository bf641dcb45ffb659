/*
 * Builds internet address objects from a number, IPv6 bytes, a name or a tcp URL, and turns IPv4
 * numbers into dotted text. createFromURL checks the URL step by step, lets parseDottedQuad turn
 * the host into a number and passes that to the constructor that derives the name through
 * formatAddress. getHostName uses the same formatter for the primary address. Parsing and
 * formatting agree that the first dotted part is the top byte.
 */
#include "CInetAddress.h"
#include <CoreFoundation/CFStringUTF8.h>

#include "CException.h"

#include "CSocket.h"
#include <CoreFoundation/CFScoped.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rurize
{

namespace
{

// Four decimal numbers of at most three digits each, 0 to 255, separated by single dots and
// nothing else.
bool parseDottedQuad(const std::string& text, std::uint32_t* address)
{
    std::uint32_t result = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // Stopping at three digits keeps value at 999 or less. A fourth digit stays at the cursor
        // and fails the next dot test or, after the last part, the end test.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + unsigned(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
        result = (result << 8) | value;
    }
    // Text left after the fourth part refuses the whole string; the caller's address is written
    // only once this has passed.
    if (at != text.size())
        return false;
    *address = result;
    return true;
}

} // namespace

CInetAddress::CInetAddress()
    : m_name(new CString(kCFStringEncodingUTF8))
    , m_address(0)
    , m_family(AF_INET)
    , m_address6 {}
{
}

CInetAddress::CInetAddress(const CStringRef& name, std::uint32_t address)
    : m_name(name)
    , m_address(address)
    , m_family(AF_INET)
    , m_address6 {}
{
}

CInetAddress::CInetAddress(const CInetAddressRef& other)
    : m_name(other->m_name)
    , m_address(other->m_address)
    , m_family(other->m_family)
    , m_address6(other->m_address6)
{
}

CInetAddress::CInetAddress(std::uint32_t address)
    : m_name(formatAddress(address))
    , m_address(address)
    , m_family(AF_INET)
    , m_address6 {}
{
}

// The IPv4 number stays 0 here, so a caller has to look at the family before using getAddress.
CInetAddress::CInetAddress(const in6_addr& address)
    : m_address(0)
    , m_family(AF_INET6)
    , m_address6(address)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address, text, sizeof text);
    m_name = CStringRef(new CString(text, kCFStringEncodingUTF8));
}

CInetAddress::~CInetAddress() noexcept(false) = default;

CStringRef CInetAddress::formatAddress(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int((address >> 24) & 0xFF), int((address >> 16) & 0xFF),
        int((address >> 8) & 0xFF), int(address & 0xFF));
    return CStringRef(new CString(text, kCFStringEncodingUTF8));
}

CStringRef CInetAddress::getHostName(bool useAddressForLocalhost)
{
    char name[256] = {};
    // The last byte is held back from the call and is already zero, so a name cut to fit is still
    // terminated.
    gethostname(name, sizeof name - 1);
    if (useAddressForLocalhost && std::strcmp(name, "localhost") == 0)
        return formatAddress(CSocket::getSystemPrimaryIPv4Address());
    return CStringRef(new CString(name, kCFStringEncodingUTF8));
}

CInetAddressRef CInetAddress::createFromURL(CFURLRef url, std::uint16_t* port)
{
    if (!url)
        CNullPointerException("Error: url is null!").raise();
    if (!CFURLCanBeDecomposed(url))
        CParamException("provided string cannot be decomposed (bad url format) = '%s'",
            rurize::cStringOf(CFURLGetString(url)).c_str())
            .raise();
    CFScoped<CFStringRef> scheme(CFURLCopyScheme(url));
    if (!scheme)
        CNullPointerException("Error: schemeRef is null!").raise();
    const std::string schemeText = rurize::cStringOf(scheme.get());
    if (schemeText != "tcp")
        CParamException("protocol is not tcp (instead it's '%s')", schemeText.c_str()).raise();
    CFScoped<CFStringRef> host(CFURLCopyHostName(url));
    if (!host)
        CNullPointerException("Error: hostName is null!").raise();
    const std::string hostText = rurize::cStringOf(host.get());
    std::uint32_t address = 0;
    if (!parseDottedQuad(hostText, &address))
        CParamException("couldn't parse the address into digits (got '%s')", hostText.c_str()).raise();
    // A missing port is -1, which becomes 65535.
    const auto portNumber = static_cast<std::uint16_t>(CFURLGetPortNumber(url));
    // Port 0 and the 65535 of a URL without a port both get past this test.
    if (portNumber >= 1 && portNumber <= 1023)
        CParamException("port must be in public range (>= 1024) [got %d]", int(portNumber)).raise();
    // The port is optional, and a refused URL leaves the caller's variable untouched.
    if (port)
        *port = portNumber;
    return CInetAddressRef(new CInetAddress(address));
}

} // namespace rurize
