// The tag editing actions of the tagging window: their gates, undo names, values and fallbacks,
// the refresh of the controls from the change notifications, and the sensitivity slider.

#include "TaggerTestSupport.h"
#include "WindowTestSupport.h"

#include "KQInstrumentTableView.h"
#include "KQMainBundle.h"
#include "KQSlider.h"
#include "KQUIController.h"

#include <AudioSection.h>

#include <AppKit/Responder.h>
#include <AppKit/Sound.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

using namespace taggertest;

namespace
{

// Drives the tagging window's edits through its controller and compares the document's tag sets,
// the controls and the undo list with the expected result. A typical round writes loop files,
// selects them with selectAll, calls an action with a control, menu item or number as its sender,
// calls settle, and only then checks. Because selectAll empties the undo list last, a later
// canUndo speaks for the action under test and not for the setup. The refresh test goes the other
// way, posting the document's change notifications and reading the controls, and the last test
// enters by the keyboard.
class TagActions : public WindowTest
{
protected:
    // Selects the files and starts from a clean undo list with every flag set.
    void selectAll(const QStringList& paths)
    {
        // A single file and a group enter the controller by different calls, so the size of the
        // list decides which path a test exercises.
        if (paths.size() == 1)
            ui->oneFileSelected(paths[0]);
        else
            ui->multipleFilesSelected(paths);
        // Tag 0 stands for the whole set of flags here; the tests pass other numbers to clear one
        // flag afterwards.
        document->setShouldBatchModify(true, 0);
        settle();
        // This has to follow settle, so that steps recorded while the selection and the flags take
        // effect are dropped too.
        undo().removeAllActions();
    }
    // The two files differ in each value that the flag-gated cases read. That lets a test tell
    // whether both tag sets were written, and whether undo gave each file its own value back
    // instead of one value for both.
    QStringList twoFiles()
    {
        LoopDescription a;
        a.artist = "Ann";
        a.copyright = "(c) Ann";
        a.comments = "first";
        a.collection = "Set A";
        a.theme = "Day";
        a.rootNote = 50;
        a.scale = 1;
        a.genre = "Jazz";
        a.category = "Drums";
        a.instrument = "Snare";
        a.descriptors = { "Acoustic" };
        a.beats = 6;
        // B starts as a copy, so what is not overridden below stays equal. The category remains
        // "Drums" in both, and the pair read as category and instrument differs only in its second
        // half: "Drums/Snare" against "Drums/Kick".
        LoopDescription b = a;
        b.instrument = "Kick";
        b.descriptors = {};
        b.beats = 4;
        b.artist = "Bob";
        b.copyright = "(c) Bob";
        b.comments = "second";
        b.collection = "Set B";
        b.theme = "Night";
        b.rootNote = 52;
        b.scale = 2;
        b.genre = "Urban";
        b.timeTop = 3;
        b.loopType = loop::BasicInfo::kOneShot;
        // The length of two seconds matters to the beat count case: 6 and 4 beats imply 180 and
        // 120 beats per minute, and the 8 beats stored later imply 240, still inside the accepted
        // 30 to 300.
        return { QString::fromStdString(loopFile("A.aif", a, 2.0)),
            QString::fromStdString(loopFile("B.aif", b, 2.0)) };
    }
};

// One row per action: how the control sends it, what it stores in every current tag set, the
// flag that gates it and the undo step's name.
TEST_F(TagActions, FlagGatedActionsWriteEveryTagSetUnderOneNamedStep)
{
    // The menu items live outside the table because its lambdas hold them by reference and run
    // later, in the loop.
    QAction keyItem;
    AppKit::bindAction(&keyItem, QStringLiteral("changeKey:"), 55);
    QAction noKeyItem;
    AppKit::bindAction(&noKeyItem, QStringLiteral("changeKey:"), 0);
    QAction jazzItem; // "Genres" element 2
    // Genre tags are one higher than the element's index, so tag 3 picks element 2 and tag 0 stays
    // free to mean no genre.
    AppKit::bindAction(&jazzItem, QStringLiteral("changeGenre:"), 3);
    QAction noGenreItem;
    AppKit::bindAction(&noGenreItem, QStringLiteral("changeGenre:"), 0);

    using Act = std::function<void(KQUIController&, const KQUIController::Controls&)>;
    using Read = std::function<QString(const KQTaggerSettings&)>;
    // The reader turns its value into a string, so text and number tags share one table and one
    // comparison. The undo name is a localization key, looked up again when it is compared.
    struct Case {
        const char* name;
        int flag;
        const char* undoName;
        Act act;
        Read read;
        QString stored;
    };
    // Puts the new value into the field and hands the field back, so that one expression both
    // fills the control and passes it as the sender.
    const auto text = [](QLineEdit* field, const char* value) {
        field->setText(QString::fromLatin1(value));
        return field;
    };
    // Does the same for a pop-up: the item is selected first, since the action reads the tag from
    // its sender.
    const auto item = [](QComboBox* popUp, int tag) {
        AppKit::selectItemWithTag(popUp, tag);
        return popUp;
    };
    const auto num = [](auto v) { return QString::number(v); };
    const std::vector<Case> cases = {
        { "author", 2, "KQ_CHANGE_AUTHOR",
            [&](auto& u, auto& k) { u.changeAuthor(text(k.authorField, "Cy")); },
            [](auto& t) { return t.author(); }, "Cy" },
        { "copyright", 3, "KQ_CHANGE_COPYRIGHT",
            [&](auto& u, auto& k) { u.changeCopyright(text(k.copyrightField, "(c) Cy")); },
            [](auto& t) { return t.copyright(); }, "(c) Cy" },
        { "comment", 4, "KQ_CHANGE_COMMENT",
            [&](auto& u, auto& k) { u.changeComment(text(k.commentField, "both")); },
            [](auto& t) { return t.comment(); }, "both" },
        { "collection", 23, "KQ_CHANGE_COLLECTION",
            [&](auto& u, auto& k) { u.changeCollection(text(k.collectionField, "Set C")); },
            [](auto& t) { return t.collection(); }, "Set C" },
        { "theme", 24, "KQ_CHANGE_THEME",
            [&](auto& u, auto& k) { u.changeTheme(text(k.themeField, "Dusk")); },
            [](auto& t) { return t.theme(); }, "Dusk" },
        { "key from a menu item", 5, "KQ_CHANGE_KEY", [&](auto& u, auto&) { u.changeKey(&keyItem); },
            [&](auto& t) { return num(t.keyType()); }, "55" },
        { "key tag 0 is no key", 5, "KQ_CHANGE_KEY", [&](auto& u, auto&) { u.changeKey(&noKeyItem); },
            [&](auto& t) { return num(t.keyType()); }, "-1" },
        { "key from the pop-up", 5, "KQ_CHANGE_KEY",
            [&](auto& u, auto& k) { u.changeKey(item(k.keyButton, 57)); },
            [&](auto& t) { return num(t.keyType()); }, "57" },
        { "scale from the pop-up", 6, "KQ_CHANGE_SCALE",
            [&](auto& u, auto& k) { u.changeScale(item(k.scaleButton, 4)); },
            [&](auto& t) { return num(t.scale()); }, "4" },
        { "scale from a number falls back to 0", 6, "KQ_CHANGE_SCALE",
            [&](auto& u, auto&) { u.changeScale(KQNumber { 2 }); }, [&](auto& t) { return num(t.scale()); },
            "0" },
        { "time signature", 21, "KQ_CHANGE_TIME_SIGNATURE",
            [&](auto& u, auto& k) { u.changeTimeSignature(item(k.timeSignatureButton, 3)); },
            [&](auto& t) { return num(t.timeSignatureTag()); }, "3" },
        { "file type", 7, "KQ_CHANGE_FILETYPE",
            [&](auto& u, auto& k) {
                // The radio group is the sender, so its cell is checked before the call; the
                // action finds the new type in the group's selection.
                AppKit::selectCellWithTag(k.fileTypeRadio, 2);
                u.changeFileType(k.fileTypeRadio);
            },
            [&](auto& t) { return num(t.taggableFileType()); }, "2" },
        { "genre from its item", 9, "KQ_CHANGE_GENRE", [&](auto& u, auto&) { u.changeGenre(&jazzItem); },
            [](auto& t) { return t.genre(); }, "Jazz" },
        { "genre tag 0 is no genre", 9, "KQ_CHANGE_GENRE",
            [&](auto& u, auto&) { u.changeGenre(&noGenreItem); }, [](auto& t) { return t.genre(); }, "" },
        { "descriptor pair 2", 12, "KQ_CHANGE_STYLE",
            [&](auto& u, auto& k) {
                // The two sides of a descriptor pair have the tags 1 and -1, and the checked tag
                // is stored as the pair's value.
                AppKit::selectCellWithTag(k.styleRadios[2], -1);
                u.changeStyle(k.styleRadios[2]);
            },
            [&](auto& t) { return num(t.valueForStyle(2)); }, "-1" },
        { "number of beats", 19, "KQ_CHANGE_NUMBEATS",
            [&](auto& u, auto&) { u.changeNumberBeats(KQNumber { 8 }); },
            [&](auto& t) { return num(t.numberOfBeats()); }, "8" },
        { "instrument of the current category", 8, "KQ_CHANGE_INSTRUMENT",
            [&](auto& u, auto& k) {
                // changeInstrument has no sender and works from the category and the table's
                // selection. The category therefore comes first, then the reload that fills the
                // table with its instruments, and the row last; a row chosen before the reload
                // would refer to the old contents.
                u.setCurrentInstrumentCategory("Drums");
                k.instrumentTable->reloadData();
                k.instrumentTable->selectRow(1); // Kick
                u.changeInstrument();
            },
            [](auto& t) { return t.instrumentCategory() + "/" + t.instrument(); }, "Drums/Kick" },
        { "category empties the instrument", 8, "KQ_CHANGE_INSTRUMENT",
            [&](auto& u, auto& k) {
                // The row is looked up by name in the sorted keys, so the case does not depend on
                // where "Bass" falls in the list. Choosing a category alone leaves the instrument
                // empty, hence the expected "Bass/".
                k.categoryTable->selectRow(int(u.sortedCategoryKeys().indexOf("Bass")));
                u.changeInstrumentCategory();
            },
            [](auto& t) { return t.instrumentCategory() + "/" + t.instrument(); }, "Bass/" },
    };
    const QStringList paths = twoFiles();
    for (const Case& k : cases) {
        // Both settings of the flag run with the same action, so the refusal is shown for exactly
        // the call that otherwise succeeds.
        for (const bool flag : { true, false }) {
            SCOPED_TRACE(std::string(k.name) + (flag ? ", flag set" : ", flag clear"));
            // The rounds share the same two paths, so the current tag sets are reset before the
            // files are selected again.
            document->resetCurrentTaggers();
            selectAll(paths);
            if (!flag) {
                // Only the case's own flag is cleared, and only after selectAll, which sets them
                // all. The undo list is emptied a second time so that the flag change cannot pass
                // for a step of the action.
                document->setShouldBatchModify(false, k.flag);
                settle();
                undo().removeAllActions();
            }
            const QString before[] = { k.read(*tagger(0)), k.read(*tagger(1)) };
            // Equal start values would hide an undo that writes the first file's value into both,
            // so the test stops here if they match.
            ASSERT_NE(before[0], before[1]) << "the fixture's files differ";
            k.act(*ui, c());
            settle();
            // A refused action must leave no trace: both values stay, and neither a step nor a
            // step name is left behind.
            if (!flag) {
                EXPECT_EQ(k.read(*tagger(0)), before[0]);
                EXPECT_EQ(k.read(*tagger(1)), before[1]);
                EXPECT_FALSE(undo().canUndo());
                EXPECT_EQ(undo().undoActionName(), "");
                continue;
            }
            EXPECT_EQ(k.read(*tagger(0)), k.stored);
            EXPECT_EQ(k.read(*tagger(1)), k.stored);
            EXPECT_EQ(undo().undoActionName(), KQLocalizedString(QString::fromLatin1(k.undoName)));
            // A single undo has to restore both files. If the action had recorded one step per tag
            // set, one of them would still hold the new value.
            undo().undo();
            settle();
            EXPECT_EQ(k.read(*tagger(0)), before[0]) << "one undo step";
            EXPECT_EQ(k.read(*tagger(1)), before[1]);
        }
    }
}

// The actions the tagging state gates act on the first tag set only.
TEST_F(TagActions, StateGatedActionsEditTheFirstTagSet)
{
    QAction menuItem;
    // The tag 8 is a decoy. It also equals the division the file starts with, so the expected 16
    // can come neither from reading the tag nor from leaving the value alone.
    AppKit::bindAction(&menuItem, QStringLiteral("changeTransientDivision:"), 8);
    QAction sensitivity;
    // For the sensitivity action the tag is a signed step, not a value: the file's 50 percent plus
    // -5 gives the expected 45.
    AppKit::bindAction(&sensitivity, QStringLiteral("changeTransientSensitivity:"), -5);
    using Act = std::function<void(KQUIController&, const KQUIController::Controls&)>;
    // No flag appears here, as these actions depend on the document's tagging state, which the
    // loop switches for each row.
    struct Case {
        const char* name;
        const char* undoName;
        Act act;
        std::function<QString(const KQTaggerSettings&)> read;
        QString stored;
    };
    const auto num = [](auto v) { return QString::number(v); };
    // Several rows end in the same tag, so the two readers are shared between them.
    const auto division = [&](auto& t) { return num(t.transientDivision()); };
    const auto percent = [&](auto& t) { return num(t.transientDetectionPercent()); };
    const std::vector<Case> cases = {
        { "file name", "KQ_CHANGE_FILENAME",
            [](auto& u, auto& k) {
                k.fileNameField->setText("Renamed");
                u.changeFileName(k.fileNameField);
            },
            [](auto& t) { return t.fileName(); }, "Renamed" },
        { "division from the pop-up", "KQ_CHANGE_TRANSIENT_DIVISION",
            [](auto& u, auto& k) {
                AppKit::selectItemWithTag(k.transientDivisionButton, 32);
                u.changeTransientDivision(k.transientDivisionButton);
            },
            division, "32" },
        { "division from a number", "KQ_CHANGE_TRANSIENT_DIVISION",
            [](auto& u, auto&) { u.changeTransientDivision(KQNumber { 4 }); }, division, "4" },
        { "division from any other sender falls back to 16", "KQ_CHANGE_TRANSIENT_DIVISION",
            [&](auto& u, auto&) { u.changeTransientDivision(&menuItem); }, division, "16" },
        { "detection", "KQ_CHANGE_TRANSIENT_DETECTION",
            [](auto& u, auto&) { u.changeTransientDetection(KQNumber { 70 }); }, percent, "70" },
        { "sensitivity step", "KQ_CHANGE_TRANSIENT_DETECTION",
            [&](auto& u, auto&) { u.changeTransientSensitivity(&sensitivity); }, percent, "45" },
    };
    LoopDescription d;
    // The start values 8 and 50 differ from the results the rows expect, which the assertion
    // before each action relies on.
    d.division = 8;
    d.percent = 50;
    d.transients = { 1000 }; // a file keeps its transient settings with its transients
    // The counter gives each round a fresh file, so a rename or an edit in one round cannot reach
    // the next. Six rows with two gates each use One0.aif to One11.aif.
    int n = 0;
    for (const Case& k : cases) {
        for (const bool gate : { true, false }) {
            SCOPED_TRACE(std::string(k.name) + (gate ? "" : ", no file"));
            selectAll({ QString::fromStdString(loopFile("One" + std::to_string(n++) + ".aif", d, 2.0)) });
            // The state is changed only after the selection, so the tag set still exists and can
            // be read to show that the action left it alone.
            if (!gate)
                document->setTaggingState(KQDocument::kNoFile);
            const QString before = k.read(*tagger(0));
            ASSERT_NE(before, k.stored);
            k.act(*ui, c());
            settle();
            if (!gate) {
                EXPECT_EQ(k.read(*tagger(0)), before);
                EXPECT_FALSE(undo().canUndo());
                continue;
            }
            EXPECT_EQ(k.read(*tagger(0)), k.stored);
            EXPECT_EQ(undo().undoActionName(), KQLocalizedString(QString::fromLatin1(k.undoName)));
        }
    }
}

// No key has two spellings: -1 in the tag set and tag 0 in the pop-up. Starting from key 50 makes
// both sides change visibly, so a missing conversion in either direction would show.
TEST_F(TagActions, KeyMenuItemZeroStoresNoKeyAndThePopUpShowsNone)
{
    LoopDescription d;
    d.rootNote = 50;
    selectAll({ QString::fromStdString(loopFile("Key.aif", d)) });
    ASSERT_EQ(AppKit::tagOfSelectedItem(c().keyButton), 50);
    QAction none;
    AppKit::bindAction(&none, QStringLiteral("changeKey:"), 0);
    ui->changeKey(&none);
    settle();
    EXPECT_EQ(tagger(0)->keyType(), -1);
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().keyButton), 0);
}

