// The tempo map: steps rebuilt from tempo points, conversions between beats and seconds, tempo
// queries, hostile points, an outside check of the ramps and readers during edits.

#include "CTempoMap.h"
#include "CTimeMapper.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

using loop::CEnvelopePoint;
using loop::CEnvelopePointRef;
using loop::CSequencedObjectRef;
using loop::CTempoMap;
using loop::CTempoMapRef;

namespace
{

struct Point {
    double position;
    float tempo;
};

struct Step {
    double beats;
    float tempo;
    double seconds;
};

// Each append rebuilds the steps, so the map can be queried at once, without a call to
// rebuildSteps.
CTempoMapRef mapOf(const std::vector<Point>& points)
{
    CTempoMapRef map(new CTempoMap());
    // Appended in the order given (sorted input keeps the sequence ascending).
    for (const Point& p : points)
        map->appendObject(CSequencedObjectRef(new CEnvelopePoint(p.position, 0, p.tempo)));
    return map;
}

// The size check ends this function before a shorter table could be indexed past its end; the
// calling test goes on. Beats and tempos must match exactly, while the seconds are sums of
// quotients and get a small tolerance.
void expectSteps(const CTempoMap& map, const std::vector<Step>& expected)
{
    const std::vector<CTempoMap::CTempoStep> steps = map.steps();
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        EXPECT_EQ(steps[i].m_beats, expected[i].beats);
        EXPECT_EQ(steps[i].m_tempo, expected[i].tempo);
        EXPECT_NEAR(steps[i].m_seconds, expected[i].seconds, 1e-12);
    }
}

} // namespace

