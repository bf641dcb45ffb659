// With the null device named, MIDI keeps off JACK as the audio side does: libjack is never asked
// for a client, so nothing of JACK is made in /dev/shm and no server's socket is tried, while MIDI
// goes on inside the process.

#include <CoreMIDI/CoreMIDI.h>
#include <CoreMIDI/MIDILoopback.h>

#include <TestSkips.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr char kChildVariable[] = "LW_NULL_DEVICE_MIDI_CHILD";

// A listening socket at path that counts the connections made to it, closing each at once so that
// a client waiting for the server's answer gives up instead of hanging.
class KnockCounter
{
public:
    explicit KnockCounter(const std::string& path)
        : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_listening = m_fd >= 0 && path.size() < sizeof address.sun_path
            && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(m_fd, 16) == 0;
        if (m_listening)
            m_thread = std::thread([this] { answer(); });
    }
    ~KnockCounter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }

    bool listening() const { return m_listening; }
    // Connections so far, those still in the backlog included.
    int count()
    {
        acceptWaiting();
        return m_count;
    }

private:
    void answer()
    {
        while (!m_stop) {
            pollfd ready { m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, 20) > 0)
                acceptWaiting();
        }
    }
    void acceptWaiting()
    {
        for (int connection; (connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ++m_count;
            ::close(connection);
        }
    }

    std::string m_path;
    int m_fd = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_count { 0 };
    std::thread m_thread;
};

} // namespace

// The child's part, in a /dev/shm of its own with JACK_DEFAULT_SERVER naming a server of this run:
// a client, an output port, a virtual source and a send, as the program's endpoint manager makes
// them at start and the preview's sync output sends.
TEST(NullDeviceMIDIChild, MakesNothingOfJackAndTriesNoServer)
{
    if (!std::getenv(kChildVariable))
        LW_DESIGN_SKIP() << "run by NullDeviceMIDI in a /dev/shm of its own";
    ASSERT_TRUE(fs::is_empty("/dev/shm")) << "the parent gives this run a fresh /dev/shm";
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    ASSERT_NE(server, nullptr);
    // Where libjack looks for that server.
    const std::string socketName = "jack_" + std::string(server) + "_" + std::to_string(::getuid()) + "_0";
    KnockCounter knocks("/dev/shm/" + socketName);
    ASSERT_TRUE(knocks.listening()) << socketName;

    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate(CFSTR("Null Device Client"), nullptr, nullptr, &client), noErr);
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIOutputPortCreate(client, CFSTR("Out"), &output), noErr);
    MIDIEndpointRef source = 0;
    ASSERT_EQ(MIDISourceCreate(client, CFSTR("Sync"), &source), noErr);
    // MIDI itself goes on: a send reaches a destination in the process.
    const MIDIEndpointRef destination = midiloopback::addDestination(0, "Synth");
    alignas(8) Byte buffer[64] = {};
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Byte clock[] = { 0xF8 };
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, sizeof clock, clock);
    EXPECT_EQ(MIDISend(output, destination, list), noErr);
    EXPECT_EQ(MIDIReceived(source, list), noErr);
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(midiloopback::takeSent(destination).size(), 1u);
    EXPECT_EQ(MIDIEndpointDispose(source), noErr);
    EXPECT_EQ(MIDIClientDispose(client), noErr);
    midiloopback::reset();

    EXPECT_EQ(knocks.count(), 0) << "a JACK client tried the server's socket";
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename() != socketName)
            made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>()) << "made in /dev/shm";
}

TEST(NullDeviceMIDI, MakesNothingOfJackAndTriesNoServer)
{
    // A mount namespace of the child's own, with a fresh /dev/shm: root's, or one in a user
    // namespace of its own for anyone else.
    const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -r -m";
    if (std::system((unshare + " true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "needs a mount namespace of its own (" << unshare << ")";
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string out
        = lwtest::commandOutput("LOOPWRIGHT_AUDIO_DEVICE=null JACK_DEFAULT_SERVER=lwtest-null-midi-"
            + std::to_string(::getpid()) + " " + kChildVariable + "=1 " + unshare
            + " sh -c 'mount -t tmpfs tmpfs /dev/shm && exec \"$0\" --gtest_filter=NullDeviceMIDIChild.*' '"
            + self + "' 2>&1");
    EXPECT_NE(out.find("[       OK ] NullDeviceMIDIChild."), std::string::npos) << out;
}