// A turn goes from 0 to 1, from 1 to -1 and from -1 back to 0. The first file has no descriptor
// and passes through 1 and -1; the second starts at "Single", which is 1, and passes through -1
// and 0. One click thus leaves the files with different values.
TEST_F(TagActions, RotateStyleTurnsEachFileFromItsOwnValue)
{
    LoopDescription single;
    single.descriptors = { "Single" };
    const QStringList paths { QString::fromStdString(loopFile("Neither.aif")),
        QString::fromStdString(loopFile("Single.aif", single)) };
    selectAll(paths);
    QAction pair0;
    AppKit::bindAction(&pair0, QStringLiteral("rotateStyle:"), 0);
    ui->rotateStyle(&pair0);
    settle();
    EXPECT_EQ(tagger(0)->valueForStyle(0), 1);
    EXPECT_EQ(tagger(1)->valueForStyle(0), -1);
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_STYLE"));
    ui->rotateStyle(&pair0);
    settle();
    EXPECT_EQ(tagger(0)->valueForStyle(0), -1);
    EXPECT_EQ(tagger(1)->valueForStyle(0), 0);

    QAction outside;
    AppKit::bindAction(&outside, QStringLiteral("rotateStyle:"), 9);
    // The two turns above left steps in the list, so it is emptied before checking that a tag
    // beyond the pairs records nothing.
    undo().removeAllActions();
    ui->rotateStyle(&outside);
    settle();
    EXPECT_FALSE(undo().canUndo());
}

