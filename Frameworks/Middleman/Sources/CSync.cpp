/*
 * Sends MIDI clock and MIDI time code in step with the transport, and lets either one, coming in,
 * drive the transport. Going out, the transport calls send their own messages and set the point
 * from which syncTill, called again and again, schedules clocks and quarter frames a little ahead
 * with host-time stamps. Coming in, handleInput walks each packet and keeps the clock count, the
 * tempo and the time code; chase compares a time code position with the engine and starts or
 * realigns it. One non-recursive mutex guards this state: functions ending in Locked, and the loop
 * folds, expect it held. Moves of the transport are collected in Requests meanwhile and issued
 * after it is released.
 */
#include "CSync.h"

#include <CoreFoundation/DroppedException.h>

#include "ConfigurationSyncHost.h"
#include "MiddlemanCallRecorder.h"

#include <CString.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <CoreAudio/HostTime.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr Byte kQuarterFrame = 0xF1;
constexpr Byte kSongPosition = 0xF2;
constexpr Byte kClock = 0xF8;
constexpr Byte kStart = 0xFA;
constexpr Byte kContinue = 0xFB;
constexpr Byte kStop = 0xFC;

constexpr std::uint64_t kMillis = 1000000; // host time is nanoseconds
// About 29.97 frames per second. rateKey turns it into 299700, the same key as for a plain 29.97.
constexpr double kDropFrameRate = 30.0 / 1.001;
// The largest song position MIDI carries: 14 bits of sixteenth notes.
constexpr std::uint32_t kMaxSongPosition = 0x3FFF;

std::uint64_t now()
{
    return AudioGetCurrentHostTime();
}

// Host time of seconds; nothing below 0 and nothing past what 64 bits hold.
std::uint64_t hostTimeOfSeconds(double seconds)
{
    // Written as a negated comparison so that a NaN also gives 0.
    if (!(seconds > 0.0))
        return 0;
    const double nanos = seconds * 1e9;
    // The limit lies a little below 2^64 (about 1.845e19), because converting a double that does
    // not fit the integer is undefined.
    return nanos >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(nanos);
}

// Signed seconds from host time a to host time b.
double secondsBetween(std::uint64_t a, std::uint64_t b)
{
    // The times are unsigned, so the smaller is taken from the larger and the sign put back
    // afterwards; a plain b - a would wrap to a huge value when b is earlier.
    return b >= a ? double(b - a) / 1e9 : -double(a - b) / 1e9;
}

// Rates compare by their value times 10,000, to the nearest integer.
long long rateKey(double rate)
{
    return std::llround(rate * 10000.0);
}

bool isDropRate(double rate)
{
    return rateKey(rate) == rateKey(kDropFrameRate);
}

// The preference: 24, 25, 30, or 29 for 30/1.001 drop-frame. Other values (the factory default
// among them) send 30.
double rateFromPreference(std::int64_t value)
{
    switch (value) {
    case 24:
        return 24.0;
    case 25:
        return 25.0;
    case 29:
        return kDropFrameRate;
    default:
        return 30.0;
    }
}

// The rate as it sits in the last quarter-frame piece, in bits 1 and 2: 24 gives 0, 25 gives 2,
// drop-frame 4 and 30 gives 6. Shifted right by one, these are the indexes rateFromCode takes.
Byte quarterFrameRateBits(double rate)
{
    const long long key = rateKey(rate);
    if (key == 300000)
        return 0x06;
    if (key == rateKey(kDropFrameRate))
        return 0x04;
    return key == 250000 ? 0x02 : 0x00;
}

double rateFromCode(int code)
{
    static constexpr double rates[4] = { 24.0, 25.0, kDropFrameRate, 30.0 };
    // The mask keeps the index inside the table whatever the caller passes.
    return rates[code & 3];
}

// Takes the destination off the list, and what is scheduled for it with it, so that nothing
// sent before a change of port goes out after the next stop's flush.
void removeDestination(MIDIDestinationList& list, MIDIUniqueID uniqueID)
{
    for (const MIDIDestinationList::Node* node = list.first(); node; node = node->next)
        if (node->uniqueID == uniqueID) {
            // Flushed before the removal, because the endpoint is read from the node.
            MIDIFlushOutput(node->endpoint);
            list.remove(uniqueID);
            // The walk has to end here: going on would read the next pointer of a node just taken
            // off the list.
            return;
        }
}

rurize::CStringRef cstring(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return rurize::CStringRef(new rurize::CString(utf8.constData(), kCFStringEncodingUTF8));
}

} // namespace

// What an input packet or a tick asks of the program, issued once the lock is released. A packet
// carries few transport changes; what does not fit is dropped.
struct CSync::Requests {
    enum Kind : std::uint8_t { SetPlayhead, Start, Stop, Report, Realign };
    struct Item {
        Kind kind = SetPlayhead;
        double value = 0.0;
        std::uint64_t hostTime = 0;
    };
    // A fixed array, so that collecting requests allocates nothing while the lock is held. issue()
    // works through them in the order they were added.
    std::array<Item, 16> items {};
    std::size_t count = 0;
    void add(Kind kind, double value = 0.0, std::uint64_t hostTime = 0)
    {
        if (count < items.size())
            items[count++] = Item { kind, value, hostTime };
    }
};

std::int64_t SyncHost::intPreference(const QString& key)
{
    return ZodiZerivazeriz::intForKey(key);
}

bool SyncHost::boolPreference(const QString& key)
{
    return ZodiZerivazeriz::boolForKey(key);
}

QString SyncHost::stringPreference(const QString& key)
{
    return ZodiZerivazeriz::stringForKey(key);
}

CSync& CSync::instance()
{
    // Built on first use, which C++ makes safe between threads. The null host makes the
    // constructor create the program's own.
    static CSync sync(nullptr);
    return sync;
}

CSync::CSync(SyncHost* host)
    : m_host(host)
{
    if (!m_host) {
        m_ownHost = std::make_unique<ConfigurationSyncHost>();
        m_host = m_ownHost.get();
    }
    rereadPreferences();
}

CSync::~CSync() = default;

// ---- class methods

void CSync::sendLocate(double beats)
{
    recordMiddlemanCall(QStringLiteral("sync.sendLocate"), beats);
    instance().locate(beats);
}

bool CSync::isFollowingClock()
{
    CSync& sync = instance();
    return sync.m_testFollowing.load() || sync.following();
}

