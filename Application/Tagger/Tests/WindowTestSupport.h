#pragma once
// The tagging window as the program makes it, for the window's tests.

#include "KQDocument.h"
#include "KQUIController.h"
#include "KQUIControllerProtocol.h"

#include <Foundation/Thread.h>

#include <memory>

namespace taggertest
{

// Gives document (made anew) the real window controller and loads its window. The open sheet
// asked for at launch is cancelled unless keepLaunchOpen: on a slow run it would take the
// keyboard from the window.
inline std::shared_ptr<KQUIController> loadTaggingWindow(
    std::shared_ptr<KQDocument>& document, bool keepLaunchOpen = false)
{
    auto made = std::make_shared<std::weak_ptr<KQUIController>>();
    InstallKQUIControllerMaker([made] {
        auto controller = KQUIController::create();
        *made = controller;
        return controller;
    });
    document = std::make_shared<KQDocument>();
    document->makeWindowControllers();
    const auto controller = made->lock();
    if (controller) {
        controller->windowDidLoad();
        if (!keepLaunchOpen)
            Foundation::cancelPreviousPerformRequests(controller.get());
    }
    return controller;
}

} // namespace taggertest