TEST(TempoMap, StepsAndConversionsOfEachShapeOfMap)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The length in seconds of one beat at that tempo. The ramp from 120 to 160 over 4 beats
    // climbs 10 per beat, and each stair holds the tempo it starts with, so beat 2 begins at 0.5 +
    // 60/130, about 0.9615 seconds.
    const double at130 = 60.0 / 130.0;
    const double at140 = 60.0 / 140.0;
    struct Conversion {
        double beats, seconds;
        float tempo;
    };
    struct Case {
        const char* name;
        std::vector<Point> points;
        std::vector<Step> steps;
        std::vector<Conversion> conversions; // both ways, and the tempo in force
    };
    // Steps stand on whole beats even where points do not. A flat stretch up to 2.5 puts a step at
    // 2, and the last point itself lands on the next whole beat, 3. In the same way a ramp ending
    // at 0.5 takes effect at beat 1, so beat 0.5 still plays at 100 and lies at 0.3 seconds. An
    // empty map reports tempo 0.0 although it converts at 120.
    const Case cases[] = {
        { "empty map converts at 120", {}, {}, { { 4.0, 2.0, 0.0f }, { 1.5, 0.75, 0.0f } } },
        { "one point stands at beat 0", { { 7.0, 90.0f } }, { { 0, 90.0f, 0 } },
            { { 3.0, 2.0, 90.0f }, { 0.0, 0.0, 90.0f } } },
        { "flat", { { 0, 120.0f }, { 4, 120.0f } }, { { 0, 120.0f, 0 }, { 4, 120.0f, 2.0 } },
            { { 4.0, 2.0, 120.0f }, { 6.0, 3.0, 120.0f } } },
        { "ramp in one-beat stairs", { { 0, 120.0f }, { 4, 160.0f } },
            { { 0, 120.0f, 0 }, { 1, 130.0f, 0.5 }, { 2, 140.0f, 0.5 + at130 },
                { 3, 150.0f, 0.5 + at130 + at140 }, { 4, 160.0f, 0.5 + at130 + at140 + 0.4 } },
            { { 0.5, 0.25, 120.0f }, { 2.0, 0.5 + at130, 140.0f },
                { 2.5, 0.5 + at130 + at140 / 2, 140.0f } } },
        { "jump at a shared position replaces the step", { { 0, 120.0f }, { 4, 120.0f }, { 4, 140.0f } },
            { { 0, 120.0f, 0 }, { 4, 140.0f, 2.0 } }, { { 5.0, 2.0 + 60.0 / 140.0, 140.0f } } },
        { "flat to a fraction, then ceil after the last point", { { 0, 120.0f }, { 2.5, 120.0f } },
            { { 0, 120.0f, 0 }, { 2, 120.0f, 1.0 }, { 3, 120.0f, 1.5 } }, {} },
        { "ramp shorter than a beat", { { 0, 100.0f }, { 0.5, 140.0f } },
            { { 0, 100.0f, 0 }, { 1, 140.0f, 0.6 } },
            { { 0.5, 0.3, 100.0f }, { 2.0, 0.6 + 60.0 / 140.0, 140.0f } } },
        { "a tempo that is not a number is 120", { { 0, float(nan) } }, { { 0, 120.0f, 0 } },
            { { 4.0, 2.0, 120.0f } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CTempoMapRef map = mapOf(c.points);
        expectSteps(*map, c.steps);
        for (const Conversion& v : c.conversions) {
            SCOPED_TRACE(testing::Message() << "beat " << v.beats);
            EXPECT_NEAR(map->beatsToSeconds(v.beats), v.seconds, 1e-12);
            EXPECT_NEAR(map->secondsToBeats(v.seconds), v.beats, 1e-9);
            // A step's own beat already belongs to it: beat 2.0 of the ramp answers 140, not 130.
            EXPECT_EQ(map->tempoAtBeat(v.beats), v.tempo);
        }
        // The empty map is left out because it has no first step for a position to lie before.
        if (!c.steps.empty()) {
            // Before the first step there is nothing: 0.0.
            EXPECT_EQ(map->beatsToSeconds(-1.0), 0.0);
            EXPECT_EQ(map->secondsToBeats(-1.0), 0.0);
            EXPECT_EQ(map->tempoAtBeat(-1.0), 0.0f);
        }
    }
}

// The second argument is the position in beats from which a duration is measured, and the result
// is again a duration. The same 2 beats last 0.5 + 60/130 seconds from beat 0 but 60/130 + 60/140
// from beat 1.
TEST(TempoMap, DurationsStartAtTheirPosition)
{
    const CTempoMapRef map = mapOf({ { 0, 120.0f }, { 4, 160.0f } });
    // Beat 1 to 3 plays at 130 then 140.
    EXPECT_NEAR(map->beatsToSeconds(2.0, 1.0), 60.0 / 130.0 + 60.0 / 140.0, 1e-12);
    // Gives the 2 beats that elapse, not beat 3 where they end.
    EXPECT_NEAR(map->secondsToBeats(60.0 / 130.0 + 60.0 / 140.0, 1.0), 2.0, 1e-9);
    // Round trips inside the steps.
    for (double s : { 0.1, 0.77, 1.3, 2.9, 10.0 })
        EXPECT_NEAR(map->beatsToSeconds(map->secondsToBeats(s)), s, 1e-12) << s;
}

TEST(TempoMap, TempoEventIsReportedOnceAfterEachRebuild)
{
    const CTempoMapRef map = mapOf({ { 0, 120.0f }, { 4, 160.0f } });
    // Asking where a step starts does not use up the single report, which is still there for the
    // next line.
    EXPECT_EQ(map->tempoEventAtBeat(2.0), 140.0f); // a step starts there: always
    EXPECT_EQ(map->tempoEventAtBeat(0.5), 120.0f); // none there: the tempo in force, once
    EXPECT_EQ(map->tempoEventAtBeat(0.5), 0.0f);
    EXPECT_EQ(map->tempoEventAtBeat(2.0), 140.0f);
    map->rebuildSteps();
    // No step starts at 2.5, so this is the single report again, renewed by the rebuild although
    // no point changed.
    EXPECT_EQ(map->tempoEventAtBeat(2.5), 140.0f);
    EXPECT_EQ(map->tempoEventAtBeat(2.5), 0.0f);
}

TEST(TempoMap, EditsRebuildExceptMovesAndWhileSuspended)
{
    const CTempoMapRef map = mapOf({ { 0, 120.0f }, { 4, 120.0f } });
    const CSequencedObjectRef point = map->objectAtIndex(1);

    // The point is moved at once but the table is not, so until the rebuild conversions still
    // follow the step at beat 4.
    map->moveObject(point, 8.0);
    EXPECT_EQ(map->steps().back().m_beats, 4.0) << "a move waits for the explicit update";
    map->rebuildSteps();
    EXPECT_EQ(map->steps().back().m_beats, 8.0);

    map->setSuspendUpdating(true);
    // The point does enter the sequence; only the table lags behind, which is why the later
    // rebuild finds it without a second insertion.
    map->addObject(CSequencedObjectRef(new CEnvelopePoint(12.0, 0, 60.0f)));
    EXPECT_EQ(map->numberOfSteps(), 2u) << "suspended: the old steps stay";
    map->setSuspendUpdating(false);
    EXPECT_EQ(map->numberOfSteps(), 2u) << "clearing the flag does not rebuild";
    map->rebuildSteps();
    EXPECT_EQ(map->tempoAtBeat(12.0), 60.0f);

    // With the flag cleared, replacing and removing rebuild by themselves. Index 2 is the point at
    // 12, after those at 0 and 8.
    map->replaceObjectAtIndex(2, CSequencedObjectRef(new CEnvelopePoint(12.0, 0, 90.0f)));
    EXPECT_EQ(map->tempoAtBeat(12.0), 90.0f);
    map->removeObjectAtIndex(2);
    // The step at 8 is the last one again and holds 120 for every later beat.
    EXPECT_EQ(map->tempoAtBeat(12.0), 120.0f);
    map->removeAllObjects();
    EXPECT_EQ(map->numberOfSteps(), 0u);
    // Back to the rate of an empty map: 4 beats at 120 are 2 seconds.
    EXPECT_EQ(map->beatsToSeconds(4.0), 2.0);
}

// Whatever the points hold, the table must stay bounded and ordered, and conversions must stay
// finite. Bad tempos are replaced, while points with unusable positions are left out.
TEST(TempoMap, HostilePointsGiveFiniteAnswersAndBoundedSteps)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        float minimumTempo;
        std::vector<Point> points;
        float tempoAtEnd; // tempo in force at beat 100
    };
    // The second case ramps from 120 down to the minimum of 60 by beat 2 and stays there. In the
    // far ramp, beat 100 is such a small part of the way to 1e12 that the tempo is still 120
    // within the tolerance.
    const Case cases[] = {
        { "tempo 0 counts as the minimum", 60.0f, { { 0, 0.0f } }, 60.0f },
        { "negative tempo counts as the minimum", 60.0f, { { 0, 120.0f }, { 2, -5.0f } }, 60.0f },
        { "without a usable minimum, 120", 0.0f, { { 0, -5.0f } }, 120.0f },
        { "position not a number is passed over", 60.0f, { { 0, 90.0f }, { nan, 200.0f } }, 90.0f },
        { "infinite position is passed over", 60.0f, { { 0, 90.0f }, { 4, 90.0f }, { inf, 200.0f } }, 90.0f },
        { "far ramp is capped", 60.0f, { { 0, 120.0f }, { 1e12, 160.0f } }, 120.0f },
        { "far flat point", 60.0f, { { 0, 120.0f }, { 1e300, 120.0f } }, 120.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempoMapRef map(new CTempoMap());
        // Set before the points, because appending them already builds steps.
        map->setMinimumValue(c.minimumTempo);
        for (const Point& p : c.points)
            map->appendObject(CSequencedObjectRef(new CEnvelopePoint(p.position, 0, p.tempo)));
        // The cap limits the stairs of a ramp; the points may add steps of their own, hence the
        // allowance of one for each.
        EXPECT_LE(map->numberOfSteps(), CTempoMap::kMaximumNumberOfSteps + c.points.size());
        EXPECT_NEAR(map->tempoAtBeat(100.0), c.tempoAtEnd, 0.01f);
        for (double beats : { 0.5, 100.0, 1e6, 1e12, 1e15 }) {
            const double seconds = map->beatsToSeconds(beats);
            EXPECT_TRUE(std::isfinite(seconds)) << beats;
            EXPECT_GE(seconds, 0.0) << beats;
            EXPECT_TRUE(std::isfinite(map->secondsToBeats(seconds))) << beats;
        }
        // Ascending in both scales, so that the searches hold.
        const auto steps = map->steps();
        // Starting at 1 skips tables with a single step. Seconds must rise strictly, whereas beats
        // may repeat. A tempo above zero keeps 60 / tempo finite and time moving forward.
        for (std::size_t i = 1; i < steps.size(); ++i) {
            ASSERT_LT(steps[i - 1].m_seconds, steps[i].m_seconds) << i;
            ASSERT_LE(steps[i - 1].m_beats, steps[i].m_beats) << i;
            ASSERT_GT(steps[i].m_tempo, 0.0f) << i;
        }
    }
}

