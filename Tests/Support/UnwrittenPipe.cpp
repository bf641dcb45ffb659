#include "UnwrittenPipe.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lwtest
{

namespace
{

// Far longer than any reader under test takes to refuse a pipe, even on a loaded machine.
constexpr std::chrono::seconds kGrace { 30 };

} // namespace

UnwrittenPipe::UnwrittenPipe(std::filesystem::path path)
    : m_path(std::move(path))
{
    if (::mkfifo(m_path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the pipe " + m_path.string());
    m_watchdog = std::thread([this] { watch(); });
}

UnwrittenPipe::~UnwrittenPipe()
{
    freedABlockedReader();
}

bool UnwrittenPipe::freedABlockedReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    std::lock_guard lock(m_mutex);
    return m_freed;
}

void UnwrittenPipe::watch()
{
    std::unique_lock lock(m_mutex);
    if (m_stop.wait_for(lock, kGrace, [this] { return m_stopping; }))
        return;
    // Past the grace a reader is stuck in its open: opening the other end lets it return. Only a
    // waiting reader makes this open succeed.
    while (!m_stopping) {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            m_freed = true;
            ::close(fd);
        }
        m_stop.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stopping; });
    }
}

} // namespace lwtest
