// MIDI sync over the loopback backend and a recording host: clock and time code out (what reaches
// a destination, with its stamps), the input parser's fixtures, following a clock, chasing time
// code, and the state shared by the main, middleman and receive threads.

#include "SyncTestSupport.h"

#include "MIDIEndpointManager.h"

#include <AllocationCounter.h>
#include <CoreMIDI/MIDILoopback.h>
#include <PreferenceKeys.h>
#include <WidgetsTestApp.h>

#include <CoreMIDI/CoreMIDI.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <QMap>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using midiloopback::SentPacket;
using synctest::RecordingHost;
using Bytes = std::vector<Byte>;

namespace
{

// The tests compare packet stamps with plain nanosecond sums, so one tick of the steppable clock
// has to equal one nanosecond.
constexpr std::uint64_t kMs = 1'000'000;
// Starting well above zero leaves room to subtract: one test works back 3,750 ms from here in
// unsigned arithmetic, which would wrap if the clock began at 0.
constexpr std::uint64_t kStartTime = 10'000'000'000;

// The port preferences hold unique IDs, not endpoint references. If the property cannot be read,
// the ID stays 0.
MIDIUniqueID idOf(MIDIObjectRef object)
{
    SInt32 id = 0;
    MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
    return id;
}

// Runs the steppable clock on by nanos and answers what reached the destination by then.
std::vector<SentPacket> deliveredAfter(MIDIEndpointRef destination, std::uint64_t nanos = 0)
{
    // With 0 the clock stays put, so the call collects only what is already due. Tests also use it
    // that way to empty a destination, because taking the packets removes them from the record.
    if (nanos)
        midiloopback::advanceClock(nanos);
    // The wait has to come before the take, or packets still on their way would turn up in the
    // next call's result instead.
    midiloopback::waitUntilDelivered();
    return midiloopback::takeSent(destination);
}

// Matches on the first byte of a packet and keeps the order of arrival, so the caller can compare
// neighbouring stamps. A further message inside the same packet would not be counted.
std::vector<SentPacket> withStatus(const std::vector<SentPacket>& packets, Byte status)
{
    std::vector<SentPacket> found;
    for (const SentPacket& packet : packets)
        if (!packet.bytes.empty() && packet.bytes[0] == status)
            found.push_back(packet);
    return found;
}

// Fixture for the sending side. Two loopback destinations keep clock and time code apart, so each
// stream can be read without filtering out the other. A test sets its preferences first and then
// calls makeSync(); later changes are passed on with rereadPreferences().
class SyncOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        // The clock is made steppable before any endpoint or CSync exists, so that every stamp in
        // a test counts from kStartTime.
        midiloopback::useSteppableClock(kStartTime);
        clockIn = midiloopback::addDestination(0, "Clock In");
        timeCodeIn = midiloopback::addDestination(0, "Time Code In");
        host.preferences[kMIDIClockExternalPortKey] = idOf(clockIn);
        host.preferences[kMIDITimeCodeExternalPortKey] = idOf(timeCodeIn);
        // 25 frames a second gives round numbers: a frame lasts 40 ms and a quarter frame 10 ms.
        host.preferences[kMIDITimeCodeFrameRateKey] = 25;
    }
    void TearDown() override
    {
        // CSync goes first, while the endpoint manager and the loopback it may send through still
        // exist.
        sync.reset();
        MIDIEndpointManager::destroySharedInstance();
        midiloopback::reset();
    }
    CSync& makeSync()
    {
        // When a test calls this again, the new CSync is built before the assignment destroys the
        // old one, so for a moment two of them share the host.
        sync = std::make_unique<CSync>(&host);
        return *sync;
    }

    // Declared before sync and so destroyed after it: CSync is given a pointer to this host and
    // must not outlive it.
    RecordingHost host;
    std::unique_ptr<CSync> sync;
    MIDIEndpointRef clockIn = 0;
    MIDIEndpointRef timeCodeIn = 0;
};

