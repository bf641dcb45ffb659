// Batch tagging of several selected files: the batch flags decided from the files, the batch
// check boxes with their copies, apply to all and apply to none.

#include "TaggerTestSupport.h"
#include "WindowTestSupport.h"

#include "KQInstrumentTableView.h"
#include "KQMainBundle.h"
#include "KQUIController.h"

#include <LoopMarkerContainer.h>
#include <MTModel.h>
#include <ZodaMetadataChunks.h>

#include <AppKit/Event.h>
#include <AppKit/Responder.h>
#include <AppKit/TaggedControls.h>
#include <CoreFoundation/CFScoped.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

using namespace taggertest;

namespace
{

// Writes small loop files with chosen tags, selects them together in the tagging window, and
// compares the document's batch flags with the window's boxes and fields. The flags are asked for
// by tag number, and the tests pair some numbers with a control, such as 2 with the author and 5
// with the key. select() makes the files and click() acts as the user on a box; both call settle()
// so that the window has caught up before a test reads it. Undo is checked along with most edits,
// because a flag and the values copied with it have to come back together.
class BatchTagging : public WindowTest
{
protected:
    void select(const std::vector<LoopDescription>& files)
    {
        // New files every time: the document keeps the tag sets of the paths it has seen.
        QStringList paths;
        // m_files is never reset within a test, so a second select() gets fresh names as well. The
        // order of the descriptions is the order of the paths, and the tests rely on it: tagger(0)
        // is the first description.
        for (const auto& d : files)
            paths << QString::fromStdString(loopFile("F" + std::to_string(m_files++) + ".aif", d, 2.0));
        ui->multipleFilesSelected(paths);
        settle();
    }
    // A click on a batch check box, with Option held or not.
    void click(QAbstractButton* box, bool option = false)
    {
        // batchTag receives nothing but the box, so the Option key has to reach it through
        // AppKit's current event, which is set before the call.
        AppKit::Event event;
        event.type = AppKit::EventType::LeftMouseUp;
        event.modifierFlags = option ? unsigned(AppKit::AlternateKeyMask) : 0u;
        AppKit::setCurrentEvent(event);
        // A real click has already toggled the box when its action is sent, so the state is
        // flipped before batchTag is called.
        box->setChecked(!box->isChecked());
        ui->batchTag(box);
        settle();
        // Without this, an Option click would leave its modifier behind for whatever asks for the
        // current event next.
        AppKit::setCurrentEvent({});
    }

    int m_files = 0;
};

LoopDescription withDescriptors(std::vector<std::string> words)
{
    LoopDescription d;
    d.descriptors = std::move(words);
    return d;
}

TEST_F(BatchTagging, FlagsFollowWhatTheFilesShare)
{
    LoopDescription a;
    a.artist = "Ann";
    a.rootNote = 48;
    LoopDescription b = a;
    b.rootNote = 50;
    select({ a, b });
    EXPECT_TRUE(document->shouldBatchModifyTag(2));
    EXPECT_TRUE(c().authorField->isEnabled());
    EXPECT_TRUE(c().authorCheckbox->isChecked());
    EXPECT_EQ(c().authorField->text(), "Ann");
    EXPECT_FALSE(document->shouldBatchModifyTag(5));
    EXPECT_FALSE(c().keyButton->isEnabled());
    EXPECT_FALSE(c().keyCheckbox->isChecked());
    // The files hold 48 and 50, so no key is shown: the pop-up falls back to its item with tag 0.
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().keyButton), 0);
    // Deciding is no edit.
    EXPECT_FALSE(undo().canUndo());
    // Registration must be on after the selection, or the user's next edit could not be undone.
    EXPECT_TRUE(undo().isUndoRegistrationEnabled());
}