float CSync::receivedTempo()
{
    CSync& sync = instance();
    // The test tempo counts only while the test flag is on; otherwise the measured tempo is
    // answered.
    if (sync.m_testFollowing.load())
        return sync.m_testTempo.load();
    return float(sync.tempo());
}

void CSync::measureTempo()
{
    recordMiddlemanCall(QStringLiteral("sync.measureTempo"));
    CSync& sync = instance();
    if (!sync.m_testFollowing.load())
        sync.measure();
}

void CSync::setClockForTesting(bool following, float tempo)
{
    instance().m_testFollowing.store(following);
    instance().m_testTempo.store(tempo);
}

// Swaps the host and resets clock reception, so that nothing counted or measured under one host
// carries over to the next. A null host brings the program's own back.
void CSync::setHostForTesting(SyncHost* host)
{
    CSync& sync = instance();
    {
        const std::lock_guard<std::mutex> guard(sync.m_lock);
        sync.m_host = host ? host : sync.m_ownHost.get();
        sync.m_followingClock = false;
        sync.m_followedSource = 0;
        sync.m_startPending = false;
        sync.m_syncStartPending = false;
        sync.m_clockTicks = 0;
        sync.m_referenceTicks = 0;
        sync.m_referenceHostTime = 0;
        sync.m_lastClockHostTime = 0;
        sync.forgetIntervalsLocked();
        sync.m_receivedTempo = 120.0;
        sync.m_lastValidTempo = 120.0;
        sync.m_chaseState = 0;
    }
    // Called after the inner block has released the lock, since it takes the same mutex itself.
    sync.rereadPreferences();
}

void CSync::setMiddleMan(MiddleMan* middleMan, Configuration* configuration)
{
    CSync& sync = instance();
    const std::lock_guard<std::mutex> guard(sync.m_lock);
    // The program's own host, also while a test's stands in.
    if (auto* host = dynamic_cast<ConfigurationSyncHost*>(sync.m_ownHost.get()))
        host->setConfiguration(configuration, middleMan);
}

void CSync::syncChanged()
{
    recordMiddlemanCall(QStringLiteral("sync.syncChanged"));
    registerInput();
    instance().rereadPreferences();
}

void CSync::registerInput()
{
    // Looks only for a manager that already exists and creates none. Without one nothing is
    // registered, and the next syncChanged tries again.
    if (MIDIEndpointManager* manager = MIDIEndpointManager::existingInstance())
        manager->addInputCallback(inputCallback);
}

void CSync::inputCallback(const MIDIPacketList* packets, void* sourceConnection)
{
    instance().handleInput(packets, sourceConnection);
}

// ---- preferences

void CSync::rereadPreferences()
{
    bool requestStop = false;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_host->hasConfiguration())
            return;
        const MIDIEndpointManager* manager = MIDIEndpointManager::existingInstance();
        const MIDIUniqueID privateID = manager ? manager->privateDestinationUniqueID() : kMIDIInvalidUniqueID;
        // When the private destination changes, its old ID must leave both lists before the new
        // one is stored, or nothing would remember which entry to take out.
        if (privateID != m_privateDestinationID && m_privateDestinationID != kMIDIInvalidUniqueID) {
            removeDestination(m_clockDestinations, m_privateDestinationID);
            removeDestination(m_timeCodeDestinations, m_privateDestinationID);
        }
        m_privateDestinationID = privateID;
        // Our own sync destination is our input: sending to it would feed us our own clock, and a
        // stop's flush of it would wait for a delivery that waits for our lock.
        SInt32 ownInputID = kMIDIInvalidUniqueID;
        if (manager && manager->syncDestination())
            MIDIObjectGetIntegerProperty(manager->syncDestination(), kMIDIPropertyUniqueID, &ownInputID);

        // The members are references, so one loop body updates the lists and stored port IDs of
        // both clock and time code in place.
        struct Signal {
            MIDIDestinationList& list;
            MIDIUniqueID& portID;
            const QString& portKey;
            const QString& internalKey;
        };
        for (const Signal& signal : { Signal { m_clockDestinations, m_clockPortID, kMIDIClockExternalPortKey,
                                          kMIDIClockInternalTransmitKey },
                 Signal { m_timeCodeDestinations, m_timeCodePortID, kMIDITimeCodeExternalPortKey,
                     kMIDITimeCodeInternalTransmitKey } }) {
            const auto portID = MIDIUniqueID(m_host->intPreference(signal.portKey));
            // The former port goes, unless it is the private destination: whether that one stays
            // is settled below by the internal preference.
            if (portID != signal.portID && signal.portID != privateID)
                removeDestination(signal.list, signal.portID);
            signal.portID = portID;
            if (signal.portID != kMIDIInvalidUniqueID && signal.portID != ownInputID)
                signal.list.add(signal.portID);
            if (privateID != kMIDIInvalidUniqueID) {
                if (m_host->boolPreference(signal.internalKey))
                    signal.list.add(privateID);
                else if (signal.portID != privateID)
                    removeDestination(signal.list, privateID);
            }
        }

        const double rate = rateFromPreference(m_host->intPreference(kMIDITimeCodeFrameRateKey));
        // Rebuilding drops the position held in the time code, so it is done only when the rate
        // really differs, compared by rateKey.
        if (!m_outputTimeCode.hasKnownRate() || rateKey(rate) != rateKey(m_outputTimeCode.getRate())) {
            m_outputTimeCode = TimeCode(rate, isDropRate(rate));
            m_offsetTimeCode = TimeCode(rate, isDropRate(rate));
        }

        m_receiveTimeCode = m_host->boolPreference(kMIDITimeCodeReceiveEnableKey);
        m_receiveClock = m_host->boolPreference(kMIDIClockReceiveEnableKey);
        // Clock reception was switched off while the transport follows a clock. The stop is only
        // noted here and requested after the lock is released.
        requestStop = !m_receiveClock && m_followingClock && m_host->hasModel();
        m_incomingSyncEnabled = m_host->hasModel() && m_host->incomingSyncEnabled();

        // An offset that does not parse counts as none.
        const std::int64_t oldOffsetFrames = m_offsetFrames;
        m_offsetTimeCode = TimeCode(m_offsetTimeCode.getRate(), m_offsetTimeCode.isDropFrame());
        if (!m_offsetTimeCode.setFromString(cstring(m_host->stringPreference(kMIDITimeCodeOffsetKey)), 1))
            m_offsetTimeCode = TimeCode(m_offsetTimeCode.getRate(), m_offsetTimeCode.isDropFrame());
        m_offsetFrames = std::max<std::int64_t>(0, m_offsetTimeCode.getFrameNumber());
        m_offsetSeconds = m_offsetTimeCode.getSeconds();
        // The output position moves by the change of offset: with the offset going from 30 to 60
        // frames, position 100 becomes 130. Below zero it stays at 0.
        m_outputTimeCode.setFrameNumber(
            std::max<std::int64_t>(0, m_outputTimeCode.getFrameNumber() + m_offsetFrames - oldOffsetFrames));
    }
    if (requestStop)
        m_host->requestStopTransport();
}

