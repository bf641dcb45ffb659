// The engine's output device: binding the mixer to it, following its stream format and nominal
// rate, the three sample rates (mix format, engine scheduling, export) and the mix channel count,
// which stays a multiple of six whatever the device offers.

#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CEngineOutputBus.h"
#include "CEngineSendBus.h"
#include "CException.h"
#include "CSRSampleCache.h"
#include "IEngineTrack.h"
#include "MixerAPI.h"
#include <AudioUnit/PulledOutputUnit.h>

#include <AudioUnit/AudioUnit.h>
#include <CoreServices/CoreServices.h>

#include <algorithm>
#include <cstdio>

namespace loop
{

namespace
{

// Format notices later than this after the engine's own change are someone else's business.
constexpr UInt32 kFormatNoticeTicks = 30;
// Stands in for the device's nominal rate when setSystemSampleRate cannot read it.
constexpr Float64 kFallbackSampleRate = 44100.0;
constexpr OSStatus kFormatNotSupported = -10868;

// Shared by every engine: only the outermost device change takes the buses off their outputs.
std::uint32_t gDeviceChangeDepth = 0;

const AudioObjectPropertyAddress kStreamFormatAddress { kAudioDevicePropertyStreamFormat,
    kAudioObjectPropertyScopeInput, 0 };
const AudioObjectPropertyAddress kStreamConfigurationAddress { kAudioDevicePropertyStreamConfiguration,
    kAudioObjectPropertyScopeInput, 0 };
const AudioObjectPropertyAddress kOverloadAddress { kAudioDevicePropertyProcessorOverload,
    kAudioObjectPropertyScopeInput, 0 };

// The refusals of a mix format that changeSampleRate passes over on a hardware device. The pulled
// output does not ask here and raises on every nonzero status.
bool isToleratedFormatStatus(OSStatus status)
{
    return status == kFormatNotSupported || status == 'fmt?' || status == paramErr;
}

// Asks the mixer each time, so the answer is the format in force and not a cached one. The rate is
// written only where the caller passes a place for it.
UInt32 mixChannelCount(QZMixer* mixer, Float64* rate = nullptr)
{
    UInt32 channels = 0;
    Float64 mixRate = 0;
    if (OSStatus status = QZMixerGetMixFormat(mixer, &channels, &mixRate))
        raiseStatus(status, "QZMixerGetMixFormat failed with %ld", long(status));
    if (rate)
        *rate = mixRate;
    return channels;
}

} // namespace

// The exchange sets the flag and remembers what it was, so scopes can nest. When setOutputDevice
// reaches setMixChannelCount, the inner scope finds true and puts true back; only the outer one
// restores the value from before the whole change.
CEngine::ReconfiguringScope::ReconfiguringScope(CEngine& engine)
    : m_flag(engine.m_reconfiguring)
    , m_previous(engine.m_reconfiguring.exchange(true))
{
}

CEngine::ReconfiguringScope::~ReconfiguringScope()
{
    m_flag.store(m_previous);
}

// The outermost device change takes every output bus off its hardware channels and gives them
// back afterwards, so no bus is left wired to channels the new device lacks. A bus already taken
// off stays off: the device's channels are no reason to play it.
class CEngine::DeviceChangeBracket
{
public:
    // The depth goes up before the test, so a nested bracket still counts but leaves m_buses empty
    // and touches no bus. setOutputDevice holds one bracket while updateMixForDevice opens a
    // second: the depth goes 1, 2, 1, 0, and the buses move only at the two ends.
    explicit DeviceChangeBracket(CEngine& engine)
    {
        if (++gDeviceChangeDepth != 1)
            return;
        for (auto& strip : engine.m_outputBuses)
            if (auto* bus = dynamic_cast<CEngineOutputBus*>(strip.get()); bus && !bus->isUnassigned()) {
                // Only buses disconnected here are listed, which is how the destructor knows to
                // leave the ones that were already unassigned alone.
                m_buses.push_back(strip);
                bus->disconnectOutputChannels();
            }
    }
    // Gives every bus its channels back even after a failed step; a bus that cannot have them
    // stays disconnected.
    ~DeviceChangeBracket()
    {
        // Brackets are locals and unwind in reverse order, so the one that brings the depth to 0
        // is the one that filled m_buses.
        if (--gDeviceChangeDepth != 0)
            return;
        for (auto& strip : m_buses)
            if (auto* bus = dynamic_cast<CEngineOutputBus*>(strip.get())) {
                // An exception leaving a destructor would end the process, and one bus that fails
                // must not keep the later ones from being reconnected.
                try {
                    // Setting the bus's own first channel again is what rewires it. This relies on
                    // getFirstOutputChannel still giving the old channel after
                    // disconnectOutputChannels.
                    bus->setFirstOutputChannel(bus->getFirstOutputChannel());
                } catch (const rurize::CException& e) {
                    std::fprintf(
                        stderr, "CEngine: output bus not reconnected: %s\n", e.getMessageLines().c_str());
                }
            }
    }
    // A copy would lower the shared depth a second time and reconnect the buses too early.
    DeviceChangeBracket(const DeviceChangeBracket&) = delete;
    DeviceChangeBracket& operator=(const DeviceChangeBracket&) = delete;

private:
    std::vector<IEngineTrackBaseRef> m_buses;
};

// ---- Device

AudioUnit CEngine::getOutputUnit()
{
    AudioUnit unit = nullptr;
    if (OSStatus status = QZMixerGetOutputUnit(m_masterMixer, &unit))
        raiseStatus(status, "QZMixerGetOutputUnit failed with %ld", long(status));
    return unit;
}

// The device the mixer is bound to, or the system's default output where the mixer reports device
// 0.
AudioDeviceID CEngine::getOutputDevice()
{
    AudioDeviceID device = 0;
    if (OSStatus status = QZMixerGetOutputDevice(m_masterMixer, nullptr, nullptr, &device))
        raiseStatus(status, "QZMixerGetOutputDevice failed with %ld", long(status));
    if (device != 0)
        return device;
    UInt32 size = 0;
    if (OSStatus status
        = AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDefaultOutputDevice, &size, nullptr))
        raiseStatus(status, "AudioHardwareGetPropertyInfo failed with %ld", long(status));
    size = sizeof device;
    if (OSStatus status = AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device))
        raiseStatus(status, "AudioHardwareGetProperty failed with %ld", long(status));
    return device;
}

