// Public resources of components, kept beside the registry: component records are never freed,
// so a component pointer stays a valid key.

#include <AudioUnit/Components.h>
#include <CoreServices/MacMemory.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace
{

using Key = std::tuple<Component, OSType, SInt16>;

// Keeps named blocks of bytes per component, type and id. Storing copies the caller's bytes in,
// and fetching copies them out into a new Handle, so neither side shares memory with the map. The
// mutex covers both copies, so a fetch never sees a half-replaced block.
std::mutex g_lock;
std::map<Key, std::vector<char>>& resources()
{
    static std::map<Key, std::vector<char>> all;
    return all;
}

} // namespace

OSErr SetComponentPublicResource(
    Component aComponent, OSType resourceType, SInt16 resourceID, const void* data, Size size)
{
    // Null data is allowed with size 0: that stores an empty resource, which is found later,
    // unlike a missing one.
    if (!aComponent || size < 0 || (size && !data))
        return paramErr;
    const char* bytes = static_cast<const char*>(data);
    std::lock_guard<std::mutex> hold(g_lock);
    // Storing under an existing key replaces the earlier bytes.
    resources()[Key(aComponent, resourceType, resourceID)].assign(bytes, bytes + size);
    return noErr;
}

OSErr GetComponentPublicResource(
    Component aComponent, OSType resourceType, SInt16 resourceID, Handle* theResource)
{
    if (!aComponent || !theResource)
        return paramErr;
    *theResource = nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = resources().find(Key(aComponent, resourceType, resourceID));
    if (found == resources().end())
        return resNotFound;
    // A fresh handle for each call, which becomes the caller's.
    Handle h = NewHandle(Size(found->second.size()));
    if (!h)
        return memFullErr;
    if (!found->second.empty())
        std::memcpy(*h, found->second.data(), found->second.size());
    *theResource = h;
    return noErr;
}
