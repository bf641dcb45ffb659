// The shared previewer on the real engine and a private JACK server: it starts, stops and toggles
// the configuration's preview, its gain and mute reach the preview track (recorded with
// jack_capture, measured by sox), and a one-shot that ends by itself stops it.

#include "Preview.h"

#include <AudioSource.h>
#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <ConfigurationServices.h>
#include <MTModel.h>
#include <MiddleMan.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <Foundation/CoreFoundationHandOver.h>
#include <Foundation/NotificationCenter.h>

#include <JackCapture.h>
#include <WidgetsTestApp.h>

#include <QStringList>

#include <cmath>

class PreviewTestAccess
{
public:
    static std::shared_ptr<Preview> make() { return Preview::create(); }
};

namespace
{

class PreviewJackTests : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 256); }

    void SetUp() override
    {
        lwtest::widgetsApp();
        Foundation::InstallCoreFoundationHandOver();
        if (!readyToCapture())
            GTEST_SKIP() << m_whyNot;
        InstallCNSExceptionBridge();
        InstallConfigurationServices();
        ZodiZerivazeriz::initializeDefaults();
        ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
        ZodiZerivazeriz::setFloat(0.0f, kPreviewVolumeKey);
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        // The tagging program's preview model: one row, one pattern.
        model = std::make_shared<MTModel>();
        model->createRowWithName(QStringLiteral("Preview"), 0);
        model->createPattern(QStringLiteral("Main"), 0);
        model->setTempo(120.0f);
        model->setKey(12); // no key: the file plays at its own pitch
        configuration->setCurrentModel(model.get());
        ASSERT_TRUE(configuration->getEngine());

        auto& documents = AppKit::DocumentController::sharedDocumentController();
        documents.setDocumentMaker([](QString*) { return std::make_shared<AppKit::Document>(); });
        documents.openUntitledDocumentAndDisplay(false, nullptr);
        preview = PreviewTestAccess::make();
        Foundation::NotificationCenter::defaultCenter().addObserver(
            this, {}, preview.get(), [this](const Foundation::Notification& note) {
                posted << note.name();
                userInfo = note.userInfo();
            });
    }

    void TearDown() override
    {
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        if (preview)
            preview->stopPreview();
        preview.reset();
        if (configuration)
            configuration->setPreview(QUrl());
        configuration.reset();
        middleMan.reset();
        model.reset();
        AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
        AppKit::DocumentController::sharedDocumentController().setDocumentMaker({});
    }

    // A stereo 48 kHz sine of `seconds` at half scale.
    QString tone(const std::string& name, double seconds)
    {
        const std::string path = (scratch.path() / name).string();
        lwtest::commandOutput("sox -n -r 48000 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds)
            + " sine 440 vol 0.5 2>&1");
        return QString::fromStdString(path);
    }

    // Waits until the program's output ports exist on the server.
    bool portsUp()
    {
        return lwtest::spinUntil(
            [&] {
                return lwtest::commandOutput("JACK_DEFAULT_SERVER='" + s_server->name() + "' jack_lsp 2>&1")
                           .find("Loopwright:out_1")
                    != std::string::npos;
            },
            5000);
    }

    // The level of what the engine plays once the asynchronous overrides have arrived, from its
    // loudest window: a period the loaded machine drops would lower a whole-capture figure.
    double levelDecibels()
    {
        lwtest::spinUntil({}, 300);
        return lwtest::capturedRMSDecibels(2, "RMS Pk dB")[0];
    }

    lwtest::ScratchDir scratch;
    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<MTModel> model;
    std::shared_ptr<Preview> preview;
    QStringList posted;
    QVariantMap userInfo; // of the last notification
};

TEST_F(PreviewJackTests, StartStopAndToggleDriveTheConfigurationsPreview)
{
    preview->setFileNode(nullptr, tone("tone.wav", 20.0));
    ASSERT_TRUE(preview->fileNode());
    ASSERT_TRUE(preview->audioSource()) << "the configuration made the preview source";
    QStringList keys = userInfo.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({ "AudioSource", "FileNode", "FilePath" }));
    EXPECT_EQ(userInfo.value(QStringLiteral("AudioSource")).value<std::shared_ptr<Foundation::Object>>(),
        std::shared_ptr<Foundation::Object>(preview->audioSource()));
    ASSERT_TRUE(preview->isEnabled());

    posted.clear();
    preview->startPreview();
    EXPECT_TRUE(configuration->isPreviewing());
    EXPECT_TRUE(preview->isPreviewing());
    EXPECT_EQ(posted, QStringList { kPreviewStartedNotification });
    ASSERT_TRUE(portsUp());
    EXPECT_GT(levelDecibels(), -20.0) << "the file is heard";

    posted.clear();
    preview->togglePreviewStopStart();
    EXPECT_FALSE(configuration->isPreviewing());
    EXPECT_FALSE(preview->isPreviewing());
    EXPECT_EQ(posted, QStringList { kPreviewStoppedNotification });
    EXPECT_LT(levelDecibels(), -80.0) << "nothing sounds once stopped";

    preview->togglePreviewStopStart();
    EXPECT_TRUE(configuration->isPreviewing());
    EXPECT_GT(levelDecibels(), -20.0);
}

TEST_F(PreviewJackTests, TheGainScalesTheLevelAndMuteSilencesItUntilUnmuted)
{
    preview->setFileNode(nullptr, tone("tone.wav", 20.0));
    ASSERT_TRUE(preview->audioSource());
    preview->startPreview();
    ASSERT_TRUE(configuration->isPreviewing());
    ASSERT_TRUE(portsUp());

    const double unity = levelDecibels();
    ASSERT_GT(unity, -20.0);
    preview->setGain(-6.0f); // the preview track takes the gain as decibels
    const double lowered = levelDecibels();
    EXPECT_NEAR(std::pow(10.0, (lowered - unity) / 20.0), 0.501, 0.005);

    preview->setMuted(true);
    EXPECT_LT(levelDecibels(), -80.0) << "muted";
    preview->setMuted(false);
    EXPECT_TRUE(configuration->isPreviewing());
    EXPECT_NEAR(levelDecibels(), lowered, 0.1) << "unmuting restores the gain";
}

TEST_F(PreviewJackTests, AOneShotThatEndsStopsThePreviewer)
{
    // Longer than the threshold: the file plays once.
    ZodiZerivazeriz::setFloat(0.5f, kOneShotDeniedThresholdKey);
    preview->setFileNode(nullptr, tone("shot.wav", 1.0));
    ASSERT_TRUE(preview->audioSource());
    preview->startPreview();
    ASSERT_TRUE(preview->isPreviewing());

    EXPECT_TRUE(lwtest::spinUntil([&] { return posted.contains(kPreviewStoppedNotification); }, 5000));
    EXPECT_FALSE(preview->isPreviewing());
}

} // namespace