// The implied tempo of every selected file must lie between 30 and 300 beats per minute.
TEST_F(TagActions, ImplausibleBeatCountsAreRefusedWithABeep)
{
    // The tempo is beats times 60 divided by seconds. The row with 50 beats in 10 seconds lands
    // exactly on 300 and is stored, so the upper limit is inclusive.
    struct Case {
        const char* name;
        double seconds;
        int beats;
        bool stored;
    };
    const Case cases[] = {
        { "2 beats in 10 s is 12 bpm", 10.0, 2, false },
        { "8 beats in 4 s is 120 bpm", 4.0, 8, true },
        { "100 beats in 10 s is 600 bpm", 10.0, 100, false },
        { "50 beats in 10 s is 300 bpm", 10.0, 50, true },
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoopDescription d;
        // Refused edits must come back to these 4 beats. In the 10 second files they imply only 24
        // beats per minute, so the limit applies to what is typed and not to what a file already
        // holds.
        d.beats = 4;
        selectAll({ QString::fromStdString(loopFile("Beats" + std::to_string(n++) + ".aif", d, k.seconds)) });
        // The beep count keeps running across rows, so each row compares with the count taken just
        // before its action.
        const int beeps = AppKit::beepCount();
        c().numberBeatsField->setText(QString::number(k.beats));
        ui->changeNumberBeats(c().numberBeatsField);
        settle();
        EXPECT_EQ(tagger(0)->numberOfBeats(), k.stored ? k.beats : 4);
        EXPECT_EQ(AppKit::beepCount(), beeps + (k.stored ? 0 : 1));
        // After a refusal the field is set back from the typed number to the stored one, so the
        // window does not show a value the file lacks.
        EXPECT_EQ(c().numberBeatsField->text(), QString::number(k.stored ? k.beats : 4));
        EXPECT_EQ(undo().canUndo(), k.stored);
        if (k.stored) {
            EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_NUMBEATS"));
        }
    }
}

