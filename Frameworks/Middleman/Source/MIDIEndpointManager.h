#pragma once
// MIDIEndpointManager: the program's MIDI client and ports. Here it only exists and goes; the
// client, ports and endpoints come with the MIDI issue.

#include <Foundation/Object.h>

#include <memory>

class MIDIEndpointManager : public Foundation::Object
{
public:
    // The reduced form the program makes at start (client and two ports); the existing one when
    // there is one.
    static std::shared_ptr<MIDIEndpointManager> createSharedInstance();
    // The shared instance or null.
    static std::shared_ptr<MIDIEndpointManager> sharedInstance();
    static void destroySharedInstance();
};
