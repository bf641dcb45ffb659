/*
 * Answers what others ask of the document about its window: preview model, timeline and main
 * window. The accessors hold no state; they go through the stored controller at each call and give
 * null when it has nothing to offer.
 */
#include "KQDocument.h"
#include "KQUIController.h"

#include <BasicTimeline.h>
#include <MTModel.h>

namespace
{
KQUIController* windowController(const std::shared_ptr<KQUIControllerProtocol>& controller)
{
    // The cast of a null pointer is null, so a missing controller and one of another class look
    // the same to callers.
    return dynamic_cast<KQUIController*>(controller.get());
}
} // namespace

LoopModel* KQDocument::performanceModel() const
{
    const auto* controller = windowController(m_uiController);
    return controller ? controller->previewModel() : nullptr;
}

std::shared_ptr<LoopModel> KQDocument::model() const
{
    LoopModel* model = performanceModel();
    return model ? model->sharedAs<LoopModel>() : nullptr;
}

BasicTimeline* KQDocument::firstResponderTimelineView() const
{
    const auto* controller = windowController(m_uiController);
    // The controls are asked for only once the window is loaded.
    return controller && controller->isWindowLoaded() ? controller->controls().timeline : nullptr;
}

BasicTimelineCoordinator* KQDocument::timelineCoordinator() const
{
    const BasicTimeline* timeline = firstResponderTimelineView();
    return timeline ? timeline->coordinator() : nullptr;
}

QWidget* KQDocument::mainWindow() const
{
    const auto* controller = windowController(m_uiController);
    return controller ? controller->mainWindow() : nullptr;
}
