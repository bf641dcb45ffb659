/*
 * Reads a regular file of limited size and parses it into an immutable property list that the
 * caller must release; a failed read, a failed parse or a root of another type than requested
 * gives null.
 */
#include <CoreFoundation/PropertyListReading.h>

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/RegularFile.h>

#include <string>

namespace plistio
{

CFPropertyListRef createFromFile(const char* path, std::size_t maxBytes, CFTypeID rootType)
{
    std::string bytes;
    if (!path || !regularfile::readAll(path, bytes, maxBytes))
        return nullptr;
    // With kCFAllocatorNull the string keeps ownership of the bytes, so it is declared first and
    // outlives data.
    const CFScoped<CFDataRef> data(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault,
        reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()), kCFAllocatorNull));
    if (!data)
        return nullptr;
    CFPropertyListRef plist = CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr);
    // A rootType of 0 accepts any root.
    if (plist && rootType != 0 && CFGetTypeID(plist) != rootType) {
        CFRelease(plist);
        return nullptr;
    }
    return plist;
}

} // namespace plistio
