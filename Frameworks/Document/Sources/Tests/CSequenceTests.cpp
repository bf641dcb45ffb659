// Core sequences: the position search, the edit operations, ownership and the selected count.

#include "CSequence.h"

#include <CException.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using loop::CSequence;
using loop::CSequencedObject;
using loop::CSequencedObjectRef;
using loop::CSequenceRef;

namespace
{

constexpr std::uint32_t kNone = loop::kNoSkippedIndex;

// The duration may be left out, which makes the object a point in time.
struct Span {
    double position;
    double duration = 0.0;
};

// Appending doesn't sort, so the spans must be given in ascending order of position for the
// searches to hold.
CSequenceRef sequenceOf(const std::vector<Span>& spans)
{
    CSequenceRef sequence(new CSequence());
    for (const Span& s : spans)
        sequence->appendObject(CSequencedObjectRef(new CSequencedObject(s.position, s.duration)));
    return sequence;
}

} // namespace

TEST(SequencePositionSearch, EdgeCases)
{
    const std::vector<Span> spread { { 2, 1 }, { 4, 1 }, { 6, 1 } };
    // Added in this order at equal positions: 1, then three at 2, then 3.
    const std::vector<Span> ties { { 1 }, { 2 }, { 2 }, { 2 }, { 3 } };
    // The first object spans all the others. At 4.5 both object 0 and object 2 (4 to 5) cover the
    // position and the later one wins. With 2 skipped, object 1 has ended at 3, so the answer is
    // 0, and with 0 and 2 skipped nothing is left and the answer is the count, 3.
    const std::vector<Span> covering { { 0, 10 }, { 2, 1 }, { 4, 1 } };
    // The first three objects overlap in a row: 0..3, 2..5 and 4..7. The chain start at 5 goes
    // back from object 2 over 1 to 0. First reaching at 4.5 goes from 2 to 1 and stops there,
    // because object 0 ends at 3. Object 3 starts at 10, after 7, so it is a chain of its own.
    const std::vector<Span> chain { { 0, 3 }, { 2, 3 }, { 4, 3 }, { 10, 1 } };
    // What a search without a match answers depends on the relativity: 0, 1, 5 and 6 give the
    // count, as an unknown value does, while 2, 3 and 4 give 0. A caller can't tell that 0 from a
    // match on the first object.
    struct Case {
        const char* name;
        std::vector<Span> spans;
        double position;
        int relativity;
        std::uint32_t expected;
        std::uint32_t skip1 = kNone;
        std::uint32_t skip2 = kNone;
        std::vector<std::uint32_t> skipped = {};
    } cases[] = {
        { "empty, start at or before", {}, 1, 0, 0 },
        { "empty, covering", {}, 1, 1, 0 },
        { "empty, first reaching", {}, 1, 2, 0 },
        { "empty, chain start", {}, 1, 3, 0 },
        { "empty, start before", {}, 1, 4, 0 },
        { "empty, start at", {}, 1, 5, 0 },
        { "empty, start after", {}, 1, 6, 0 },
        { "before first, start at or before", spread, 1, 0, 3 },
        { "before first, covering", spread, 1, 1, 3 },
        { "before first, first reaching", spread, 1, 2, 0 },
        { "before first, chain start", spread, 1, 3, 0 },
        { "before first, start before", spread, 1, 4, 0 },
        { "before first, start at (far)", spread, 1, 5, 3 },
        { "before first, start at (within tolerance)", spread, 1.999995, 5, 0 },
        { "before first, start after", spread, 1, 6, 0 },
        { "ties, start at or before is the last of them", ties, 2, 0, 3 },
        { "ties, start at is the first of them", ties, 2, 5, 1 },
        { "ties, start before is the one before them", ties, 2, 4, 0 },
        { "ties, start after is the next one", ties, 2, 6, 4 },
        { "start before with one object before", ties, 1.5, 4, 0 },
        { "start at misses between objects", ties, 2.5, 5, 5 },
        { "after the last, start after", spread, 9, 6, 3 },
        { "covering, latest covering object", covering, 4.5, 1, 2 },
        { "covering, ends before are passed over", covering, 5.5, 1, 0 },
        { "covering, one skip index", covering, 4.5, 1, 0, 2 },
        { "covering, second skip index", covering, 4.5, 1, 0, kNone, 2 },
        { "covering, set of skips", covering, 4.5, 1, 3, kNone, kNone, { 0, 2 } },
        { "covering, 0xFFFFFFFF skips nothing", covering, 4.5, 1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu },
        { "first reaching stops at an object ending before", covering, 4.5, 2, 2 },
        { "first reaching walks over reaching objects", chain, 4.5, 2, 1 },
        { "chain start follows overlaps back", chain, 5, 3, 0 },
        { "chain start without overlap", chain, 11, 3, 3 },
        { "unknown relativity", spread, 4, 7, 3 },
    };
    for (const Case& c : cases) {
        const CSequenceRef sequence = sequenceOf(c.spans);
        // The relativity is kept as a plain number in the table so that a value outside the
        // enumeration, 7, can be passed as well.
        EXPECT_EQ(sequence->objectIndexAtPosition(
                      c.position, loop::SequenceRelativity(c.relativity), c.skip1, c.skip2, c.skipped),
            c.expected)
            << c.name;
    }
}

