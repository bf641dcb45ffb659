// libFuzzer target: any bytes as the start of a file, matched against the built-in file-type
// descriptions; the bytes read must all be given back.

#include "FLfile.h"
#include "FLidentify.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string name
        = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(bytes)) + "," + std::to_string(size);
    Glimmard::FLfile file;
    if (file.open(name.c_str(), "r", true) != 0)
        std::abort();
    (void)Glimmard::builtinTypes().detect(&file);
    std::vector<char> back(size);
    if (file.read(back.data(), std::int64_t(size)) != std::int64_t(size)
        || std::memcmp(back.data(), bytes, size) != 0)
        std::abort();
    return 0;
}
