#pragma once
// The tagging window as the program makes it, for the window's tests.

#include "KQDocument.h"
#include "KQTaggerSettings.h"
#include "KQUIController.h"
#include "KQUIControllerProtocol.h"
#include "TaggerTestSupport.h"

#include <AppKit/Event.h>
#include <AppKit/Responder.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

#include <QAction>
#include <QKeySequence>
#include <QWidget>

#include <cstddef>

#include <memory>
#include <tuple>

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

// The Edit menu's Undo and Redo with their keys, given to window as the program's menu bar gives
// them (the window has no undo keys of its own). Owned by the window.
struct UndoItems {
    QAction* undo = nullptr;
    QAction* redo = nullptr;
};
inline UndoItems addUndoItems(QWidget* window)
{
    UndoItems items;
    for (auto [item, action, keys] : { std::tuple { &items.undo, "undo:", QKeySequence::Undo },
             std::tuple { &items.redo, "redo:", QKeySequence::Redo } }) {
        *item = new QAction(window);
        AppKit::bindAction(*item, QString::fromLatin1(action));
        (*item)->setShortcuts(keys);
        window->addAction(*item);
    }
    return items;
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
