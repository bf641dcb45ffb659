// What windows and the playback framework ask of a model: objects by name, partial name, kind
// and place, the selection with the master row, audibility from solo and mute, temporary
// envelope points around selected sections, and tempo and loop changes handed over by another
// thread.

#include "DocumentTestSupport.h"

#include "AudioTrack.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopEffect.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "OutputBus.h"
#include "RowInstance.h"
#include "SendBus.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QThread>

#include <map>
#include <string>
#include <thread>

using namespace doctest;

namespace
{

class QueriesTest : public DocumentTest
{
protected:
    // The base fixture is set up first, and the defaults are initialized before a test body
    // creates its first model.
    void SetUp() override
    {
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
    }

    // Rows, send buses and output buses by the names given, in that order; the new document's
    // output bus stays first of the output buses.
    std::shared_ptr<LoopModel> modelWith(const std::vector<const char*>& rows,
        const std::vector<const char*>& sends, const std::vector<const char*>& outputs = {})
    {
        // Each object is inserted at the current count of its kind, read again on every pass, so
        // it goes to the end. Outputs named by the caller therefore start at output index 1,
        // behind the bus a new model already has.
        auto model = std::make_shared<LoopModel>();
        for (const char* name : rows)
            model->createRowWithName(QString::fromLatin1(name), model->numberOfRows());
        for (const char* name : sends)
            model->createSendBusWithName(QString::fromLatin1(name), model->numberOfSendBusses());
        for (const char* name : outputs)
            model->createOutputBusWithName(QString::fromLatin1(name), model->numberOfOutputBusses());
        return model;
    }
};

// Main-thread work queued from other threads needs the application object and its event loop.
void ensureApplication()
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application does; static storage ensures that. The object is built on the first call only,
    // and Qt treats the thread that builds it as the main thread, so this has to be called from
    // the test's own thread.
    static int argc = 1;
    static char name[] = "ModelQueriesTests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
}

// The tempo the model was last given (its value as read follows the tempo envelope).
float givenTempo(const LoopModel& model)
{
    // Reads the parameter behind the tempo envelope directly, so the envelope's points have no
    // part in the number compared.
    return model.tempoEnvelope()->parameter()->parameterRef()->value();
}

// A missing object becomes "(none)", so the tables can expect a failed lookup as text and a
// failure prints names in place of pointers.
std::string nameOf(const std::shared_ptr<LoopRow>& object)
{
    return object ? object->name().toStdString() : "(none)";
}

} // namespace

TEST_F(QueriesTest, NamesAreFoundExactlyAndTheFirstOfEqualNamesWins)
{
    const auto model = modelWith({ "Kick", "Snare", "Kick" }, { "Reverb" }, { "Stems" });
    for (const char* name : { "Main", "Verse", "Verse" })
        model->createPattern(QString::fromLatin1(name), model->numberOfPatterns());

    // Two rows are called Kick, at 0 and 2, and two patterns Verse, at 1 and 2. Comparing with the
    // object at the lower index shows which one was chosen, which comparing names could not.
    EXPECT_EQ(model->rowWithName("Kick"), model->rowAtIndex(0));
    EXPECT_EQ(model->patternWithName("Verse"), model->patternAtIndex(1));
    EXPECT_EQ(model->mixerObjectWithName("Kick"), model->rowAtIndex(0));

    struct Case {
        const char* name;
        // Each field holds the name that lookup must find. The mixer-object lookup covers all
        // three kinds, so Reverb is expected there and among the sends but not among the rows.
        std::string row, mixerObject, send, output;
    };
    const Case cases[] = {
        { "Snare", "Snare", "Snare", "(none)", "(none)" },
        { "snare", "(none)", "(none)", "(none)", "(none)" }, // case counts
        { "Reverb", "(none)", "Reverb", "Reverb", "(none)" },
        { "Stems", "(none)", "Stems", "(none)", "Stems" },
        { "Rev", "(none)", "(none)", "(none)", "(none)" }, // no partial matches
        { "", "(none)", "(none)", "(none)", "(none)" },
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(nameOf(model->rowWithName(name)), c.row) << c.name;
        EXPECT_EQ(nameOf(model->mixerObjectWithName(name)), c.mixerObject) << c.name;
        EXPECT_EQ(nameOf(model->sendBusWithName(name)), c.send) << c.name;
        EXPECT_EQ(nameOf(model->outputBusWithName(name)), c.output) << c.name;
    }
    EXPECT_EQ(model->patternWithName("verse"), nullptr);
    EXPECT_TRUE(assertions.empty());
}

