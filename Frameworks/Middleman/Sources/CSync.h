#pragma once
// CSync: the one process-wide MIDI sync state behind Sync's class methods. Going out it schedules
// MIDI clock (with start, continue, stop and song position) and MIDI time code (quarter and full
// frames) ahead on host-time stamps; coming in it follows an outside clock and chases outside
// time code.
//
// Threads: syncChanged and sendLocate on the main thread; the tick (sendSyncTill), start, stop
// and the chase on the middleman thread; handleInput on the MIDI receive thread. One mutex guards
// the state; each path takes it briefly and never holds it across a request to the main thread.
// The clock and quarter-frame paths allocate nothing. Positions are beats unless a name says
// seconds; host times are nanoseconds of the one host clock.

#include "MIDIEndpointManager.h"

#include <TimeCode.h>

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class Configuration;
class MiddleMan;

// What CSync asks of the program: the transport, the engine, the bound model and the sequencer.
// The program's own answers come from the shared Configuration; tests install their own.
// Queries are made with CSync's lock held and must not call back into CSync. The request… calls
// and postMTCMessage are made without the lock.
class SyncHost
{
public:
    virtual ~SyncHost() = default;

    // Without a configuration nothing is sent or received.
    virtual bool hasConfiguration() = 0;
    virtual double playheadLocation() = 0;
    virtual double playheadLocationSeconds() = 0;
    virtual double displayPlayheadLocation() = 0;

    virtual bool hasEngine() = 0;
    // Where the engine's timeline is: seconds and beats.
    virtual double timelinePositionSeconds() = 0;
    virtual double timelinePosition() = 0;
    virtual std::uint64_t transportHostTime() = 0;
    virtual void setStartHostTime(std::uint64_t hostTime) = 0;

    virtual bool hasModel() = 0;
    virtual double beatsToSeconds(double beats) = 0;
    virtual double secondsToBeats(double seconds) = 0;
    virtual bool loopTransport() = 0;
    virtual void loopRange(double& startBeats, double& endBeats) = 0;
    // Pattern 0's audible duration; 0 without one.
    virtual double audibleDuration() = 0;
    virtual bool incomingSyncEnabled() = 0;

    virtual bool sequencerPlaying() = 0;
    virtual bool inAPBLoop() = 0;
    virtual double mainTimelineLoopOffset() = 0;
    // Moves the sequencer's loop offset to newOffset, with a video resync and the starting flags
    // reset: the chase's re-alignment. Middleman thread.
    virtual void realign(double newOffset) = 0;

    // To the current model's document on the main thread, without waiting.
    virtual void requestSetPlayhead(double beats) = 0;
    virtual void requestStartTransport() = 0;
    virtual void requestStopTransport() = 0;
    // A time-code report to the middleman thread: arrival host time and timeline seconds.
    virtual void postMTCMessage(std::uint64_t hostTime, double seconds) = 0;

    // The sync preferences; by default the application's settings. A key without a value reads
    // as 0, false or empty.
    virtual std::int64_t intPreference(const QString& key);
    virtual bool boolPreference(const QString& key);
    virtual QString stringPreference(const QString& key);
};

class CSync
{
public:
    // The process-wide instance over the shared Configuration.
    static CSync& instance();
    // A free-standing instance over host (not owned), for tests and fuzzing.
    explicit CSync(SyncHost* host);
    ~CSync();
    CSync(const CSync&) = delete;
    CSync& operator=(const CSync&) = delete;

    // ---- the class methods the framework calls (on instance())
    static void sendLocate(double beats);
    static bool isFollowingClock();
    // Beats per minute of the followed clock; 120 until measured.
    static float receivedTempo();
    static void measureTempo();
    // Tests of the sequencer stand in for an incoming clock: followed or not, at tempo. Cleared
    // by (false, 0).
    static void setClockForTesting(bool following, float tempo);
    // Tests put host (not owned) under the process-wide instance, with nothing followed and the
    // preferences read from it; null gives the program's own back.
    static void setHostForTesting(SyncHost* host);
    // Neither is retained.
    static void setMiddleMan(MiddleMan* middleMan, Configuration* configuration);
    static void syncChanged();
    // Adds the input callback to the endpoint manager when there is one. Main thread.
    static void registerInput();
    // The MIDIInputCallback CSync registers: instance().handleInput. MIDI receive thread.
    static void inputCallback(const MIDIPacketList* packets, void* sourceConnection);

