// libFuzzer target: any bytes as two inputs to Interleave (one file given twice, held in an
// anonymous memory file), with the output written into a folder of this process removed at exit.
// The library is all this target links, so it reaches the input by its descriptor's path.

#include "CAXException.h"
#include "QZPInterleave.h"

#include <cstdint>
#include <filesystem>
#include <new>
#include <string>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

struct OutputFolder {
    fs::path path;
    OutputFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lw-fuzz-interleave-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~OutputFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static OutputFolder folder;
    if (folder.path.empty())
        return 0;
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const char* inputs[] = { path.c_str(), path.c_str() };
    const std::string output = (folder.path / "out.aif").string();
    try {
        Interleave(2, inputs, output.c_str());
    } catch (const CAXException&) {
    } catch (const std::bad_alloc&) {
    }
    close(fd);
    return 0;
}