TEST_F(QueriesTest, APartialNameFindsTheExactPatternElseTheSmallestNameAfterItButNeverTheMain)
{
    const auto model = std::make_shared<LoopModel>();
    model->createPattern(QStringLiteral("Main"), 0);
    // With the main pattern alone, even its exact name finds nothing: it is left out of the
    // search, not merely ranked last.
    EXPECT_EQ(model->patternByPartialPatternName("Main"), nullptr) << "only the main pattern";
    for (const char* name : { "Verse", "Chorus B", "Chorus" })
        model->createPattern(QString::fromLatin1(name), model->numberOfPatterns());

    // The patterns apart from Main, in name order, are Chorus, Chorus B and Verse. "Chorus A"
    // sorts after Chorus, so Chorus B is next; "Main" sorts after both and gives Verse; the empty
    // text sorts before all and gives Chorus. The text needn't be a prefix of the name found.
    const std::pair<const char*, const char*> cases[] = {
        { "chorus", "Chorus" }, // the exact name, ignoring case, although Chorus B comes first
        { "Ch", "Chorus" }, // the smallest name after it
        { "Chorus A", "Chorus B" }, { "Main", "Verse" }, // never the main pattern
        { "", "Chorus" }, { "Zz", nullptr }, // after every name
    };
    for (const auto& [partial, expected] : cases) {
        const auto found = model->patternByPartialPatternName(QString::fromLatin1(partial));
        EXPECT_EQ(found ? found->name().toStdString() : "(none)", expected ? expected : "(none)") << partial;
    }

    // Among equal names the earlier pattern wins.
    model->createPattern(QStringLiteral("Verse"), model->numberOfPatterns());
    // Verse now stands at 1 and 4. "Tag" sorts after both Chorus names, so the two Verse patterns
    // tie, and the one at 1 is expected.
    EXPECT_EQ(model->patternByPartialPatternName("Tag"), model->patternAtIndex(1));
}

TEST_F(QueriesTest, KindsAndTheTracksCollectionListTracksThenSendsThenOutputs)
{
    const auto model = modelWith({ "T1", "T2" }, { "Reverb" });
    ASSERT_EQ(model->numberOfOutputBusses(), 1u);
    const auto send = model->sendBusAtIndex(0);
    const auto output = model->outputBusAtIndex(0);

    // Two rows, one send bus and the output bus of a new model make four.
    EXPECT_EQ(model->countOfTracks(), 4u);
    const std::shared_ptr<LoopRow> expected[] = { model->rowAtIndex(0), model->rowAtIndex(1), send, output };
    for (std::uint32_t index = 0; index < 4; ++index)
        EXPECT_EQ(model->objectInTracksAtIndex(index), expected[index]) << index;
    // Index 4 equals the count, the first one out of range. Here that raises a range exception, so
    // a caller must check the count first.
    try {
        model->objectInTracksAtIndex(4);
        ADD_FAILURE() << "no error past the end";
    } catch (const Foundation::Exception& error) {
        EXPECT_EQ(error.name(), Foundation::NSRangeException);
        EXPECT_EQ(error.reason(), "track index too big!");
    }

    // The typed form counts only objects of the class asked for: SendBus 0 is the object at place
    // 2 of the whole list. Asked for LoopRow it counts every mixer object, so its indexes match
    // the untyped ones.
    EXPECT_EQ(model->mixerObjectAtIndex<AudioTrack>(1), model->rowAtIndex(1));
    EXPECT_EQ(model->mixerObjectAtIndex<SendBus>(0), send);
    EXPECT_EQ(model->mixerObjectAtIndex<OutputBus>(0), output);
    EXPECT_EQ(model->mixerObjectAtIndex<LoopRow>(2), model->mixerObjectAtIndex(2));
    EXPECT_EQ(model->numberOfMixerObjectsOfClass<AudioTrack>(), 2u);
    EXPECT_EQ(model->numberOfMixerObjectsOfClass<SendBus>(), 1u);
    EXPECT_EQ(model->numberOfMixerObjectsOfClass<OutputBus>(), 1u);
    EXPECT_EQ(model->numberOfMixerObjectsOfClass<LoopRow>(), model->numberOfMixerObjects());
    // The type index is the place within the object's own kind. The send bus is at 2 in the whole
    // list and the output bus at 3, yet both answer 0.
    EXPECT_EQ(model->typeIndexOfMixerObject(model->rowAtIndex(1).get()), 1u);
    EXPECT_EQ(model->typeIndexOfMixerObject(send.get()), 0u);
    EXPECT_EQ(model->typeIndexOfMixerObject(output.get()), 0u);

    // Send buses as a collection.
    model->insertObject(std::make_shared<SendBus>(QStringLiteral("Delay")), 0);
    // Delay went in at send index 0 and moved Reverb to 1, so removing index 1 takes Reverb out
    // and leaves Delay.
    EXPECT_EQ(model->sendBusNames(), QStringList({ "Delay", "Reverb" }));
    model->removeObjectFromSendBussesAtIndex(1);
    EXPECT_EQ(model->sendBusNames(), QStringList({ "Delay" }));
    EXPECT_EQ(modelWith({}, {})->sendBusNames(), QStringList());
}

