// Envelopes and their points: the value at a position (against numpy's interpolation too),
// moving points to a value, selection in a range, temporary points, the update counters, and
// what a row parameter reads from and announces about its envelope.

#include "DocumentTestSupport.h"
#include "EngineFakes.h"

#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"
#include "NumericUtilities.h"

#include <AllocationCounter.h>
#include <ToolOutput.h>

#include <random>
#include <sstream>

using namespace doctest;

namespace
{

// The envelope and its parameter both span 0 to 1, the limits that the point-moving test runs
// into. The unit type reaches the envelope through its parameter and decides how values between
// points are read. Points are added in the order given, which matters when two share a position:
// the earlier one is expected to be the value arriving from the left.
std::shared_ptr<Envelope> envelopeWith(
    const std::vector<std::pair<double, float>>& points, std::uint32_t unitType = 0)
{
    auto envelope = std::make_shared<Envelope>();
    envelope->setMinimumValue(0.0f);
    envelope->setMaximumValue(1.0f);
    for (const auto& [position, value] : points)
        envelope->addObject(std::make_shared<EnvelopePoint>(position, 0, value));
    envelope->setParameter(LoopParameter::parameterWithID(40, "p", 0.0f, 0.0f, 1.0f, unitType));
    return envelope;
}

// Copies the values out in index order, so a test can compare a whole envelope after an edit.
std::vector<float> valuesOf(const Envelope& envelope)
{
    std::vector<float> values;
    for (std::uint32_t i = 0; i < envelope.numberOfEnvelopePoints(); ++i)
        values.push_back(envelope.envelopePointAtIndex(i)->value());
    return values;
}

} // namespace

TEST_F(DocumentTest, EnvelopeValuesInterpolateHoldAndFollowTheFaderLaw)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, float>> points;
        // Units 0 and 13 interpolate between points, while 1 and 2 hold the value of the point
        // before.
        std::uint32_t unit;
        double position;
        // Matters where two points share a position: 0 reads the value arriving from the left, 2
        // the one leaving to the right.
        std::uint8_t relativity;
        float expected;
    };
    // Worked through, "between" gives 0.2 + 2/4 * (0.6 - 0.2) = 0.4. The decibel case takes its
    // midpoint in decibels, so -96 and 0 give -48, which is then expressed as a fader position;
    // averaging the two fader positions would be a different rule. Outside the points the nearest
    // one's value holds, and an envelope without points answers 0.
    const std::vector<Case> cases = {
        { "between", { { 0, 0.2f }, { 4, 0.6f } }, 0, 2.0, 2, 0.4f },
        { "after the last", { { 0, 0.2f }, { 4, 0.6f } }, 0, 10.0, 2, 0.6f },
        { "at a point", { { 0, 0.2f }, { 4, 0.6f } }, 0, 0.0, 2, 0.2f },
        { "Boolean holds", { { 0, 0.2f }, { 4, 0.6f } }, 2, 2.0, 2, 0.2f },
        { "indexed holds", { { 0, 0.2f }, { 4, 0.6f } }, 1, 3.9, 2, 0.2f },
        { "shared, from the left", { { 0, 0.1f }, { 4, 0.6f }, { 4, 0.9f } }, 0, 4.0, 0, 0.6f },
        { "shared, to the right", { { 0, 0.1f }, { 4, 0.6f }, { 4, 0.9f } }, 0, 4.0, 2, 0.9f },
        { "before the first point", { { 2, 0.5f }, { 4, 0.7f } }, 0, 1.0, 2, 0.5f },
        { "no points", {}, 0, 1.0, 2, 0.0f },
        { "decibel law", { { 0, DecibelsToFaderPosition(-96.0f) }, { 4, DecibelsToFaderPosition(0.0f) } }, 13,
            2.0, 2, DecibelsToFaderPosition(-48.0f) },
    };
    for (const Case& c : cases) {
        auto envelope = envelopeWith(c.points, c.unit);
        EXPECT_FLOAT_EQ(envelope->envelopeValueAtPosition(c.position, c.relativity), c.expected) << c.what;
    }
    // envelopeValueAtPosition reads the value leaving to the right.
    auto shared = envelopeWith({ { 4, 0.6f }, { 4, 0.9f } });
    // An exact comparison is right here, since the stored value of the second point should come
    // back without any arithmetic.
    EXPECT_EQ(shared->envelopeValueAtPosition(4.0), 0.9f);
}

