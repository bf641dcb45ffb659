/*
 * Adds and removes the engine's send buses with the transport suspended, and aims existing sends
 * at a send bus again after its output has changed.
 */
#include "CEngine.h"

#include "CEngineSend.h"
#include "CEngineSendBus.h"
#include "CEngineTrack.h"
#include "CTransportSuspension.h"

#include <algorithm>

namespace loop
{

IEngineTrackBaseRef CEngine::newSendBus(std::int32_t channels, const IEngineTrackBaseRef& outputBus)
{
    CTransportSuspension suspension(*this);
    // The limit is applied while the value is still signed: 0 and -1 both become 1, whereas -1
    // cast directly would be a huge channel count.
    CEngineSendBusRef bus(new CEngineSendBus(this, outputBus, std::uint32_t(std::max(channels, 1))));
    m_sendBuses.push_back(bus);
    bus->setMeteringEnabled(true);
    updateDownMixNeed();
    suspension.resume();
    return bus;
}

void CEngine::deleteSendBus(IEngineTrackBaseRef bus)
{
    if (!bus)
        return;
    CTransportSuspension suspension(*this);
    if (auto found = std::find(m_sendBuses.begin(), m_sendBuses.end(), bus); found != m_sendBuses.end()) {
        bus->setMeteringEnabled(false);
        // Sends still aimed at it keep it, and its return track, until they let go.
        m_sendBuses.erase(found);
    }
    updateDownMixNeed();
    suspension.resume();
}

// Sets each matching send's destination to the one it already has, so that the send connects anew.
// Sends without a destination are skipped.
void CEngine::reattachSendsTo(const IEngineTrackBase* sendBus)
{
    for (const auto& strip : m_tracks)
        if (auto* track = dynamic_cast<CEngineTrack*>(strip.get()))
            for (std::uint32_t i = 0; i < track->getNumSends(); ++i)
                if (auto* send = dynamic_cast<CEngineSend*>(track->getSend(i).get()))
                    if (const IEngineSendBusRef destination = send->getDestination();
                        destination && static_cast<const IEngineTrackBase*>(destination.get()) == sendBus)
                        send->setDestination(destination);
}

} // namespace loop
