// Loading a bundle's executable: dlopen of the shared object its Info.plist names, kept open for
// the process so that the code it registered (components, callbacks) never goes away.

#include <CoreFoundation/CFBundle.h>

#include "CFStringPrivate.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

namespace
{

std::mutex gLoadedLock;
std::map<std::string, void*>& loaded()
{
    static auto* handles = new std::map<std::string, void*>; // never closed
    return *handles;
}

// The executable's path; empty when the bundle has no folder or names none inside it.
std::string executablePath(CFBundleRef bundle)
{
    if (!bundle)
        return {};
    const CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleExecutableKey);
    if (!name || CFGetTypeID(name) != CFStringGetTypeID())
        return {};
    const std::string file = cf::str::cStringOf(static_cast<CFStringRef>(name));
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos)
        return {};
    CFURLRef folderURL = CFBundleCopyBundleURL(bundle);
    if (!folderURL)
        return {};
    char folder[4096];
    const bool ok
        = CFURLGetFileSystemRepresentation(folderURL, true, reinterpret_cast<UInt8*>(folder), sizeof folder);
    CFRelease(folderURL);
    return ok ? (fs::path(folder) / file).string() : std::string();
}

void* handleOf(const std::string& path)
{
    std::lock_guard hold(gLoadedLock);
    auto it = loaded().find(path);
    return it == loaded().end() ? nullptr : it->second;
}

} // namespace

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
{
    const std::string path = executablePath(bundle);
    return !path.empty() && handleOf(path) != nullptr;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle)
{
    const std::string path = executablePath(bundle);
    if (path.empty())
        return false;
    std::lock_guard hold(gLoadedLock);
    if (loaded().count(path))
        return true;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "CFBundleLoadExecutable: %s\n", dlerror());
        return false;
    }
    loaded().emplace(path, handle);
    return true;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    if (!functionName || !CFBundleLoadExecutable(bundle))
        return nullptr;
    void* handle = handleOf(executablePath(bundle));
    return handle ? dlsym(handle, cf::str::cStringOf(functionName).c_str()) : nullptr;
}
