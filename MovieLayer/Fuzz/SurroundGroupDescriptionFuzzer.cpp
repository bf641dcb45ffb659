// libFuzzer target: any bytes as a surround-group description file. Only an answer may come back,
// naming no label outside the group's.

#include "SurroundGroupDescription.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::unique_ptr<UInt8[]> file(new UInt8[size ? size : 1]);
    std::copy(bytes, bytes + size, file.get());
    for (const auto& [label, path] : rurize::surroundGroupMembers(size ? file.get() : nullptr, size)) {
        if (std::find(rurize::kSurroundGroupLabels.begin(), rurize::kSurroundGroupLabels.end(), label)
            == rurize::kSurroundGroupLabels.end())
            std::abort();
    }
    return 0;
}