// ---- output: transport

void CSync::start()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (!m_host->hasConfiguration())
        return;
    const double p = std::max(0.0, m_host->playheadLocation());
    m_timeCodeWrap = 0.0;
    // Zero means not set: the next syncTill works out afresh which host time belongs to second 0
    // of the playhead.
    m_hostTimeBase = 0;
    const auto t = std::uint64_t(p * 24.0);
    // Continue is for a position that is not 0 and lies inside the looped pattern. With a pattern
    // of 4 beats (96 clocks), beat 2 is clock 48 and folds to itself, so Continue goes out; beat 5
    // is clock 120, folds to 24, and Start goes out. Without such a loop the fold changes nothing.
    if (p != 0.0 && foldClocks(t) == t) {
        MIDIEndpointManager::sendMessage(m_clockDestinations, 0, kContinue, 0, 0);
        if (!m_host->hasEngine())
            return;
        if (m_outputTimeCode.hasKnownRate()) {
            // Rounded down to an even frame below, because a set of eight quarter frames spans two
            // frames and generateTimeCodeLocked steps by two: 101 becomes 100.
            m_outputTimeCode.setSeconds(m_host->timelinePositionSeconds() + m_offsetSeconds, true);
            m_outputTimeCode.setFrameNumber(
                std::max<std::int64_t>(0, m_outputTimeCode.getFrameNumber()) & ~std::int64_t(1));
        }
    } else {
        // After a locate to 0 within the last 50 ms the receivers already hold song position 0, so
        // Continue plays from the beginning just as Start would.
        const bool justLocatedToZero
            = m_announcedSongPosition == 0.0 && now() - m_locateHostTime <= 50 * kMillis;
        MIDIEndpointManager::sendMessage(
            m_clockDestinations, 0, justLocatedToZero ? kContinue : kStart, 0, 0);
        m_nextClockBeat = p;
        if (m_outputTimeCode.hasKnownRate())
            m_outputTimeCode.setFrameNumber(m_offsetFrames);
    }
    // The start that sync asked for has now happened. From here a stop ends the following again,
    // and chase may act.
    m_syncStartPending = false;
}

void CSync::stop()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (!m_host->hasConfiguration())
        return;
    // Clocks and quarter frames are scheduled ahead of time; without the flush those still waiting
    // would go out after the Stop.
    m_clockDestinations.flush();
    m_timeCodeDestinations.flush();
    MIDIEndpointManager::sendMessage(m_clockDestinations, 0, kStop, 0, 0);
    m_announcedSongPosition = m_host->displayPlayheadLocation();
    // Rounded up to the next whole clock, where output resumes: beat 1.03 is 24.72 clocks, so
    // clock 25, about beat 1.0417, is next.
    m_nextClockBeat = std::ceil(m_announcedSongPosition * 24.0) / 24.0;
    // While a start asked for by sync is pending, this stop must not end the following. Otherwise
    // chasing drops from 2 to 1, a state in which chase does nothing until quarterFrameLocked has
    // seen a pause in the time code and returns it to 0.
    if (!m_syncStartPending) {
        if (m_chaseState == 2)
            m_chaseState = 1;
        m_followingClock = false;
    }
}

void CSync::locate(double beats)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    sendLocateLocked(beats);
}

// Announces a position to both kinds of receiver: the clock destinations get a song position, the
// time code destinations a full frame.
void CSync::sendLocateLocked(double beats)
{
    if (!m_host->hasConfiguration() || !std::isfinite(beats))
        return;
    // Song positions count sixteenths and are rounded up: 1.1 beats is 4.4 sixteenths, so 5, which
    // is beat 1.25. The clamp keeps the conversion to 32 bits defined.
    const double sixteenths = std::clamp(std::ceil(beats * 4.0), 0.0, 4294967295.0);
    const auto s = std::uint32_t(sixteenths);
    // The same position again (as asked, or as rounded to a sixteenth) tells receivers nothing.
    if (beats == m_announcedSongPosition || s / 4.0 == m_announcedSongPosition)
        return;
    // A song position is 14 bits: beyond it the receivers get the last one they can express.
    const std::uint32_t sent = std::min(s, kMaxSongPosition);
    // Two data bytes of seven bits, the low one first: position 200 is sent as 72 and 1, since 72
    // + 128 = 200.
    MIDIEndpointManager::sendMessage(
        m_clockDestinations, 0, kSongPosition, Byte(sent & 0x7F), Byte(sent >> 7));
    // Holds the rounded position and not the one cut to 14 bits, so the clocks go on from the real
    // place even where receivers were told the last position they can express.
    m_nextClockBeat = m_announcedSongPosition = s / 4.0;
    m_locateHostTime = now();
    // The full frame gets the beat as asked, not rounded to a sixteenth, because time code can
    // express the finer position.
    sendFullFrameLocked(beats, 0);
}

// Besides sending, this moves m_outputTimeCode to the given beat, and the next quarter frames
// continue from there. The loop wrap in generateTimeCodeLocked depends on that.
void CSync::sendFullFrameLocked(double beats, std::uint64_t hostTime)
{
    if (!m_outputTimeCode.hasKnownRate() || !m_host->hasModel())
        return;
    const double seconds = double(float(m_host->beatsToSeconds(beats))) + m_offsetSeconds;
    m_outputTimeCode.setSeconds(std::max(0.0, seconds), true);
    const double rate = m_outputTimeCode.getRate();
    const long long key = rateKey(rate);
    // Here the rate sits in bits 5 and 6, above the five bits of the hours: hour 1 at 30 frames
    // gives 0x61.
    const Byte rateBits = key == 300000  ? 0x60
        : key == rateKey(kDropFrameRate) ? 0x40
        : key == 250000                  ? 0x20
                                         : 0x00;
    // A universal real-time message to all devices (the second 0x7F), carrying a whole time code
    // position at once.
    const Byte bytes[10] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01,
        Byte((m_outputTimeCode.getHours() & 0x1F) | rateBits), Byte(m_outputTimeCode.getMinutes() & 0x3F),
        Byte(m_outputTimeCode.getSecondsField() & 0x3F), Byte(m_outputTimeCode.getFrames() & 0x1F), 0xF7 };
    MIDIEndpointManager::sendBytes(m_timeCodeDestinations, hostTime, bytes, sizeof bytes);
}

