// The model's lists: patterns, and one mixer-object list holding every audio track, then every
// send bus, then every output bus, with a refusal that leaves the list as it was.

#include "CAudioTrack.h"
#include "CLoopModel.h"
#include "COutputBus.h"
#include "CPattern.h"
#include "CSendBus.h"
#include "CSequence.h"

#include <CException.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using loop::CLoopModel;
using loop::CLoopModelRef;
using loop::CRowRef;

namespace
{

// Every call builds a new object, so two calls give two distinct rows. The three makers share one
// signature, which lets the validation cases store them as plain function pointers.
CRowRef track()
{
    return CRowRef(new loop::CAudioTrack());
}
CRowRef send()
{
    return CRowRef(new loop::CSendBus());
}
CRowRef output()
{
    return CRowRef(new loop::COutputBus());
}

// The list as letters: R row, S send bus, O output bus.
std::string layout(const CLoopModel& model)
{
    // The type number, cut to its low two bits, picks the letter: 1 gives R, 2 gives S, 3 gives O.
    // Type 0 shows as a question mark, and so would 4, since 4 & 3 is 0.
    std::string text;
    for (std::uint32_t index = 0; index < model.numberOfMixerObjects(); ++index)
        text += "?RSO"[model.mixerObjectAtIndex(index)->mixerObjectType() & 3];
    return text;
}

// The message of the core exception call raises; "" when it raises none.
std::string messageOf(const std::function<void()>& call)
{
    // Only the core exception type is caught. Anything else leaves this helper and fails the test,
    // so a case can't pass on an unrelated error.
    try {
        call();
    } catch (const rurize::CException& error) {
        EXPECT_EQ(error.getType(), 1u);
        return error.getMessage();
    }
    // The empty string lets a table use one error column for both outcomes: a case that must
    // succeed simply expects "".
    return {};
}

// The five objects start outside the model. The test's own references keep them alive after a
// removal, so their model link and reference counts can still be read.
struct ListModel {
    CLoopModelRef model { new CLoopModel() };
    CRowRef a = track(), b = track(), s1 = send(), s2 = send(), o = output();
};

} // namespace

TEST(ModelList, InsertionsKeepTheKindsInOrder)
{
    ListModel m;
    m.model->appendRow(m.a);
    m.model->appendRow(m.b);
    m.model->appendOutputBus(m.o);
    EXPECT_EQ(layout(*m.model), "RRO");

    // Insertions take an index within the kind, while indexOfMixerObject answers a place in the
    // whole list. With two rows ahead, send index 0 lands at 2 and send index 1 at 3, which pushes
    // the output bus from 2 to 4.
    m.model->insertSendBus(m.s1, 0);
    EXPECT_EQ(m.model->indexOfMixerObject(m.s1.get()), 2u) << "the first send bus goes right after the rows";
    m.model->insertSendBus(m.s2, 1);
    EXPECT_EQ(m.model->indexOfMixerObject(m.s2.get()), 3u);
    EXPECT_EQ(m.model->indexOfMixerObject(m.o.get()), 4u) << "the output bus stays last";
    EXPECT_NO_THROW(m.model->validateMixerObjects());

    EXPECT_EQ(m.model->numberOfRows(), 2u);
    EXPECT_EQ(m.model->numberOfSendBusses(), 2u);
    EXPECT_EQ(m.model->numberOfOutputBusses(), 1u);
    EXPECT_EQ(m.model->sendBusAtIndex(1), m.s2);
    EXPECT_EQ(m.model->outputBusAtIndex(0), m.o);
    EXPECT_EQ(m.model->indexOfSendBus(m.s2.get()), 1u);
    EXPECT_EQ(m.model->indexOfOutputBus(m.o.get()), 0u);
    EXPECT_EQ(m.model->indexOfRow(m.b.get()), 1u);
    // An object of another kind is answered with the count of the kind asked for, here 2 send
    // buses. A caller has to compare the result with the count before using it as an index.
    EXPECT_EQ(m.model->indexOfSendBus(m.a.get()), 2u) << "a row is no send bus";
    EXPECT_EQ(m.a->model(), m.model.get());

    // Removing a bus answers its kind index and unlinks it.
    EXPECT_EQ(m.model->removeSendBus(m.s2.get()), 1u);
    EXPECT_EQ(m.s2->model(), nullptr);
    EXPECT_EQ(m.model->removeOutputBus(m.o.get()), 0u);
    EXPECT_EQ(m.model->removeRow(m.b.get()), 1u);
    EXPECT_EQ(layout(*m.model), "RS");
}