// The first descriptor pair ("Single" / "Ensemble") over two files.
TEST_F(BatchTagging, DescriptorPairsAreSharedOnlyWhenEveryFileUsesTheSameWord)
{
    // first and second are the descriptor words of the two files. shown is the tag of the radio
    // cell selected for the pair: 1 when both files say Single, 0 when they share no word of the
    // pair.
    struct Case {
        const char* name;
        std::vector<std::string> first, second;
        bool flag;
        int shown;
    };
    // Two files without either word agree, so their flag is set although the radio shows 0; one
    // file with a word and one without do not agree.
    const Case cases[] = {
        { "both Single", { "Single" }, { "Single" }, true, 1 },
        { "Single and neither", { "Single" }, {}, false, 0 },
        { "Single and Ensemble", { "Single" }, { "Ensemble" }, false, 0 },
        { "both neither", {}, {}, true, 0 },
        { "neither and Single", {}, { "Single", "Dark" }, false, 0 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        select({ withDescriptors(k.first), withDescriptors(k.second) });
        EXPECT_EQ(document->shouldBatchModifyTag(10), k.flag);
        EXPECT_EQ(AppKit::cellWithTag(c().styleCheckbox, 10)->isChecked(), k.flag);
        EXPECT_EQ(AppKit::tagOfSelectedCell(c().styleRadios[0]), k.shown);
        EXPECT_TRUE(document->shouldBatchModifyTag(11)) << "a pair no file uses stays shared";
        EXPECT_FALSE(undo().canUndo());
    }
}

TEST_F(BatchTagging, CheckingABoxCopiesTheFirstValueAndOneUndoTakesItBack)
{
    LoopDescription c4;
    c4.rootNote = 48;
    LoopDescription d4;
    d4.rootNote = 50;
    select({ c4, d4 });
    ASSERT_FALSE(c().keyCheckbox->isChecked());

    // The value comes from the first file: 48 is copied over the second file's 50, and the pop-up
    // then shows 48.
    click(c().keyCheckbox);
    EXPECT_EQ(tagger(0)->keyType(), 48);
    EXPECT_EQ(tagger(1)->keyType(), 48);
    EXPECT_TRUE(document->shouldBatchModifyTag(5));
    EXPECT_TRUE(c().keyButton->isEnabled());
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().keyButton), 48);
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_KEY"));

    undo().undo();
    settle();
    EXPECT_EQ(tagger(0)->keyType(), 48);
    EXPECT_EQ(tagger(1)->keyType(), 50);
    EXPECT_FALSE(document->shouldBatchModifyTag(5));
    EXPECT_FALSE(c().keyCheckbox->isChecked());
    EXPECT_FALSE(undo().canUndo()) << "the flag and the copy are one step";

    // Unchecking only clears the flag.
    click(c().keyCheckbox);
    // The click above checked the box and copied the key. Dropping that step leaves the next click
    // alone on the undo stack, so the action name read below belongs to the clearing.
    undo().removeAllActions();
    click(c().keyCheckbox);
    EXPECT_FALSE(document->shouldBatchModifyTag(5));
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CLEAR_BATCH"));
    // Clearing the flag does not give the second file its old key back: it keeps the copied 48,
    // where undo had restored 50.
    EXPECT_EQ(tagger(1)->keyType(), 48);
}

TEST_F(BatchTagging, OptionCheckingABoxTurnsEveryOtherControlOff)
{
    LoopDescription a;
    a.artist = "Ann";
    a.copyright = "(c)";
    LoopDescription b = a;
    b.artist = "Bob";
    select({ a, b });
    ASSERT_TRUE(c().copyrightCheckbox->isChecked());

    // With Option the author is still copied from the first file, so Bob becomes Ann, and the
    // flags of the other controls are cleared in the same click.
    click(c().authorCheckbox, true);
    EXPECT_EQ(tagger(0)->author(), "Ann");
    EXPECT_EQ(tagger(1)->author(), "Ann");
    EXPECT_TRUE(c().authorField->isEnabled());
    EXPECT_TRUE(c().authorCheckbox->isChecked());
    // These include controls whose values the two files share; with Option held, agreement does
    // not keep a control on.
    for (QWidget* other : std::initializer_list<QWidget*> { c().copyrightField, c().commentField,
             c().keyButton, c().scaleButton, c().genreButton, c().numberBeatsField, c().timeSignatureButton })
        EXPECT_FALSE(other->isEnabled()) << other->metaObject()->className();
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*> { c().copyrightCheckbox,
             c().keyCheckbox, c().instrumentCheckbox, AppKit::cellWithTag(c().styleCheckbox, 14) })
        EXPECT_FALSE(box->isChecked());

    // Option-unchecking turns every control on again, and leaves the clicked one off.
    click(c().authorCheckbox, true);
    EXPECT_FALSE(document->shouldBatchModifyTag(2));
    EXPECT_FALSE(c().authorField->isEnabled());
    EXPECT_TRUE(document->shouldBatchModifyTag(3));
    EXPECT_TRUE(c().copyrightField->isEnabled());
    EXPECT_TRUE(c().keyCheckbox->isChecked());
}

