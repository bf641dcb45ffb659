#pragma once
// For tests of the timeline's drawing: the process set-up the view needs before it is made, and
// a one-row model bound to a view at a given scale.

#include "BasicTimeline.h"

#include <CNSExceptionBridge.h>
#include <DrawingPalette.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <ZodiZerivazeriz.h>

#include <WidgetsTestApp.h>

#include <memory>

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
