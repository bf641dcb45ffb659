#pragma once
// What the playback framework's tests share: the application's objects made in the program's
// order, and recording stand-ins for the engine, the video controller and the host document
// whose calls land in one ordered log with what the framework asks of MIDI sync, the sequencer
// and the ReWire publisher.

#include "CNSExceptionBridge.h"
#include "CReWire.h"
#include "Configuration.h"
#include "ConfigurationServices.h"
#include "MatchMaker.h"
#include "MiddleMan.h"
#include "MiddleManSequencer.h"
#include "MiddlemanCallRecorder.h"
#include "MiddlemanMessagingPort.h"
#include "MiddlemanThread.h"
#include "PlaybackVideoController.h"

#include <IEngine.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/MainThread.h>
#include <Foundation/Thread.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace mmtest
{

// One ordered log of calls, written from any thread.
class CallLog
{
public:
    void add(const std::string& entry)
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> entries() const
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.clear();
    }
    bool contains(const std::string& entry) const
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& e : m_entries)
            if (e == entry)
                return true;
        return false;
    }
    // The entries that start with prefix, in order.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& e : entries())
            if (e.rfind(prefix, 0) == 0)
                found.push_back(e);
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

inline std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A parameter that keeps the value it is given. The middleman thread sets it while a test reads
// it on the main thread.
class FakeParameter : public loop::IEngineParameter
{
public:
    void setCurrentValue(float v) override { value = v; }
    float getCurrentValue() override { return value; }
    float getCurrentValueFromAudioUnit() override { return value; }
    void touch(bool) override { }
    bool isTouched() override { return false; }
    void resetTouchState() override { }
    void postValueAtTime(float, double) override { }
    void postRamp(float, double, float, double) override { }
    void flushRamps(double) override { }
    void copyName(CFStringRef* name) override { *name = nullptr; }
    void getRangeInfo(float*, float*, float*, UInt32*) override { }
    void getRangeInfoWithFlags(float*, float*, float*, UInt32*, UInt32*) override { }
    bool isMeter() override { return false; }
    void copyValueNames(CFArrayRef* names) override { *names = nullptr; }
    bool isRealtime() override { return false; }
    void detach() override { }
    void syncWithAudioUnit() override { }

    std::atomic<float> value { -12345.0f };
};

// An engine whose transport is a pair of fields; every call that changes or starts something is
// logged as "engine.<call>".
class FakeEngine : public loop::IEngine
{
public:
    explicit FakeEngine(CallLog& log)
        : m_log(log)
    {
    }
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
    void start() override
    {
        m_log.add("engine.start");
        playing = true;
    }
    void stop() override
    {
        m_log.add("engine.stop");
        playing = false;
    }
    bool isPlaying() override { return playing; }
    void setMasterMute(bool mute) override
    {
        m_log.add(mute ? "engine.setMasterMute 1" : "engine.setMasterMute 0");
    }
    bool isPreviewPlaying() override { return previewing; }
    void startPreviewPlay(float) override
    {
        m_log.add("engine.startPreviewPlay");
        previewing = true;
    }
    void stopPreviewPlay() override
    {
        m_log.add("engine.stopPreviewPlay");
        previewing = false;
    }
    void locate(double beat) override
    {
        m_log.add("engine.locate " + number(beat));
        position = beat;
    }
    double getPlayheadLocation() override
    {
        if (onPlayheadQuery)
            onPlayheadQuery();
        return position;
    }
    double getPlayheadLocationSeconds() override { return position / 2.0; }
    void setPlaybackSpeed(float speed) override { m_log.add("engine.setPlaybackSpeed " + number(speed)); }
    void addTempoEvent(float tempo, double beat) override
    {
        m_log.add("engine.addTempoEvent " + number(tempo) + " at " + number(beat));
    }
    std::uint64_t getTransportHostTime() override { return hostTime; }
    double getSystemSampleRate() override { return 44100.0; }
    loop::IEngineParameterRef getMasterGainParameter() override { return masterGain; }

    loop::IEngineParameterRef masterGain { new FakeParameter };
    std::atomic<bool> playing { false };
    std::atomic<bool> previewing { false };
    std::atomic<double> position { 0.0 };
    std::uint64_t hostTime = 0;
    // Runs on every playhead query; tests make it throw.
    std::function<void()> onPlayheadQuery;

private:
    CallLog& m_log;
};

