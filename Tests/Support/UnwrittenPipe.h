#pragma once
// A named pipe that nobody writes to, put where a reader expects a file. A reader that opens it
// as a file would wait for ever; the pipe's watchdog frees such a reader after a long grace (by
// opening the pipe for writing once the grace is over) and remembers that it had to, so that a
// test of a reader that blocks fails instead of hanging.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace lwtest
{

class UnwrittenPipe
{
public:
    // Makes the pipe at path; throws std::runtime_error when it cannot.
    explicit UnwrittenPipe(std::filesystem::path path);
    ~UnwrittenPipe();
    UnwrittenPipe(const UnwrittenPipe&) = delete;
    UnwrittenPipe& operator=(const UnwrittenPipe&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Call once the code under test returned: whether a reader blocked on the pipe had to be
    // freed. Stops the watchdog.
    bool freedABlockedReader();

private:
    void watch();

    std::filesystem::path m_path;
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    bool m_freed = false;
    std::thread m_watchdog;
};

} // namespace lwtest
