#pragma once
// loop::CEngineManager: makes and keeps the playback engines. Creating it prepares the process's
// audio host: hardware notifications go to the creating thread's run loop, the program's own
// component bundles are loaded and the effects library is entered (once; it is left when the
// manager goes). Bundles that are absent are skipped. Main thread only.

#include "IEngineManager.h"

#include <CoreFoundation/CFBundle.h>

#include <vector>

namespace loop
{

class CEngineManager : public IEngineManager
{
public:
    // Count 0: the caller wraps it in an IEngineManagerRef. Throws what construction throws.
    static CEngineManager* createInstance();
    ~CEngineManager() noexcept(false) override;

    IEngineRef newEngine() override;
    void deleteEngine(const IEngineRef& engine) override;
    void deleteAllEngines() override;

    // The bundle resource loaded from the application bundle, else from the bundle
    // "com.vardane.sonavexpro.bundle"; null when neither has it. Throws when its executable does
    // not load. The bundle stays for the process.
    static CFBundleRef loadBundleResource(const char* resourceName);
    // Registers the components of the application bundle's resource; true also when it is absent.
    static bool registerComponentFile(const char* resourceName);

private:
    CEngineManager();

    std::vector<IEngineRef> m_engines;
};

} // namespace loop
