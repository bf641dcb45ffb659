#pragma once
// RecordingManager: the recording controller. It answers whether a recording runs, and (in
// RecordingManager+Devices.cpp) lists and describes the devices that can record or monitor,
// chooses the input and monitor devices from the preferences and gives new rows their recording
// defaults. Main thread, except isRecording.

#include <CoreAudio/AudioHardware.h>
#include <Foundation/Object.h>

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class AudioSection;
class LoopModel;
class LoopRow;
class MulticlipTimelineCoordinator;
class QAction;
class QMenu;

namespace rurize
{
class CException;
}
namespace loop
{
class CRecordManager;
}

// The back end of one armed row: it owns its recorder, which reports failures to the shared
// controller (through RecordingManager::recordingFailureProc). Main thread.
class RecordingEngine
{
public:
    explicit RecordingEngine(void* failureContext);
    ~RecordingEngine();
    RecordingEngine(const RecordingEngine&) = delete;
    RecordingEngine& operator=(const RecordingEngine&) = delete;
    // Deletes the back end and makes a new one the same way.
    void recreateEngine();
    loop::CRecordManager* engine() const { return m_recordingEngine; }

private:
    void* m_failureContext;
    loop::CRecordManager* m_recordingEngine = nullptr; // owned, not shared
};

class RecordingManager : public Foundation::Object
{
public:
    // Device ID to the device's property dictionary for one direction, in ID order.
    using DeviceDictionary = std::map<AudioDeviceID, QVariantMap>;

    // Made on first use (any thread). After destroySharedInstance it answers null for good.
    static std::shared_ptr<RecordingManager> sharedInstance();
    static void destroySharedInstance();
    // Whether the shared controller records; false once it is destroyed.
    static bool sharedIsRecording();
    // Tests: destroys the shared controller and lets the next sharedInstance make a new one.
    static void resetSharedInstanceForTesting();

    RecordingManager();
    ~RecordingManager() override;

    // Any thread.
    bool isRecording() const { return m_recording.load(std::memory_order_acquire); }
    void setRecordingForTesting(bool recording) { m_recording.store(recording, std::memory_order_release); }

    // The multitake section's source rate while a multitake is armed; else the playback
    // engine's rate, 44100 without an engine.
    double sampleRate() const;

    // --- Rows and session files ---

    // The bound model (not kept alive by the controller). Binding another model disarms every
    // row first.
    std::shared_ptr<LoopModel> model() const { return m_model.lock(); }
    // Stops a running recording first, so its files reach the old model's timeline.
    void bindToModel(const std::shared_ptr<LoopModel>& model);
    // A window controller set its document (DEZedWindowControllerDidSetDocumentNotification,
    // posted with the controller as shared sender): binds the model of the sender's document,
    // else of the open document, else the current model when it has a document. A document that
    // holds no model (see LoopModelOwner) unbinds.
    void documentDidChange(const std::shared_ptr<Foundation::Object>& sender);
    // "LoopDocumentDidRevert" (the document as shared sender): binds the document's model.
    void documentDidRevert(const std::shared_ptr<Foundation::Object>& document);
    // Armed rows in arming order. Arming posts "LoopWillArmRowNotification" and
    // "LoopDidArmRowNotification", disarming the two disarm notifications (object: the row);
    // nil or an armed row (an unarmed one for disarmRow) changes nothing.
    const std::vector<std::shared_ptr<LoopRow>>& armedRows() const { return m_armedRows; }
    bool isRowArmed(const std::shared_ptr<LoopRow>& row) const;
    void armRow(const std::shared_ptr<LoopRow>& row);
    void disarmRow(const std::shared_ptr<LoopRow>& row);
    void disarmRows();
    // Disarms every row, then arms the given ones in order.
    void setArmedRows(std::vector<std::shared_ptr<LoopRow>> rows);

    // A multitake records the coordinator's section on its row, in place of the armed rows, which
    // come back with disarmMultitake (a disarmRow while it is armed disarms it). Arming sets the
    // model's loop range to the section (from max(0, position - offset) to its end); the row
    // records as many channels as the section's source has, at the source's rate.
    void armMultitake(const std::shared_ptr<MulticlipTimelineCoordinator>& coordinator);
    void disarmMultitake();
    bool isMultitakeArmed() const { return m_multitake != nullptr; }
    // Audio-editor models ("Did Select Pattern"): the channel count follows the document's
    // source, the input device the first armed row's, and every back end is set up again.
    void waveEditorChangedChannels();
    int numberOfChannels() const { return m_numChannels; }
    // `count` channel numbers (from 1): the row's own list where it has an entry, else i + 1.
    static std::vector<int> channelMap(const LoopRow* row, int count);