// A one-shot has no transients; a loop detects them again.
TEST_F(TagActions, SwitchingBetweenLoopAndOneShotClearsAndDetectsTransients)
{
    const std::string path = (dir / "Clicks.aif").string();
    // Makes two seconds of a 2 Hz square wave, whose level jumps every quarter of a second and
    // gives the detector clear edges.
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 2 square 2 2>&1");
    LoopDescription d;
    d.beats = 4;
    d.percent = 50;
    d.division = 16;
    describeLoop(path, kAudioFileAIFFType, integerFormat(44100, 1, 16, true), d);
    selectAll({ QString::fromStdString(path) });
    // The description lists no transients, so the detection is moved from 50 to 60 to have them
    // found before the switch is tested.
    ui->changeTransientDetection(KQNumber { 60 });
    settle();
    ASSERT_GT(tagger(0)->numberOfTransients(), 0u) << "the square wave's edges are transients";
    ASSERT_TRUE(ui->currentSection());

    AppKit::selectCellWithTag(c().fileTypeRadio, 2);
    ui->changeFileType(c().fileTypeRadio);
    settle();
    EXPECT_EQ(tagger(0)->taggableFileType(), 2);
    EXPECT_EQ(tagger(0)->numberOfTransients(), 0u);
    // Without beats or transients their controls have nothing to edit, so they are disabled, and
    // the tempo shown drops to 0.
    EXPECT_FALSE(c().numberBeatsField->isEnabled());
    EXPECT_FALSE(c().transientDivisionButton->isEnabled());
    EXPECT_FALSE(c().transientDetectionSlider->isEnabled());
    EXPECT_EQ(c().fileTempoField->text(), "0");

    AppKit::selectCellWithTag(c().fileTypeRadio, 1);
    ui->changeFileType(c().fileTypeRadio);
    settle();
    EXPECT_EQ(tagger(0)->taggableFileType(), 1);
    // Nothing but the file type was changed, so these transients come from a new detection made by
    // the switch itself.
    EXPECT_GT(tagger(0)->numberOfTransients(), 0u);
    EXPECT_TRUE(c().numberBeatsField->isEnabled());
    EXPECT_TRUE(c().transientDetectionSlider->isEnabled());
    ASSERT_TRUE(ui->currentSection());
    // The section's duration is counted in beats: the file lasts 2 seconds but holds 4 beats, and
    // 4 is expected.
    EXPECT_DOUBLE_EQ(ui->currentSection()->duration(), 4.0);
}

