// The tag set of one audio file: undoable setters with their notifications, the edit count, the
// transient list, sync points, position conversions and the file facts the window shows.

#include "TaggerTestSupport.h"

#include "KQMainBundle.h"

#include <LoopMarkerContainer.h>
#include <MiddleManProtocol.h>
#include <TimelineMarker.h>

#include <Foundation/Exception.h>
#include <Foundation/UndoManager.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace taggertest;

namespace
{

// The tests change a tag set and then look at four things together: the value read back, the
// document's undo stack, the edited state and the notifications posted. The undo manager belongs
// to the document and is shared by all its tag sets. endEvent() closes the current undo group and
// delivers queued notifications, so its position decides both what one undo takes back and when a
// count may be read. Most tests load a generated loop file; a tag set made by init() stands for
// one without a source.
class TagSet : public TaggerTest
{
protected:
    Foundation::UndoManager& undo() { return document->undoManager(); }
    // A one-shot: its file gives the tag set no transients.
    std::shared_ptr<KQTaggerSettings> withoutTransients(const std::string& name)
    {
        LoopDescription d;
        d.loopType = loop::BasicInfo::kOneShot;
        auto tagger = taggerFor(loopFile(name, d));
        // EXPECT and not ASSERT, since a fatal assertion returns void and cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(tagger->transients().empty());
        return tagger;
    }
};

// One row of the setter table: how to change a value, how to read it and what the change must
// announce.
struct SetterCase {
    const char* what;
    // Run twice on the same tag set when hasEqualityTest is true, so it has to pass the same value
    // on each call.
    std::function<void(KQTaggerSettings&)> set;
    // Returns text for numeric tags too, which lets one loop compare every kind of value.
    std::function<QString(const KQTaggerSettings&)> read;
    QString notification;
    QVariantMap info;
    // True when the notification waits for the end of the event: its count is 0 right after the
    // setter and 1 after endEvent(). False means it is posted inside the setter.
    bool queued;
    // False for the percent alone, where the loop leaves out the check that a repeated value is
    // ignored.
    bool hasEqualityTest;
};

QString number(int n)
{
    return QString::number(n);
}

TEST_F(TagSet, EachSetterRegistersItsUndoCountsTheEditAndAnnouncesIt)
{
    const std::string path = loopFile("Loop.aif");
    // The user info is not always the value that was set. Genre sends its index, 2 for Jazz, and
    // category and instrument share one notification that carries both, with "" for the one not
    // set. A time signature is set by tag but read as top and bottom, so tag 9 reads "12/8".
    // setValue() takes the value first and the style second.
    const std::vector<SetterCase> cases = {
        { "file name", [](auto& t) { t.setFileName("Beat One"); }, [](auto& t) { return t.fileName(); },
            KQFileNameChangedNotification, { { "FileName", "Beat One" } }, true, true },
        { "author", [](auto& t) { t.setAuthor("Ann"); }, [](auto& t) { return t.author(); },
            KQAuthorChangedNotification, { { "Author", "Ann" } }, false, true },
        { "copyright", [](auto& t) { t.setCopyright("2026 Ann"); }, [](auto& t) { return t.copyright(); },
            KQCopyrightChangedNotification, { { "Copyright", "2026 Ann" } }, false, true },
        { "comment", [](auto& t) { t.setComment("dry take"); }, [](auto& t) { return t.comment(); },
            KQCommentChangedNotification, { { "Comment", "dry take" } }, false, true },
        { "collection", [](auto& t) { t.setCollection("Basics"); }, [](auto& t) { return t.collection(); },
            KQCollectionChangedNotification, { { "Collection", "Basics" } }, false, true },
        { "theme", [](auto& t) { t.setTheme("Night"); }, [](auto& t) { return t.theme(); },
            KQThemeChangedNotification, { { "Theme", "Night" } }, false, true },
        { "key", [](auto& t) { t.setKeyType(50); }, [](auto& t) { return number(t.keyType()); },
            KQKeyChangedNotification, { { "Key", 50 } }, true, true },
        { "scale", [](auto& t) { t.setScale(2); }, [](auto& t) { return number(t.scale()); },
            KQScaleChangedNotification, { { "Scale", 2 } }, true, true },
        { "time signature", [](auto& t) { t.setTimeSignatureTag(9); },
            [](auto& t) { return number(t.timeSignatureTop()) + "/" + number(t.timeSignatureBottom()); },
            KQTimeSignatureChangedNotification, { { "Time Signature", 9 } }, true, true },
        { "file type", [](auto& t) { t.setTaggableFileType(2); },
            [](auto& t) { return number(t.taggableFileType()); }, KQFileTypeChangedNotification,
            { { "FileType", 2 } }, true, true },
        { "genre", [](auto& t) { t.setGenre("Jazz"); }, [](auto& t) { return t.genre(); },
            KQGenreChangedNotification, { { "Genre", 2 } }, true, true },
        { "category", [](auto& t) { t.setInstrumentCategory("Drums"); },
            [](auto& t) { return t.instrumentCategory(); }, KQInstrumentChangedNotification,
            { { "Instrument", "" }, { "Category", "Drums" } }, true, true },
        { "instrument", [](auto& t) { t.setInstrument("Kick"); }, [](auto& t) { return t.instrument(); },
            KQInstrumentChangedNotification, { { "Instrument", "Kick" }, { "Category", "" } }, true, true },
        { "style", [](auto& t) { t.setValue(-1, 3); }, [](auto& t) { return number(t.valueForStyle(3)); },
            KQStyleChangedNotification, { { "Value", -1 }, { "Style", 3 } }, true, true },
        { "division", [](auto& t) { t.setTransientDivision(8); },
            [](auto& t) { return number(t.transientDivision()); }, KQTransientDivisionChangedNotification,
            { { "Division", 8 } }, true, true },
        { "beats", [](auto& t) { t.setNumberOfBeats(8); }, [](auto& t) { return number(t.numberOfBeats()); },
            KQNumberOfBeatsChangedNotification, { { "Number of Beats", 8 } }, true, true },
        { "percent", [](auto& t) { t.setTransientDetectionPercent(40); },
            [](auto& t) { return number(t.transientDetectionPercent()); },
            KQTransientDetectionChangedNotification, { { "Percent", 40 } }, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto tagger = taggerFor(path);
        // Ends the event in which the file was loaded, so the edit below gets an undo group of its
        // own.
        endEvent();
        const QString before = c.read(*tagger);
        ASSERT_FALSE(tagger->isEdited());
        ASSERT_FALSE(undo().canUndo()) << "reading registers nothing";

        NotificationLog log({ c.notification, KQFileEditedNotification, KQFileClearedNotification });
        c.set(*tagger);
        const QString after = c.read(*tagger);
        EXPECT_NE(after, before);
        EXPECT_TRUE(tagger->isEdited());
        // The edited notification does not wait for the event's end, even where the setter's own
        // notification is queued.
        EXPECT_EQ(log.count(KQFileEditedNotification), 1) << "posted at once";
        EXPECT_EQ(log.count(c.notification), c.queued ? 0 : 1);
        endEvent();
        // Fatal, because the note fetched next is dereferenced.
        ASSERT_EQ(log.count(c.notification), 1);
        const auto* note = log.last(c.notification);
        // The sender is the document and not the tag set; the addresses are compared as untyped
        // pointers.
        EXPECT_EQ(note->object(), static_cast<const void*>(document.get()));
        EXPECT_EQ(note->userInfo(), c.info);

        if (c.hasEqualityTest) {
            // Runs in a later event than the first call. Had the repeat registered an undo action,
            // the single undo below would take back the repeat and leave the new value standing.
            c.set(*tagger);
            endEvent();
            EXPECT_EQ(log.count(c.notification), 1) << "the same value again is no edit";
        }
        log.clear();
        undo().undo();
        EXPECT_EQ(c.read(*tagger), before) << "undo runs the same setter with the old value";
        EXPECT_FALSE(tagger->isEdited());
        EXPECT_EQ(log.count(KQFileClearedNotification), 1);
        undo().redo();
        EXPECT_EQ(c.read(*tagger), after);
        EXPECT_TRUE(tagger->isEdited());
        // The next case opens the same path and asserts an empty undo stack, so the actions, the
        // document's entry and the last reference are all dropped here.
        undo().removeAllActions();
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
        tagger.reset();
        endEvent();
    }
}

TEST_F(TagSet, TextTagsTreatNoneAndEmptyAlikeWhileOtherStringsDoNot)
{
    auto tagger = taggerFor(loopFile("Untitled.aif"));
    endEvent();
    NotificationLog log({ KQFileNameChangedNotification, KQGenreChangedNotification });

    // The file has no title: "" is the same as none.
    tagger->setFileName("");
    tagger->setFileName(QString());
    endEvent();
    EXPECT_FALSE(tagger->isEdited());
    EXPECT_FALSE(undo().canUndo());
    EXPECT_TRUE(log.notes.empty());

    // The stored genre is empty, and setting it empty again changes nothing.
    tagger->setGenre("");
    endEvent();
    EXPECT_FALSE(tagger->isEdited());

    // A tag set that never had a genre counts "" as an edit.
    auto fresh = KQTaggerSettings::init();
    fresh->setGenre("");
    // The edited state is what tells a missing genre from an empty one here, because the
    // comparison below would hold for a null string as well.
    EXPECT_TRUE(fresh->isEdited());
    EXPECT_EQ(fresh->genre(), QString(""));
}

TEST_F(TagSet, QueuedNotificationsCoalesceByNameWithinOneEventImmediateOnesDoNot)
{
    auto tagger = taggerFor(loopFile("Burst.aif"));
    endEvent();
    NotificationLog log(
        { KQKeyChangedNotification, KQScaleChangedNotification, KQAuthorChangedNotification });
    // Five different keys, 48 to 52, in one event lead to one key notification. The scale, changed
    // in the same event, still gets its own, as merging goes by name.
    for (std::int16_t key = 48; key < 53; ++key)
        tagger->setKeyType(key);
    tagger->setScale(1);
    tagger->setScale(2);
    tagger->setAuthor("A");
    tagger->setAuthor("B");
    tagger->setAuthor("C");
    // Counted before the event ends: the author's three notifications are already there while the
    // key's has yet to arrive.
    EXPECT_EQ(log.count(KQAuthorChangedNotification), 3);
    EXPECT_EQ(log.count(KQKeyChangedNotification), 0);
    endEvent();
    EXPECT_EQ(log.count(KQKeyChangedNotification), 1);
    EXPECT_EQ(log.count(KQScaleChangedNotification), 1);
}

TEST_F(TagSet, LoadingPostsNoChangeNotificationsAndEndsUnedited)
{
    LoopDescription d;
    d.title = "Groove";
    d.artist = "Ann";
    d.rootNote = 52;
    d.genre = "Jazz";
    d.descriptors = { "Dark" };
    const std::string path = loopFile("Loaded.aif", d);
    const QStringList changes = { KQFileNameChangedNotification, KQAuthorChangedNotification,
        KQKeyChangedNotification, KQGenreChangedNotification, KQStyleChangedNotification,
        KQNumberOfBeatsChangedNotification, KQTransientDetectionChangedNotification };
    // Opened ahead of the load, so any announcement made while the stored tags are taken over
    // would be recorded.
    NotificationLog log(changes);
    auto tagger = taggerFor(path);
    endEvent();
    EXPECT_TRUE(log.notes.empty());
    EXPECT_FALSE(tagger->isEdited());
    EXPECT_EQ(tagger->fileName(), "Groove");

    // A revert reads the stored tags again and drops the tag set's undo actions.
    tagger->setFileName("Other");
    endEvent();
    // The title goes from Other back to Groove without a notification, which is why the final
    // count is still the one from the edit.
    tagger->reset();
    endEvent();
    EXPECT_EQ(tagger->fileName(), "Groove");
    EXPECT_FALSE(tagger->isEdited());
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(log.count(KQFileNameChangedNotification), 1) << "only the edit announced";
}

TEST_F(TagSet, OneUndoTakesBackTheEditsOfOneEventAcrossFiles)
{
    std::vector<std::shared_ptr<KQTaggerSettings>> taggers;
    for (const char* name : { "A.aif", "B.aif", "C.aif" })
        taggers.push_back(taggerFor(loopFile(name)));
    endEvent();
    // Three edits in three files before the event ends form one undo group, because the files
    // share the document's undo manager.
    for (auto& t : taggers)
        t->setAuthor("Batch");
    endEvent();
    for (auto& t : taggers)
        t->setComment("later");
    endEvent();

    // Takes back the comments of all three files and leaves the earlier group, the authors, in
    // place.
    undo().undo();
    for (auto& t : taggers) {
        EXPECT_EQ(t->author(), "Batch");
        EXPECT_EQ(t->comment(), "");
    }
    undo().undo();
    for (auto& t : taggers) {
        EXPECT_EQ(t->author(), "");
        EXPECT_FALSE(t->isEdited());
    }
    // Two events made two groups, and nothing else was registered, neither by loading nor by
    // undoing.
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(TagSet, TheCountFollowsUndoAndRedoAndNeverWraps)
{
    auto tagger = taggerFor(loopFile("Count.aif"));
    endEvent();
    NotificationLog log({ KQFileEditedNotification, KQFileClearedNotification });
    // Each key gets its own event and so its own undo group. The count goes 1, 2, then 1 and 0
    // with the undos, and 1 again with the redo.
    tagger->setKeyType(48);
    endEvent();
    tagger->setKeyType(49);
    endEvent();
    undo().undo();
    EXPECT_TRUE(tagger->isEdited());
    EXPECT_EQ(log.count(KQFileClearedNotification), 0);
    undo().undo();
    EXPECT_FALSE(tagger->isEdited());
    EXPECT_EQ(log.count(KQFileClearedNotification), 1);
    undo().redo();
    EXPECT_TRUE(tagger->isEdited());
    // Edited is posted when the count leaves 0 and not for the second edit; cleared is posted when
    // it comes back to 0.
    EXPECT_EQ(log.names(),
        (std::vector<QString> {
            KQFileEditedNotification, KQFileClearedNotification, KQFileEditedNotification }));
    // Returns to the unedited state, so the long run below starts from a count of 0.
    undo().undo();

    // More unmatched edits than eight bits hold.
    for (int i = 1; i <= 300; ++i) {
        // A different author on every pass, as an equal value would be no edit. In eight bits the
        // count would read 0 after edit 256, and the file would seem unedited.
        tagger->setAuthor(QString::number(i));
        endEvent();
        ASSERT_TRUE(tagger->isEdited()) << "after edit " << i;
    }
    // Going back, the state is checked ahead of every undo, so the file has to stay edited down to
    // the last one.
    for (int i = 300; i >= 1; --i) {
        ASSERT_TRUE(tagger->isEdited()) << "before undo " << i;
        undo().undo();
    }
    EXPECT_FALSE(tagger->isEdited());
    EXPECT_EQ(tagger->author(), "");
}

// A save makes the count 0 wherever the undo stack stands: undoing or redoing from there leaves
// the saved state, and coming back to it is a return to the saved state, on either side.
TEST_F(TagSet, UndoAndRedoPastASaveLeaveAndReachTheSavedState)
{
    const QString edited = KQFileEditedNotification;
    const QString cleared = KQFileClearedNotification;
    struct Case {
        const char* name;
        // e edit, s save, u undo, r redo
        const char* steps;
        // The edited state after each step, one entry per letter of steps.
        std::vector<bool> editedAfter;
        // The edited and cleared notifications of the whole run, in order.
        std::vector<QString> posted;
    };
    // With an edit as +1, an undo as -1, a redo as +1 and a save as 0, "eesuur" runs 1, 2, 0, -1,
    // -2, -1. Anything but 0 is edited, below zero too, and moving from -1 to -2 posts nothing. In
    // "eusr" the undo has already reached 0, yet the save posts cleared once more, hence two of
    // them in a row.
    const Case cases[] = {
        { "undo past a save", "esu", { true, false, true }, { edited, cleared, edited } },
        { "undo past a save, then redo to it", "esur", { true, false, true, false },
            { edited, cleared, edited, cleared } },
        { "two undos past a save, redo one", "eesuur", { true, true, false, true, true, true },
            { edited, cleared, edited } },
        { "redo past a save", "eusr", { true, false, false, true }, { edited, cleared, cleared, edited } },
        { "redo past a save, then undo to it", "eusru", { true, false, false, true, false },
            { edited, cleared, cleared, edited, cleared } },
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tagger = taggerFor(loopFile("Saved" + std::to_string(file++) + ".aif"));
        // Tag sets of earlier cases share this undo stack; emptying it makes the steps u and r act
        // on this case's edits alone.
        undo().removeAllActions();
        endEvent();
        NotificationLog log({ edited, cleared });
        int value = 0;
        std::vector<bool> editedAfter;
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'e':
                // Each e needs a new author, since setting the same one again would not count.
                tagger->setAuthor("Author " + number(++value));
                break;
            case 's':
                // Stands for a save by clearing the count; no file is written and the undo stack
                // stays where it is.
                tagger->updateChangeCount(KQTaggerSettings::kChangeCleared);
                break;
            case 'u':
                undo().undo();
                break;
            case 'r':
                undo().redo();
                break;
            }
            // Ending the event after every step puts each edit in a group of its own, so one u
            // takes back one e.
            endEvent();
            editedAfter.push_back(tagger->isEdited());
        }
        EXPECT_EQ(editedAfter, c.editedAfter);
        EXPECT_EQ(log.names(), c.posted);
    }
}

TEST_F(TagSet, TimeSignatureTagsMapToSignatures)
{
    auto tagger = taggerFor(loopFile("Meter.aif"));
    endEvent();
    tagger->setTimeSignatureTag(9);
    EXPECT_EQ(tagger->timeSignatureTop(), 12);
    EXPECT_EQ(tagger->timeSignatureBottom(), 8);
    EXPECT_EQ(tagger->timeSignatureTag(), 9);

    // Top and bottom can be set to pairs without a tag. 11/8 is kept as it is, while the tag reads
    // 1.
    tagger->setTimeSignatureTop(11);
    tagger->setTimeSignatureBottom(8);
    EXPECT_EQ(tagger->timeSignatureTag(), 1) << "a signature the menu lacks reads as 4/4";
    endEvent();

    // An unknown tag changes nothing but is registered, counted and announced.
    undo().removeAllActions();
    // Emptying the undo stack is one step and clearing the count another; both are needed for the
    // checks below to show the effect of tag 42 alone.
    tagger->updateChangeCount(KQTaggerSettings::kChangeCleared);
    NotificationLog log({ KQTimeSignatureChangedNotification });
    tagger->setTimeSignatureTag(42);
    endEvent();
    EXPECT_EQ(tagger->timeSignatureTop(), 11);
    EXPECT_EQ(tagger->timeSignatureBottom(), 8);
    EXPECT_TRUE(tagger->isEdited());
    EXPECT_TRUE(undo().canUndo());
    EXPECT_EQ(log.count(KQTimeSignatureChangedNotification), 1);
}

TEST_F(TagSet, DescriptorsNameThePairsThatAreSet)
{
    auto tagger = KQTaggerSettings::init();
    // 1 selects the first word of a pair, -1 the second and 0 neither. Indexes 0, 2 and 8 are set
    // here, which gives Single, Electric and Melodic in index order.
    const int styles[] = { 1, 0, -1, 0, 0, 0, 0, 0, 1 };
    for (int i = 0; i < 9; ++i)
        tagger->setValue(styles[i], i);
    EXPECT_EQ(tagger->descriptors(), (QStringList { "Single", "Electric", "Melodic" }));
    // The valid styles are 0 to 8; the values tried lie just outside either end.
    for (const int bad : { -1, 9 })
        EXPECT_THROW(tagger->valueForStyle(bad), Foundation::Exception) << bad;
}

TEST_F(TagSet, GenresIndexTheKeywordDictionary)
{
    auto tagger = taggerFor(loopFile("Genre.aif"));
    // Known genres start at 1, and 0 answers for everything else: no genre, an empty one, an
    // unknown one, and a known one in the wrong case.
    const std::vector<std::pair<QString, int>> cases
        = { { QString(), 0 }, { "", 0 }, { "Rock", 1 }, { "Techno", 3 }, { "Polka", 0 }, { "rock", 0 } };
    for (const auto& [genre, index] : cases)
        EXPECT_EQ(tagger->indexOfGenre(genre), index) << genre.toStdString();
}

TEST_F(TagSet, TransientListEdits)
{
    // Starts from an empty list, so the lists below hold nothing but what the test inserts.
    auto tagger = withoutTransients("Hits.aif");
    endEvent();
    NotificationLog log({ KQTransientAddedNotification, KQTransientRemovedNotification,
        KQTransientChangedNotification, KQUpdateEngineTransientsNotification });
    // Inserted out of order on purpose of the sort: 3000 comes first and ends up last. The two
    // entries at 1000 keep the order in which they were inserted, type 2 before type 3.
    tagger->insertTransientValue(3000, 2);
    tagger->insertTransientValue(1000, 2);
    tagger->insertTransientValue(1000, 3);
    ASSERT_EQ(tagger->transients(), (std::vector<KQTransient> { { 1000, 2 }, { 1000, 3 }, { 3000, 2 } }))
        << "kept sorted, a sample inserted twice twice";
    // Read before the event ends, so each insertion announces itself at once, the duplicate
    // included.
    EXPECT_EQ(log.count(KQTransientAddedNotification), 3);

    tagger->removeTransientWithValue(1000);
    EXPECT_EQ(tagger->transients(), (std::vector<KQTransient> { { 1000, 3 }, { 3000, 2 } }))
        << "removal takes the first";
    tagger->changeTransientWithValue(7777, 10); // not in the list
    // The entry leaves its old place and is sorted in again: 3000 of type 2 becomes 500 of type 1
    // at the front.
    tagger->changeTransientWithValue(3000, 500);
    EXPECT_EQ(tagger->transients(), (std::vector<KQTransient> { { 500, 1 }, { 1000, 3 } }))
        << "a moved transient becomes type 1";
    // The value comes first and the index second. Index 5 in a list of two changes nothing.
    tagger->setTransientValue(900, 5); // out of range
    // Reading outside the list gives a default and no error: 0 for the value, 1 for the type.
    EXPECT_EQ(tagger->transientValueAtIndex(2), 0);
    EXPECT_EQ(tagger->transientTypeAtIndex(-1), 1);
    EXPECT_EQ(log.count(KQUpdateEngineTransientsNotification), 0);
    endEvent();
    EXPECT_EQ(log.count(KQUpdateEngineTransientsNotification), 1) << "one engine update per event";
    // Sent by the tag set itself, unlike the setters' notifications, which come from the document.
    EXPECT_EQ(
        log.last(KQUpdateEngineTransientsNotification)->object(), static_cast<const void*>(tagger.get()));

    // All the edits since the load fell into one event, so a single undo empties the list and
    // brings the count back to 0.
    undo().undo();
    EXPECT_TRUE(tagger->transients().empty());
    EXPECT_FALSE(tagger->isEdited());
}

TEST_F(TagSet, WithTransientUndoOffInsertionsAndPercentStayButRemovalsUndo)
{
    auto tagger = withoutTransients("Hack.aif");
    tagger->insertTransientValue(2000, 1);
    endEvent();
    // Drops the insertion of 2000, leaving the entry in the list but out of reach of undo.
    undo().removeAllActions();

    // While this is off, 4000 and the 70 percent are stored without an undo action, but the
    // removal of 2000 still registers one. The undo therefore brings 2000 back and leaves the
    // other two changes standing.
    tagger->setTransientDetectionPercentUndoEnabled(false);
    tagger->insertTransientValue(4000, 1);
    tagger->setTransientDetectionPercent(70);
    tagger->removeTransientWithValue(2000);
    endEvent();
    // Switched on again before the undo: what counts is the setting at the time of the edit, so
    // the unregistered changes stay.
    tagger->setTransientDetectionPercentUndoEnabled(true);
    undo().undo();
    EXPECT_EQ(tagger->transients(), (std::vector<KQTransient> { { 2000, 1 }, { 4000, 1 } }));
    EXPECT_EQ(tagger->transientDetectionPercent(), 70);
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(TagSet, SyncPointsLiveInTheSourcesMarkerListAndUndo)
{
    auto tagger = taggerFor(loopFile("Sync.aif"));
    endEvent();
    auto marker = std::make_shared<TimelineMarker>(KQTaggerSettings::kSyncPointMarkerType);
    tagger->addSyncMarker(marker);
    endEvent();
    ASSERT_EQ(tagger->syncMarkers().size(), 1u);
    // Compares pointers: the list holds the very marker that was added, not a copy.
    EXPECT_EQ(tagger->syncMarkers()[0], marker);
    EXPECT_TRUE(tagger->isEdited());

    undo().undo();
    EXPECT_TRUE(tagger->syncMarkers().empty());
    EXPECT_FALSE(tagger->isEdited());
    undo().redo();
    EXPECT_EQ(tagger->syncMarkers().size(), 1u);

    tagger->removeSyncMarker(marker);
    endEvent();
    EXPECT_TRUE(tagger->syncMarkers().empty());
    // Removal is undoable in the same way as adding.
    undo().undo();
    EXPECT_EQ(tagger->syncMarkers().size(), 1u);

    auto other = std::make_shared<TimelineMarker>(KQTaggerSettings::kSyncPointMarkerType);
    // Replaces the whole list, so the earlier marker is gone and the new one stands alone.
    tagger->setSyncMarkers({ other });
    EXPECT_EQ(tagger->syncMarkers(), (std::vector<std::shared_ptr<TimelineMarker>> { other }));
    EXPECT_EQ(tagger->numberOfSyncMarkers(), 1u);

    // A tag set without a source has no marker list: reported, nothing changed.
    auto bare = KQTaggerSettings::init();
    bare->setSyncMarkers({ other });
    // Exactly one report is expected; the calls made before on the tag set with a source must have
    // added none.
    EXPECT_EQ(assertions,
        (std::vector<QString> { "setSyncMarkers - audio source returned NULL pointer for markers" }));
}

TEST_F(TagSet, UndoingAnEditSelectsTheFilesSelectedWhenItWasMade)
{
    auto tagger = taggerFor(loopFile("Rows.aif"));
    endEvent();
    // The selection in force when the edit is made belongs to its undo action; the row chosen
    // later, 0, is replaced when the edit is undone.
    controller->files.selection = { 1, 3 };
    tagger->setAuthor("Ann");
    endEvent();
    controller->files.selection = { 0 };
    controller->files.log.clear();
    undo().undo();
    // The rows are selected again by the time undo() returns. They are copied to a vector so that
    // they can be compared with a literal.
    EXPECT_EQ(
        std::vector<std::uint32_t>(controller->files.selection.begin(), controller->files.selection.end()),
        (std::vector<std::uint32_t> { 1, 3 }));
    // The last entry, the announcement, may arrive in a later event, so events are run until four
    // entries are there.
    ASSERT_TRUE(runEventsUntil([&] { return controller->files.log.size() >= 4; }));
    EXPECT_EQ(
        controller->files.log, (std::vector<std::string> { "loading", "select 2", "loaded", "announce" }))
        << "the selection is announced once, after it is made";

    controller->files.selection = {};
    tagger->setAuthor("Bo");
    endEvent();
    controller->files.selection = { 2 };
    controller->files.log.clear();
    // An edit made with nothing selected clears the selection when undone. The log is read without
    // running further events, so it shows the calls made by the undo itself.
    undo().undo();
    EXPECT_EQ(controller->files.log, (std::vector<std::string> { "loading", "deselect", "loaded" }));
}

TEST_F(TagSet, PositionConversions)
{
    // Two seconds at 44.1 kHz described as four beats: 22050 frames a beat.
    LoopDescription d;
    d.beats = 4;
    auto tagger = taggerFor(loopFile("Convert.aif", d, 2.0));
    // The beat figures below rest on this length: 88200 frames over 4 beats is 22050.
    ASSERT_EQ(tagger->audioSource()->lengthInFrames(), 88200);
    // Beats round to the nearest sample, halves away from zero; seconds truncate toward zero.
    struct Case {
        double beats;
        std::int32_t fromBeats;
        double seconds;
        std::int32_t fromSeconds;
    };
    // The last two rows land between samples. 1.5 / 22050 beats is 1.5 frames and gives 2, while
    // 1.5 / 44100 seconds is also 1.5 frames and gives 1; the negative row mirrors this with -2
    // and -1.
    for (const Case& c : std::vector<Case> { { 1.0, 22050, 1.0, 44100 }, { 0.5, 11025, 0.5, 22050 },
             { 1.5 / 22050, 2, 1.5 / 44100, 1 }, { -1.5 / 22050, -2, -1.5 / 44100, -1 } }) {
        EXPECT_EQ(tagger->beatsToTransientValue(c.beats), c.fromBeats) << c.beats;
        EXPECT_EQ(tagger->secondsToTransientValue(c.seconds), c.fromSeconds) << c.seconds;
    }
    // The way back keeps fractions: 33075 / 22050 is 1.5 beats and 33075 / 44100 is 0.75 seconds.
    EXPECT_DOUBLE_EQ(tagger->transientValueToBeats(33075), 1.5);
    EXPECT_DOUBLE_EQ(tagger->transientValueToSeconds(33075), 0.75);

    // No source: nothing to divide by.
    auto bare = KQTaggerSettings::init();
    EXPECT_EQ(bare->beatsToTransientValue(1.0), 0);
    EXPECT_EQ(bare->secondsToTransientValue(1.0), 0);
    EXPECT_EQ(bare->transientValueToBeats(100), 0.0);
    EXPECT_EQ(bare->transientValueToSeconds(100), 0.0);
}

TEST_F(TagSet, FileFactsForDisplay)
{
    struct Case {
        const char* name;
        double seconds;
        int rate, channels;
        const char *length, *rateText, *channelText, *format;
    };
    // Lengths end in milliseconds and grow to the left as needed: 5.25 s is "5:250", 65.5 s is
    // "1:05:500" and 3605 s is "1:00:05:000", with every part but the leading one padded. 44100 is
    // shown in kHz with one decimal, while 22050 stays in Hz. Channel counts other than 1 and 2
    // appear as the number, and both .aif and .aiff count as AIFF.
    const std::vector<Case> cases = {
        { "a.aif", 65.5, 1000, 1, "1:05:500", "1 kHz", "Mono", "AIFF File" },
        { "b.wav", 5.25, 48000, 2, "5:250", "48 kHz", "Stereo", "WAV File" },
        { "c.aiff", 3605, 1000, 1, "1:00:05:000", "1 kHz", "Mono", "AIFF File" },
        { "d.aif", 0.5, 44100, 6, "0:500", "44.1 kHz", "6", "AIFF File" },
        { "e.wav", 0.5, 22050, 1, "0:500", "22050 Hz", "Mono", "WAV File" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        // With -n sox takes no input and synthesises the samples. The tone of 100 Hz fits below
        // half the lowest rate, 1000 Hz, at which the file of 3605 seconds in 16-bit mono holds
        // about 7.2 MB.
        lwtest::commandOutput("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels)
            + " -b 16 '" + path + "' synth " + std::to_string(c.seconds) + " sine 100 2>&1");
        auto tagger = taggerFor(path);
        EXPECT_EQ(tagger->fileLength(), c.length);
        EXPECT_EQ(tagger->fileSampleRate(), c.rateText);
        EXPECT_EQ(tagger->fileChannels(), c.channelText);
        EXPECT_EQ(tagger->fileFormatName(), c.format);
        EXPECT_EQ(tagger->fileBitDepth(), 16u);
    }

    // The modification date is the target's, through a symbolic link.
    const std::string target = tone("Target.aif", 0.1);
    const auto link = dir / "Link.aif";
    std::filesystem::create_symlink(target, link);
    // Follows the link-free target path, so the target becomes 48 hours old while the link keeps
    // the date of its creation just now. Reading the link's own date would give an age near 0.
    std::filesystem::last_write_time(
        target, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    auto linked = taggerFor(link.string());
    ASSERT_TRUE(linked->fileDateModified());
    // The hour either way around 48 leaves room for the time the test takes and for rounding of
    // the file date.
    EXPECT_LT(linked->fileDateModified()->secsTo(QDateTime::currentDateTime()), 49 * 3600);
    EXPECT_GT(linked->fileDateModified()->secsTo(QDateTime::currentDateTime()), 47 * 3600);
    // The path shown is that of the link, not of its target, without the leading slash and with
    // colons for the others: /a/Link.aif becomes a:Link.aif.
    EXPECT_EQ(
        linked->fileLocationForDisplay(), QString::fromStdString(link.string()).mid(1).replace('/', ':'));
    // Without a file there is no date at all, which differs from a date with some default value.
    EXPECT_FALSE(KQTaggerSettings::init()->fileDateModified());
    EXPECT_EQ(KQLocalizedString("NO_SUCH_KEY"), "NO_SUCH_KEY") << "a missing key shows the key";
    EXPECT_EQ(KQTaggerSettings::init()->fileFormatName(), "");
}

// Stands in for the program's delegate and answers one question, whether the program is quitting;
// the other two calls return null.
class QuittingDelegate : public MiddleManProtocol
{
public:
    bool isTerminating() override { return terminating; }
    std::shared_ptr<Configuration> configuration() override { return nullptr; }
    std::shared_ptr<MiddleMan> middleMan() override { return nullptr; }
    // Public, so that the test can switch it between the two passes while the delegate stays
    // installed.
    bool terminating = false;
};

TEST_F(TagSet, AReleasedTagSetTakesItsSourceOutOfTheMediaManagerUnlessTheProgramQuits)
{
    const auto delegate = std::make_shared<QuittingDelegate>();
    InstallMiddleManProtocol(delegate);
    for (const bool terminating : { false, true }) {
        SCOPED_TRACE(terminating ? "quitting" : "running");
        // Set before the tag set is released, since the answer decides what happens to its source
        // at that point.
        delegate->terminating = terminating;
        auto tagger = withoutTransients(terminating ? "Quit.aif" : "Run.aif");
        // Leaves the count above 0 and an action on the undo stack, so the release has both to
        // deal with.
        tagger->setAuthor("unsaved");
        endEvent();
        // Holding the source here keeps the object alive after the tag set is gone, so its pointer
        // can still be looked up.
        const auto source = tagger->audioSource();
        // Fetches the manager's list anew on each call, which lets the same check serve before and
        // after the release.
        const auto registered = [&] {
            const auto sources = MediaManager::sharedMediaManager()->audioSources();
            return std::find(sources.begin(), sources.end(), source) != sources.end();
        };
        ASSERT_TRUE(registered());
        NotificationLog log({ KQFileClearedNotification });
        document->removeTaggerForFileAtPath(tagger->fileLocation());
        tagger.reset();
        endEvent();
        // While running the source must be gone from the list; when quitting it must still be
        // there, so the expected result equals the flag.
        EXPECT_EQ(registered(), terminating);
        EXPECT_EQ(log.count(KQFileClearedNotification), 1) << "its count is cleared";
        undo().undo(); // its undo actions went with it
        // The undo had nothing left to act on, and no failed assertion was reported along the way.
        EXPECT_TRUE(assertions.empty());
    }
    // Takes the delegate out again, as it would otherwise outlive this test and keep answering
    // that the program is quitting.
    InstallMiddleManProtocol(nullptr);
}

} // namespace