TEST(TempoMap, TheCappedRampEndsAtItsEndTempo)
{
    const CTempoMapRef map = mapOf({ { 0, 120.0f }, { 1e12, 160.0f } });
    // One stair per beat would need 1e12 steps. The ramp is spread over the allowed number
    // instead, and the one extra step is the end point's, at its exact beat and tempo.
    EXPECT_EQ(map->numberOfSteps(), CTempoMap::kMaximumNumberOfSteps + 1);
    EXPECT_EQ(map->tempoAtBeat(1e12), 160.0f);
    EXPECT_EQ(map->steps().back().m_beats, 1e12);
}

// A MIDI file with one tempo event at the beat of every step, read by an outside library: its
// length must equal the map's seconds at the file's last beat. MIDI tempos are whole
// microseconds per beat, so each step may drift by up to half a microsecond.
TEST(TempoMap, RampsAgreeWithAnOutsideMIDIReader)
{
    // Expects pairs of beat and tempo followed by one lone number, the end beat. int() refuses
    // text such as 6.5, so the steps must lie on whole beats. Event times are distances from the
    // previous event, and a tempo of 130 is stored as 461538 microseconds per beat.
    const char* script = R"(import sys, mido
ppq = 960
f = mido.MidiFile(ticks_per_beat=ppq)
t = mido.MidiTrack(); f.tracks.append(t)
last = 0
lines = open(sys.argv[1]).read().split()
for i in range(0, len(lines) - 1, 2):
    beat, tempo = int(lines[i]), float(lines[i + 1])
    t.append(mido.MetaMessage('set_tempo', tempo=round(60e6 / tempo), time=(beat - last) * ppq))
    last = beat
end = int(lines[-1])
t.append(mido.MetaMessage('end_of_track', time=(end - last) * ppq))
f.save(sys.argv[2])
print('%.9f' % mido.MidiFile(sys.argv[2]).length)
)";
    // The last one has a point at 6.5, so the rounding to whole beats is compared as well.
    const std::vector<std::vector<Point>> ramps = {
        { { 0, 120.0f }, { 16, 160.0f } },
        { { 0, 90.0f }, { 8, 180.0f }, { 12, 60.0f } },
        { { 0, 100.0f }, { 6.5, 140.0f }, { 9, 140.0f } },
    };
    lwtest::ScratchDir scratch;
    const std::string scriptPath = (scratch / "tempo_length.py").string();
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before it is run.
    std::ofstream(scriptPath) << script;
    // Debian's own interpreter, which python3-mido serves.
    for (const auto& points : ramps) {
        const CTempoMapRef map = mapOf(points);
        const auto steps = map->steps();
        // Two beats past the last step, so that the last tempo also counts toward the length.
        const double lastBeat = steps.back().m_beats + 2.0;
        const std::string stepsPath = (scratch / "steps.txt").string();
        {
            // The block closes the stream, and with it writes the buffer out, before the
            // interpreter opens the file. Each ramp overwrites the steps of the one before.
            std::ofstream out(stepsPath);
            out.precision(10);
            for (const auto& step : steps)
                out << step.m_beats << ' ' << step.m_tempo << '\n';
            out << lastBeat << '\n';
        }
        const std::string midiPath = (scratch / "ramp.mid").string();
        const std::string printed = lwtest::commandOutput(
            "/usr/bin/python3 '" + scriptPath + "' '" + stepsPath + "' '" + midiPath + "'");
        // std::stod throws on empty text, so a script that printed nothing has to stop the test
        // here.
        ASSERT_FALSE(printed.empty());
        const double length = std::stod(printed);
        // Half a microsecond for each beat: the first ramp ends at beat 16 + 2 = 18 and may differ
        // by 9 microseconds.
        EXPECT_NEAR(length, map->beatsToSeconds(lastBeat), 0.5e-6 * lastBeat) << steps.size() << " steps";
    }
}

