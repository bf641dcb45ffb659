#pragma once
// What the control-surface tests share: a surface of the library's device model that records what
// the program shows on it, its factory (registered for the test's lifetime), the surface
// configuration, and a fixture with the playback framework made in the program's order.

#include "ControlSurface.h"
#include "ControlSurfaceManager.h"
#include "MackieClient.h"
#include "MackieCompliantDevice.h"
#include "MiddleManProtocol.h"
#include "MiddlemanTestSupport.h"
#include "RecordingManager.h"

#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopRow.h>

#include <QZDeviceRegistrar.h>
#include <QZEuConDevice.h>

#include <AppKit/ApplicationState.h>

#include <Foundation/UserDefaults.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace surfacetest
{

using namespace QZControlSurface;
using mmtest::number;

// One log for every recording surface, in call order; refreshes come from several threads.
inline mmtest::CallLog& surfaceLog()
{
    static mmtest::CallLog log;
    return log;
}

class RecordingSurface : public Device
{
public:
    static inline std::uint32_t trackCount = 8;
    static inline int created = 0;

    RecordingSurface() { ++created; }
    void RefreshTracks(bool full) override { add("refresh " + std::string(full ? "full" : "changed")); }
    void SetClient(Client* c, bool) override { client = c; }
    void ReceiveDeferredEvents() override { add("receive"); }
    void SuspendTracks() override { }
    void ResumeTracks() override { }
    void SetMasterLevel(float level) override { add("master " + number(level)); }
    void SetTrackLevel(TrackIndex t, float level) override
    {
        add("level " + std::to_string(t) + " " + number(level));
    }
    void SetTrackPan(TrackIndex t, float pan) override
    {
        add("pan " + std::to_string(t) + " " + number(pan));
    }
    void SetTrackPanXY(TrackIndex t, float x, float y) override
    {
        add("panxy " + std::to_string(t) + " " + number(x) + " " + number(y));
    }
    void SetTrackSurroundParam(TrackIndex t, SurroundParameter p, float v) override
    {
        add("surround " + std::to_string(t) + " " + std::to_string(int(p)) + " " + number(v));
    }
    void SetTrackMute(TrackIndex t, bool on) override
    {
        add("mute " + std::to_string(t) + " " + std::to_string(on));
    }
    void SetTrackSolo(TrackIndex t, bool on) override
    {
        add("solo " + std::to_string(t) + " " + std::to_string(on));
    }
    void SetTrackRecordArm(TrackIndex t, bool on) override
    {
        add("arm " + std::to_string(t) + " " + std::to_string(on));
    }
    void SetTrackSelect(TrackIndex t, bool on) override
    {
        add("select " + std::to_string(t) + " " + std::to_string(on));
    }
    void SetTrackLabel(TrackIndex t, const char* text) override
    {
        add("label " + std::to_string(t) + " " + text);
    }
    void SetRecord(bool) override { }
    void SetPlay(bool) override { }
    void SetPause(bool) override { }
    void SetStop(bool) override { }
    void SetFastForward(bool) override { }
    void SetRewind(bool) override { }
    bool SupportsTrackLabels() override { return true; }
    std::uint32_t SupportedTrackCount() override { return trackCount; }
    void SetBankTrackOffset(unsigned offset) override
    {
        bankOffset = offset;
        add("bank " + std::to_string(offset));
    }
    std::uint32_t GetBankTrackOffset() override { return bankOffset; }
    bool CanShowTimecode() override { return true; }
    void ShowTimecode(std::uint8_t h, std::uint8_t m, std::uint8_t s, std::uint8_t f) override
    {
        char text[48];
        std::snprintf(text, sizeof text, "time %u:%02u:%02u:%02u", h, m, s, f);
        add(text);
    }
    void Reset() override { }

    Client* client = nullptr;
    unsigned bankOffset = 0;

private:
    static void add(const std::string& entry) { surfaceLog().add(entry); }
};

// Attached the way a networked surface is: outside the MIDI factories, as the single entry of a
// configuration.
class RecordingSurfaceFactory : public QZControlSurface::Devices::EuConFactory
{
public:
    const char* GetDeviceClassName() const override { return "Recording Surface"; }
    Device* Create() override { return new RecordingSurface; }
    std::string GetTypeName() const override { return kTypeName; }
    static constexpr const char* kTypeName = "N9surfacetest16RecordingSurfaceE";
};

// count entries naming typeName, with the port IDs 100 + i and 200 + i.
inline QVariantList surfaceConfiguration(int count, const QString& typeName)
{
    QVariantList entries;
    for (int i = 0; i < count; ++i)
        entries.append(QVariantMap {
            { QStringLiteral("QZCSConfigSurfaceTypeKey"),
                QVariantMap { { QStringLiteral("QZCSSurfaceTypeKey"), typeName } } },
            { QStringLiteral("QZCSConfigInputPortKey"),
                QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), 100 + i } } },
            { QStringLiteral("QZCSConfigOutputPortKey"),
                QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), 200 + i } } },
        });
    return entries;
}

inline void setSurfaceConfiguration(const QVariant& configuration)
{
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    if (configuration.isValid())
        defaults.setObject(configuration, QStringLiteral("Control Surface Configuration2"));
    else
        defaults.removeObjectForKey(QStringLiteral("Control Surface Configuration2"));
}

