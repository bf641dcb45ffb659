// The recording path of the controller: a back end per armed row, record and stop, the session
// files handed to the timeline, meters, mute, and every failure a back end reports turned into a
// notification and an alert on the main thread.
#include "CRecordManager.h"
#include "Configuration.h"
#include "MulticlipTimelineCoordinator.h"
#include "RecordingManager.h"

#include <AudioSection.h>
#include <CException.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Alert.h>
#include <AppKit/WindowController.h>
#include <Foundation/Bundle.h>
#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/NotificationQueue.h>
#include <Tessakit/DEZedModuleLayoutManager.h>
#include <Tessakit/DEZedViewModule.h>

#include <QUrl>

#include <algorithm>
#include <cstring>

namespace
{

const char* const kInputModule = "LoopInputModule";

void post(const QString& name, const void* object = nullptr, const QVariantMap& info = {})
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(name, object, info);
}

// Brings the input view forward, where there is one.
void bringInputModuleForward()
{
    if (const std::shared_ptr<DEZedViewModule> module = DEZedViewModule::moduleWithIdentifier(kInputModule))
        module->orderFront();
    else
        DEZedModuleLayoutManager::sharedInstance().exposeViewModule(kInputModule);
}

loop::IEngineRef playbackEngine()
{
    const std::shared_ptr<Configuration> configuration = Configuration::configuration();
    return configuration ? configuration->getEngine() : loop::IEngineRef();
}

CURLRef fileURL(const QString& path)
{
    const QByteArray bytes = path.toUtf8();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), CFIndex(bytes.size()), false);
    if (!url)
        return CURLRef();
    CURLRef ref(url);
    // The Create call hands this function a reference of its own, which has to be released here
    // whatever the CURLRef holds.
    CFRelease(url);
    return ref;
}