// Random sorted positions with many ties and queries near them; the expected answers of the
// bisecting relativities come from Python's bisect on the same positions.
TEST(SequencePositionSearch, BisectingRelativitiesAgreeWithPythonBisect)
{
    // The fixed seed gives the same data on each run. Positions are multiples of a quarter, which
    // doubles hold exactly, so ties are true ties, and repr prints values that read back
    // unchanged. The script stands in single quotes for the shell and so may contain none. The
    // tolerance works only from below: with an object at 2, 1.999995 finds it, but for 2.000005
    // the left bisection has already gone past it and the answer is n.
    const std::string script = R"(
import bisect, random
random.seed(27)
for _ in range(40):
    n = random.randint(0, 60)
    ps = sorted(random.randint(0, 40) / 4.0 for _ in range(n))
    print("S", len(ps), *[repr(p) for p in ps])
    for _ in range(30):
        q = random.choice([random.uniform(-1, 11), random.randint(0, 40) / 4.0,
                           random.randint(0, 40) / 4.0 + random.choice([-0.000005, 0.000005, -0.00002])])
        r, l = bisect.bisect_right(ps, q), bisect.bisect_left(ps, q)
        e0 = n if r == 0 else r - 1
        e4 = 0 if l <= 1 else l - 1
        e5 = l if l < n and abs(ps[l] - q) < 0.00001 else n
        print("Q", repr(q), e0, e4, e5, r)
)";
    std::istringstream lines(lwtest::commandOutput("python3 -c '" + script + "'"));
    std::string tag;
    CSequenceRef sequence;
    int queries = 0;
    // An S line replaces the sequence, and the Q lines after it are asked of that sequence until
    // the next S.
    while (lines >> tag) {
        if (tag == "S") {
            std::size_t n = 0;
            lines >> n;
            std::vector<Span> spans(n);
            for (Span& s : spans)
                lines >> s.position;
            sequence = sequenceOf(spans);
            continue;
        }
        double q = 0;
        std::uint32_t expected[4] = {};
        lines >> q >> expected[0] >> expected[1] >> expected[2] >> expected[3];
        // The order has to match the four numbers the script prints after the query: e0, e4, e5
        // and r.
        const loop::SequenceRelativity relativities[4] = { loop::kRelativityStartAtOrBefore,
            loop::kRelativityStartBefore, loop::kRelativityStartAt, loop::kRelativityStartAfter };
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(sequence->objectIndexAtPosition(q, relativities[i]), expected[i])
                << "relativity " << int(relativities[i]) << " at " << q << " over " << sequence->count();
        ++queries;
    }
    // If python failed and printed nothing, the loop above would check nothing and still pass.
    // This count catches that.
    EXPECT_EQ(queries, 40 * 30);
}

namespace
{

// Objects a, b, c at 0, 1 and 2 (or as given) in one primary-owner sequence, and a spare x at 5.
struct Edit {
    CSequenceRef sequence { new CSequence() };
    // The labels are found by address, so order() can spell the sequence as a word.
    std::map<const CSequencedObject*, std::string> names;
    // These references keep an object alive after an edit has removed it, so its name and owner
    // can still be asked for.
    std::map<std::string, CSequencedObjectRef> objects;

