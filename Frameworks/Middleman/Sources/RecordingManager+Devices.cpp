// The devices that can record or monitor, their descriptions, the choice of input and monitor
// devices from the preferences, and the recording defaults of new rows. Device-layer failures
// never raise here: they leave a device out or answer 0, null or false.
#include "CRecordManager.h"
#include "RecordingManager.h"

#include <LoopRow.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Menu.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/NotificationQueue.h>
#include <Tessakit/DEZedControls.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

const QString kChannelMapKey = QStringLiteral("RecordingInputChannelMap");
const QString kConfigurationChanged = QStringLiteral("RecordingConfigurationChanged");

QString localized(const QString& key)
{
    return Foundation::Bundle::mainBundle()->localizedStringForKey(key, QString(""));
}

// A failed read gives 0, which the selection code below takes as "no device".
AudioDeviceID systemDevice(AudioHardwarePropertyID property)
{
    AudioDeviceID device = 0;
    UInt32 size = sizeof(device);
    return AudioHardwareGetProperty(property, &size, &device) == noErr ? device : 0;
}

// A CF string property of a device, handed over to Qt; null when it cannot be read.
QString deviceString(AudioDeviceID device, UInt32 channel, bool input, AudioDevicePropertyID property)
{
    CFStringRef value = nullptr;
    UInt32 size = sizeof(value);
    if (AudioDeviceGetProperty(device, channel, input, property, &size, &value) != noErr || !value)
        return QString();
    QString text = Foundation::toQString(value);
    // The property read hands over a reference of its own, so it is released once the text has
    // been converted.
    CFRelease(value);
    return text;
}

std::vector<AudioStreamID> streamsOf(AudioDeviceID device, bool input)
{
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(device, 0, input, kAudioDevicePropertyStreams, &size, nullptr) != noErr)
        return {};
    // The size is asked first and the list read second, and streams may go away in between. The
    // resize after the read keeps only the entries really written, so no zero IDs trail at the
    // end.
    std::vector<AudioStreamID> streams(size / sizeof(AudioStreamID));
    size = UInt32(streams.size() * sizeof(AudioStreamID));
    if (streams.empty()
        || AudioDeviceGetProperty(device, 0, input, kAudioDevicePropertyStreams, &size, streams.data())
            != noErr)
        return {};
    streams.resize(size / sizeof(AudioStreamID));
    return streams;
}

std::vector<AudioDeviceID> audioDevices()
{
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != noErr || size == 0)
        return {};
    std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
    size = UInt32(devices.size() * sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()) != noErr)
        return {};
    // As in streamsOf, the second call may report fewer bytes than the first; the list shrinks to
    // what was filled in.
    devices.resize(size / sizeof(AudioDeviceID));
    return devices;
}

} // namespace

AudioDeviceID RecordingManager::defaultInputDeviceID()
{
    return systemDevice(kAudioHardwarePropertyDefaultInputDevice);
}

AudioDeviceID RecordingManager::defaultMonitorDeviceID()
{
    return systemDevice(kAudioHardwarePropertyDefaultOutputDevice);
}

// Despite its key's name the preference holds a UID: selectDevices passes the same value to
// deviceForUID. A stored string is returned without checking that the device is present; the
// system default answers only when the value is absent or of another type.
QString RecordingManager::userDefaultInputUID()
{
    const QVariant name = ZodiZerivazeriz::objectForKey(kInputDeviceNameKey);
    if (name.typeId() == QMetaType::QString)
        return name.toString();
    return UIDforDevice(defaultInputDeviceID());
}

QString RecordingManager::userDefaultMonitorUID()
{
    const QVariant name = ZodiZerivazeriz::objectForKey(kMonitorDeviceNameKey);
    if (name.typeId() == QMetaType::QString)
        return name.toString();
    return UIDforDevice(defaultMonitorDeviceID());
}

QVariantList RecordingManager::defaultInputChannelsArray()
{
    // Checked on reading as well as on writing, so a missing or foreign preference value comes out
    // as the default map.
    return validateInputChannels(ZodiZerivazeriz::objectForKey(kChannelMapKey));
}

void RecordingManager::setDefaultInputChannelsArray(const QVariant& channels)
{
    ZodiZerivazeriz::setArray(validateInputChannels(channels), kChannelMapKey);
}

