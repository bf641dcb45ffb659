#pragma once
// A private JACK server for tests: `jackd --no-realtime -d dummy` under a unique name, which
// JACK_DEFAULT_SERVER points every client of this process at. Every wait is bounded; the server
// is stopped when the fixture ends, and dies with the test process if that ends first. Start it
// from the main thread, before the first call into the hardware layer. JackServerTest runs one
// such server for a whole test suite.
//
// What the server leaves in /dev/shm is removed: the semaphore files of clients still open when
// it stops (the hardware layer's client stays open for the whole process) and, after a SIGKILL,
// its sockets. Leftovers of test processes that ended without stopping their server (a crash)
// are swept when the next server starts.

#include <CoreAudio/CoreAudio.h>
#include <jack/jack.h>

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lwtest
{

class JackServer
{
public:
    ~JackServer() { stop(); }

    // False, with the reason, when no server could be started (jackd missing or refusing).
    // playbackPorts is the dummy driver's count of physical playback ports. A real-time server
    // (where the system grants it) keeps its cycles on time under load, for timing measurements.
    bool start(std::string& why, unsigned rate = 48000, unsigned period = 256, unsigned playbackPorts = 2,
        bool realtime = false)
    {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        sweepEndedRuns();
        m_name = std::string(kNamePrefix) + std::to_string(::getpid());
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        m_pid = spawn({ "jackd", realtime ? "--realtime" : "--no-realtime", "-n", m_name, "-d", "dummy", "-r",
            std::to_string(rate), "-p", std::to_string(period), "-P", std::to_string(playbackPorts) });
        if (m_pid < 0) {
            m_pid = 0;
            why = "jackd could not be run";
            return false;
        }
        int status = -1;
        if (answers(m_name, m_pid, std::chrono::seconds(10), status))
            return true;
        if (status != -1) {
            m_pid = 0;
            why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "jackd could not be run"
                                                                  : "jackd exited at start";
            removeLeftovers(m_name);
            return false;
        }
        why = "jackd did not answer within 10 s";
        stop();
        return false;
    }

    // A real-time server where the system grants one, else an ordinary one: for peers that must
    // not lose MIDI, which JACK drops in a cycle that runs late when other work loads the machine.
    bool startOnTime(
        std::string& why, unsigned rate = 48000, unsigned period = 256, unsigned playbackPorts = 2)
    {
        return start(why, rate, period, playbackPorts, true) || start(why, rate, period, playbackPorts);
    }
    // SIGTERM, a bounded wait, then SIGKILL; then what the server left in /dev/shm.
    void stop()
    {
        if (m_pid <= 0)
            return;
        const bool clean = terminate(m_pid);
        m_pid = 0;
        removeLeftovers(m_name);
        if (!clean)
            releaseRegistryEntry(m_name);
    }

    bool running() const { return m_pid > 0; }
    const std::string& name() const { return m_name; }
    // The server's process id while it runs, else 0: a test may pause it to make it fall behind.
    pid_t pid() const { return m_pid > 0 ? m_pid : 0; }

    // Where JACK keeps its sockets and semaphore files.
    static constexpr const char* kSharedMemoryFolder = "/dev/shm";
    static constexpr const char* kNamePrefix = "lwtest-";

    // The test servers ("lwtest-<pid>") the machine's JACK registry holds an entry for. The
    // registry is a small file of fixed records, each naming its server in plain text.
    static std::vector<std::string> registeredServers()
    {
        std::vector<std::string> servers;
        std::ifstream file(std::filesystem::path(kSharedMemoryFolder) / kRegistryFile, std::ios::binary);
        std::string bytes(kRegistryReadLimit, '\0');
        file.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(std::size_t(file.gcount()));
        for (std::size_t at = bytes.find(kNamePrefix); at != std::string::npos;
             at = bytes.find(kNamePrefix, at + 1)) {
            const std::size_t digits = at + std::string(kNamePrefix).size();
            const std::size_t end = bytes.find_first_not_of("0123456789", digits);
            const std::string name = bytes.substr(at, (end == std::string::npos ? bytes.size() : end) - at);
            if (end != digits && std::find(servers.begin(), servers.end(), name) == servers.end())
                servers.push_back(name);
        }
        return servers;
    }
    static constexpr const char* kRegistryFile = "jack-shm-registry";
    static constexpr std::size_t kRegistryReadLimit = 1 << 20;

private:
    // Runs jackd with these arguments, its output discarded; its pid, or -1. The server gets
    // SIGTERM, and cleans up after itself, when the thread that started it ends.
    static pid_t spawn(std::vector<std::string> arguments)
    {
        return spawnChild(
            std::move(arguments), { .output = ChildStreams::kDiscarded, .errors = ChildStreams::kDiscarded });
    }

    // Whether the named server answers a client within the limit; status is its exit status when
    // it ended first, else -1. The client that asks lives in a child (jack_wait), never in this
    // process: libjack cancels its own threads asynchronously as a client closes or fails to open,
    // and a thread cancelled inside malloc or a noexcept frame leaves its process hung on a lock
    // or ended by std::terminate.
    static bool answers(const std::string& server, pid_t pid, std::chrono::seconds limit, int& status)
    {
        status = -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int ended = 0;
            if (waitpid(pid, &ended, WNOHANG) == pid) {
                status = ended;
                return false;
            }
            if (probeAnswers(server))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // One question, in a child: whether the server takes a client within a second. A child that
    // hangs for the reason above is killed and counts as no answer.
    static bool probeAnswers(const std::string& server)
    {
        const pid_t probe
            = spawn({ "timeout", "-s", "KILL", "5", "jack_wait", "-s", server, "-w", "-t", "1" });
        int status = 0;
        return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status)
            && WEXITSTATUS(status) == 0;
    }

    // SIGTERM, a bounded wait, then SIGKILL; whether the server ended on its own, cleanly.
    static bool terminate(pid_t pid)
    {
        const ChildEnd end = endChild(pid, std::chrono::seconds(3));
        return !end.killed && end.status && WIFEXITED(*end.status);
    }

    // A server that ends without leaving the machine's JACK registry (killed, or by a signal as it
    // shuts down while clients of the test process are still attached) holds one of its eight
    // entries for good, and once all are held no server starts and every JACK test skips. A server
    // started under the same name takes a dead entry over, and gives it back as it ends cleanly:
    // run one briefly, with no clients.
    static void releaseRegistryEntry(const std::string& server)
    {
        const pid_t pid = spawn({ "jackd", "--no-realtime", "-n", server, "-d", "dummy" });
        if (pid < 0)
            return;
        int status = -1;
        answers(server, pid, std::chrono::seconds(5), status);
        if (status == -1)
            terminate(pid);
        removeLeftovers(server);
    }

    // Removes the entries of the named server: its sockets ("jack_<server>_…") and the semaphore
    // files of its clients ("jack_sem.<uid>_<server>_…").
    static void removeLeftovers(const std::string& server)
    {
        const std::string socket = "jack_" + server + "_";
        const std::string semaphore = semaphorePrefix() + server + "_";
        for (const std::string& file : sharedMemoryEntries())
            if (file.starts_with(socket) || file.starts_with(semaphore))
                removeEntry(file);
    }

    // Removes what the servers of test processes that no longer run left behind, the registry
    // entries of those killed with their test process (a whole process group killed) among them.
    static void sweepEndedRuns()
    {
        const std::string prefixes[]
            = { std::string("jack_") + kNamePrefix, semaphorePrefix() + kNamePrefix };
        for (const std::string& file : sharedMemoryEntries())
            for (const std::string& prefix : prefixes) {
                if (!file.starts_with(prefix))
                    continue;
                const std::size_t end = file.find('_', prefix.size());
                if (end != std::string::npos && endedRun(file.substr(prefix.size(), end - prefix.size())))
                    removeEntry(file);
            }
        for (const std::string& server : registeredServers())
            if (endedRun(server.substr(std::string(kNamePrefix).size())))
                releaseRegistryEntry(server);
    }

    // Whether digits name a test process that no longer runs.
    static bool endedRun(const std::string& digits)
    {
        if (digits.empty() || digits.size() > 9
            || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        return ::kill(pid_t(std::stol(digits)), 0) != 0 && errno == ESRCH;
    }

    static std::string semaphorePrefix() { return "jack_sem." + std::to_string(::getuid()) + "_"; }

    static std::vector<std::string> sharedMemoryEntries()
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(kSharedMemoryFolder, ec), end; !ec && it != end;
             it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }

    static void removeEntry(const std::string& name)
    {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(kSharedMemoryFolder) / name, ec);
    }

    pid_t m_pid = 0;
    std::string m_name;
};

