// Marker containers: time order across units and tempo changes, the position searches, edits,
// the "items" announcements, and what the markers hold of a container once it goes.

#include "DocumentTestSupport.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopMarkerContainer.h"
#include "LoopModel.h"
#include "LoopTimeMapper.h"
#include "ToolOutput.h"
#include "ZodiZerivazeriz.h"

#include <CNSExceptionBridge.h>
#include <Foundation/Exception.h>
#include <TimelineMarker.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using loop::kBeatsMarkerUnit;
using loop::kSampleMarkerUnit;
using loop::kSecondsMarkerUnit;

namespace
{

using MarkerRef = std::shared_ptr<TimelineMarker>;

// Each test starts with an empty container whose mapper runs at 120 beats per minute, so one
// second is two beats. At 44.1 kHz one beat is 22050 frames.
class MarkerContainerTest : public doctest::DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
        mapper = std::make_shared<LoopTimeMapper>();
        setTempo(120.0f);
        container = std::make_shared<LoopMarkerContainer>(mapper);
    }

    // Changes the value of the first tempo point and rebuilds the mapper's table. The tests then
    // call updateSecondsMarkers() on the container, which brings its markers into the order of the
    // new tempo.
    void setTempo(float tempo)
    {
        mapper->tempoEnvelope()->envelopePointAtIndex(0)->setValue(tempo);
        mapper->updateTempoMap();
    }

    // A marker at position in its unit (frames for a samples marker), added to the container.
    MarkerRef add(std::uint8_t unit, double position, std::uint8_t type = 1)
    {
        // The unit is set before the position, because it decides what the position means and
        // which setter takes it.
        auto marker = std::make_shared<TimelineMarker>(type);
        marker->setMarkerUnit(unit);
        marker->setMarkerContainer(container.get());
        if (unit == kSampleMarkerUnit)
            marker->setPositionInFrames(std::int64_t(position));
        else
            marker->setPosition(position);
        // Comes last, since the container finds the marker's place from its position at this
        // moment.
        container->addMarker(marker);
        return marker;
    }

    // Reads the beats in the order the container keeps and does not sort them, so a misplaced
    // marker shows up in the comparison.
    std::vector<double> beatsInOrder() const
    {
        std::vector<double> beats;
        for (const MarkerRef& marker : container->allMarkers())
            beats.push_back(marker->positionInBeats());
        return beats;
    }

    // Shared with the container, so a test can change the tempo beneath markers that are already
    // placed.
    std::shared_ptr<LoopTimeMapper> mapper;
    std::shared_ptr<LoopMarkerContainer> container;
};

// Answers an empty string when the exception carries no core exception, so the comparison in the
// test fails with a readable message and no null pointer is used.
std::string coreMessage(const Foundation::Exception& e)
{
    const rurize::CException* core = CoreExceptionOf(e);
    return core ? core->getMessage() : "";
}

} // namespace

TEST_F(MarkerContainerTest, EqualPositionsKeepTheOrderInWhichTheyCame)
{
    const MarkerRef four = add(kBeatsMarkerUnit, 4.0);
    const MarkerRef firstTwo = add(kBeatsMarkerUnit, 2.0);
    // A new marker goes behind those already at its position, so the second marker at beat 2 lands
    // after the first and before the one at 3.
    const MarkerRef secondTwo = add(kBeatsMarkerUnit, 2.0);
    const MarkerRef three = add(kBeatsMarkerUnit, 3.0);
    EXPECT_EQ(container->allMarkers(), (std::vector<MarkerRef> { firstTwo, secondTwo, three, four }));

    // Two seconds markers at the same time, and one at the same time in frames.
    container->clearAllMarkers();
    const MarkerRef a = add(kSecondsMarkerUnit, 1.0);
    const MarkerRef b = add(kSecondsMarkerUnit, 1.0);
    // 44100 frames are one second at 44.1 kHz, so this ties with the two seconds markers although
    // its unit differs.
    const MarkerRef c = add(kSampleMarkerUnit, 44100);
    // At 90 beats per minute all three move together from beat 2 to beat 1.5. The ordering after a
    // tempo change therefore has to be stable, or the tie could come out in another order.
    setTempo(90.0f);
    container->updateSecondsMarkers();
    EXPECT_EQ(container->allMarkers(), (std::vector<MarkerRef> { a, b, c }));
}