// Counts the channels on the output side of the output unit, not those of the device itself.
// updateDownMixNeed compares the result with the mix width: a four-output device counts as 6, so a
// six-channel mix is not mixed down for it, while a stereo device counts as 2 and needs the down
// mix.
std::uint32_t CEngine::numberOfOutputJacks()
{
    AudioUnit unit = getOutputUnit();
    UInt32 size = 0;
    if (OSStatus status = AudioUnitGetPropertyInfo(
            unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &size, nullptr))
        raiseStatus(status, "AudioDeviceGetPropertyInfo failed with %ld", long(status));
    AudioStreamBasicDescription format {};
    size = sizeof format;
    if (OSStatus status = AudioUnitGetProperty(
            unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size))
        raiseStatus(status, "AudioDeviceGetProperty failed with %ld", long(status));
    const std::uint32_t channels = format.mChannelsPerFrame;
    // A device of three to five outputs takes the six-channel mix as it is.
    return channels >= 3 && channels <= 5 ? 6 : channels;
}

float CEngine::engineGetOutputDeviceLatency()
{
    const AudioDeviceID device = getOutputDevice();
    UInt32 size = 0;
    if (OSStatus status
        = AudioDeviceGetPropertyInfo(device, 0, false, kAudioDevicePropertyLatency, &size, nullptr))
        raiseStatus(status, "AudioDeviceGetPropertyInfo failed with %ld", long(status));
    if (size != sizeof(UInt32))
        rurize::CParamException(
            "CEngine::engineGetOutputDeviceLatency: latency property size isn't sizeof (UInt32).")
            .raise();
    UInt32 frames = 0;
    AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyLatency, &size, &frames);
    // Frames over frames per second gives seconds: 512 frames at 44100 are about 0.0116 s. The
    // cached mix rate is read directly, without the lazy fill of getSystemSampleRate, so it must
    // have been set before.
    return float(double(frames) / m_mixSampleRate.load());
}

