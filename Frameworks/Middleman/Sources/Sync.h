#pragma once
// Sync: the middleman thread's MIDI sync object and the class methods through which the
// transport and the tick drive MIDI clock and time code (all of it in CSync). The one instance
// is made and released by the middleman thread; it follows the models' "Incoming Sync Changed".

#include <Foundation/Object.h>

#include <cstdint>

class Sync : public Foundation::Object
{
public:
    Sync();
    ~Sync() override;

    static void sendStart();
    static void sendStop();
    // MIDI clock up to half a beat, and time code 0.1 s, past this beat.
    static void sendSyncTill(double beats);
    static void sendLocate(double beats);
    static void syncChanged();
    // The model's incoming-sync switch.
    static void setEnabled(bool enabled);
    // Following an outside clock or chasing outside time code.
    static bool isActive();
    // A time-code message received by the MIDI input, handed over by the middleman thread.
    static void MTCMessageTimestamp(std::uint64_t value, double seconds);
};