    explicit Edit(const std::vector<double>& positions = { 0, 1, 2 })
    {
        // There are four labels, so a case may give at most four positions.
        const char* labels[] = { "a", "b", "c", "d" };
        for (std::size_t i = 0; i < positions.size(); ++i)
            sequence->appendObject(make(labels[i], positions[i]));
        // The spare is made but not added, ready for the edits that need a newcomer or an absent
        // object.
        make("x", 5);
        // The appends above have marked the sequence as modified. Clearing the mark here lets a
        // test see what its own edit does to it.
        sequence->resetIsModified();
    }
    CSequencedObjectRef make(const std::string& name, double position)
    {
        CSequencedObjectRef object(new CSequencedObject(position, 0));
        names[object.get()] = name;
        objects[name] = object;
        return object;
    }
    // The lookup throws for an unknown label, where the map's own brackets would quietly add an
    // empty reference.
    const CSequencedObjectRef& operator[](const std::string& name) { return objects.at(name); }
    std::string order() const
    {
        std::string text;
        for (std::uint32_t i = 0; i < sequence->count(); ++i)
            text += names.at(sequence->objectAtIndex(i).get());
        return text;
    }
    std::string nameOf(const CSequencedObjectRef& object) const
    {
        return object ? names.at(object.get()) : "(none)";
    }
};

} // namespace

TEST(SequenceEdits, ResultingOrderAnswerAndModifiedFlag)
{
    struct Case {
        const char* name;
        std::vector<double> positions;
        std::function<std::string(Edit&)> edit; // the answer, as text
        std::string order;
        std::string answer;
        bool modified;
    } cases[] = {
        { "insert at an index", { 0, 1, 2 },
            [](Edit& e) {
                e.sequence->insertObject(e["x"], 1);
                return std::string();
            },
            "axbc", "", true },
        { "insert beyond the count appends", { 0, 1, 2 },
            [](Edit& e) {
                // An index past the end is taken as the end, so no gap or error arises.
                e.sequence->insertObject(e["x"], 99);
                return std::string();
            },
            "abcx", "", true },
        { "add goes after equal positions", { 0, 1, 1, 2 },
            [](Edit& e) {
                // With a at 0, b and c at 1 and d at 2, the newcomer at 1 goes behind both equals,
                // to index 3.
                e["x"]->setPosition(1);
                e.sequence->addObject(e["x"]);
                return std::string();
            },
            "abcxd", "", true },
        { "add before everything", { 0, 1, 2 },
            [](Edit& e) {
                e["x"]->setPosition(-1);
                e.sequence->addObject(e["x"]);
                return std::string();
            },
            "xabc", "", true },
        { "append ignores order", { 0, 1, 2 },
            [](Edit& e) {
                // Position -1 would sort first, but an append leaves the object last, so the list
                // is no longer ordered by position.
                e["x"]->setPosition(-1);
                e.sequence->appendObject(e["x"]);
                return std::string();
            },
            "abcx", "", true },
        { "move to a shared position goes after all of them", { 0, 1, 2, 2 },
            [](Edit& e) { return std::to_string(e.sequence->moveObject(e["b"], 2)); }, "acdb", "3", true },
        { "move to its own position shared by later objects goes after them", { 0, 1, 1, 2 },
            [](Edit& e) { return std::to_string(e.sequence->moveObject(e["b"], 1)); }, "acbd", "2", true },
        { "move to its own position keeps the index and the flag", { 0, 1, 2 },
            [](Edit& e) { return std::to_string(e.sequence->moveObject(e["b"], 1)); }, "abc", "1", false },
        { "move forward", { 0, 1, 2 },
            [](Edit& e) { return std::to_string(e.sequence->moveObject(e["a"], 9)); }, "bca", "2", true },
        { "move backward", { 0, 1, 2 },
            [](Edit& e) { return std::to_string(e.sequence->moveObject(e["c"], 0.5)); }, "acb", "1", true },
        { "move of an absent object only sets its position", { 0, 1, 2 },
            [](Edit& e) {
                // A move answers the object's new index, or the count if the sequence doesn't hold
                // it. The position is set even then, hence 3 and @1, but the sequence stays
                // unmodified.
                const std::uint32_t index = e.sequence->moveObject(e["x"], 1);
                return std::to_string(index) + "@" + std::to_string(int(e["x"]->position()));
            },
            "abc", "3@1", false },
        { "remove at an index", { 0, 1, 2 },
            [](Edit& e) { return e.nameOf(e.sequence->removeObjectAtIndex(1)); }, "ac", "b", true },
        { "remove at the count changes nothing", { 0, 1, 2 },
            [](Edit& e) { return e.nameOf(e.sequence->removeObjectAtIndex(3)); }, "abc", "(none)", false },
        { "remove beyond the count changes nothing", { 0, 1, 2 },
            [](Edit& e) { return e.nameOf(e.sequence->removeObjectAtIndex(40)); }, "abc", "(none)", false },
        { "remove by identity", { 0, 1, 2 },
            [](Edit& e) { return std::to_string(e.sequence->removeObject(e["c"])); }, "ab", "2", true },
        { "remove of an absent object answers the count", { 0, 1, 2 },
            [](Edit& e) { return std::to_string(e.sequence->removeObject(e["x"])); }, "abc", "3", false },
        { "replace at an index", { 0, 1, 2 },
            [](Edit& e) { return e.nameOf(e.sequence->replaceObjectAtIndex(1, e["x"])); }, "axc", "b", true },
        { "replace at the count changes nothing", { 0, 1, 2 },
            [](Edit& e) { return e.nameOf(e.sequence->replaceObjectAtIndex(3, e["x"])); }, "abc", "(none)",
            false },
        { "replace with nothing changes nothing", { 0, 1, 2 },
            [](Edit& e) { return e.nameOf(e.sequence->replaceObjectAtIndex(0, CSequencedObjectRef())); },
            "abc", "(none)", false },
        { "remove all", { 0, 1, 2 },
            [](Edit& e) {
                e.sequence->removeAllObjects();
                return std::string();
            },
            "", "", true },
    };
    for (const Case& c : cases) {
        // Every row works on objects of its own, so the rows don't depend on one another.
        Edit e(c.positions);
        // The edit runs inside this expectation, so it has to come before the checks of the order
        // and the flag.
        EXPECT_EQ(c.edit(e), c.answer) << c.name;
        EXPECT_EQ(e.order(), c.order) << c.name;
        EXPECT_EQ(e.sequence->isModified(), c.modified) << c.name;
        // Ownership follows membership in a primary-owner sequence.
        for (const auto& [name, object] : e.objects) {
            // An absent object is reported as the count, so an index below the count means
            // membership.
            const bool member = e.sequence->indexOfObject(object) < e.sequence->count();
            EXPECT_EQ(object->owner(), member ? e.sequence.get() : nullptr) << c.name << ": " << name;
        }
    }
}

