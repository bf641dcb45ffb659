#include "TestScratch.h"
#include "VirtualServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

bool onPath(const char* tool)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        if (end > at && ::access((folders.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The display's number without its colon.
std::string numberOf(const std::string& display)
{
    return display.substr(display.find(':') + 1);
}

// Whether the server on display accepts an X connection: the setup request over its local
// socket, answered with success.
bool acceptsAClient(const std::string& display)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + numberOf(display);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool accepted = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Little-endian, protocol 11.0, no authorisation.
        const unsigned char setup[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        unsigned char status = 0;
        accepted = ::write(fd, setup, sizeof setup) == ssize_t(sizeof setup) && ::read(fd, &status, 1) == 1
            && status == 1;
    }
    ::close(fd);
    return accepted;
}

// A socket file of the display that no server answers on: what a server that did not end cleanly
// leaves. Another server may have taken the display since, and answers on it.
bool staleSocket(const std::string& display)
{
    return fs::exists("/tmp/.X11-unix/X" + numberOf(display)) && !acceptsAClient(display);
}

} // namespace

// Two servers at once get displays of their own, each answering X clients; once a server's
// object is gone its process is reaped and, having ended cleanly, it left no socket behind.
TEST(VirtualServer, EachStartsOnAFreeDisplayAndIsGoneAfter)
{
    if (!onPath("Xvfb"))
        GTEST_SKIP() << "needs Xvfb (tools/install-deps installs it)";
    std::vector<std::string> displays;
    std::vector<pid_t> pids;
    {
        lwtest::VirtualServer first;
        lwtest::VirtualServer second;
        for (lwtest::VirtualServer* server : { &first, &second }) {
            const std::string why = server->start("64x64x24");
            ASSERT_EQ(why, "");
            ASSERT_EQ(server->display().rfind(':', 0), 0u) << server->display();
            EXPECT_NE(numberOf(server->display()), "");
            EXPECT_TRUE(acceptsAClient(server->display())) << server->display();
            EXPECT_EQ(::kill(server->pid(), 0), 0);
            displays.push_back(server->display());
            pids.push_back(server->pid());
        }
        EXPECT_NE(displays[0], displays[1]);
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
        SCOPED_TRACE(displays[i]);
        errno = 0;
        EXPECT_EQ(::waitpid(pids[i], nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "the server is still a child of this process";
        EXPECT_FALSE(staleSocket(displays[i]));
    }
}

// A server that cannot start answers why and leaves no display behind.
TEST(VirtualServer, AFailedStartSaysWhy)
{
    const lwtest::ScratchDir scratch;
    const fs::path empty = scratch / "bin";
    fs::create_directories(empty);
    const struct {
        const char* what;
        std::optional<std::string> path; // PATH for the start; none: as it is
        std::vector<std::string> arguments;
        const char* said; // in the answer
    } cases[] = {
        { "no server on the path", empty.string(), {}, "Xvfb could not be run" },
        { "an option the server refuses", std::nullopt, { "-no-such-option" }, "-no-such-option" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.path && !onPath("Xvfb"))
            GTEST_SKIP() << "needs Xvfb (tools/install-deps installs it)";
        lwtest::VirtualServer server;
        // The test's own PATH comes back before anything can fail.
        const char* saved = std::getenv("PATH");
        const std::string path = saved ? saved : "";
        if (c.path)
            setenv("PATH", c.path->c_str(), 1);
        const std::string why = server.start("64x64x24", c.arguments);
        setenv("PATH", path.c_str(), 1);
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_EQ(server.display(), "");
        EXPECT_EQ(server.pid(), -1);
    }
}