// ---- output: the tick

void CSync::syncTill(double beats)
{
    Requests requests;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_host->hasConfiguration())
            return;
        if (m_hostTimeBase == 0) {
            // The base is the host time at which second 0 of the playhead would have sounded. With
            // 2 s played at host time 10 s it is 8 s, so an event at second 3 is stamped 11 s. The
            // fallback is 1, because 0 means not set.
            const std::uint64_t played = hostTimeOfSeconds(m_host->playheadLocationSeconds());
            const std::uint64_t t = now();
            m_hostTimeBase = t > played ? t - played : 1;
        }
        // A negative end means there is no loop end to announce; both generators test for it.
        m_loopEnd = -1.0;
        if (m_host->inAPBLoop() && m_host->hasModel() && m_host->loopTransport()) {
            m_host->loopRange(m_loopStart, m_loopEnd);
            // Equal ends stand for a loop over the whole audible duration, the same reading as in
            // loopFoldApplies.
            if (m_loopStart == m_loopEnd) {
                m_loopStart = 0.0;
                const double d = m_host->audibleDuration();
                m_loopEnd = d > 0.0 ? d : -1.0;
            }
        }
        generateClockLocked(beats);
        generateTimeCodeLocked();
        // The chase watchdog: time code that stops stops the transport.
        if (m_chaseState == 2 && now() - m_lastTimeCodeHostTime > 250 * kMillis) {
            // Set to 0 before the stop is issued: stop() would turn a 2 into 1, and time code that
            // returns could then not start the transport at once.
            m_chaseState = 0;
            requests.add(Requests::Stop);
        }
    }
    issue(requests);
}

void CSync::generateClockLocked(double beats)
{
    if (!m_host->hasEngine() || !m_host->hasModel() || !std::isfinite(beats))
        return;
    const float es = float(m_host->timelinePositionSeconds());
    const float eb = float(m_host->timelinePosition());
    const double lo = m_host->mainTimelineLoopOffset();
    // The difference between the engine's seconds and what the model gives for the engine's beat
    // less the loop offset. Added to each clock's model time below, it puts the clocks on the
    // engine's own timeline.
    const float delta = es - float(m_host->beatsToSeconds(double(eb) - lo));
    // Clocks are scheduled up to half a beat, 12 clocks, past the given beat. m_nextClockBeat
    // survives between calls, so each call adds just the clocks not yet scheduled.
    const double limit = beats + 0.5;
    while (m_nextClockBeat < limit) {
        // Single precision, as the clock has always been computed.
        const float seconds = float(m_host->beatsToSeconds(m_nextClockBeat - lo)) + delta;
        const float nanos = seconds * 1e9f;
        const std::uint64_t T = m_hostTimeBase + (nanos > 0.0f ? std::uint64_t(nanos) : 0);
        // True for the clock nearest the loop end: 1/48 of a beat is half the distance between
        // clocks. An exact comparison could miss it, as m_nextClockBeat gathers rounding errors
        // from adding 1/24.
        if (m_loopEnd >= 0.0 && m_nextClockBeat != 0.0
            && std::fabs(m_nextClockBeat - lo - m_loopEnd) < 1.0 / 48.0) {
            const auto s = std::uint32_t(std::clamp(std::ceil(4.0 * m_loopStart), 0.0, 4294967295.0));
            if (s != 0) {
                const std::uint32_t sent = std::min(s, kMaxSongPosition);
                // The jump back is stamped 8, 6 and 2 ms ahead of the clock at the loop end, so
                // that receivers stop, take the new position and continue before that clock
                // reaches them.
                MIDIEndpointManager::sendMessage(m_clockDestinations, T - 8 * kMillis, kStop, 0, 0);
                MIDIEndpointManager::sendMessage(
                    m_clockDestinations, T - 6 * kMillis, kSongPosition, Byte(sent & 0x7F), Byte(sent >> 7));
                MIDIEndpointManager::sendMessage(m_clockDestinations, T - 2 * kMillis, kContinue, 0, 0);
            } else {
                // A loop starting at 0 needs no song position, since Start itself sends receivers
                // to the beginning.
                MIDIEndpointManager::sendMessage(m_clockDestinations, T - 5 * kMillis, kStop, 0, 0);
                MIDIEndpointManager::sendMessage(m_clockDestinations, T - 2 * kMillis, kStart, 0, 0);
            }
        }
        MIDIEndpointManager::sendMessage(m_clockDestinations, T, kClock, 0, 0);
        m_nextClockBeat += 1.0 / 24.0;
    }
}

