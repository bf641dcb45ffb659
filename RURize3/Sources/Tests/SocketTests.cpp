// Sockets over loopback only: our listener and connector with each other and with a Python
// peer, addresses from URLs, interface addresses, and the refusals of bad input.

#include "CBuffer.h"
#include "CException.h"
#include "CInetAddress.h"
#include "CSocket.h"
#include "CSocketListener.h"
#include "CString.h"
#include "CUnicastSocket.h"
#include "RurizeTestSupport.h"

#include <CoreFoundation/CFURL.h>

#include <CoreFoundation/CFScoped.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rurize;
using namespace lwtest;

namespace
{

CBufferRef bufferWith(const std::string& bytes)
{
    // The length comes from the string, so zero bytes inside it are sent too.
    return CBufferRef(new CBuffer(bytes.data(), static_cast<SInt32>(bytes.size()), true));
}

// Reads until `count` bytes arrived or the peer closed.
std::string readAll(CSocket& socket, int count)
{
    CBufferRef buffer(new CBuffer(count, true));
    std::string received;
    // TCP keeps no message boundaries: 12 bytes written at once may arrive as 5 and then 7, so one
    // read is not enough.
    while (static_cast<int>(received.size()) < count) {
        // Sized to what is still due, so bytes beyond count stay in the socket for the next
        // reader.
        CBufferRef chunk(new CBuffer(count - static_cast<int>(received.size()), true));
        const int n = socket.readBytes(chunk, chunk->getSize());
        // A peer that closes early leaves a short string, which then fails the caller's
        // comparison.
        if (n <= 0)
            break;
        received.append(reinterpret_cast<const char*>(chunk->getBufferPtr()), static_cast<std::size_t>(n));
    }
    return received;
}

// The iterator's own descriptor on the directory is counted as well. It is there in every call, so
// it cancels out when two results are compared.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

bool ipv6LoopbackAvailable()
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // A system can offer IPv6 sockets and still have no ::1 address, so creating the socket proves
    // too little. The port is left at 0, which lets the system choose a free one.
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Returns void because the ASSERT macros leave a function with a plain return. Such a failure ends
// only this helper, not the calling test.
void talkOver(const CInetAddressRef& address)
{
    CSocketListener listener(address, 0, 4);
    const std::uint16_t port = listener.getPort();
    ASSERT_NE(port, 0);
    // Client and server can share one thread: the kernel completes the connection in the
    // listener's queue, so connecting does not wait for accept.
    CUnicastSocket client(address, port);
    CSocketRef server = listener.accept();
    ASSERT_FALSE(server.isNull());

    // The offset of 2 skips "xx", and the 12 bytes after it are exactly "hello server".
    EXPECT_EQ(client.writeBytes(bufferWith("xxhello server"), 12, 2), 12);
    EXPECT_EQ(readAll(*server, 12), "hello server");
    EXPECT_EQ(server->writeBytes(bufferWith("hello client"), 12, 0), 12);
    EXPECT_EQ(readAll(client, 12), "hello client");
    server->closeSocket();
    CBufferRef buffer(new CBuffer(4, true));
    EXPECT_EQ(client.readBytes(buffer, 4), 0); // the peer closed
}

// Runs a shell command and reads its standard output line by line while it is still running.
struct Pipe {
    FILE* file;
    explicit Pipe(const std::string& command)
        : file(popen(command.c_str(), "r"))
    {
    }
    ~Pipe()
    {
        // pclose waits for the command to finish. Sockets declared after a Pipe are destroyed
        // before it, so the script sees them close before this wait begins.
        if (file)
            pclose(file);
    }
    std::string line()
    {
        char text[256] = {};
        // A command that did not start and one that ended without output both give an empty
        // string.
        if (!file || !fgets(text, sizeof text, file))
            return std::string();
        std::string result(text);
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
            result.pop_back();
        return result;
    }
};

} // namespace

TEST(Socket, ListenerAndConnectorTalkOverIPv4Loopback)
{
    talkOver(CInetAddressRef(new CInetAddress(INADDR_LOOPBACK)));
    CSocketListener listener(0, 4, true);
    EXPECT_NE(listener.getPort(), 0);
    EXPECT_EQ(textOf(listener.getHost()->getName()), "127.0.0.1");
}

TEST(Socket, ListenerAndConnectorTalkOverIPv6Loopback)
{
    if (!ipv6LoopbackAvailable())
        LW_DESIGN_SKIP() << "no IPv6 loopback here";
    CInetAddressRef loopback(new CInetAddress(in6addr_loopback));
    // A single address is named in the short form, while the interface list further down spells
    // out all eight groups.
    EXPECT_EQ(textOf(loopback->getName()), "::1");
    talkOver(loopback);
}