QVariantList RecordingManager::validateInputChannels(const QVariant& channels)
{
    const auto isNumber = [](const QVariant& value) {
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
            return true;
        default:
            return false;
        }
    };
    // All or nothing: a single entry that is not a number replaces the whole list with 1 to 6. An
    // empty list passes, because all_of holds for no elements, and is returned empty. Only the
    // types are checked, not the values.
    if (channels.typeId() == QMetaType::QVariantList) {
        const QVariantList list = channels.toList();
        if (std::all_of(list.begin(), list.end(), isNumber))
            return list;
    }
    return { 1, 2, 3, 4, 5, 6 };
}

QString RecordingManager::UIDforDevice(AudioDeviceID device)
{
    // Asked with input false for input devices too, since the UID belongs to the device as a whole
    // and not to one direction.
    return deviceString(device, 0, false, kAudioDevicePropertyDeviceUID);
}

AudioDeviceID RecordingManager::deviceForUID(const QString& uid)
{
    if (uid.isEmpty())
        return 0;
    CFStringRef text = Foundation::createCFString(uid);
    AudioDeviceID device = 0;
    // The translation carries addresses: the property reads the CFStringRef through the first and
    // writes the ID through the third. That is why the result lands in device while size describes
    // the translation itself, and why text may be released only after the call.
    AudioValueTranslation translation { &text, UInt32(sizeof(text)), &device, UInt32(sizeof(device)) };
    UInt32 size = sizeof(translation);
    const OSStatus status = AudioHardwareGetProperty(kAudioHardwarePropertyDeviceForUID, &size, &translation);
    CFRelease(text);
    return status == noErr ? device : 0;
}

// A pair is named by its first channel, counted from 1: pair 3 reads "3 & 4" after the
// abbreviation. 0 stands for the device without a pair and gives an empty string, which
// stringForDeviceName relies on to show the bare name.
QString RecordingManager::stringForStereoPair(unsigned pair)
{
    if (pair == 0)
        return QString("");
    return QStringLiteral("%1 %2 & %3").arg(localized("ChannelAbbrev")).arg(pair).arg(pair + 1);
}

QString RecordingManager::stringForDeviceName(const QString& name, unsigned pair)
{
    if (pair == 0)
        return name.isNull() ? QString("") : name;
    return name + QStringLiteral(" -- ") + stringForStereoPair(pair);
}

QString RecordingManager::menuTitleForDeviceName(const QString& name, unsigned pair)
{
    const QString title = stringForDeviceName(name, pair);
    // Titles with a pair are indented so that they read as children of the device title.
    return pair == 0 ? title : QStringLiteral("  ") + title;
}

// Finds the device an item belongs to. An item with its own dictionary answers that; one with tag
// 0 and no dictionary answers an empty map; one with another tag and no dictionary takes the
// dictionary of the nearest item above it that has one. The order of the menu therefore carries
// meaning: such items must follow their device.
QVariantMap RecordingManager::deviceDictionaryForMenuItem(const QAction* item)
{
    if (!item)
        return {};
    const QVariant own = AppKit::representedObject(item);
    if (own.isValid() || item->property("tag").toInt() == 0)
        return own.toMap();
    const auto* menu = qobject_cast<const QMenu*>(item->parent());
    if (!menu)
        return {};
    const QList<QAction*> items = menu->actions();
    // An item that is not among the menu's actions has index -1, so the walk starts at -2 and ends
    // at once.
    for (qsizetype i = items.indexOf(const_cast<QAction*>(item)) - 1; i >= 0; --i) {
        const QVariant earlier = AppKit::representedObject(items[i]);
        if (earlier.isValid())
            return earlier.toMap();
    }
    return {};
}

// Lists the first channel of each choice, from 1. Stereo with 4 channels gives 1, 3; with 5 it
// gives 1, 3 and then 4, so that channel 5 can be reached through the overlapping pair 4 & 5. Mono
// with 3 channels gives 1, 2, 3. A single channel in stereo gives an empty list.
QVariantList RecordingManager::stereoPairs(unsigned channels, bool mono)
{
    const long step = mono ? 1 : 2;
    const long count = long(channels);
    QVariantList pairs;
    for (long first = 1; first < count - step + 2; first += step)
        pairs.append(qulonglong(first));
    // An odd channel left over pairs with the one before it.
    if (count % 2 == 1 && count > 1 && step == 2)
        pairs.append(qulonglong(count - 1));
    return pairs;
}