TEST(ModelList, EmptyKindsTakeOnlyIndexZeroAtTheirPlace)
{
    // The before step builds the starting list and the insert step is the one judged. An empty
    // error means it must succeed; otherwise layoutAfter is the list as before left it.
    struct Case {
        const char* name;
        std::function<void(ListModel&)> before;
        std::function<void(ListModel&)> insert;
        std::string layoutAfter;
        std::string error;
    };
    const Case cases[] = {
        { "row into buses only goes to the front", [](ListModel& m) { m.model->appendOutputBus(m.o); },
            [](ListModel& m) { m.model->insertRow(m.a, 0); }, "RO", "" },
        { "send bus into rows only goes last", [](ListModel& m) { m.model->appendRow(m.a); },
            [](ListModel& m) { m.model->insertSendBus(m.s1, 0); }, "RS", "" },
        { "send bus before the output buses", [](ListModel& m) { m.model->appendOutputBus(m.o); },
            [](ListModel& m) { m.model->insertSendBus(m.s1, 0); }, "SO", "" },
        { "output bus into an empty list", [](ListModel&) {},
            [](ListModel& m) { m.model->insertOutputBus(m.o, 0); }, "O", "" },
        { "send bus at kind index 1 of none", [](ListModel& m) { m.model->appendRow(m.a); },
            [](ListModel& m) { m.model->insertSendBus(m.s1, 1); }, "R",
            "trying to insert a send bus in the wrong place" },
        { "row at kind index 1 of none", [](ListModel& m) { m.model->appendOutputBus(m.o); },
            [](ListModel& m) { m.model->insertRow(m.a, 1); }, "O",
            "trying to insert a row in the wrong place" },
        { "output at kind index 1 of none", [](ListModel&) {},
            [](ListModel& m) { m.model->insertOutputBus(m.o, 1); }, "",
            "trying to insert an output in the wrong place" },
        { "an empty reference", [](ListModel& m) { m.model->appendRow(m.a); },
            [](ListModel& m) { m.model->insertRow(CRowRef(), 0); }, "R",
            "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE" },
        { "removing a bus that is not there", [](ListModel& m) { m.model->appendSendBus(m.s1); },
            [](ListModel& m) { m.model->removeSendBus(m.s2.get()); }, "S", "mixer object doesn't exist" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListModel m;
        c.before(m);
        // The counts are read after the before step, so references taken while setting up are
        // already included and only the judged call can change them.
        const auto counts = [&m] {
            return std::vector<std::int32_t> { m.a->getRefCount(), m.b->getRefCount(), m.s1->getRefCount(),
                m.s2->getRefCount(), m.o->getRefCount() };
        };
        const std::vector<std::int32_t> before = counts();
        EXPECT_EQ(messageOf([&] { c.insert(m); }), c.error);
        EXPECT_EQ(layout(*m.model), c.layoutAfter);
        // Counts are compared for refused calls only, because an accepted insertion may add a
        // reference of its own.
        if (!c.error.empty()) {
            EXPECT_EQ(counts(), before) << "a refusal takes and releases nothing";
        }
    }
}

TEST(ModelList, ListQueriesOnMissingKinds)
{
    ListModel m;
    // The type numbers are 1 for rows, 2 for send buses and 3 for output buses. On an empty list
    // the first index and the insertion point are both 0, but asking for a last index raises, as
    // no number could stand for it.
    EXPECT_FALSE(m.model->hasMixerObjectOfType(1));
    EXPECT_EQ(m.model->firstIndexOfType(2), 0u);
    EXPECT_EQ(messageOf([&] { m.model->lastIndexOfType(1); }),
        "can't find last item of this type (or any for that matter)");
    EXPECT_EQ(m.model->insertionPointForType(3), 0u);
    EXPECT_EQ(messageOf([&] { m.model->insertionPointForType(4); }),
        "trying to find insertion point for unknown MixerObjectType");

    m.model->appendOutputBus(m.o);
    EXPECT_EQ(m.model->numberOfRows(), 0u);
    EXPECT_FALSE(m.model->rowAtIndex(0)) << "out of range answers the empty reference";
    // The answer 0 here means absent, because there are no send buses at all. The same 0 would be
    // a real index if one existed, so the number alone doesn't tell the two apart.
    EXPECT_EQ(m.model->indexOfSendBus(m.s1.get()), 0u) << "absent: the kind's count";
    m.model->insertRow(m.a, 0);
    m.model->appendRow(m.b);
    // The list is now row, row, output. Sends would go in at 2, after the rows and before the
    // output bus, and a further row goes to the same place because there are no sends between
    // them.
    EXPECT_EQ(m.model->insertionPointForType(2), 2u) << "after the rows";
    EXPECT_EQ(m.model->insertionPointForType(1), 2u);
    EXPECT_EQ(m.model->lastIndexOfType(1), 1u);
    // Three objects fill indexes 0 to 2, so 3 is the first index past the end and gives an empty
    // reference, not an exception.
    EXPECT_FALSE(m.model->mixerObjectAtIndex(3));
}

TEST(ModelList, ValidationFindsEachKindOutOfPlace)
{
    struct Case {
        // Makers are stored in place of finished objects so that objects are created only when a
        // case runs. The lambda in the last case captures nothing, which is what allows it to
        // convert to this pointer type.
        std::vector<CRowRef (*)()> objects;
        std::string error;
    };
    const Case cases[] = {
        { {}, "" },
        { { track, send, send, output, output }, "" },
        { { send, track }, "Mixer objects: row is in the wrong place" },
        { { output, track }, "Mixer objects: row is in the wrong place" },
        { { output, send }, "Mixer objects: send is in the wrong place" },
        { { track, [] { return CRowRef(new loop::CRow()); } }, "Mixer objects: unknown type in list" },
    };
    for (const Case& c : cases) {
        ListModel m;
        // Appended through the plain list, which keeps no order of its own.
        for (auto make : c.objects)
            m.model->appendMixerObject(make());
        // The trace is set once the list is filled, so a failure names the case by its letters,
        // such as SR for a send bus ahead of a row.
        SCOPED_TRACE(layout(*m.model));
        EXPECT_EQ(messageOf([&] { m.model->validateMixerObjects(); }), c.error);
    }
}

TEST(ModelList, PatternsAreFoundByIndexIdentityAndName)
{
    CLoopModelRef model(new CLoopModel());
    const loop::CPatternRef main(new loop::CPattern("Main"));
    const loop::CPatternRef verse(new loop::CPattern("Verse"));
    // It shares the name Main but is never added, so it separates lookup by identity from lookup
    // by name.
    const loop::CPatternRef stranger(new loop::CPattern("Main"));
    EXPECT_FALSE(model->mainPattern());
    model->appendPattern(verse);
    model->insertPattern(main, 0);
    // The main pattern is whichever one stands at index 0. Verse was appended first, then moved to
    // 1 by the insertion, and it becomes the main pattern once Main is removed.
    EXPECT_EQ(model->mainPattern(), main);
    EXPECT_EQ(main->model(), model.get());
    EXPECT_EQ(model->patternWithName("Verse"), verse);
    EXPECT_FALSE(model->patternWithName("Chorus"));
    EXPECT_FALSE(model->patternAtIndex(2));
    // An absent pattern is answered with the count, 2, although a pattern of equal name is in the
    // list. Removing it raises instead.
    EXPECT_EQ(model->indexOfPattern(stranger.get()), 2u);
    EXPECT_EQ(messageOf([&] { model->removePattern(stranger.get()); }), "pattern doesn't exist");
    EXPECT_EQ(model->removePattern(main.get()), 0u);
    EXPECT_EQ(main->model(), nullptr);
    EXPECT_EQ(model->mainPattern(), verse);
}

TEST(ModelList, SpecialRowsAndSequencesAreLinkedOutsideTheList)
{
    CLoopModelRef model(new CLoopModel());
    const CRowRef master(new loop::CRow());
    model->setMasterRow(master);
    const loop::CSequenceRef patterns(new loop::CSequence());
    model->setPatternSequence(patterns);
    // Setting the master row or the pattern sequence links it back to the model but adds nothing
    // to the mixer-object list, so the count stays 0 and list indexes don't shift.
    EXPECT_EQ(master->model(), model.get());
    EXPECT_EQ(patterns->model(), model.get());
    EXPECT_EQ(model->numberOfMixerObjects(), 0u);
    EXPECT_EQ(messageOf([&] { model->setMovieAudioRow(CRowRef()); }),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");

    // A child that outlives its model is unlinked, not left dangling.
    model = CLoopModelRef();
    // This can be read only because the test still holds its own reference to each child after the
    // model's last one is gone.
    EXPECT_EQ(master->model(), nullptr);
    EXPECT_EQ(patterns->model(), nullptr);
}

TEST(ModelList, TheStartTimecodeIsACopyThroughItsArchivedText)
{
    CLoopModelRef model(new CLoopModel());
    ASSERT_NE(model->startTimecode(), nullptr);
    EXPECT_TRUE(model->startTimecode()->isDropFrame());
    // A new model starts at frame 0 with drop-frame counting at 30000/1001, about 29.97 frames a
    // second. That rate has no exact binary value, hence the tolerance; 25.0 below is exact and is
    // compared directly.
    EXPECT_NEAR(model->startTimecode()->getRate(), 30000.0 / 1001.0, 1e-9);
    EXPECT_EQ(model->startTimecode()->getFrameNumber(), 0);

    TimeCode at25(25.0, false);
    // At 25 frames a second, 90000 frames are 3600 seconds, or one hour.
    at25.setFrameNumber(90000);
    model->setStartTimecode(at25);
    EXPECT_EQ(model->startTimecode()->getRate(), 25.0);
    EXPECT_EQ(model->startTimecode()->getFrameNumber(), 90000);
    EXPECT_FALSE(model->startTimecode()->isDropFrame());
    model->invalidateTimeCode();
    // After invalidation the getter answers null, so code that reads the start timecode has to
    // check for it.
    EXPECT_EQ(model->startTimecode(), nullptr);
}
