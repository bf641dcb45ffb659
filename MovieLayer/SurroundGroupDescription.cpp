/*
 * Parses the bytes as a property list, checks that it is a surround-group dictionary, and looks up
 * the path of each known label. Every failed check returns the same empty map, so a caller cannot
 * tell damaged bytes from another kind of list.
 */
#include "SurroundGroupDescription.h"

#include "CString.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

namespace rurize
{

std::map<SInt32, std::string> surroundGroupMembers(const UInt8* bytes, std::size_t size)
{
    std::map<SInt32, std::string> members;
    if (!bytes || size == 0 || size > kMaxSurroundGroupDescriptionBytes)
        return members;
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    CFScoped<CFPropertyListRef> list(data.get()
            ? CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr)
            : nullptr);
    // A property list's top level may also be an array or a string, so its type is checked before
    // the cast.
    if (!list.get() || CFGetTypeID(list.get()) != CFDictionaryGetTypeID())
        return members;
    auto dictionary = static_cast<CFDictionaryRef>(list.get());
    const void* type = CFDictionaryGetValue(dictionary, CFSTR("metafile-type"));
    if (!type || CFGetTypeID(type) != CFStringGetTypeID()
        || CFStringCompare(static_cast<CFStringRef>(type), CFSTR("surround-group"), 0) != kCFCompareEqualTo)
        return members;
    // Looking up the known labels ignores other keys; a label with no string value is left out, so
    // the map may hold fewer than eight members.
    for (const SInt32 label : kSurroundGroupLabels) {
        const CStringRef key = CString::createFromLong(label);
        const void* path = CFDictionaryGetValue(dictionary, key->getCFString());
        if (path && CFGetTypeID(path) == CFStringGetTypeID())
            members[label] = CString(static_cast<CFStringRef>(path)).getUTF8String();
    }
    return members;
}

} // namespace rurize