// Each handler redraws its control from the notification's payload, with the tag's flag as state.
TEST_F(TagActions, RefreshHandlersRedrawTheirControlsFromNotifications)
{
    selectAll(twoFiles());
    document->setShouldBatchModify(false, 3);
    settle();
    // The payload is written by hand and the tag sets are not edited, so a value such as "Zed",
    // which neither file contains, can reach the control only through the notification.
    struct Case {
        const char* name;
        QString notification;
        QVariantMap userInfo;
        std::function<void(const KQUIController::Controls&)> check;
    };
    const std::vector<Case> cases = {
        { "file name", KQFileNameChangedNotification, { { "FileName", "F" } },
            [](auto& k) { EXPECT_EQ(k.fileNameField->text(), "F"); } },
        { "author", KQAuthorChangedNotification, { { "Author", "Zed" } },
            [](auto& k) {
                EXPECT_EQ(k.authorField->text(), "Zed");
                EXPECT_TRUE(k.authorField->isEnabled());
            } },
        { "copyright, flag clear", KQCopyrightChangedNotification, { { "Copyright", "(c)" } },
            [](auto& k) {
                // A clear flag blocks editing, not display: the field still takes the new text
                // while it is disabled and its checkbox is off.
                EXPECT_EQ(k.copyrightField->text(), "(c)");
                EXPECT_FALSE(k.copyrightField->isEnabled());
                EXPECT_FALSE(k.copyrightCheckbox->isChecked());
            } },
        { "comment", KQCommentChangedNotification, { { "Comment", "c" } },
            [](auto& k) { EXPECT_EQ(k.commentField->text(), "c"); } },
        { "collection", KQCollectionChangedNotification, { { "Collection", "col" } },
            [](auto& k) { EXPECT_EQ(k.collectionField->text(), "col"); } },
        { "theme", KQThemeChangedNotification, { { "Theme", "th" } },
            [](auto& k) { EXPECT_EQ(k.themeField->text(), "th"); } },
        { "key", KQKeyChangedNotification, { { "Key", 59 } },
            [](auto& k) { EXPECT_EQ(AppKit::tagOfSelectedItem(k.keyButton), 59); } },
        { "no key", KQKeyChangedNotification, { { "Key", -1 } },
            [](auto& k) { EXPECT_EQ(AppKit::tagOfSelectedItem(k.keyButton), 0); } },
        { "scale", KQScaleChangedNotification, { { "Scale", 4 } },
            [](auto& k) { EXPECT_EQ(AppKit::tagOfSelectedItem(k.scaleButton), 4); } },
        { "genre", KQGenreChangedNotification, { { "Genre", 2 } },
            [](auto& k) { EXPECT_EQ(AppKit::tagOfSelectedItem(k.genreButton), 2); } },
        { "instrument", KQInstrumentChangedNotification,
            { { "Category", "Drums" }, { "Instrument", "Snare" } },
            [](auto& k) { EXPECT_EQ(k.instrumentTable->selectedRow(), 2); } },
        { "style", KQStyleChangedNotification, { { "Style", 4 }, { "Value", -1 } },
            [](auto& k) { EXPECT_EQ(AppKit::tagOfSelectedCell(k.styleRadios[4]), -1); } },
        { "style outside the pairs", KQStyleChangedNotification, { { "Style", 9 }, { "Value", 1 } },
            [](auto& k) { EXPECT_EQ(AppKit::tagOfSelectedCell(k.styleRadios[4]), -1); } },
        { "division", KQTransientDivisionChangedNotification, { { "Division", 32 } },
            [](auto& k) { EXPECT_EQ(AppKit::tagOfSelectedItem(k.transientDivisionButton), 32); } },
        { "detection", KQTransientDetectionChangedNotification, { { "Percent", 33 } },
            [](auto& k) { EXPECT_EQ(k.transientDetectionSlider->value(), 33); } },
        { "file type", KQFileTypeChangedNotification, { { "FileType", 2 } },
            [](auto& k) {
                // The file type handler does more than check the radio button; for type 2 it also
                // disables the beat count.
                EXPECT_EQ(AppKit::tagOfSelectedCell(k.fileTypeRadio), 2);
                EXPECT_FALSE(k.numberBeatsField->isEnabled());
            } },
    };
    // The rows run in order against one window, and "style outside the pairs" leans on the row
    // before it: pair 4 must still show the -1 set there after a payload naming pair 9.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Foundation::NotificationCenter::defaultCenter().postNotification(Foundation::Notification(
            k.notification, std::static_pointer_cast<Foundation::Object>(document), k.userInfo));
        settle();
        k.check(c());
    }
}