// Each removal must name the same address, procedure and client pointer as addDeviceListeners did.
// The statuses are ignored because after a failed add some of the three may never have been
// registered. Clearing m_listenedDevice makes a second call return at once.
void CEngine::removeDeviceListeners() noexcept
{
    if (m_listenedDevice == 0)
        return;
    AudioObjectRemovePropertyListener(
        m_listenedDevice, &kStreamFormatAddress, streamFormatChangedHelper, this);
    AudioObjectRemovePropertyListener(
        m_listenedDevice, &kStreamConfigurationAddress, streamFormatChangedHelper, this);
    AudioObjectRemovePropertyListener(m_listenedDevice, &kOverloadAddress, deviceOverloadListener, this);
    m_listenedDevice = 0;
}

// Overwrites m_listenedDevice, so the listeners of the previous device must be gone before this is
// called; setOutputDevice sees to that.
void CEngine::addDeviceListeners(AudioDeviceID device)
{
    // Remembered before the first add, so a failure part way still removes what was added.
    m_listenedDevice = device;
    const std::pair<const AudioObjectPropertyAddress*, AudioObjectPropertyListenerProc> listeners[] = {
        { &kStreamFormatAddress, streamFormatChangedHelper },
        { &kStreamConfigurationAddress, streamFormatChangedHelper },
        { &kOverloadAddress, deviceOverloadListener },
    };
    for (const auto& [address, proc] : listeners) {
        const OSStatus status = AudioObjectAddPropertyListener(device, address, proc, this);
        // An illegal-operation status is passed over and the remaining listeners are still added;
        // any other failure raises.
        if (status != noErr && status != kAudioHardwareIllegalOperationError)
            raiseStatus(status, "AudioDeviceAddPropertyListener failed with %ld", long(status));
    }
}

void CEngine::removeOutputUnitListener() noexcept
{
    // Removal goes by unit, property and procedure, so the unit has to be the one the listener was
    // added to. That is why it is remembered instead of asked from the mixer, which may have
    // another by now.
    if (m_listenedOutputUnit)
        AudioUnitRemovePropertyListener(
            m_listenedOutputUnit, kAudioUnitProperty_StreamFormat, outputUnitFormatChanged);
    m_listenedOutputUnit = nullptr;
}

// Rebinds the mixer in a fixed order: listeners off, playback stopped, device set, new unit
// fetched, listeners on, then the mix fitted to the device. Nothing happens when the subtype is
// unchanged and the device is too; for the pulled output the device is not compared at all. Device
// 0 gets no device listeners and leaves the mix as it is. Playback is not restarted here.
void CEngine::setOutputDevice(AudioDeviceID device, OSType subtype)
{
    if (subtype == m_outputSubtype
        && (subtype == kAudioUnitSubType_PulledOutput || device == getOutputDevice()))
        return;
    const ReconfiguringScope reconfiguring(*this);
    // Notices can still arrive once the scope has ended, and formatChangeNoticed measures their
    // age from this stamp.
    m_reconfigureTicks.store(TickCount());
    // Declared after the reconfiguring scope and so destroyed before it: the buses get their
    // channels back while notices are still being dropped.
    const DeviceChangeBracket bracket(*this);
    removeOutputUnitListener();
    // From the device they were added to, whatever the new one is.
    removeDeviceListeners();
    stopIfRunning();
    if (OSStatus status
        = QZMixerSetOutputDevice(m_masterMixer, subtype, kAudioUnitManufacturer_System, device))
        raiseStatus(status, "QZMixerSetOutputDevice failed with %ld", long(status));
    m_outputSubtype = subtype;
    // Fetched again after the switch, since the mixer may now use a different unit from the one
    // the old listener was on.
    AudioUnit unit = getOutputUnit();
    if (OSStatus status
        = AudioUnitAddPropertyListener(unit, kAudioUnitProperty_StreamFormat, outputUnitFormatChanged, this))
        raiseStatus(status, "AudioUnitAddPropertyListener failed with %ld", long(status));
    m_listenedOutputUnit = unit;
    if (device != 0) {
        addDeviceListeners(device);
        // The down mix is settled first because updateMixForDevice asks the mixer for it and
        // resizes the mix only when there is none.
        updateDownMixNeed();
        updateMixForDevice();
    }
}

// ---- Format notices

