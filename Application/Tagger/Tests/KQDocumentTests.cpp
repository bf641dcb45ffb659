// The tagging document: batch flags, its tables of tag sets, and the close prompt.

#include "TaggerTestSupport.h"

#include <Foundation/Exception.h>
#include <Foundation/UndoManager.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace taggertest;

namespace
{

// Drives the document made by the base fixture through its public calls and compares what it
// stores with what it tells others: flags, notifications, undo actions and the answer to a close.
// Flag commands and tag set edits go in through the document or its taggers, and endEvent() closes
// the event before canUndo() is asked. The close test also plays the controller's part: it
// supplies the save and calls the stored end of the sheet itself. State that outlives a step, such
// as undo actions and logs, is emptied between table rows.
class TaggingDocument : public TaggerTest
{
protected:
    // Turns the stored variants into plain bools. The length comes from the document, so a wrong
    // number of flags fails the comparison as well as a wrong value.
    std::vector<bool> flags() const
    {
        std::vector<bool> out;
        for (const QVariant& v : document->batchSettings())
            out.push_back(v.toBool());
        return out;
    }
};

TEST_F(TaggingDocument, BatchFlagCommands)
{
    struct Case {
        const char* what;
        int tag;
        bool flag;
        // Flags expected afterwards, starting from flag 5 (tag 7) set only.
        std::vector<int> setTags;
        bool undoable;
        bool posts;
    };
    // Tag 0 addresses the whole set, tag 1 nothing, and tags 2 to 24 one flag each. Tags outside
    // that range leave the flags as they were, with no notification and no undo action.
    const std::vector<Case> cases = {
        { "tag 0 sets all", 0, true, {}, false, false },
        { "tag 0 clears all", 0, false, {}, false, false },
        { "tag 1 does nothing", 1, true, { 7 }, false, false },
        { "first flag", 2, true, { 2, 7 }, true, true },
        { "last flag", 24, true, { 7, 24 }, true, true },
        { "unchanged still posts", 7, true, { 7 }, true, true },
        { "cleared", 7, false, {}, true, true },
        { "below", -1, true, { 7 }, false, false },
        { "above", 25, true, { 7 }, false, false },
        { "far above", 1000, true, { 7 }, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document->setShouldBatchModify(false, 0);
        document->setShouldBatchModify(true, 7);
        endEvent();
        // Setting tag 7 above registers an undo action of its own. Left in place, it would make
        // canUndo() true for the rows that expect none.
        document->undoManager().removeAllActions();
        NotificationLog log({ KQBatchSettingChangedNotification });

        document->setShouldBatchModify(c.flag, c.tag);
        // Tag t sits at index t - 2, so tag 7 is index 5 and tag 24 is index 22, the last of 23.
        // Only tag 0 with a true flag starts from a full set.
        std::vector<bool> expected(23, c.tag == 0 && c.flag);
        for (const int tag : c.setTags)
            expected[std::size_t(tag - 2)] = true;
        EXPECT_EQ(flags(), expected);
        for (int tag = 2; tag <= 24; ++tag)
            EXPECT_EQ(document->shouldBatchModifyTag(tag), expected[std::size_t(tag - 2)]) << tag;
        // Asks for a tag that has no flag: the row's own when it lies outside 2 to 24, otherwise
        // 1. Tag 0 therefore answers false even after it has set the whole set.
        EXPECT_FALSE(document->shouldBatchModifyTag(c.tag < 2 || c.tag > 24 ? c.tag : 1));

        // Stops the test on a wrong count, because the lines below use the logged notification
        // through a pointer.
        ASSERT_EQ(log.count(KQBatchSettingChangedNotification), c.posts ? 1 : 0);
        if (c.posts) {
            const auto* note = log.last(KQBatchSettingChangedNotification);
            EXPECT_EQ(note->object(), static_cast<const void*>(document.get()));
            EXPECT_EQ(note->userInfo(), (QVariantMap { { "State", c.flag }, { "Tag", c.tag } }));
        }
        endEvent();
        EXPECT_EQ(document->undoManager().canUndo(), c.undoable);
        if (c.undoable) {
            log.clear();
            document->undoManager().undo();
            EXPECT_TRUE(document->shouldBatchModifyTag(7)) << "the old value is back";
            // Before the command only tag 7 was set, so undoing "last flag" must leave 24 clear,
            // while undoing "cleared" must set 7 again. The undo posts once too, with the restored
            // value as its State.
            EXPECT_EQ(document->shouldBatchModifyTag(c.tag), c.tag == 7);
            ASSERT_EQ(log.count(KQBatchSettingChangedNotification), 1);
            EXPECT_EQ(
                log.last(KQBatchSettingChangedNotification)->userInfo().value("State").toBool(), c.tag == 7);
        }
    }
}

TEST_F(TaggingDocument, BatchSettingsFromAnArrayOfExactly23)
{
    QVariantList settings;
    for (int i = 0; i < 23; ++i)
        settings.append(i % 3 == 0);
    NotificationLog log({ KQBatchSettingChangedNotification });
    document->setBatchSettingsFromArray(settings);
    EXPECT_EQ(document->batchSettings(), settings);
    endEvent();
    EXPECT_FALSE(document->undoManager().canUndo());
    EXPECT_TRUE(log.notes.empty());

    // One short of 23 and all true, so even a partial copy would show against the mixed pattern
    // loaded before.
    QVariantList shorter(22, true);
    document->setBatchSettingsFromArray(shorter);
    EXPECT_EQ(document->batchSettings(), settings) << "any other count changes nothing";
}

TEST_F(TaggingDocument, TablesOfTagSets)
{
    auto a = taggerFor(loopFile("A.aif"));
    auto b = taggerFor(loopFile("B.aif"));
    const QString pathA = a->fileLocation(), pathB = b->fileLocation();
    EXPECT_EQ(document->taggerForFileAtPath(pathA), a);
    EXPECT_EQ(document->currentTaggerAtIndex(1), b);
    EXPECT_EQ(document->currentAudioSources(),
        (std::vector<std::shared_ptr<AudioSource>> { a->audioSource(), b->audioSource() }));
    // Two tag sets give the indexes 0 and 1; the first index past the end raises instead of
    // answering null.
    EXPECT_THROW(document->currentTaggerAtIndex(2), Foundation::Exception);

    document->clearCurrentTaggers();
    EXPECT_TRUE(document->currentTaggers().empty());
    EXPECT_EQ(document->allTaggers().size(), 2u);
    EXPECT_FALSE(document->currentTaggerForFileAtPath(pathA));

    // Removed from both tables; usable until the event ends.
    document->addTagger(a, pathA);
    std::weak_ptr<KQTaggerSettings> weakA = a;
    // Gives up the test's own reference, so that from here the weak pointer tells whether anything
    // else still holds the tag set.
    a.reset();
    document->removeTaggerForFileAtPath(pathA);
    EXPECT_FALSE(document->taggerForFileAtPath(pathA));
    EXPECT_FALSE(document->currentTaggerForFileAtPath(pathA));
    ASSERT_FALSE(weakA.expired());
    weakA.lock()->setAuthor("still here");
    EXPECT_TRUE(runEventsUntil([&] { return weakA.expired(); }));

    // A revert of the current tag sets reads their files again.
    document->addTagger(b, pathB);
    // The tag set has to be back in the current table, since the reset covers that table alone.
    // The edit was not saved, so reading the file again gives an empty author.
    b->setAuthor("edited");
    endEvent();
    document->resetCurrentTaggers();
    EXPECT_EQ(b->author(), "");
    EXPECT_FALSE(b->isEdited());
}

TEST_F(TaggingDocument, DocumentFacts)
{
    EXPECT_EQ(document->displayName(), "Loopwright");
    EXPECT_FALSE(document->validateMenuItem("saveDocumentAs:"));
    EXPECT_TRUE(document->validateMenuItem("saveDocument:"));
    EXPECT_TRUE(document->readFromFile("/tmp/x.aif", "AIFF"));
    EXPECT_EQ(controller->files.added, (QStringList { "/tmp/x.aif" }));

    auto tagger = taggerFor(loopFile("Mark.aif"));
    tagger->setAuthor("x");
    document->updateChangeCount(AppKit::Document::ChangeDone);
    EXPECT_TRUE(controller->isDocumentEdited());
    document->undoManager().undo();
    // The same change is reported a second time, yet the answer turns to false: a counter would
    // now stand at two, but the undo has left no edited tag set.
    document->updateChangeCount(AppKit::Document::ChangeDone);
    EXPECT_FALSE(controller->isDocumentEdited()) << "the mark follows the tag sets, not a count";
}

TEST_F(TaggingDocument, ClosingAsksOnlyWithEditsAndAnswersByThePrompt)
{
    struct Case {
        const char* what;
        bool edited;
        int answer; // the prompt's code; none when no prompt is expected
        std::function<void()> save;
        std::optional<bool> shouldClose; // none: no answer given
        std::vector<std::string> log;
    };
    // The table is built before any tag set exists, so the save looks through this pointer when it
    // runs. Each round must aim it at its own tagger first.
    std::shared_ptr<KQTaggerSettings>* taggerSlot = nullptr;
    const auto saveClears = [&] { (*taggerSlot)->updateChangeCount(KQTaggerSettings::kChangeCleared); };
    const std::vector<Case> cases = {
        { "no edits", false, 0, nullptr, true, {} },
        { "save", true, 1, saveClears, true, { "sheet", "order out", "save on close" } },
        { "don't save", true, 0, nullptr, true, { "sheet", "order out" } },
        { "cancel", true, -1, nullptr, false, { "sheet", "order out" } },
        { "unknown code", true, 7, nullptr, true, { "sheet" } },
        { "save reports its failure", true, 1,
            [] { Foundation::Exception(Foundation::NSGenericException, "disk full").raise(); }, false,
            { "sheet", "order out", "save on close" } },
        { "save throws something else", true, 1, [] { throw std::runtime_error("bad state"); }, false,
            { "sheet", "order out", "save on close" } },
        { "save throws no exception class", true, 1, [] { throw 42; }, false,
            { "sheet", "order out", "save on close" } },
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tagger = taggerFor(loopFile("Close" + std::to_string(++fileNumber) + ".aif"));
        taggerSlot = &tagger;
        endEvent();
        if (c.edited)
            tagger->setComment("unsaved");
        controller->log.clear();
        controller->save = c.save;
        assertions.clear();

        // The optional shows which answer came and the counter how often; the callback has to run
        // exactly once. Without edits it has run by the time canCloseDocument() returns.
        std::optional<bool> answer;
        int answers = 0;
        document->canCloseDocument([&](AppKit::Document& doc, bool shouldClose) {
            EXPECT_EQ(&doc, document.get());
            answer = shouldClose;
            ++answers;
        });
        if (c.edited) {
            EXPECT_EQ(answers, 0) << "the answer waits for the sheet";
            ASSERT_TRUE(controller->sheetEnd);
            controller->sheetEnd(c.answer);
        }
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer, c.shouldClose);
        EXPECT_EQ(controller->log, c.log);
        EXPECT_FALSE(gSavingOnClose) << "cleared on every path";
        // Chosen by the row's wording: the two names containing "throws" expect one assertion, so
        // renaming a row can change what is expected of it.
        const bool threwForeign = std::string(c.what).find("throws") != std::string::npos;
        EXPECT_EQ(assertions.size(), threwForeign ? 1u : 0u) << "a foreign exception is reported at the edge";
        if (c.answer == 1 && c.edited && !c.shouldClose.value_or(true)) {
            EXPECT_TRUE(tagger->isEdited()) << "edits that failed to save are kept";
        }

        // A function left over from this round would satisfy the next round's check that a sheet
        // was opened.
        controller->sheetEnd = nullptr;
        document->undoManager().removeAllActions();
        // Cancelled and failed closes leave their tag set edited, and it would count as an unsaved
        // edit in the next round. Dropping the reference and ending the event lets it go.
        document->removeTaggerForFileAtPath(tagger->fileLocation());
        tagger.reset();
        endEvent();
    }
}

} // namespace
