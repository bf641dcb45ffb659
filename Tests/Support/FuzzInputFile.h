#pragma once
// A fuzz input as a file a file URL reaches, so the readers under test open it the way they open
// a user's file. The bytes go to a file of their own in the process's fuzz scratch folder (memory-
// backed where the system has one), removed with this object.

#include "FuzzScratchFile.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFURL.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace lwtest
{

class FuzzInputFile
{
public:
    FuzzInputFile(const std::uint8_t* data, std::size_t size)
        : FuzzInputFile(FuzzFileShape::plain(data, size))
    {
    }
    explicit FuzzInputFile(const FuzzFileShape& shape)
    {
        // A name per object: two inputs alive at once never share a file.
        static unsigned serial = 0;
        m_path = writeFuzzScratchFile("input-" + std::to_string(serial++), shape);
        if (m_path.empty())
            return;
        const std::string path = m_path.string();
        m_url.reset(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    }
    ~FuzzInputFile()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove(m_path, ec);
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Null when the input could not be made a file.
    CFURLRef url() const { return m_url.get(); }

private:
    std::filesystem::path m_path;
    CFScoped<CFURLRef> m_url;
};

} // namespace lwtest