    // ---- the work, on any instance
    void start();
    void stop();
    void locate(double beats);
    void syncTill(double beats);
    void rereadPreferences();
    void handleInput(const MIDIPacketList* packets, void* sourceConnection);
    // One packet's bytes, stamped hostTime (0: now), from source. Every read stays within length.
    void handlePacket(std::uint64_t hostTime, const Byte* bytes, std::size_t length, MIDIEndpointRef source);
    void setEnabled(bool enabled);
    bool isActive();
    bool following();
    double tempo();
    void measure();
    // The chase: time code of seconds that arrived at hostTime. Middleman thread.
    void chase(std::uint64_t hostTime, double seconds);

    // For tests: the chase state (0 idle, 1 stopped while time code runs, 2 chasing).
    int chaseState();

private:
    struct Requests;

    void sendLocateLocked(double beats);
    void sendFullFrameLocked(double beats, std::uint64_t hostTime);
    void generateClockLocked(double beats);
    void generateTimeCodeLocked();
    void measureLocked();
    void noteIntervalLocked(std::uint64_t hostTime);
    void forgetIntervalsLocked();
    void quarterFrameLocked(Byte value, std::uint64_t hostTime, Requests& requests);
    void fullFrameLocked(const Byte* bytes, std::size_t length, Requests& requests);
    void songPositionLocked(Byte lsb, Byte msb, Requests& requests);
    void clockLocked(std::uint64_t hostTime, Requests& requests);
    void startLocked(bool isContinue, Requests& requests);
    void stopReceivedLocked(Requests& requests);
    void issue(const Requests& requests);

    // Loop folds: while the transport loops pattern 0 (no loop range), positions fold into it.
    bool loopFoldApplies(double& patternBeats);
    std::uint64_t foldClocks(std::uint64_t clocks);
    // -1 for a negative time; 0 without a configuration or model. accumulator: seconds folded.
    double foldSeconds(double seconds, double* accumulator);

    std::mutex m_lock;
    SyncHost* m_host;
    std::unique_ptr<SyncHost> m_ownHost;

    std::uint64_t m_hostTimeBase = 0;
    double m_announcedSongPosition = 0.0;
    double m_loopStart = 0.0;
    double m_loopEnd = -1.0;
    double m_nextClockBeat = 0.0;
    std::uint64_t m_clockTicks = 0;
    std::uint64_t m_lastClockHostTime = 0;
    // The clock before the last, and the intervals that end at it and at the last clock (0 when
    // not known): whether an interval lost clocks is told by its neighbours.
    std::uint64_t m_previousClockHostTime = 0;
    std::uint64_t m_intervalBefore = 0;
    std::uint64_t m_lastInterval = 0;
    // Clocks that never arrived between the reference and the clock before the last.
    std::uint64_t m_lostClocks = 0;
    std::uint64_t m_referenceTicks = 0;
    std::uint64_t m_referenceHostTime = 0;
    double m_receivedTempo = 120.0;
    double m_lastValidTempo = 120.0;
    bool m_startPending = false;
    bool m_syncStartPending = false;
    bool m_followingClock = false;
    std::uint64_t m_locateHostTime = 0;
    MIDIEndpointRef m_followedSource = 0;
    TimeCode m_outputTimeCode;
    TimeCode m_inputTimeCode;
    TimeCode m_offsetTimeCode;
    std::int64_t m_offsetFrames = 0;
    double m_offsetSeconds = 0.0;
    double m_timeCodeWrap = 0.0;
    std::uint64_t m_timeCodeHoldOff = 0;
    double m_chaseWrap = 0.0;
    std::uint8_t m_missingQuarterFrames = 0xFF;
    int m_chaseState = 0;
    std::uint64_t m_lastTimeCodeHostTime = 0;
    bool m_fullFrameReceived = false;
    MIDIDestinationList m_timeCodeDestinations;
    MIDIDestinationList m_clockDestinations;
    MIDIUniqueID m_clockPortID = 0;
    MIDIUniqueID m_timeCodePortID = 0;
    MIDIUniqueID m_privateDestinationID = kMIDIInvalidUniqueID;
    bool m_receiveTimeCode = false;
    bool m_receiveClock = false;
    bool m_incomingSyncEnabled = true;

    std::atomic<bool> m_testFollowing { false };
    std::atomic<float> m_testTempo { 0.0f };
};