void CSync::generateTimeCodeLocked()
{
    if (!m_host->hasEngine() || !m_outputTimeCode.hasKnownRate())
        return;
    const double e = m_host->timelinePositionSeconds();
    auto f = std::int32_t(m_outputTimeCode.getFrameNumber());
    const double r = m_outputTimeCode.getRate();
    // The time at which the current frame is due on the timeline: the offset is taken off again,
    // and the seconds of the loop passes already wrapped are added.
    double t = f / r - m_offsetSeconds + m_timeCodeWrap;
    std::uint64_t T = m_hostTimeBase + hostTimeOfSeconds(t);
    // The nanoseconds between quarter frames. At 30 frames this is 250 ms / 30, or 8,333,333;
    // drop-frame is rounded up to 30 and gets the same spacing.
    const std::uint64_t q = 250 * kMillis / std::uint64_t(std::ceil(r));
    // With no loop end the limit stays at the largest value, so the comparison below holds back no
    // quarter frame. With one, quarter frames end 6 ms before it.
    std::uint64_t L = std::numeric_limits<std::uint64_t>::max();
    const bool model = m_host->hasModel();
    if (model && m_loopEnd >= 0.0)
        L = m_hostTimeBase + hostTimeOfSeconds(m_host->beatsToSeconds(m_loopEnd) + m_timeCodeWrap)
            - 6 * kMillis;
    const Byte rateBits = quarterFrameRateBits(r);
    // Sets are scheduled until one would begin 100 ms or more past the engine's position.
    while (t < e + 0.1) {
        const auto frames = std::uint32_t(m_outputTimeCode.getFrames());
        const auto seconds = std::uint32_t(m_outputTimeCode.getSecondsField());
        const auto minutes = std::uint32_t(m_outputTimeCode.getMinutes());
        const auto hours = std::uint32_t(m_outputTimeCode.getHours());
        // Each piece has its number in the high half and four bits of the time in the low half,
        // low bits first. Hour 13 at 25 frames gives 0x6D and 0x72: the 13, then no high hour bit
        // plus the rate bits 2.
        const Byte pieces[8] = {
            Byte(0x00 + (frames & 0x0F)),
            Byte(0x10 + ((frames >> 4) & 0x01)),
            Byte(0x20 + (seconds & 0x0F)),
            Byte(0x30 + ((seconds >> 4) & 0x03)),
            Byte(0x40 + (minutes & 0x0F)),
            Byte(0x50 + ((minutes >> 4) & 0x03)),
            Byte(0x60 + (hours & 0x0F)),
            Byte(0x70 + ((hours >> 4) & 0x01) + rateBits),
        };
        for (std::uint64_t k = 0; k < 8; ++k) {
            const std::uint64_t at = T + k * q;
            if (at < L && at >= m_timeCodeHoldOff)
                MIDIEndpointManager::sendMessage(m_timeCodeDestinations, at, kQuarterFrame, pieces[k], 0);
        }
        // The hold-off keeps back just the quarter frames that would fall within 3 ms after the
        // full frame of a wrap, so it is cleared once one set has been checked.
        m_timeCodeHoldOff = 0;
        // This set reaches the loop end, so a full frame for the loop start is stamped at the
        // limit. It also moves m_outputTimeCode there, and the next call reads its frame number
        // afresh.
        if (model && L <= T + 8 * q) {
            sendFullFrameLocked(m_loopStart, L);
            // After the wrap the frame numbers start again at the loop start while host time runs
            // on. A loop of 8 seconds adds 8 here for each pass, which keeps the computed times
            // rising.
            m_timeCodeWrap += m_host->beatsToSeconds(m_loopEnd) - m_host->beatsToSeconds(m_loopStart);
            m_timeCodeHoldOff = L + 3 * kMillis;
            return;
        }
        // Eight quarter frames take as long as two frames, so the number rises by two for each
        // set.
        f += 2;
        m_outputTimeCode.setFrameNumber(f);
        t = f / r - m_offsetSeconds + m_timeCodeWrap;
        T += 8 * q;
    }
}

// ---- input

void CSync::handleInput(const MIDIPacketList* packets, void* sourceConnection)
{
    if (!packets)
        return;
    // The connection's reference value carries the endpoint itself, as a number in a pointer; it
    // is not dereferenced.
    const auto source = MIDIEndpointRef(reinterpret_cast<std::uintptr_t>(sourceConnection));
    // Packets vary in length, so MIDIPacketNext steps through them; the array cannot be indexed
    // beyond the first.
    const MIDIPacket* packet = &packets->packet[0];
    // Nothing may leave the receive thread: a packet whose handling fails is dropped.
    for (UInt32 i = 0; i < packets->numPackets; ++i, packet = MIDIPacketNext(packet)) {
        try {
            handlePacket(packet->timeStamp, packet->data, packet->length, source);
        } catch (...) {
            reportDroppedException("a MIDI sync packet was dropped");
        }
    }
}

void CSync::handlePacket(
    std::uint64_t hostTime, const Byte* bytes, std::size_t length, MIDIEndpointRef source)
{
    if (!bytes)
        return;
    Requests requests;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_host->hasConfiguration() || !m_incomingSyncEnabled)
            return;
        // A time stamp of 0 means now in Core MIDI, so the present time stands in for it; the
        // tempo needs real times to measure between.
        const std::uint64_t stamp = hostTime ? hostTime : now();
        // Each message is read only when the packet holds it whole; anything cut short, and a
        // data byte where a status belongs (running status, stray data), ends the packet.
        auto whole = [&](std::size_t at, std::size_t count) {
            // The caller keeps at below length, so this unsigned difference does not wrap.
            if (length - at < count)
                return false;
            for (std::size_t k = 1; k < count; ++k)
                if (bytes[at + k] >= 0x80)
                    return false;
            return true;
        };
        std::size_t at = 0;
        while (at < length) {
            const Byte status = bytes[at];
            if (status < 0x80)
                break;
            if (status < 0xF0) {
                // Channel messages are stepped over to reach what follows. Program change and
                // channel pressure (0xC0 to 0xDF) have one data byte, the others two.
                const std::size_t size = status >= 0xC0 && status < 0xE0 ? 2 : 3;
                if (!whole(at, size))
                    break;
                at += size;
                continue;
            }
            // Bytes of the message; 0 when the packet does not hold it whole.
            std::size_t size = 1;
            switch (status) {
            case 0xF0:
                if (m_receiveTimeCode)
                    fullFrameLocked(bytes + at, length - at, requests);
                size = 0; // the rest of a system-exclusive packet is not parsed
                break;
            case kQuarterFrame:
                size = whole(at, 2) ? 2 : 0;
                if (size && m_receiveTimeCode)
                    quarterFrameLocked(bytes[at + 1], stamp, requests);
                break;
            case 0xF3:
                size = whole(at, 2) ? 2 : 0;
                break;
            case kSongPosition:
                size = whole(at, 3) ? 3 : 0;
                // Once a clock is followed, positions and clocks from other sources are ignored,
                // so a second sender cannot disturb the count.
                if (size && m_receiveClock && (!m_followingClock || source == m_followedSource))
                    songPositionLocked(bytes[at + 1], bytes[at + 2], requests);
                break;
            case kClock:
                if (m_receiveClock && (!m_followingClock || source == m_followedSource))
                    clockLocked(stamp, requests);
                break;
            case kStart:
            case kContinue:
                if (m_receiveClock) {
                    // Until a clock is followed, a Start or Continue from any source makes that
                    // source the one to follow.
                    if (!m_followingClock)
                        m_followedSource = source;
                    if (source == m_followedSource)
                        startLocked(status == kContinue, requests);
                }
                break;
            case kStop:
                if (m_receiveClock && source == m_followedSource) {
                    stopReceivedLocked(requests);
                    m_followedSource = 0;
                }
                break;
            default:
                break;
            }
            if (size == 0)
                break;
            at += size;
        }
    }
    issue(requests);
}

