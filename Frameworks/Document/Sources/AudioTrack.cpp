/*
 * Creates or wraps a core audio track and passes its output bus link through to it. A newly made
 * track puts off its parameters, and addParameters builds them later on top of the row's.
 */
#include "AudioTrack.h"

#include "OutputBus.h"

AudioTrack::AudioTrack(const QString& name)
    : LoopRow(newPeer<loop::CAudioTrack>(name))
{
    deferStandardParameters();
}

AudioTrack::AudioTrack(const loop::CAudioTrackRef& audioTrackRef)
    : LoopRow(loop::CRowRef(audioTrackRef))
{
}

AudioTrack::~AudioTrack() = default;

loop::CAudioTrackRef AudioTrack::audioTrackRef() const
{
    const loop::CAudioTrackRef ref(rowRef());
    return ref.get() ? ref : loop::CAudioTrackRef();
}

std::shared_ptr<OutputBus> AudioTrack::outputBus() const
{
    return CallCore([&] { return OutputBus::frontOf(audioTrackRef()->outputBus()); });
}

void AudioTrack::setOutputBus(OutputBus* bus)
{
    CallCore([&] { audioTrackRef()->setOutputBus(bus ? bus->outputBusRef().get() : nullptr); });
}

void AudioTrack::addParameters()
{
    // Opened before the row's own parameters are made, so it spans all four steps.
    const DocumentPreferenceScope preferences;
    LoopRow::addParameters();
    addVolumeParameter();
    addPanParameter();
    createSurroundPanEnvelopes();
}