TEST_F(DocumentTest, LinearEnvelopesAgreeWithNumpy)
{
    // The fixed seed repeats the same envelope and queries on each run with a given standard
    // library, so a failure can be reproduced.
    std::mt19937 random(28);
    // Steps of at least 0.01 keep the positions strictly increasing. np.interp needs increasing x
    // values, and two points at one position would bring in the left or right choice that it
    // doesn't have.
    std::uniform_real_distribution<double> step(0.01, 3.0);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::vector<std::pair<double, float>> points;
    double position = 0.0;
    for (int i = 0; i < 40; ++i) {
        points.emplace_back(position, level(random));
        position += step(random);
    }
    auto envelope = envelopeWith(points);
    std::vector<double> queries;
    // After the loop, position lies one step beyond the last point, so queries can also fall after
    // the envelope's end. There np.interp repeats the last value by default, as the envelope does.
    std::uniform_real_distribution<double> anywhere(0.0, position + 5.0);
    for (int i = 0; i < 200; ++i)
        queries.push_back(anywhere(random));

    // 17 significant digits carry a double through text unchanged, and 9 do so for a float. The
    // default of 6 would shift the points and show up as false differences.
    std::ostringstream xs, fs, qs;
    xs.precision(17);
    fs.precision(9);
    qs.precision(17);
    for (const auto& [x, f] : points) {
        xs << x << ',';
        fs << f << ',';
    }
    for (double q : queries)
        qs << q << ',';
    // The script sits in single quotes for the shell, so its own string uses double quotes. The
    // comma after the last number is legal in a Python list. Converting to float before repr
    // prints a bare number with enough digits to read back exactly, where a numpy scalar's repr
    // may include its type name.
    const std::string output = lwtest::commandOutput("/usr/bin/python3 -c 'import numpy as np\n"
                                                     "x = np.array(["
        + xs.str() + "])\nf = np.array([" + fs.str() + "])\nq = np.array([" + qs.str()
        + "])\nprint(\"\\n\".join(repr(float(v)) for v in np.interp(q, x, f)))'");
    std::istringstream expected(output);
    for (double q : queries) {
        double reference = 0.0;
        // Stops at the first number that can't be read, so a missing interpreter or numpy fails
        // the test instead of leaving zeros to compare against.
        ASSERT_TRUE(expected >> reference);
        // The envelope answers in float and numpy in double, hence a tolerance rather than
        // equality.
        EXPECT_NEAR(envelope->envelopeValueAtPosition(q), reference, 1e-6) << "at " << q;
    }
}

// Covers both the decibel and the linear reading, and both relativities, because each could
// allocate on a path of its own.
TEST_F(DocumentTest, ReadingAnEnvelopeValueAllocatesNothing)
{
    std::vector<std::pair<double, float>> points;
    for (int i = 0; i < 1000; ++i)
        points.emplace_back(i * 0.5, float(i % 7) / 7.0f);
    auto level = envelopeWith(points, 13);
    auto plain = envelopeWith(points, 0);
    // The core references are taken before counting starts, so that whatever it costs to obtain
    // them isn't charged to the reads.
    const loop::CEnvelopeRef levelCore = level->envelopeRef();
    const loop::CEnvelopeRef plainCore = plain->envelopeRef();
    float sum = 0.0f;
    lwtest::AllocationScope scope;
    // The points run from 0 to 499.5, so this sweep starts before the first, passes through the
    // segments between them and ends after the last.
    for (double position = -1.0; position < 520.0; position += 0.37) {
        sum += levelCore->valueAtPosition(position, 2);
        sum += plainCore->valueAtPosition(position, 0);
    }
    EXPECT_EQ(scope.count(), 0u);
    // Using the sum gives the reads a visible result, so they can't be dropped as dead code, and
    // shows that real values came back.
    EXPECT_GT(sum, 0.0f);
}