void CSync::songPositionLocked(Byte lsb, Byte msb, Requests& requests)
{
    // A song position counts sixteenths of six clocks each: data bytes 8 and 1 are position 136,
    // which is 816 clocks or beat 34.
    m_clockTicks = (std::uint64_t(lsb) + 128 * std::uint64_t(msb)) * 6;
    m_referenceTicks = m_clockTicks;
    m_referenceHostTime = m_lastClockHostTime;
    forgetIntervalsLocked();
    if (!m_host->hasModel())
        return;
    m_clockTicks = foldClocks(m_clockTicks);
    // A transport playing on its own, not following a clock, is not moved by a position from
    // outside.
    if (!m_followingClock && m_host->sequencerPlaying())
        return;
    requests.add(Requests::SetPlayhead, double(m_clockTicks) / 24.0);
}

void CSync::startLocked(bool isContinue, Requests& requests)
{
    if (!isContinue)
        m_clockTicks = 0;
    if (!m_followingClock && m_host->sequencerPlaying())
        return;
    if (isContinue)
        m_clockTicks = foldClocks(m_clockTicks);
    else
        requests.add(Requests::SetPlayhead, 0.0);
    // The transport does not start yet: in MIDI the first clock after Start or Continue marks the
    // moment, and clockLocked acts on it.
    m_startPending = true;
    // Keeps stop() from ending the following, and chase from acting, until start() has run.
    m_syncStartPending = true;
}

void CSync::stopReceivedLocked(Requests& requests)
{
    m_startPending = false;
    if (!m_followingClock)
        return;
    // The next clock is where a later Continue resumes: stopped after clock 47, the playhead goes
    // to clock 48, beat 2.
    m_clockTicks = foldClocks(m_clockTicks + 1);
    requests.add(Requests::Stop);
    requests.add(Requests::SetPlayhead, double(m_clockTicks) / 24.0);
}

void CSync::clockLocked(std::uint64_t hostTime, Requests& requests)
{
    // The first clock after a Start sounds at the position itself, so it is not counted. It opens
    // the window over which the tempo is measured.
    if (m_startPending) {
        m_lastClockHostTime = hostTime;
        m_referenceTicks = m_clockTicks;
        m_referenceHostTime = hostTime;
        forgetIntervalsLocked();
        m_startPending = false;
        if (m_host->hasModel()) {
            m_followingClock = true;
            requests.add(Requests::Start);
        }
        return;
    }
    // Must come before m_lastClockHostTime is overwritten, as the interval is measured from the
    // clock before.
    noteIntervalLocked(hostTime);
    m_lastClockHostTime = hostTime;
    // Counting the reference down widens the distance that measureLocked reads as elapsed clocks,
    // while m_clockTicks, the song position, stays where it is.
    if (!m_followingClock && !m_host->sequencerPlaying()) {
        // Only listened to: the reference counts down, and every 48 clocks the tempo is measured.
        m_referenceTicks -= 1;
        if (m_referenceTicks % 48 == 0)
            measureLocked();
        return;
    }
    m_clockTicks += 1;
}

// Zero stands for an interval not known yet; the tests on these fields treat it that way. Called
// wherever the count starts anew, so that a gap across the break is not taken for lost clocks.
void CSync::forgetIntervalsLocked()
{
    m_previousClockHostTime = 0;
    m_intervalBefore = 0;
    m_lastInterval = 0;
    m_lostClocks = 0;
}

// A cycle the server does not run us for loses the clocks in it. An interval that holds two or
// more of its neighbours', where the neighbours agree, lost the clocks between; a tempo that
// halves shows as the next interval as long as this one, and loses nothing. The first interval
// after a reset has only the next to go by.
void CSync::noteIntervalLocked(std::uint64_t hostTime)
{
    // Zero when there is no earlier clock or when the time did not advance, which keeps this
    // interval out of the comparison.
    const std::uint64_t next
        = m_lastClockHostTime && hostTime > m_lastClockHostTime ? hostTime - m_lastClockHostTime : 0;
    const std::uint64_t middle = m_lastInterval;
    const std::uint64_t before = m_intervalBefore ? m_intervalBefore : next;
    // The middle interval began at m_previousClockHostTime. It is judged only if that lies inside
    // the present measuring window, else clocks lost earlier would be added to this one.
    if (before && middle && next && m_previousClockHostTime >= m_referenceHostTime
        && m_referenceHostTime != 0) {
        const double a = double(before), b = double(next);
        // With intervals of 20, 40 and 40 ms the neighbours 20 and 40 differ by more than a
        // quarter of the smaller: the tempo halved and nothing is counted as lost.
        if (std::fabs(a - b) <= 0.25 * std::min(a, b)) {
            // With 20, 60 and 20 ms the middle one holds 3 intervals, so 2 clocks were lost. The
            // ratio must lie within 0.25 of a whole number to count.
            const double held = double(middle) / ((a + b) / 2.0);
            const double whole = std::round(held);
            if (whole >= 2.0 && std::fabs(held - whole) <= 0.25)
                m_lostClocks += std::uint64_t(whole) - 1;
        }
    }
    m_previousClockHostTime = m_lastClockHostTime;
    m_intervalBefore = middle;
    m_lastInterval = next;
}

void CSync::measure()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    measureLocked();
}