TEST_F(QueriesTest, TheHighestOutputJackIsOnePastTheLastChannelOfAnyOutputBus)
{
    const auto model = modelWith({}, {}, { "Stems" });
    const auto first = std::static_pointer_cast<OutputBus>(model->outputBusAtIndex(0));
    const auto second = std::static_pointer_cast<OutputBus>(model->outputBusAtIndex(1));
    // The first bus covers two channels from 4, so one past its last is 4 + 2 = 6. The second
    // gives 0 + 2 = 2. The larger number wins although its bus comes first in the list.
    first->setBaseChannel(4);
    first->setNumberOfChannels(2);
    second->setBaseChannel(0);
    second->setNumberOfChannels(2);
    EXPECT_EQ(model->highestOutputJackUsed(), 6);

    model->removeOutputBus(second);
    model->removeOutputBus(first);
    ASSERT_EQ(model->numberOfOutputBusses(), 0u);
    // With no output bus the answer is -1, which can't be confused with a jack number; callers
    // have to handle it before using it as a count.
    EXPECT_EQ(model->highestOutputJackUsed(), -1);
}

TEST_F(QueriesTest, TheMasterRowCountsAsFollowingTheLastMixerObject)
{
    const auto model = modelWith({ "T1", "T2" }, { "Reverb" });
    const auto master = model->masterRow();
    const auto t2 = model->rowAtIndex(1);
    const auto send = model->sendBusAtIndex(0);

    struct Case {
        // The three flags say which of the objects are selected. An empty first or last pointer
        // means that nothing is.
        bool t2, send, master;
        std::shared_ptr<LoopRow> first, last;
        bool mixedKinds;
    };
    // With T2 and the master row selected, T2 is first and the master row last, yet the kinds
    // don't count as mixed. T2 with the send bus does count as mixed.
    const Case cases[] = {
        { false, false, false, nullptr, nullptr, false },
        { false, false, true, master, master, false },
        { true, false, true, t2, master, false },
        { true, true, false, t2, send, true },
        { false, true, false, send, send, false },
    };
    // All three flags are set on every pass, so no selection is carried over from the case before.
    for (const Case& c : cases) {
        t2->setSelected(c.t2);
        send->setSelected(c.send);
        master->setSelected(c.master);
        EXPECT_EQ(model->firstSelectedMixerObject(), c.first);
        EXPECT_EQ(model->lastSelectedMixerObject(), c.last);
        EXPECT_EQ(model->multipleSelectedMixerObjectTypes(), c.mixedKinds);
        // The expected list is built from the selection flags in list order, row before send bus.
        // The master row is left out on purpose, even in the cases where it is selected.
        std::vector<std::shared_ptr<LoopRow>> all;
        for (const std::shared_ptr<LoopRow>& object : std::vector<std::shared_ptr<LoopRow>> { t2, send })
            if (object->selected())
                all.push_back(object);
        EXPECT_EQ(model->allSelectedMixerObjects(), all) << "never the master row";
    }

    // The last case left only the send bus selected, so T2 is selected again here to have one
    // object of each kind.
    t2->setSelected(true);
    EXPECT_EQ(model->firstSelectedRow(), t2);
    EXPECT_EQ(model->lastSelectedSendBus(), send);
    // Clearing the rows leaves the send bus selected. Clearing all mixer objects takes the send
    // bus too, but not the master row.
    model->deselectAllRows();
    EXPECT_EQ(model->lastSelectedRow(), nullptr);
    EXPECT_TRUE(send->selected());
    master->setSelected(true);
    model->deselectAllMixerObjects();
    EXPECT_EQ(model->firstSelectedSendBus(), nullptr);
    EXPECT_EQ(model->firstSelectedMixerObject(), master) << "the master row keeps its selection";
}