// Moving a value between two points shifts both by the same amount, so the segment keeps its
// slope. The shift is cut short as soon as one end reaches the envelope's minimum or maximum.
TEST_F(DocumentTest, ModifyingPointsMovesTheSegmentWithinTheRange)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, float>> points;
        double position;
        float value;
        std::vector<float> expected;
    };
    // In "halfway" the value at 2 is 0.4, so asking for 0.5 adds 0.1 to both ends. In "above the
    // maximum" the wish is +0.5, but the right end has room for 0.4, giving 0.6 and 1.0. On a
    // point, or after the last, a single point takes the value itself; before the first nothing
    // moves.
    const std::vector<Case> cases = {
        { "halfway", { { 0, 0.2f }, { 4, 0.6f } }, 2.0, 0.5f, { 0.3f, 0.7f } },
        { "above the maximum", { { 0, 0.2f }, { 4, 0.6f } }, 2.0, 0.9f, { 0.6f, 1.0f } },
        { "below the minimum", { { 0, 0.2f }, { 4, 0.6f } }, 2.0, 0.0f, { 0.0f, 0.4f } },
        { "falling below the minimum", { { 0, 0.6f }, { 4, 0.2f } }, 2.0, 0.1f, { 0.4f, 0.0f } },
        { "at a point", { { 0, 0.2f }, { 4, 0.6f } }, 4.0, 0.1f, { 0.2f, 0.1f } },
        { "after the last", { { 0, 0.2f }, { 4, 0.6f } }, 9.0, 0.3f, { 0.2f, 0.3f } },
        { "before the first", { { 1, 0.2f }, { 4, 0.6f } }, 0.5, 0.9f, { 0.2f, 0.6f } },
        { "no points", {}, 1.0, 0.9f, {} },
    };
    for (const Case& c : cases) {
        auto envelope = envelopeWith(c.points);
        envelope->modifyPointsAtPosition(c.position, c.value);
        const std::vector<float> values = valuesOf(*envelope);
        // The sizes must agree before the loop below indexes the expected values.
        ASSERT_EQ(values.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.expected[i], 1e-6) << c.what << ", point " << i;
    }
}

TEST_F(DocumentTest, SelectingPointsInARange)
{
    struct Case {
        const char* what;
        // The second number is an end, not a length: { 4.5, 5.5 } selects nothing, although a
        // length of 5.5 would have reached the point at 6.
        BeatRange range;
        // Decides whether points lying exactly on either end count. With points at 2, 4 and 6, the
        // range { 2, 6 } selects just the middle one when false and all three when true.
        bool inclusive;
        std::vector<bool> expected;
    };
    const std::vector<Case> cases = {
        { "open ends", { 2, 6 }, false, { false, true, false } },
        { "inclusive", { 2, 6 }, true, { true, true, true } },
        { "inside", { 3, 5 }, false, { false, true, false } },
        { "after all", { 7, 9 }, true, { false, false, false } },
        { "between points", { 4.5, 5.5 }, true, { false, false, false } },
        { "before all", { 0, 1 }, true, { false, false, false } },
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that no selection carries over from the case before.
        auto envelope = envelopeWith({ { 2, 0.1f }, { 4, 0.2f }, { 6, 0.3f } });
        envelope->setEnvelopePointsSelected(true, c.range, c.inclusive);
        std::vector<bool> selected;
        for (std::uint32_t i = 0; i < 3; ++i)
            selected.push_back(envelope->envelopePointAtIndex(i)->selected());
        EXPECT_EQ(selected, c.expected) << c.what;
        // The envelope's own count has to agree with the flags on the points, whichever way the
        // selection was made.
        EXPECT_EQ(envelope->numberOfSelectedObjects(), std::count(selected.begin(), selected.end(), true))
            << c.what;
    }
    auto envelope = envelopeWith({ { 2, 0.1f }, { 4, 0.2f } });
    envelope->selectAllObjects();
    // Passing false deselects. The test starts from everything selected, so reaching 0 proves that
    // both points were cleared.
    envelope->setEnvelopePointsSelected(false, { 0, 10 }, true);
    EXPECT_EQ(envelope->numberOfSelectedObjects(), 0);
}

