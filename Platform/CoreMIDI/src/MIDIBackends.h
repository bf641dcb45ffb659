#pragma once
// What the MIDI calls tell the outside backend (JACK MIDI when a server runs): called without
// the model lock, on control threads.

#include <CoreMIDI/MIDIServices.h>

#include <cstddef>

namespace backends
{

// The first client opens the backend's connection, the last one stops it: our ports go, and our
// JACK clients stay open, inactive, for the next first client.
void clientWillOpen();
void clientDidClose();
// An input port's set of sources changed.
void connectionsChanged(MIDIPortRef inputPort);
void portWillGo(MIDIPortRef port);
// An own virtual endpoint came, went, or became private (no outside port) or public again.
void endpointMade(MIDIEndpointRef endpoint);
void endpointWillGo(MIDIEndpointRef endpoint);
void endpointPrivacyChanged(MIDIEndpointRef endpoint);
// How long before its time a packet for an own destination is handed to its read procedure (0
// without the backend): what the procedure passes on through an own source must reach the backend
// before the period that carries it.
MIDITimeStamp ownDestinationLead();
// Bytes handed to an own virtual source, for the outside readers of it.
void sendFromOwnSource(MIDIEndpointRef source, MIDITimeStamp stamp, const Byte* bytes, std::size_t length);
// Schedules bytes for an outside destination at host time at (0: the next cycle); false when the
// queue is full.
bool sendToOutside(
    MIDIPortRef port, MIDIEndpointRef destination, MIDITimeStamp at, const Byte* bytes, std::size_t length);
// Drops what is scheduled for an outside destination (0: all).
void flushOutside(MIDIEndpointRef destination);

} // namespace backends