// Text tags announce each tag set's edit at once; the window still redraws once per event, with
// the first file's value after an undo.
TEST_F(TagActions, AnEditOfManyTagSetsRedrawsEachControlOnce)
{
    QStringList paths;
    for (const char* name : { "A.aif", "B.aif", "C.aif" }) {
        LoopDescription d;
        // Distinct authors make it visible which file's value the field shows after the undo.
        d.artist = std::string("Author ") + name;
        paths << QString::fromStdString(loopFile(name, d));
    }
    selectAll(paths);
    int redraws = 0;
    // Qt emits textChanged only when the text really differs, so this counts visible changes of
    // the field and not calls that set the same text.
    QObject::connect(c().authorField, &QLineEdit::textChanged, c().authorField, [&] { ++redraws; });
    c().authorField->setText("Same");
    // Typing the new text has just raised the count by one, so it is cleared to leave only what
    // the action causes.
    redraws = 0;
    ui->changeAuthor(c().authorField);
    settle();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(tagger(i)->author(), "Same");
    EXPECT_EQ(redraws, 0) << "the field already shows the value";

    undo().undo();
    settle();
    // Three tag sets go back to three different authors, yet the field changes once. Redrawing per
    // tag set would let other files' names pass through it and raise the count.
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(c().authorField->text(), "Author A.aif");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(tagger(i)->author(), QString("Author ") + QChar('A' + int(i)) + ".aif");

    undo().redo();
    settle();
    // The count is not cleared in between: one change for the undo and one for the redo make 2.
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(c().authorField->text(), "Same");
}

