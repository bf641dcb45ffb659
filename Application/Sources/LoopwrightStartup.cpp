#include "LoopwrightStartup.h"

#include <CNSExceptionBridge.h>
#include <ConfigurationServices.h>
#include <DocumentAudioSourceTimeBase.h>
#include <LoopFileUtilities.h>

#include <AppKit/Event.h>
#include <Foundation/CoreFoundationHandOver.h>
#include <Foundation/MainThread.h>

void InstallLoopwrightServices()
{
    InstallCNSExceptionBridge();
    Foundation::InstallCoreFoundationHandOver();
    Foundation::InstallFileSystemEventDelivery();
    InstallDocumentAudioSourceTimeBase();
    InstallLoopFileUtilities();
    AppKit::trackCurrentEvents();
    // The model's playback services and the waveform drawing's playing flag.
    InstallConfigurationServices();
}