// Gives an empty string for an empty reference, for one without a CFURL and for a path that does
// not fit the 4096 bytes with its end mark. stop() takes that as no file and skips the back end.
QString pathOf(const CURLRef& url)
{
    CFURLRef cf = url ? url->getCFURL() : nullptr;
    char path[4096] = {};
    if (!cf || !CFURLGetFileSystemRepresentation(cf, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return QString();
    return QString::fromUtf8(path);
}

// The report's text less a leading "error: " (any case).
QString messageWithoutPrefix(const char* message)
{
    QString text = QString::fromUtf8(message);
    // The prefix is 7 characters with its blank: "Error: no input" becomes "no input", while a
    // text without it stays whole.
    if (text.startsWith(QLatin1String("error: "), Qt::CaseInsensitive))
        text.remove(0, 7);
    return text;
}

} // namespace

// ---- RecordingEngine

RecordingEngine::RecordingEngine(void* failureContext)
    : m_failureContext(failureContext)
    , m_recordingEngine(new loop::CRecordManager(&RecordingManager::recordingFailureProc, failureContext))
{
    // This is the one reference that the destructor or recreateEngine gives back.
    m_recordingEngine->retain();
}

RecordingEngine::~RecordingEngine()
{
    if (m_recordingEngine)
        m_recordingEngine->release();
}

// Only the failure procedure and its context are handed to the new recorder. The old input set-up
// is not, which is why recreateGuts goes on to updateDevices.
void RecordingEngine::recreateEngine()
{
    loop::CRecordManager* old = m_recordingEngine;
    // Cleared before the new recorder is made: if that throws, the destructor finds null and does
    // not release the old one a second time.
    m_recordingEngine = nullptr;
    if (old)
        old->release();
    m_recordingEngine = new loop::CRecordManager(&RecordingManager::recordingFailureProc, m_failureContext);
    m_recordingEngine->retain();
}

// ---- set-up

RecordingManager::RecordingManager()
{
    setup();
}

RecordingManager::~RecordingManager()
{
    // The handlers added in setup() capture this, so none may stay registered once the object
    // goes.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // The back ends stop before the rows they record go.
    m_recordingEngines.clear();
}

QString RecordingManager::alertText(const QString& key) const
{
    // The key is also passed as the fallback text, so a missing translation shows the key's
    // English wording.
    return Foundation::Bundle::bundleForClass("RecordingManager")->localizedStringForKey(key, key);
}

// Failures take a round trip: notifyWithException posts a notification, and the handlers added
// here pick it up, stop the take where needed and show the alert. Other observers of the same
// names hear of the failure too. Each handler is registered under this, which lets the destructor
// remove them in one call.
void RecordingManager::setup()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const auto observe = [&](const char* name, std::function<void(const Foundation::Notification&)> handler) {
        center.addObserver(this, QString::fromLatin1(name), nullptr, std::move(handler));
    };
    observe("Failed to write AIF Session", [this](const auto&) {
        stop();
        displayErrorDialogWithString(alertText("Writing AIFF session failed!"));
    });
    observe("Input Device setup failed",
        [this](const Foundation::Notification& n) { deviceSetupFailed(n.userInfo().value("device")); });
    observe("Monitor Device setup failed",
        [this](const Foundation::Notification& n) { deviceSetupFailed(n.userInfo().value("device")); });
    observe("Device was removed", [this](const Foundation::Notification& n) {
        // A missing or empty "device" entry converts to an empty name, so the alert still appears,
        // only without naming the device.
        const QString name = n.userInfo().value("device").toMap().value("Name").toString();
        displayErrorDialogWithString(alertText("Device %@ was removed.").replace("%@", name));
    });
    observe("Unknown CoreAudio error", [this](const Foundation::Notification& n) {
        // The take has to be finished by the recorders that made it, so stop() comes before
        // recreateGuts replaces them.
        stop();
        displayErrorDialogWithString(
            alertText("Unknown Internal Situation: %@").replace("%@", n.userInfo().value("text").toString()));
        recreateGuts();
    });
    observe("Audio device config changed", [this](const Foundation::Notification& n) {
        hardwareConfigChanged(n.userInfo().value("restart").toBool());
    });
    observe("Did Change Sample Rate", [this](const auto&) { updateDevices(); });
    observe("Destination Doesn't exist", [this](const auto&) {
        displayErrorDialogWithString(
            alertText("Destination directory is not writable!\n(%@)").replace("%@", m_destinationDirectory));
    });
    observe("Will Remove Row", [this](const Foundation::Notification& n) {
        for (const std::shared_ptr<LoopRow>& row : m_armedRows)
            if (row.get() == n.object()) {
                disarmRow(row);
                break;
            }
    });
    center.addObserver(this, DEZedWindowControllerDidSetDocumentNotification, nullptr,
        [this](const Foundation::Notification& n) { documentDidChange(n.sender()); });
    observe("LoopDocumentDidRevert",
        [this](const Foundation::Notification& n) { documentDidRevert(n.sender()); });
    observe("Will Deactivate Model", [this](const auto&) { stop(); });
    observe("Did Select Pattern", [this](const auto&) { waveEditorChangedChannels(); });
}

void RecordingManager::recreateGuts()
{
    for (const auto& engine : m_recordingEngines)
        engine->recreateEngine();
    updateDevices();
}

// With restart the back ends are halted while the devices are looked up anew, and started again
// afterwards. Without it only the lookup runs, and no back end is stopped or started here.
void RecordingManager::hardwareConfigChanged(bool restart)
{
    if (restart)
        for (const auto& engine : m_recordingEngines)
            engine->engine()->stop();
    updateDevices();
    if (restart)
        for (const auto& engine : m_recordingEngines)
            engine->engine()->start();
}

void RecordingManager::deviceSetupFailed(const QVariant& device)
{
    displayErrorDialogWithString(alertText("Failure occurred when preparing the device %@")
                                     .replace("%@", device.toMap().value("Name").toString()));
}

