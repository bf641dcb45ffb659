#include "LoopwrightStartup.h"

#include "KQMainController.h"
#include "PerformanceController.h"

#include <CImageSequenceMedia.h>
#include <CKinetraMedia.h>
#include <CNSExceptionBridge.h>
#include <ConfigurationServices.h>
#include <DocumentAudioSourceTimeBase.h>
#include <EditedFileDataInstall.h>
#include <HelpMenu.h>
#include <LoopAssertionHandler.h>
#include <LoopAssertionPanel.h>
#include <LoopFileUtilities.h>

#include <AppKit/Application.h>
#include <AppKit/Event.h>
#include <Foundation/CoreFoundationHandOver.h>
#include <Foundation/MainThread.h>
#include <QuickTime/DesktopPreviewOutput.h>
#include <QuickTime/FireWireDVOutput.h>

void InstallLoopwrightServices()
{
    InstallCNSExceptionBridge();
    Foundation::InstallCoreFoundationHandOver();
    Foundation::InstallFileSystemEventDelivery();
    InstallDocumentAudioSourceTimeBase();
    InstallLoopFileUtilities();
    // What makes a file audio source editable: the file layer's edited data.
    loop::InstallEditedFileData();
    // Media kinds whose classes sit above the movie layer's factory.
    rurize::InstallKinetraMedia();
    rurize::InstallImageSequenceMedia();
    // The external video outputs the device list offers: the desktop preview on the screens and
    // FireWire DV over the DV handler's sinks.
    QTRegisterDesktopPreviewOutput();
    QTRegisterFireWireDVOutput();
    AppKit::trackCurrentEvents();
    // The model's playback services and the waveform drawing's playing flag.
    InstallConfigurationServices();
    // Failed assertions and exceptions that reach an event edge show the problem alert; its
    // report names the delegate's build.
    LoopAssertionHandler::install();
    LoopAssertionPanel::setVersionCreditsProvider([] {
        const auto delegate = std::dynamic_pointer_cast<KQMainController>(AppKit::applicationDelegate());
        return delegate ? delegate->versionCreditsString() : QString();
    });
    // The delegate's setupHelpMenu fills the Help menu from the bundle's "HelpMenu".
    HelpMenu::install();
    // The performance tools: the switch is read now, once, on the main thread; the engine's
    // threads only ever read the installed controller.
    if (!sharedPerformanceController())
        InstallPerformanceController(PerformanceController::create());
}
