#pragma once
// The tagging window on a playback configuration with a fake engine, for the tests of the preview
// transport and the timeline markers.

#include "TaggerTestSupport.h"
#include "WindowTestSupport.h"

#include "KQUIController.h"

// The playback framework's fake engine: a transport of two fields and a master gain.
#include "../../../Frameworks/Middleman/Sources/Tests/MiddlemanTestSupport.h"

#include <AudioSection.h>
#include <Configuration.h>
#include <LoopMarkerContainer.h>
#include <MTModel.h>
#include <MatchMaker.h>
#include <TimelineMarker.h>

#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

namespace taggertest
{

class PreviewWindowTest : public TaggerTest
{
protected:
    void SetUp() override
    {
        TaggerTest::SetUp();
        configuration = Configuration::create();
        engine = new mmtest::FakeEngine(engineLog);
        configuration->matchMaker()->setEngine(loop::IEngineRef(engine));
        ui = loadTaggingWindow(document);
        ASSERT_TRUE(ui);
        endEvent();
    }
    void TearDown() override
    {
        Foundation::cancelPreviousPerformRequests(ui.get());
        ui.reset();
        endEvent();
        configuration.reset();
        TaggerTest::TearDown();
    }
    const KQUIController::Controls& c() const { return ui->controls(); }
    MTModel& model() const { return *ui->previewModel(); }
    LoopMarkerContainer& markers() const { return *model().markers(); }
    std::shared_ptr<KQTaggerSettings> current() const { return document->currentTaggers().front(); }
    Foundation::UndoManager& undo() const { return *current()->undoManager(); }
    void select(const std::string& file) { ui->oneFileSelected(QString::fromStdString(file)); }

    std::vector<std::shared_ptr<TimelineMarker>> markersOfType(std::uint8_t type) const
    {
        return markers().markersOfType(type);
    }
    std::vector<std::int32_t> samples() const
    {
        std::vector<std::int32_t> out;
        for (const auto& t : current()->transients())
            out.push_back(t.sample);
        return out;
    }

    std::shared_ptr<Configuration> configuration;
    mmtest::CallLog engineLog;
    mmtest::FakeEngine* engine = nullptr; // owned by the match maker
    std::shared_ptr<KQUIController> ui;
};

} // namespace taggertest