// A reader converts and queries while the main thread inserts, moves and removes points and
// rebuilds: every answer belongs to one of the tables the edits build, never to a half-built one.
TEST(TempoMap, ReadersSeeTheOldOrTheNewStepsDuringEdits)
{
    CTempoMapRef map = mapOf({ { 0, 120.0f } });
    loop::CTimeMapperRef mapper(new loop::CTimeMapper());
    mapper->setTempoMap(loop::CSequenceRef(map));

    // The answers at beat 9 of each table the edits go through.
    const std::vector<std::vector<Point>> tables = {
        { { 0, 120.0f } },
        { { 0, 120.0f }, { 4, 180.0f } },
        { { 0, 120.0f }, { 6, 180.0f } },
    };
    // Looked up by exact equality. That works because the reference maps run the same code on the
    // same points and so give bit-identical results; for the flat table, beat 9 is 4.5 seconds.
    std::set<double> allowedSeconds;
    std::set<double> allowedBeats;
    std::set<float> allowedTempos;
    for (const auto& table : tables) {
        const CTempoMapRef reference = mapOf(table);
        allowedSeconds.insert(reference->beatsToSeconds(9.0));
        allowedBeats.insert(reference->secondsToBeats(3.0));
        // At beat 5 the tables answer 120, 180 and 170; the last is a stair of the ramp to beat 6.
        allowedTempos.insert(reference->tempoAtBeat(5.0));
    }

    std::atomic<bool> done { false };
    std::atomic<int> badAnswers { 0 };
    std::atomic<long> reads { 0 };
    // The thread uses locals by reference, and destroying a joinable thread ends the program, so
    // nothing between here and the join may leave the test early.
    std::thread reader([&] {
        while (!done.load()) {
            // Each answer is judged alone, since an edit may fall between two calls and the three
            // may then come from different tables.
            if (!allowedSeconds.count(mapper->beatsToSeconds(9.0))
                || !allowedBeats.count(mapper->secondsToBeats(3.0))
                || !allowedTempos.count(mapper->tempoAtBeat(5.0)))
                ++badAnswers;
            // Called only to run alongside the rebuilds. Its answer depends on whether the single
            // report has been used, so it is not compared.
            mapper->tempoEventAtBeat(3.0);
            ++reads;
        }
    });
    // Goes on past 300 rounds until the reader has made 1000 passes, as a reader thread that
    // started late would otherwise see few edits.
    for (int round = 0; round < 300 || reads.load() < 1000; ++round) {
        const CSequencedObjectRef point(new CEnvelopePoint(4.0, 0, 180.0f));
        // Adding rebuilds to the table with the point at 4. The move leaves that table standing
        // until updateTempoMap builds the one with 6, and removing returns to the flat table.
        map->addObject(point);
        map->moveObject(point, 6.0);
        mapper->updateTempoMap();
        map->removeObject(point);
    }
    done = true;
    reader.join();
    EXPECT_EQ(badAnswers.load(), 0);
}