QString RecordingManager::formatIDDescription(UInt32 formatID)
{
    switch (formatID) {
    case kAudioFormatLinearPCM:
        return QStringLiteral("PCM");
    case kAudioFormatAC3:
        return QStringLiteral("AC-3");
    case kAudioFormat60958AC3:
        return QStringLiteral("AC-3 (IEC 60958)");
    case kAudioFormatMPEGLayer1:
        return QStringLiteral("MPEG Layer 1");
    case '.mp2':
        return QStringLiteral("MPEG Layer 2");
    case '.mp3':
        return QStringLiteral("MPEG Layer 3");
    case 'ima4':
        return QStringLiteral("Vardane IMA ADPCM");
    case kAudioFormatMPEG4AAC:
    case kAudioFormatMPEG4CELP:
    case kAudioFormatMPEG4HVXC:
    case kAudioFormatMPEG4TwinVQ:
        return QStringLiteral("MPEG-4");
    default:
        return localized("Unknown");
    }
}

QString RecordingManager::formatFlagsDescription(UInt32 flags)
{
    // Float, signed and non-interleaved are independent bits, tested one by one. Signedness is
    // named only when its bit is set, so an unsigned integer format reads just as an integer one.
    QString text = localized((flags & kAudioFormatFlagIsFloat) ? "FloatingPoint" : "Integer");
    if (flags & kAudioFormatFlagIsSignedInteger)
        text += QStringLiteral(", ") + localized("Signed");
    text += QStringLiteral(", ")
        + localized((flags & kAudioFormatFlagIsNonInterleaved) ? "NonInterleaved" : "Interleaved");
    return text;
}

RecordingManager::DeviceDictionary RecordingManager::inputDevicesForSampleRate(float rate) const
{
    return devicesForSampleRate(rate, true);
}

RecordingManager::DeviceDictionary RecordingManager::monitorDevicesForSampleRate(float rate) const
{
    return devicesForSampleRate(rate, false);
}

// A rate of 0 means any rate. A device whose format or name cannot be read for the asked direction
// yields empty properties and is left out, which is how one list comes to hold inputs and the
// other monitors.
RecordingManager::DeviceDictionary RecordingManager::devicesForSampleRate(float rate, bool input) const
{
    DeviceDictionary devices;
    for (AudioDeviceID device : audioDevices()) {
        // NaN is not 0: such a rate is asked of the device and matches none.
        if (!(rate == 0.0f) && !deviceIDSupportsSampleRate(device, rate))
            continue;
        QVariantMap properties = propertiesForDeviceID(device, input);
        if (!properties.isEmpty())
            devices.emplace(device, std::move(properties));
    }
    return devices;
}

// True when the rate lies in one of the device's ranges, both ends included; a fixed rate is a
// range whose ends are equal, such as 44100 to 44100. Here 0 has no special meaning, unlike in
// devicesForSampleRate. A failed read counts as unsupported.
bool RecordingManager::deviceIDSupportsSampleRate(AudioDeviceID device, float rate)
{
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(
            device, 0, false, kAudioDevicePropertyAvailableNominalSampleRates, &size, nullptr)
            != noErr
        || size < sizeof(AudioValueRange))
        return false;
    std::vector<AudioValueRange> ranges(size / sizeof(AudioValueRange));
    size = UInt32(ranges.size() * sizeof(AudioValueRange));
    if (AudioDeviceGetProperty(
            device, 0, false, kAudioDevicePropertyAvailableNominalSampleRates, &size, ranges.data())
        != noErr)
        return false;
    ranges.resize(size / sizeof(AudioValueRange));
    for (const AudioValueRange& range : ranges)
        if (range.mMinimum <= rate && rate <= range.mMaximum)
            return true;
    return false;
}

AudioDeviceID RecordingManager::deviceIDForName(const QString& name, bool input) const
{
    // Queries the devices anew instead of using the cached lists, and considers only those that
    // support the current rate. When two devices share a name, the first in the dictionary's order
    // wins.
    for (const auto& [device, properties] : devicesForSampleRate(float(sampleRate()), input))
        if (properties.value("Name").toString() == name)
            return device;
    return 0;
}

