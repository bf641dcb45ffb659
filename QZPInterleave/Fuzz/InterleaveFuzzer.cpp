// libFuzzer target: any bytes as two inputs to Interleave (one file given twice), with the output
// written beside it. The library opens inputs by path and resolves that path to the file's own
// name, so the input is a real file: one scratch folder per process, the input rewritten in it
// for every run, removed at exit. Every output is synced to disk before it replaces the last one,
// so the folder is memory-backed where the system has such a place: that triples the run rate.

#include "CAXException.h"
#include "QZPInterleave.h"

#include <cstdint>
#include <filesystem>
#include <new>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

struct ScratchFolder {
    fs::path path;
    ScratchFolder()
    {
        std::error_code ec;
        const fs::path parent
            = ::access("/dev/shm", W_OK | X_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
        if (ec)
            return;
        std::string pattern = (parent / "lw-fuzz-interleave-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

bool writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) {
            ::close(fd);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return ::close(fd) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScratchFolder folder;
    if (folder.path.empty())
        return 0;
    const std::string input = (folder.path / "input").string();
    if (!writeWhole(input, data, size))
        return 0;
    const char* inputs[] = { input.c_str(), input.c_str() };
    const std::string output = (folder.path / "out.aif").string();
    try {
        Interleave(2, inputs, output.c_str());
    } catch (const CAXException&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