TEST_F(MarkerContainerTest, OrderFollowsTheTempoAcrossUnits)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, double>> markers; // unit, position in its unit
        float newTempo;
        std::vector<double> beatsBefore, beatsAfter;
    };
    // At 120 the markers at 1.0 and 1.2 seconds stand at beats 2 and 2.4; at 240 they reach 4 and
    // 4.8, while the beats marker stays at 3 and becomes the first. Likewise 66150 frames are 1.5
    // seconds, which is beat 3 at 120 and beat 0.75 at 30.
    const Case cases[] = {
        // The tempo doubles: the seconds markers move past the beats marker.
        { "seconds around beats",
            { { kSecondsMarkerUnit, 1.0 }, { kSecondsMarkerUnit, 1.2 }, { kBeatsMarkerUnit, 3.0 } }, 240.0f,
            { 2.0, 2.4, 3.0 }, { 3.0, 4.0, 4.8 } },
        // A samples marker sorts by the time of its frames, not by the count of them.
        { "samples among beats",
            { { kBeatsMarkerUnit, 1.0 }, { kSampleMarkerUnit, 66150 }, { kBeatsMarkerUnit, 4.0 } }, 30.0f,
            { 1.0, 3.0, 4.0 }, { 0.75, 1.0, 4.0 } },
        { "samples after a tempo rise",
            { { kSampleMarkerUnit, 22050 }, { kBeatsMarkerUnit, 2.0 }, { kSecondsMarkerUnit, 0.75 } }, 240.0f,
            { 1.0, 1.5, 2.0 }, { 2.0, 2.0, 3.0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left its own tempo in the mapper, and the beats expected first are those
        // at 120.
        setTempo(120.0f);
        container->clearAllMarkers();
        for (const auto& [unit, position] : c.markers)
            add(unit, position);
        EXPECT_EQ(beatsInOrder(), c.beatsBefore);
        // The second case has only samples and beats markers, so a samples marker counts here too:
        // its beat also depends on the tempo.
        EXPECT_TRUE(container->hasSecondsMarkers());
        setTempo(c.newTempo);
        container->updateSecondsMarkers();
        EXPECT_EQ(beatsInOrder(), c.beatsAfter);
    }
}

// Random markers of the three units at a constant tempo and rate; Python computes each one's
// beats and orders them with its stable sorted(), before and after a tempo change.
TEST_F(MarkerContainerTest, OrderAgreesWithPythonsStableSort)
{
    // Units 1, 2 and 3 are seconds, beats and frames, and must equal the marker unit constants
    // because add() gets them unchanged. The coarse steps make ties frequent: at 120, 0.25
    // seconds, 11025 frames and half a beat are all the same length. The "A" line sorts the list
    // already sorted at 120, since that is the order from which the container starts its update.
    // The fixed seed keeps the data the same on each run.
    const std::string script = R"(
import random
random.seed(5)
for _ in range(30):
    n = random.randint(0, 40)
    ms = []
    for i in range(n):
        u = random.choice([1, 2, 3])
        p = random.randint(0, 32) * (0.25 if u == 1 else 0.5 if u == 2 else 11025)
        ms.append((i, u, p))
    def beats(m, bpm):
        i, u, p = m
        return p if u == 2 else (p if u == 1 else p / 44100.0) * bpm / 60.0
    print("C", n, *[f"{u} {p!r}" for i, u, p in ms])
    print("B", *[i for i, u, p in sorted(ms, key=lambda m: beats(m, 120))])
    print("A", *[i for i, u, p in sorted(sorted(ms, key=lambda m: beats(m, 120)), key=lambda m: beats(m, 60))])
)";
    // The script is passed to the shell in single quotes, so it must not contain any itself.
    std::istringstream lines(lwtest::commandOutput("python3 -c '" + script + "'"));
    std::string tag;
    std::vector<MarkerRef> made;
    int containers = 0;
    // Reads one index for each marker made. The indexes count the markers in order of creation,
    // which is why made is kept apart from the container's own order.
    const auto expectOrder = [&](std::istream& in) {
        std::vector<MarkerRef> expected;
        for (std::size_t k = 0; k < made.size(); ++k) {
            std::size_t i = 0;
            in >> i;
            expected.push_back(made.at(i));
        }
        EXPECT_EQ(container->allMarkers(), expected) << "container " << containers;
    };
    // Each branch has to read its line to the end, because the next word is taken as a tag. The
    // lines come as C, B and A for each container.
    while (lines >> tag) {
        if (tag == "C") {
            setTempo(120.0f);
            container->clearAllMarkers();
            made.clear();
            std::size_t n = 0;
            lines >> n;
            for (std::size_t i = 0; i < n; ++i) {
                int unit = 0;
                double position = 0;
                lines >> unit >> position;
                made.push_back(add(std::uint8_t(unit), position));
            }
            ++containers;
        } else if (tag == "B") {
            expectOrder(lines);
            // Done after the order at 120 has been checked, so that the "A" line which follows
            // finds the container at 60.
            setTempo(60.0f);
            container->updateSecondsMarkers();
        } else {
            expectOrder(lines);
        }
    }
    // Without this the test would pass with nothing compared if the script printed nothing, for
    // example when Python cannot be started.
    EXPECT_EQ(containers, 30);
}

