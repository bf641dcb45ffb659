// Registering the components of a bundle file: the bundle's executable holds their entry
// routines, its Info.plist lists them.

#include <AudioUnit/Components.h>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/FileRefs.h>

#include <CoreFoundation/CFScoped.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{

// Registers the components that a bundle declares. The file reference becomes a path, then a
// bundle whose executable is loaded; each dictionary in the Info.plist's "Components" array then
// gives the codes and the name of an entry routine, which is looked up in that executable and
// registered. The executable must be loaded before any routine is looked up.
constexpr OSErr kFileNotFound = -43;

// Answers false, leaving out as it was, when the key is absent, its value is not a string, or its
// UTF-8 text with the terminator exceeds 256 bytes.
bool stringOf(CFDictionaryRef entry, const char* key, std::string& out)
{
    CFScoped<CFStringRef> name(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    const CFTypeRef value = CFDictionaryGetValue(entry, name.get());
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return false;
    char buffer[256];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingUTF8))
        return false;
    out = buffer;
    return true;
}

// Packs four bytes, first one highest: "aufx" becomes 0x61756678. The length is counted in UTF-8
// bytes, so four characters outside ASCII are refused.
bool codeOf(CFDictionaryRef entry, const char* key, OSType& out)
{
    std::string text;
    if (!stringOf(entry, key, text) || text.size() != 4)
        return false;
    out = 0;
    // Unsigned, so that a byte above 0x7F does not sign-extend over the bytes already packed.
    for (unsigned char c : text)
        out = (out << 8) | c;
    return true;
}

} // namespace

// Registration is in-process either way: global changes nothing.
OSErr RegisterComponentFileRef(const FSRef* ref, SInt16)
{
    if (!ref)
        return paramErr;
    UInt8 path[PATH_MAX];
    if (FSRefMakePath(ref, path, sizeof path) != noErr)
        return kFileNotFound;
    CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, path, CFIndex(std::strlen(reinterpret_cast<const char*>(path))), true));
    CFScoped<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
    if (!bundle || !CFBundleLoadExecutable(bundle.get()))
        return kFileNotFound; // the executable, once loaded, stays for the process
    CFScoped<CFStringRef> listKey(
        CFStringCreateWithCString(kCFAllocatorDefault, "Components", kCFStringEncodingUTF8));
    const CFTypeRef list = CFBundleGetValueForInfoDictionaryKey(bundle.get(), listKey.get());
    if (!list || CFGetTypeID(list) != CFArrayGetTypeID())
        return paramErr;
    const auto components = static_cast<CFArrayRef>(list);
    // Entries are registered as they are read. A bad one ends the call with paramErr, while those
    // before it stay registered.
    for (CFIndex i = 0; i < CFArrayGetCount(components); ++i) {
        const CFTypeRef item = CFArrayGetValueAtIndex(components, i);
        if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID())
            return paramErr;
        const auto entry = static_cast<CFDictionaryRef>(item);
        ComponentDescription description {};
        std::string name, symbol;
        if (!codeOf(entry, "type", description.componentType)
            || !codeOf(entry, "subtype", description.componentSubType)
            || !codeOf(entry, "manufacturer", description.componentManufacturer)
            || !stringOf(entry, "entry", symbol))
            return paramErr;
        // The name is optional: without one the component is registered with an empty name.
        stringOf(entry, "name", name);
        CFScoped<CFStringRef> symbolName(
            CFStringCreateWithCString(kCFAllocatorDefault, symbol.c_str(), kCFStringEncodingUTF8));
        auto routine = reinterpret_cast<ComponentRoutineUPP>(
            CFBundleGetFunctionPointerForName(bundle.get(), symbolName.get()));
        if (!routine)
            return paramErr;
        if (!RegisterComponentWithNames(&description, routine, name.c_str(), nullptr))
            return paramErr;
    }
    return noErr;
}