// A suite whose tests share one private server, started before the first test and stopped after
// the last; the hardware layer is left to pick its default device (the server, when it runs).
class JackServerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { startServer(48000, 256); }
    // onTime: a real-time server where granted (JackServer::startOnTime), for tests that time
    // what they hear.
    static void startServer(unsigned rate, unsigned period, unsigned playbackPorts = 2, bool onTime = false)
    {
        unsetenv("LOOPWRIGHT_AUDIO_DEVICE");
        s_server = new JackServer;
        s_ready = onTime ? s_server->startOnTime(s_why, rate, period, playbackPorts)
                         : s_server->start(s_why, rate, period, playbackPorts);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // True, with m_device the server's device, when the default output is the server; false, with
    // the reason in m_whyNot, when no server runs or the hardware layer did not reach it.
    bool reachServer()
    {
        if (!s_ready) {
            m_whyNot = s_why;
            return false;
        }
        UInt32 size = sizeof m_device;
        const OSStatus status
            = AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &m_device);
        EXPECT_EQ(noErr, status);
        if (status != noErr || m_device == AudioNullDeviceID()) {
            m_whyNot = "the hardware layer did not reach the server";
            return false;
        }
        return true;
    }

    static inline JackServer* s_server = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
    AudioDeviceID m_device = kAudioDeviceUnknown;
    std::string m_whyNot;
};