// The application delegate as the surface actions see it, with the window actions logged.
class Delegate : public MiddleManProtocol
{
public:
    bool isTerminating() override { return false; }
    std::shared_ptr<Configuration> configuration() override { return config; }
    std::shared_ptr<MiddleMan> middleMan() override { return mm; }
    void showPreferences() override { surfaceLog().add("delegate.showPreferences"); }

    std::shared_ptr<Configuration> config;
    std::shared_ptr<MiddleMan> mm;
};

// A host document that also serves the surface's requests: each is logged as "doc.<selector>"
// with its arguments (rows by name), and counted when it arrives off the main thread.
class SurfaceDocument : public mmtest::RecordingDocument, public SurfaceHostDocument
{
public:
    explicit SurfaceDocument(mmtest::CallLog& log)
        : RecordingDocument(log)
        , m_log(log)
    {
    }
    void surfaceRequest(const QString& selector, const QVariantList& arguments) override
    {
        if (!Foundation::isMainThread())
            ++offMainThreadRequests;
        std::string entry = "doc." + selector.toStdString();
        for (const QVariant& a : arguments) {
            const auto object = a.value<std::shared_ptr<Foundation::Object>>();
            if (const auto row = std::dynamic_pointer_cast<LoopRow>(object))
                entry += " " + row->name().toStdString();
            else if (object)
                entry += " object";
            else
                entry += " " + number(a.toDouble());
        }
        m_log.add(entry);
    }
    std::atomic<int> offMainThreadRequests { 0 };

private:
    mmtest::CallLog& m_log;
};

// The playback framework made as the program makes it, with one recording surface attached (one
// entry in the configuration) and a model of three rows bound to the surfaces.
class SurfaceFixture : public mmtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        AppKit::setApplicationActiveOverride(true);
        // The limits the rows and the plug read, as the program's defaults give them.
        for (const auto& [key, value] :
            { std::pair { "Minimum Gain", -96.0 }, std::pair { "Maximum Gain", 6.0 },
                std::pair { "Minimum Pan", -1.0 }, std::pair { "Maximum Pan", 1.0 } })
            Foundation::UserDefaults::standardUserDefaults().setObject(value, QString::fromLatin1(key));
        setSurfaceConfiguration(
            surfaceConfiguration(1, QString::fromLatin1(RecordingSurfaceFactory::kTypeName)));
        surfaceLog().clear();
        FrameworkTest::SetUp();
        delegate->config = configuration;
        delegate->mm = middleMan;
        InstallMiddleManProtocol(delegate);
        manager = middleMan->controlSurfaceManager();
        surface = manager->controlSurface();
        device = surface->aDevice();
        surfaceModel = std::make_shared<LoopModel>(surfaceDocument.get());
        surfaceModel->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        for (int i = 0; i < 3; ++i)
            surfaceModel->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
        configuration->setCurrentModel(surfaceModel.get());
        manager->setModelForControlSurface(surfaceModel.get());
        settle();
        log.clear();
        surfaceLog().clear();
    }
    void TearDown() override
    {
        RecordingManager::sharedInstance()->disarmRows();
        manager->setModelForControlSurface(nullptr);
        InstallMiddleManProtocol(nullptr);
        delegate->config.reset();
        delegate->mm.reset();
        FrameworkTest::TearDown();
        surfaceModel.reset();
        AppKit::setApplicationActiveOverride(std::nullopt);
        setSurfaceConfiguration({});
    }
    // What was queued for the main thread and the middleman thread has run.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            settleMiddlemanThread();
        }
    }
    // The surface's log since the last call.
    std::vector<std::string> take()
    {
        auto entries = surfaceLog().entries();
        surfaceLog().clear();
        return entries;
    }
    // The framework's log since the last call, without the tick's entries. What the middleman
    // thread ran comes first: its order against the main thread's is not fixed.
    std::vector<std::string> takeCalls()
    {
        std::vector<std::string> calls;
        for (const auto& e : log.entries())
            if (e.rfind("surfaces.time", 0) != 0)
                calls.push_back(e);
        log.clear();
        std::stable_partition(
            calls.begin(), calls.end(), [](const std::string& e) { return e.rfind("sequencer.", 0) == 0; });
        return calls;
    }
    std::shared_ptr<LoopRow> row(int index) { return surfaceModel->mixerObjectAtIndex(std::uint32_t(index)); }
    // A row parameter with an envelope reads the envelope: its only point takes the value too.
    void setRowValue(int index, std::uint32_t parameterID, float value)
    {
        const auto r = row(index);
        if (const auto envelope = r->envelopeForParameterID(parameterID);
            envelope && envelope->numberOfObjects() > 0)
            if (const auto point = std::dynamic_pointer_cast<EnvelopePoint>(envelope->objectAtIndex(0)))
                point->setValue(value);
        r->setParameterValue(parameterID, value);
    }

    RecordingSurfaceFactory factory;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<SurfaceDocument> surfaceDocument = std::make_shared<SurfaceDocument>(log);
    std::shared_ptr<LoopModel> surfaceModel;
    ControlSurfaceManager* manager = nullptr;
    ControlSurface* surface = nullptr;
    MackieCompliantDevice* device = nullptr;
};

} // namespace surfacetest
