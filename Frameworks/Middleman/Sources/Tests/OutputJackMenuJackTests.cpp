// The output-jack menu of an engine on a private JACK server with six playback ports (one server
// per process: the hardware layer reaches the first it finds).
#include "MatchMakerSupport.h"

#include <JackServer.h>

#include <AppKit/Menu.h>
#include <Tessakit/DEZedControls.h>

using namespace mmtest;

namespace
{

// Checks how a Configuration sorts the engine's output ports into the menu's three groups. The
// suite starts one server for its tests, and a test is skipped when that server can't be reached.
class OutputJackMenuJackTests : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 256, 6); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
};

TEST_F(OutputJackMenuJackTests, SixPlaybackPortsGiveOneSurroundThreeStereoAndSixMonoChoices)
{
    lwtest::ScratchDir scratch;
    auto configuration = Configuration::create();
    SampleModel sample = previewModel(soxSource(scratch, "row.wav", 2, 48000));
    configuration->setCurrentModel(sample.model.get());
    ASSERT_EQ(configuration->numberOfOutputJacks(), 6u);
    DEZedMenu menu;
    configuration->setupOutputJacksMenu(&menu);
    std::vector<std::string> titles;
    for (const char* group : { "surround", "stereo", "mono" }) {
        const int index = AppKit::indexOfMenuItemWithRepresentedObject(&menu, QString::fromLatin1(group));
        ASSERT_GE(index, 0) << group;
        for (const QAction* item : menu.actions()[index]->menu()->actions())
            titles.push_back(item->text().toStdString());
    }
    // Six ports make one group of six, 6 / 2 = 3 pairs and six single ports: ten titles, in the
    // order the loop visits the groups.
    EXPECT_EQ(
        titles, (std::vector<std::string> { "1 - 6", "1, 2", "3, 4", "5, 6", "1", "2", "3", "4", "5", "6" }));
    // sample is declared after configuration and so is destroyed first; clearing the model here
    // keeps configuration from outliving a model it was handed as a raw pointer.
    configuration->setCurrentModel(nullptr);
}

} // namespace