void CEngine::formatChangeNoticed()
{
    // Notices caused by a change still in progress are dropped; that change fits the mix itself,
    // and answering here would re-enter it.
    if (m_reconfiguring.load())
        return;
    // With a stamp of 1000, a notice at tick 1030 is still answered and one at 1031 is not.
    if (TickCount() - m_reconfigureTicks.load() > kFormatNoticeTicks)
        return;
    if (isOfflineOrReWire() && m_outputSubtype != kAudioUnitSubType_PulledOutput)
        return;
    updateMixForDevice();
}

OSStatus CEngine::streamFormatChangedHelper(
    AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* engine)
{
    if (!engine)
        rurize::raiseNullPointer("aCEngine");
    // One call can carry several addresses. All are checked before anything is done, and the mix
    // is then updated once for the whole batch. Overload notices have a listener procedure of
    // their own and do not come this way.
    for (UInt32 i = 0; i < count; ++i)
        if (addresses[i].mSelector != kAudioDevicePropertyStreamFormat
            && addresses[i].mSelector != kAudioDevicePropertyStreamConfiguration)
            rurize::CParamException(
                "CEngine::streamFormatChangedHelper: Called for a property we don't handle.")
                .raise();
    static_cast<CEngine*>(engine)->formatChangeNoticed();
    return noErr;
}

void CEngine::outputUnitFormatChanged(
    void* engine, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
    // The pointer is the client data setOutputDevice registered, the engine itself.
    if (!engine)
        rurize::raiseNullPointer("aCEngine");
    static_cast<CEngine*>(engine)->formatChangeNoticed();
}

// ---- Mix channels

void CEngine::updateMixForDevice()
{
    // Has an effect only when the update comes from a format notice; inside setOutputDevice the
    // outer bracket already holds the buses.
    const DeviceChangeBracket bracket(*this);
    const std::uint32_t minimum = minMixerChannels();
    UInt32 downMixOutputs = 0;
    if (OSStatus status = QZMixerGetDownMix(m_masterMixer, &downMixOutputs))
        raiseStatus(status, "QZMixerGetDownMix failed with %ld", long(status));
    // While a down mix is active the mix keeps its width, as the down mix fits it to the device.
    if (downMixOutputs == 0)
        setMixChannelCount(minimum);
}

void CEngine::updateDownMixNeed()
{
    const std::uint32_t jacks = numberOfOutputJacks();
    if (m_outputBuses.empty())
        return;
    const UInt32 channels = mixChannelCount(m_masterMixer);
    // The current mix width is passed on either way; only the comparison decides whether the down
    // mix is wanted.
    setUpDownMix(jacks < channels, channels);
}

// The number of channels needed to reach the end of the furthest bus, seen both from the engine's
// bus objects and from the mixer's own list, and at least 6. A stereo bus starting at channel 6
// gives 8; setMixChannelCount does the rounding to sixes.
std::uint32_t CEngine::minMixerChannels()
{
    std::uint32_t busEnd = 0;
    for (const auto& strip : m_outputBuses)
        if (auto* bus = dynamic_cast<CEngineOutputBus*>(strip.get()))
            busEnd = std::max(busEnd, bus->getFirstOutputChannel() + bus->getNumChannels());
    UInt32 count = 0;
    if (OSStatus status = QZMixerCountOutputBusses(m_masterMixer, &count))
        raiseStatus(status, "CEngine::setUpDownMix: QZMixerCountOutputBusses failed with %ld", long(status));
    std::uint32_t mixerEnd = 0;
    // Counts down from the last bus; testing before the decrement keeps the unsigned index from
    // wrapping when there are no buses.
    for (UInt32 index = count; index-- > 0;) {
        QZOutputBus* bus = nullptr;
        if (OSStatus status = QZMixerGetIndexedOutputBus(m_masterMixer, index, &bus))
            raiseStatus(
                status, "CEngine::setUpDownMix: QZMixerGetIndexedOutputBus failed with %ld", long(status));
        UInt32 start = 0, channels = 0;
        if (OSStatus status = QZMixerGetOutputBusInfo(m_masterMixer, bus, &start, &channels))
            raiseStatus(
                status, "CEngine::setUpDownMix: QZMixerGetOutputBusInfo failed with %ld", long(status));
        // The walk ends at the first bus that reaches no further than those already seen, so buses
        // at lower indexes are not asked.
        if (start + channels <= mixerEnd)
            break;
        mixerEnd = start + channels;
    }
    const std::uint32_t channels = std::max(busEnd, mixerEnd);
    return channels < 7 ? 6 : channels;
}