TEST_F(QueriesTest, SoloAndMuteDecideWhatIsAudible)
{
    // Rows T1..T3 and send buses B1, B2 play into the master output O1; T3 plays into O2.
    // T1 and T2 feed B1 through sends; B1 feeds B2.
    const auto model = modelWith({ "T1", "T2", "T3" }, { "B1", "B2" }, { "O2" });
    // Objects are reached by name from here on, so the cases can list plain names. The output bus
    // a new model brings is also entered as O1, whatever its own name, and so may stand in the map
    // twice; setting it twice does no harm.
    std::map<std::string, std::shared_ptr<LoopRow>> objects;
    for (std::uint32_t index = 0; index < model->numberOfMixerObjects(); ++index) {
        const auto object = model->mixerObjectAtIndex(index);
        objects[object->name().toStdString()] = object;
    }
    objects["O1"] = model->outputBusAtIndex(0);
    std::static_pointer_cast<AudioTrack>(objects["T3"])
        ->setOutputBus(static_cast<OutputBus*>(objects["O2"].get()));
    // Each row gets its own send effect, and both point at the same B1. The effect on B1 makes a
    // chain of two buses, needed to show how far a solo reaches.
    for (const char* row : { "T1", "T2" })
        objects[row]->insertEffect(std::make_shared<LoopSendEffect>(objects["B1"].get()), 0);
    objects["B1"]->insertEffect(std::make_shared<LoopSendEffect>(objects["B2"].get()), 0);

    const char* const order[] = { "T1", "T2", "T3", "B1", "B2", "O1", "O2" };
    struct Case {
        // Soloed and muted hold keys of the map above; audible joins the expected names with
        // single spaces.
        const char* what;
        std::vector<const char*> soloed, muted;
        std::string audible; // in the order above
    };
    // With B1 soloed, what feeds it and what it feeds both stay audible: T2, B2 and O1, but not
    // T1, which is muted. If B1 is muted as well, nothing is left, not even the rows that feed it.
    // Soloing O2 keeps T3, the one row that plays into it.
    const Case cases[] = {
        { "nothing soloed", {}, { "T2", "O2" }, "T1 T3 B1 B2 O1" },
        // A soloed row reaches the send buses it feeds, not what they feed in turn.
        { "a soloed muted track", { "T1", "T2" }, { "T1" }, "T2 B1 O1" },
        { "a soloed track, its bus muted", { "T2" }, { "O1" }, "T2 B1" },
        { "a soloed output bus", { "O2" }, {}, "T3 O2" },
        { "a soloed send bus fed by a muted row", { "B1" }, { "T1" }, "T2 B1 B2 O1" },
        { "a soloed muted send bus", { "B1" }, { "B1" }, "" },
        { "everything muted", {}, { "T1", "T2", "T3", "B1", "B2", "O1", "O2" }, "" },
    };
    for (const Case& c : cases) {
        // Parameter 2 is mute and parameter 3 is solo. Both are cleared and every object is marked
        // audible before each case, so a silent object in the result can't be a leftover from the
        // last one.
        for (auto& [name, object] : objects) {
            object->setParameterValue(2, 0.0f);
            object->setParameterValue(3, 0.0f);
            object->setIsAudible(true);
        }
        for (const char* name : c.soloed)
            objects[name]->setParameterValue(3, 1.0f);
        for (const char* name : c.muted)
            objects[name]->setParameterValue(2, 1.0f);
        model->determineAudibleRows();
        std::string audible;
        // The names are collected in the fixed order, not the map's, which would sort the buses
        // ahead of the tracks and not match the expected text.
        for (const char* name : order)
            if (objects[name]->isAudible())
                audible += (audible.empty() ? "" : " ") + std::string(name);
        EXPECT_EQ(audible, c.audible) << c.what;
    }
}