TEST_F(MarkerContainerTest, PositionSearchesTable)
{
    const MarkerRef one = add(kBeatsMarkerUnit, 1.0, 1);
    const MarkerRef two = add(kSecondsMarkerUnit, 1.0, 5); // beat 2 at 120
    const MarkerRef three = add(kBeatsMarkerUnit, 3.0, 1);
    struct Case {
        bool byType;
        // A unit of 0 matches markers of any unit.
        std::uint8_t unitOrType;
        double beats;
        // 0 asks for the marker before the position, 1 for the one at it and 2 for the one after
        // it.
        std::uint8_t relation;
        MarkerRef expected;
    };
    // The markers stand at beats 1, 2 and 3. With nothing after beat 5, relation 2 still answers
    // the last marker, provided it has the unit or type asked for. For type 1 before beat 2 the
    // walk stops at 3, and the marker passed just before stands at 2, which is not earlier, so the
    // answer is null; before 2.5 that same marker is answered although its type is 5.
    const Case cases[] = {
        { false, 0, 2.0, 0, one },
        { false, 0, 2.0, 1, two },
        { false, 0, 2.0, 2, three },
        { false, 0, 5.0, 2, three },
        { false, 0, 2.5, 1, nullptr },
        { false, 0, 2.000004, 1, two }, // within the tolerance
        { false, 0, 0.5, 0, nullptr },
        { false, 0, 0.5, 2, one },
        // By unit: the marker before is whatever was walked, of any unit.
        { false, kBeatsMarkerUnit, 3.0, 0, two },
        { false, kBeatsMarkerUnit, 2.0, 1, nullptr },
        { false, kBeatsMarkerUnit, 2.0, 2, three },
        { false, kSecondsMarkerUnit, 2.0, 1, two },
        { false, kSecondsMarkerUnit, 2.5, 2, nullptr }, // the walk ends on a beats marker
        // By type.
        { true, 1, 3.0, 1, three },
        { true, 1, 2.0, 0, nullptr }, // the marker walked before is not before 2
        { true, 1, 2.5, 0, two }, // of any type
        { true, 1, 2.0, 2, three },
        { true, 5, 2.0, 1, two },
        { true, 5, 1.0, 0, nullptr },
        { true, 5, 0.5, 2, two },
        { true, 5, 2.5, 2, nullptr }, // the walk ends on a marker of type 1
        { true, 9, 2.0, 2, nullptr },
    };
    for (const Case& c : cases) {
        // The casts to int matter, since a std::uint8_t would be written to the stream as a
        // character.
        SCOPED_TRACE(testing::Message() << (c.byType ? "type " : "unit ") << int(c.unitOrType) << " at "
                                        << c.beats << " relation " << int(c.relation));
        const MarkerRef found = c.byType ? container->markerForType(c.unitOrType, c.beats, c.relation)
                                         : container->markerForUnit(c.unitOrType, c.beats, c.relation);
        EXPECT_EQ(found, c.expected);
    }

    LoopMarkerContainer empty;
    EXPECT_EQ(empty.markerForUnit(0, 1.0, 2), nullptr);
    EXPECT_EQ(empty.markerForType(1, 1.0, 0), nullptr);
}

