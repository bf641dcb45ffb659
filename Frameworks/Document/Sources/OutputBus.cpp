/*
 * Fronts an output bus peer. The channel and jack accessors fetch the typed peer from the row's
 * reference and forward to it inside CallCore, so the front keeps no copy of these values. The
 * connection state comes from the playback engine instead, looked up by the bus's index in its
 * model.
 */
#include "OutputBus.h"

#include "IEngineOutputBus.h"
#include "LoopModel.h"
#include "PlaybackServices.h"

namespace
{

// Converts the row's general reference to the output bus kind; the result is empty when the peer
// is of another kind.
loop::COutputBusRef peerOf(const loop::CRowRef& rowRef)
{
    const loop::COutputBusRef ref(rowRef);
    return ref.get() ? ref : loop::COutputBusRef();
}

} // namespace

OutputBus::OutputBus(const QString& name)
    : LoopRow(newPeer<loop::COutputBus>(name))
{
    // The scope object must outlive both calls below, so that all the parameters are created under
    // it.
    const DocumentPreferenceScope preferences;
    LoopRow::addParameters();
    addVolumeParameter();
}

OutputBus::OutputBus(const loop::COutputBusRef& outputBusRef)
    : LoopRow(loop::CRowRef(outputBusRef))
{
}

OutputBus::~OutputBus() = default;

loop::COutputBusRef OutputBus::outputBusRef() const
{
    return peerOf(rowRef());
}

int OutputBus::baseChannel() const
{
    return CallCore([&] { return outputBusRef()->baseChannel(); });
}

void OutputBus::setBaseChannel(int channel)
{
    CallCore([&] { outputBusRef()->setBaseChannel(channel); });
}

int OutputBus::numberOfChannels() const
{
    return CallCore([&] { return outputBusRef()->numberOfChannels(); });
}

void OutputBus::setNumberOfChannels(int count)
{
    CallCore([&] { outputBusRef()->setNumberOfChannels(count); });
}

bool OutputBus::hasJacks() const
{
    return CallCore([&] { return outputBusRef()->hasJacks(); });
}

void OutputBus::setHasJacks(bool hasJacks)
{
    CallCore([&] { outputBusRef()->setHasJacks(hasJacks); });
}

bool OutputBus::isConnected() const
{
    // Outside a model the bus has no index, and must not answer for the model's first bus.
    const std::shared_ptr<LoopModel> owner = model();
    if (!owner)
        return false;
    const loop::IEngineTrackBaseRef track
        = PlaybackServices::current()->getOutputBusForRow(int(owner->indexOfOutputBus(this)));
    // The engine's track is converted to an output bus reference, which is tested before use, so a
    // missing bus answers false.
    const loop::IEngineOutputBusRef engineBus(track);
    return engineBus.get() && engineBus->isConnected();
}

std::shared_ptr<OutputBus> OutputBus::frontOf(loop::COutputBus* bus)
{
    // The peer knows its front only as a general object, and a peer can exist without one; either
    // gap gives null.
    Foundation::Object* front = bus ? bus->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<OutputBus>() : nullptr;
}
