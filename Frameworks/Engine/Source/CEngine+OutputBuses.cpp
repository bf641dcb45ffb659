// The engine's output buses: where a new one goes on the hardware outputs, the main bus that
// the others fall back to, and deleting them.

#include "CEngine.h"

#include "CEngineOutputBus.h"
#include "CTransportSuspension.h"
#include "MixerAPI.h"

#include <algorithm>

namespace loop
{

namespace
{

// Gives null for an empty reference as well as for a strip of another type, so callers test the
// result before using it.
CEngineOutputBus* outputBusOf(const IEngineTrackBaseRef& strip)
{
    return dynamic_cast<CEngineOutputBus*>(strip.get());
}

std::uint32_t roundUpToEven(std::uint32_t value)
{
    return value + (value & 1);
}

} // namespace

// Both arguments are results, but channels is also read on entry: above 1, it makes the search
// start its candidate ranges on even channels. newOutputBus passes 2.
void CEngine::findOutputChannelRange(std::uint32_t& first, std::uint32_t& channels)
{
    // A main bus made on demand leaves the flag false, so the first bus asked for still gets
    // channel 0 although the list isn't empty.
    if (!m_outputBusesCreated || m_outputBuses.empty()) {
        first = 0;
        channels = CEngineOutputBus::getOutputChannelLayoutChannelCount(0);
        return;
    }
    std::uint32_t position = 0;
    // Looks for a gap in front of each bus, in list order. With buses on channels 0-1 and 4-5 and
    // a width of 2, position is 2 at the second bus, the gap 4 - 2 fits, and the result is first
    // 2, channels 2.
    for (const auto& strip : m_outputBuses) {
        CEngineOutputBus* bus = outputBusOf(strip);
        if (!bus)
            continue;
        const std::uint32_t width = CEngineOutputBus::getOutputChannelLayoutChannelCount(0);
        if (channels > 1)
            position = roundUpToEven(position);
        const std::uint32_t busFirst = bus->getFirstOutputChannel();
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
        first = 0;
        channels = 2;
        return;
    }
    first = roundUpToEven(position);
    channels = width;
}

IEngineTrackBaseRef CEngine::newOutputBus(std::uint32_t channels)
{
    CTransportSuspension suspension(*this);
    std::uint32_t first = 0;
    std::uint32_t count = 2;
    findOutputChannelRange(first, count);
    if (channels != 0) {
        count = channels;
        // Moves the start up to a multiple of the requested width: with first 2 and channels 6, (2
        // + 5) / 6 * 6 gives 6.
        first = (first + channels - 1) / channels * channels;
    }
    const std::uint32_t minimum = minMixerChannels();
    widenMixTo(minimum);
    QZOutputBus* qzBus = getQZOutputBusFor(first, count, false);
    if (!qzBus && minimum % 6 != 0)
        qzBus = createQZOutputBus(first, count);

    IEngineTrackBaseRef result;
    CEngineOutputBus* main = outputBusOf(m_mainOutputBus);
    if (!m_outputBusesCreated && first == 0 && main) {
        // A main bus made on demand that already has the right width is handed out as it is, so
        // the caller gets the same object getMainOutputBus returned earlier.
        if (main->getNumChannels() == count) {
            result = m_mainOutputBus;
        } else {
            // The main bus made on demand gives way to the one asked for.
            std::erase(m_outputBuses, m_mainOutputBus);
            if (m_previewTrack) {
                m_previewTrack->trackIsInvalid();
                m_previewTrack.reset();
            }
            // Must be read before the old bus is let go below, since main is only a bare pointer
            // to it.
            if (!qzBus)
                qzBus = main->getQZOutputBus();
            // Keeps the old bus alive after the list and m_mainOutputBus have dropped it, so that
            // it can still be told it is invalid.
            IEngineTrackBaseRef old = m_mainOutputBus;
            m_mainOutputBus.reset();
            old->trackIsInvalid();
            old.reset();
            result = new CEngineOutputBus(this, first, count, qzBus);
            m_outputBuses.push_back(result);
            m_mainOutputBus = result;
        }
    } else {
        result = new CEngineOutputBus(this, first, count, qzBus);
        m_outputBuses.push_back(result);
    }
    if (!m_mainOutputBus)
        m_mainOutputBus = result;
    m_outputBusesCreated = true;
    result->setMeteringEnabled(true);
    result->lockEnabled(true);
    suspension.resume();
    return result;
}

void CEngine::deleteOutputBus(IEngineTrackBaseRef bus)
{
    if (!bus)
        return;
    CTransportSuspension suspension(*this);
    if (auto found = std::find(m_outputBuses.begin(), m_outputBuses.end(), bus);
        found != m_outputBuses.end()) {
        if (found == m_outputBuses.begin() && m_previewTrack) {
            m_previewTrack->trackIsInvalid();
            m_previewTrack.reset();
        }
        bus->setMeteringEnabled(false);
        m_outputBuses.erase(found);
    }
    // The bus argument is its own reference, so this comparison still holds after the list entry
    // is erased.
    if (bus == m_mainOutputBus) {
        IEngineTrackBaseRef next;
        std::uint32_t lowest = 0;
        // The bus with the lowest first channel becomes main; on a tie the earlier one in the list
        // stays.
        for (const auto& strip : m_outputBuses)
            if (CEngineOutputBus* candidate = outputBusOf(strip))
                if (!next || candidate->getFirstOutputChannel() < lowest) {
                    next = strip;
                    lowest = candidate->getFirstOutputChannel();
                }
        // With none left the main bus is made afresh on request: a deleted bus is never handed
        // out again.
        m_mainOutputBus = next;
        // Without this, getMainOutputBus would return the empty reference instead of making a new
        // bus.
        if (!next)
            m_outputBusesCreated = false;
    }
    suspension.resume();
}

void CEngine::setMainOutputBus(IEngineTrackBaseRef bus)
{
    // Anything that isn't an output bus clears the main bus.
    m_mainOutputBus = outputBusOf(bus) ? bus : IEngineTrackBaseRef();
}

IEngineTrackBaseRef CEngine::getMainOutputBus()
{
    if (!m_outputBusesCreated && !m_mainOutputBus) {
        newOutputBus(CEngineOutputBus::getOutputChannelLayoutChannelCount(0));
        // newOutputBus has just set the flag; clearing it marks this bus as a provisional one,
        // which the next newOutputBus may return or replace.
        m_outputBusesCreated = false;
    }
    return m_mainOutputBus;
}

} // namespace loop
