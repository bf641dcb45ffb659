// The previewer's gain latency: from setGain to the value on the engine's preview track gain
// parameter, against an empty asynchronous middleman message, in the same run on the null device.
// Both posts wait until the middleman thread has handled them (the port's switch for tests), so
// each figure is the time until the message has taken effect. setGain goes on, after its override
// has been handled, to store the preference and announce the gain; those steps are timed apart in
// the same loop and taken off, so gain_us is the time until the track has the value
// (set_gain_call_us is the whole call).

#include "Preview.h"

#include <AudioSection.h>
#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <ConfigurationServices.h>
#include <IEngine.h>
#include <IEngineTrack.h>
#include <MTModel.h>
#include <MatchMaker.h>
#include <MiddleMan.h>
#include <MiddlemanMessage.h>
#include <MiddlemanMessagingPort.h>
#include <MiddlemanThread.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>

class PreviewTestAccess
{
public:
    static std::shared_ptr<Preview> make() { return Preview::create(); }
    static void sendGainInfo(Preview& preview) { preview.sendGainInfo(); }
};

namespace
{

using Clock = std::chrono::steady_clock;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "preview-gain-benchmarks";
    static char* argv[] = { name, nullptr };
    // Every setGain writes "Preview Volume": into a scratch folder, not the user's preferences.
    static const lwtest::ScratchDir preferences;
    setenv("XDG_CONFIG_HOME", (preferences / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    if (!QApplication::instance())
        new QApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
    InstallConfigurationServices();
    ZodiZerivazeriz::initializeDefaults();
    ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
    ZodiZerivazeriz::setFloat(0.0f, kPreviewVolumeKey);
}

void BM_PreviewGainToTrackParameter(benchmark::State& state)
{
    ensureApplication();
    lwtest::ScratchDir scratch;
    const std::string tone = (scratch.path() / "tone.wav").string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + tone + "' synth 2 sine 440 2>&1");

    auto middleMan = MiddleMan::create();
    auto configuration = Configuration::create();
    configuration->setMiddleMan(middleMan);
    middleMan->setConfiguration(configuration.get());
    auto model = std::make_shared<MTModel>();
    model->createRowWithName(QStringLiteral("Preview"), 0);
    model->createPattern(QStringLiteral("Main"), 0);
    configuration->setCurrentModel(model.get());
    auto& documents = AppKit::DocumentController::sharedDocumentController();
    documents.setDocumentMaker([](QString*) { return std::make_shared<AppKit::Document>(); });
    documents.openUntitledDocumentAndDisplay(false, nullptr);
    {
        auto preview = PreviewTestAccess::make();
        preview->setFileNode(nullptr, QString::fromStdString(tone));
        // The track takes the overrides of the section that plays.
        preview->startPreview();
        const loop::IEngineRef engine = configuration->getEngine();
        const auto section = configuration->matchMaker()->previewAudioSection();
        loop::IEngineParameterRef gain;
        if (engine && section)
            if (const loop::IEngineTrackBaseRef track = engine->getPreviewTrack(section->sectionRef()))
                gain = track->getParameter(0);
        MiddlemanMessagingPort* port = middleMan->thread() ? middleMan->thread()->port() : nullptr;
        if (!preview->audioSource() || !gain || !port) {
            state.SkipWithError("no engine, preview track or middleman port");
        } else {
            MiddlemanMessagingPort::setAsynchronousPostsWaitForTesting(true);
            double callSeconds = 0, afterSeconds = 0, emptySeconds = 0;
            float value = -1.0f;
            for (auto _ : state) {
                value = value == -1.0f ? -2.0f : -1.0f;
                auto start = Clock::now();
                preview->setGain(value);
                callSeconds += std::chrono::duration<double>(Clock::now() - start).count();
                // What setGain does once the track has its value.
                start = Clock::now();
                ZodiZerivazeriz::setFloat(value, kPreviewVolumeKey);
                PreviewTestAccess::sendGainInfo(*preview);
                afterSeconds += std::chrono::duration<double>(Clock::now() - start).count();
                // The track keeps the gain through its own units: equal up to rounding.
                if (std::fabs(gain->getCurrentValue() - value) > 1e-4f) {
                    state.SkipWithError("the gain did not reach the preview track");
                    break;
                }
                // An override of no parameter: the port's round trip and nothing else.
                start = Clock::now();
                port->postAsyncronousMessage(MiddlemanMessageParameterOverride, 0,
                    Preview::kOverrideFromPreview, nullptr, 0, -1, 0.0f);
                emptySeconds += std::chrono::duration<double>(Clock::now() - start).count();
            }
            MiddlemanMessagingPort::setAsynchronousPostsWaitForTesting(false);
            const double n = double(state.iterations());
            const double gainSeconds = callSeconds - afterSeconds;
            state.counters["gain_us"] = gainSeconds / n * 1e6;
            state.counters["set_gain_call_us"] = callSeconds / n * 1e6;
            state.counters["empty_us"] = emptySeconds / n * 1e6;
            state.counters["ratio_to_empty"] = gainSeconds / emptySeconds;
        }
        preview->stopPreview();
        preview->setFileNode(nullptr, {});
    }
    configuration->setPreview(QUrl());
    documents.closeAllDocuments();
    documents.setDocumentMaker({});
    configuration.reset();
    middleMan.reset();
}
BENCHMARK(BM_PreviewGainToTrackParameter)->UseRealTime()->MinTime(2.0);

} // namespace
