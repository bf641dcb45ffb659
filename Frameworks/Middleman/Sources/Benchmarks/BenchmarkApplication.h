#pragma once
// The process the playback framework's benchmarks run in: one core application, the framework's
// services, the null device and the default preferences, with the master volume down.

#include <ConfigurationServices.h>

#include <CNSExceptionBridge.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <QCoreApplication>

#include <cstdlib>

namespace mmbench
{

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "middleman-benchmarks";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
    InstallConfigurationServices();
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    ZodiZerivazeriz::initializeDefaults();
    ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
}

} // namespace mmbench
