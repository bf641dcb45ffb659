#pragma once
// The tagging window as the program makes it, for the window's tests.

#include "KQDocument.h"
#include "KQTaggerSettings.h"
#include "KQUIController.h"
#include "KQUIControllerProtocol.h"
#include "TaggerTestSupport.h"

#include <AppKit/Event.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

#include <cstddef>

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

// The loaded window over the tagging document, for tests that edit tags through it.
class WindowTest : public TaggerTest
{
protected:
    void SetUp() override
    {
        TaggerTest::SetUp();
        ui = loadTaggingWindow(document);
        ASSERT_TRUE(ui);
        settle();
    }
    void TearDown() override
    {
        AppKit::setCurrentEvent({});
        Foundation::cancelPreviousPerformRequests(ui.get());
        ui.reset();
        TaggerTest::TearDown();
    }
    // The event ends: undo groups close, queued notifications go out, the controls redraw.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            endEvent();
    }
    const KQUIController::Controls& c() const { return ui->controls(); }
    Foundation::UndoManager& undo() const { return document->undoManager(); }
    std::shared_ptr<KQTaggerSettings> tagger(std::size_t i) const
    {
        return document->currentTaggerAtIndex(i);
    }

    std::shared_ptr<KQUIController> ui;
};

} // namespace taggertest
