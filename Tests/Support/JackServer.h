#pragma once
// A private JACK server for tests: `jackd --no-realtime -d dummy` under a unique name, which
// JACK_DEFAULT_SERVER points every client of this process at. Every wait is bounded; the server
// is killed when the fixture ends. Start it before the first call into the hardware layer.
// JackServerTest runs one such server for a whole test suite.

#include <CoreAudio/CoreAudio.h>
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace lwtest
{

class JackServer
{
public:
    ~JackServer() { stop(); }

    // False, with the reason, when no server could be started (jackd missing or refusing).
    bool start(std::string& why)
    {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        m_name = "lwtest-" + std::to_string(::getpid());
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1, 0);
        std::string name = m_name;
        char* argv[]
            = { const_cast<char*>("jackd"), const_cast<char*>("--no-realtime"), const_cast<char*>("-n"),
                  name.data(), const_cast<char*>("-d"), const_cast<char*>("dummy"), const_cast<char*>("-r"),
                  const_cast<char*>("48000"), const_cast<char*>("-p"), const_cast<char*>("256"), nullptr };
        const int spawned = posix_spawnp(&m_pid, "jackd", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = 0;
            why = "jackd could not be run";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                why = "jackd exited at start";
                return false;
            }
            jack_status_t js {};
            if (jack_client_t* probe = jack_client_open("lwtest-probe", JackNoStartServer, &js)) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "jackd did not answer within 10 s";
        stop();
        return false;
    }

    // SIGTERM, a bounded wait, then SIGKILL.
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    bool running() const { return m_pid > 0; }
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = 0;
    std::string m_name;
};

// A suite whose tests share one private server, started before the first test and stopped after
// the last; the hardware layer is left to pick its default device (the server, when it runs).
class JackServerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        unsetenv("LOOPWRIGHT_AUDIO_DEVICE");
        s_server = new JackServer;
        s_ready = s_server->start(s_why);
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

} // namespace lwtest