TEST_F(BatchTagging, ApplyToAllChecksTheClearBoxesAndApplyToNoneTouchesNoFile)
{
    LoopDescription a;
    a.artist = "Ann";
    a.rootNote = 48;
    a.genre = "Jazz";
    a.theme = "Day";
    LoopDescription b = a;
    b.artist = "Bob";
    b.rootNote = 50;
    b.genre = "Urban";
    select({ a, b });
    // The tags whose values differ between the two files: 2 for the author, 5 for the key and 9
    // for the genre. The theme is the same in both, so its flag is expected to be set.
    const std::vector<int> clear { 2, 5, 9 };
    for (int tag = KQDocument::kFirstBatchTag; tag <= KQDocument::kLastBatchTag; ++tag) {
        if (tag != 20 && tag != 22) {
            // find() returning end() means the tag is not in the list, so the expected flag is
            // true for each tag outside 2, 5 and 9.
            ASSERT_EQ(document->shouldBatchModifyTag(tag),
                std::find(clear.begin(), clear.end(), tag) == clear.end())
                << tag;
        }
    }

    QAction all;
    // changeBatchAll: takes its direction from the sender's tag: 1 applies to all, 0 to none.
    AppKit::bindAction(&all, QStringLiteral("changeBatchAll:"), 1);
    ui->changeBatchAll(&all);
    settle();
    for (QCheckBox* box : { c().authorCheckbox, c().keyCheckbox, c().genreCheckbox, c().themeCheckbox })
        EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(tagger(1)->author(), "Ann");
    EXPECT_EQ(tagger(1)->keyType(), 48);
    EXPECT_EQ(tagger(1)->genre(), "Jazz");
    EXPECT_EQ(c().authorField->text(), "Ann");

    // The first half copied Ann's tags to the second file without saving. After the reset the same
    // paths are selected again with their stored tags, which is why the second author is Bob at
    // the end.
    document->resetCurrentTaggers();
    ui->multipleFilesSelected({ tagger(0)->fileLocation(), tagger(1)->fileLocation() });
    settle();
    undo().removeAllActions();
    QAction none;
    AppKit::bindAction(&none, QStringLiteral("changeBatchAll:"), 0);
    ui->changeBatchAll(&none);
    settle();
    for (int tag : { 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 19, 21, 23, 24 })
        EXPECT_FALSE(document->shouldBatchModifyTag(tag)) << tag;
    for (QCheckBox* box : { c().copyrightCheckbox, c().themeCheckbox, c().numberBeatsCheckbox })
        EXPECT_FALSE(box->isChecked());
    // Clearing the flags must not count as an edit of the files, or they would be offered for
    // saving.
    EXPECT_FALSE(tagger(0)->isEdited());
    EXPECT_FALSE(tagger(1)->isEdited());
    EXPECT_EQ(tagger(1)->author(), "Bob");
}

TEST_F(BatchTagging, CheckingTheInstrumentBoxCopiesCategoryAndInstrument)
{
    LoopDescription a;
    a.category = "Drums";
    a.instrument = "Snare";
    LoopDescription b;
    b.category = "Bass";
    select({ a, b });
    ASSERT_FALSE(c().instrumentCheckbox->isChecked());
    click(c().instrumentCheckbox);
    EXPECT_EQ(tagger(1)->instrumentCategory(), "Drums");
    EXPECT_EQ(tagger(1)->instrument(), "Snare");
    // The category's row is looked up in the window's sorted keys, so the test does not depend on
    // how many categories come before Drums.
    EXPECT_EQ(c().categoryTable->selectedRow(), int(ui->sortedCategoryKeys().indexOf("Drums")));
    EXPECT_EQ(c().instrumentTable->selectedRow(), 2); // Drum Kit, Kick, Snare
    // Category and instrument are copied as one step named after the batch setting, so the single
    // undo below brings Bass back and unchecks the box.
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_SET_BATCH"));
    undo().undo();
    settle();
    EXPECT_EQ(tagger(1)->instrumentCategory(), "Bass");
    EXPECT_FALSE(c().instrumentCheckbox->isChecked());
}

// A genre the keyword dictionary does not list (a file tagged by another program) is copied as
// it is, not as the pop-up's empty selection.
TEST_F(BatchTagging, CheckingTheGenreBoxCopiesAGenreTheListDoesNotHave)
{
    struct Case {
        const char* name;
        std::string first;
    };
    const Case cases[] = { { "listed", "Jazz" }, { "not listed", "Polka Fusion" } };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoopDescription a;
        a.genre = k.first;
        LoopDescription b;
        b.genre = "Urban";
        QStringList paths;
        for (const auto& d : { a, b })
            paths << QString::fromStdString(loopFile("G" + std::to_string(n++) + ".aif", d));
        ui->multipleFilesSelected(paths);
        settle();
        // The undo stack is emptied so that the action name and the single undo below concern this
        // click alone.
        undo().removeAllActions();
        click(c().genreCheckbox);
        const QString genre = QString::fromStdString(k.first);
        EXPECT_EQ(tagger(0)->genre(), genre);
        EXPECT_EQ(tagger(1)->genre(), genre);
        EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_GENRE"));
        undo().undo();
        settle();
        // Undo must leave the first file as it was: it is the source of the copy, and its unlisted
        // genre must survive both ways.
        EXPECT_EQ(tagger(0)->genre(), genre);
        EXPECT_EQ(tagger(1)->genre(), "Urban");
    }
}