// ---- A JACK client program run beside a test (jack_midiseq, a reader peer), its standard output
// into a file and its standard error kept for failure messages (a tool reports lost events
// there). It gets SIGTERM when stopped or when the test process ends.
class JackTool
{
public:
    JackTool() = default;
    JackTool(const JackTool&) = delete;
    JackTool& operator=(const JackTool&) = delete;
    ~JackTool()
    {
        stop();
        forgetErrors();
    }

    // False when the program could not be started.
    bool start(const std::vector<std::string>& arguments, const std::string& outputPath = "/dev/null")
    {
        stop();
        forgetErrors();
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_errors = ::memfd_create("jack tool errors", MFD_CLOEXEC);
        m_pid = spawnChild(
            arguments, { .output = out, .errors = m_errors >= 0 ? m_errors : ChildStreams::kDiscarded });
        if (out >= 0)
            ::close(out);
        if (m_pid < 0)
            m_pid = 0;
        return m_pid > 0;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        endChild(m_pid, std::chrono::seconds(2));
        m_pid = 0;
    }

    // For a failure message: the last of what the program wrote to its standard error, also
    // after it stopped, with a heading; empty when it wrote nothing.
    std::string errors() const
    {
        if (m_errors < 0)
            return {};
        const off_t size = ::lseek(m_errors, 0, SEEK_END);
        if (size <= 0)
            return {};
        const off_t from = std::max<off_t>(0, size - off_t(kErrorsShown));
        std::string text(std::size_t(size - from), '\0');
        const ssize_t got = ::pread(m_errors, text.data(), text.size(), from);
        text.resize(got > 0 ? std::size_t(got) : 0);
        return "\nthe tool's standard error" + std::string(from > 0 ? " (its end)" : "") + ":\n" + text;
    }

private:
    static constexpr std::size_t kErrorsShown = 16 * 1024;

    void forgetErrors()
    {
        if (m_errors >= 0)
            ::close(m_errors);
        m_errors = -1;
    }

    pid_t m_pid = 0;
    int m_errors = -1; // an anonymous file holding the program's standard error
};

} // namespace lwtest