// Takes the input device, the monitor and the rate from the controller's state, so
// m_deviceIDForInput has to be set before the call. With no row and a count of 2 the channels are
// 1 and 2.
void RecordingManager::setupEngineForRow(RecordingEngine& engine, const LoopRow* row, int channelCount)
{
    const std::vector<int> map = channelMap(row, channelCount);
    const std::vector<SInt32> channels(map.begin(), map.end());
    engine.engine()->setupInput(m_deviceIDForInput, channels.data(), UInt32(channels.size()), sampleRate(),
        m_deviceIDForMonitor, UInt16(m_channelForMonitor));
}

// ---- arming

void RecordingManager::armRow(const std::shared_ptr<LoopRow>& row)
{
    if (!row || isRowArmed(row))
        return;
    bringInputModuleForward();
    post("LoopWillArmRowNotification", row.get());
    // The row and its back end are appended as a pair, so that one index serves both lists.
    // disarmRow, meterValuesForRow and stop() rely on that.
    m_armedRows.push_back(row);
    row->setArmedForRecording(true);
    m_recordingEngines.push_back(std::make_unique<RecordingEngine>(this));

    const int channels = channelCountForRow(int(row->inputChannelCount()));
    // m_deviceIDForInput is one field for the whole controller and setupEngineForRow reads it, so
    // the row's own device goes in first. A device that does not support the current rate gives
    // way to the system default input.
    m_deviceIDForInput = deviceForUID(row->inputDevice());
    if (!deviceIDSupportsSampleRate(m_deviceIDForInput, float(sampleRate())))
        m_deviceIDForInput = defaultInputDeviceID();
    RecordingEngine& engine = *m_recordingEngines.back();
    setupEngineForRow(engine, row.get(), channels);
    engine.engine()->start();
    post("LoopDidArmRowNotification", row.get());
}

void RecordingManager::disarmRow(const std::shared_ptr<LoopRow>& row)
{
    // While a multitake is armed, a call for whatever row ends the multitake and brings the
    // earlier rows back. This does not recurse without end: disarmRows, called on the way, clears
    // m_multitake before it calls disarmRow again.
    if (isMultitakeArmed()) {
        disarmMultitake();
        return;
    }
    const auto found = row ? std::find(m_armedRows.begin(), m_armedRows.end(), row) : m_armedRows.end();
    if (found == m_armedRows.end())
        return;
    post("LoopWillDisarmRowNotification", row.get());
    // Taken before the erase, which makes found invalid. The same index picks the back end, whose
    // removal releases its recorder.
    const std::size_t index = std::size_t(found - m_armedRows.begin());
    m_armedRows.erase(found);
    if (index < m_recordingEngines.size())
        m_recordingEngines.erase(m_recordingEngines.begin() + std::ptrdiff_t(index));
    row->setArmedForRecording(false);
    post("LoopDidDisarmRowNotification", row.get());
}

void RecordingManager::disarmRows()
{
    // The multitake goes first: were m_multitake still set, disarmRow would turn to
    // disarmMultitake, which calls setArmedRows and through it this method again.
    m_multitakeArmed.clear();
    m_multitake = nullptr;
    // disarmRow erases from m_armedRows, so the loop walks a copy, which also keeps the rows alive
    // until the end.
    const std::vector<std::shared_ptr<LoopRow>> rows = m_armedRows;
    for (const auto& row : rows)
        disarmRow(row);
    // Drops a back end that has no row, such as the one bindToModel makes for an audio-editor
    // model without rows.
    m_recordingEngines.clear();
}

void RecordingManager::setDeviceIDForInput(
    AudioDeviceID device, unsigned numberChannels, unsigned startChannel, const std::shared_ptr<LoopRow>& row)
{
    m_deviceIDForInput = device;
    m_channelForInput = startChannel == 0 ? 1 : startChannel;
    // The device and start channel are stored and announced even when the row turns out not to be
    // armed; only the back end's set-up depends on that.
    post("RecordingConfigurationChanged");
    const auto found = row ? std::find(m_armedRows.begin(), m_armedRows.end(), row) : m_armedRows.end();
    const std::size_t index = std::size_t(found - m_armedRows.begin());
    if (found == m_armedRows.end() || index >= m_recordingEngines.size()) {
        post("LoopWillDisarmRowNotification", row.get());
        post("LoopDidDisarmRowNotification", row.get());
        return;
    }
    if (!deviceIDSupportsSampleRate(m_deviceIDForInput, float(sampleRate())))
        m_deviceIDForInput = defaultInputDeviceID();
    // numberChannels counts for ordinary models only: audio-editor models and armed multitakes use
    // m_numChannels instead.
    const int channels = channelCountForRow(int(numberChannels));
    setupEngineForRow(*m_recordingEngines[index], row.get(), channels);
}