TEST(Socket, PythonPeerConnectsToOurListener)
{
    // Must be listening before the script starts, since the script gets the port on its command
    // line and connects at once.
    CSocketListener listener(0, 4, true);
    // The script is passed inside double quotes in a shell command, so it may use only single
    // quotes itself.
    const std::string script = "import socket,sys\n"
                               "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=10)\n"
                               "s.sendall(b'ping from python')\n"
                               "data=b''\n"
                               "while len(data)<16:\n"
                               "    chunk=s.recv(64)\n"
                               "    if not chunk: break\n"
                               "    data+=chunk\n"
                               "print(data.decode())\n";
    // popen returns without waiting for Python, and the accept below blocks until the script has
    // connected.
    Pipe python("python3 -c \"" + script + "\" " + std::to_string(listener.getPort()));
    CSocketRef peer = listener.accept();
    ASSERT_FALSE(peer.isNull());
    EXPECT_EQ(readAll(*peer, 16), "ping from python");
    EXPECT_EQ(peer->writeBytes(bufferWith("pong from rurize"), 16, 0), 16);
    // The script prints only after receiving 16 bytes, the exact length of this reply, or after
    // the connection closes.
    EXPECT_EQ(python.line(), "pong from rurize");
}

TEST(Socket, WeConnectToAPythonListener)
{
    // The script listens before it prints its port, so the port can be connected to as soon as we
    // read it. The flush matters because output to a pipe is buffered: without it the line would
    // stay in Python while both sides wait.
    const std::string script = "import socket\n"
                               "l=socket.socket()\n"
                               "l.bind(('127.0.0.1',0))\n"
                               "l.listen(1)\n"
                               "print(l.getsockname()[1],flush=True)\n"
                               "l.settimeout(10)\n"
                               "c,_=l.accept()\n"
                               "data=b''\n"
                               "while len(data)<5:\n"
                               "    data+=c.recv(64)\n"
                               "c.sendall(data.upper())\n"
                               "c.close()\n";
    Pipe python("python3 -c \"" + script + "\"");
    // An empty line becomes 0, so the assertion below also catches a Python that failed to start.
    const int port = std::atoi(python.line().c_str());
    ASSERT_GT(port, 0);
    CUnicastSocket socket(
        CInetAddressRef(new CInetAddress(INADDR_LOOPBACK)), static_cast<std::uint16_t>(port));
    EXPECT_EQ(socket.writeBytes(bufferWith("bytes"), 5, 0), 5);
    // The upper-case answer shows that the bytes really went through the peer.
    EXPECT_EQ(readAll(socket, 5), "BYTES");
}

TEST(Socket, RefusesNegativeCountsAndOffsets)
{
    CSocketListener listener(0, 4, true);
    CUnicastSocket client(CInetAddressRef(new CInetAddress(INADDR_LOOPBACK)), listener.getPort());
    CBufferRef buffer = bufferWith("0123456789");
    expectFailure([&] { client.readBytes(buffer, -1); }, 1, "bytesToRead must not be negative");
    expectFailure([&] { client.writeBytes(buffer, -1, 0); }, 1, "negative count or offset");
    expectFailure([&] { client.writeBytes(buffer, 1, -1); }, 1, "negative count or offset");
    expectFailure([&] { client.readBytes(buffer, 11); }, 1,
        "CUnicastSocket::readBytes: buffer is too small: buffer capacity = 10, bytesToRead = 11");
    // 6 bytes alone would fit into 10, but from offset 5 they would end at 11.
    expectFailure([&] { client.writeBytes(buffer, 6, 5); }, 1,
        "CUnicastSocket::writeBytes: buffer is too small: buffer capacity = 10, bytesToWrite = 6, offset = "
        "5");
    // Added in 32 bits these two wrap to -2, which would look smaller than the capacity of 10. The
    // check has to hold without relying on such a sum.
    expectFailure([&] { client.writeBytes(buffer, 0x7fffffff, 0x7fffffff); }, 1, "buffer is too small");
    expectFailure([&] { client.setReceiveBufferSize(0); }, 1, "byteSize must be positive");
    expectFailure([&] { client.setSendBufferSize(-5); }, 1, "byteSize must be positive");
}