TEST_F(DocumentTest, TemporaryPointsAreSettledRemovedOrPromoted)
{
    // Points: 0.2 at 0 (temporary), 0.2 at 1 (temporary, flat), 0.2 at 2, 0.5 at 3 (temporary,
    // a change), 0.5 at 4.
    const auto make = [] {
        // Indices refer to the list as it grows, so the order of the insertions matters. After the
        // first two, the permanent point at 2 has moved to index 2, and index 3 is the gap between
        // it and the point at 4.
        auto envelope = envelopeWith({ { 2, 0.2f }, { 4, 0.5f } });
        envelope->insertTemporaryPointAtIndex(0, 0.0, 0.2f);
        envelope->insertTemporaryPointAtIndex(1, 1.0, 0.2f);
        envelope->insertTemporaryPointAtIndex(3, 3.0, 0.5f);
        return envelope;
    };
    // Pairs each position with its temporary flag, so one comparison shows both which points
    // survived and which became permanent.
    const auto temporaries = [](const Envelope& envelope) {
        std::vector<std::pair<double, bool>> marks;
        for (std::uint32_t i = 0; i < envelope.numberOfEnvelopePoints(); ++i) {
            auto point = envelope.envelopePointAtIndex(i);
            marks.emplace_back(point->position(), point->isTemporary());
        }
        return marks;
    };
    using Marks = std::vector<std::pair<double, bool>>;

    auto cleaned = make();
    EXPECT_EQ(cleaned->envelopePointAtIndex(3)->curve(), 0);
    // Cleanup drops the flat point at 1, whose value equals both neighbours', and makes the others
    // permanent. The point at 0 is kept although its neighbour has the same value.
    cleaned->cleanupTemporaryPoints();
    EXPECT_EQ(temporaries(*cleaned), (Marks { { 0, false }, { 2, false }, { 3, false }, { 4, false } }));

    auto promoted = make();
    // Promotion settles the same points as cleanup, but the flat one at 1 stays in place and stays
    // temporary.
    promoted->promoteTemporaryPoints();
    EXPECT_EQ(temporaries(*promoted),
        (Marks { { 0, false }, { 1, true }, { 2, false }, { 3, false }, { 4, false } }));

    auto removed = make();
    // Removal discards the change at 3 as well. The temporary point at 0 still survives, and
    // becomes permanent.
    removed->removeTemporaryPoints();
    EXPECT_EQ(temporaries(*removed), (Marks { { 0, false }, { 2, false }, { 4, false } }));

    // A Boolean envelope's own points step.
    auto stepped = envelopeWith({ { 0, 0 } }, 2);
    // The new point's curve follows from the envelope's unit: 3 for this Boolean one, against the
    // 0 expected of the linear envelope above.
    stepped->insertTemporaryPointAtIndex(1, 1.0, 1.0f);
    EXPECT_EQ(stepped->envelopePointAtIndex(1)->curve(), 3);

    Envelope empty;
    empty.cleanupTemporaryPoints();
    empty.promoteTemporaryPoints();
    empty.removeTemporaryPoints();
    EXPECT_EQ(empty.numberOfEnvelopePoints(), 0u);
}

// Asking has a side effect: a true answer clears the pending state, so a second caller gets false.
// However many increments came before, they yield a single true, and the two counters don't
// disturb each other.
TEST_F(DocumentTest, UpdateCountsAreAnsweredOnce)
{
    Envelope envelope;
    EXPECT_FALSE(envelope.needsAutomationUpdate());
    EXPECT_FALSE(envelope.needsFullRedrawUpdate());
    envelope.incrementAutomationUpdate();
    envelope.incrementAutomationUpdate();
    EXPECT_FALSE(envelope.needsFullRedrawUpdate());
    EXPECT_TRUE(envelope.needsAutomationUpdate());
    EXPECT_FALSE(envelope.needsAutomationUpdate());
    envelope.incrementFullRedrawUpdate();
    EXPECT_TRUE(envelope.needsFullRedrawUpdate());
    EXPECT_FALSE(envelope.needsFullRedrawUpdate());
    EXPECT_FALSE(envelope.needsAutomationUpdate());
}

