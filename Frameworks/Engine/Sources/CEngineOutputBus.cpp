/*
 * Joins a sub-mixer to a range of engine-mixer outputs through a slave track.
 * updateChannelAssignment does the main work: it keeps the old strip's settings, destroys the old
 * slave track, chooses a range and a mix width, makes a new slave track, then puts inserts, panner
 * mode, settings and metering back. The channel setters lead there and return early only if
 * nothing changes and the bus holds a range. The sub-mixer outlives these rebuilds and goes in
 * trackIsInvalid, while m_constructing holds back range resizing until the constructor is done.
 */
#include "CEngineOutputBus.h"

#include "AudioFileUtilities.h"
#include "CEngine.h"
#include "CException.h"
#include "EngineDecibels.h"
#include "MixerAPI.h"

#include <algorithm>
#include <vector>

namespace loop
{

namespace
{

constexpr float kMeterFloorDB = -96.0f;
constexpr UInt32 kSubMixerFeatures = 59;
constexpr UInt32 kAllTrackFeatures = 0xFF;
constexpr UInt32 kPanStage = 0x10;
constexpr UInt32 kSurroundFeature = 0x100;

// Picks the pair within a block of six, counting channels from 0: first 8 gives 8 % 6 = 2 and so
// '34st'.
std::uint32_t pairModeFor(std::uint32_t first)
{
    switch (first % 6) {
    case 2:
    case 3:
        return '34st';
    case 4:
    case 5:
        return '56st';
    default:
        return '12st';
    }
}

} // namespace

CEngineOutputBus::CEngineOutputBus(
    CEngine* engine, std::uint32_t firstOutputChannel, std::uint32_t numChannels, QZOutputBus* qzOutputBus)
    : CEngineTrackBase(engine, numChannels)
    , m_owner(engine)
    , m_firstOutputChannel(firstOutputChannel)
    , m_mixWidth(numChannels)
    , m_qzOutputBus(qzOutputBus)
{
    ensureDefaultOutputChannelLayout();
    if (OSStatus status = QZMixerCreate(kSubMixerFeatures, &m_subMixer))
        raiseStatus(status, "QZMixerCreate failed with %ld", long(status));
    UInt32 mixChannels = 0;
    Float64 rate = 0;
    if (m_mixer && QZMixerGetMixFormat(m_mixer, &mixChannels, &rate) == 0)
        m_sampleRate = rate;
    // A sub-mixer that refuses the format is dropped without raising; later steps test m_subMixer
    // and then make no slave track.
    if (QZMixerSetMixFormat(m_subMixer, std::min<UInt32>(numChannels, mixChannels), m_sampleRate) != 0) {
        QZMixerDestroy(m_subMixer);
        m_subMixer = nullptr;
    }
    try {
        updateChannelAssignment();
        applyDefaultPannerMode();
    } catch (...) {
        // The destructor will not run: nothing made here may stay behind in the engine mixer.
        trackIsInvalid();
        throw;
    }
    m_constructing = false;
}

CEngineOutputBus::~CEngineOutputBus() noexcept(false)
{
    trackIsInvalid();
}

void CEngineOutputBus::restoreStripSettings()
{
    m_assignedPannerMode = m_pannerUIMode;
    restoreTrackSettings();
}

void CEngineOutputBus::destroySlaveTrack() noexcept
{
    releaseRecorder();
    QZTrack* track = m_track;
    m_track = nullptr;
    m_qzOutputBus = nullptr;
    if (track && m_mixer)
        QZMixerDestroyTrack(m_mixer, track);
}

// The order matters: solo is switched off while the track and its parameters still exist, and the
// slave track goes before the sub-mixer it plays. A second call, such as the destructor's, finds
// both pointers null and destroys nothing twice.
void CEngineOutputBus::trackIsInvalid()
{
    if (m_track)
        if (IEngineParameterRef solo = getParameter(3))
            solo->setCurrentValue(0.0f);
    dropParameters();
    forgetKeptTrackSettings();
    setMeteringEnabled(false);
    dropEffects();
    destroySlaveTrack();
    if (m_subMixer) {
        QZMixerDestroy(m_subMixer);
        m_subMixer = nullptr;
    }
}

void CEngineOutputBus::setNumChannels(std::uint32_t channels)
{
    // Equal numbers alone do not stop the call: a bus without a range goes on, so setting the same
    // width again can connect it.
    if (channels == m_numChannels && hasOutputChannels())
        return;
    m_numChannels = channels;
    updateChannelAssignment();
}

void CEngineOutputBus::setFirstOutputChannel(std::uint32_t first)
{
    if (first == m_firstOutputChannel && hasOutputChannels())
        return;
    m_firstOutputChannel = first;
    updateChannelAssignment();
}

// Both numbers change before a single rebuild; the two separate setters would rebuild twice, the
// first time on a mix of old and new values.
void CEngineOutputBus::setOutputChannels(std::uint32_t first, std::uint32_t channels)
{
    if (first == m_firstOutputChannel && channels == m_numChannels && hasOutputChannels())
        return;
    m_firstOutputChannel = first;
    m_numChannels = channels;
    updateChannelAssignment();
}

// For two channels at 10, 10 % 6 = 4 selects '56st'; at 6 the remainder is 0 and selects '2chn'.
// Widths other than 2 and 6 keep their mode, and the outcome is recorded as the assigned mode.
void CEngineOutputBus::applyDefaultPannerMode()
{
    // The first call of each pair makes the second reach the pan module of a new slave track.
    if (m_numChannels == 2) {
        setPannerUIMode('6chn');
        setPannerUIMode(m_firstOutputChannel % 6 < 2 ? '2chn' : pairModeFor(m_firstOutputChannel));
    } else if (m_numChannels == 6) {
        setPannerUIMode('2chn');
        setPannerUIMode('6chn');
    }
    m_assignedPannerMode = m_pannerUIMode;
}

void CEngineOutputBus::updateChannelAssignment()
{
    m_unassigned = false;
    const bool metering = m_meteringEnabled;
    if (metering)
        setMeteringEnabled(false);
    m_qzOutputBus = nullptr;
    QZMixer* engineMixer = m_owner ? m_owner->getMixer() : nullptr;

    // The settings are kept while m_track still points at the old track, and that track is
    // destroyed only after the inserts have been detached.
    if (m_track && engineMixer) {
        keepTrackSettings();
        releaseRecorder();
        QZTrack* old = m_track;
        m_track = nullptr;
        detachInserts();
        m_owner->prepareMasterInsertsForFormatChange();
        setPannerUIMode(kNoPannerMode);
        // The preview track is made again, at the new width, when next asked for.
        m_owner->deleteTrack(m_owner->getPreviewTrackIfMade());
        QZMixerDestroyTrack(engineMixer, old);
    }
    if (!m_owner || !engineMixer)
        return;

    const std::uint32_t n = m_numChannels;
    const std::uint32_t f = m_firstOutputChannel;
    const std::uint32_t oldWidth = m_mixWidth;
    // An odd width is rounded up: 1 gives 2, 3 gives 4. A bus that mixed wider than two and starts
    // at 1 to 5 takes the whole first block: n 2 at f 4 gives w 6 and start 4 - 4 % 6 = 0, whereas
    // an old width of 2 leaves w 2 and start 4.
    std::uint32_t w = n + (n & 1);
    if (oldWidth > 2 && w <= 5 && f > 0 && f <= 5)
        w = 6;
    const std::uint32_t start = w ? f - f % w : f;
    QZOutputBus* bus = m_owner->getQZOutputBusFor(start, w, false);
    if (start == 0 && !bus) {
        w = 2;
        bus = m_owner->getQZOutputBusFor(0, 2, false);
        if (!bus)
            w = 0;
    }
    if (bus) {
        UInt32 busStart = 0, busChannels = 0;
        if (OSStatus status = QZMixerGetOutputBusInfo(engineMixer, bus, &busStart, &busChannels))
            raiseStatus(status, "QZMixerGetOutputBusInfo failed with %ld", long(status));
        w = busChannels;
    }
    if (w == 1)
        w = 2;
    if (n <= 6)
        w = 6;
    // Failing the wanted range, a single channel at the start and then the first pair are tried; a
    // bus still null after this leads to the disabled strip below.
    if (!bus) {
        bus = m_owner->getQZOutputBusFor(start, 1, false);
        if (!bus)
            bus = m_owner->getQZOutputBusFor(0, 2, false);
    }

    // A bus whose width equals both the computed and the old mix width keeps its range. Otherwise
    // the block of six around start decides: at start 4 with 8 outputs, 4 / 6 * 6 + 6 = 6 fits, so
    // a pair mixes six wide from 0; at start 6 the block would end at 12, so the pair keeps w 2
    // from 6.
    if (!m_constructing && bus && !(n == w && oldWidth == n)) {
        // A width the hardware range cannot take as it is.
        w = n;
        if (start / 6 * 6 + 6 <= m_owner->numberOfOutputJacks()) {
            if (w <= 5)
                w = 6;
        } else {
            if (w == 1)
                w = 2;
            // With at most five outputs a bus at 0 still mixes six wide, so a stereo bus on a
            // two-output device gets w 6.
            if (w <= 5 && m_owner->numberOfOutputJacks() <= 5 && start == 0)
                w = 6;
        }
        m_owner->resizeOutputBus(this, bus, start - start % w, w);
    }
    m_mixWidth = w;

    auto setSubMixFormat = [this](std::uint32_t width) {
        if (!m_subMixer)
            return;
        if (OSStatus status = QZMixerSetMixFormat(m_subMixer, width, m_sampleRate))
            raiseStatus(status,
                "CEngineOutputBus::updateChannelAssignment: QZMixerSetMixFormat failed with %ld",
                long(status));
    };
    setSubMixFormat(w);
    if (m_subMixer) {
        QZModuleChain* chain = nullptr;
        if (QZMixerGetPreLevelInserts(m_subMixer, &chain) == 0 && chain)
            QZModuleChainSetIsOnSurroundTrack(chain, m_surround);
    }
    m_mixer = engineMixer;

    // For a width that cannot be panned, 0xFF without 0x10 leaves 0xEF; surround then makes it
    // 0x1EF.
    UInt32 features = isPannable(n) ? kAllTrackFeatures : kAllTrackFeatures & ~kPanStage;
    if (m_surround)
        features |= kSurroundFeature;
    // Captures by reference, so a pan bit cleared from features further down still counts when the
    // track is made.
    auto createSlaveTrack = [&](bool startDisabled, QZOutputBus* target) {
        if (!m_subMixer)
            return;
        QZTrack* track = nullptr;
        if (OSStatus status = QZMixerCreateSlaveTrack(
                engineMixer, m_subMixer, 0.0, 0, m_mixWidth, startDisabled, features, target, &track))
            raiseStatus(status,
                "CEngineOutputBus::updateChannelAssignment: QZMixerCreateSlaveTrack failed with %ld",
                long(status));
        m_track = track;
    };

    // The range looked up here may be null too; hasOutputChannels is then false, and the setters
    // try the assignment again even with unchanged numbers.
    if (!bus) {
        // Nowhere on the hardware: the bus still mixes, its strip disabled until a range frees up.
        if (m_mixWidth == 0)
            m_mixWidth = n;
        setSubMixFormat(m_mixWidth);
        m_qzOutputBus = m_owner->getQZOutputBusFor(0, m_mixWidth, false);
        createSlaveTrack(true, m_qzOutputBus);
        attachInserts();
        m_owner->reapplyMasterInserts();
        if (metering)
            setMeteringEnabled(true);
        applyDefaultPannerMode();
        restoreStripSettings();
        return;
    }

    UInt32 busStart = 0, busChannels = 0;
    // Asked anew because resizeOutputBus has had a chance to change the range since the first
    // query. The pan stage stays only if both the mix width and the range can be panned.
    if (OSStatus status = QZMixerGetOutputBusInfo(engineMixer, bus, &busStart, &busChannels))
        raiseStatus(status, "QZMixerGetOutputBusInfo failed with %ld", long(status));
    if (!isPannable(m_mixWidth) || !isPannable(busChannels))
        features &= ~kPanStage;
    m_qzOutputBus = bus;
    createSlaveTrack(false, bus);
    attachInserts();
    m_owner->reapplyMasterInserts();
    applyDefaultPannerMode();
    m_owner->reconnectTracksToOutputBus(this);

    auto setParameter = [this](std::uint32_t kind, float value) {
        if (IEngineParameterRef parameter = getParameter(kind))
            parameter->setCurrentValue(value);
    };
    // These defaults must go in before restoreStripSettings, or they would overwrite the kept
    // values. In a six-wide mix a mono bus at 3 gets '34st' with pan 100, and one at 2 the same
    // pair with -100.
    if (n == 1 || n == 2) {
        if (m_mixWidth == 6) {
            setPannerUIMode('6chn');
            setPannerUIMode(pairModeFor(f));
        } else {
            setPannerUIMode('12st');
        }
        // A mono bus sits hard on its own channel of the pair.
        setParameter(1, n == 2 ? 0.0f : (f & 1 ? 100.0f : -100.0f));
        setParameter(5, 100.0f);
        setParameter(6, -100.0f);
        for (std::uint32_t kind = 7; kind <= 10; ++kind)
            setParameter(kind, 0.0f);
    } else if (n == 6) {
        setParameter(1, 0.0f);
        setPannerUIMode('6chn');
    }
    restoreStripSettings();
    if (metering)
        setMeteringEnabled(true);
    UInt32 mixChannels = 0;
    Float64 rate = 0;
    if (QZMixerGetMixFormat(engineMixer, &mixChannels, &rate) == 0 && rate != 0) {
        // Clearing the rate gets past the equal-rate check in setTrackInputSampleRate, so the new
        // slave track receives its input format even if the rate is the same as before.
        m_sampleRate = 0;
        setTrackInputSampleRate(rate);
    }
    if (!m_constructing) {
        m_owner->updateQZOutputBusUsage();
        m_owner->updateDownMixNeed();
    }
}

// The slave track's input and the sub-mixer it plays are given the same width and rate together,
// with the inserts of a connected bus detached meanwhile.
void CEngineOutputBus::setTrackInputSampleRate(double rate)
{
    if (!m_track || rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    const bool connected = hasOutputChannels();
    if (connected)
        detachInserts();
    if (OSStatus status = QZTrackSetInputFormat(m_track, m_mixWidth, rate))
        raiseStatus(status,
            "CEngineOutputBus::setTrackInputSampleRate: QZTrackSetInputFormat failed with %ld", long(status));
    if (m_subMixer)
        if (OSStatus status = QZMixerSetMixFormat(m_subMixer, m_mixWidth, rate))
            raiseStatus(status,
                "CEngineOutputBus::setTrackInputSampleRate: QZMixerSetMixFormat failed with %ld",
                long(status));
    if (connected)
        attachInserts();
}

std::uint32_t CEngineOutputBus::meterOffset() const
{
    // The pan stage meters what it delivers: one value per channel of the hardware range the
    // slave track feeds. That range is the whole six-channel block only where the bus shares it;
    // a bus on a range of its own (a pair at 4 on six outputs) finds its channels from the
    // range's first channel on.
    std::uint32_t offset = m_mixWidth ? m_firstOutputChannel % m_mixWidth : 0;
    // For a first channel of 4 in a six-wide mix, a range starting at 0 gives offset 4 and one
    // starting at 4 gives 0. If the range cannot be read, the remainder 4 % 6 = 4 stands.
    UInt32 rangeStart = 0, rangeChannels = 0;
    if (m_qzOutputBus && m_mixer
        && QZMixerGetOutputBusInfo(m_mixer, m_qzOutputBus, &rangeStart, &rangeChannels) == 0
        && rangeStart <= m_firstOutputChannel)
        offset = m_firstOutputChannel - rangeStart;
    return offset;
}

// On entry count holds the room in levels, on return the number written. If the peak values cannot
// be read, this function returns before writing either.
void CEngineOutputBus::getMeterLevels(std::uint32_t* count, float* levels)
{
    if (meterLevelsAtFloor(count, levels))
        return;
    std::vector<float> values(m_mixWidth);
    UInt32 read = m_mixWidth;
    if (QZModuleGetPeakValues(m_meteredPanModule, &read, values.data()) != 0)
        return;
    read = std::min<UInt32>(read, m_mixWidth);
    *count = std::min<std::uint32_t>(*count, read);
    if (*count == 1) {
        levels[0] = LinearToDB(values[0]);
        return;
    }
    const std::uint32_t offset = meterOffset();
    for (std::uint32_t i = 0; i < *count; ++i) {
        // With six values read and offset 4, two levels come from values 4 and 5; a third would
        // ask for index 6 and get -96 dB.
        const std::uint32_t index = offset + i;
        // Never a value beyond those read: past them the meter rests at its floor.
        levels[i] = index < read ? LinearToDB(values[index]) : kMeterFloorDB;
    }
}

IEngineParameterRef CEngineOutputBus::getParameterRef(std::uint32_t kind)
{
    if (!m_track || (kind == 1 && !isPannable(m_numChannels)))
        return {};
    return CEngineTrackBase::getParameterRef(kind);
}

IEngineParameterRef CEngineOutputBus::getParameter(std::uint32_t kind)
{
    if (!m_track || (kind >= 11 && kind <= 15))
        return {};
    return CEngineTrackBase::getParameter(kind);
}

void CEngineOutputBus::updateInsertChainFlags()
{
    detachInserts();
    if (m_track) {
        QZModuleChain* chain = preLevelChain();
        QZModuleChainSetIsOnSurroundTrack(chain, m_surround);
        if (OSStatus status = QZModuleChainSetIsOnStereoPannerTrack(chain, stereoPannerMark(true)))
            raiseStatus(status,
                "IEngineTrackBase::setPannerUIMode: QZModuleChainSetIsOnStereoPannerTrack failed with %ld",
                long(status));
    }
    attachInserts();
}

// The sub-mixer stays alive, and the kept settings return with the next slave track. m_unassigned
// holds until updateChannelAssignment clears it.
void CEngineOutputBus::disconnectOutputChannels()
{
    m_unassigned = true;
    m_qzOutputBus = nullptr;
    if (m_track) {
        // The flag stays as it was, so the next assignment switches the meter back on.
        const bool metering = m_meteringEnabled;
        keepTrackSettings();
        m_meteringEnabled = metering;
        releaseRecorder();
        QZTrack* track = m_track;
        m_track = nullptr;
        detachInserts();
        if (OSStatus status = QZMixerDestroyTrack(m_mixer, track))
            raiseStatus(status,
                "CEngineOutputBus::disconnectOutputChannels: QZMixerDestroyTrack failed with %ld",
                long(status));
    }
    if (m_owner && m_owner->getMixer())
        m_owner->updateQZOutputBusUsage();
}

std::map<std::uint32_t, std::uint32_t> CEngineOutputBus::getOutputChannelGroups()
{
    std::map<std::uint32_t, std::uint32_t> groups;
    QZMixer* engineMixer = m_owner ? m_owner->getMixer() : nullptr;
    if (!engineMixer)
        return groups;
    for (const auto& range : m_owner->listQZOutputBuses(""))
        groups.emplace(range.firstChannel, range.numChannels);
    const std::uint32_t jacks = m_owner->numberOfOutputJacks();
    const auto covered = groups;
    std::uint32_t cursor = 0;
    // The cursor relies on the map being sorted by first channel. With 8 outputs and ranges 0:2
    // and 4:2, channels 2 and 3 are added on reaching the second range, 6 and 7 after the loop;
    // the maximum keeps an overlapping range from moving the cursor back.
    for (const auto& [start, channels] : covered) {
        for (; cursor < start && cursor < jacks; ++cursor)
            groups.emplace(cursor, 1);
        cursor = std::max(cursor, start + channels);
    }
    for (; cursor < jacks; ++cursor)
        groups.emplace(cursor, 1);
    return groups;
}

// Without a slave track nothing is set and 0 comes back. Failing to get the pan module raises, but
// a failure to set the algorithm is returned.
OSStatus CEngineOutputBus::setPanAlgorithm(bool alternate)
{
    if (!m_track)
        return 0;
    QZModule* pan = nullptr;
    if (OSStatus status = QZTrackGetPanModule(m_track, &pan))
        raiseStatus(status, "QZTrackGetPanModule failed with %ld", long(status));
    return QZModuleSetPanAlgorithm(pan, alternate);
}

} // namespace loop