TEST(SequenceEdits, AnEmptyReferenceIsRefusedBeforeTheListChanges)
{
    Edit e;
    // The refusal has to come before the list is touched, or the caller that catches the exception
    // would be left with a changed sequence.
    EXPECT_THROW(e.sequence->insertObject(CSequencedObjectRef(), 0), rurize::CException);
    EXPECT_EQ(e.order(), "abc");
    EXPECT_FALSE(e.sequence->isModified());
}

TEST(SequenceOwnership, OnlyTheFirstPrimaryOwnerOwnsAndHearsOfSelection)
{
    Edit e;
    CSequenceRef list(new CSequence());
    list->setIsPrimaryOwner(false);
    // This one is a primary owner by default, but y already has an owner when it arrives here, so
    // it doesn't take over.
    CSequenceRef second(new CSequence());

    const CSequencedObjectRef y = e.make("y", 3);
    // The object is selected before it is added, so the count can learn of it from the insertion
    // alone.
    y->setSelected(true);
    e.sequence->addObject(y);
    list->appendObject(y);
    second->appendObject(y);
    EXPECT_EQ(y->owner(), e.sequence.get());
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 1); // counted as it was at insertion
    EXPECT_EQ(list->numberOfSelectedObjects(), 1);

    // A later change of the flag reaches the owner only.
    e["a"]->setSelected(true);
    list->appendObject(e["b"]);
    e["b"]->setSelected(true);
    // The owner counts y, a and b. The plain list took in b while it was unselected and wasn't
    // told of the change, so its count stays at 1 for y. A count kept by a list that isn't the
    // owner can thus lag behind.
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 3);
    EXPECT_EQ(list->numberOfSelectedObjects(), 1);

    // A plain list never changes owners, also when it lets go of an object.
    list->removeAllObjects();
    // A primary-owner sequence that isn't the object's owner mustn't clear the owner when it lets
    // the object go.
    second->removeObject(y);
    EXPECT_EQ(y->owner(), e.sequence.get());
    EXPECT_EQ(e["b"]->owner(), e.sequence.get());

    // Emptying the real owner does release its objects: they have no owner afterwards, and the
    // selected count is back at 0.
    e.sequence->removeAllObjects();
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 0);
    EXPECT_EQ(y->owner(), nullptr);
    EXPECT_EQ(e["a"]->owner(), nullptr);
}