// ---- record and stop

void RecordingManager::record()
{
    const std::shared_ptr<LoopModel> model = m_model.lock();
    LoopModelDocument* document = model ? model->document() : nullptr;
    // Without armed rows, a document is asked for a new row, which is armed here so that the loops
    // below have a back end to start. An audio-editor model got its back end in bindToModel, even
    // when it has no row, so nothing is armed for it.
    if (m_armedRows.empty()) {
        bringInputModuleForward();
        if (model && model->isAudioEditorModel()) {
            post("LoopDidArmRowNotification");
        } else if (document) {
            const std::shared_ptr<Foundation::Object> made = document->createRow();
            if (auto row = std::dynamic_pointer_cast<LoopRow>(made)) {
                armRow(row);
                post("LoopDidArmRowNotification", row.get());
            }
        }
    }
    if (const std::shared_ptr<AudioSection> section = multitakeSection()) {
        // Position 2, offset 5 and end 10 give a start of -3: the loop range becomes 0 to 13 and
        // the playhead goes to 10, while m_startBeat stays at -3. Position 8, offset 3 and end 12
        // give the range 5 to 12 and the playhead 5.
        const double start = section->position() - section->offset();
        const double end = section->endPosition();
        m_startBeat = start;
        if (model) {
            // A section whose offset reaches before the timeline's start keeps its length and
            // leaves the playhead at its end.
            model->setLoopRange(start < 0.0 ? BeatRange { 0.0, end - start } : BeatRange { start, end });
            post("Zoda Region Did Change", model.get());
        }
        if (document)
            document->setPlayhead(start < 0.0 ? end : start);
    } else {
        m_startBeat = document ? document->playhead() : 0.0;
    }
    float latencyMs = ZodiZerivazeriz::floatForKey(kRecordingLatencyKey);
    m_turnedLoopingOff = false;
    double maximumSeconds = 0.0;
    if (!m_explicitRecordPath.isEmpty() && model) {
        // The latency is in milliseconds and the preroll in beats, so a preroll worth 1.5 seconds
        // adds 1500. Only a take with an explicit path gets a maximum, the loop range in seconds;
        // other takes pass 0.
        latencyMs += float(1000.0 * model->beatsToSeconds(m_preroll, m_startBeat - m_preroll));
        maximumSeconds = model->beatsToSeconds(model->loopRangeEnd() - model->loopRangeStart(), m_startBeat);
    } else if (model && model->loopTransport() && takeDuration() == 0.0) {
        // Looping is on but takeDuration is 0, so the loop range has no length. Looping is
        // switched off for this take, and the flag makes stop() switch it on again.
        model->setLoopTransport(false);
        m_turnedLoopingOff = true;
    }
    const double take = takeDuration();
    for (std::size_t i = 0; i < m_recordingEngines.size(); ++i) {
        const QString path = deriveAndSetSessionFileNameForRow(i);
        const CURLRef url = path.isEmpty() ? CURLRef() : fileURL(path);
        if (!url) {
            displayErrorDialogWithString(alertText("Writing AIFF session failed!"));
            continue;
        }
        m_recordingEngines[i]->engine()->prepareTake(url, latencyMs, take, maximumSeconds);
    }
    // A loop of its own, so that no back end begins while a later one's file is still being named
    // and prepared; the rows would otherwise start apart by that time.
    for (const auto& engine : m_recordingEngines)
        engine->engine()->beginRecording();
    // Set only after the back ends were told to begin. The release store pairs with the acquire
    // load in isRecording, so a thread that reads true also sees what was written before it.
    m_recording.store(true, std::memory_order_release);
    post("Did Change Recording State", model.get());
}