TEST_F(MarkerContainerTest, EditsAndIndices)
{
    // Moving by one beat at 120 bpm and 44.1 kHz: the frames move by 22050.
    const MarkerRef samples = add(kSampleMarkerUnit, 44100);
    const MarkerRef seconds = add(kSecondsMarkerUnit, 1.5);
    const MarkerRef beats = add(kBeatsMarkerUnit, 1.0);
    container->moveMarker(samples, 1.0);
    // The distance is in beats whatever the marker's unit: minus one beat at 120 is minus half a
    // second, so 1.5 becomes 1.0.
    container->moveMarker(seconds, -1.0);
    container->moveMarker(beats, 0.5);
    EXPECT_EQ(samples->positionInFrames(), 66150);
    EXPECT_DOUBLE_EQ(seconds->position(), 1.0);
    EXPECT_DOUBLE_EQ(beats->position(), 1.5);

    const auto stranger = std::make_shared<TimelineMarker>();
    // With three markers held, the index 3 means not found, and asking for the marker at that
    // index gives null.
    EXPECT_EQ(container->indexOfMarker(stranger), 3u);
    EXPECT_EQ(container->markerAtIndex(3), nullptr);
    EXPECT_FALSE(container->isMarkerInModel(stranger));
    EXPECT_TRUE(container->isMarkerInModel(seconds));

    // A marker added twice is held twice, and still belongs here after one removal.
    container->addMarker(beats);
    EXPECT_EQ(container->numberOfMarkers(), 4u);
    // removeMarker takes out one entry and answers its index. The marker at beat 1.5 is the
    // earliest, so both of its entries go from index 0.
    EXPECT_EQ(container->removeMarker(beats), 0u);
    EXPECT_EQ(beats->markerContainer(), container.get());
    EXPECT_EQ(container->removeMarker(beats), 0u);
    EXPECT_EQ(beats->markerContainer(), nullptr);
    EXPECT_EQ(container->numberOfMarkers(), 2u);

    // Adjacent matches all go, the others stay in order.
    container->clearAllMarkers();
    const MarkerRef keep1 = add(kBeatsMarkerUnit, 1.0, 1);
    add(kBeatsMarkerUnit, 2.0, 4);
    add(kBeatsMarkerUnit, 3.0, 4);
    const MarkerRef keep2 = add(kBeatsMarkerUnit, 4.0, 1);
    add(kBeatsMarkerUnit, 5.0, 4);
    EXPECT_EQ(container->markersOfType(4).size(), 3u);
    // The markers at 2 and 3 are neighbours on purpose: a loop that steps on after erasing would
    // miss the second of them.
    container->removeMarkersOfType(4);
    EXPECT_EQ(container->allMarkers(), (std::vector<MarkerRef> { keep1, keep2 }));
}

TEST_F(MarkerContainerTest, RemovingAMarkerNotHeldRaisesAndChangesNothing)
{
    const MarkerRef held = add(kBeatsMarkerUnit, 1.0);
    const auto stranger = std::make_shared<TimelineMarker>();
    // Taken before the call, to show that a failed removal leaves no extra reference to the marker
    // behind.
    const long strangerUses = stranger.use_count();
    try {
        container->removeMarker(stranger);
        FAIL() << "nothing raised";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(coreMessage(e), "marker doesn't exist");
    }
    EXPECT_EQ(stranger.use_count(), strangerUses);
    EXPECT_EQ(container->allMarkers(), std::vector<MarkerRef> { held });
    EXPECT_EQ(held->markerContainer(), container.get());
}