QVariantMap RecordingManager::propertiesForDeviceID(AudioDeviceID device, bool isInput) const
{
    AudioStreamBasicDescription format {};
    UInt32 size = sizeof(format);
    // The physical format is the first test of whether the device serves this direction; an empty
    // map tells devicesForSampleRate to drop it.
    if (AudioDeviceGetProperty(device, 0, isInput, kAudioStreamPropertyPhysicalFormat, &size, &format)
        != noErr)
        return {};
    const QString name = deviceString(device, 0, isInput, kAudioDevicePropertyDeviceNameCFString);
    if (name.isNull())
        return {};

    // Channel names are asked of the device by channel number from 1, stream after stream.
    unsigned channels = 0;
    QVariantList channelNames;
    for (AudioStreamID stream : streamsOf(device, isInput)) {
        AudioStreamBasicDescription streamFormat {};
        UInt32 streamSize = sizeof(streamFormat);
        if (AudioStreamGetProperty(stream, 0, kAudioStreamPropertyPhysicalFormat, &streamSize, &streamFormat)
            != noErr)
            continue;
        // Stream formats count their own channels, while names go by device channel, so the
        // channels of earlier streams are added. With two stereo streams the second one asks for
        // channels 3 and 4.
        for (UInt32 i = 1; i <= streamFormat.mChannelsPerFrame; ++i) {
            const QString channelName
                = deviceString(device, channels + i, isInput, kAudioDevicePropertyChannelNameCFString);
            // A channel without a name still takes a place, so that entry i keeps describing the
            // i-th channel counted.
            channelNames.append(channelName.isNull() ? QString("") : channelName);
        }
        channels += streamFormat.mChannelsPerFrame;
    }

    QVariantMap properties;
    properties["ID"] = qulonglong(device);
    properties["Name"] = name;
    properties["Sample Rate"] = format.mSampleRate;
    properties["Format ID"] = qulonglong(format.mFormatID);
    properties["Format Flags"] = qulonglong(format.mFormatFlags);
    properties["Bits Per Channel"] = qulonglong(format.mBitsPerChannel);
    properties["UID String"] = UIDforDevice(device);
    properties["Channels Per Frame"] = channels;
    properties["Channel Names"] = channelNames;
    // Mono mode splits only the inputs into single channels; monitor devices are offered in pairs
    // whatever the mode.
    properties["Stereo Pairs"] = stereoPairs(channels, isInput && m_monoMode);
    properties["Format ID Desc"] = formatIDDescription(format.mFormatID);
    properties["Format Flags Desc"] = formatFlagsDescription(format.mFormatFlags);
    return properties;
}

// Adds one item per device from the lists that updateDevices last filled, without asking the
// hardware. Each item carries the whole property dictionary, so deviceDictionaryForMenuItem can
// answer from the item itself.
void RecordingManager::updateMenu(QMenu* menu, bool isInput) const
{
    if (!menu)
        return;
    AppKit::setAutoenablesItems(menu, false);
    for (const auto& [device, properties] : isInput ? m_inputDevices : m_monitorDevices) {
        QAction* item = AppKit::addMenuItem(menu, properties.value("Name").toString());
        item->setEnabled(true);
        item->setProperty("tag", 1);
        AppKit::setRepresentedObject(item, properties);
    }
}

void RecordingManager::updateDevices()
{
    // Both lists must be fresh before selectDevices runs, because it falls back to their first
    // entries.
    m_inputDevices = inputDevices();
    m_monitorDevices = monitorDevices();
    selectDevices();
    // Queued rather than posted at once, so observers hear of the change after the new selection
    // is in place and this call has moved on.
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(
        Foundation::Notification(kConfigurationChanged, static_cast<const void*>(nullptr)),
        Foundation::NotificationQueue::PostASAP);
}