TEST_F(QueriesTest, TemporaryPointsKeepTheEnvelopeWhereTheValuesAroundASelectedEdgeDiffer)
{
    const auto model = modelWith({ "T1" }, {});
    model->createPattern(QStringLiteral("Main"), 0);
    const auto rows = model->mainSequence()->rowInstanceAtIndex(0);
    const auto section = std::make_shared<TestSection>(4.0, nullptr); // beats 4 to 5
    rows->addObject(section);

    // Points at 0, 4, 5 and 9 with values a, b, c, d: the start edge (4) sees a and c around it,
    // the end edge (5) sees b and d.
    struct Case {
        const char* what;
        float a, b, c, d;
        bool selected;
        // Lists the positions where a temporary point must appear, in envelope order; an empty
        // list means the envelope stays as it was.
        std::vector<double> temporaryAt;
    };
    // In the second case 0.2 and 0.3 around beat 4 differ while both values around beat 5 are 0.5,
    // so only 4.0 gets a point. The last case repeats the values of the first but leaves the
    // section unselected, so the selection alone accounts for the difference.
    const Case cases[] = {
        { "both edges differ", 0.2f, 0.5f, 0.8f, 0.1f, true, { 4.0, 5.0 } },
        { "only the start differs", 0.2f, 0.5f, 0.3f, 0.5f, true, { 4.0 } },
        { "only the end differs", 0.2f, 0.5f, 0.2f, 0.1f, true, { 5.0 } },
        { "nothing differs", 0.2f, 0.5f, 0.2f, 0.5f, true, {} },
        { "not selected", 0.2f, 0.5f, 0.8f, 0.1f, false, {} },
    };
    for (const Case& c : cases) {
        // A new envelope for every case keeps temporary points from piling up; the section and its
        // row instance are shared, with only the selection changing.
        const auto envelope = std::make_shared<Envelope>();
        for (const auto& [position, value] : { std::pair { 0.0, c.a }, std::pair { 4.0, c.b },
                 std::pair { 5.0, c.c }, std::pair { 9.0, c.d } })
            envelope->addObject(std::make_shared<EnvelopePoint>(position, 0, value));
        section->setSelected(c.selected);
        model->addTemporaryPointsToPreserveTimelineForEnvelope(envelope, rows);

        std::vector<double> temporaryAt;
        for (std::uint32_t index = 0; index < envelope->numberOfEnvelopePoints(); ++index) {
            const auto point = envelope->envelopePointAtIndex(index);
            if (point->isTemporary()) {
                temporaryAt.push_back(point->position());
                // A temporary point doubles the edge's own point.
                const double edge = point->position();
                // The copy carries the value of the point it doubles: b at beat 4, c at beat 5.
                // The positions can be compared exactly because 4.0 and 5.0 are exact in binary.
                EXPECT_EQ(point->value(), edge == 4.0 ? c.b : c.c) << c.what;
            }
        }
        EXPECT_EQ(temporaryAt, c.temporaryAt) << c.what;
        // The four original points must all still be there, so the total is 4 plus the temporary
        // ones, for example 6 when both edges differ.
        EXPECT_EQ(envelope->numberOfEnvelopePoints(), 4 + c.temporaryAt.size()) << c.what;
        EXPECT_TRUE(assertions.empty()) << c.what;
    }

    // Without a point at the section's start: reported, and nothing is inserted.
    const auto envelope = std::make_shared<Envelope>();
    // The section starts at beat 4, and this envelope has points only at 0, 5 and 9.
    for (const double position : { 0.0, 5.0, 9.0 })
        envelope->addObject(std::make_shared<EnvelopePoint>(position, 0, float(position / 10.0)));
    section->setSelected(true);
    model->addTemporaryPointsToPreserveTimelineForEnvelope(envelope, rows);
    EXPECT_EQ(envelope->numberOfEnvelopePoints(), 3u);
    // The loop above ended with no assertion recorded, so the single one here must come from this
    // call. ASSERT is used because the next line reads the first entry.
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_NE(assertions[0].description.find("startPoint"), std::string::npos);
}