TEST_F(DocumentTest, NewEnvelopesAndPoints)
{
    LoopModel model;
    // The third argument becomes the value of one point made at position 0. The model passed in
    // isn't what model() answers, since that goes by way of the parameter and its row.
    Envelope envelope(0.0f, 2.0f, 0.75f, &model);
    EXPECT_EQ(envelope.numberOfEnvelopePoints(), 1u);
    EXPECT_EQ(envelope.initialValue(), 0.75f);
    EXPECT_EQ(envelope.envelopePointAtIndex(0)->position(), 0.0);
    EXPECT_EQ(envelope.maximumValue(), 2.0f);
    EXPECT_EQ(envelope.model(), nullptr); // no parameter, so no row
    // Without a parameter the identifier reads 9999 and the unit 0, so callers must not take 9999
    // for a real parameter.
    EXPECT_EQ(envelope.parameterID(), 9999u);
    EXPECT_EQ(envelope.unitType(), 0u);
    EXPECT_EQ(envelope.row(), nullptr);
    EXPECT_EQ(envelope.backgroundColor(), QColor(187, 164, 232));
    EXPECT_TRUE(envelope.visible());
    envelope.setAlwaysHiddenFromUser(true);
    EXPECT_FALSE(envelope.visible());
    envelope.setInitialValue(0.5f);
    EXPECT_EQ(envelope.initialValue(), 0.5f);
    envelope.setPrimaryLabel("Track 1");
    envelope.setSecondaryLabel("Volume");
    // Only the start is compared, because what follows is the point's own description.
    EXPECT_TRUE(envelope.description().startsWith("Track 1 Volume number of points=1\n\tpoint 0: "));

    // An envelope with no points has nowhere to keep an initial value: it reads 0, and setting one
    // doesn't add a point.
    Envelope empty;
    EXPECT_EQ(empty.initialValue(), 0.0f);
    empty.setInitialValue(0.3f);
    EXPECT_EQ(empty.numberOfEnvelopePoints(), 0u);

    // Curve 7 is described as invalid yet accepted, and the copy below carries it over unchanged.
    // The flags are set away from their defaults so that the copy must really transfer them.
    EnvelopePoint point(2.5, 7, 0.25f);
    point.setTemporary(true);
    point.setLocked(true);
    EXPECT_TRUE(point.description().contains("curve=invalid"));
    EXPECT_EQ(point.toolTip(), "0.25");
    auto copy = std::dynamic_pointer_cast<EnvelopePoint>(point.copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->position(), 2.5);
    EXPECT_EQ(copy->curve(), 7);
    EXPECT_EQ(copy->value(), 0.25f);
    EXPECT_TRUE(copy->isTemporary());
    EXPECT_TRUE(copy->locked());

    // The point matching another lies within the tolerance with exactly its value.
    auto points = envelopeWith({ { 1, 0.1f }, { 2, 0.2f }, { 2, 0.3f }, { 3, 0.4f } });
    // The position is off by 0.000001, within the tolerance. Two points qualify by position, and
    // the value 0.3 picks the second; 0.35 below fits neither, so the answer is null.
    EXPECT_EQ(
        points->envelopePointMatching(EnvelopePoint(2.000001, 0, 0.3f)), points->envelopePointAtIndex(2));
    EXPECT_EQ(points->envelopePointMatching(EnvelopePoint(2.0, 0, 0.35f)), nullptr);
    EXPECT_EQ(points->envelopePointMatching(EnvelopePoint(1.0, 0, 0.1f)), points->envelopePointAtIndex(0));
}

namespace
{

// A row with one envelope, for its volume, pan and mute.
class EnvelopeRow : public LoopRow
{
public:
    // Null means that the parameter isn't automated.
    std::shared_ptr<Envelope> envelopeForParameter(const LoopParameter* parameter) const override
    {
        const auto found = envelopes.find(parameter);
        return found == envelopes.end() ? nullptr : found->second;
    }
    // The key is the parameter's address, not its identifier, so another parameter with the same
    // identifier finds no envelope.
    std::map<const LoopParameter*, std::shared_ptr<Envelope>> envelopes;
};

// Wires a row, its parameter list, a model on a fake document and fake playback services together,
// so that a parameter can find its envelope and push to an engine parameter that records.
class AutomatedRowTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        services = std::make_shared<FakePlaybackServices>();
        // The track is set before the services are installed, so they are complete from the moment
        // other code can reach them.
        services->track = track;
        InstallPlaybackServices(services);
        row->setModel(model.get());
    }
    void TearDown() override
    {
        // The installed services are shared by the whole process, so they are taken out again
        // before another test can meet this fixture's fakes.
        InstallPlaybackServices(nullptr);
        DocumentTest::TearDown();
    }
    // The stored value is 0.5 while the envelope starts at 0.8, so a test can tell which of the
    // two was read. Setting the parameter on the envelope replaces the placeholder 40 that
    // envelopeWith gave it.
    std::shared_ptr<LoopParameter> automatedParameter(std::uint32_t identifier)
    {
        auto parameter = LoopParameter::parameterWithID(identifier, "p", 0.5f, 0.0f, 1.0f, 0);
        list->appendParameter(parameter);
        auto envelope = envelopeWith({ { 0, 0.8f }, { 4, 0.4f } });
        envelope->setParameter(parameter);
        row->envelopes[parameter.get()] = envelope;
        return parameter;
    }

    std::shared_ptr<FakePlaybackServices> services;
    rurize::CSharedObjectRef<FakeEngineTrack> track { new FakeEngineTrack() };
    // Declaration order matters from here on: the model takes the document's address and the list
    // takes the row's, so each must be constructed first and destroyed last.
    FakeDocument document;
    std::shared_ptr<LoopModel> model = std::make_shared<LoopModel>(&document);
    std::shared_ptr<EnvelopeRow> row = std::make_shared<EnvelopeRow>();
    std::shared_ptr<LoopParameterList> list = std::make_shared<LoopParameterList>(row.get());
};

} // namespace

