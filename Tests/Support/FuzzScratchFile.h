#pragma once
// A fuzz input as a named file, for readers that open by path and resolve it to the file's own
// name, where an anonymous memory file answers a deleted one. One folder per process, made on
// first use and removed at exit (a crash leaves it behind, a few kilobytes); each input rewrites
// its file there. The folder is memory-backed where the system has such a place: readers and the
// save helper sync what they write, which on a disk costs more than the parsing under test. Needs
// nothing but the standard and POSIX libraries, so a target that links one shared library can
// use it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace lwtest
{

namespace detail
{

struct FuzzScratchFolder {
    std::filesystem::path path;
    FuzzScratchFolder()
    {
        std::error_code ec;
        const std::filesystem::path parent = ::access("/dev/shm", W_OK | X_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path(ec);
        if (ec)
            return;
        std::string pattern = (parent / "lw-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~FuzzScratchFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    FuzzScratchFolder(const FuzzScratchFolder&) = delete;
    FuzzScratchFolder& operator=(const FuzzScratchFolder&) = delete;
};

} // namespace detail

// This process's folder of fuzz inputs; empty when none could be made.
inline const std::filesystem::path& fuzzScratchFolder()
{
    static const detail::FuzzScratchFolder folder;
    return folder.path;
}

// Writes an input's bytes as `name` (one plain file name) in the folder, replacing whatever an
// earlier input left under that name. Answers its path, or an empty path when it could not be
// written whole.
inline std::filesystem::path writeFuzzScratchFile(
    const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path& folder = fuzzScratchFolder();
    if (folder.empty())
        return {};
    std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    bool whole = true;
    while (size > 0 && whole) {
        const ssize_t written = ::write(fd, data, size);
        whole = written > 0;
        if (whole) {
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    if (::close(fd) != 0 || !whole)
        return {};
    return path;
}

} // namespace lwtest