TEST_F(BatchTagging, SavedBatchSettingsComeBackWithUndo)
{
    LoopDescription a;
    a.artist = "Ann";
    LoopDescription b;
    b.artist = "Bob";
    select({ a, b });
    ui->saveBatchSettings();
    // The flag is written on the document directly, after the earlier settings were saved. The 0
    // here and tag 2 below are the same flag: the author field goes on with it.
    document->setShouldBatchModify(true, 0);
    // The window does not read the document by itself here; this call makes the fields follow the
    // changed flags.
    ui->updateBatchSettings(document->batchSettings());
    EXPECT_TRUE(c().authorField->isEnabled());
    EXPECT_EQ(c().authorField->text(), "Ann");
    settle();
    undo().undo();
    settle();
    EXPECT_FALSE(document->shouldBatchModifyTag(2));
    EXPECT_FALSE(c().authorField->isEnabled());
    // With the flag off again the two authors differ, so the field shows neither Ann nor Bob.
    EXPECT_EQ(c().authorField->text(), "");
    EXPECT_TRUE(c().copyrightField->isEnabled());
}

std::vector<std::int32_t> samplesOf(const KQTaggerSettings& tagger)
{
    std::vector<std::int32_t> out;
    for (const KQTransient& t : tagger.transients())
        out.push_back(t.sample);
    return out;
}

// The transients the file's 'trns' chunk lists as they are stored (a reader detects its own in
// place of an empty list).
std::vector<std::int32_t> storedTransients(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    AudioFileID file = nullptr;
    // A file that does not open fails the test without aborting it; the empty list returned then
    // differs from the expected one too.
    if (AudioFileOpenURL(url.get(), kAudioFileReadPermission, 0, &file) != noErr) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    loop::ChunkBytes body;
    UInt32 size = 0;
    // The size is asked for first and the buffer sized to it. Without a 'trns' chunk the call
    // fails, the body stays empty and goes to the decoder like that.
    if (AudioFileGetUserDataSize(file, 'trns', 0, &size) == noErr) {
        body.resize(size);
        AudioFileGetUserData(file, 'trns', 0, &size, body.data());
    }
    // The packet count is handed to the decoder along with the bytes. It starts at zero, so a
    // failed property call does not leave it undefined.
    UInt64 frames = 0;
    UInt32 propertySize = sizeof frames;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &propertySize, &frames);
    AudioFileClose(file);
    std::vector<std::int32_t> out;
    for (const loop::TransientEntry& entry : loop::decodeTransients(body, frames).entries)
        out.push_back(std::int32_t(entry.frame));
    return out;
}

// One-shots made loops together get the transients each gets alone: on the timeline when each
// is then selected, and in the files Save All writes. Made one-shots again, they drop them.
TEST_F(BatchTagging, OneShotsMadeLoopsTogetherDetectTheirTransientsAsEachWouldAlone)
{
    // The radio cell is selected before the action is sent, because changeFileType is given the
    // radio group and not the new type.
    const auto makeLoops = [this] {
        AppKit::selectCellWithTag(c().fileTypeRadio, 1);
        ui->changeFileType(c().fileTypeRadio);
        settle();
    };
    const QString alone = QString::fromStdString(pulses("Alone.aif"));
    ui->oneFileSelected(alone);
    settle();
    ASSERT_EQ(tagger(0)->taggableFileType(), 2);
    makeLoops();
    // Copied out now, since the next selection replaces tagger(0). These are the samples one file
    // gets by itself, and each file of the batch has to match them exactly.
    const std::vector<std::int32_t> expected = samplesOf(*tagger(0));
    ASSERT_GE(expected.size(), 8u) << "a transient at each tone at least";

    const QStringList paths { QString::fromStdString(pulses("First.aif")),
        QString::fromStdString(pulses("Second.aif")) };
    ui->multipleFilesSelected(paths);
    settle();
    ASSERT_TRUE(document->shouldBatchModifyTag(7));
    makeLoops();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tagger(i)->taggableFileType(), 1) << i;
        EXPECT_EQ(samplesOf(*tagger(i)), expected) << i;
    }
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        ui->oneFileSelected(path);
        settle();
        EXPECT_EQ(ui->previewModel()->markers()->markersOfType(0).size(), expected.size());
    }

    // The loop above left a single file selected; both are selected again so that the change back
    // to one-shots below reaches both.
    ui->multipleFilesSelected(paths);
    settle();
    ui->saveAllChanges();
    settle();
    for (const QString& path : paths)
        EXPECT_EQ(storedTransients(path.toStdString()), expected) << path.toStdString();

    // Made one-shots together, they keep none, as each would alone.
    AppKit::selectCellWithTag(c().fileTypeRadio, 2);
    ui->changeFileType(c().fileTypeRadio);
    settle();
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(tagger(i)->numberOfTransients(), 0u) << i;
}

} // namespace