void CEngine::setMixChannelCount(std::uint32_t channels)
{
    const ReconfiguringScope reconfiguring(*this);
    Float64 rate = 0;
    const UInt32 current = mixChannelCount(m_masterMixer, &rate);
    if (channels == 0)
        return;
    // Tested before the rounding below, which turns 2 into 6 and would hide that stereo was asked
    // for.
    if (channels == 2) {
        QZModuleChain* chain = nullptr;
        if (OSStatus status = QZMixerGetPreLevelInserts(m_masterMixer, &chain))
            raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
        QZModuleChainSetIsOnSurroundTrack(chain, true);
    }
    // Rounds up to the next multiple of six: 8 leaves a remainder of 2, and 8 - 2 + 6 is 12.
    // Multiples of six stay as they are.
    if (channels % 6 != 0)
        channels = channels - channels % 6 + 6;
    if (channels == current)
        return;
    // A caller may ask for fewer channels than the buses occupy; the mix must not shrink below
    // them.
    channels = std::max(channels, minMixerChannels());
    if (channels == current)
        return;
    // The master inserts are prepared before the format changes and reapplied only once the new
    // one is in place. The early returns above come first so that an unchanged width does not
    // disturb them.
    prepareMasterInsertsForFormatChange();
    if (OSStatus status = QZMixerSetMixFormat(m_masterMixer, channels, rate))
        raiseStatus(status, "QZMixerSetMixFormat failed with %ld", long(status));
    m_mixSampleRate.store(rate);
    reapplyMasterInserts();
}

// ---- Rates

double CEngine::getMixFormatSampleRate()
{
    if (!m_masterMixer)
        rurize::raiseNullPointer("m_masterMixer");
    Float64 rate = 0;
    mixChannelCount(m_masterMixer, &rate);
    return rate;
}

double CEngine::getSystemSampleRate()
{
    // Zero means not known yet: the first call takes the mixer's rate and later calls return the
    // stored one. getEngineSampleRate does the same with its own value, so the two can differ.
    if (m_mixSampleRate.load() == 0.0)
        m_mixSampleRate.store(getMixFormatSampleRate());
    return m_mixSampleRate.load();
}

double CEngine::getEngineSampleRate()
{
    if (m_engineSampleRate.load() == 0.0)
        m_engineSampleRate.store(getMixFormatSampleRate());
    return m_engineSampleRate.load();
}

void CEngine::setExportSampleRate(double rate)
{
    m_exportSampleRate = rate;
}

double CEngine::getExportSampleRate()
{
    return m_exportSampleRate;
}

// On a hardware device the requested rate is kept only for export, and the mix follows the device:
// asking for 96000 on a device running at 48000 exports at 96000 and mixes at 48000. The pulled
// output has no device to follow, so there the mix takes the requested rate.
void CEngine::setSystemSampleRate(double rate)
{
    if (!m_masterMixer)
        rurize::raiseNullPointer("m_masterMixer");
    m_exportSampleRate = rate;
    if (m_outputSubtype == kAudioUnitSubType_PulledOutput) {
        changeSampleRate(rate);
        m_mixSampleRate.store(rate);
        return;
    }
    Float64 deviceRate = 0;
    UInt32 size = sizeof deviceRate;
    if (AudioDeviceGetProperty(
            getOutputDevice(), 0, false, kAudioDevicePropertyNominalSampleRate, &size, &deviceRate)
            != noErr
        || size != sizeof deviceRate)
        deviceRate = kFallbackSampleRate;
    m_mixSampleRate.store(deviceRate);
    // getMixFormatSampleRate asks the mixer and not the value just stored, so this still compares
    // against the format in force and skips the costly change when they agree.
    if (deviceRate != getMixFormatSampleRate())
        changeSampleRate(deviceRate);
}

void CEngine::updateGraphTwice()
{
    if (!m_graph)
        return;
    // The statuses are dropped, so a graph that refuses an update does not stop a rate change.
    AUGraphUpdate(m_graph, nullptr);
    AUGraphUpdate(m_graph, nullptr);
}

