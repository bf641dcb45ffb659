#pragma once
// A fuzz input as a named file, for readers that open by path and resolve it to the file's own
// name, where an anonymous memory file answers a deleted one. One folder per process, made on
// first use and removed at exit (a crash leaves it behind, a few kilobytes); each input rewrites
// its file there. The folder is memory-backed where the system has such a place: readers and the
// save helper sync what they write, which on a disk costs more than the parsing under test. Needs
// nothing but the standard and POSIX libraries, so a target that links one shared library can
// use it.
//
// A file-based target takes its file through FuzzFileShape, so that an input may ask for a sparse
// file: a size the file states may then claim, and the file may hold, far more than was written.

#include <algorithm>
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

// The file an input asks for. Its first byte is the shape: 0 takes the rest as the file's bytes;
// anything else takes two little-endian 32-bit numbers from what follows, a split position (taken
// modulo the rest's size + 1) and a hole in KiB (at most 64 GiB), and leaves that hole between the
// two parts of the rest.
struct FuzzFileShape {
    const std::uint8_t* data = nullptr; // the file's bytes, the shape left out
    std::size_t size = 0;
    std::size_t split = 0; // how many of them come before the hole
    std::uint64_t hole = 0; // bytes

    // The input's shape; false for an input too short to hold the shape it asks for.
    static bool read(const std::uint8_t* input, std::size_t inputSize, FuzzFileShape& shape)
    {
        if (inputSize == 0)
            return false;
        shape = FuzzFileShape { input + 1, inputSize - 1, inputSize - 1, 0 };
        if (input[0] == 0)
            return true;
        if (shape.size < 8)
            return false;
        auto le32 = [](const std::uint8_t* p) {
            return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
                | std::uint32_t(p[3]) << 24;
        };
        const std::uint32_t at = le32(shape.data);
        shape.hole = std::uint64_t(std::min<std::uint32_t>(le32(shape.data + 4), 64u << 20)) << 10;
        shape.data += 8;
        shape.size -= 8;
        shape.split = at % (shape.size + 1);
        return true;
    }
    // The file of these bytes as they are.
    static FuzzFileShape plain(const std::uint8_t* data, std::size_t size) { return { data, size, size, 0 }; }
};

namespace detail
{

inline bool writeWhole(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, off_t(offset));
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

} // namespace detail

// Writes the file of a shape as `name` (one plain file name) in the folder, replacing whatever an
// earlier input left under that name; the hole holds no blocks. Answers its path, or an empty path
// when it could not be written whole.
inline std::filesystem::path writeFuzzScratchFile(const std::string& name, const FuzzFileShape& shape)
{
    const std::filesystem::path& folder = fuzzScratchFolder();
    if (folder.empty())
        return {};
    std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const std::uint64_t after = shape.split + shape.hole;
    const bool whole = detail::writeWhole(fd, shape.data, shape.split, 0)
        && (shape.hole == 0 || ::ftruncate(fd, off_t(after)) == 0)
        && detail::writeWhole(fd, shape.data + shape.split, shape.size - shape.split, after);
    if (::close(fd) != 0 || !whole)
        return {};
    return path;
}

// The same for an input's bytes as they are.
inline std::filesystem::path writeFuzzScratchFile(
    const std::string& name, const std::uint8_t* data, std::size_t size)
{
    return writeFuzzScratchFile(name, FuzzFileShape::plain(data, size));
}

} // namespace lwtest
