// Front sequences: holding their objects, copies, the clip provider's "items" announcements,
// the visible sections in a range, the selection enumerator and the checks.

#include "DocumentTestSupport.h"

#include "LoopModel.h"
#include "LoopSequence.h"
#include "LoopSequenceSelectionEnumerator.h"

#include <Foundation/Exception.h>

#include <RurizeTestSupport.h>

using namespace doctest;

namespace
{

// Sequences are built without a model unless a test makes its own, so the plain cases involve no
// document and no announcements. The points come from the shared test support.
class LoopSequenceTest : public DocumentTest
{
protected:
    // Each pair is a position and a duration in beats, so { 2, 1 } covers 2 to 3. The points go in
    // through addObject in the order given, and the sequence ends up as their only holder, which
    // the lifetime checks rely on.
    std::shared_ptr<LoopSequence> sequenceWith(const std::vector<std::pair<double, double>>& spans)
    {
        auto sequence = std::make_shared<LoopSequence>();
        for (const auto& [position, duration] : spans)
            sequence->addObject(point(position, duration));
        return sequence;
    }
};

// Reduces an answer to its positions without sorting, so a comparison also checks the order in
// which the objects were answered.
std::vector<double> positionsOf(const std::vector<SequencedObjectPtr>& objects)
{
    std::vector<double> positions;
    for (const SequencedObjectPtr& object : objects)
        positions.push_back(object->position());
    return positions;
}

} // namespace

TEST_F(LoopSequenceTest, HoldsItsObjectsUntilTheyAreRemoved)
{
    // TestPoint::live is shared by the whole program, so the counts below are taken relative to
    // its value here and not to zero.
    const int before = TestPoint::live;
    auto sequence = sequenceWith({ { 0, 1 }, { 1, 1 }, { 2, 1 } });
    EXPECT_EQ(TestPoint::live, before + 3);

    // A weak reference watches the object without holding it, so it expires exactly when the last
    // real holder lets go.
    std::weak_ptr<SequencedObject> watched = sequence->objectAtIndex(1);
    SequencedObjectPtr removed = sequence->removeObjectAtIndex(1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->position(), 1);
    // The owner is cleared on removal even though the object lives on in the caller's hands, so it
    // does not point back to a sequence that no longer lists it.
    EXPECT_EQ(removed->owner(), nullptr);
    EXPECT_FALSE(watched.expired()); // the caller holds it now
    removed.reset();
    EXPECT_TRUE(watched.expired());

    // Out of range: nothing changes and nothing is answered.
    EXPECT_EQ(sequence->removeObjectAtIndex(2), nullptr);
    // Two objects are left, so index 2 is the first one past the end and 17 is far past it. Both
    // are answered the same way.
    EXPECT_EQ(sequence->removeObjectAtIndex(17), nullptr);
    EXPECT_EQ(sequence->objectAtIndex(2), nullptr);
    // The refused point is a temporary. The live count of before + 2 further down shows that the
    // sequence did not keep it.
    EXPECT_EQ(sequence->replaceObjectAtIndex(2, point(9)), nullptr);
    // Here the index is valid and the replacement is null. This is refused as well, so the
    // sequence never gets an empty slot this way.
    EXPECT_EQ(sequence->replaceObjectAtIndex(0, nullptr), nullptr);
    EXPECT_EQ(sequence->count(), 2u);
    EXPECT_EQ(TestPoint::live, before + 2);

    const SequencedObjectPtr replacement = point(0.5);
    // The replaced object is returned as a shared pointer but stored as a weak one, so it dies at
    // the end of this statement unless the sequence still holds it.
    const std::weak_ptr<SequencedObject> replaced = sequence->replaceObjectAtIndex(0, replacement);
    EXPECT_TRUE(replaced.expired());
    EXPECT_EQ(sequence->objectAtIndex(0), replacement);
    EXPECT_EQ(replacement->owner(), sequence);

    // removeObject answers the index the object had. An absent object gives the count, which is 1
    // by the second call, so a caller has to compare the answer with the count and not with a
    // negative number.
    EXPECT_EQ(sequence->removeObject(replacement), 0u);
    EXPECT_EQ(sequence->removeObject(replacement), 1u); // absent: the count
    sequence->removeAllObjects();
    EXPECT_EQ(TestPoint::live, before + 1); // only the caller's replacement
    sequence->addObject(point(3));
    // Dropping the sequence must also free the point at 3 that it still holds. Only the
    // replacement, held by this test, stays alive.
    sequence.reset();
    EXPECT_EQ(TestPoint::live, before + 1);
}