// Changes the rate from the outside in: first the mix format and, on hardware, the device's
// nominal rate, then the buses, tracks and sample cache with playback stopped. The channel count
// is read first and passed back unchanged.
bool CEngine::changeSampleRate(double rate)
{
    const ReconfiguringScope reconfiguring(*this);
    m_reconfigureTicks.store(TickCount());
    const UInt32 channels = mixChannelCount(m_masterMixer);
    if (m_outputSubtype == kAudioUnitSubType_PulledOutput) {
        prepareMasterInsertsForFormatChange();
        if (OSStatus status = QZMixerSetMixFormat(m_masterMixer, channels, rate))
            raiseStatus(status, "QZMixerSetMixFormat failed with %ld", long(status));
        reapplyMasterInserts();
    } else {
        const AudioDeviceID device = getOutputDevice();
        Float64 deviceRate = 0;
        UInt32 size = sizeof deviceRate;
        if (OSStatus status = AudioDeviceGetProperty(
                device, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &deviceRate))
            raiseStatus(status, "AudioDeviceGetProperty failed with %ld", long(status));
        AudioStreamBasicDescription unitFormat {};
        size = sizeof unitFormat;
        if (OSStatus status = AudioUnitGetProperty(getOutputUnit(), kAudioUnitProperty_StreamFormat,
                kAudioUnitScope_Output, 0, &unitFormat, &size))
            raiseStatus(status, "AudioUnitGetProperty failed with %ld", long(status));
        updateGraphTwice();
        prepareMasterInsertsForFormatChange();
        const OSStatus status = QZMixerSetMixFormat(m_masterMixer, channels, rate);
        if (status != noErr && !isToleratedFormatStatus(status))
            raiseStatus(status, "QZMixerSetMixFormat failed with %ld", long(status));
        m_mixSampleRate.store(rate);
        updateGraphTwice();
        reapplyMasterInserts();
        // During manual playback the device's own rate is left alone and only the mix changes.
        if (!m_playingManually.load()) {
            const Float64 nominal = rate;
            const OSStatus set = AudioDeviceSetProperty(
                device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof nominal, &nominal);
            // A device that keeps its own rate (a JACK server) plays the mix through a converter.
            if (set == kFormatNotSupported || set == 'fmt?' || set == kAudioDeviceUnsupportedFormatError)
                return true;
            if (set != noErr)
                raiseStatus(set, "AudioDeviceSetProperty failed with %ld", long(set));
            updateGraphTwice();
        }
    }
    // Read before the stop, which would otherwise hide that playback has to be resumed at the end.
    const bool timelinePlayed = isPlaying();
    stopIfRunning();
    // The track inserts stay detached while the output buses take the new rate and are attached
    // again afterwards.
    for (auto& track : m_tracks)
        if (track)
            track->detachInserts();
    for (auto& strip : m_outputBuses)
        if (auto* bus = dynamic_cast<CEngineOutputBus*>(strip.get()))
            bus->setTrackInputSampleRate(rate);
    for (auto& track : m_tracks)
        if (track)
            track->attachInserts();
    for (auto& strip : m_sendBuses)
        if (auto* bus = dynamic_cast<CEngineSendBus*>(strip.get()))
            bus->setTrackInputSampleRate(rate);
    // Comes before the restart so that playback resumes with the tracks and the sample cache
    // already at the new rate.
    setEngineSampleRate(rate);
    if (timelinePlayed)
        start();
    return true;
}

void CEngine::setEngineSampleRate(double rate)
{
    m_engineSampleRate.store(rate);
    // Zero only forgets the rate: the next getEngineSampleRate reads it from the mixer again, and
    // no track or cache is given a rate of 0.
    if (rate == 0.0)
        return;
    CSRSampleCache::instance()->setEngineSampleRate(rate);
    for (auto& strip : m_tracks)
        if (auto* track = dynamic_cast<IEngineTrack*>(strip.get()))
            track->setTrackInputSampleRate(rate);
    // The preview track is held apart from m_tracks, so the loop above does not reach it. The cast
    // gives null when there is no preview track.
    if (auto* preview = dynamic_cast<IEngineTrack*>(m_previewTrack.get()))
        preview->setTrackInputSampleRate(rate);
}

} // namespace loop
