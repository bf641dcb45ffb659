/*
 * Puts a front on a send bus peer: the naming constructor creates the peer and gives it parameters
 * and envelopes, while the wrapping one takes an existing peer as it is.
 */
#include "SendBus.h"

#include "OutputBus.h"

SendBus::SendBus(const QString& name)
    : LoopRow(newPeer<loop::CSendBus>(name))
{
    // Lives until the constructor ends, so it covers all the parameters and envelopes made below.
    const DocumentPreferenceScope preferences;
    LoopRow::addParameters();
    addVolumeParameter();
    addPanParameter();
    createSurroundPanEnvelopes();
}

SendBus::SendBus(const loop::CSendBusRef& sendBusRef)
    : LoopRow(loop::CRowRef(sendBusRef))
{
}

SendBus::~SendBus() = default;

loop::CSendBusRef SendBus::sendBusRef() const
{
    const loop::CSendBusRef ref(rowRef());
    return ref.get() ? ref : loop::CSendBusRef();
}

std::shared_ptr<OutputBus> SendBus::outputBus() const
{
    return CallCore([&] { return OutputBus::frontOf(sendBusRef()->outputBus()); });
}

void SendBus::setOutputBus(OutputBus* bus)
{
    CallCore([&] { sendBusRef()->setOutputBus(bus ? bus->outputBusRef().get() : nullptr); });
}
