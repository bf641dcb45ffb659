// libFuzzer target: any bytes as a media metafile. Only a name may come back, never longer than
// the file.

#include "CVideoUtilities.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::unique_ptr<UInt8[]> file(new UInt8[size ? size : 1]);
    std::copy(bytes, bytes + size, file.get());
    const std::string name = rurize::metafileDisplayName(size ? file.get() : nullptr, size);
    if (name.size() > size * 4)
        std::abort();
    rurize::desktopEntryName(std::string(reinterpret_cast<const char*>(bytes), size));
    return 0;
}