// A drag of the sensitivity slider, as the slider announces it: one undo step back to the start.
TEST_F(TagActions, ASliderDragIsOneUndoStep)
{
    LoopDescription d;
    d.percent = 50;
    selectAll({ QString::fromStdString(loopFile("Drag.aif", d, 2.0)) });
    // The controls hold the slider under a base type; the cast confirms that the window really
    // uses the class that announces drags.
    auto* slider = dynamic_cast<KQSlider*>(c().transientDetectionSlider);
    ASSERT_TRUE(slider);
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // The announcements are posted by hand with the slider as sender, so the values in between can
    // be set exactly, without mouse positions.
    center.postNotificationName(KQSensitivitySliderIsChangingNotification, slider);
    // Twenty values arrive in twenty separate events. Outside a drag, changes in separate events
    // could each become a step of their own, which is what the surrounding announcements prevent.
    for (int value = 51; value <= 70; ++value) {
        slider->setValue(value);
        ui->changeTransientDetection(static_cast<QAbstractSlider*>(slider));
        endEvent();
    }
    // The tag follows the slider during the drag and already holds 70 before the end is announced.
    EXPECT_EQ(tagger(0)->transientDetectionPercent(), 70);
    center.postNotificationName(KQSensitivitySliderDidChangeNotification, slider);
    settle();
    EXPECT_EQ(tagger(0)->transientDetectionPercent(), 70);
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_TRANSIENT_DETECTION"));
    undo().undo();
    settle();
    // Undo returns to the 50 from before the drag, not to 69, the last value but one.
    EXPECT_EQ(tagger(0)->transientDetectionPercent(), 50);
    EXPECT_EQ(slider->value(), 50);
    EXPECT_FALSE(undo().canUndo()) << "one step for the whole drag";
}

} // namespace

