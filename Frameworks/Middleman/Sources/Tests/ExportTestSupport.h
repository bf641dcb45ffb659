#pragma once
// The playback framework as the program makes it, on the null device, for the export tests: a
// host document that records the progress reports and can cancel, models of sox-made files, and
// the checks that playback is whole again after an export.

#include "ExportManager.h"
#include "MatchMakerSupport.h"

#include <CEngine.h>
#include <ConfigurationServices.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <ILoopFileUtilities.h>
#include <MiddlemanThread.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <CoreAudio/NullDevice.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace exporttest
{

// Folders made for real; free space unknown (0).
class FolderMaker : public loop::ILoopFileUtilities
{
public:
    std::string ensureDirectoryExists(const std::string& path) override
    {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        return error ? std::string() : path;
    }
};

// A host document: it records every progress report, and calls onReport with each.
class ExportDocument : public LoopModelDocument
{
public:
    Kind kind() const override { return documentKind; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return Configuration::configuration(); }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    void stopTransport(Foundation::Object*) override { }
    void startTransport(Foundation::Object*) override { }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }

    bool respondsToSelector(const QString& selector) const override
    {
        return reportsProgress && selector == QLatin1String("updateProgress:");
    }
    void updateProgress(const QVariantMap& progress) override
    {
        reports.push_back(progress);
        if (onReport)
            onReport(progress);
    }
    QString fileName() const override { return file; }
    QVariantMap textualMetadata() const override { return metadata; }

    Kind documentKind = Kind::Other;
    bool reportsProgress = true;
    QString file;
    QVariantMap metadata;
    std::vector<QVariantMap> reports;
    std::function<void(const QVariantMap&)> onReport;
};

// Posts a key press to the application, as a keyboard would.
inline void postKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    static QObject target;
    QCoreApplication::postEvent(&target, new QKeyEvent(QEvent::KeyPress, key, modifiers));
}

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ExportTest : public ::testing::Test
{
public:
    static void SetUpTestSuite() { setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        InstallConfigurationServices();
        ZodiZerivazeriz::initializeDefaults();
        ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
        loop::ILoopFileUtilities::install(std::make_shared<FolderMaker>());
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        exports = configuration->exportManager();
        ASSERT_TRUE(exports);
        document = std::make_shared<ExportDocument>();
    }
    void TearDown() override
    {
        if (configuration)
            configuration->setCurrentModel(nullptr);
        configuration.reset();
        middleMan.reset();
        model.reset();
        sections.clear();
        AudioNullDeviceSetStepping(false);
        AudioNullDeviceSetOutputChannelCount(2);
        loop::ILoopFileUtilities::install(nullptr);
    }

    // A sox-made 16-bit file at 48 kHz.
    std::string soxFile(const std::string& name, int channels, double seconds, const std::string& synth)
    {
        const std::string path = (scratch.path() / name).string();
        lwtest::commandOutput("sox -n -r 48000 -c " + std::to_string(channels) + " -b 16 '" + path
            + "' synth " + std::to_string(seconds) + " " + synth + " 2>&1");
        return path;
    }

    // A model at 120 beats per minute whose output bus 0 has busChannels channels; each named row
    // plays its file from beat 0 (an empty path: no section). Bound to the configuration.
    void makeModel(int busChannels, const std::vector<std::pair<QString, std::string>>& rows)
    {
        model = std::make_shared<LoopModel>(document.get());
        model->createPattern(QStringLiteral("Main"), 0);
        model->setTempo(120.0f);
        model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
        model->updateTempoMap();
        model->setKey(12);
        model->outputBusAtIndex(0)->setNumberOfChannels(busChannels);
        model->outputBusAtIndex(0)->setBaseChannel(0);
        for (std::uint32_t i = 0; i < rows.size(); ++i) {
            model->createRowWithName(rows[i].first, i);
            if (rows[i].second.empty())
                continue;
            auto source = AudioSource::initWithAudioSourceRef(loop::CFileAudioSource::create(
                lwtest::fileURL(rows[i].second), 0, false, false, false, false));
            ASSERT_TRUE(source);
            auto section = std::make_shared<AudioSection>(source, 0.0, 8.0);
            model->patternAtIndex(0)->rowInstanceAtIndex(i)->addObject(section);
            section->setDuration(8.0);
            sections.push_back(section);
        }
        configuration->setCurrentModel(model.get());
        ASSERT_TRUE(configuration->getEngine());
        configuration->setExportSampleRate(48000.0);
    }

    // Playback is whole again: the tick runs on its own, the engine is out of manual operation at
    // the system rate, and no export is in progress.
    void expectPlaybackRestored()
    {
        EXPECT_FALSE(exports->exportIsInProgress());
        EXPECT_FALSE(middleMan->thread()->operatingNonRealTime()) << "the tick runs again";
        if (loop::IEngineRef engine = configuration->getEngine()) {
            EXPECT_FALSE(engine->isPullingManually());
            EXPECT_EQ(engine->getEngineSampleRate(), engine->getSystemSampleRate());
        }
    }

    std::string path(const std::string& name) const { return (scratch.path() / name).string(); }
    static QString q(const std::string& s) { return QString::fromStdString(s); }

    lwtest::ScratchDir scratch;
    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    ExportManager* exports = nullptr;
    std::shared_ptr<ExportDocument> document;
    std::shared_ptr<LoopModel> model;
    std::vector<std::shared_ptr<AudioSection>> sections;
};

} // namespace exporttest
