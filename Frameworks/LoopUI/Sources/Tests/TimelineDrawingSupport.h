#pragma once
// For tests of the timeline: the process set-up the view needs before it is made, a recorder of
// failed preconditions, models with rows, and a one-row model bound to a view at a given scale.

#include "BasicTimeline.h"

#include <CNSExceptionBridge.h>
#include <DrawingPalette.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>

#include <WidgetsTestApp.h>

#include <memory>
#include <string>
#include <vector>

namespace lwtest
{

// Before a view is made: it reads its defaults from the preferences.
inline bool prepareTimelineDrawing()
{
    widgetsApp();
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    LoopBuildLabelAttributes();
    return true;
}

// While it lives, failed preconditions append their description to into instead of raising.
class AssertionRecorder
{
public:
    explicit AssertionRecorder(std::vector<std::string>& into)
    {
        Foundation::AssertionHandler::currentHandler().setHandler(
            [&into](const QString&, int, const QString& description) {
                into.push_back(description.toStdString());
            });
    }
    ~AssertionRecorder() { Foundation::AssertionHandler::currentHandler().setHandler({}); }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;
};

// A model with rows "Row 0" to "Row n-1" and a main pattern holding a row instance of each.
inline std::shared_ptr<LoopModel> modelWithRows(int rows)
{
    auto model = std::make_shared<LoopModel>();
    for (int i = 0; i < rows; ++i)
        model->createRowWithName(QStringLiteral("Row %1").arg(i), i);
    model->createPattern(QStringLiteral("Main"), 0);
    return model;
}

// A model with one row and a main pattern of duration beats, bound to view at pixelsPerBeat.
// The view does not keep its model: the caller must.
inline std::shared_ptr<LoopModel> bindOneRowModel(BasicTimeline& view, double duration, float pixelsPerBeat)
{
    auto model = std::make_shared<LoopModel>();
    model->createRowWithName(QStringLiteral("Row"), 0);
    model->createPattern(QStringLiteral("Main"), 0);
    model->mainSequence()->setDuration(duration);
    model->setPixelsPerBeat(pixelsPerBeat);
    view.bindToModel(model.get());
    view.bindToPattern(model->mainSequence().get());
    view.setHorizontalZoom(pixelsPerBeat);
    return model;
}

} // namespace lwtest