namespace
{

// The window's keys, as the keyboard sends them to the shown window, and the Edit menu's undo keys.
TEST_F(TagActions, BracketKeysStepTheDivisionAndUndoKeysActOnTheTagEdits)
{
    addUndoItems(ui->mainWindow());
    LoopDescription d;
    d.division = 8;
    d.transients = { 1000 };
    selectAll({ QString::fromStdString(loopFile("Keys.aif", d, 2.0)) });
    QWidget* window = ui->mainWindow();
    // Key presses go to the focused widget and shortcuts need an active window, so the test waits
    // for activation before sending the first key.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    c().tabs->setFocus(); // not in a text field
    // The focus is looked up again for each key, because handling the previous one may have moved
    // it; settle then lets the edit finish before the checks.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The keyboard's focus: a control of the window that is no text field.
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key(key), modifiers);
        settle();
    };
    // Each row gives a key and the division expected after it, so a row depends on those before
    // it. From the file's 8 the values run 16, 32, 32, 16, 8, 4, 4.
    struct Step {
        int key;
        int division;
    };
    // 1/4, 1/8, 1/16, 1/32: the steps stop at the ends.
    const Step steps[] = { { Qt::Key_BracketRight, 16 }, { Qt::Key_BracketRight, 32 },
        { Qt::Key_BracketRight, 32 }, { Qt::Key_BracketLeft, 16 }, { Qt::Key_BracketLeft, 8 },
        { Qt::Key_BracketLeft, 4 }, { Qt::Key_BracketLeft, 4 } };
    for (const Step& step : steps) {
        press(step.key);
        EXPECT_EQ(tagger(0)->transientDivision(), step.division);
        EXPECT_EQ(AppKit::tagOfSelectedItem(c().transientDivisionButton), step.division);
    }
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_TRANSIENT_DIVISION"));
    press(Qt::Key_Z, Qt::ControlModifier);
    // One undo leads from 4 to 8 although the left bracket was pressed twice at the end. The
    // second press changed nothing and left no step; otherwise this undo would stay at 4.
    EXPECT_EQ(tagger(0)->transientDivision(), 8);
    // The redo keys differ between platforms, so the first binding Qt reports is split into key
    // and modifiers instead of being fixed here.
    const QKeyCombination redo = QKeySequence(QKeySequence::Redo)[0];
    press(redo.key(), redo.keyboardModifiers());
    EXPECT_EQ(tagger(0)->transientDivision(), 4);
    window->hide();
}

} // namespace