TEST_F(SyncOutputTest, StartContinueAndSongPositionFollowTheLocates)
{
    CSync& s = makeSync();
    s.start();
    EXPECT_EQ(deliveredAfter(clockIn), (std::vector<SentPacket> { { kStartTime, { 0xFA } } }))
        << "a start at beat 0 is Start";

    // Song position counts sixteenths, four to a beat, low seven bits first: beat 4 is 16, sent as
    // 16, 0. The second locate matters for the start that follows, since it comes at the same
    // clock time as that start.
    s.locate(4.0);
    s.locate(0.0);
    s.start();
    auto sent = deliveredAfter(clockIn);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (Bytes { 0xF2, 16, 0 }));
    EXPECT_EQ(sent[1].bytes, (Bytes { 0xF2, 0, 0 }));
    EXPECT_EQ(sent[2].bytes, Bytes { 0xFB }) << "within 50 ms of a locate to 0: Continue";

    s.locate(4.0);
    s.locate(0.0);
    // Moves past the 50 ms in which a start after a locate to 0 is sent as Continue.
    midiloopback::advanceClock(60 * kMs);
    s.start();
    EXPECT_EQ(withStatus(deliveredAfter(clockIn), 0xFA).size(), 1u) << "60 ms after it: Start";

    // 8.3 beats are 33.2 sixteenths, which go up to 34 (0x22), the same as 8.5 beats. All three
    // locates therefore name one position, and only the first is sent.
    s.locate(8.3);
    s.locate(8.3);
    s.locate(8.5);
    host.playhead = 8.3;
    s.start();
    sent = deliveredAfter(clockIn);
    ASSERT_EQ(sent.size(), 2u) << "the same position again sends nothing";
    EXPECT_EQ(sent[0].bytes, (Bytes { 0xF2, 0x22, 0x00 }));
    EXPECT_EQ(sent[1].bytes, Bytes { 0xFB }) << "a non-zero start relies on the song position";

    // The next clock is the one of beat 8.5, timed from where the playhead is.
    s.syncTill(8.3);
    sent = withStatus(deliveredAfter(clockIn, 1'000 * kMs), 0xF8);
    ASSERT_FALSE(sent.empty());
    // The clock stood at kStartTime + 60 ms when the transport started. From 8.3 to 8.5 is 0.2
    // beats, or 100 ms at half a second a beat.
    const auto firstClock = double(sent[0].timeStamp) - double(kStartTime + 60 * kMs);
    EXPECT_NEAR(firstClock, (8.5 - 8.3) * 0.5e9, 2'000.0);

    // Empties the time code destination, so that each locate below can be checked for exactly one
    // full frame.
    deliveredAfter(timeCodeIn);
    // The largest 14-bit position is 16383, which is beat 4095.75; beat 5000 would be 20000 and is
    // held at that limit. Beat 4095.5 is 16382, so the low byte drops to 0x7E. A beat before zero
    // is sent as 0.
    for (const auto& [beats, bytes] : std::vector<std::pair<double, Bytes>> {
             { 5000.0, { 0xF2, 0x7F, 0x7F } }, // past 14 bits: the last position MIDI carries
             { 4095.75, { 0xF2, 0x7F, 0x7F } },
             { 4095.5, { 0xF2, 0x7E, 0x7F } },
             { -3.0, { 0xF2, 0x00, 0x00 } },
         }) {
        s.locate(beats);
        const auto located = deliveredAfter(clockIn);
        ASSERT_EQ(located.size(), 1u) << beats;
        EXPECT_EQ(located[0].bytes, bytes) << beats;
        EXPECT_EQ(deliveredAfter(timeCodeIn).size(), 1u) << "and a full frame";
    }
}

TEST_F(SyncOutputTest, ClocksAreScheduledHalfABeatAheadAndFollowTheTempoMapClockByClock)
{
    CSync& s = makeSync();
    s.start();
    s.syncTill(0.0);
    // The 2 s step goes well past the last scheduled stamp, so everything the tick queued is
    // delivered and counted. At 24 clocks a beat, half a beat is 12 clocks.
    auto clocks = withStatus(deliveredAfter(clockIn, 2'000 * kMs), 0xF8);
    ASSERT_EQ(clocks.size(), 12u) << "beats 0 to 11/24: half a beat ahead";
    EXPECT_EQ(clocks[0].timeStamp, kStartTime);
    // At 120 beats a minute a beat lasts 500 ms, and 500 / 24 is 20.833 ms.
    for (std::size_t i = 1; i < clocks.size(); ++i)
        EXPECT_NEAR(double(clocks[i].timeStamp - clocks[i - 1].timeStamp), 20'833'333.0, 1'000.0) << i;

    // The tempo changes in the middle of the next tick's range, so a tick that used one tempo for
    // all its clocks would fail.
    host.changeBeat = 1.0;
    host.tempo2 = 60.0;
    s.syncTill(1.0);
    const auto more = withStatus(deliveredAfter(clockIn, 2'000 * kMs), 0xF8);
    ASSERT_EQ(more.size(), 24u) << "beats 0.5 to 1.5";
    // Starting from the last clock of the first tick also checks the gap where the two ticks meet.
    std::uint64_t previous = clocks.back().timeStamp;
    for (std::size_t i = 0; i < more.size(); ++i) {
        const double beat = 0.5 + double(i) / 24.0;
        // Each interval is judged by the beat it ends on. The one ending on beat 1.0 was still
        // played at the old tempo; the next, ending at 1 + 1/24, is the first at 60 beats a
        // minute.
        const double expected = beat <= 1.0 + 1e-9 ? 20'833'333.0 : 41'666'667.0;
        EXPECT_NEAR(double(more[i].timeStamp - previous), expected, 1'000.0) << "clock of beat " << beat;
        previous = more[i].timeStamp;
    }
}

TEST_F(SyncOutputTest, TimeCodeCarriesItsRateInPieceSevenAndTheFullFrame)
{
    struct Case {
        int preference;
        // A quarter of a frame in nanoseconds, with the fraction cut off. Preference 29 uses 30
        // frames here, not 29.97, hence the same 8,333,333 as for 30.
        std::uint64_t pieceSpacing;
        // The rate as it sits in piece 7, above the top bit of the hour. The full frame carries
        // the same two bits further up, in bits 5 and 6 of its hour byte: 0x02 here is 0x20 there.
        Byte pieceSevenBits;
        Byte fullFrameBits;
        Byte seconds, frames; // of 2 s, the drop-frame count flooring 59.94 frames
    };
    for (const Case& c :
        { Case { 25, 10'000'000, 0x02, 0x20, 2, 0 }, Case { 29, 8'333'333, 0x04, 0x40, 1, 29 },
            Case { 30, 8'333'333, 0x06, 0x60, 2, 0 }, Case { 24, 10'416'666, 0x00, 0x00, 2, 0 } }) {
        SCOPED_TRACE(c.preference);
        host.preferences[kMIDITimeCodeFrameRateKey] = c.preference;
        CSync& s = makeSync();
        s.start();
        s.syncTill(0.0);
        const auto pieces = withStatus(deliveredAfter(timeCodeIn, 1'000 * kMs), 0xF1);
        // At 25 frames a second 0.1 s holds 10 pieces. That is more than one cycle of eight, and
        // whole cycles make it 16.
        ASSERT_GE(pieces.size(), 16u) << "0.1 s ahead: two cycles at least";
        // The high digit is the piece number and the low digit its data. At 00:00:00:00 all data
        // is 0 except the rate in piece 7.
        const Bytes firstCycle { 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, Byte(0x70 | c.pieceSevenBits) };
        for (std::size_t k = 0; k < 8; ++k)
            EXPECT_EQ(pieces[k].bytes, (Bytes { 0xF1, firstCycle[k] })) << "piece " << k;
        // This is piece 0 of the second cycle, so its data is the low digit of the frame number,
        // now 2.
        EXPECT_EQ(pieces[8].bytes, (Bytes { 0xF1, 0x02 })) << "a cycle covers two frames";
        for (std::size_t k = 1; k < pieces.size(); ++k)
            EXPECT_EQ(pieces[k].timeStamp - pieces[k - 1].timeStamp, c.pieceSpacing);

        s.locate(4.0); // 2 s
        const auto fullFrame = deliveredAfter(timeCodeIn);
        ASSERT_EQ(fullFrame.size(), 1u);
        EXPECT_EQ(fullFrame[0].bytes,
            (Bytes { 0xF0, 0x7F, 0x7F, 0x01, 0x01, c.fullFrameBits, 0, c.seconds, c.frames, 0xF7 }));
        // Stopping cancels the quarter frames still scheduled, and the step moves the clock beyond
        // this case's stamps, so none of them mixes with the next rate's pieces.
        s.stop();
        deliveredAfter(clockIn, 1'000 * kMs);
    }
}

TEST_F(SyncOutputTest, TheOffsetIsTheTimeCodeOfTimelineZero)
{
    // With hour 1 the low hour digit goes out in piece 6 as 0x61. Piece 7 holds only the 25 rate,
    // 0x72, because the top bit of the hour is 0.
    host.preferences[kMIDITimeCodeOffsetKey] = QStringLiteral("01:00:00:00");
    CSync& s = makeSync();
    s.start();
    s.syncTill(0.0);
    const auto pieces = withStatus(deliveredAfter(timeCodeIn, 1'000 * kMs), 0xF1);
    ASSERT_GE(pieces.size(), 8u);
    EXPECT_EQ(pieces[0].bytes, (Bytes { 0xF1, 0x00 }));
    EXPECT_EQ(pieces[6].bytes, (Bytes { 0xF1, 0x61 })) << "hour 1";
    EXPECT_EQ(pieces[7].bytes, (Bytes { 0xF1, 0x72 }));
    // Beat 2 is 1 s, so the full frame reads 01:00:01:00. Its hour byte 0x21 is the rate 0x20 with
    // hour 1.
    s.locate(2.0);
    EXPECT_EQ(
        deliveredAfter(timeCodeIn)[0].bytes, (Bytes { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0, 1, 0, 0xF7 }));

    // The locate that follows is beat 4, or 2 s. With the offset gone the hour byte falls back to
    // 0x20 and the label is 00:00:02:00.
    host.preferences[kMIDITimeCodeOffsetKey] = QStringLiteral("not a time");
    s.rereadPreferences();
    s.locate(4.0);
    EXPECT_EQ(
        deliveredAfter(timeCodeIn)[0].bytes, (Bytes { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0, 2, 0, 0xF7 }))
        << "an offset that does not parse counts as none";
}

// Plays three seconds through irregular ticks, as a busy middleman thread gives them, and reads
// the quarter frames back as a receiver does: every piece of every cycle, each cycle two frames on
// from the last, carrying the time its first piece is stamped at.
TEST_F(SyncOutputTest, TimeCodePlayedOverManyTicksLosesNoPieceAndKeepsItsPace)
{
    struct Case {
        int preference;
        // Labels in a second, as opposed to frames played in a second: 30 for drop-frame, although
        // it runs at 29.97.
        int nominal;
        bool dropFrame;
        const char* offset;
        int hours, minutes, seconds, frames; // the offset's labels
    };
    // The drop-frame case starts just before a minute, so that it crosses the skipped labels.
    const Case cases[] = {
        { 24, 24, false, "01:00:00:00", 1, 0, 0, 0 },
        { 25, 25, false, "01:00:00:00", 1, 0, 0, 0 },
        { 29, 30, true, "01:00:59;20", 1, 0, 59, 20 },
        { 30, 30, false, "01:00:00:00", 1, 0, 0, 0 },
    };
    // The steps average 50 ms. The longest, 90 ms, is still shorter than the 0.1 s sent ahead, so
    // an uneven tick alone should leave no gap.
    const std::uint64_t ticks[] = { 50, 50, 65, 35, 50, 90, 10, 50 }; // ms, repeated
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.preference));
        // Labels to a frame count: drop-frame codes skip labels 0 and 1 of each minute but every tenth.
        const auto count = [&](int h, int m, int sec, int f) {
            // For 01:00:59;20 this gives 3659 * 30 + 20 = 109790, less 2 * (60 - 6) = 108, so
            // 109682. The labels 01:00:59;29 and 01:01:00;02 come out as 109691 and 109692,
            // consecutive across the skipped pair.
            const std::int64_t minutes = 60 * h + m;
            std::int64_t n = (60 * minutes + sec) * std::int64_t(c.nominal) + f;
            return c.dropFrame ? n - 2 * (minutes - minutes / 10) : n;
        };
        const std::int64_t first = count(c.hours, c.minutes, c.seconds, c.frames);
        // The true speed is used for when a cycle is due, the nominal one only for counting
        // labels.
        const double fps = c.dropFrame ? 30.0 / 1.001 : double(c.nominal);
        host.preferences[kMIDITimeCodeFrameRateKey] = c.preference;
        host.preferences[kMIDITimeCodeOffsetKey] = QString::fromLatin1(c.offset);
        // The previous case left the host about three seconds into the timeline; each rate has to
        // start from zero.
        host.timelineSeconds = host.timelineBeats = 0.0;
        CSync& s = makeSync();
        s.start();
        // Read before the clock is stepped, so it is the host time of timeline zero and the origin
        // for every due time below.
        const std::uint64_t base = mach_absolute_time();
        std::vector<SentPacket> pieces;
        std::uint64_t elapsed = 0;
        for (std::size_t i = 0; elapsed < 3'000 * kMs; ++i) {
            // The host's position is moved on before the tick, in step with the clock, so that
            // CSync sees timeline and host time agree.
            host.timelineSeconds = double(elapsed) / 1e9;
            host.timelineBeats = host.secondsToBeats(host.timelineSeconds);
            s.syncTill(host.timelineBeats);
            const std::uint64_t step = ticks[i % std::size(ticks)] * kMs;
            // Pieces are gathered after every step in the order they arrive, so a loss or a repeat
            // where two ticks meet shows up in the numbering below.
            for (const SentPacket& p : withStatus(deliveredAfter(timeCodeIn, step), 0xF1))
                pieces.push_back(p);
            elapsed += step;
        }
        s.stop();
        deliveredAfter(timeCodeIn, 1'000 * kMs);

        // Every cycle due before the stop came; the stop cancelled the rest of the lookahead.
        const auto cycles = std::size_t(std::floor(double(elapsed) / 1e9 * fps / 2.0));
        // The steps add up to exactly 3 s. At 25 that is 37 cycles of 80 ms, and the check allows
        // for one fewer: 288 pieces.
        ASSERT_GE(pieces.size(), 8 * (cycles - 1));
        // Rounding the rate up makes 29.97 into 30, so this is the same truncated spacing the
        // sender is expected to use.
        const std::uint64_t q = 250 * kMs / std::uint64_t(std::ceil(fps));
        // Goes by whole cycles; a few pieces left over at the end, where the stop cut in, are not
        // decoded.
        for (std::size_t k = 0; k + 8 <= pieces.size(); k += 8) {
            int v[8] = {};
            for (std::size_t p = 0; p < 8; ++p) {
                ASSERT_EQ(pieces[k + p].bytes.size(), 2u);
                // The piece number must match the place in the cycle. One lost or doubled piece
                // would shift all that follow, so the test ends here instead of decoding nonsense.
                ASSERT_EQ(pieces[k + p].bytes[1] >> 4, int(p))
                    << "piece " << k + p << ": none lost or doubled";
                v[p] = pieces[k + p].bytes[1] & 0x0F;
                if (p > 0) {
                    EXPECT_EQ(pieces[k + p].timeStamp - pieces[k + p - 1].timeStamp, q) << "piece " << k + p;
                }
            }
            // Each value is put together from a low digit and the high bits in the next piece: 59
            // seconds is 0x3B, sent as 0xB in piece 2 and 3 in piece 3. The masks matter most for
            // piece 7, where the rate sits above the hour bit.
            const std::int64_t n = count(v[6] | (v[7] & 1) << 4, v[4] | (v[5] & 3) << 4,
                v[2] | (v[3] & 3) << 4, v[0] | (v[1] & 1) << 4);
            const auto cycle = std::int64_t(k / 8);
            // Comparing frame counts instead of labels keeps the step at two even across the
            // minute: in the drop-frame case cycle 5 is 01:01:00;02, which is 109692, ten frames
            // after the first.
            ASSERT_EQ(n, first + 2 * cycle) << "cycle " << cycle;
            // At 29.97 the pieces run 250 ms / 30 apart: a tick's cycles gain 0.07 ms each on the
            // frames, and the next tick starts from the frames again.
            const double due = double(base) + double(2 * cycle) / fps * 1e9;
            // A quarter of a millisecond leaves room for the gain of about three cycles within one
            // tick, but not for one that builds up from tick to tick.
            EXPECT_NEAR(double(pieces[k].timeStamp), due, 0.25e6) << "cycle " << cycle;
        }
    }
}

TEST_F(SyncOutputTest, TheLoopEndRestartsTheClockReceiversJustBeforeTheNextClock)
{
    struct Case {
        // A loop that starts at 0 is restarted with Start and needs no song position. Any other
        // start needs the position, sent between Stop and Continue.
        double loopStart;
        std::vector<std::pair<std::int64_t, Bytes>> beforeClock; // ms before the clock of the loop end
    };
    for (const Case& c : {
             Case { 4.0, { { 8, { 0xFC } }, { 6, { 0xF2, 16, 0 } }, { 2, { 0xFB } } } },
             Case { 0.0, { { 5, { 0xFC } }, { 2, { 0xFA } } } },
         }) {
        SCOPED_TRACE(c.loopStart);
        host.apbLoop = host.loop = true;
        host.loopStart = c.loopStart;
        host.loopEnd = 8.0;
        // Playhead, beats and seconds must describe the same place: 7.5 beats are 3.75 s at 120.
        host.playhead = host.timelineBeats = 7.5;
        host.timelineSeconds = 3.75;
        CSync& s = makeSync();
        s.locate(7.5);
        s.start();
        // Takes away the song position and the Continue of this start, so that the messages left
        // besides clocks are those of the loop end.
        deliveredAfter(clockIn);
        // Half a beat ahead reaches 8.1, just past the loop end. The clocks run from 7.5 to 7.5 +
        // 14/24 = 8.083; the next, at 8.125, is left for a later tick.
        s.syncTill(7.6);
        const auto sent = deliveredAfter(clockIn, 2'000 * kMs);
        const auto clocks = withStatus(sent, 0xF8);
        ASSERT_EQ(clocks.size(), 15u) << "beats 7.5 to 8.0833";
        // Twelve clocks, half a beat, after 7.5: the clock of beat 8.0.
        const std::uint64_t loopEndClock = clocks[12].timeStamp;
        // Collects each message that is not a clock, with its lead in whole milliseconds (the
        // division drops the rest). Comparing the full list also fails on a wrong order or an
        // extra message.
        std::vector<std::pair<std::int64_t, Bytes>> restart;
        for (const SentPacket& packet : sent)
            if (packet.bytes[0] != 0xF8)
                restart.push_back(
                    { (std::int64_t(loopEndClock) - std::int64_t(packet.timeStamp)) / std::int64_t(kMs),
                        packet.bytes });
        EXPECT_EQ(restart, c.beforeClock);
        s.stop();
        deliveredAfter(clockIn, 1'000 * kMs);
        // Time code was sent too; it is thrown away so that it does not pile up over the cases.
        deliveredAfter(timeCodeIn);
    }
}

TEST_F(SyncOutputTest, TheLoopEndSendsTheLoopStartAsAFullFrameAndNoQuarterFrameAcrossTheJump)
{
    host.apbLoop = host.loop = true;
    host.loopStart = 4.0;
    host.loopEnd = 8.0; // 4 s
    host.playhead = host.timelineBeats = 7.5;
    host.timelineSeconds = 3.75;
    CSync& s = makeSync();
    s.start();
    // The host time at which timeline zero would have played: the start is at 3.75 s, so it lies
    // that far before kStartTime.
    const std::uint64_t base = kStartTime - 3'750 * kMs;
    // Four ticks, 0.1 s apart on the timeline, carry the lookahead over the loop end at 4 s. The
    // clock itself stands still, so all the packets are delivered together afterwards.
    for (const double seconds : { 3.75, 3.85, 3.95, 4.05 }) {
        host.timelineSeconds = seconds;
        s.syncTill(seconds * 2.0);
    }
    const auto sent = deliveredAfter(timeCodeIn, 2'000 * kMs);
    // The loop end falls 250 ms after the start, which puts the full frame at kStartTime + 244 ms.
    const std::uint64_t jump = base + 4'000 * kMs - 6 * kMs;
    const auto fullFrames = withStatus(sent, 0xF0);
    ASSERT_EQ(fullFrames.size(), 1u);
    EXPECT_EQ(fullFrames[0].timeStamp, jump) << "6 ms before the loop end";
    // The loop start at beat 4 is 2 s, hence 00:00:02:00 with the 25 rate in the hour byte.
    EXPECT_EQ(fullFrames[0].bytes, (Bytes { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0, 2, 0, 0xF7 }));
    bool after = false;
    for (const SentPacket& packet : sent) {
        if (packet.bytes[0] == 0xF0) {
            after = true;
            continue;
        }
        // Quarter frames delivered before the full frame must be stamped before it, and those
        // after it at least 3 ms later, so a receiver has the new position before the pieces
        // resume.
        if (!after)
            EXPECT_LT(packet.timeStamp, jump);
        else
            EXPECT_GE(packet.timeStamp, jump + 3 * kMs);
    }
    const auto pieces = withStatus(sent, 0xF1);
    ASSERT_FALSE(pieces.empty());
    // Ending on piece 7 means the last cycle was sent in full.
    EXPECT_EQ(pieces.back().bytes[1] >> 4, 7) << "time code goes on after the jump";
}

TEST_F(SyncOutputTest, StopCancelsWhatIsScheduledAndWithInternalTransmitEachMessageGoesToBoth)
{
    CSync& s = makeSync();
    s.start();
    s.syncTill(0.0);
    // Taken without stepping the clock: the messages already due are removed, while the rest of
    // the lookahead stays scheduled for stop() to cancel.
    deliveredAfter(clockIn);
    deliveredAfter(timeCodeIn);
    s.stop();
    EXPECT_EQ(deliveredAfter(clockIn, 2'000 * kMs), (std::vector<SentPacket> { { kStartTime, { 0xFC } } }));
    EXPECT_TRUE(deliveredAfter(timeCodeIn).empty()) << "no quarter frame after the stop";

    // Our own virtual source carries what goes to the private destination.
    MIDIEndpointManager::createSharedInstance(true);
    MIDIEndpointManager& manager = *MIDIEndpointManager::existingInstance();
    // The read callback is a plain function pointer and cannot capture, so its record is static.
    // CoreMIDI calls it on a thread of its own, hence the lock.
    static std::mutex heardLock;
    static std::vector<Bytes> heard;
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIClientCreate(CFSTR("Listener"), nullptr, nullptr, &client), 0);
    ASSERT_EQ(MIDIInputPortCreate(
                  client, CFSTR("In"),
                  [](const MIDIPacketList* list, void*, void*) {
                      const std::lock_guard<std::mutex> guard(heardLock);
                      // Packets in a list vary in length, so each one has to be reached through
                      // MIDIPacketNext and not by index.
                      const MIDIPacket* packet = &list->packet[0];
                      for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
                          heard.emplace_back(packet->data, packet->data + packet->length);
                  },
                  nullptr, &port),
        0);
    ASSERT_EQ(MIDIPortConnectSource(port, manager.syncSource(), nullptr), 0);
    host.preferences[kMIDIClockInternalTransmitKey] = true;
    s.rereadPreferences();
    // Beat 2 is song position 8. The locate also sends a full frame, but internal transmit was
    // switched on for the clock alone, so the listener should hear just the one message.
    s.locate(2.0);
    midiloopback::waitUntilDelivered();
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(deliveredAfter(clockIn).size(), 1u);
    {
        const std::lock_guard<std::mutex> guard(heardLock);
        EXPECT_EQ(heard, (std::vector<Bytes> { { 0xF2, 8, 0 } }))
            << "the clock's song position, not the full frame";
        heard.clear();
    }
    host.preferences[kMIDIClockInternalTransmitKey] = false;
    s.rereadPreferences();
    // A new position on purpose: locating to beat 2 again would send nothing, and the check on the
    // clock destination would fail.
    s.locate(3.0);
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(deliveredAfter(clockIn).size(), 1u);
    {
        const std::lock_guard<std::mutex> guard(heardLock);
        EXPECT_TRUE(heard.empty());
    }
    // Disposing the client disposes its input port as well, which ends the calls into the static
    // record.
    MIDIClientDispose(client);
}

TEST_F(SyncOutputTest, OurOwnSyncDestinationIsNeverAnOutput)
{
    MIDIEndpointManager::createSharedInstance(true);
    MIDIEndpointManager& manager = *MIDIEndpointManager::existingInstance();
    static std::atomic<int> heard { 0 };
    // The counter is static and keeps its value if the test is repeated in one process.
    heard = 0;
    manager.addInputCallback([](const MIDIPacketList*, void*) { ++heard; });
    // Both outputs are pointed at the destination this program itself listens on, which would feed
    // the clock back into the input.
    host.preferences[kMIDIClockExternalPortKey] = idOf(manager.syncDestination());
    host.preferences[kMIDITimeCodeExternalPortKey] = idOf(manager.syncDestination());
    CSync& s = makeSync();
    s.rereadPreferences();
    s.start();
    s.locate(2.0);
    s.stop();
    // The packets returned do not matter here. The call steps the clock 2 s, so that anything
    // scheduled to our own destination would have arrived before the count is read.
    deliveredAfter(clockIn, 2'000 * kMs);
    EXPECT_EQ(heard.load(), 0) << "our output came back in as input";
}

TEST_F(SyncOutputTest, TheTickSendsWithoutAllocating)
{
    CSync& s = makeSync();
    s.start();
    // One tick runs before the counting starts, so that only a tick in the middle of playing is
    // measured.
    s.syncTill(0.0);
    deliveredAfter(clockIn, 1'000 * kMs);
    deliveredAfter(timeCodeIn);
    // Half a second is beat 1, matching the tick being measured. The position is set before the
    // scope opens so that the scope covers syncTill() alone.
    host.timelineSeconds = 0.5;
    lwtest::AllocationScope scope;
    s.syncTill(1.0);
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(SyncOutputTest, PreferencesChangeWhileTheTickSendsAndTheReceiveThreadParses)
{
    host.preferences[kMIDIClockReceiveEnableKey] = true;
    host.preferences[kMIDITimeCodeReceiveEnableKey] = true;
    CSync& s = makeSync();
    MIDIEndpointManager::createSharedInstance(true);
    std::atomic<bool> done { false };
    // Stands in for the middleman thread: 200 short runs of start, four ticks, a chase and a stop.
    // Its done flag ends the other two loops, so they overlap with it for as long as it runs.
    std::thread tick([&] {
        for (int run = 0; run < 200; ++run) {
            s.start();
            for (int k = 0; k < 4; ++k)
                s.syncTill(0.1 * k);
            s.chase(mach_absolute_time(), 1.0);
            s.stop();
        }
        done = true;
    });
    std::thread receive([&] {
        // One packet with Start, clocks, song position, two quarter frames and Stop takes the
        // parser through its clock and time code branches on every pass.
        const Bytes packet { 0xFA, 0xF8, 0xF8, 0xF2, 0x10, 0x00, 0xF1, 0x00, 0xF1, 0x72, 0xF8, 0xFC };
        while (!done)
            s.handlePacket(0, packet.data(), packet.size(), 3);
    });
    const MIDIUniqueID ports[2] = { idOf(clockIn), 0 };
    // The settings repeat every 2, 3, 5 and 7 rounds. These share no factor, so a combination
    // comes back only after 210 rounds.
    for (int i = 0; !done; ++i) {
        host.preferences[kMIDIClockExternalPortKey] = ports[i % 2];
        host.preferences[kMIDIClockInternalTransmitKey] = i % 3 == 0;
        host.preferences[kMIDITimeCodeFrameRateKey] = i % 2 ? 25 : 29;
        s.rereadPreferences();
        s.locate(double(i % 7));
        s.setEnabled(i % 5 != 0);
    }
    // Both threads must have ended before the preferences are set for the last check; from here on
    // this thread alone calls CSync.
    tick.join();
    receive.join();
    // The loop may have ended on port 0, in which case the final Stop would not reach the
    // destination that is read below.
    host.preferences[kMIDIClockExternalPortKey] = idOf(clockIn);
    s.rereadPreferences();
    deliveredAfter(clockIn);
    s.stop();
    const auto after = deliveredAfter(clockIn, 2'000 * kMs);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().bytes, Bytes { 0xFC }) << "nothing scheduled outlives the stop";
}

// ---- input

class SyncInputTest : public ::testing::Test
{
protected:
    // Here packets go straight into handlePacket() with chosen stamps and sources, so no endpoints
    // are needed. Both receive switches are set before CSync is built, as nothing rereads the
    // preferences afterwards unless a test does so itself.
    void SetUp() override
    {
        lwtest::widgetsApp();
        midiloopback::useSteppableClock(kStartTime);
        host.preferences[kMIDIClockReceiveEnableKey] = true;
        host.preferences[kMIDITimeCodeReceiveEnableKey] = true;
        host.preferences[kMIDITimeCodeFrameRateKey] = 25;
        sync = std::make_unique<CSync>(&host);
    }
    void TearDown() override
    {
        sync.reset();
        MIDIEndpointManager::destroySharedInstance();
        midiloopback::reset();
    }

    // An exactly sized copy, so that a read past the end is caught.
    void feed(const Bytes& bytes, MIDIEndpointRef source = 1, std::uint64_t hostTime = 0)
    {
        const auto copy = std::make_unique<Byte[]>(bytes.size() + (bytes.empty() ? 1 : 0));
        std::copy(bytes.begin(), bytes.end(), copy.get());
        sync->handlePacket(hostTime, copy.get(), bytes.size(), source);
    }

    // The requests but the time-code reports.
    std::vector<std::string> transportRequests()
    {
        // Taking the requests empties the host's record, so the reports left out here are gone and
        // cannot be checked later.
        std::vector<std::string> found;
        for (std::string& request : host.takeRequests())
            if (request.rfind("report", 0) != 0)
                found.push_back(std::move(request));
        return found;
    }

    RecordingHost host;
    std::unique_ptr<CSync> sync;
};

using Requests = std::vector<std::string>;

// One packet, given to a fresh CSync, and the exact list of requests the host must then have
// received.
struct InputCase {
    const char* name;
    Bytes bytes;
    Requests requests;
    // True means the transport is already running although CSync follows no clock; such a
    // transport must not be moved or started from outside.
    bool playing = false;
};

// The order counts: the test of shortened packets picks the complete quarter-frame cycle by its
// index, 16. Add new fixtures after it or change that index too.
const std::vector<InputCase>& inputCases()
{
    // Some expected values: 0x22, 0x01 is 34 + 128 = 162 sixteenths, or beat 40.5. One hour is
    // 3600 s, or 7200 beats at 120. The quarter-frame cycle reports 3600.08 because two frames of
    // 40 ms have passed by the time it is complete.
    static const std::vector<InputCase> cases {
        { "song position 0x22 0x01: 972 clocks", { 0xF2, 0x22, 0x01 }, { "playhead 40.5" } },
        { "song position while playing on its own", { 0xF2, 0x22, 0x01 }, {}, true },
        { "start, then its first clock", { 0xFA, 0xF8 }, { "playhead 0", "start" } },
        { "continue, then its first clock", { 0xFB, 0xF8 }, { "start" } },
        { "start while playing on its own", { 0xFA, 0xF8 }, {}, true },
        { "continue while playing on its own", { 0xFB, 0xF8 }, {}, true },
        { "stop while not following", { 0xFC }, {} },
        { "running status ends the packet", { 0xFA, 0x00, 0xF8 }, { "playhead 0" } },
        { "a note's running status ends it", { 0x90, 0x40, 0x7F, 0x40, 0x7F, 0xFA }, {} },
        { "channel messages are stepped over", { 0x90, 0x40, 0x7F, 0xC0, 0x05, 0xF3, 0x01, 0xFA },
            { "playhead 0" } },
        { "a status where data belongs ends it", { 0xF2, 0x22, 0xFA }, {} },
        { "system exclusive ends the parse", { 0xF0, 0x01, 0x02, 0xF7, 0xFA }, {} },
        { "user bits do not move the playhead",
            { 0xF0, 0x7F, 0x7F, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xF7 },
            {} },
        { "a full frame: 01:00:00:00 at 25", { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0, 0, 0, 0xF7 },
            { "playhead 7200" } },
        { "a full frame while playing", { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0, 0, 0, 0xF7 }, {}, true },
        { "a full frame without its end", { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0, 0, 0, 0x00 }, {} },
        { "one quarter-frame cycle of 01:00:00:00 at 25, reported at the next piece 0",
            { 0xF1, 0x00, 0xF1, 0x10, 0xF1, 0x20, 0xF1, 0x30, 0xF1, 0x40, 0xF1, 0x50, 0xF1, 0x61, 0xF1, 0x72,
                0xF1, 0x00 },
            { "report 3600.08" } },
        { "a cycle with a piece missing is not reported",
            { 0xF1, 0x00, 0xF1, 0x10, 0xF1, 0x20, 0xF1, 0x40, 0xF1, 0x50, 0xF1, 0x61, 0xF1, 0x72, 0xF1,
                0x00 },
            {} },
    };
    return cases;
}

TEST_F(SyncInputTest, FixturesGiveTheirRequests)
{
    for (const InputCase& c : inputCases()) {
        SCOPED_TRACE(c.name);
        // Each fixture gets its own CSync, so that quarter-frame pieces or a pending Start from
        // one cannot complete something in the next.
        sync = std::make_unique<CSync>(&host);
        host.playing = c.playing;
        feed(c.bytes);
        EXPECT_EQ(host.takeRequests(), c.requests);
    }
}

TEST_F(SyncInputTest, EveryFixtureCutShortIsReadWithinItsLengthAndDropped)
{
    // Single messages: any shorter packet holds none of it.
    const std::vector<Bytes> single { { 0xF2, 0x22, 0x01 },
        { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0, 0, 0, 0xF7 } };
    for (const Bytes& bytes : single)
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            sync = std::make_unique<CSync>(&host);
            feed(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(length)));
            EXPECT_TRUE(host.takeRequests().empty()) << length;
        }
    // A quarter frame cut before its data byte completes nothing: the cycle is not reported.
    Bytes cycle = inputCases()[16].bytes;
    sync = std::make_unique<CSync>(&host);
    // Drops the data byte of the closing piece 0. The report depends on that piece, so the eight
    // complete pieces before it must not produce one.
    feed(Bytes(cycle.begin(), cycle.end() - 1));
    EXPECT_TRUE(host.takeRequests().empty());
    // Nothing is expected of the requests here, since a shortened packet may still hold whole
    // messages. The point is the parser's reads: feed() copies exactly the bytes given, so a
    // memory checker can see one past the end.
    for (const InputCase& c : inputCases())
        for (std::size_t length = 0; length <= c.bytes.size(); ++length) {
            sync = std::make_unique<CSync>(&host);
            feed(Bytes(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(length)));
        }
    host.takeRequests();
}

TEST_F(SyncInputTest, QuarterFramesAssembleEveryRate)
{
    struct Case {
        Byte rateBits;
        // 12:34:56 is 45296 s, and frame 7 plus 2 makes 9 frames. At 29.97 the frame count is
        // 1358887 - 2 * (754 - 75) = 1357529, plus 2, and 1357531 * 1.001 / 30 gives 45296.28437.
        double seconds; // 12:34:56:07 and the two frames of the cycle
    };
    for (const Case& c : { Case { 0x0, 45296.0 + 9.0 / 24.0 }, Case { 0x2, 45296.0 + 9.0 / 25.0 },
             Case { 0x4, 45296.28437 }, Case { 0x6, 45296.3 } }) {
        SCOPED_TRACE(int(c.rateBits));
        sync = std::make_unique<CSync>(&host);
        // 12:34:56:07: frames 7, seconds 56 (0x38), minutes 34 (0x22), hours 12.
        feed({ 0xF1, 0x07, 0xF1, 0x10, 0xF1, 0x28, 0xF1, 0x33, 0xF1, 0x42, 0xF1, 0x52, 0xF1, 0x6C, 0xF1,
                 Byte(0x70 | c.rateBits), 0xF1, 0x00 },
            1, kStartTime + 5);
        const Requests requests = host.takeRequests();
        ASSERT_EQ(requests.size(), 1u);
        // Skips the seven characters of "report " to reach the number.
        EXPECT_NEAR(std::stod(requests[0].substr(7)), c.seconds, 1e-3);
        // The packet's stamp differs from the current clock by 5, so a report stamped with the
        // clock would be noticed.
        EXPECT_EQ(host.lastReportHostTime, kStartTime + 5) << "stamped with the packet's time";
    }
}

TEST_F(SyncInputTest, TheTempoIsMeasuredFromTheClockRate)
{
    struct Case {
        double clocksPerSecond;
        double tempo;
    };
    // Time runs on through all the cases and the CSync stays the same, because the third case
    // depends on what the earlier ones left behind.
    std::uint64_t t = kStartTime;
    // 320 is replaced by the last valid tempo: 240, not the 25 used but not kept.
    for (const Case& c :
        { Case { 96.0, 240.0 }, Case { 10.0, 25.0 }, Case { 128.0, 240.0 }, Case { 48.0, 120.0 } }) {
        for (int i = 0; i < 96; ++i) {
            // Clocks a second times 60 / 24 is the tempo: 96 gives 240, 10 gives 25, 48 gives 120,
            // and 128 would give 320.
            t += std::uint64_t(std::llround(1e9 / c.clocksPerSecond));
            feed({ 0xF8 }, 1, t);
        }
        EXPECT_NEAR(sync->tempo(), c.tempo, 0.01) << c.clocksPerSecond << " clocks a second";
    }
    EXPECT_FALSE(sync->following()) << "a clock only listened to moves nothing";
    EXPECT_TRUE(host.takeRequests().empty());
}

TEST_F(SyncInputTest, TheFollowedSourceAloneStopsAndTheSwitchesStopTheFollowing)
{
    const MIDIEndpointRef a = 7, b = 9;
    // Start alone only moves the playhead; the following begins with the first clock after it, and
    // from then on source 7 is the one listened to.
    feed({ 0xFA }, a);
    feed({ 0xF8 }, a, kStartTime);
    EXPECT_TRUE(sync->following());
    EXPECT_TRUE(sync->isActive());
    EXPECT_EQ(host.takeRequests(), (Requests { "playhead 0", "start" }));
    std::uint64_t t = kStartTime;
    // With the clock that began the following these make 48, two beats.
    for (int i = 0; i < 47; ++i)
        feed({ 0xF8 }, a, t += 20'833'333);
    feed({ 0xF8, 0xF8, 0xF2, 0x10, 0x00, 0xFC }, b, t);
    EXPECT_TRUE(host.takeRequests().empty()) << "another source is not heard while following";
    // Brings the measurement up to date from the clocks received before tempo() is read.
    sync->measure();
    EXPECT_NEAR(sync->tempo(), 120.0, 0.01);
    feed({ 0xFC }, a);
    EXPECT_EQ(host.takeRequests(), (Requests { "stop", "playhead 2" })) << "48 clocks: beat 2";

    // The transport's own stop ends the following; the model's switch, and the preference, stop
    // the transport while following.
    sync->start();
    sync->stop();
    EXPECT_FALSE(sync->following());
    for (int which = 0; which < 2; ++which) {
        // Source 9 is accepted now that source 7 is no longer followed.
        feed({ 0xFB, 0xF8 }, b);
        ASSERT_TRUE(sync->following());
        host.takeRequests();
        if (which == 0) {
            sync->setEnabled(false);
        } else {
            host.preferences[kMIDIClockReceiveEnableKey] = false;
            sync->rereadPreferences();
        }
        EXPECT_EQ(host.takeRequests(), Requests { "stop" });
        feed({ 0xFA, 0xF8 }, b);
        EXPECT_TRUE(host.takeRequests().empty()) << "nothing is heard while switched off";
        // Both switches are put back whichever was used, and the start and stop leave CSync
        // following nothing, ready for the next round.
        sync->setEnabled(true);
        host.preferences[kMIDIClockReceiveEnableKey] = true;
        sync->rereadPreferences();
        sync->start();
        sync->stop();
    }
}

TEST_F(SyncInputTest, AFollowedClockLostOnTheWayDoesNotSlowTheMeasuredTempo)
{
    // A cycle the server does not run our client for loses the clocks in it: an interval of two or
    // three clocks among its neighbours' one.
    struct Case {
        const char* name;
        // Numbers count from the clock after the first one, which begins the following and always
        // arrives.
        std::vector<int> lost; // clocks that never arrive
    };
    const Case cases[] = { { "none lost", {} }, { "one lost", { 30 } }, { "two in a row lost", { 30, 31 } },
        { "two apart lost", { 10, 60 } }, { "the first after the start lost", { 1 } } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sync = std::make_unique<CSync>(&host);
        std::uint64_t t = kStartTime;
        feed({ 0xFA }, 1, t);
        feed({ 0xF8 }, 1, t);
        ASSERT_TRUE(sync->following());
        for (int i = 1; i <= 80; ++i) {
            // Time moves on even when the clock is lost, so the next one to arrive ends an
            // interval of two or three. With one lost, a plain mean over the run would give 120 *
            // 79 / 80 = 118.5, far outside the tolerance.
            t += 20'833'333;
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end())
                feed({ 0xF8 }, 1, t);
        }
        sync->measure();
        EXPECT_NEAR(sync->tempo(), 120.0, 0.01);
        host.takeRequests();
    }
}

TEST_F(SyncInputTest, AFollowedClockThatHalvesItsTempoIsNotTakenForLostClocks)
{
    feed({ 0xFA }, 1, kStartTime);
    feed({ 0xF8 }, 1, kStartTime);
    std::uint64_t t = kStartTime;
    for (int i = 0; i < 24; ++i)
        feed({ 0xF8 }, 1, t += 20'833'333);
    sync->measure();
    EXPECT_NEAR(sync->tempo(), 120.0, 0.01);
    // These intervals are twice the earlier ones, just what a single lost clock looks like. Only
    // their going on shows that the tempo itself has changed.
    for (int i = 0; i < 48; ++i)
        feed({ 0xF8 }, 1, t += 41'666'667);
    sync->measure();
    EXPECT_LT(sync->tempo(), 62.0) << "the window is all but one interval at 60";
    // Another 48 push the last interval at the old tempo out of the window, so the result can be
    // held to the exact value.
    for (int i = 0; i < 48; ++i)
        feed({ 0xF8 }, 1, t += 41'666'667);
    sync->measure();
    EXPECT_NEAR(sync->tempo(), 60.0, 0.01);
    host.takeRequests();
}

TEST_F(SyncInputTest, ChasingStartsAheadRealignsPastFiftyMillisecondsAndStopsWhenTimeCodeStops)
{
    // Eight pieces without the piece 0 that would follow. The test feeds it to show that time code
    // is still arriving; the positions to chase are passed to chase() directly.
    const Bytes cycle { 0xF1, 0x00, 0xF1, 0x10, 0xF1, 0x20, 0xF1, 0x30, 0xF1, 0x40, 0xF1, 0x50, 0xF1, 0x61,
        0xF1, 0x72 };
    const std::uint64_t now = kStartTime;
    // The start is asked for 66 ms ahead, so the position is moved on by as much: 10.066 s is beat
    // 20.132 at 120.
    sync->chase(now, 10.0);
    EXPECT_EQ(host.takeRequests(), (Requests { "playhead 20.132", "start" })) << "66 ms ahead";
    EXPECT_EQ(host.startHostTime, now + 66 * kMs);
    // As used here, 2 is chasing, 1 is waiting for the time code to pause after the transport was
    // stopped, and 0 is ready for a new chase.
    EXPECT_EQ(sync->chaseState(), 2);
    sync->chase(now, 10.0);
    EXPECT_TRUE(host.takeRequests().empty()) << "nothing until the transport started";

    // The test plays the transport's part: it confirms the start and tells the host what is now
    // playing, after which chase() compares positions instead of asking for a start.
    sync->start();
    host.playing = true;
    host.transport = now;
    feed(cycle);
    for (const auto& [drift, realigned] :
        std::vector<std::pair<double, bool>> { { 0.04, false }, { 0.06, true } }) {
        // A value no realignment here would produce, so an untouched field can be told from one
        // that was set.
        host.realignedTo = -1.0;
        // A drift of 40 ms is tolerated. One of 60 ms is past the limit and is corrected by 0.12
        // beats, which is 0.06 s at two beats a second.
        host.timelineSeconds = 10.0 + drift;
        sync->chase(now, 10.0);
        if (realigned)
            EXPECT_NEAR(host.realignedTo, 0.12, 1e-9) << "the loop offset takes the drift back, in beats";
        else
            EXPECT_EQ(host.realignedTo, -1.0) << drift;
    }

    // Time code that stops for 250 ms stops the transport.
    midiloopback::advanceClock(260 * kMs);
    // No packet arrives to announce that time code has ended, so it is the tick that notices the
    // silence, 260 ms after the last piece.
    sync->syncTill(20.0);
    EXPECT_EQ(host.takeRequests(), Requests { "stop" });
    EXPECT_EQ(sync->chaseState(), 0);

    // Stopped while time code still runs: a new chase waits for a pause of more than 500 ms.
    host.playing = false;
    sync->chase(mach_absolute_time(), 11.0);
    EXPECT_EQ(transportRequests(), (Requests { "playhead 22.132", "start" }));
    // Start followed by stop() is a user stopping the transport by hand. Without the waiting state
    // the next time code would start it again at once.
    sync->start();
    sync->stop();
    EXPECT_EQ(sync->chaseState(), 1);
    feed(cycle);
    // Each cycle fed ends the pause before it, so three pauses of 400 ms do not add up to one
    // longer than 500 ms.
    for (int i = 0; i < 3; ++i) {
        midiloopback::advanceClock(400 * kMs);
        feed(cycle);
        sync->chase(mach_absolute_time(), 12.0);
    }
    EXPECT_TRUE(transportRequests().empty()) << "pauses of 400 ms keep it waiting";
    midiloopback::advanceClock(600 * kMs);
    // The waiting ends when time code comes back after the long pause, here 600 ms, so the state
    // is read after this feed.
    feed(cycle);
    EXPECT_EQ(sync->chaseState(), 0);
    sync->chase(mach_absolute_time(), 13.0);
    EXPECT_EQ(transportRequests(), (Requests { "playhead 26.132", "start" }));
}

} // namespace
