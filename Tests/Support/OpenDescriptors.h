// The descriptors a process holds open, as /proc lists them, and a process out of descriptors:
// for tests that a file is closed, that a process keeps only so many open, or that it copes when
// there are none left.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lwtest
{

// 0 when the process is gone.
inline std::size_t openDescriptorCount(pid_t pid = ::getpid())
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Takes every descriptor the process may still open but left, under a soft limit lowered to a
// little above what is open now (for a child process: it stays lowered). The caller closes them.
inline std::vector<int> takeEveryDescriptorBut(std::size_t left)
{
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = openDescriptorCount() + 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        taken.push_back(fd);
    for (; left > 0 && !taken.empty(); --left) {
        ::close(taken.back());
        taken.pop_back();
    }
    return taken;
}

} // namespace lwtest
