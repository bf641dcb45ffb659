// The engine's bookkeeping of its strips: solo state, the preview's solo requests and the
// engine mixer's output buses; the master row's inserts around format changes and its tail time.

#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngineOutputBus.h"
#include "CEngineSendBus.h"
#include "CEngineTrack.h"
#include "CEngineTrackBase.h"
#include "CEngineTrackMuteParameter.h"
#include "CFeeder.h"
#include "CTransportSuspension.h"
#include "MixerAPI.h"

#include <algorithm>

namespace loop
{

namespace
{

// A strip's solo is its parameter 3, as its mute is parameter 2 in updateSoloState. A null strip,
// or one without a solo parameter, counts as not soloed; any value other than zero counts as
// soloed.
bool isSoloed(const IEngineTrackBaseRef& strip)
{
    IEngineParameterRef solo = strip ? strip->getParameter(3) : IEngineParameterRef();
    return solo && solo->getCurrentValue() != 0.0f;
}

} // namespace

// Adds a track while the transport is suspended, so the list and the new track's section are not
// changed under a running mix. The track joins m_tracks before its section is loaded, and the
// transport resumes once metering is on.
IEngineTrackBaseRef CEngine::newTrack(
    const CSequencedObjectRef& section, std::uint32_t channels, const IEngineTrackBaseRef& outputBus)
{
    CTransportSuspension suspension(*this);
    // The new track is handed the tempo state of the first strip in the list. With no tracks yet,
    // or a first strip that is not a CEngineTrack, it gets a null pointer instead.
    const TrackTempoState* tempo = nullptr;
    if (!m_tracks.empty())
        if (auto* first = dynamic_cast<CEngineTrack*>(m_tracks.front().get()))
            tempo = first->getTempoState();
    CEngineTrackRef track(new CEngineTrack(this, outputBus, channels, tempo));
    m_tracks.push_back(track);
    track->newAudioSection(section);
    track->setMeteringEnabled(true);
    suspension.resume();
    return track;
}

// Takes a strip out in a fixed order: metering off, solo released, strip told it is invalid, then
// the list entry erased. The solo has to go while the strip is still listed and valid, or the
// other strips could stay muted by a solo that no longer exists.
void CEngine::deleteTrack(IEngineTrackBaseRef track)
{
    if (!track)
        return;
    CTransportSuspension suspension(*this);
    auto found = std::find(m_tracks.begin(), m_tracks.end(), track);
    // A strip outside m_tracks is either the preview track, which has its own removal, or
    // something this method leaves alone. Both ways still have to resume the transport.
    if (found == m_tracks.end()) {
        if (track == m_previewTrack)
            dropPreviewTrack();
        suspension.resume();
        return;
    }
    track->setMeteringEnabled(false);
    // Releasing the solo through its parameter recomputes everyone else's solo muting.
    if (IEngineParameterRef solo = track->getParameter(3))
        if (solo->getCurrentValue() != 0.0f)
            solo->setCurrentValue(0.0f);
    track->trackIsInvalid();
    // The position is looked up again because the calls above run other code; the earlier iterator
    // would be valid only if none of them changed the list.
    m_tracks.erase(std::find(m_tracks.begin(), m_tracks.end(), track));
    suspension.resume();
}

// Counts the enabled tracks that play into the same bus as the given one. Zero or one gives true,
// two or more give false. Send buses on that bus are not counted, and a track without an output
// bus gives false.
bool CEngine::isOnlyActiveTrackOnOutputBus(IEngineTrackBase* track)
{
    auto* engineTrack = dynamic_cast<CEngineTrack*>(track);
    IEngineTrackBaseRef bus = engineTrack ? engineTrack->getOutputBus() : IEngineTrackBaseRef();
    if (!bus)
        return false;
    int enabled = 0;
    for (const auto& strip : m_tracks)
        if (auto* other = dynamic_cast<CEngineTrack*>(strip.get()))
            if (other->getOutputBus() == bus && other->isEnabled())
                ++enabled;
    return enabled < 2;
}

void CEngine::reloadSectionsForAudioSource(const IMediaSourceRef& source)
{
    CTransportSuspension suspension(*this);
    // The loop runs over a copy of the list, so it stays valid even if a reload changes m_tracks.
    // The preview track is not in that list and is reloaded separately below.
    for (const auto& strip : std::vector<IEngineTrackBaseRef>(m_tracks))
        if (auto* track = dynamic_cast<IEngineTrack*>(strip.get()))
            track->reloadSectionsForAudioSource(source);
    if (auto* preview = dynamic_cast<IEngineTrack*>(m_previewTrack.get()))
        preview->reloadSectionsForAudioSource(source);
    suspension.resume();
}

void CEngine::convertAudioSectionToOneShot(const CSequencedObjectRef& section)
{
    for (const auto& strip : std::vector<IEngineTrackBaseRef>(m_tracks))
        if (auto* track = dynamic_cast<IEngineTrack*>(strip.get()))
            track->reloadFeederForSection(section, {});
}

void CEngine::setPlaybackChannelBitmap(std::uint32_t bitmap)
{
    // The qualifier picks the free function in the namespace; without it the method would call
    // itself without end. No engine is passed along, so the bitmap is not tied to this one.
    loop::setPlaybackChannelBitmap(bitmap);
}

// Enables and meters again the tracks and send buses whose output is the given bus. The bus is
// compared by address as an IEngineTrackBase, the type that getOutputBus hands out.
void CEngine::reconnectTracksToOutputBus(CEngineOutputBus* bus)
{
    if (!bus)
        return;
    // With neither the preview nor the timeline running, the strips are asked to come on
    // immediately.
    const bool immediate = !isPreviewOrTimelinePlaying();
    for (const auto& strip : m_tracks)
        if (auto* track = dynamic_cast<CEngineTrack*>(strip.get()))
            if (track->getOutputBus().get() == static_cast<IEngineTrackBase*>(bus)) {
                track->enable(immediate, 0.0);
                track->setMeteringEnabled(true);
            }
    for (const auto& strip : m_sendBuses)
        if (auto* sendBus = dynamic_cast<CEngineSendBus*>(strip.get()))
            if (sendBus->getOutputBus().get() == static_cast<IEngineTrackBase*>(bus)) {
                sendBus->enableIfConnected(immediate);
                sendBus->setMeteringEnabled(true);
            }
}

// Needs two passes: whether any strip is soloed must be known across both lists before the first
// mute is set. A soloed send bus therefore affects the tracks, and a soloed track the send buses.
// Every strip gets the same flag, the soloed ones included.
void CEngine::updateSoloState()
{
    bool anySolo = false;
    for (const auto* list : { &m_tracks, &m_sendBuses })
        for (const auto& strip : *list)
            anySolo = anySolo || isSoloed(strip);
    for (const auto* list : { &m_tracks, &m_sendBuses })
        for (const auto& strip : *list) {
            if (!strip)
                continue;
            IEngineParameterRef mute = strip->getParameter(2);
            if (auto* trackMute = dynamic_cast<CEngineTrackMuteParameter*>(mute.get()))
                trackMute->setMutedBySolo(anySolo);
        }
}

// Counts the requests so that only the first and the last touch the preview's solo. Two requests
// take the count from 0 to 2 and set the solo once; the first release leaves it on, the second
// clears it.
void CEngine::changePreviewSoloCount(bool more)
{
    if (more) {
        if (m_previewSoloCount++ == 0)
            setPreviewTrackSolo(true);
        return;
    }
    // Automation changes a bus's solo without counting, so a release may come unpaired.
    if (m_previewSoloCount == 0)
        return;
    if (--m_previewSoloCount == 0)
        setPreviewTrackSolo(false);
}

void CEngine::setPreviewTrackSolo(bool on)
{
    // Without a preview track nothing is set, although the count in changePreviewSoloCount still
    // moves.
    if (m_previewTrack)
        m_previewTrack->getParameter(3)->setCurrentValue(on ? 1.0f : 0.0f);
}

QZOutputBus* CEngine::getQZOutputBusFor(std::uint32_t firstChannel, std::uint32_t numChannels, bool exclusive)
{
    const std::uint32_t minimum = minMixerChannels();
    // Integer division rounds down to the start of the six-channel block: channel 8 gives 8 / 6 *
    // 6 = 6. A request for channels 8 and 9 then becomes channels 6 to 11, provided the minimum is
    // at least 12.
    const std::uint32_t block = firstChannel / 6 * 6;
    // Small buses above the first six channels share their whole six-channel block.
    if (numChannels <= 6 && block != 0 && minimum >= block + 6) {
        firstChannel = block;
        numChannels = 6;
    }
    // Cleared when an existing bus starts at the same channel with another width, or starts lower
    // and covers the whole request. If no bus is returned from the loop, the caller then gets null
    // instead of a new, overlapping bus.
    bool mayCreate = true;
    for (const auto& [bus, start, channels] : listQZOutputBuses("CEngine::getQZOutputBusFor: ")) {
        // An exact match is handed back even when exclusive is set.
        if (start == firstChannel && channels == numChannels)
            return bus;
        if (start == firstChannel)
            mayCreate = false;
        else if (start < firstChannel && start + channels >= firstChannel + numChannels)
            mayCreate = false;
        if (start <= firstChannel && firstChannel + numChannels <= channels && !exclusive)
            return bus;
    }
    return mayCreate ? createQZOutputBus(firstChannel, numChannels) : nullptr;
}

// Reads the buses from the mixer each time instead of keeping a list. The prefix goes in front of
// the error texts, so a failure names the calling method.
std::vector<CEngine::QZOutputBusRange> CEngine::listQZOutputBuses(const char* prefix)
{
    UInt32 count = 0;
    if (OSStatus status = QZMixerCountOutputBusses(m_masterMixer, &count))
        raiseStatus(status, "%sQZMixerCountOutputBusses failed with %ld", prefix, long(status));
    std::vector<QZOutputBusRange> ranges;
    // Runs from the last index down to 0. The test comes before the decrement, so a count of 3
    // visits 2, 1, 0 and a count of 0 visits nothing, without the unsigned index wrapping inside
    // the loop.
    for (UInt32 index = count; index-- > 0;) {
        QZOutputBusRange range {};
        if (OSStatus status = QZMixerGetIndexedOutputBus(m_masterMixer, index, &range.bus))
            raiseStatus(status, "%sQZMixerGetIndexedOutputBus failed with %ld", prefix, long(status));
        if (OSStatus status
            = QZMixerGetOutputBusInfo(m_masterMixer, range.bus, &range.firstChannel, &range.numChannels))
            raiseStatus(status, "%sQZMixerGetOutputBusInfo failed with %ld", prefix, long(status));
        ranges.push_back(range);
    }
    return ranges;
}

// Prepares the mix width and the down mix before asking for the bus, by where the requested range
// ends against the minimum channel count. The cases are tried in order, and each later one relies
// on the range reaching past the minimum.
QZOutputBus* CEngine::createQZOutputBus(std::uint32_t firstChannel, std::uint32_t numChannels)
{
    const std::uint32_t minimum = minMixerChannels();
    const std::uint32_t end = firstChannel + numChannels;
    QZOutputBus* bus = nullptr;
    // The range fits: with a minimum of 8, channels 2 and 3 end at 4, so the mix is made at least
    // 4 wide. A refusal by the mixer is reported as null here, not raised.
    if (minimum >= end) {
        widenMixTo(end);
        if (QZMixerCreateOutputBus(m_masterMixer, firstChannel, numChannels, &bus) != 0)
            return nullptr;
        return bus;
    }
    // A bus of three to six channels on a two-channel minimum: the mix is only required to be two
    // wide, and the down mix is set up for the bus's own channel count.
    if (firstChannel == 0 && numChannels > 2 && numChannels <= 6 && minimum == 2) {
        widenMixTo(minimum);
        setUpDownMix(true, numChannels);
        if (OSStatus status = QZMixerCreateOutputBus(m_masterMixer, firstChannel, numChannels, &bus))
            raiseStatus(status, "QZMixerCreateOutputBus failed with %ld", long(status));
        return bus;
    }
    if (firstChannel == 0 && numChannels > 6) {
        widenMixTo(numChannels);
        setMixChannelCount(numChannels);
        if (minimum >= numChannels)
            setUpDownMix(false, numChannels);
        else
            setUpDownMix(true, minimum);
        if (OSStatus status = QZMixerCreateOutputBus(m_masterMixer, firstChannel, numChannels, &bus))
            raiseStatus(status, "QZMixerCreateOutputBus failed with %ld", long(status));
        return bus;
    }
    // Beyond the channels the mix keeps: the down mix folds the rest in; the mixer's answer is
    // taken as it comes.
    widenMixTo(minimum);
    setUpDownMix(true, minimum);
    QZMixerCreateOutputBus(m_masterMixer, firstChannel, numChannels, &bus);
    return bus;
}

void CEngine::widenMixTo(std::uint32_t channels)
{
    UInt32 mixChannels = 0;
    Float64 rate = 0;
    if (OSStatus status = QZMixerGetMixFormat(m_masterMixer, &mixChannels, &rate))
        raiseStatus(status, "QZMixerGetMixFormat failed with %ld", long(status));
    // Only ever widens: a mix that already has enough channels is left alone, so buses using the
    // upper ones keep them.
    if (channels > mixChannels)
        setMixChannelCount(channels);
}

// First half of a pair with reapplyMasterInserts. All states are saved before the first effect is
// detached, so none is saved from a chain that is already partly taken down.
void CEngine::prepareMasterInsertsForFormatChange()
{
    rurize::CAutoMutex hold(m_graphMutex);
    for (auto& insert : m_masterEffects)
        if (IEngineEffect* effect = CEngineTrackBase::effectOf(insert))
            effect->saveState();
    for (auto& insert : m_masterEffects)
        if (IEngineEffect* effect = CEngineTrackBase::effectOf(insert))
            effect->detachFromTrack();
    for (auto& bus : m_outputBuses)
        if (bus)
            bus->detachInserts();
}

void CEngine::reapplyMasterInserts()
{
    rurize::CAutoMutex hold(m_graphMutex);
    setMasterEffectsOnSurround(m_masterEffectsOnSurround);
    for (auto& bus : m_outputBuses)
        if (bus)
            bus->attachInserts();
    // The index is the slot in the list. Empty slots are skipped without renumbering, so an effect
    // in slot 2 returns to slot 2 even when slot 1 is empty.
    for (std::size_t i = 0; i < m_masterEffects.size(); ++i)
        if (IEngineEffect* effect = CEngineTrackBase::effectOf(m_masterEffects[i]))
            effect->attachToEngine(this, std::uint32_t(i));
}

void CEngine::setMasterEffectsBypass(bool bypass, double beat)
{
    if (!m_masterMixer)
        return;
    QZModuleChain* chain = nullptr;
    if (OSStatus status = QZMixerGetPreLevelInserts(m_masterMixer, &chain))
        raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
    // The bypass takes effect at the frame of the given beat while the timeline plays; otherwise
    // the beat is ignored and frame 0 is used.
    const double frame = isPlaying() ? beatsToFrames(beat) : 0.0;
    if (OSStatus status = QZModuleChainSetBypassForChain(chain, bypass, frame))
        raiseStatus(status, "QZModuleChainSetBypassForChain failed with %ld", long(status));
}

void CEngine::setMasterEffectsOnSurround(bool on)
{
    // Stored before the mixer check, so the choice is kept without a mixer and
    // reapplyMasterInserts can set it again after a format change.
    m_masterEffectsOnSurround = on;
    if (!m_masterMixer)
        return;
    QZModuleChain* chain = nullptr;
    if (OSStatus status = QZMixerGetPreLevelInserts(m_masterMixer, &chain))
        raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
    QZModuleChainSetIsOnSurroundTrack(chain, on);
}

// The longest ring of any output bus, its own effects plus the longest of the tracks and send
// buses that feed it, then the master effects on top.
void CEngine::computeMixTailTime(bool flag)
{
    // Strips that feed one bus sound side by side, so the longest tail counts, not the sum. A
    // strip that is neither a track nor a send bus, or has no output, leaves the target null and
    // is skipped.
    auto feedsOf = [flag](const std::vector<IEngineTrackBaseRef>& strips, const IEngineTrackBaseRef& bus) {
        double longest = 0.0;
        for (auto& strip : strips) {
            IEngineTrackBaseRef target;
            if (auto* track = dynamic_cast<CEngineTrack*>(strip.get()))
                target = track->getOutputBus();
            else if (auto* sendBus = dynamic_cast<CEngineSendBus*>(strip.get()))
                target = sendBus->getOutputBus();
            if (target && target == bus)
                longest = std::max(longest, strip->getTailTime(flag));
        }
        return longest;
    };
    double longestBus = 0.0;
    for (auto& bus : m_outputBuses)
        if (bus)
            longestBus = std::max(longestBus,
                bus->getTailTime(flag) + std::max(feedsOf(m_tracks, bus), feedsOf(m_sendBuses, bus)));
    // Master effects run one after another, so their tails add up. A bus with a tail of 1 s fed by
    // strips of 2 s and 3 s gives 4 s; two master effects of 0.5 s each make it 5 s.
    double masters = 0.0;
    for (auto& insert : m_masterEffects)
        if (IEngineEffect* effect = CEngineTrackBase::effectOf(insert))
            masters += effect->getTailTime(flag);
    m_mixTailTime = longestBus + masters;
}

double CEngine::getMixTailTime(bool flag)
{
    // Computed afresh on each call, since the flag and the effects can differ from the last time.
    computeMixTailTime(flag);
    return m_mixTailTime;
}

} // namespace loop