TEST(Socket, NonBlockingAcceptWithoutPeerAnswersNothing)
{
    CSocketListener listener(0, 4, true);
    listener.setNonBlocking();
    // Having no waiting connection is an ordinary outcome in non-blocking mode, so it gives a null
    // reference and no exception.
    EXPECT_TRUE(listener.accept().isNull());
}

TEST(Socket, WriteToAClosedPeerThrowsInsteadOfEndingTheProcess)
{
    CSocketListener listener(0, 4, true);
    CUnicastSocket client(CInetAddressRef(new CInetAddress(INADDR_LOOPBACK)), listener.getPort());
    listener.accept().reset(); // the server side closes at once
    CBufferRef buffer(new CBuffer(65536, true));
    try {
        // The first writes may succeed, because they only fill the kernel's send buffer. The error
        // appears once the peer's reset has arrived, so the loop keeps writing until then.
        for (int i = 0; i < 1000; ++i)
            client.writeBytes(buffer, 65536, 0);
        ADD_FAILURE() << "writes to a closed peer kept succeeding";
    } catch (const CException& e) {
        EXPECT_EQ(e.getType(), 5);
        // Which of the two errors comes first depends on timing. A plain write to a broken
        // connection also raises SIGPIPE, whose default action ends the process, so reaching this
        // line shows that the signal did not do so.
        EXPECT_TRUE(e.getError() == EPIPE || e.getError() == ECONNRESET) << e.getError();
        EXPECT_NE(std::string(e.getMessage()).find("error from write"), std::string::npos);
    }
}

TEST(Socket, ConnectFailureLeavesNoDescriptor)
{
    // A port nothing listens on: bind one, then close it.
    std::uint16_t port;
    {
        CSocketListener listener(0, 1, true);
        port = listener.getPort();
    }
    // Taken after the listener is gone, so only the failing connector can change the number.
    const auto before = openDescriptors();
    // The constructor throws, so the destructor of CUnicastSocket itself never runs. The
    // descriptor has to be closed on the failure path.
    expectFailure([&] { CUnicastSocket s(CInetAddressRef(new CInetAddress(INADDR_LOOPBACK)), port); }, 5,
        "connect() failed for address = '127.0.0.1', error = ");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Socket, OptionsReadBack)
{
    CSocketListener listener(0, 4, true);
    // One and a half seconds, so both fields must survive the round trip.
    timeval tv { 1, 500000 };
    listener.setReceiveTimeout(&tv);
    timeval read {};
    listener.getReceiveTimeout(&read);
    EXPECT_EQ(read.tv_sec, 1);
    EXPECT_EQ(read.tv_usec, 500000);
    linger l { 1, 3 };
    listener.setLinger(&l);
    linger lr {};
    listener.getLinger(&lr);
    EXPECT_EQ(lr.l_onoff, 1);
    EXPECT_EQ(lr.l_linger, 3);
    expectFailure([&] { listener.getSendTimeout(nullptr); }, 2, "Error: pTV is null!");
    // This socket has no descriptor yet, and using it is reported as type 2 instead of reaching a
    // system call.
    CSocket bare;
    expectFailure([&] { bare.getSocket(); }, 2, "Error: m_socket is null!");
    expectFailure([&] { bare.setReuseAddress(true); }, 2, "Error: m_socket is null!");
    // The descriptor is missing here too, yet the message names the host, so the host is checked
    // first.
    expectFailure([&] { bare.setAddress(CInetAddressRef(), 1); }, 2, "Error: host is null!");
}