void RecordingManager::selectDevices()
{
    const float rate = float(sampleRate());
    // The input has to come first. setDeviceIDForInput overwrites the monitor device with the 0
    // passed here, so the second pass finds no current monitor and chooses one from the
    // preferences. In the other order the monitor just chosen would be lost. For the same reason
    // the current device is read inside the loop.
    for (const bool input : { true, false }) {
        const AudioDeviceID current = input ? m_deviceIDForInput : m_deviceIDForMonitor;
        // A device in use that supports the rate is kept and the preferences are not consulted.
        if (current != 0 && deviceIDSupportsSampleRate(current, rate)) {
            // An even first channel would pair across two pairs: take the pair below it.
            if (input && !m_monoMode && m_channelForInput % 2 == 0)
                setDeviceIDForInput(current, m_channelForInput - 1, 0);
            continue;
        }
        const QString name
            = ZodiZerivazeriz::stringForKey(input ? kInputDeviceNameKey : kMonitorDeviceNameKey);
        if (name == "None") {
            setDeviceIDForMonitor(0, 1);
            continue;
        }
        AudioDeviceID device = 0;
        unsigned pair = 1;
        if (!name.isEmpty() && name != "Default") {
            device = deviceForUID(name);
            // A negative stored channel is raised to 0 before the conversion, which would
            // otherwise turn it into a huge unsigned number; the setters then take 0 as channel 1.
            pair = unsigned(std::max<std::int64_t>(
                0, ZodiZerivazeriz::intForKey(input ? kInputDeviceChannelKey : kMonitorDeviceChannelKey)));
        } else {
            device = deviceForUID(input ? userDefaultInputUID() : userDefaultMonitorUID());
        }
        const DeviceDictionary& listed = input ? m_inputDevices : m_monitorDevices;
        const AudioDeviceID first = listed.empty() ? 0 : listed.begin()->first;
        // The stored device is not attached, so its channel means nothing for the replacement: the
        // first listed device is taken with channel 1. With an empty list the ID stays 0.
        if (device == 0) {
            device = first;
            pair = 1;
        } else if (!deviceIDSupportsSampleRate(device, rate)) {
            device = first;
        }
        if (input)
            setDeviceIDForInput(device, pair, 0);
        else
            setDeviceIDForMonitor(device, pair);
    }
}

void RecordingManager::setDeviceIDForInput(AudioDeviceID device, unsigned stereoPair, AudioDeviceID monitor)
{
    // An ID of 0 or a device that lacks the current rate gives way to the system's default input,
    // which is itself 0 when there is none.
    if (!deviceIDSupportsSampleRate(device, float(sampleRate())))
        device = defaultInputDeviceID();
    m_deviceIDForInput = device;
    m_channelForInput = stereoPair == 0 ? 1 : stereoPair;
    // Replaces the monitor device as well, but only in this object; telling the engines is left to
    // setDeviceIDForMonitor, and the monitor channel is not touched.
    m_deviceIDForMonitor = monitor;
    // During a recording the choice is only stored; the engines at work are not set up again.
    if (isRecording())
        return;
    // Each row keeps the channel count it was armed with.
    for (std::size_t i = 0; i < m_recordingEngines.size(); ++i) {
        // Engines and armed rows correspond by index. An engine beyond the last armed row is set
        // up with a null row and the manager's own channel count.
        const LoopRow* row = i < m_armedRows.size() ? m_armedRows[i].get() : nullptr;
        setupEngineForRow(*m_recordingEngines[i], row,
            channelCountForRow(row ? int(row->inputChannelCount()) : m_numChannels));
    }
}

void RecordingManager::setDeviceIDForMonitor(AudioDeviceID device, unsigned stereoPair)
{
    m_deviceIDForMonitor = device;
    m_channelForMonitor = stereoPair == 0 ? 1 : stereoPair;
    // Unlike the input, a new monitor device reaches the engines even during a recording. Device 0
    // is passed on with false as the last argument.
    for (const auto& engine : m_recordingEngines)
        engine->engine()->setMonitorDevice(device, UInt16(m_channelForMonitor), device != 0);
}

void RecordingManager::setMonoMode(bool mono)
{
    // The flag must change before updateDevices runs, since the stereo pairs and the input
    // selection depend on it. On leaving mono with channel 4 selected, selectDevices moves a kept
    // input device to channel 3, so that it records 3 & 4.
    m_monoMode = mono;
    for (const auto& engine : m_recordingEngines)
        engine->engine()->setChannelCount(mono ? 1 : 2);
    updateDevices();
}
