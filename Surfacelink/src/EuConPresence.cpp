#include "QZEuConPresence.h"
#include "QZEuConSeam.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace QZControlSurface
{

namespace
{

// Every entry of the table must be there: a partial library is no library.
bool complete(const LWEuConOperations& operations)
{
    if (operations.size < sizeof(LWEuConOperations))
        return false;
    // The table is a size followed by function pointers, each a word wide.
    static_assert(sizeof(LWEuConOperations) % sizeof(std::uintptr_t) == 0);
    std::array<std::uintptr_t, sizeof(LWEuConOperations) / sizeof(std::uintptr_t)> words {};
    std::memcpy(words.data(), &operations, sizeof operations);
    return std::find(words.begin() + 1, words.end(), std::uintptr_t(0)) == words.end();
}

const LWEuConOperations* bind()
{
    const char* named = std::getenv("LOOPWRIGHT_EUCON_LIBRARY");
    const char* path = named && *named ? named : "libEuConDLL.so";
    // Kept open for the life of the process: its objects and threads outlive any one device.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto entry = reinterpret_cast<LWEuConSeamEntry>(dlsym(library, LW_EUCON_SEAM_ENTRY));
    const LWEuConOperations* operations = entry ? entry() : nullptr;
    if (!operations || !complete(*operations)) {
        dlclose(library);
        return nullptr;
    }
    return operations;
}

} // namespace

const LWEuConOperations* EuConOperations()
{
    static const LWEuConOperations* const operations = bind();
    return operations;
}

bool IsEuconPresent()
{
    return EuConOperations() != nullptr;
}

} // namespace QZControlSurface