TEST(InetAddress, FromTcpUrls)
{
    // Accepted rows leave refusal null. Refused rows leave address and port at 0, and those are
    // not compared.
    struct Case {
        const char* url;
        bool accepted;
        std::uint32_t address;
        std::uint16_t port;
        const char* refusal;
    };
    // A URL without a port yields 65535, and an explicit 0 is let through although 1023 is
    // refused. Addresses carry the first octet in the top byte: 0x0A010203 is 10.1.2.3.
    const Case cases[] = {
        { "tcp://10.1.2.3", true, 0x0A010203, 65535, nullptr },
        { "tcp://10.1.2.3:0", true, 0x0A010203, 0, nullptr },
        { "tcp://127.0.0.1:5000", true, 0x7F000001, 5000, nullptr },
        { "tcp://10.1.2.3:1023", false, 0, 0, "port must be in public range (>= 1024) [got 1023]" },
        { "tcp://host.example:5000", false, 0, 0,
            "couldn't parse the address into digits (got 'host.example')" },
        { "tcp://1.2.3.256:5000", false, 0, 0, "couldn't parse the address into digits (got '1.2.3.256')" },
        { "tcp://1.2.3.4.5:5000", false, 0, 0, "couldn't parse the address into digits (got '1.2.3.4.5')" },
        { "tcp://1.2.3:5000", false, 0, 0, "couldn't parse the address into digits" },
        { "http://1.2.3.4:5000", false, 0, 0, "protocol is not tcp (instead it's 'http')" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const CFScoped<CFStringRef> string(
            CFStringCreateWithCString(kCFAllocatorDefault, c.url, kCFStringEncodingUTF8));
        const CFScoped<CFURLRef> held(CFURLCreateWithString(kCFAllocatorDefault, string.get(), nullptr));
        CFURLRef url = held.get();
        ASSERT_NE(url, nullptr);
        // No accepted row expects 1, so a port that was never written would be noticed.
        std::uint16_t port = 1;
        if (c.accepted) {
            CInetAddressRef address = CInetAddress::createFromURL(url, &port);
            EXPECT_EQ(address->getAddress(), c.address);
            EXPECT_EQ(textOf(address->getName()), textOf(CInetAddress::formatAddress(c.address)));
            EXPECT_EQ(port, c.port);
        } else {
            expectFailure([&] { CInetAddress::createFromURL(url, &port); }, 1, c.refusal);
        }
    }
}

TEST(InetAddress, FormatsAndCopies)
{
    // Read from the top byte down: C0 is 192, A8 is 168, 0A is 10 and 01 is 1.
    EXPECT_EQ(textOf(CInetAddress::formatAddress(0xC0A80A01)), "192.168.10.1");
    CInetAddressRef original(new CInetAddress(0x7F000001));
    CInetAddress copy(original);
    EXPECT_EQ(copy.getAddress(), 0x7F000001u);
    EXPECT_EQ(textOf(copy.getName()), "127.0.0.1");
    // The braces matter: with parentheses this would declare a function, and nothing would be
    // constructed.
    expectFailure([] { CInetAddress nothing { CInetAddressRef() }; }, 1, "NULL REFERENCE");
    EXPECT_FALSE(textOf(CInetAddress::getHostName(false)).empty());
}

TEST(Socket, InterfaceAddressesComeFromTheSystemAsTheyAre)
{
    const auto withLoopback
        = CSocket::getSystemInterfaceAddresses(CSocket::kIncludeIPv4 | CSocket::kIncludeLoopback);
    bool sawLoopback = false;
    for (const auto& a : withLoopback)
        sawLoopback |= textOf(a) == "127.0.0.1";
    EXPECT_TRUE(sawLoopback);
    for (const auto& a : CSocket::getSystemInterfaceAddresses(CSocket::kIncludeIPv4))
        EXPECT_NE(textOf(a), "127.0.0.1");
    EXPECT_NE(CSocket::getSystemPrimaryIPv4Address(), 0u);

    // Every IPv6 text names one of the system's addresses exactly, every group included.
    std::vector<in6_addr> system;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null check has to come before the family
        // is read. The address is copied by value and outlives freeifaddrs.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6)
            system.push_back(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    }
    freeifaddrs(list);
    for (const auto& a :
        CSocket::getSystemInterfaceAddresses(CSocket::kIncludeIPv6 | CSocket::kIncludeLoopback)) {
        const std::string text = textOf(a);
        // Seven colons separate eight written-out groups. A shortened text such as "::1" has only
        // two and would fail here.
        EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 7) << text;
        in6_addr parsed {};
        // Parsing back to binary allows a comparison of all 16 bytes, so a wrong or dropped group
        // cannot pass.
        ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &parsed), 1) << text;
        bool known = false;
        for (const auto& address : system)
            known |= std::memcmp(&address, &parsed, sizeof parsed) == 0;
        EXPECT_TRUE(known) << text;
    }
    // Loopback can be expected in the list only where the system has ::1 configured.
    if (ipv6LoopbackAvailable()) {
        bool sawV6Loopback = false;
        for (const auto& a :
            CSocket::getSystemInterfaceAddresses(CSocket::kIncludeIPv6 | CSocket::kIncludeLoopback))
            sawV6Loopback |= textOf(a) == "0:0:0:0:0:0:0:1";
        EXPECT_TRUE(sawV6Loopback);
        for (const auto& a : CSocket::getSystemInterfaceAddresses(CSocket::kIncludeIPv6))
            EXPECT_NE(textOf(a), "0:0:0:0:0:0:0:1");
    }
}