TEST(SequenceSelection, CountsAndScans)
{
    Edit e({ 0, 1, 2, 3 });
    // With nothing selected both scans answer the count, 4 here, and the variants that return an
    // object answer an empty reference.
    EXPECT_EQ(e.sequence->firstSelectedObjectIndex(), 4u);
    EXPECT_EQ(e.sequence->lastSelectedObjectIndex(), 4u);
    EXPECT_FALSE(e.sequence->firstSelectedObject());

    e["b"]->setSelected(true);
    e["c"]->setSelected(true);
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 2);
    EXPECT_EQ(e.nameOf(e.sequence->firstSelectedObject()), "b");
    EXPECT_EQ(e.nameOf(e.sequence->lastSelectedObject()), "c");

    // Removing or replacing a selected object lowers the count; a selected newcomer raises it.
    e.sequence->removeObjectAtIndex(1);
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 1);
    // x is still outside the sequence, so selecting it changes no count. Putting it in the place
    // of the unselected a then raises the count from 1 to 2.
    e["x"]->setSelected(true);
    e.sequence->replaceObjectAtIndex(0, e["x"]);
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 2);

    e.sequence->deselectAllObjects();
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 0);
    EXPECT_EQ(e.sequence->firstSelectedObjectIndex(), e.sequence->count());
    e.sequence->selectAllObjects();
    // One object was removed and one replaced, so three of the four remain and the last index is
    // 2.
    EXPECT_EQ(e.sequence->numberOfSelectedObjects(), 3);
    EXPECT_EQ(e.sequence->lastSelectedObjectIndex(), 2u);
}

TEST(SequenceChecks, OverlapAndOwnershipScans)
{
    // The objects run 0..1, 1..3 and 3..3. Touching ends are no overlap, so the answer is the
    // count, meaning none was found.
    const CSequenceRef ordered = sequenceOf({ { 0, 1 }, { 1, 2 }, { 3, 0 } });
    EXPECT_EQ(ordered->firstOverlappingObjectIndex(), 3u);
    EXPECT_EQ(ordered->firstUnownedObjectIndex(), 3u);
    const CSequenceRef overlapping = sequenceOf({ { 0, 1 }, { 1, 2 }, { 2.5, 1 } });
    // Object 1 ends at 1 + 2 = 3, after the start at 2.5. The index returned is that of the later
    // object of the pair.
    EXPECT_EQ(overlapping->firstOverlappingObjectIndex(), 2u);
    ordered->appendObject(overlapping->objectAtIndex(0)); // owned by the other sequence
    // This is the same number as before the append but with another meaning: the count is now 4,
    // so 3 is the index of the foreign object.
    EXPECT_EQ(ordered->firstUnownedObjectIndex(), 3u);
}

TEST(SequenceObjects, DefaultsCopiesAndTimeBase)
{
    const CSequencedObjectRef object(new CSequencedObject(4, 2));
    EXPECT_EQ(object->endPosition(), 6);
    EXPECT_LT(object->positionInSeconds(), 0); // unknown until a model converts it
    object->setSelected(true);
    CSequenceRef sequence(new CSequence());
    sequence->addObject(object);
    const CSequencedObjectRef copy(new CSequencedObject(*object));
    // The copy takes over the position, the duration and the selection, but it is in no sequence
    // yet and so has no owner.
    EXPECT_EQ(copy->owner(), nullptr);
    EXPECT_EQ(copy->position(), 4);
    EXPECT_EQ(copy->duration(), 2);
    EXPECT_TRUE(copy->selected());
    EXPECT_EQ(copy->getObjectiveCObject(), nullptr);

    // Seconds are the default time base. Switching it below changes the setting alone and doesn't
    // rewrite the stored position.
    EXPECT_EQ(sequence->timeBase(), loop::kTimeBaseSeconds);
    sequence->setTimeBase(loop::kTimeBaseBeats);
    EXPECT_EQ(sequence->timeBase(), loop::kTimeBaseBeats);
    EXPECT_EQ(object->position(), 4); // without a model the stored beats stand
}