TEST_F(LoopSequenceTest, SearchesMovesAndSelectsThroughTheCore)
{
    // The spans are 0 to 10, 2 to 3 and 4 to 5, so the first object lies under both of the others.
    auto sequence = sequenceWith({ { 0, 10 }, { 2, 1 }, { 4, 1 } });
    // Both object 0 and object 2 cover 4.5, and the later one is answered. Excluding index 2 then
    // gives object 0, and excluding both gives 3, the count, as the sign for nothing found.
    EXPECT_EQ(sequence->objectIndexAtPosition(4.5, loop::kRelativityCovering), 2u);
    EXPECT_EQ(
        sequence->objectIndexAtPosition(4.5, loop::kRelativityCovering, Foundation::IndexSet { 2 }), 0u);
    EXPECT_EQ(
        sequence->objectIndexAtPosition(4.5, loop::kRelativityCovering, Foundation::IndexSet { 0, 2 }), 3u);
    EXPECT_EQ(sequence->objectAtPosition(1, loop::kRelativityStartAfter), sequence->objectAtIndex(1));
    // The first object lasts until 10, but this relation looks at starts, and no object starts
    // after 9.
    EXPECT_EQ(sequence->objectAtPosition(9, loop::kRelativityStartAfter), nullptr);

    const SequencedObjectPtr first = sequence->objectAtIndex(0);
    // Building the sequence may have set the flag already. Clearing it makes sure that the check
    // below sees the effect of the move alone.
    sequence->resetIsModified();
    // Moving the first object from 0 to 3 puts it between those at 2 and 4. The answer is its new
    // index, 1, so the list stays in order of position.
    EXPECT_EQ(sequence->moveObject(first, 3), 1u);
    EXPECT_TRUE(sequence->isModified());
    EXPECT_EQ(sequence->indexOfObject(first), 1u);

    auto none = sequence->selectedObjectsEnumerator();
    EXPECT_EQ(none->nextObject(), nullptr);

    // After the move the positions are 2, 3 and 4. Selecting indexes 0 and 2 leaves a gap, which
    // the enumerator and performOnSelectedObjects both have to skip.
    sequence->objectAtIndex(0)->setSelected(true);
    sequence->objectAtIndex(2)->setSelected(true);
    EXPECT_EQ(sequence->numberOfSelectedObjects(), 2);
    EXPECT_EQ(sequence->firstSelectedObject(), sequence->objectAtIndex(0));
    EXPECT_EQ(sequence->lastSelectedObject(), sequence->objectAtIndex(2));
    auto selection = sequence->selectedObjectsEnumerator();
    EXPECT_EQ(selection->nextObject(), sequence->objectAtIndex(0));
    EXPECT_EQ(selection->nextObject(), sequence->objectAtIndex(2));
    EXPECT_EQ(selection->nextObject(), nullptr);
    std::vector<double> visited;
    sequence->performOnSelectedObjects(
        [&](const SequencedObjectPtr& o) { visited.push_back(o->position()); });
    EXPECT_EQ(visited, (std::vector<double> { 2, 4 }));

    // An enumerator does not keep its sequence alive.
    auto orphan = sequence->selectedObjectsEnumerator();
    // Two objects were selected when the enumerator was made, so the null answered afterwards
    // comes from the sequence being gone and not from an empty selection.
    sequence.reset();
    EXPECT_EQ(orphan->nextObject(), nullptr);
}