void CSync::measureLocked()
{
    if (!m_host->hasConfiguration())
        return;
    // An interval is told lost clocks only by the next one (noteIntervalLocked): a last interval
    // long enough to have lost one is left to the next window.
    const bool toPrevious = m_lastInterval != 0 && m_intervalBefore != 0
        && m_previousClockHostTime > m_referenceHostTime && 4 * m_lastInterval >= 7 * m_intervalBefore;
    // The clocks in the window, plus the lost ones, less one when the window ends at the previous
    // clock. The unsigned difference is read as signed, so a reference ahead of the count gives a
    // negative number and is turned away below.
    const auto n
        = std::int64_t(m_clockTicks - m_referenceTicks) - (toPrevious ? 1 : 0) + std::int64_t(m_lostClocks);
    // Too few clocks to measure; the window stays open and goes on growing.
    if (n < 2)
        return;
    const std::uint64_t end = toPrevious ? m_previousClockHostTime : m_lastClockHostTime;
    const auto d = std::int64_t(end - m_referenceHostTime);
    if (d <= 0 || m_referenceHostTime == 0) {
        m_receivedTempo = m_lastValidTempo;
    } else {
        // At 24 clocks a beat, tempo is clocks / 24 * 60e9 / nanoseconds, which is clocks * 2.5e9
        // / nanoseconds: 48 clocks in one second give 120.
        double bpm = double(n) * 2.5e9 / double(d);
        // Values outside 10 to 300 are replaced by the last valid tempo. Those from 30 to 240 are
        // also remembered as valid; the ones between the two ranges are used but not remembered.
        if (bpm < 10.0 || bpm > 300.0)
            bpm = m_lastValidTempo;
        else if (bpm >= 30.0 && bpm <= 240.0)
            m_lastValidTempo = bpm;
        if (m_host->sequencerPlaying() && m_host->hasEngine()) {
            const std::uint64_t transport = m_host->transportHostTime();
            if (transport != 0) {
                const std::uint64_t t = now();
                // Both positions are carried forward to the same moment, the engine's at the tempo
                // in use and the clock's at the one just measured, so they can be compared.
                const double enginePosition
                    = m_host->timelinePosition() + secondsBetween(transport, t) / 60.0 * m_receivedTempo;
                const double clockPosition
                    = double(m_clockTicks) / 24.0 + secondsBetween(m_lastClockHostTime, t) / 60.0 * bpm;
                // The cube leaves small differences nearly alone and pulls hard on large ones:
                // 0.02 beats changes the tempo by 0.027, 0.1 beats by 3.375. A clock that is ahead
                // speeds the tempo up.
                const double lead = 15.0 * (clockPosition - enginePosition);
                bpm += lead * lead * lead;
            }
        }
        m_receivedTempo = std::isfinite(bpm) ? std::clamp(bpm, 20.0, 300.0) : m_lastValidTempo;
    }
    // The next window opens where this one ended, so no interval is dropped or measured twice.
    m_referenceHostTime = end;
    m_referenceTicks = m_clockTicks - (toPrevious ? 1 : 0);
    m_lostClocks = 0;
}

void CSync::quarterFrameLocked(Byte value, std::uint64_t hostTime, Requests& requests)
{
    // Arrival is timed with the present time and not the packet's stamp, as the chase watchdog
    // compares it with the present time too. The stamp goes out with the report.
    const std::uint64_t t = now();
    // After a stop during chasing, time code that paused for more than half a second and then
    // returns may start the transport again.
    if (m_chaseState == 1 && t - m_lastTimeCodeHostTime > 500 * kMillis && !m_host->sequencerPlaying())
        m_chaseState = 0;
    m_lastTimeCodeHostTime = t;
    // The data byte is below 0x80, as handlePacket has checked, so the piece number lies between 0
    // and 7.
    const int k = value >> 4;
    const int n = value & 0x0F;
    TimeCode& tc = m_inputTimeCode;
    switch (k) {
    case 0:
        if (tc.hasKnownRate()) {
            // The eight pieces took two frames to arrive, so the time they spell is two frames old
            // when the next set begins. After a full frame, which gives its position at once,
            // nothing is added.
            if (!m_fullFrameReceived)
                tc.setFrameNumber(tc.getFrameNumber() + 2);
            // One bit for each piece still missing: a position is reported only when all eight of
            // the last set arrived, so a set with gaps moves nothing.
            if (m_missingQuarterFrames == 0)
                requests.add(Requests::Report, tc.getSeconds() - m_offsetSeconds, hostTime);
            m_missingQuarterFrames = 0xFF;
            m_fullFrameReceived = false;
        }
        tc.setFrames(n);
        break;
    case 1:
        // The low pieces replace a field outright and the high pieces add their bits on top, so a
        // field is whole only after both: frame 17 arrives as 1, then 16 more.
        tc.setFrames(std::int32_t(tc.getFrames() & 0x0F) | (n & 1) << 4);
        break;
    case 2:
        tc.setSecondsField(n);
        break;
    case 3:
        tc.setSecondsField((tc.getSecondsField() & 0x0F) | (n & 3) << 4);
        break;
    case 4:
        tc.setMinutes(n);
        break;
    case 5:
        tc.setMinutes((tc.getMinutes() & 0x0F) | (n & 3) << 4);
        break;
    case 6:
        tc.setHours(n);
        break;
    default: {
        tc.setHours((tc.getHours() & 0x0F) | (n & 1) << 4);
        // The rate comes with the last piece, when the other fields are already filled, so a time
        // code rebuilt for a new rate takes them over. Low bits of 6 give code 3, which is 30
        // frames.
        const double rate = rateFromCode((n & 6) >> 1);
        if (!tc.hasKnownRate() || rateKey(rate) != rateKey(tc.getRate()))
            tc = TimeCode(
                rate, tc.getHours(), tc.getMinutes(), tc.getSecondsField(), tc.getFrames(), isDropRate(rate));
        break;
    }
    }
    m_missingQuarterFrames = std::uint8_t(m_missingQuarterFrames & ~(1u << k));
}

void CSync::fullFrameLocked(const Byte* bytes, std::size_t length, Requests& requests)
{
    // Exactly F0 7F cc 01 01 hh mm ss ff F7: other universal real-time messages of sub-ID 01
    // (user bits among them) carry no position.
    if (length < 10 || bytes[1] != 0x7F || bytes[3] != 0x01 || bytes[4] != 0x01 || bytes[9] != 0xF7)
        return;
    for (int k = 2; k < 9; ++k)
        if (bytes[k] >= 0x80)
            return;
    // Full frames place a transport that stands still; while it plays they are ignored.
    if (m_host->sequencerPlaying())
        return;
    const Byte hh = bytes[5];
    // The byte is below 0x80, so the shift leaves a code of 0 to 3: 0x61 is code 3, 30 frames, at
    // hour 1.
    const double rate = rateFromCode(hh >> 5);
    const bool drop = isDropRate(rate);
    if (!m_inputTimeCode.hasKnownRate() || rateKey(rate) != rateKey(m_inputTimeCode.getRate()))
        m_inputTimeCode = TimeCode(rate, drop);
    m_inputTimeCode.setHours(hh & 0x1F);
    m_inputTimeCode.setMinutes(bytes[6] & 0x3F);
    m_inputTimeCode.setSecondsField(bytes[7] & 0x3F);
    m_inputTimeCode.setFrames(bytes[8] & 0x1F);
    // Marks the position as complete, so the next set's first quarter frame can report it straight
    // away.
    m_missingQuarterFrames = 0;
    const double b = foldSeconds(m_inputTimeCode.getSeconds() - m_offsetSeconds, nullptr);
    // A negative result means the time lies before the offset, where there is no place to move the
    // playhead to.
    if (b >= 0.0 && m_host->hasModel()) {
        requests.add(Requests::SetPlayhead, b);
        m_fullFrameReceived = true;
    }
}

