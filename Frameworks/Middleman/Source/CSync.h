#pragma once
// CSync: the one process-wide MIDI sync state behind Sync's class methods. It sends nothing yet:
// MIDI clock and time code out, and following them in, come with the MIDI endpoints.

#include <atomic>
#include <memory>

class Configuration;
class MiddleMan;

class CSync
{
public:
    static CSync& shared();

    // Song position and the time-code full frame for a locate, beats.
    static void sendLocate(double beats);
    // The transport follows an incoming MIDI clock.
    static bool isFollowingClock();
    // Beats per minute of the incoming clock; 0 while none is followed.
    static float receivedTempo();
    // Measures the incoming clock's tempo afresh for receivedTempo.
    static void measureTempo();
    // Tests stand in for an incoming clock: followed or not, at tempo.
    static void setClockForTesting(bool following, float tempo);
    // Neither is retained.
    static void setMiddleMan(MiddleMan* middleMan, Configuration* configuration);
    // Rereads the sync preferences.
    static void syncChanged();

private:
    CSync() = default;
    std::atomic<bool> m_testFollowing { false };
    std::atomic<float> m_testTempo { 0.0f };
    MiddleMan* m_middleMan = nullptr;
    Configuration* m_configuration = nullptr;
};
