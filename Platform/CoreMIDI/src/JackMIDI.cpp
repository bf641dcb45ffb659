// The outside backend: JACK MIDI.

#include "MIDIBackends.h"

namespace backends
{

void clientWillOpen() { }
void clientDidClose() { }
void connectionsChanged(MIDIPortRef) { }
void portWillGo(MIDIPortRef) { }
void endpointMade(MIDIEndpointRef) { }
void endpointWillGo(MIDIEndpointRef) { }
void endpointPrivacyChanged(MIDIEndpointRef) { }
void sendFromOwnSource(MIDIEndpointRef, MIDITimeStamp, const Byte*, std::size_t) { }
bool sendToOutside(MIDIPortRef, MIDIEndpointRef, MIDITimeStamp, const Byte*, std::size_t)
{
    return false;
}
void flushOutside(MIDIEndpointRef) { }

} // namespace backends