class FakeVideoController : public PlaybackVideoController
{
public:
    explicit FakeVideoController(CallLog& log)
        : m_log(log)
    {
    }
    void setCurrentSeconds(double seconds) override
    {
        m_log.add("video.setCurrentSeconds " + number(seconds));
    }
    void setIsPlaying(bool playing) override { m_log.add(playing ? "video.play" : "video.stop"); }
    bool deviceInUse() override { return inUse; }
    double currentDisplaySeconds() override { return displaySeconds; }
    void setLoopRegion(double from, double to, bool enabled) override
    {
        m_log.add("video.loopRegion " + number(from) + " " + number(to) + (enabled ? " on" : " off"));
    }
    bool inUse = false;
    double displaySeconds = 0.0;

private:
    CallLog& m_log;
};

// A host document that logs the requests it gets, and on which thread, and does what a click
// would: it calls the shared Configuration.
class RecordingDocument : public LoopModelDocument
{
public:
    explicit RecordingDocument(CallLog& log)
        : m_log(log)
    {
    }
    Kind kind() const override { return Kind::Other; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override
    {
        auto c = Configuration::configuration();
        return c ? c->getDisplayPlayheadLocation() : 0.0;
    }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return Configuration::configuration(); }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }

    void startTransport(Foundation::Object*) override
    {
        note("document.startTransport");
        if (auto c = Configuration::configuration())
            c->startTransport();
    }
    void stopTransport(Foundation::Object*) override
    {
        note("document.stopTransport");
        if (auto c = Configuration::configuration())
            c->stopTransport();
    }
    void setPlayhead(double beats) override
    {
        note("document.setPlayhead " + number(beats));
        if (auto c = Configuration::configuration())
            c->setPlayheadLocation(beats);
    }
    void scrubTo(double beats) override { note("document.scrubTo " + number(beats)); }

    std::atomic<int> offMainThreadCalls { 0 };

private:
    void note(const std::string& call)
    {
        if (!Foundation::isMainThread())
            ++offMainThreadCalls;
        m_log.add(call);
    }
    CallLog& m_log;
};

// Turns the main event loop until done() holds or the time runs out.
using lwtest::spinUntil;

// The application's objects, made and linked as the program does, with a model bound to a
// recording document and a fake engine. Ticks are driven by the test (non-real-time).
class FrameworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        // A record of this process's own, named before the publisher's first use: test runs in
        // parallel share no transport, and the program's own name is left alone.
        CReWireIPCServer::setMemoryName("/tmp/ReWireMemory test " + std::to_string(getpid()));
        InstallCNSExceptionBridge();
        InstallConfigurationServices();
        InstallMiddlemanCallRecorder([this](const QString& call, double value) {
            if (recordAll || !call.startsWith(QLatin1String("readAhead")))
                log.add(call.toStdString() + (value != 0.0 ? " " + number(value) : ""));
        });
        InstallPlaybackVideoController([this] { return videoInstalled ? video : nullptr; });
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        middleMan->thread()->operateNonRealTime(true);
        settleMiddlemanThread();
        model = std::make_shared<LoopModel>(document.get());
        model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        engine = new FakeEngine(log);
        configuration->matchMaker()->setEngine(loop::IEngineRef(engine));
        configuration->setCurrentModel(model.get());
        // As a party-less publisher starts it.
        CReWireIPCServer::setMemoryName("/tmp/ReWireMemory test " + std::to_string(getpid()));
        CReWire::sharedInstance().reopen();
        CReWire::sharedInstance().setTempoMilli(120000);
        CReWire::sharedInstance().setActive(false);
        log.clear();
    }

    void TearDown() override
    {
        configuration.reset();
        middleMan.reset();
        model.reset();
        InstallMiddlemanCallRecorder({});
        InstallPlaybackVideoController({});
        CReWire::sharedInstance().setActive(false);
        MiddlemanMessagingPort::setSynchronousPollLimitForTesting(0);
    }

    // Waits until what was queued to the middleman thread has run.
    void settleMiddlemanThread()
    {
        if (auto* thread = middleMan->thread()->runtimeThread())
            thread->performAndWait([] {});
    }

    CallLog log;
    bool recordAll = false;
    bool videoInstalled = true;
    std::shared_ptr<FakeVideoController> video = std::make_shared<FakeVideoController>(log);
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>(log);
    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<LoopModel> model;
    FakeEngine* engine = nullptr;
};

} // namespace mmtest