void RecordingManager::stop()
{
    if (!isRecording())
        return;
    // Two passes: the stop request reaches every back end before the first take is finished, so no
    // row's request has to wait for another row's file.
    for (const auto& engine : m_recordingEngines)
        engine->engine()->requestWriterStop();
    for (const auto& engine : m_recordingEngines)
        engine->engine()->finishTake();
    // Cleared before the files are handed over, so code reached from there finds the recording
    // ended, and a nested stop() returns at once.
    m_recording.store(false, std::memory_order_release);
    for (std::size_t i = 0; i < m_recordingEngines.size(); ++i) {
        const QString path = pathOf(m_recordingEngines[i]->engine()->fileURL());
        if (path.isEmpty())
            continue;
        // A multitake's file goes straight to the coordinator. Otherwise i serves as the row's
        // index too, which holds because the back ends and m_armedRows run in parallel.
        if (m_multitake)
            m_multitake->addTakeFromURL(QUrl::fromLocalFile(path));
        else
            insertRecordedURL(path, i);
    }
    const std::shared_ptr<LoopModel> model = m_model.lock();
    post("Did Change Recording State", model.get());
    if (m_turnedLoopingOff && model)
        model->setLoopTransport(true);
    m_turnedLoopingOff = false;
}

// Despite its name, url is a plain local path. The start beat is put in as a float every time, but
// the model, row instance and url entries are added only when they are known, so a receiver has to
// cope without them.
void RecordingManager::insertRecordedURL(const QString& url, std::size_t rowIndex)
{
    const std::shared_ptr<LoopModel> model = m_model.lock();
    QVariantMap info;
    info.insert("section start", QVariant::fromValue(float(m_startBeat)));
    if (model)
        info.insert("model", QVariant::fromValue(static_cast<void*>(model.get())));
    if (model && rowIndex < m_armedRows.size()) {
        const std::shared_ptr<LoopPattern> sequence = model->mainSequence();
        // The main sequence keeps a row's instance under the index the row has in the model, so
        // that index is searched for first. Without a main sequence the loop does not run and the
        // entry is left out.
        for (std::uint32_t r = 0; sequence && r < model->numberOfRows(); ++r)
            if (model->rowAtIndex(r) == m_armedRows[rowIndex]) {
                if (auto instance = sequence->rowInstanceAtIndex(r))
                    info.insert("row instance", QVariant::fromValue(static_cast<void*>(instance.get())));
                break;
            }
    }
    if (!url.isEmpty())
        info.insert("url", QUrl::fromLocalFile(url));
    // Queued rather than posted, so that the receivers do not run in the middle of stop().
    // NoCoalescing matters when several rows stop together: their notifications share name and
    // object, and merging them would lose all files but one.
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(
        Foundation::Notification("Add AudioSource to Timeline", nullptr, info),
        Foundation::NotificationQueue::PostASAP, Foundation::NotificationQueue::NoCoalescing);
}

const float* RecordingManager::meterValuesForRow(const std::shared_ptr<LoopRow>& row, unsigned* channelCount)
{
    // A null or unarmed row leaves found at the end, which the first test below catches; the index
    // test covers an armed row without a back end. channelCount may be null in both outcomes.
    const auto found = row ? std::find(m_armedRows.begin(), m_armedRows.end(), row) : m_armedRows.end();
    const std::size_t index = std::size_t(found - m_armedRows.begin());
    if (found == m_armedRows.end() || index >= m_recordingEngines.size()) {
        if (channelCount)
            *channelCount = 0;
        return nullptr;
    }
    UInt32 count = 0;
    const float* values = m_recordingEngines[index]->engine()->meterValues(count);
    if (channelCount)
        *channelCount = count;
    return values;
}