TEST_F(MarkerContainerTest, ASecondsMarkerWithoutATimeMapperIsRefusedWhole)
{
    // Made without a time mapper, so a position in seconds cannot be turned into beats and the
    // marker has no place in the order.
    LoopMarkerContainer bare;
    auto marker = std::make_shared<TimelineMarker>();
    marker->setMarkerUnit(kSecondsMarkerUnit);
    EXPECT_THROW(bare.addMarker(marker), Foundation::CNSExceptionWrapper);
    // The refusal must leave no trace: no entry in the list, no container set on the marker, and
    // no reference beyond the local one.
    EXPECT_EQ(bare.numberOfMarkers(), 0u);
    EXPECT_EQ(marker->markerContainer(), nullptr);
    EXPECT_EQ(marker.use_count(), 1);
}

TEST_F(MarkerContainerTest, ItemsAnnouncementsComeInPairs)
{
    doctest::RecordingObserver observer;
    container->addObserver(&observer, QStringLiteral("items"));
    const std::vector<std::string> pair { "will items", "did items" };
    // Made here and not through add(), which would put it into the container before the first
    // step.
    const MarkerRef marker = std::make_shared<TimelineMarker>();
    marker->setMarkerUnit(kBeatsMarkerUnit);

    struct Step {
        const char* what;
        std::function<void()> edit;
    };
    // The steps build on each other: the failed removal fails because the step before already took
    // the marker out. Even an edit that fails or finds nothing to clear sends its "did" after the
    // "will", so observers are not left waiting. Updating sends neither.
    const Step steps[] = {
        { "add", [&] { container->addMarker(marker); } },
        { "remove", [&] { container->removeMarker(marker); } },
        { "failed remove",
            [&] { EXPECT_THROW(container->removeMarker(marker), Foundation::CNSExceptionWrapper); } },
        { "clear empty", [&] { container->clearAllMarkers(); } },
        { "update", [&] { container->updateSecondsMarkers(); } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        observer.log.clear();
        step.edit();
        EXPECT_EQ(observer.log, std::string(step.what) == "update" ? std::vector<std::string> {} : pair);
    }
    // The observer is a local, while the container belongs to the fixture and outlives it, so the
    // registration has to end first.
    container->removeObserver(&observer, QStringLiteral("items"));
}

// Under LeakSanitizer a marker or peer the container kept would fail this test.
TEST_F(MarkerContainerTest, ADroppedContainerReleasesEveryMarker)
{
    std::weak_ptr<TimelineMarker> watched;
    // Held by this test as well as by the container, so it shows the state of a marker that
    // outlives its container.
    auto survivor = std::make_shared<TimelineMarker>();
    survivor->setMarkerUnit(kSecondsMarkerUnit);
    {
        auto owner = std::make_shared<LoopModel>();
        auto dropped = std::make_shared<LoopMarkerContainer>(mapper);
        dropped->setModel(owner);
        EXPECT_EQ(dropped->model(), owner);
        auto marker = std::make_shared<TimelineMarker>();
        marker->setMarkerUnit(kBeatsMarkerUnit);
        watched = marker;
        dropped->addMarker(marker);
        // The second addition gives the container two references to the same marker, and both must
        // be released with it.
        dropped->addMarker(marker);
        dropped->addMarker(survivor);
        // The container does not keep its model alive, so once the last owner is gone it answers
        // null.
        owner.reset();
        EXPECT_EQ(dropped->model(), nullptr);
    }
    EXPECT_TRUE(watched.expired());
    // The marker refers to its container by a plain pointer, so the container has to clear it when
    // it goes.
    EXPECT_EQ(survivor->markerContainer(), nullptr);
    EXPECT_EQ(survivor.use_count(), 1);
    // Converting now answers as without a container, instead of reaching a freed one.
    EXPECT_EQ(survivor->positionInBeats(), 0.0);
}
