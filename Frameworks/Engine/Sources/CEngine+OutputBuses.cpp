// The engine's output buses: where a new one goes on the hardware outputs, the main bus that
// the others fall back to, and deleting them.

#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CEngineOutputBus.h"
#include "CEngineSendBus.h"
#include "CEngineTrack.h"
#include "CException.h"
#include "CTransportSuspension.h"
#include "MixerAPI.h"

#include <algorithm>

namespace loop
{

namespace
{

// Gives null for an empty reference and for a strip of another kind, so callers test the result
// before using it.
CEngineOutputBus* outputBusOf(const IEngineTrackBaseRef& strip)
{
    return dynamic_cast<CEngineOutputBus*>(strip.get());
}

// Adds the lowest bit: 3 becomes 4, while 4 stays 4.
std::uint32_t roundUpToEven(std::uint32_t value)
{
    return value + (value & 1);
}

} // namespace

// Finds the place for a new bus: the first gap between existing buses that is wide enough, or else
// the channels after the last one. channels is read as well as written: a value above 1 on entry
// makes gaps start on an even channel.
void CEngine::findOutputChannelRange(std::uint32_t& first, std::uint32_t& channels)
{
    if (!m_outputBusesCreated || m_outputBuses.empty()) {
        first = 0;
        channels = CEngineOutputBus::getOutputChannelLayoutChannelCount(0);
        return;
    }
    std::uint32_t position = 0;
    // The walk follows list order, not channel order. With two-channel buses at 0 and 4 and a
    // width of 2, position becomes 2 after the first bus, and the gap of 2 before channel 4 is
    // taken, giving first = 2.
    for (const auto& strip : m_outputBuses) {
        CEngineOutputBus* bus = outputBusOf(strip);
        if (!bus)
            continue;
        const std::uint32_t width = CEngineOutputBus::getOutputChannelLayoutChannelCount(0);
        if (channels > 1)
            position = roundUpToEven(position);
        const std::uint32_t busFirst = bus->getFirstOutputChannel();
        // The comparison comes before the subtraction because the values are unsigned: a bus
        // starting below position would otherwise wrap round to a huge gap.
        if (busFirst > position && width <= busFirst - position) {
            first = position;
            channels = width;
            return;
        }
        position = busFirst + bus->getNumChannels();
    }
    const std::uint32_t width
        = CEngineOutputBus::getOutputChannelLayoutChannelCount(std::uint32_t(m_outputBuses.size()));
    // A plain stereo device has only the one pair to give.
    if (numberOfOutputJacks() == 2 && width == 2) {
        // The pair is given out even when a bus already occupies it, so several buses can have the
        // same first channel.
        first = 0;
        channels = 2;
        return;
    }
    first = roundUpToEven(position);
    channels = width;
}

// Makes an output bus, or hands back the main bus made on demand if that already fits. A channels
// value of 0 takes the width findOutputChannelRange proposes; another value overrides it.
IEngineTrackBaseRef CEngine::newOutputBus(std::uint32_t channels)
{
    CTransportSuspension suspension(*this);
    std::uint32_t first = 0;
    // The starting value of 2 is an input too: being above 1, it makes findOutputChannelRange
    // align its gaps to even channels.
    std::uint32_t count = 2;
    findOutputChannelRange(first, count);
    if (channels != 0) {
        count = channels;
        // Moves the start up to the next multiple of the width. A proposed first of 2 with 6
        // channels asked for gives (2 + 5) / 6 * 6 = 6.
        first = (first + channels - 1) / channels * channels;
    }
    const std::uint32_t minimum = minMixerChannels();
    widenMixTo(minimum);
    QZOutputBus* qzBus = getQZOutputBusFor(first, count, false);
    if (!qzBus && minimum % 6 != 0)
        qzBus = createQZOutputBus(first, count);

    IEngineTrackBaseRef result;
    CEngineOutputBus* main = outputBusOf(m_mainOutputBus);
    // While m_outputBusesCreated is false, a main bus can be one that getMainOutputBus made on
    // demand. It is reused if its width matches and replaced if not, so the caller doesn't end up
    // with an extra bus on the same channels.
    if (!m_outputBusesCreated && first == 0 && main) {
        if (main->getNumChannels() == count) {
            result = m_mainOutputBus;
        } else {
            // The main bus made on demand gives way to the one asked for.
            std::erase(m_outputBuses, m_mainOutputBus);
            dropPreviewTrack();
            if (!qzBus) {
                // resizeOutputBus takes qzBus by reference and may put a new one there, which the
                // replacement bus is then built on.
                qzBus = main->getQZOutputBus();
                resizeOutputBus(main, qzBus, first, count);
            }
            // The local reference keeps the old bus alive through the steps below. Its tracks
            // leave it before it is invalidated, and they are settled only after m_mainOutputBus
            // names the replacement, because settleTracksOnMainOutputBus does nothing without a
            // main bus.
            IEngineTrackBaseRef old = m_mainOutputBus;
            const std::vector<IEngineTrackBaseRef> homeless = moveTracksOffOutputBus(old, true);
            m_mainOutputBus.reset();
            old->trackIsInvalid();
            old.reset();
            result = new CEngineOutputBus(this, first, count, qzBus);
            m_outputBuses.push_back(result);
            m_mainOutputBus = result;
            settleTracksOnMainOutputBus(homeless);
        }
    } else {
        // A wide bus at the start of the main bus's range widens that range in place.
        if (!qzBus && count > 6 && main && main->getQZOutputBus()) {
            QZOutputBus* shared = main->getQZOutputBus();
            UInt32 start = 0, channels = 0;
            if (OSStatus status = QZMixerGetOutputBusInfo(m_masterMixer, shared, &start, &channels))
                raiseStatus(status, "QZMixerGetOutputBusInfo failed with %ld", long(status));
            // The range only grows here; a request no wider than the shared one leaves the main
            // bus alone.
            if (start == first && count > channels) {
                resizeOutputBus(main, shared, first, count);
                qzBus = shared;
            }
        }
        result = new CEngineOutputBus(this, first, count, qzBus);
        m_outputBuses.push_back(result);
    }
    // This has to follow the push into m_outputBuses: it destroys each QZOutputBus that starts
    // above channel 0 and that no listed bus or preview track uses, which would include the new
    // one.
    updateQZOutputBusUsage();
    updateDownMixNeed();
    if (!m_mainOutputBus)
        m_mainOutputBus = result;
    m_outputBusesCreated = true;
    result->setMeteringEnabled(true);
    result->lockEnabled(true);
    suspension.resume();
    return result;
}

// Removes the bus, picks another main bus if this was the main one, and moves its tracks there. A
// null bus is ignored.
void CEngine::deleteOutputBus(IEngineTrackBaseRef bus)
{
    if (!bus)
        return;
    CTransportSuspension suspension(*this);
    if (auto found = std::find(m_outputBuses.begin(), m_outputBuses.end(), bus);
        found != m_outputBuses.end()) {
        if (found == m_outputBuses.begin())
            dropPreviewTrack();
        bus->setMeteringEnabled(false);
        m_outputBuses.erase(found);
    }
    // The tracks are collected while m_mainOutputBus still names the deleted bus, since that
    // comparison decides whether the parked ones come along.
    const std::vector<IEngineTrackBaseRef> homeless = moveTracksOffOutputBus(bus, bus == m_mainOutputBus);
    if (bus == m_mainOutputBus) {
        IEngineTrackBaseRef next;
        std::uint32_t lowest = 0;
        // The bus with the lowest first channel becomes the main one: of buses at 6, 2 and 4 it is
        // the one at 2. On a tie the earlier in the list stays.
        for (const auto& strip : m_outputBuses)
            if (CEngineOutputBus* candidate = outputBusOf(strip))
                if (!next || candidate->getFirstOutputChannel() < lowest) {
                    next = strip;
                    lowest = candidate->getFirstOutputChannel();
                }
        // With none left the main bus is made afresh on request: a deleted bus is never handed
        // out again.
        m_mainOutputBus = next;
        // getMainOutputBus makes a bus on demand only while this flag is false.
        if (!next)
            m_outputBusesCreated = false;
    }
    // If no main bus is left, this returns at once and the tracks stay without a bus.
    settleTracksOnMainOutputBus(homeless);
    updateQZOutputBusUsage();
    updateDownMixNeed();
    suspension.resume();
}

// A null reference, or a strip that is not an output bus, clears the main bus.
void CEngine::setMainOutputBus(IEngineTrackBaseRef bus)
{
    m_mainOutputBus = outputBusOf(bus) ? bus : IEngineTrackBaseRef();
}

IEngineTrackBaseRef CEngine::getMainOutputBus()
{
    if (!m_outputBusesCreated && !m_mainOutputBus) {
        newOutputBus(CEngineOutputBus::getOutputChannelLayoutChannelCount(0));
        // newOutputBus has just set the flag. Clearing it marks this bus as made on demand, so
        // that the next newOutputBus call may reuse or replace it.
        m_outputBusesCreated = false;
    }
    return m_mainOutputBus;
}

// Tells each track and send bus on the given bus that it is gone, and returns them so the caller
// can settle them once a new main bus is known. With isMain set, the parked ones are included.
std::vector<IEngineTrackBaseRef> CEngine::moveTracksOffOutputBus(const IEngineTrackBaseRef& bus, bool isMain)
{
    std::vector<IEngineTrackBaseRef> moved;
    for (const auto& strip : m_tracks)
        if (auto* track = dynamic_cast<CEngineTrack*>(strip.get())) {
            // Tracks (and send buses) parked without a bus live in the main bus's sub-mixer.
            const bool parked = isMain && track->isDisabledToOutputBus() && !track->getOutputBus();
            if (track->getOutputBus() == bus || parked) {
                track->outputBusIsGone();
                moved.push_back(strip);
            }
        }
    for (const auto& strip : m_sendBuses)
        if (auto* sendBus = dynamic_cast<CEngineSendBus*>(strip.get())) {
            const bool parked = isMain && sendBus->isDisabledToOutputBus() && !sendBus->getOutputBus();
            if (sendBus->getOutputBus() == bus || parked) {
                sendBus->outputBusIsGone();
                moved.push_back(strip);
            }
        }
    return moved;
}

void CEngine::settleTracksOnMainOutputBus(const std::vector<IEngineTrackBaseRef>& tracks)
{
    if (!m_mainOutputBus)
        return;
    for (const auto& strip : tracks)
        if (auto* track = dynamic_cast<CEngineTrack*>(strip.get()))
            track->disableToOutputBus(m_mainOutputBus);
        else if (auto* sendBus = dynamic_cast<CEngineSendBus*>(strip.get())) {
            sendBus->disableToOutputBus(m_mainOutputBus);
            // The sends aimed at this send bus have their destination set again after it has
            // moved.
            reattachSendsTo(sendBus);
        }
}

// Several output buses can share one QZOutputBus, so it is destroyed only when no listed bus other
// than disregard still uses it.
void CEngine::destroyQZOutputBusIfUnused(QZOutputBus* qzBus, const CEngineOutputBus* disregard)
{
    if (!qzBus)
        return;
    for (const auto& strip : m_outputBuses)
        if (CEngineOutputBus* bus = outputBusOf(strip))
            if (bus != disregard && bus->getQZOutputBus() == qzBus)
                return;
    QZMixerDestroyOutputBus(m_masterMixer, qzBus);
}

void CEngine::updateQZOutputBusUsage()
{
    // The list is a copy taken before anything is destroyed, so the loop below can destroy entries
    // while it runs.
    const std::vector<QZOutputBusRange> ranges = listQZOutputBuses("");
    const std::uint32_t minimum = minMixerChannels();
    widenMixTo(minimum);
    CEngineOutputBus* previewBus = nullptr;
    if (auto* preview = dynamic_cast<CEngineTrack*>(m_previewTrack.get()))
        previewBus = outputBusOf(preview->getOutputBus());
    for (const auto& [qzBus, start, channels] : ranges) {
        // A bus starting at channel 0 is kept even if no output bus claims it, and so is the one
        // the preview track plays through.
        bool inUse = start == 0 || (previewBus && previewBus->getQZOutputBus() == qzBus);
        for (const auto& strip : m_outputBuses)
            if (CEngineOutputBus* bus = outputBusOf(strip))
                inUse = inUse || bus->getQZOutputBus() == qzBus;
        if (!inUse)
            if (OSStatus status = QZMixerDestroyOutputBus(m_masterMixer, qzBus))
                raiseStatus(status, "QZMixerDestroyOutputBus failed with %ld", long(status));
    }
    if (minimum == 2)
        for (auto [qzBus, start, channels] : listQZOutputBuses("")) {
            if (start != 0)
                rurize::CParamException(
                    "CEngine::updateQZOutputBusUsage mixer needed size is 2, but there's an "
                    "QZOB over the limit!")
                    .raise();
            if (channels == 2)
                continue;
            dropPreviewTrack();
            if (OSStatus status = QZMixerDestroyOutputBus(m_masterMixer, qzBus))
                raiseStatus(status, "QZMixerDestroyOutputBus failed with %ld", long(status));
            if (OSStatus status = QZMixerCreateOutputBus(m_masterMixer, 0, 2, &qzBus))
                raiseStatus(status, "QZMixerCreateOutputBus failed with %ld", long(status));
        }
    setMixChannelCount(minimum);
    applyDownMix(false);
}

// Replaces the bus's QZOutputBus with one of another range while its tracks and send buses are
// unplugged. qzBus is replaced through the reference; the CEngineOutputBus itself is not given the
// new pointer here.
void CEngine::resizeOutputBus(
    CEngineOutputBus* bus, QZOutputBus*& qzBus, std::uint32_t firstChannel, std::uint32_t numChannels)
{
    if (!bus)
        return;
    CTransportSuspension suspension(*this);
    // A range starting at channel 0 is never made narrower than 6, so a request for 2 becomes 6.
    // This precedes the comparison below, so asking for 2 on a range already 6 wide changes
    // nothing.
    if (firstChannel == 0 && numChannels < 6)
        numChannels = 6;
    if (qzBus) {
        UInt32 start = 0, channels = 0;
        if (OSStatus status = QZMixerGetOutputBusInfo(m_masterMixer, qzBus, &start, &channels))
            raiseStatus(status, "QZMixerGetOutputBusInfo failed with %ld", long(status));
        if (start == firstChannel && channels == numChannels) {
            suspension.resume();
            return;
        }
    }
    std::vector<CEngineTrack*> unplugged;
    auto feedsBus = [bus](const IEngineTrackBaseRef& strip) -> CEngineTrack* {
        auto* track = dynamic_cast<CEngineTrack*>(strip.get());
        // Both sides are compared as IEngineTrackBase pointers. An empty strip gives null, so the
        // preview track can be passed without a check.
        return track && track->getOutputBus().get() == static_cast<IEngineTrackBase*>(bus) ? track : nullptr;
    };
    for (const auto& strip : m_tracks)
        if (CEngineTrack* track = feedsBus(strip))
            unplugged.push_back(track);
    if (CEngineTrack* preview = feedsBus(m_previewTrack))
        unplugged.push_back(preview);
    const IEngineTrackBaseRef busRef(bus);
    std::vector<CEngineSendBus*> unpluggedSendBuses;
    for (const auto& strip : m_sendBuses)
        if (auto* sendBus = dynamic_cast<CEngineSendBus*>(strip.get()))
            if (sendBus->getOutputBus() == busRef)
                unpluggedSendBuses.push_back(sendBus);
    // Everything that feeds the bus is unplugged before the QZOutputBus can be destroyed, and
    // replugged only once the new one and the sub-mixer's format are in place.
    for (CEngineTrack* track : unplugged)
        track->pullThePlug();
    for (CEngineSendBus* sendBus : unpluggedSendBuses)
        sendBus->pullThePlug();
    destroyQZOutputBusIfUnused(qzBus, bus);
    // The mix has to reach the end of the new range before the bus is created: a start of 6 with 2
    // channels needs 8.
    setMixChannelCount(firstChannel + numChannels);
    qzBus = createQZOutputBus(firstChannel, numChannels);
    if (QZMixer* subMixer = bus->getSubMixer())
        if (OSStatus status = QZMixerSetMixFormat(subMixer, numChannels, getMixFormatSampleRate()))
            raiseStatus(status,
                "CEngineOutputBus::updateChannelAssignment: QZTrackSetInputFormat failed with %ld",
                long(status));
    for (CEngineTrack* track : unplugged)
        track->replug(busRef);
    for (CEngineSendBus* sendBus : unpluggedSendBuses) {
        sendBus->replug(busRef);
        reattachSendsTo(sendBus);
    }
    applyDownMix(true);
    suspension.resume();
}

} // namespace loop
