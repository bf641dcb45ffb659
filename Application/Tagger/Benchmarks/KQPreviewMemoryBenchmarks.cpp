// The resident memory of the process while a folder of 40 one-minute stereo 44.1 kHz 16-bit AIFF
// files is listed in the tagging window, then each file is selected in turn with the preview
// playing (the real engine on the null device, stepped a second of audio for each file), then
// every file is selected and removed. "resident_mb_listed" after the list has read the files;
// "resident_mb_previewing" the most while stepping through them (target: under 300);
// "resident_mb_removed" once they are removed (target: below the figure while previewing);
// "resident_mb_empty" the window before anything was listed.

#include "KQFileList.h"
#include "Tests/WindowTestSupport.h"

#include <CDiskCache.h>
#include <CException.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <Configuration.h>
#include <ConfigurationServices.h>
#include <MiddleMan.h>
#include <MiddlemanThread.h>
#include <PreferenceKeys.h>

#include <CoreAudio/NullDevice.h>
#include <Foundation/IndexSet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

constexpr int kFiles = 40;
constexpr UInt32 kCycleFrames = 512;

// The resident memory of this process in MB, from /proc.
double residentMB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// Turns the event loop for seconds of wall time: the list and the window read on idle turns.
void settleFor(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        taggertest::endEvent();
}

// The engine on the null device, stepped by hand as the device's clock would step it.
class SteppedEngine
{
public:
    SteppedEngine()
    {
        if (AudioNullDeviceSetStepping(true) != noErr)
            throw std::runtime_error("the null device cannot be stepped");
        InstallConfigurationServices();
        ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
        m_middleMan = MiddleMan::create();
        m_configuration = Configuration::create();
        m_configuration->setMiddleMan(m_middleMan);
        m_middleMan->setConfiguration(m_configuration.get());
        m_middleMan->thread()->operateNonRealTime(true);
        m_middleMan->thread()->runtimeThread()->performAndWait([] {});
    }
    ~SteppedEngine()
    {
        m_configuration.reset();
        m_middleMan.reset();
        AudioNullDeviceSetStepping(false);
    }
    double rate() const { return m_configuration->getSystemSampleRate(); }
    // Plays seconds of cycles, the caches serving their requests before each as their threads do.
    void play(double seconds)
    {
        const double r = rate();
        const auto cycles = std::size_t(seconds * r / kCycleFrames);
        double sinceTick = 0.0;
        for (std::size_t n = 0; n < cycles; ++n) {
            loop::CSRSampleCache::instance()->serviceRequestsNow();
            loop::CSampleCache::instance()->serviceRequestsNow();
            loop::CDiskCache::instance()->serviceRequestsNow();
            m_hostTime += std::uint64_t(double(kCycleFrames) / r * 1e9);
            AudioNullDeviceStep(kCycleFrames, m_hostTime);
            sinceTick += kCycleFrames / r;
            if (sinceTick >= 0.05) {
                sinceTick -= 0.05;
                m_middleMan->thread()->threadRunOnce();
                taggertest::endEvent();
            }
        }
    }

private:
    std::shared_ptr<MiddleMan> m_middleMan;
    std::shared_ptr<Configuration> m_configuration;
    std::uint64_t m_hostTime = 1'000'000'000;
};

void ListFortyOneMinuteLoopsAndPreviewEach(benchmark::State& state)
{
    try {
        const lwtest::ScratchDir dir;
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        InstallDocumentAudioSourceTimeBase();
        const auto folder = dir / "Long";
        std::filesystem::create_directories(folder);
        const auto name
            = [&folder](int i) { return folder / ((i < 10 ? "S0" : "S") + std::to_string(i) + ".aif"); };
        lwtest::commandOutput(
            "sox -n -r 44100 -c 2 -b 16 '" + name(1).string() + "' synth 60 sine 300 vol 0.3 2>&1");
        for (int i = 2; i <= kFiles; ++i)
            std::filesystem::copy_file(name(1), name(i));

        SteppedEngine engine;
        double empty = 0, listed = 0, previewing = 0, removed = 0;
        for (auto _ : state) {
            MediaManager::resetSharedInstanceForTesting();
            std::shared_ptr<KQDocument> document;
            auto ui = taggertest::loadTaggingWindow(document);
            if (!ui)
                throw std::runtime_error("no tagging window");
            settleFor(0.5);
            empty = residentMB();
            ui->fileList()->addFiles({ QString::fromStdString(folder.string()) });
            if (!taggertest::runEventsUntil([&] { return ui->fileListObject()->files().size() == kFiles; }))
                throw std::runtime_error("the folder's files were not listed");
            settleFor(3);
            listed = residentMB();

            ui->fileList()->selectRowIndexes(Foundation::IndexSet { 0 });
            ui->fileList()->tableViewSelectionDidChange();
            settleFor(0.2);
            ui->play();
            previewing = residentMB();
            for (int i = 0; i < kFiles; ++i) {
                engine.play(1.0);
                previewing = std::max(previewing, residentMB());
                if (!ui->isPlaying())
                    throw std::runtime_error("the preview stopped at file " + std::to_string(i + 1));
                ui->nextFile();
                taggertest::endEvent();
            }
            ui->stop();

            ui->selectAllFiles();
            taggertest::endEvent();
            ui->removeSelectedFiles();
            if (!taggertest::runEventsUntil([&] { return ui->fileListObject()->files().empty(); }))
                throw std::runtime_error("the files were not removed");
            settleFor(1);
            removed = residentMB();
            Foundation::cancelPreviousPerformRequests(ui.get());
            ui.reset();
            document.reset();
            taggertest::endEvent();
        }
        MediaManager::resetSharedInstanceForTesting();
        state.counters["resident_mb_empty"] = empty;
        state.counters["resident_mb_listed"] = listed;
        state.counters["resident_mb_previewing"] = previewing;
        state.counters["resident_mb_removed"] = removed;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    } catch (const rurize::CException& error) {
        state.SkipWithError(error.getMessage());
    }
}
BENCHMARK(ListFortyOneMinuteLoopsAndPreviewEach)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
