/*
 * Prepares the process for audio and holds the list of engines. Construction works from the run
 * loop through the component bundles to the effects library, whose entry point is called last, and
 * destruction lets the engines go before calling the exit point. An engine stays listed from
 * newEngine until it is deleted, and prepareForDelete runs before the list drops its reference.
 * Bundle loading treats a missing resource as a normal result but raises when an executable that
 * was found does not load.
 */
#include "CEngineManager.h"

#include "AudioTrackMuteParameter.h"
#include "CEngine.h"
#include "CException.h"

#include <AudioUnit/Components.h>
#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreServices/FileRefs.h>

#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <vector>

namespace loop
{

namespace
{

using EntryPoint = void (*)();

// Process-wide: the effects library is entered once and left once.
EntryPoint gODRAEnter = nullptr;
// Stays null when the library or its function is not found, and the destructor then skips the
// call.
EntryPoint gODRAExit = nullptr;

const char* const kComponentBundles[] = {
    "Sonavex Pro Autofilter.component",
    "Sonavex Pro Reverb.component",
    "Sonavex Pro Virtual Output.component",
    "Sonavex Pro Waveform Generator.component",
    "Sonavex Pro Noise Generator.component",
    "Sonavex Pro Hushmere.component",
};
const char* const kComponentFile = "Tonequill.component";
const char* const kEffectsLibrary = "ODRA.bundle";
const char* const kFallbackBundleIdentifier = "com.vardane.sonavexpro.bundle";
constexpr long kFileNotFound = -43;

// Loaded bundles stay for the process: their code registered what the mix engine uses.
void keepForTheProcess(CFBundleRef bundle)
{
    // The vector is allocated and never deleted, so no destructor runs on it at process exit. It
    // takes over the reference that CFBundleCreate returned.
    static auto* kept = new std::vector<CFBundleRef>;
    kept->push_back(bundle);
}

CFScoped<CFStringRef> cfString(const char* text)
{
    return CFScoped<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

} // namespace

CEngineManager* CEngineManager::createInstance()
{
    return new CEngineManager();
}

CEngineManager::CEngineManager()
{
    // Hardware listeners run on this thread's loop from now on.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // The property's value is the run loop reference itself, so its address and size are passed.
    AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof loop, &loop);
    // The document's audio tracks take their mute parameter from the engine.
    AudioTrackMuteParameter::registerClass();
    for (const char* name : kComponentBundles)
        loadBundleResource(name);
    registerComponentFile(kComponentFile);
    CFBundleRef effects = loadBundleResource(kEffectsLibrary);
    // Everything before this point is already set up, so the manager works on without the library.
    if (!effects)
        return;
    gODRAEnter = reinterpret_cast<EntryPoint>(
        CFBundleGetFunctionPointerForName(effects, cfString("ODRAEnter").get()));
    gODRAExit = reinterpret_cast<EntryPoint>(
        CFBundleGetFunctionPointerForName(effects, cfString("ODRAExit").get()));
    if (gODRAEnter)
        gODRAEnter();
}

CEngineManager::~CEngineManager() noexcept(false)
{
    // The engines must be prepared for deletion while the effects library is still entered.
    deleteAllEngines();
    if (gODRAExit)
        gODRAExit();
}

IEngineRef CEngineManager::newEngine()
{
    IEngineRef engine(new CEngine());
    // The list's own reference keeps the engine alive even if the caller drops the returned one.
    m_engines.push_back(engine);
    return engine;
}

void CEngineManager::deleteEngine(const IEngineRef& engine)
{
    if (!engine)
        return;
    auto it = std::find(m_engines.begin(), m_engines.end(), engine);
    // A null engine is ignored above, but one that is not listed, such as one deleted twice,
    // raises.
    if (it == m_engines.end())
        rurize::CParamException("deleteEngine: we don't know of this engine.").raise();
    // If this throws, the erase is not reached and the engine stays listed.
    engine->prepareForDelete();
    m_engines.erase(it);
}

void CEngineManager::deleteAllEngines()
{
    // All engines are prepared before the list releases any of them.
    for (const IEngineRef& engine : m_engines)
        engine->prepareForDelete();
    m_engines.clear();
}

CFBundleRef CEngineManager::loadBundleResource(const char* resourceName)
{
    CFBundleRef main = CFBundleGetMainBundle();
    if (!main)
        rurize::CParamException("CFBundleGetMainBundle failed with %ld", kFileNotFound).raise();
    const auto name = cfString(resourceName);
    CFURLRef url = CFBundleCopyResourceURL(main, name.get(), nullptr, nullptr);
    if (!url) {
        // This lookup follows the Get rule, so the fallback bundle is not released here.
        CFBundleRef fallback = CFBundleGetBundleWithIdentifier(cfString(kFallbackBundleIdentifier).get());
        if (!fallback)
            return nullptr;
        url = CFBundleCopyResourceURL(fallback, name.get(), nullptr, nullptr);
        if (!url)
            return nullptr;
    }
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    // The URL is owned whichever bundle supplied it, and one release here covers the later exits.
    CFRelease(url);
    if (!bundle)
        return nullptr;
    // An executable that is already loaded counts as success and is not loaded again.
    if (CFBundleIsExecutableLoaded(bundle) || CFBundleLoadExecutable(bundle)) {
        keepForTheProcess(bundle);
        return bundle;
    }
    // Raising leaves the function, so the bundle has to be released first.
    CFRelease(bundle);
    rurize::CParamException("CFBundleLoadExecutable failed with %ld", kFileNotFound).raise();
}

bool CEngineManager::registerComponentFile(const char* resourceName)
{
    CFBundleRef main = CFBundleGetMainBundle();
    if (!main)
        rurize::CParamException("Could not get application bundle").raise();
    CFScoped<CFURLRef> url(CFBundleCopyResourceURL(main, cfString(resourceName).get(), nullptr, nullptr));
    FSRef file;
    // A missing resource and a URL that gives no file reference are treated alike: nothing is
    // registered.
    if (!url || !CFURLGetFSRef(url.get(), &file))
        return true;
    if (RegisterComponentFileRef(&file, 0) != noErr)
        rurize::CParamException("Could not register component").raise();
    return true;
}

} // namespace loop
