// libFuzzer target: any bytes as a stored tag list, read from memory and from a file on disk,
// then measured, copied and written back, and the written list read again: it must come back
// with the same size.

#include "FLfile.h"
#include "FLtaglist.h"

#include <FuzzScratchFile.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::string memName(void* address, std::size_t size)
{
    return "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(address)) + "," + std::to_string(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    Glimmard::FLtaglist list;
    if (size) {
        Glimmard::FLfile file(memName(copy.data(), size).c_str(), "r");
        if (file.isOpen())
            (void)list.read(&file);
    }
    const auto path = lwtest::writeFuzzScratchFile("taglist", bytes, size);
    if (!path.empty()) {
        Glimmard::FLfile file(path.c_str(), "r", Glimmard::FLfile::NameKind::PlainPath);
        if (file.isOpen())
            (void)list.read(&file);
    }
    std::unique_ptr<Glimmard::FLtaglist> duplicate(list.copy());
    std::vector<std::uint8_t> stored(std::size_t(list.byteSize()));
    {
        Glimmard::FLfile file(memName(stored.data(), stored.size()).c_str(), "w");
        if (!file.isOpen() || duplicate->write(&file) != 0)
            std::abort();
    }
    Glimmard::FLtaglist back;
    Glimmard::FLfile file(memName(stored.data(), stored.size()).c_str(), "r");
    if (!file.isOpen() || back.read(&file) != 0 || back.byteSize() != list.byteSize())
        std::abort();
    return 0;
}