TEST_F(LoopSequenceTest, CopiesObjectsThroughTheirClassesWithTheDefaultTimeBase)
{
    auto model = std::make_shared<LoopModel>();
    auto sequence = std::make_shared<LoopSequence>(model.get());
    sequence->addObject(point(1, 2));
    sequence->addObject(point(4, 1));
    // Both settings are moved away from what a copy could have by default, to tell what is carried
    // over: the copy goes back to seconds but keeps the owner flag.
    sequence->setTimeBase(loop::kTimeBaseBeats);
    sequence->setIsPrimaryOwner(false);

    for (const auto& copy : { sequence->copy(), sequence->nonNotifyingCopy() }) {
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->timeBase(), loop::kTimeBaseSeconds);
        EXPECT_FALSE(copy->isPrimaryOwner());
        EXPECT_EQ(copy->model(), model);
        ASSERT_EQ(copy->count(), 2u);
        for (std::uint32_t i = 0; i < 2; ++i) {
            const SequencedObjectPtr original = sequence->objectAtIndex(i);
            const SequencedObjectPtr copied = copy->objectAtIndex(i);
            // The copy holds objects of its own, not the same ones. The cast below shows that each
            // was made through its own class and did not shrink to a plain SequencedObject.
            EXPECT_NE(copied, original);
            EXPECT_TRUE(std::dynamic_pointer_cast<TestPoint>(copied));
            EXPECT_EQ(copied->position(), original->position());
            EXPECT_EQ(copied->duration(), original->duration());
        }
    }
}

TEST_F(LoopSequenceTest, CopyingAPlainSequencedObjectThrowsTheCoreException)
{
    const std::string message = "SequencedObject subclass must implement copying";
    lwtest::expectFailure([] { SequencedObject().copy(); }, 1, message);
    auto sequence = std::make_shared<LoopSequence>();
    // A plain object can be held by a sequence; only copying it fails. Since the sequence copies
    // each object through that object's own copy(), the exception comes out of the sequence's copy
    // unchanged.
    sequence->addObject(std::make_shared<SequencedObject>());
    lwtest::expectFailure([&] { sequence->copy(); }, 1, message);
}

TEST_F(LoopSequenceTest, AddingAnnouncesItemsToTheClipProviderAlsoFromANonNotifyingCopy)
{
    FakeDocument document;
    auto model = std::make_shared<LoopModel>(&document);
    RecordingObserver clips;
    document.clips->addObserver(&clips, QStringLiteral("items"));

    auto sequence = std::make_shared<LoopSequence>(model.get());
    sequence->addObject(point(1));
    EXPECT_EQ(clips.log, (std::vector<std::string> { "will items", "did items" }));
    // addObject also marks the model's mapping from sources to sections as out of date, besides
    // telling the clip provider.
    EXPECT_TRUE(model->needToUpdateSourceSectionMapping());

    clips.log.clear();
    auto copy = sequence->nonNotifyingCopy(); // the copy appends: no announcement
    EXPECT_TRUE(clips.log.empty());
    // The copy is silent towards the proxies of the sources, but a later addObject on it still
    // reaches the clip provider. Only the copying itself goes unannounced.
    copy->addObject(point(2));
    EXPECT_EQ(clips.log, (std::vector<std::string> { "will items", "did items" }));

    // The other mutators do not concern the clip provider.
    clips.log.clear();
    sequence->appendObject(point(5));
    sequence->insertObject(point(0), 0);
    sequence->removeObjectAtIndex(0);
    sequence->removeAllObjects();
    EXPECT_TRUE(clips.log.empty());

    // Without a document nothing is sent and nothing fails.
    auto lonely = std::make_shared<LoopModel>();
    auto quiet = std::make_shared<LoopSequence>(lonely.get());
    quiet->addObject(point(1));
    EXPECT_EQ(quiet->count(), 1u);
}