    // A path every row records to, in place of the derived session files; empty for none.
    void setRecordPath(const QString& path) { m_explicitRecordPath = path; }
    QString currentDestinationPath() const
    {
        return m_explicitRecordPath.isEmpty() ? m_filePath : m_explicitRecordPath;
    }
    // The session file of armed row `rowIndex`: "Default Recording Path"/(document name)/
    // (localized "RecordingFmt" with the row name) k.aiff, with the first k from 1 whose file does
    // not exist yet; the folder is made. Empty when the folder cannot be made.
    QString deriveAndSetSessionFileNameForRow(std::size_t rowIndex);
    QString destinationDirectory() const { return m_destinationDirectory; }
    // Seconds of the model's loop range; 0 while looping is off or the range is empty.
    double takeDuration() const;

    // --- Recording ---

    // Starts recording on every armed row (arming a new row of the document when none is):
    // one session file each, written from the next input cycle. "Did Change Recording State".
    void record();
    // Writes out and closes every session file and hands each to the timeline.
    void stop();
    void toggleRecordStop() { isRecording() ? stop() : record(); }
    double startBeat() const { return m_startBeat; }
    void setPreroll(double beats) { m_preroll = beats; }
    double preroll() const { return m_preroll; }
    void setPostroll(double beats) { m_postroll = beats; }
    double postroll() const { return m_postroll; }
    // Queues "Add AudioSource to Timeline" for the file of armed row rowIndex.
    void insertRecordedURL(const QString& url, std::size_t rowIndex);
    // Decibels per channel of the row's back end since the last read (reading clears them);
    // null and a count of 0 for a row that is not armed.
    const float* meterValuesForRow(const std::shared_ptr<LoopRow>& row, unsigned* channelCount);
    // The playback engine's master mute; without an engine nothing changes.
    void setEngineMute(bool mute);
    bool isEngineMute() const { return m_muted; }
    // The input device, start channel and channel count of one armed row; a row that is not
    // armed (or has no back end) gets the two disarm notifications instead.
    void setDeviceIDForInput(AudioDeviceID device, unsigned numberChannels, unsigned startChannel,
        const std::shared_ptr<LoopRow>& row);
    std::size_t engineCount() const { return m_recordingEngines.size(); }

    // --- Failures ---

    // The back ends' failure procedure: any thread. Takes the report (a heap CException of type
    // 254) and hands it to the main thread, where notifyWithException turns it into a
    // notification.
    static void recordingFailureProc(rurize::CException* report, void* context);
    // Main thread: the notification for the report's code ("error").
    void notifyWithException(const rurize::CException& report);
    // A sheet on the document's window: the localized title "Recording Alert", one "OK" button;
    // the message is shown as it stands.
    void displayErrorDialogWithString(const QString& message);

    // --- Devices (RecordingManager+Devices.cpp) ---

    // The system defaults; 0 when they cannot be read.
    static AudioDeviceID defaultInputDeviceID();
    static AudioDeviceID defaultMonitorDeviceID();
    // The preference "Input Device Name" ("Monitor Device Name") when it is a string, else the
    // UID of the system default device.
    static QString userDefaultInputUID();
    static QString userDefaultMonitorUID();
    // The channel list of new rows ("RecordingInputChannelMap"), validated; channels count from 1.
    static QVariantList defaultInputChannelsArray();
    static void setDefaultInputChannelsArray(const QVariant& channels);
    // The list itself when it is a list of numbers only, else 1 to 6.
    static QVariantList validateInputChannels(const QVariant& channels);
    // Null (a null QString) when the UID cannot be read.
    static QString UIDforDevice(AudioDeviceID device);
    // 0 for an empty UID (without asking the device layer) and for a UID no device has.
    static AudioDeviceID deviceForUID(const QString& uid);
    // "" for pair 0, else the channel abbreviation and "n & n+1".
    static QString stringForStereoPair(unsigned pair);
    static QString stringForDeviceName(const QString& name, unsigned pair);
    // As stringForDeviceName, indented by two blanks for a pair item.
    static QString menuTitleForDeviceName(const QString& name, unsigned pair);
    // The device dictionary a menu item stands for: its own represented object, or that of the
    // nearest earlier item that has one (a pair item under its device); an empty map for none.
    static QVariantMap deviceDictionaryForMenuItem(const QAction* item);
    // The first channels of the pairs a device of `channels` channels offers; mono steps by one.
    static QVariantList stereoPairs(unsigned channels, bool mono);
    static QString formatIDDescription(UInt32 formatID);
    static QString formatFlagsDescription(UInt32 flags);