void RecordingManager::setEngineMute(bool mute)
{
    const loop::IEngineRef engine = playbackEngine();
    if (!engine)
        return;
    engine->setMasterMute(mute);
    // Remembered only once an engine has taken the setting, so isEngineMute does not report a mute
    // that was not applied.
    m_muted = mute;
}

// ---- failures

void RecordingManager::recordingFailureProc(rurize::CException* report, void* context)
{
    // Ownership is taken before the checks, so the report is freed even when there is no context.
    // The lambda holds a share of it, which keeps the report alive until the main thread has read
    // it.
    std::shared_ptr<rurize::CException> owned(report);
    auto* manager = static_cast<RecordingManager*>(context);
    if (!manager || !owned)
        return;
    // The controller lives and dies on the main thread; the token tells whether it still does
    // when the report arrives there.
    std::weak_ptr<int> alive = manager->m_alive;
    Foundation::runOnMainThread(
        [manager, alive, owned] {
            if (alive.lock())
                manager->notifyWithException(*owned);
        },
        false);
}

void RecordingManager::notifyWithException(const rurize::CException& report)
{
    const std::int32_t code = report.getError();
    switch (code) {
    case loop::CRecordManager::kFailureHandingInput:
    case loop::CRecordManager::kFailureWriter:
        post("Failed to write AIF Session");
        break;
    case loop::CRecordManager::kFailureDeviceGone: {
        // The report carries the removed device's ID in its first four bytes; the text copy of
        // a report ends at a zero byte, so an ID cut short there names the input device, the
        // one the back end watches.
        AudioDeviceID device = 0;
        std::memcpy(&device, report.getMessage(), sizeof device);
        // The ID does not tell the direction, so the device is looked up as an output first and
        // then as an input.
        QVariantMap properties = propertiesForDeviceID(device, false);
        if (properties.isEmpty())
            properties = propertiesForDeviceID(device, true);
        if (properties.isEmpty())
            properties = propertiesForDeviceID(m_deviceIDForInput, true);
        post("Device was removed", nullptr, { { "device", properties } });
        break;
    }
    case loop::CRecordManager::kFailureInputSetup:
        post("Input Device setup failed", nullptr,
            { { "device", propertiesForDeviceID(m_deviceIDForInput, true) } });
        break;
    case loop::CRecordManager::kFailureMonitorSetup:
        post("Monitor Device setup failed", nullptr,
            { { "device", propertiesForDeviceID(m_deviceIDForMonitor, false) } });
        break;
    case 6:
        post("Monitoring failed");
        break;
    case loop::CRecordManager::kFailureHardReset:
        // Both device-change reports end in hardwareConfigChanged; this one has it stop the back
        // ends before the update and start them after it.
        post("Audio device config changed", nullptr, { { "restart", true } });
        break;
    case loop::CRecordManager::kFailureHardwareChanged:
        post("Audio device config changed", nullptr, { { "restart", false } });
        break;
    default:
        // The leading line break puts the report's text on a line of its own, below the "Unknown
        // Internal Situation:" wording that the handler in setup() fills in.
        post("Unknown CoreAudio error", nullptr,
            { { "text", QStringLiteral("\n") + messageWithoutPrefix(report.getMessage()) } });
        break;
    }
}

void RecordingManager::displayErrorDialogWithString(const QString& message)
{
    const std::shared_ptr<LoopModel> model = m_model.lock();
    LoopModelDocument* document = model ? model->document() : nullptr;
    // A dynamic_cast of null gives null, so a missing model, document or window, or a main window
    // object of another type, leaves the alert without a parent window but still shown through the
    // same call.
    auto* controller = dynamic_cast<AppKit::WindowController*>(document ? document->mainWindow() : nullptr);
    AppKit::Alert alert;
    alert.setMessageText(alertText("Recording Alert"));
    alert.setInformativeText(message);
    alert.addButtonWithTitle(alertText("OK"));
    alert.beginSheetModalForWindow(controller ? controller->window() : nullptr, nullptr, nullptr);
}
