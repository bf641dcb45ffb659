// libFuzzer target: any bytes as a block file, walked the way a reader walks one: every block
// entered, part of each chunk read, every block ended, then a search for a block that is not
// there. The bytes are read from memory and from a file on disk (the stdio and the memory paths
// seek differently). Every step reads input or leaves a block, so the walk ends; the step count
// is bounded as a guard all the same.

#include "FLsfile.h"

#include <FuzzScratchFile.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

void walk(Glimmard::FLsfile& file, std::size_t inputBytes)
{
    std::vector<char> data(4096);
    for (std::size_t steps = 0; steps < 4 * inputBytes + 64; ++steps) {
        Glimmard::FLid4 identifier = 0;
        Glimmard::FLid4 type = 0;
        std::uint32_t size = 0;
        const int depth = file.depth();
        if (file.readHeader(&identifier, &size, &type) != 0) {
            if (depth == 0)
                return;
            (void)file.endBlock();
            continue;
        }
        if (identifier == 0 || file.depth() == depth) { // end of the file or of a group
            if (depth == 0)
                return;
            (void)file.endBlock();
            continue;
        }
        if (type == 0) {
            (void)file.blockInfo(nullptr, nullptr, nullptr);
            const std::int64_t wanted = std::min<std::int64_t>(size, std::int64_t(data.size()));
            (void)file.read(data.data(), wanted);
            (void)file.read(data.data(), 1);
            (void)file.endBlock();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    // A private copy: the memory kind may write, and its address names it.
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    const std::string name
        = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(copy.data())) + "," + std::to_string(size);
    {
        Glimmard::FLsfile file(name.c_str(), "r");
        if (file.isOpen()) {
            walk(file, size);
            (void)file.close();
        }
    }
    {
        Glimmard::FLsfile file(name.c_str(), "r");
        if (file.isOpen())
            (void)file.findBlock('NONE', 0);
    }
    const auto path = lwtest::writeFuzzScratchFile("blocks", bytes, size);
    if (path.empty())
        return 0;
    Glimmard::FLsfile file(path.c_str(), "r", Glimmard::FLfile::NameKind::PlainPath);
    if (file.isOpen())
        walk(file, size);
    return 0;
}
