#pragma once
// Sync: the middleman thread's MIDI sync object and the class methods through which the
// transport and the tick send MIDI start, stop and clock. Made and released by the middleman
// thread. Nothing goes out yet: MIDI sync comes with the MIDI endpoints.

#include <Foundation/Object.h>

#include <cstdint>

class Sync : public Foundation::Object
{
public:
    Sync() = default;

    static void sendStart();
    static void sendStop();
    // MIDI clock up to this beat.
    static void sendSyncTill(double beats);
    // A time-code message received by the MIDI input, handed over by the middleman thread.
    static void MTCMessageTimestamp(std::uint64_t value, double seconds);
};
