// libFuzzer target: any bytes as the text of the hidden list. Every entry is a piece of the input,
// so together they never hold more bytes than it.

#include "FileNode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto entries = FileNode::hiddenListEntries(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& entry : entries) {
        if (entry.size() > 764)
            std::abort();
        total += entry.size();
    }
    if (total > size || entries.size() > size)
        std::abort();
    return 0;
}
