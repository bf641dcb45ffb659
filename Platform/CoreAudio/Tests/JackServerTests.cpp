// The private test server leaves nothing in shared memory: not when it stops with our client
// still open, and not after a test process that ended without stopping it.

#include <CoreAudio/CoreAudio.h>

#include "ChildProcess.h"
#include "Eventually.h"
#include "JackServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

// Every thread this process cancels. libjack cancels its own threads asynchronously (as a client
// closes or fails to open), and one cancelled inside malloc or a noexcept frame hangs the process or
// ends it through std::terminate: the test server must never make this process do it.
std::atomic<int> g_cancelledThreads { 0 };

extern "C" int pthread_cancel(pthread_t thread)
{
    using Cancel = int (*)(pthread_t);
    static const auto next = reinterpret_cast<Cancel>(::dlsym(RTLD_NEXT, "pthread_cancel"));
    g_cancelledThreads.fetch_add(1);
    return next(thread);
}

namespace
{

using testing::IsEmpty;

// The entries of /dev/shm whose name holds `part`.
std::vector<std::string> sharedMemoryNaming(const std::string& part)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(lwtest::JackServer::kSharedMemoryFolder))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

// A file in /dev/shm for the length of a test, whatever its outcome.
struct PlantedFile {
    std::filesystem::path path;
    explicit PlantedFile(const std::string& name)
        : path(std::filesystem::path(lwtest::JackServer::kSharedMemoryFolder) / name)
    {
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    }
    ~PlantedFile()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    bool exists() const { return std::filesystem::exists(path); }
};

pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(JackServer, StoppingWithOurClientOpenLeavesNothingInSharedMemory)
{
    unsetenv("LOOPWRIGHT_AUDIO_DEVICE");
    lwtest::JackServer server;
    std::string why;
    if (!server.start(why))
        GTEST_SKIP() << why;
    // The hardware layer opens its client on the server and keeps it for the whole process.
    AudioDeviceID device = kAudioDeviceUnknown;
    UInt32 size = sizeof device;
    ASSERT_EQ(noErr, AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device));
    ASSERT_NE(AudioNullDeviceID(), device);
    ASSERT_THAT(sharedMemoryNaming("_" + server.name() + "_"), testing::Not(IsEmpty()));

    server.stop();
    EXPECT_THAT(sharedMemoryNaming("_" + server.name() + "_"), IsEmpty());
    EXPECT_THAT(sharedMemoryNaming("jack_" + server.name() + "_"), IsEmpty());
}

// Asking whether the server answers, as it starts and as a dead registry entry is given back, takes
// a client that lives elsewhere.
TEST(JackServer, StartingAndReleasingAServerCancelsNoThreadOfTheTestProcess)
{
    const int before = g_cancelledThreads.load();
    lwtest::JackServer server;
    std::string why;
    if (!server.start(why))
        GTEST_SKIP() << why;
    // A server killed outright is started again under its name to give its registry entry back.
    ::kill(server.pid(), SIGKILL);
    server.stop();
    EXPECT_EQ(g_cancelledThreads.load(), before);
}

TEST(JackServer, LeftoversOfEndedTestProcessesAreSweptAtStart)
{
    const std::string uid = std::to_string(::getuid());
    const std::string ended = "lwtest-" + std::to_string(endedProcess());
    const std::string alive = "lwtest-" + std::to_string(::getppid());
    PlantedFile endedSemaphore("jack_sem." + uid + "_" + ended + "_Loopwright");
    PlantedFile endedSocket("jack_" + ended + "_" + uid + "_0");
    PlantedFile aliveSemaphore("jack_sem." + uid + "_" + alive + "_Loopwright");
    ASSERT_TRUE(endedSemaphore.exists() && endedSocket.exists() && aliveSemaphore.exists());

    lwtest::JackServer server;
    std::string why;
    if (!server.start(why))
        GTEST_SKIP() << why;
    EXPECT_FALSE(endedSemaphore.exists());
    EXPECT_FALSE(endedSocket.exists());
    EXPECT_TRUE(aliveSemaphore.exists());
}

// A server killed with its test process keeps its entry in the machine's JACK registry, which has
// room for eight: the next test server takes the entries of ended runs back.
TEST(JackServer, TheRegistryEntryOfAServerKilledWithItsRunIsTakenBackAtStart)
{
    const std::string ended = "lwtest-" + std::to_string(endedProcess());
    const auto registered = [&] {
        const std::vector<std::string> servers = lwtest::JackServer::registeredServers();
        return std::find(servers.begin(), servers.end(), ended) != servers.end();
    };
    const pid_t killed = lwtest::spawnChild({ "jackd", "--no-realtime", "-n", ended, "-d", "dummy" },
        { .output = lwtest::ChildStreams::kDiscarded, .errors = lwtest::ChildStreams::kDiscarded });
    ASSERT_GT(killed, 0);
    const bool held = lwtest::eventually(registered, std::chrono::seconds(10));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ASSERT_TRUE(held) << "jackd never registered " << ended;
    ASSERT_TRUE(registered());

    lwtest::JackServer server;
    std::string why;
    if (!server.start(why))
        GTEST_SKIP() << why;
    EXPECT_FALSE(registered());
    EXPECT_THAT(sharedMemoryNaming("_" + ended + "_"), IsEmpty());
}

} // namespace