TEST_F(AutomatedRowTest, AValueIsTheEnvelopesAtThePlayheadUnlessOverridden)
{
    auto volume = automatedParameter(0);
    EXPECT_EQ(volume->value(), 0.8f); // the document's playhead is at 0
    // While touched, the parameter answers its stored 0.5 instead of the envelope's 0.8; letting
    // go brings the envelope back.
    volume->touch(true);
    EXPECT_EQ(volume->value(), 0.5f);
    volume->touch(false);
    EXPECT_EQ(volume->value(), 0.8f);
    // forceSynchronizeValue writes the envelope's value into the model and the engine.
    volume->forceSynchronizeValue();
    // Touching again exposes the stored value, which was 0.5 before the synchronization and is now
    // 0.8.
    volume->touch(true);
    EXPECT_EQ(volume->value(), 0.8f);
}

TEST_F(AutomatedRowTest, RowChangesAreAnnouncedForTheAutomatedControls)
{
    auto volume = automatedParameter(0);
    auto pan = automatedParameter(1);
    auto surround = automatedParameter(12);
    auto mute = automatedParameter(2);
    // It has the volume's identifier but no envelope, which shows that automation, not the
    // identifier alone, leads to an announcement.
    auto plain = LoopParameter::parameterWithID(0, "unautomated", 0.0f, 0.0f, 1.0f, 0);
    list->appendParameter(plain);
    NotificationLog log({ kDidChangeTrackGainNotification, kDidChangeTrackPanNotification });

    volume->setValue(0.1f);
    pan->setValue(0.1f);
    surround->setValue(0.1f);
    mute->setValue(1.0f);
    plain->setValue(0.3f);
    // Five values are set but three are announced: gain for identifier 0, and pan for both 1 and
    // 12. The mute and the unautomated parameter post neither of these notifications.
    EXPECT_EQ(log.entries(),
        std::vector<std::string>(
            { "Did Change Track Gain", "Did Change Track Pan", "Did Change Track Pan" }));
    // Receivers can't treat the senders alike: the gain change comes from the row, the pan changes
    // from the envelope concerned.
    EXPECT_EQ(log.senders,
        std::vector<const void*>(
            { row.get(), row->envelopes[pan.get()].get(), row->envelopes[surround.get()].get() }));

    // A preview parameter still reaches the engine but announces nothing.
    volume->setUseForPreview(true);
    // Counted just before the change, so the check below sees the one push made for the preview
    // value and not the earlier ones.
    const std::size_t pushed = static_cast<FakeEngineParameter&>(*track->parameter).values.size();
    volume->setValue(0.2f);
    EXPECT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(static_cast<FakeEngineParameter&>(*track->parameter).values.size(), pushed + 1);

    // Forcing the stored value announces again.
    pan->setValue(0.1f, true);
    EXPECT_EQ(log.entries().size(), 4u);
}

TEST_F(DocumentTest, RowLevelsAndPansHaveACentreValue)
{
    // The parameters differ in nothing but their identifier, with equal range and unit, so the
    // answer has to come from the identifier.
    const std::vector<std::pair<std::uint32_t, bool>> cases
        = { { 0, true }, { 1, true }, { 7, true }, { 9, true }, { 2, false }, { 10, false } };
    for (const auto& [identifier, centred] : cases) {
        Envelope envelope;
        envelope.setParameter(LoopParameter::parameterWithID(identifier, "p", 0.0f, 0.0f, 1.0f, 0));
        EXPECT_EQ(envelope.hasCenterValue(), centred) << "identifier " << identifier;
        EXPECT_EQ(envelope.parameterID(), identifier);
    }
    Envelope envelope;
    // A null parameter is accepted and leaves the envelope without one.
    envelope.setParameter(nullptr);
    EXPECT_EQ(envelope.parameter(), nullptr);
}