// ---- loop folds

bool CSync::loopFoldApplies(double& patternBeats)
{
    if (!m_host->hasModel() || !m_host->loopTransport())
        return false;
    double start = 0.0, end = 0.0;
    m_host->loopRange(start, end);
    // Only a loop without a range of its own, which repeats the whole audible duration, is folded.
    // With a real range positions are left as they are.
    if (start != end)
        return false;
    patternBeats = m_host->audibleDuration();
    return patternBeats > 0.0 && std::isfinite(patternBeats);
}

std::uint64_t CSync::foldClocks(std::uint64_t clocks)
{
    double d = 0.0;
    if (!loopFoldApplies(d))
        return clocks;
    // With a pattern of 4 beats the period is 96 clocks: clock 100 folds to 4 and clock 96 to 0.
    const double period = 24.0 * d;
    const double c = double(clocks);
    return std::uint64_t(std::max(0.0, c - std::floor(c / period) * period));
}

// Takes seconds and answers beats, or -1 for a time before the start. The seconds taken off are
// added to the accumulator if there is one, so that a caller can undo the fold.
double CSync::foldSeconds(double seconds, double* accumulator)
{
    if (!m_host->hasConfiguration() || !m_host->hasModel())
        return 0.0;
    // The negated comparison catches a NaN as well.
    if (!(seconds >= 0.0))
        return -1.0;
    double d = 0.0;
    if (loopFoldApplies(d)) {
        const double D = m_host->beatsToSeconds(d);
        if (D > 0.0 && seconds > D) {
            // Whole passes at once: the same as taking D off while more than D remains.
            const double passes = std::ceil(seconds / D) - 1.0;
            // With a pattern of 8 s, 20 s gives 2 passes and leaves 4 s. Exactly 16 s gives 1 pass
            // and leaves 8, the pattern's end and not 0, unlike foldClocks.
            seconds -= passes * D;
            if (accumulator)
                *accumulator += passes * D;
        }
    }
    return m_host->secondsToBeats(seconds);
}

// ---- following and chasing

void CSync::setEnabled(bool enabled)
{
    bool requestStop = false;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_host->hasConfiguration())
            return;
        m_incomingSyncEnabled = enabled;
        // Turning sync off stops the transport only if it was following a clock; one started
        // otherwise plays on.
        requestStop = !enabled && m_followingClock && m_host->hasModel();
    }
    if (requestStop)
        m_host->requestStopTransport();
}

bool CSync::isActive()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    // Chasing counts only in state 2; state 1 means it was stopped and waits for a pause in the
    // time code.
    return m_followingClock || m_chaseState == 2;
}

bool CSync::following()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_followingClock;
}

double CSync::tempo()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_receivedTempo;
}

int CSync::chaseState()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_chaseState;
}

void CSync::chase(std::uint64_t hostTime, double seconds)
{
    Requests requests;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_host->hasConfiguration() || !std::isfinite(seconds))
            return;
        const std::uint64_t t0 = now();
        // Brings the reported position up to the present: 10.00 s stamped 20 ms ago is 10.02 s
        // now.
        const double t = seconds + secondsBetween(hostTime, t0);
        double w = 0.0;
        // The playhead is set 66 ms ahead, matching the start time given to the host below, so
        // that the transport begins where the time code will be by then.
        const double b = foldSeconds(t + 0.066, &w);
        if (b < 0.0 || m_syncStartPending || !m_host->hasEngine() || !m_host->hasModel())
            return;
        if (m_chaseState == 0 && !m_host->sequencerPlaying()) {
            m_syncStartPending = true;
            // The engine starts inside the pattern while the time code keeps its full position.
            // The seconds folded away are kept, to be added to the engine's position in later
            // comparisons.
            m_chaseWrap = w;
            m_host->setStartHostTime(t0 + 66 * kMillis);
            // The playhead must be requested before the start, as issue() keeps this order.
            requests.add(Requests::SetPlayhead, b);
            requests.add(Requests::Start);
            m_chaseState = 2;
        } else if (m_chaseState == 2) {
            const std::uint64_t transport = m_host->transportHostTime();
            if (transport == 0)
                return;
            const double p = m_host->timelinePositionSeconds() + secondsBetween(transport, t0) + m_chaseWrap;
            // Differences up to 50 ms are tolerated, so jitter in the arrival of time code does
            // not make the playback jump.
            if (std::fabs(p - t) > 0.05) {
                const double b1 = foldSeconds(t, nullptr);
                const double b2 = foldSeconds(p, nullptr);
                // Counts the correction as made, so that the next report does not ask for the same
                // one again.
                m_chaseWrap += t - p;
                // With time code at 10.1 s, the engine at 10.0 s and 120 beats a minute, the
                // difference is 0.2 beats, and the loop offset is lowered by that much.
                requests.add(Requests::Realign, m_host->mainTimelineLoopOffset() - (b1 - b2));
            }
        }
    }
    issue(requests);
}

// Runs without the lock, because a transport that starts or stops calls back into start() and
// stop(), which take it.
void CSync::issue(const Requests& requests)
{
    for (std::size_t i = 0; i < requests.count; ++i) {
        const Requests::Item& item = requests.items[i];
        switch (item.kind) {
        case Requests::SetPlayhead:
            m_host->requestSetPlayhead(item.value);
            break;
        case Requests::Start:
            m_host->requestStartTransport();
            break;
        case Requests::Stop:
            m_host->requestStopTransport();
            break;
        case Requests::Report:
            m_host->postMTCMessage(item.hostTime, item.value);
            break;
        case Requests::Realign:
            m_host->realign(item.value);
            break;
        }
    }
}