    // Devices usable at `rate` (0: every readable device; NaN counts as not 0).
    DeviceDictionary inputDevicesForSampleRate(float rate) const;
    DeviceDictionary monitorDevicesForSampleRate(float rate) const;
    DeviceDictionary inputDevices() const { return inputDevicesForSampleRate(float(sampleRate())); }
    DeviceDictionary monitorDevices() const { return monitorDevicesForSampleRate(float(sampleRate())); }
    const DeviceDictionary& currentInputDevices() const { return m_inputDevices; }
    const DeviceDictionary& currentMonitorDevices() const { return m_monitorDevices; }
    // Whether one of the device's available rate ranges holds `rate`; false when unreadable.
    static bool deviceIDSupportsSampleRate(AudioDeviceID device, float rate);
    // The first device of a fresh dictionary whose "Name" is `name`; 0 for none.
    AudioDeviceID deviceIDForName(const QString& name, bool input) const;
    // The device's property dictionary for one direction; empty when its format or name cannot
    // be read.
    QVariantMap propertiesForDeviceID(AudioDeviceID device, bool isInput) const;
    // Fills the menu with one item per device of the current dictionary (tag 1, the property
    // dictionary as represented object).
    void updateMenu(QMenu* menu, bool isInput) const;
    // Rebuilds both dictionaries, chooses the devices again and announces the change
    // ("RecordingConfigurationChanged", queued).
    void updateDevices();
    // Chooses the input and monitor devices from the current ones and the preferences.
    void selectDevices();

    // The input device and the first channel of its pair (from 1; 0 is stored as 1). A device
    // that does not support the rate is replaced by the system default input. Every back end is
    // set up again with its row's channels, except while a recording runs: a take keeps the
    // device it started on.
    void setDeviceIDForInput(AudioDeviceID device, unsigned stereoPair, AudioDeviceID monitor);
    AudioDeviceID deviceIDForInput() const { return m_deviceIDForInput; }
    unsigned channelForInput() const { return m_channelForInput; }
    // The monitor device (0: no monitoring) and its first channel (0 is stored as 1), for every
    // back end.
    void setDeviceIDForMonitor(AudioDeviceID device, unsigned stereoPair);
    AudioDeviceID deviceIDForMonitor() const { return m_deviceIDForMonitor; }
    unsigned channelForMonitor() const { return m_channelForMonitor; }
    bool getMonoMode() const { return m_monoMode; }
    void setMonoMode(bool mono);

private:
    static std::shared_ptr<LoopModel> modelOfDocument(const Foundation::Object* document);
    DeviceDictionary devicesForSampleRate(float rate, bool input) const;
    void setup();
    void recreateGuts();
    void setupEngineForRow(RecordingEngine& engine, const LoopRow* row, int channelCount);
    // The channel count of a newly armed row: the model's for audio-editor models and multitakes.
    int channelCountForRow(int given) const;
    std::shared_ptr<AudioSection> multitakeSection() const;
    QString alertText(const QString& key) const;
    void deviceSetupFailed(const QVariant& device);
    void hardwareConfigChanged(bool restart);

    std::atomic<bool> m_recording { false };
    std::weak_ptr<LoopModel> m_model;
    std::vector<std::shared_ptr<LoopRow>> m_armedRows;
    QString m_destinationDirectory;
    QString m_explicitRecordPath;
    QString m_filePath;
    DeviceDictionary m_inputDevices;
    DeviceDictionary m_monitorDevices;
    AudioDeviceID m_deviceIDForInput = 0;
    unsigned m_channelForInput = 1;
    AudioDeviceID m_deviceIDForMonitor = 0;
    unsigned m_channelForMonitor = 1;
    bool m_monoMode = false;

    std::vector<std::unique_ptr<RecordingEngine>> m_recordingEngines; // index-parallel to m_armedRows
    double m_startBeat = 0.0;
    double m_preroll = 0.0;
    double m_postroll = 0.0;
    bool m_turnedLoopingOff = false;
    bool m_muted = false;
    int m_numChannels = 2;
    std::shared_ptr<MulticlipTimelineCoordinator> m_multitake;
    std::vector<std::shared_ptr<LoopRow>> m_multitakeArmed; // the rows a multitake replaced
    int m_multitakePreviousChannelTag = 2;
    // Reports queued for the main thread reach this controller only while it lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
