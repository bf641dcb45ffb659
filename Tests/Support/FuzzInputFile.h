#pragma once
// A fuzz input as a file: its bytes in an anonymous memory file that a file URL reaches, so the
// readers under test open it the way they open a user's file, and nothing touches the disk.

#include <CFScoped.h>
#include <CoreFoundation/CFURL.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lwtest
{

class FuzzInputFile
{
public:
    FuzzInputFile(const std::uint8_t* data, std::size_t size)
    {
        m_fd = memfd_create("fuzz-input", MFD_CLOEXEC);
        if (m_fd < 0)
            return;
        if (size > 0 && write(m_fd, data, size) != static_cast<ssize_t>(size))
            return;
        const std::string path = "/proc/self/fd/" + std::to_string(m_fd);
        m_url.reset(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    }
    ~FuzzInputFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Null when the input could not be made a file.
    CFURLRef url() const { return m_url.get(); }

private:
    int m_fd = -1;
    CFScoped<CFURLRef> m_url;
};

} // namespace lwtest