TEST_F(LoopSequenceTest, SectionsComingAndGoingAreAnnouncedToTheirSourcesProxy)
{
    int sourceToken = 0;
    // The address of an int serves as the source's identity. It may be compared but must not be
    // dereferenced, since no AudioSource lies behind it.
    AudioSource* source = reinterpret_cast<AudioSource*>(&sourceToken);
    FakeDocument document;
    auto proxy = std::make_shared<Foundation::Object>();
    // Only the one source has a proxy. Any other pointer, null included, gets none.
    document.proxyFor = [&](AudioSource* s) { return s == source ? proxy : nullptr; };
    auto model = std::make_shared<LoopModel>(&document);
    RecordingObserver items;
    proxy->addObserver(&items, QStringLiteral("items"));
    const std::vector<std::string> once { "will items", "did items" };

    auto sequence = std::make_shared<LoopSequence>(model.get());
    const auto section = std::make_shared<TestSection>(1, source);
    // The steps share one sequence and run in order. By position it goes 1; then 1, 2; then 0, 1,
    // 2; then 0, 1, 2, 3 with the plain point. Replacing keeps those positions, the two removals
    // leave 2 and 3, and so the last step has a single section to announce. Reordering the steps
    // changes what is expected.
    struct Step {
        const char* name;
        std::function<void()> edit;
        std::vector<std::string> expected;
    } steps[] = {
        { "add", [&] { sequence->addObject(section); }, once },
        { "append", [&] { sequence->appendObject(std::make_shared<TestSection>(2, source)); }, once },
        { "insert", [&] { sequence->insertObject(std::make_shared<TestSection>(0, source), 0); }, once },
        { "plain objects are not announced", [&] { sequence->appendObject(point(3)); }, {} },
        { "replace", [&] { sequence->replaceObjectAtIndex(0, std::make_shared<TestSection>(0, source)); },
            once },
        { "remove at an index", [&] { sequence->removeObjectAtIndex(0); }, once },
        { "remove", [&] { sequence->removeObject(section); }, once },
        { "remove all: once for each section of the source", [&] { sequence->removeAllObjects(); },
            { "will items", "did items" } },
    };
    for (const Step& step : steps) {
        items.log.clear();
        step.edit();
        EXPECT_EQ(items.log, step.expected) << step.name;
    }

    // Two sections of one source: both wills before the list empties, then both dids.
    sequence->addObject(std::make_shared<TestSection>(1, source));
    sequence->addObject(std::make_shared<TestSection>(2, source));
    // The two additions were announced too, so the log is emptied to leave only what the removal
    // sends.
    items.log.clear();
    sequence->removeAllObjects();
    EXPECT_EQ(items.log, (std::vector<std::string> { "will items", "will items", "did items", "did items" }));

    // A non-notifying copy never tells the proxy, only the clip provider hears of additions.
    sequence->addObject(section);
    items.log.clear();
    auto copy = sequence->nonNotifyingCopy();
    copy->appendObject(std::make_shared<TestSection>(4, source));
    copy->addObject(std::make_shared<TestSection>(5, source));
    copy->removeAllObjects();
    EXPECT_TRUE(items.log.empty());
}

TEST_F(LoopSequenceTest, AProxyThatExistsOnlyAfterTheAdditionHearsWillThenDid)
{
    int sourceToken = 0;
    AudioSource* source = reinterpret_cast<AudioSource*>(&sourceToken);
    FakeDocument document;
    auto proxy = std::make_shared<Foundation::Object>();
    int asked = 0;
    // The first lookup, made before the addition, finds no proxy, and the second finds one. The
    // "will" could not be sent in time, yet the observer must still see a complete pair.
    document.proxyFor = [&](AudioSource*) { return ++asked > 1 ? proxy : nullptr; };
    auto model = std::make_shared<LoopModel>(&document);
    RecordingObserver items;
    proxy->addObserver(&items, QStringLiteral("items"));

    auto sequence = std::make_shared<LoopSequence>(model.get());
    sequence->addObject(std::make_shared<TestSection>(1, source));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(items.log, (std::vector<std::string> { "will items", "did items" }));
}