TEST_F(QueriesTest, TempoAndLoopChangesFromAnotherThreadReachTheModelOnlyOnTheMainThread)
{
    // The application must exist before the other thread queues its work, and the observer below
    // also asks it which thread is the main one.
    ensureApplication();
    auto model = modelWith({}, {});
    // The starting values are set before the observers are added, so notifications from this setup
    // aren't counted.
    model->setTempo(100.0f);
    model->setLoopRange({ 0.0, 4.0 });
    model->setLoopTransport(false);
    std::map<QString, int> posted;
    std::vector<bool> onMainThread;
    std::vector<const void*> senders;
    // The observer captures the three containers by reference, so it has to be removed before they
    // go out of scope at the end of the test.
    for (const QString& name : { kTempoDidChangeNotification, kDidToggleZodaTransportNotification })
        Foundation::NotificationCenter::defaultCenter().addObserver(
            this, name, nullptr, [&](const Foundation::Notification& note) {
                ++posted[note.name()];
                onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
                senders.push_back(note.object());
            });

    // Joining at once means that all five calls have returned before the main thread handles an
    // event. That makes the checks right after it dependable and the containers free of concurrent
    // access.
    std::thread([&model] {
        for (const float tempo : { 110.0f, 120.0f, 130.0f })
            model->setThreadsafeUITempo(tempo);
        model->setThreadsafeUILoopStatus(true, 8.0, 16.0);
        model->setThreadsafeUILoopStatus(true, 2.0, 6.0);
    }).join();
    EXPECT_EQ(givenTempo(*model), 100.0f) << "nothing changes before the main thread runs";
    EXPECT_EQ(model->loopRange(), (BeatRange { 0.0, 4.0 }));
    EXPECT_TRUE(posted.empty());

    // processEvents handles what is pending and returns without waiting, so a few turns leave room
    // for work that queues further work.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    // Of the three tempos and the two loop ranges, only the last of each is left: 130 and beats 2
    // to 6.
    EXPECT_EQ(givenTempo(*model), 130.0f);
    EXPECT_EQ(model->loopRange(), (BeatRange { 2.0, 6.0 }));
    EXPECT_TRUE(model->loopTransport());
    // Three tempo calls lead to one notification, and two loop calls to one. Changes that arrive
    // before the main thread runs are merged, so an observer can't count on seeing each value.
    EXPECT_EQ(posted[kTempoDidChangeNotification], 1);
    EXPECT_EQ(posted[kDidToggleZodaTransportNotification], 1);
    // The vectors are compared whole, so this also checks that exactly two notifications arrived
    // in total, each on the main thread and sent by this model.
    EXPECT_EQ(onMainThread, std::vector<bool>(2, true));
    EXPECT_EQ(senders, std::vector<const void*>(2, model.get()));

    // A model let go right after the call is held until the change has been made.
    std::thread([&model] { model->setThreadsafeUITempo(90.0f); }).join();
    // A weak pointer watches the model without keeping it alive. Once the test lets go, only the
    // pending change can still hold it, and after the events have run nothing may.
    std::weak_ptr<LoopModel> dropped = model;
    model.reset();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(dropped.expired());
    // The observer was registered under this test object, so one call takes it off both
    // notifications.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}