TEST_F(LoopSequenceTest, SectionsSelectableInABeatRange)
{
    // The range is a start and an end: { 1.5, 5 } leaves out the section at 6, which a length of 5
    // would have reached.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> spans;
        BeatRange range;
        std::vector<double> expected; // positions, in the order answered
    } cases[] = {
        { "empty sequence", {}, { 0, 8 }, {} },
        { "a later section covering the earlier completely hides it", { { 1, 1 }, { 1, 3 } }, { 0, 8 },
            { 1 } },
        { "a later section covering the end shows both, the later first", { { 0, 4 }, { 2, 4 } }, { 0, 8 },
            { 2, 0 } },
        { "sections outside the range", { { 0, 1 }, { 5, 1 } }, { 2, 3 }, {} },
        { "only the sections reaching into the range", { { 0, 1 }, { 2, 2 }, { 6, 1 } }, { 1.5, 5 }, { 2 } },
        { "a long earlier section shows where later ones leave a gap", { { 0, 10 }, { 2, 1 }, { 4, 1 } },
            { 1, 6 }, { 4, 2, 0 } },
    };
    // Sections are answered from the front to the back. In the last case those at 4 and 2 come
    // first, and the one from 0 to 10 follows because it shows between 1 and 2, 3 and 4, and 5 and
    // 6.
    for (const Case& c : cases) {
        auto sequence = sequenceWith(c.spans);
        EXPECT_EQ(positionsOf(sequence->audioSectionsSelectableInBeatRange(c.range)), c.expected) << c.name;
    }
}

TEST_F(LoopSequenceTest, ChecksReportBrokenInvariants)
{
    // The spans 0 to 1 and 1 to 2 only touch. An end equal to the next start is not an overlap, so
    // the check stays silent.
    auto sound = sequenceWith({ { 0, 1 }, { 1, 1 } });
    sound->validate();
    sound->validateOwners();
    sound->validateSelection();
    EXPECT_TRUE(assertions.empty());

    // Here 0 to 2 runs into the object starting at 1. The check reports this through the assertion
    // handler, which the fixture records, and does not throw.
    auto overlapping = sequenceWith({ { 0, 2 }, { 1, 1 } });
    overlapping->validate();
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].file, "Pyrolith/Frameworks/Document/Sources/LoopSequence");
    EXPECT_EQ(assertions[0].description, "Invalid parameter not satisfying: result == numberOfObjects()");

    // A plain list owns nothing and does not hear of later selection.
    assertions.clear();
    auto list = std::make_shared<LoopSequence>();
    // Set before the object is appended, so that the object keeps the first sequence as its owner.
    list->setIsPrimaryOwner(false);
    list->appendObject(sound->objectAtIndex(0));
    list->validateOwners();
    // The selection is counted by the owner, so the list holds a selected object that its own
    // count does not include. The owner check accounts for the first report and this mismatch for
    // the second.
    sound->objectAtIndex(0)->setSelected(true);
    list->validateSelection();
    ASSERT_EQ(assertions.size(), 2u);
    EXPECT_EQ(assertions[1].description,
        "Invalid parameter not satisfying: selectedCount == expectedNumberOfSelectedObjects");
}

TEST_F(LoopSequenceTest, DescriptionListsCountsAndObjects)
{
    auto sequence = sequenceWith({ { 0, 1 } });
    sequence->selectAllObjects();
    const QString text = sequence->description();
    // Only the beginning is compared, because what follows the bracket is the object's own
    // description.
    EXPECT_TRUE(text.startsWith(QStringLiteral("#objects=1, #selected=1\n\tobject 0: <")))
        << text.toStdString();
}
