// The tagging window: binding none, one or several selected files, the control-state operations,
// the instrument tables and the tiled background.

#include "TaggerTestSupport.h"
#include "WindowTestSupport.h"

#include "KQFileList.h"
#include "KQInstrumentTableView.h"
#include "KQMainBundle.h"
#include "KQMetalView.h"
#include "KQUIController.h"

#include <RecordingManager.h>

#include <AudioSection.h>
#include <DoubleClickableProSlider.h>
#include <MTModel.h>
#include <NumericUtilities.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Alert.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/Thread.h>
#include <Foundation/UserDefaults.h>
#include <Tessakit/DEZedViewModule.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

#include <filesystem>

using namespace taggertest;

namespace
{

// Fixture for the window tests. Each test gets a newly loaded window bound to the fixture's
// document, acts on it through the controller's calls, the file list or simulated Qt input, and
// then compares the controls with the document's tag sets. Effects of a selection or an edit may
// arrive with later events, so the tests call endEvent() between acting and checking.
class UIControllerTest : public TaggerTest
{
protected:
    void SetUp() override
    {
        // The base goes first, because the document and the scratch folder the tests use belong to
        // it. If the assertion on ui fails, GoogleTest skips the test body, which is why the tests
        // use ui without checking it again.
        TaggerTest::SetUp();
        ui = loadTaggingWindow(document, true);
        ASSERT_TRUE(ui);
        endEvent();
    }
    void TearDown() override
    {
        // The modal runner is shared by the whole process, and the tests install lambdas that
        // capture their locals by reference. A failed ASSERT leaves a test before its own reset,
        // so the runner is cleared here for every test.
        AppKit::Alert::setModalRunner({});
        // Loading the window leaves a delayed open request pending on ui. It has to be cancelled
        // while the pointer still names a live object, so this comes before the reset, and the
        // window goes before the base takes down what it was bound to.
        Foundation::cancelPreviousPerformRequests(ui.get());
        ui.reset();
        TaggerTest::TearDown();
    }
    // The reference points into the controller, so it must not outlive ui.
    const KQUIController::Controls& c() const { return ui->controls(); }
    QString path(const std::string& p) const { return QString::fromStdString(p); }

    std::shared_ptr<KQUIController> ui;
};

// A button group has no enabled state of its own, so the cells are asked one by one. A false
// result proves that the whole matrix is off, or empty; a true one proves no more than one enabled
// cell.
bool anyEnabled(QButtonGroup* matrix)
{
    for (QAbstractButton* cell : matrix->buttons())
        if (cell->isEnabled())
            return true;
    return false;
}

TEST_F(UIControllerTest, OneFileShowsItsTagsInformationAndSection)
{
    LoopDescription d;
    // The values are picked to be recognisable in the controls: root note 50 has to come back as
    // the tag of the key pop-up's item, and 8 beats both as the field's text and as the section's
    // length.
    d.artist = "Someone";
    d.beats = 8;
    d.rootNote = 50;
    const std::string file = loopFile("Groove.aif", d, 2.0);
    ui->oneFileSelected(path(file));

    EXPECT_EQ(document->taggingState(), KQDocument::kOneFile);
    EXPECT_EQ(c().authorField->text(), "Someone");
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().keyButton), 50);
    EXPECT_EQ(c().numberBeatsField->text(), "8");
    EXPECT_FALSE(c().fileFormatField->text().isEmpty());
    EXPECT_FALSE(c().fileSampleRateField->text().isEmpty());
    EXPECT_FALSE(c().fileChannelsField->text().isEmpty());
    EXPECT_FALSE(c().fileLengthField->text().isEmpty());
    EXPECT_FALSE(c().fileDateModField->text().isEmpty());
    // The expected text is built from the localized format, with 16 put in for its %d, so the
    // check holds in whatever language the strings are loaded.
    EXPECT_EQ(c().fileBitDepthField->text(), KQLocalizedString("BitDepthFormatString").replace("%d", "16"));
    ASSERT_TRUE(ui->currentSection());
    // A section's duration counts quarter notes, not seconds: the file lasts 2 seconds, yet its 8
    // beats give 8.0.
    EXPECT_DOUBLE_EQ(ui->currentSection()->duration(), 8.0);
    EXPECT_TRUE(c().playButton->isEnabled());
    EXPECT_TRUE(c().removeFilesButton->isEnabled());
}

TEST_F(UIControllerTest, ACAFWithoutAKeyTypeShowsNeitherAndKeepsItsScale)
{
    const std::string wav = tone("Plain.wav");
    const std::string caf = (dir / "Plain.caf").string();
    // The -y flag lets ffmpeg overwrite without asking, so the command cannot stop to wait for an
    // answer. The audio is copied into a container that brings no scale with it, which gives the
    // tag set its scale of 0.
    lwtest::commandOutput(
        "ffmpeg -loglevel error -y -i '" + wav + "' -c:a pcm_s16le -f caf '" + caf + "' 2>&1");
    ui->oneFileSelected(path(caf));
    const auto tagger = document->taggerForFileAtPath(path(caf));
    ASSERT_TRUE(tagger);
    EXPECT_EQ(tagger->scale(), 0);
    // The stored scale 0 has no item of its own to show; the pop-up stands on tag 3, the same item
    // that files with differing scales get. The tag set must go on holding 0, or merely looking at
    // the file would count as an edit.
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().scaleButton), 3);
    EXPECT_EQ(tagger->scale(), 0) << "showing it changes nothing to save";
}

// How the section of one selected file is made, by what the file and its tag set say.
TEST_F(UIControllerTest, SectionLengthFollowsTheFile)
{
    // One row describes the file to write, an optional change to its stored beats, and what the
    // window should make of it. For the one-shot, quarterNotes is not looked at.
    struct Case {
        const char* name;
        int channels;
        std::int32_t beats; // stored; -1 keeps them, else a loop of that many beats
        std::int16_t timeBottom;
        bool oneShot;
        double quarterNotes; // loops only
    };
    // Each file is written with 6 beats. Kept as eighths they last 6 * 4 / 8 = 3 quarter notes.
    // With the beats set to 0 the length falls back to 16 over the lower number of the time
    // signature: 16 / 4 = 4 and 16 / 8 = 2.
    const Case cases[] = {
        { "six channels become a one-shot", 6, -1, 4, true, 0 },
        { "a loop of no beats, x/4: sixteen quarter notes over four", 2, 0, 4, false, 4.0 },
        { "a loop of no beats, x/8: sixteen quarter notes over eight", 2, 0, 8, false, 2.0 },
        { "beats of eighths", 2, -1, 8, false, 3.0 },
    };
    // The counter gives each case a file name of its own, so no case finds the tag set of the one
    // before it.
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoopDescription d;
        d.beats = 6;
        d.timeTop = 4;
        d.timeBottom = k.timeBottom;
        const std::string file = loopFile("Case" + std::to_string(n++) + ".aif", d, 1.0, k.channels);
        ui->oneFileSelected(path(file));
        const auto tagger = document->taggerForFileAtPath(path(file));
        ASSERT_TRUE(tagger);
        // Zero beats are set on the tag set after the first selection, and the file is then
        // selected again so that its section is made anew from the changed value. The assertion
        // makes sure that the audio source itself now reports no beats, since that is the
        // condition these two cases are about.
        if (k.beats >= 0) {
            tagger->setNumberOfBeats(k.beats);
            ui->oneFileSelected(path(file));
            ASSERT_EQ(tagger->audioSource()->lengthInBeats(), 0.0);
        }
        ASSERT_TRUE(ui->currentSection());
        // File type 2 is the one-shot, in the tag set and as the tag of the radio cell alike. The
        // six-channel file becomes one although its description asked for a loop, and its type can
        // then no longer be chosen.
        EXPECT_EQ(tagger->taggableFileType() == 2, k.oneShot);
        EXPECT_EQ(anyEnabled(c().fileTypeRadio), k.channels < 3);
        if (k.oneShot) {
            EXPECT_FALSE(c().numberBeatsField->isEnabled());
            EXPECT_FALSE(c().transientDivisionButton->isEnabled());
            EXPECT_EQ(AppKit::tagOfSelectedCell(c().fileTypeRadio), 2);
        } else {
            EXPECT_DOUBLE_EQ(ui->currentSection()->duration(), k.quarterNotes);
            EXPECT_TRUE(c().numberBeatsField->isEnabled());
        }
    }
}

TEST_F(UIControllerTest, SeveralFilesAreComparedWithNeutralValuesAndNoPreview)
{
    // The three files must differ in each tag compared below. The counter is raised in the last
    // assignment, so A gets note 50, scale 1 and 6 beats, B gets 51, 2 and 7, and C gets 52, 3 and
    // 8.
    QStringList paths;
    int n = 0;
    for (const char* name : { "A.aif", "B.aif", "C.aif" }) {
        LoopDescription d;
        d.artist = name;
        d.rootNote = std::int16_t(50 + n);
        d.scale = std::uint16_t(1 + n);
        d.beats = std::uint32_t(6 + n++);
        paths << path(loopFile(name, d));
    }
    // One file is bound first so that there is a section to lose; otherwise the later check for no
    // section would pass without the window having dropped anything.
    ui->oneFileSelected(paths[0]);
    ASSERT_TRUE(ui->currentSection());

    // The progress field names the comparison while it runs, and nothing once it is done.
    QStringList whileComparing;
    // Only the address of this variable matters: it identifies the registration, so that the same
    // address can remove it.
    int observer = 0;
    // The null sender accepts the notification from any object. The text is recorded at the moment
    // of each post, because the field is empty again by the time multipleFilesSelected returns.
    Foundation::NotificationCenter::defaultCenter().addObserver(&observer, KQBatchSettingChangedNotification,
        nullptr, [&](const Foundation::Notification&) { whileComparing << c().progressField->text(); });
    ui->multipleFilesSelected(paths);
    // Removed right after the call, since the block writes to a local list that ends with this
    // test.
    Foundation::NotificationCenter::defaultCenter().removeObserver(&observer);
    EXPECT_EQ(document->taggingState(), KQDocument::kSeveralFiles);
    EXPECT_EQ(document->currentTaggers().size(), 3u);
    // This has to be fatal, because front() on an empty list is undefined. It also proves that at
    // least one notification came during the call itself.
    ASSERT_FALSE(whileComparing.isEmpty());
    EXPECT_EQ(whileComparing.front(), KQLocalizedString("COMPARING_FILES"));
    EXPECT_EQ(c().progressField->text(), QString());
    EXPECT_FALSE(ui->currentSection());
    EXPECT_FALSE(c().playButton->isEnabled());
    EXPECT_FALSE(c().tempoSlider->isEnabled());
    EXPECT_FALSE(c().fileNameField->isEnabled());
    EXPECT_EQ(c().fileNameField->text(), "");
    // The files differ: those tags show their neutral values, unchecked.
    EXPECT_EQ(c().authorField->text(), "");
    EXPECT_FALSE(c().authorCheckbox->isChecked());
    // Neutral does not mean zero throughout: the key and genre go to tag 0, but the scale goes to
    // 3, the time signature to 1, the beats to 4 and the transient division to 16.
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().keyButton), 0);
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().scaleButton), 3);
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().timeSignatureButton), 1);
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().genreButton), 0);
    EXPECT_EQ(c().numberBeatsField->text(), "4");
    EXPECT_EQ(AppKit::tagOfSelectedItem(c().transientDivisionButton), 16);
    EXPECT_FALSE(c().transientDivisionButton->isEnabled());
    EXPECT_FALSE(c().transientDetectionSlider->isEnabled());
    EXPECT_TRUE(c().authorCheckbox->isEnabled()); // batch check boxes are on
}

TEST_F(UIControllerTest, SeveralFilesWithASixChannelOneDisableTheFileType)
{
    // One file with six channels is enough to settle the type for the whole selection: the cells
    // stand on one-shot, tag 2, and neither they nor the batch check box can be used, though the
    // stereo file alone would allow a choice.
    const QStringList paths { path(loopFile("Stereo.aif")), path(loopFile("Six.aif", {}, 1.0, 6)) };
    ui->multipleFilesSelected(paths);
    EXPECT_FALSE(anyEnabled(c().fileTypeRadio));
    EXPECT_EQ(AppKit::tagOfSelectedCell(c().fileTypeRadio), 2);
    EXPECT_FALSE(c().fileTypeCheckbox->isEnabled());
}

TEST_F(UIControllerTest, ReselectingAnEditedFileShowsTheEdits)
{
    LoopDescription d;
    d.artist = "Stored";
    const QString a = path(loopFile("A.aif", d));
    const QString b = path(loopFile("B.aif", d));
    ui->oneFileSelected(a);
    // The author is changed on the tag set, not through the field, and is never saved. It can show
    // up again only if the document keeps the tag set while another file is selected and the
    // window reads from it on rebinding.
    document->taggerForFileAtPath(a)->setAuthor("Edited");
    ui->oneFileSelected(b);
    // B was written with the same stored author as A, so this shows that the edit stayed with A's
    // tag set and did not follow the window to the next file.
    EXPECT_EQ(c().authorField->text(), "Stored");
    ui->oneFileSelected(a);
    EXPECT_EQ(c().authorField->text(), "Edited");
    EXPECT_TRUE(c().saveButton->isEnabled());
}

TEST_F(UIControllerTest, NoFileSelectedEmptiesTheWindow)
{
    // A file is bound first, so that the empty fields and disabled buttons below are the result of
    // letting it go and not just the state after loading.
    ui->oneFileSelected(path(loopFile("A.aif")));
    ui->noFileSelected();
    EXPECT_EQ(document->taggingState(), KQDocument::kNoFile);
    EXPECT_FALSE(ui->currentSection());
    EXPECT_TRUE(c().fileFormatField->text().isEmpty());
    EXPECT_FALSE(c().saveButton->isEnabled());
    EXPECT_FALSE(c().removeFilesButton->isEnabled());
    EXPECT_FALSE(c().playButton->isEnabled());
}

TEST_F(UIControllerTest, TheFileListSelectionReachesTheWindow)
{
    const QString a = path(loopFile("A.aif"));
    ASSERT_TRUE(ui->fileList()->addFiles({ a }));
    endEvent();
    // The test never calls oneFileSelected: the row selected in the table has to travel through
    // the list to the window by itself, and the events are run so that it can.
    ui->fileListObject()->tableView()->selectRow(0);
    endEvent();
    EXPECT_EQ(document->taggingState(), KQDocument::kOneFile);
    EXPECT_TRUE(ui->currentSection());
}

// The window's file table takes the list's keys: Home and End select the first and the last file
// (a two-column table of its own would only move between the columns), the arrows one row, with
// Shift extending the selection. The window binds to what they select.
TEST_F(UIControllerTest, TheFileTablesKeysSelectAndTheWindowBindsToIt)
{
    // One file is generated and copied five times, which is quicker than writing five. The
    // original stays out of the list, so the rows hold K1 to K5 and row 2 is K3.
    const std::string original = loopFile("original.aif", {}, 0.2);
    QStringList paths;
    for (const char* name : { "K1.aif", "K2.aif", "K3.aif", "K4.aif", "K5.aif" }) {
        std::filesystem::copy_file(original, dir / name);
        paths << path((dir / name).string());
    }
    ASSERT_TRUE(ui->fileList()->addFiles(paths));
    endEvent();
    AppKit::TableView* table = c().fileListTable;
    QWidget* window = ui->mainWindow();
    window->show();
    window->activateWindow();
    // Simulated keys need a window that really has the focus, so the test goes no further until
    // the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    table->setFocus(Qt::OtherFocusReason);
    struct Case {
        // The row clicked before the key is pressed, counted from 0.
        int from;
        QKeyCombination key;
        QStringList selected; // names
    };
    const Case cases[] = {
        { 2, Qt::Key_End, { "K5.aif" } },
        { 2, Qt::Key_Home, { "K1.aif" } },
        { 4, Qt::Key_Home, { "K1.aif" } },
        { 0, Qt::Key_End, { "K5.aif" } },
        { 2, Qt::Key_Down, { "K4.aif" } },
        { 2, Qt::Key_Up, { "K2.aif" } },
        { 2, Qt::SHIFT | Qt::Key_Down, { "K3.aif", "K4.aif" } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(QKeySequence(k.key).toString().toStdString() + " from row " + std::to_string(k.from));
        // The click does more than select: it also sets the row from which the arrows move and
        // from which Shift extends. From row 2, Down therefore ends on K4, and Shift with Down
        // keeps K3 and adds K4.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
            table->visualRect(table->model()->index(k.from, 0)).center());
        endEvent();
        ASSERT_EQ(table->selectedRow(), k.from);
        QTest::keyClick(table, k.key.key(), k.key.keyboardModifiers());
        endEvent();
        QStringList selected;
        for (const auto& tagger : document->currentTaggers())
            selected << QFileInfo(tagger->fileLocation()).fileName();
        // Sorted because the order of the tag sets is not part of what is tested; only which files
        // are being edited is.
        selected.sort();
        EXPECT_EQ(selected.join(' ').toStdString(), k.selected.join(' ').toStdString());
        EXPECT_EQ(document->taggingState(),
            k.selected.size() == 1 ? KQDocument::kOneFile : KQDocument::kSeveralFiles);
    }
    window->hide();
}

// The open sheet hands what was chosen to addFiles, one open after another; the editor then edits
// what the list shows selected, whether the files opened were new to the list or listed already.
TEST_F(UIControllerTest, TheEditorEditsWhatEachOpenSelects)
{
    // The subfolder has to exist before the loop is written into it. The lambda gives back the
    // full path, which is what the list and the document are compared by.
    const auto file = [&](const std::string& relative) {
        std::filesystem::create_directories((dir / relative).parent_path());
        return path(loopFile(relative));
    };
    const QStringList three { file("Three/a1.aif"), file("Three/a2.aif"), file("Three/a3.aif") };
    const QString one = file("One/b1.aif");
    const QString two = file("Two/c1.aif");
    const QString folder = path((dir / "Three").string());
    const QString folderOfOne = path((dir / "One").string());
    struct Open {
        const char* name;
        QStringList chosen;
        QStringList selected;
    };
    // The order of the rows matters, since the list keeps what earlier opens added. The third open
    // mixes a new file with a listed one, and the last two name nothing new, yet they must still
    // move the selection to the files they name.
    const Open opens[] = {
        { "a folder of three", { folder }, three },
        { "a folder of one", { folderOfOne }, { one } },
        { "a new file and a listed one", { two, three[2] }, { three[2], two } },
        { "the folder of three again", { folder }, three },
        { "the folder of one again", { folderOfOne }, { one } },
    };
    KQFileList& list = *ui->fileListObject();
    for (const Open& open : opens) {
        SCOPED_TRACE(open.name);
        list.addFiles(open.chosen);
        endEvent();
        QStringList selected;
        // The selection is read twice, once from the list's rows and once from the document's tag
        // sets. Comparing both with the expected paths shows whether the list chose wrongly or the
        // editor failed to follow it.
        for (const std::uint32_t row : list.selectedRowIndexes())
            selected << list.files()[row].value("Path").toString();
        QStringList edited;
        for (const auto& tagger : document->currentTaggers())
            edited << tagger->fileLocation();
        selected.sort();
        edited.sort();
        QStringList expected = open.selected;
        expected.sort();
        EXPECT_EQ(selected.join('\n').toStdString(), expected.join('\n').toStdString());
        EXPECT_EQ(edited.join('\n').toStdString(), expected.join('\n').toStdString()) << "the editor's files";
        EXPECT_EQ(document->taggingState(),
            expected.size() == 1 ? KQDocument::kOneFile : KQDocument::kSeveralFiles);
    }
    // An author typed goes to the selected file alone.
    c().authorField->setText(QStringLiteral("Typed"));
    // Setting the text of a line edit from code does not emit editingFinished, so the signal is
    // sent by hand to commit the author as leaving the field would.
    emit c().authorField->editingFinished();
    endEvent();
    EXPECT_EQ(document->taggerForFileAtPath(one)->author(), "Typed");
    for (const QString& other : three)
        EXPECT_NE(document->taggerForFileAtPath(other)->author(), "Typed") << other.toStdString();
}

// One character the text fields cannot store, typed, composed by the keyboard's input method or
// pasted into text being typed, brings the alert up once; the field keeps what it held, and ending
// the edit asks nothing more.
TEST_F(UIControllerTest, ACharacterTheFieldsCannotStoreIsReportedOnce)
{
    LoopDescription d;
    d.artist = "Kept";
    ASSERT_TRUE(ui->fileList()->addFiles({ path(loopFile("Plain.aif", d)) }));
    endEvent();
    QWidget* window = ui->mainWindow();
    window->show();
    QLineEdit* field = c().authorField;
    // The alert takes the keyboard from the window, as the panel does, and the user answers it.
    int shown = 0;
    // The runner takes the place of the modal alert. It counts the calls and opens a real panel,
    // because an alert taking the activation makes the field lose the focus, and that may end the
    // edit and ask a second time.
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        ++shown;
        EXPECT_EQ(alert.messageText(), KQLocalizedString("ERROR_INPUT"));
        QWidget panel;
        panel.show();
        panel.activateWindow();
        (void)QTest::qWaitForWindowActive(&panel);
        return AppKit::AlertFirstButtonReturn;
    });
    struct Case {
        const char* name;
        std::function<void()> enter;
    };
    const Case cases[] = {
        { "pasted",
            [&] {
                // The pasted text holds three characters that could be stored and one that could
                // not. The field must take none of them: the check below expects the text from
                // before the paste, without a leftover "Caf".
                QApplication::clipboard()->setText(QStringLiteral("Caf\u00e9"));
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            } },
        { "composed",
            [&] {
                // Composed text reaches a widget as a commit string in an input method event and
                // not as a key press, so it takes a path of its own into the field.
                QInputMethodEvent composed;
                composed.setCommitString(QStringLiteral("\u00e8"));
                QApplication::sendEvent(field, &composed);
            } },
        { "typed",
            [&] { QTest::sendKeyEvent(QTest::Click, field, Qt::Key_Eacute, QStringLiteral("\u00e9"), {}); } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        field->setFocus(Qt::OtherFocusReason);
        // The cursor goes to the end with nothing selected. Had focusing the field left its text
        // selected, the x would replace it instead of following it, and the expected text would be
        // wrong.
        field->end(false);
        // Typed into, as a user types the word the character belongs to.
        const QString typed = field->text() + "x";
        QTest::keyClick(field, Qt::Key_X);
        // Reset after the x, so that the count covers the refused character and what follows from
        // it, and nothing from the typing before.
        shown = 0;
        k.enter();
        // Whatever the alert and the focus it takes set off runs its course.
        ASSERT_TRUE(runEventsUntil([&] { return shown > 0; }));
        // Waiting for the first alert would not reveal a second one. The extra rounds give a late
        // focus change the time to raise it before the count is checked.
        for (int i = 0; i < 10; ++i)
            endEvent();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_EQ(field->text(), typed);
        // Tab moves the focus on and so ends the edit in the ordinary way. The count must still be
        // 1 afterwards, and the author must be the text without the refused character: "Keptx"
        // after the first case, "Keptxx" after the second.
        QTest::keyClick(field, Qt::Key_Tab);
        endEvent();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(document->currentTaggerAtIndex(0)->author(), typed);
    }
    window->hide();
}

// AIFC files as sox and ffmpeg write them (not compressed, little-endian, 32-bit float) are listed,
// shown, tagged through the window and saved with their audio as it was.
TEST_F(UIControllerTest, AIFCFilesAreListedShownTaggedAndSaved)
{
    const struct {
        const char* name;
        const char* make; // writes %s
    } cases[] = {
        { "Comp.aifc", "sox -n -r 48000 -c 2 -b 16 -t aifc %s synth 0.5 sine 440 vol 0.5" },
        { "Sowt.aifc",
            "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=0.5 -ac 2 -c:a pcm_s16le -f aiff %s" },
        { "Float.aifc",
            "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=0.5 -ac 2 -c:a pcm_f32be -f aiff %s" },
    };
    std::vector<QString> alerts;
    // Alerts are collected instead of shown, so that none can block the test, and a file that is
    // refused leaves its message for the last check.
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        alerts.push_back(alert.messageText());
        return AppKit::AlertFirstButtonReturn;
    });
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = (dir / k.name).string();
        std::string command = k.make;
        // The two characters of the placeholder are replaced with the quoted path, so each command
        // in the table must contain %s.
        command.replace(command.find("%s"), 2, "'" + file + "'");
        lwtest::commandOutput(command + " 2>&1");
        // The copy has to be made before the window touches the file, since saving writes to the
        // same path and the audio is compared with this copy afterwards.
        const std::string original = (dir / (std::string("orig-") + k.name)).string();
        std::filesystem::copy_file(file, original);

        ASSERT_TRUE(ui->fileList()->addFiles({ path(file) }));
        endEvent();
        EXPECT_EQ(document->taggingState(), KQDocument::kOneFile);
        EXPECT_FALSE(c().fileFormatField->text().isEmpty());
        EXPECT_FALSE(c().fileLengthField->text().isEmpty());
        EXPECT_TRUE(ui->currentSection());
        EXPECT_TRUE(c().playButton->isEnabled());

        c().authorField->setText(QStringLiteral("Someone"));
        emit c().authorField->editingFinished();
        endEvent();
        EXPECT_TRUE(c().saveButton->isEnabled());
        // The edit must count as unsaved work until saveChanges() has run, and no longer after it.
        // The second half would fail if saving wrote the file but left the tag set marked as
        // changed.
        EXPECT_TRUE(ui->isEditing()) << "quitting asks";
        ui->saveChanges();
        endEvent();
        EXPECT_FALSE(ui->isEditing());
        expectSameAudio(original, file);

        // Read again from the file alone.
        ui->fileListObject()->removeSelectedFiles();
        endEvent();
        // The list, the document and the media manager could each still hold the file as edited in
        // memory. All three let go of it before it is opened again, so the author found below can
        // have come only from the disk.
        document->removeTaggerForFileAtPath(path(file));
        MediaManager::resetSharedInstanceForTesting();
        const auto back = sourceFor(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(KQTaggerSettings::initWithDocument(document, back, path(file))->author(), "Someone");
        document->removeTaggerForFileAtPath(path(file));
    }
    // The message after the expectation is evaluated only when it fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(alerts.empty()) << alerts.front().toStdString();
    AppKit::Alert::setModalRunner({});
}

// A file the list takes by its Finder type but whose name makes it a movie does not open as audio:
// however its selection reaches the window, the open alert names it instead of an empty form.
TEST_F(UIControllerTest, AListedFileThatDoesNotOpenAsAudioShowsTheOpenAlert)
{
    const std::string take = (dir / "Take.mov").string();
    // The contents are plain AIFF, forced by -t because sox would otherwise go by the extension.
    // Only the name says that the file is a movie.
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 -t aiff '" + take + "' synth 0.5 sine 440 2>&1");
    // The type takes four bytes, and the 56 zero digits after it stand for 28 more, which makes up
    // the 32 bytes of a Finder information record.
    lwtest::commandOutput("setfattr -n user.loopwright.FinderInfo -v 0x41494646" + std::string(56, '0') + " '"
        + take + "' 2>&1");
    const QString good = path(loopFile("Good.aif"));
    QStringList informative;
    // Both texts of the alert are joined with a space, so that one string can be checked for its
    // heading at the start and for the path further on.
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        informative << alert.messageText() + QLatin1Char(' ') + alert.informativeText();
        return AppKit::AlertFirstButtonReturn;
    });
    // Three ways for the same file to reach the window. The last binds it beside a loop that does
    // open, so one tag set has to remain there, while the other two ways leave none.
    const struct {
        const char* name;
        std::function<void()> select;
        std::size_t shown; // tag sets the window shows after it
    } routes[] = {
        { "listed and selected", [&] { ui->fileList()->addFiles({ path(take) }); }, 0 },
        { "bound alone", [&] { ui->oneFileSelected(path(take)); }, 0 },
        { "bound beside a loop",
            [&] {
                ui->multipleFilesSelected({ good, path(take) });
            },
            1 },
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.name);
        // Emptied for each route, so that the count of one means one alert for this route, however
        // the file got to the window.
        informative.clear();
        r.select();
        endEvent();
        EXPECT_EQ(informative.size(), 1);
        // value(0) gives an empty string when no alert came, so a missing alert fails the checks
        // below instead of reading past the end of the list.
        const QString alert = informative.value(0);
        EXPECT_TRUE(alert.startsWith(KQLocalizedString("ERROR_OPEN") + QLatin1Char(' ')))
            << alert.toStdString();
        EXPECT_TRUE(alert.contains(path(take))) << alert.toStdString();
        EXPECT_FALSE(document->taggerForFileAtPath(path(take)));
        EXPECT_EQ(ui->fileListObject()->indexOfFileAtPath(path(take)), KQFileList::kNotFound)
            << "the list keeps no file that does not open";
        EXPECT_EQ(document->currentTaggers().size(), r.shown);
    }
    AppKit::Alert::setModalRunner({});
}

// The open sheet of "KQ Open Panel On Launch" is a delayed call, and it is asked for only while
// the list is empty.
TEST_F(UIControllerTest, OpenPanelOnLaunchIsADelayedCallUnlessFilesWereAdded)
{
    // The test rests on this setting being on; with it off there would be no pending call to look
    // at.
    ASSERT_TRUE(ZodiZerivazeriz::boolForKey("KQ Open Panel On Launch"));
    // The request was made while SetUp loaded the window. It is still pending because its delay
    // has not run out, so it can be inspected without waiting.
    const auto pending = Foundation::pendingPerformRequests(ui.get());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].selector, "beginInitialOpen:");
    EXPECT_DOUBLE_EQ(pending[0].delayInSeconds, KQUIController::kInitialOpenDelaySeconds);

    // Called directly instead of waiting for the delay. The first call meets an empty list and
    // raises the count to 1; the second finds a file listed and must leave the count alone.
    ui->beginInitialOpen();
    EXPECT_EQ(ui->openFilesRequests(), 1);
    ui->fileList()->addFiles({ path(loopFile("A.aif")) });
    ui->beginInitialOpen();
    EXPECT_EQ(ui->openFilesRequests(), 1);
}

// The window loads with the stored preview settings (or the defaults) in its fields, sliders and
// key pop-up, and in the preview model.
TEST_F(UIControllerTest, TheStoredPreviewSettingsShowInTheirFieldsAndSlidersAtLoad)
{
    const QString tempoKey = QStringLiteral("Default Tempo");
    const QString gainKey = QStringLiteral("Default Master Gain");
    const QString keyKey = QStringLiteral("Default Base Key");
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    struct Case {
        const char* name;
        bool stored;
        float tempo;
        const char* tempoText;
        float gain;
        const char* gainText;
        int key;
    };
    const Case cases[] = {
        { "nothing stored", false, 120.0f, "120.000", 0.0f, "0.00", 0 },
        { "stored", true, 97.0f, "97.000", -6.0f, "-6.00", 5 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Settings outlast a test case, so all three keys are removed first. Without this the row
        // with nothing stored would show leftovers instead of the defaults.
        for (const QString& key : { tempoKey, gainKey, keyKey })
            defaults.removeObjectForKey(key);
        if (k.stored) {
            ZodiZerivazeriz::setFloat(k.tempo, tempoKey);
            ZodiZerivazeriz::setFloat(k.gain, gainKey);
            ZodiZerivazeriz::setInt(k.key, keyKey);
        }
        std::shared_ptr<KQDocument> loadedDocument;
        // The fixture's window was loaded before these values were stored, so each case loads
        // another window with a document of its own.
        const auto loaded = loadTaggingWindow(loadedDocument);
        ASSERT_TRUE(loaded);
        const KQUIController::Controls& shown = loaded->controls();
        EXPECT_EQ(shown.tempoField->text(), QString::fromLatin1(k.tempoText));
        // A slider holds its position in whole steps and cannot hit each value exactly, so a
        // thousandth of its range is allowed as the difference.
        const double tempoStep = (shown.tempoSlider->maxValue() - shown.tempoSlider->minValue()) / 1000.0;
        EXPECT_NEAR(shown.tempoSlider->doubleValue(), k.tempo, tempoStep);
        EXPECT_EQ(shown.gainField->text(), QString::fromLatin1(k.gainText));
        const double gainStep = (shown.gainSlider->maxValue() - shown.gainSlider->minValue()) / 1000.0;
        // The gain slider stands at a fader position and not at the decibel value: 0 dB sits at
        // about 3.70 and -6 dB at about 1.27, while the field shows the decibels themselves.
        EXPECT_NEAR(shown.gainSlider->doubleValue(), DecibelsToFaderPosition(k.gain), gainStep);
        EXPECT_EQ(AppKit::tagOfSelectedItem(shown.playbackKeyButton), k.key);
        EXPECT_FLOAT_EQ(loaded->previewModel()->tempo(), k.tempo);
        EXPECT_EQ(loaded->previewModel()->key(), k.key);
        // TearDown cancels the delayed requests of the fixture's window alone, so this window's
        // are cancelled here, before it goes out of scope.
        Foundation::cancelPreviousPerformRequests(loaded.get());
    }
}

// The recording controller binds the model of the document a window shows, or of the document
// reverted: for the tagging document that is its window's preview model.
TEST_F(UIControllerTest, TheRecordingControllerBindsTheWindowsPreviewModel)
{
    ASSERT_TRUE(ui->previewModel());
    // The manager is made after the window was loaded and has missed whatever was posted then, so
    // the test posts the notification itself.
    RecordingManager recording;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.postNotification(Foundation::Notification(
        DEZedWindowControllerDidSetDocumentNotification, std::static_pointer_cast<Foundation::Object>(ui)));
    EXPECT_EQ(recording.model().get(), ui->previewModel());

    // Unbound in between, so that the second check cannot pass on the model left over from the
    // first notification.
    recording.bindToModel(nullptr);
    center.postNotification(Foundation::Notification(
        QStringLiteral("LoopDocumentDidRevert"), std::static_pointer_cast<Foundation::Object>(document)));
    EXPECT_EQ(recording.model().get(), ui->previewModel());
}

TEST_F(UIControllerTest, ControlStateOperations)
{
    // An act calls the state setters, and its check reads nothing but the controls. No file is
    // bound during this test, so what a check sees comes from the setters alone.
    struct Case {
        const char* name;
        std::function<void(KQUIController&)> act;
        std::function<void(const KQUIController::Controls&)> check;
    };
    // The cases share one window and run in order, so controls keep what earlier rows did to them.
    // That is why an act first sets the state it is going to change, or means to see kept.
    const Case cases[] = {
        { "key -1 selects the item with tag 0 and checks the box",
            [](KQUIController& u) {
                // Starts from note 50 with the flag clear, so that both the move to tag 0 and the
                // checked box must come from the second call.
                u.setKeyState(false, 50);
                u.setKeyState(true, -1);
            },
            [](const auto& k) {
                EXPECT_EQ(AppKit::tagOfSelectedItem(k.keyButton), 0);
                EXPECT_TRUE(k.keyCheckbox->isChecked());
                EXPECT_TRUE(k.keyButton->isEnabled());
            } },
        { "beats -1 disables the field and stepper, keeping values and box",
            [](KQUIController& u) {
                u.setNumberBeatsState(true, 8);
                // For the beats, -1 means that the tag does not apply, not that it is empty. The
                // controls are switched off but keep the 8 and the checked box, even though the
                // flag passed is false.
                u.setNumberBeatsState(false, -1);
            },
            [](const auto& k) {
                EXPECT_FALSE(k.numberBeatsField->isEnabled());
                EXPECT_FALSE(k.numberBeatsStepper->isEnabled());
                EXPECT_EQ(k.numberBeatsField->text(), "8");
                EXPECT_EQ(k.numberBeatsStepper->value(), 8);
                EXPECT_TRUE(k.numberBeatsCheckbox->isChecked());
            } },
        { "division 0 selects 16", [](KQUIController& u) { u.setTransientDivisionState(true, 0); },
            [](const auto& k) { EXPECT_EQ(AppKit::tagOfSelectedItem(k.transientDivisionButton), 16); } },
        { "division -1 keeps the selection",
            [](KQUIController& u) {
                // 8 is selected first because 0 would select 16; the call with -1 must disable the
                // pop-up without falling back to that default.
                u.setTransientDivisionState(true, 8);
                u.setTransientDivisionState(false, -1);
            },
            [](const auto& k) {
                EXPECT_EQ(AppKit::tagOfSelectedItem(k.transientDivisionButton), 8);
                EXPECT_FALSE(k.transientDivisionButton->isEnabled());
            } },
        { "style 12 cleared: third matrix disabled on tag 0, box cell 12 unchecked",
            [](KQUIController& u) {
                // Styles are numbered from 10, and the matrix index is the style less 10: style 11
                // is matrix 1, style 12 is matrix 2, the third, and style 18 is matrix 8.
                u.setStyleState(true, 11, 0);
                u.setStyleState(true, 12, -1);
                // With the flag clear the word passed does not count: the matrix goes to tag 0
                // although 1 is given. Style 11 next to it must stay enabled.
                u.setStyleState(false, 12, 1);
            },
            [](const auto& k) {
                EXPECT_FALSE(anyEnabled(k.styleRadios[2]));
                EXPECT_EQ(AppKit::tagOfSelectedCell(k.styleRadios[2]), 0);
                EXPECT_FALSE(AppKit::cellWithTag(k.styleCheckbox, 12)->isChecked());
                EXPECT_TRUE(anyEnabled(k.styleRadios[1]));
            } },
        { "style -1 selects the second word", [](KQUIController& u) { u.setStyleState(true, 18, -1); },
            [](const auto& k) {
                // Here -1 is the tag of a real cell, the second word of the pair. It must not be
                // read as no selection, as it is for a pop-up.
                EXPECT_EQ(AppKit::tagOfSelectedCell(k.styleRadios[8]), -1);
                EXPECT_TRUE(AppKit::cellWithTag(k.styleCheckbox, 18)->isChecked());
            } },
        { "a style outside 10 to 18 does nothing",
            [](KQUIController& u) {
                // Style 10 is given a word first. Styles 9 and 19 lie just outside the range and
                // would index matrices -1 and 9, so these calls have to be ignored and the first
                // matrix left as it was.
                u.setStyleState(true, 10, 1);
                u.setStyleState(false, 19, 0);
                u.setStyleState(false, 9, 0);
            },
            [](const auto& k) {
                EXPECT_EQ(AppKit::tagOfSelectedCell(k.styleRadios[0]), 1);
                EXPECT_TRUE(anyEnabled(k.styleRadios[0]));
            } },
        { "a missing tag shows no selection", [](KQUIController& u) { u.setScaleState(true, 9); },
            [](const auto& k) { EXPECT_EQ(AppKit::tagOfSelectedItem(k.scaleButton), -1); } },
        { "time signature deselects first", [](KQUIController& u) { u.setTimeSignatureState(true, 3); },
            [](const auto& k) {
                EXPECT_EQ(AppKit::tagOfSelectedItem(k.timeSignatureButton), 3);
                EXPECT_EQ(k.timeSignatureButton->currentText(), "6/8");
            } },
        { "detection -1 keeps the value",
            [](KQUIController& u) {
                // As with the beats, -1 switches the slider off and leaves its value of 40 in
                // place.
                u.setTransientDetectionState(true, 40);
                u.setTransientDetectionState(false, -1);
            },
            [](const auto& k) {
                EXPECT_EQ(k.transientDetectionSlider->value(), 40);
                EXPECT_FALSE(k.transientDetectionSlider->isEnabled());
            } },
        { "text nil shows empty", [](KQUIController& u) { u.setAuthorState(false, QString()); },
            [](const auto& k) {
                EXPECT_EQ(k.authorField->text(), "");
                EXPECT_FALSE(k.authorField->isEnabled());
                EXPECT_FALSE(k.authorCheckbox->isChecked());
            } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.act(*ui);
        k.check(c());
    }
}

TEST_F(UIControllerTest, InstrumentTablesListCategoriesAndTheirInstruments)
{
    const QStringList keys = ui->sortedCategoryKeys();
    ASSERT_FALSE(keys.isEmpty());
    // The order ignores case, and the table's rows follow this list, so a row number is an index
    // into these keys.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; }));
    AppKit::TableView* categories = c().categoryTable;
    AppKit::TableView* instruments = c().instrumentTable;
    EXPECT_EQ(ui->numberOfRowsInTableView(categories), keys.size());

    const QVariantMap types = ui->keywordDictionary().value("Instrument Types").toMap();
    const int bass = int(keys.indexOf("Bass"));
    const int textures = int(keys.indexOf("Textures"));
    // indexOf gives -1 for a name that is missing. That is also the value for no selected row, so
    // both rows are required to exist before the checks rely on them.
    ASSERT_GE(bass, 0);
    ASSERT_GE(textures, 0);
    // A category with instruments maps to a list and a leaf category to a plain string. Textures
    // has to be such a leaf for the later part of the test to mean anything.
    ASSERT_EQ(types.value("Textures").typeId(), QMetaType::QString);

    // A category of instruments.
    ui->setInstrumentState(true, "Bass", "Synth Bass");
    EXPECT_EQ(categories->selectedRow(), bass);
    EXPECT_EQ(ui->currentInstrumentCategory(), "Bass");
    EXPECT_EQ(ui->numberOfRowsInTableView(instruments), types.value("Bass").toList().size());
    EXPECT_EQ(instruments->selectedRow(), int(types.value("Bass").toList().indexOf("Synth Bass")));
    EXPECT_EQ(ui->objectValueForTableColumn(instruments, nullptr, instruments->selectedRow()).toString(),
        KQLocalizedString("Synth Bass"));
    EXPECT_TRUE(c().instrumentCheckbox->isChecked());

    // An unknown category leaves the category selection as it was.
    ui->setInstrumentState(true, "No Such Category", "Kazoo");
    EXPECT_EQ(categories->selectedRow(), bass);

    // A leaf category: no arrow, no instruments.
    AppKit::Cell cell;
    // A row is marked as a leaf when its cell is about to be displayed, so both rows are prepared
    // before the table is asked about them.
    ui->willDisplayCell(categories, cell, nullptr, textures);
    ui->willDisplayCell(categories, cell, nullptr, bass);
    EXPECT_TRUE(c().categoryTable->isLeafRow(textures));
    EXPECT_FALSE(c().categoryTable->isLeafRow(bass));
    // Asking whether the row may be selected also makes it the current category. The next two
    // checks depend on that effect, since no row is actually selected here.
    EXPECT_TRUE(ui->shouldSelectRow(categories, textures));
    EXPECT_EQ(ui->currentInstrumentCategory(), "Textures");
    EXPECT_EQ(ui->numberOfRowsInTableView(instruments), 0);

    // Flag clear: both tables off, nothing selected.
    ui->setInstrumentState(false, "Bass", "Synth Bass");
    EXPECT_EQ(categories->selectedRow(), -1);
    EXPECT_EQ(ui->currentInstrumentCategory(), "");
    EXPECT_FALSE(categories->isEnabled());
    EXPECT_FALSE(instruments->isEnabled());
    EXPECT_FALSE(c().instrumentCheckbox->isChecked());
}

// A category chosen with no instrument under it is a choice, and shows as one: as it is clicked,
// for one file or several; when a saved file is shown again; when it is read from the file afresh.
TEST_F(UIControllerTest, ACategoryWithoutAnInstrumentShowsAsChosen)
{
    const QStringList keys = ui->sortedCategoryKeys();
    LoopDescription leaf;
    leaf.category = "Textures";
    const QString a = path(loopFile("A.aif"));
    const QString b = path(loopFile("B.aif"));
    const QString textures = path(loopFile("C.aif", leaf));
    QStringList alerts;
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        alerts << alert.messageText();
        return AppKit::AlertFirstButtonReturn;
    });
    KQFileList& list = *ui->fileListObject();
    ASSERT_TRUE(list.addFiles({ a, b, textures }));
    endEvent();
    QWidget* window = ui->mainWindow();
    window->show();
    KQInstrumentTableView* categories = c().categoryTable;
    // Selects through the file list, as a user would. Paths are turned into rows each time,
    // because a row number need not stay the same once files are removed and added.
    const auto select = [&](const QStringList& paths) {
        Foundation::IndexSet rows;
        for (const QString& p : paths)
            rows.addIndex(std::uint32_t(list.indexOfFileAtPath(p)));
        list.selectRowIndexes(rows);
        endEvent();
    };
    const auto click = [&](const char* category) {
        const int row = int(keys.indexOf(category));
        // A fatal assertion inside a lambda leaves the lambda and not the test, so after a missing
        // category the checks that follow still run and fail as well.
        ASSERT_GE(row, 0);
        // The click goes to the place where the row is drawn. A row scrolled out of view has no
        // such place inside the viewport, and the click would miss it.
        categories->scrollRowToVisible(row);
        QTest::mouseClick(categories->viewport(), Qt::LeftButton, {},
            categories->visualRect(categories->model()->index(row, 0)).center());
        for (int i = 0; i < 3; ++i)
            endEvent();
    };
    const auto shown = [&] {
        const int row = categories->selectedRow();
        // The row is checked against the keys, so with nothing selected this gives an empty string
        // instead of indexing with -1.
        return row >= 0 && row < keys.size() ? keys[row] : QString();
    };
    // The highlighted row and the controller's own idea of the category must agree, and no
    // instrument may be selected, since choosing one was left open on purpose.
    const auto expectShown = [&](const char* category) {
        EXPECT_EQ(shown(), category);
        EXPECT_EQ(ui->currentInstrumentCategory(), category);
        EXPECT_EQ(c().instrumentTable->selectedRow(), -1);
    };

    select({ a, b });
    click("Drums");
    expectShown("Drums");
    // One click with two files selected has to reach both tag sets, each with the category set and
    // the instrument empty.
    for (const QString& p : { a, b }) {
        EXPECT_EQ(document->taggerForFileAtPath(p)->instrumentCategory(), "Drums");
        EXPECT_EQ(document->taggerForFileAtPath(p)->instrument(), "");
    }

    select({ a });
    click("Bass");
    expectShown("Bass");
    EXPECT_EQ(ui->numberOfRowsInTableView(c().instrumentTable), 3) << "its instruments to choose from";
    ui->saveChanges();
    endEvent();
    // B's category was never saved, so seeing Drums again shows that the tag set kept it. A was
    // saved in between, and its choice must survive that as well.
    select({ b });
    expectShown("Drums");
    select({ a });
    expectShown("Bass");
    select({ textures });
    expectShown("Textures");

    // Read from the file alone.
    select({ a });
    list.removeSelectedFiles();
    endEvent();
    document->removeTaggerForFileAtPath(a);
    MediaManager::resetSharedInstanceForTesting();
    ASSERT_TRUE(list.addFiles({ a }));
    endEvent();
    EXPECT_EQ(document->taggerForFileAtPath(a)->instrumentCategory(), "Bass");
    expectShown("Bass");
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("; ").toStdString();
    window->hide();
}

// The instrument lists have no header over their one column and show as many rows as the window
// gives them room for.
TEST_F(UIControllerTest, TheInstrumentListsShowTheRowsTheyHaveRoomFor)
{
    QWidget* window = ui->mainWindow();
    window->show();
    endEvent();
    const auto rowsShown = [](AppKit::TableView* table) {
        // Integer division counts whole rows only: a viewport of 130 points with rows of 20 shows
        // 6, and the part of a seventh is not counted.
        return table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
    };
    for (AppKit::TableView* table : { static_cast<AppKit::TableView*>(c().categoryTable),
             static_cast<AppKit::TableView*>(c().instrumentTable) }) {
        EXPECT_FALSE(table->horizontalHeader()->isVisible());
        EXPECT_GE(rowsShown(table), 6);
    }
    const int before = rowsShown(c().categoryTable);
    const QSize size = window->size();
    // Added height must go to the lists. The two are then compared with each other, so it may not
    // go to one of them at the other's cost.
    window->resize(size.width(), size.height() + 300);
    endEvent();
    EXPECT_GT(rowsShown(c().categoryTable), before);
    EXPECT_EQ(rowsShown(c().instrumentTable), rowsShown(c().categoryTable));
    // The window's frame is remembered: the next window opens as the first did.
    window->resize(size);
    endEvent();
    window->hide();
}

TEST_F(UIControllerTest, InstrumentAndCategoryIndexes)
{
    const QVariantMap types = ui->keywordDictionary().value("Instrument Types").toMap();
    const QStringList keys = ui->sortedCategoryKeys();
    struct Case {
        const char* instrument;
        const char* category;
        int instrumentIndex;
        int categoryIndex;
    };
    // An empty name gives -1 and an unknown one kNotFound. The two indexes are worked out
    // separately: Kazoo is not found under Bass, yet the index of Bass is still given.
    const Case cases[] = {
        { "", "", -1, -1 },
        { "", "Bass", -1, int(keys.indexOf("Bass")) },
        { "Synth Bass", "Bass", int(types.value("Bass").toList().indexOf("Synth Bass")),
            int(keys.indexOf("Bass")) },
        { "Kazoo", "Bass", KQUIController::kNotFound, int(keys.indexOf("Bass")) },
        { "Kazoo", "Nowhere", KQUIController::kNotFound, KQUIController::kNotFound },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.category) + "/" + k.instrument);
        // Both start at 0, which is a valid index, so an output that was never written cannot pass
        // for -1 or kNotFound.
        int instrument = 0;
        int category = 0;
        ui->indexesFor(k.instrument, k.category, types, &instrument, &category);
        EXPECT_EQ(instrument, k.instrumentIndex);
        EXPECT_EQ(category, k.categoryIndex);
    }
}

// The window made smaller than its minimum by the window system (no window manager keeps the size
// it was told) grows back to it, and at that size the panels and the transport do not overlap.
TEST_F(UIControllerTest, TheWindowKeepsTheSizeAtWhichEveryControlShows)
{
    QWidget* window = ui->mainWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QSize least = window->minimumSize();
    // The minimum must be larger than the 500 by 350 asked for below, or the window would have
    // nothing to grow back from.
    ASSERT_GT(least.width(), 500);
    ASSERT_GT(least.height(), 350);
    // The resize goes to the native window, because QWidget's own resize would hold the size to
    // the minimum at once and the case would never arise.
    window->windowHandle()->resize(500, 350);
    EXPECT_TRUE(runEventsUntil([&] { return window->size() == least; }))
        << window->width() << "x" << window->height() << " against " << least.width() << "x"
        << least.height();

    // Controls side by side in the window, each wholly inside it and none over another.
    const std::vector<QWidget*> controls
        = { c().drawer, c().tabs, c().timeline, c().playheadToBeginningButton, c().playButton, c().stopButton,
              c().tempoField, c().gainField, c().playbackKeyButton, c().saveButton, c().saveAllButton };
    std::vector<QRect> places;
    for (QWidget* control : controls) {
        // The controls have different parents, so their corners are mapped to the window before
        // the rectangles can be compared.
        const QRect place(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_TRUE(window->rect().contains(place)) << control->objectName().toStdString();
        EXPECT_GE(control->width(), control->minimumSizeHint().width()) << control->metaObject()->className();
        // Each control is compared with those placed before it, which covers each pair once and
        // never sets a control against itself.
        for (const QRect& other : places)
            EXPECT_FALSE(place.intersects(other)) << control->metaObject()->className();
        places.push_back(place);
    }
}

TEST(KQUIControllerDisplayPath, FolderNamesJoinedWithColons)
{
    lwtest::widgetsApp();
    const QString converted = KQLocalizedString("CONVERTED_TO_AIFF_FOLDER");
    // A lookup that returned its own key would still let the cases below agree with themselves, so
    // the folder name has to be really translated first.
    ASSERT_NE(converted, "CONVERTED_TO_AIFF_FOLDER");
    const struct {
        QString path;
        QString shown;
    } cases[] = {
        { "/music/Loops/a.aif", "music:Loops:a.aif" },
        { "/music/Loops/" + converted + "/a.aif", "music:Loops:" + converted + ":a.aif" },
        { "/music/" + converted + "/Loops/a.aif", "music:" + converted + ":Loops:a.aif" },
    };
    // The leading slash is dropped and leaves no colon at the front. The folder for converted
    // files is joined like any other, whether it comes last or stands in the middle of the path.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path.toStdString());
        EXPECT_EQ(KQUIController::macPathFromUnixPath(k.path), k.shown);
    }
}

TEST(KQMetalView, TilesTheBackgroundEvery545Points)
{
    // Two tiles reach 1090 points, short of the 1200 asked for, so a third begins there. It runs
    // on to 1635 and keeps its full width; only the height and the top edge are taken from the
    // bounds.
    const auto tiles = KQMetalView::tilesForBounds(QRectF(0, 10, 1200, 300));
    ASSERT_EQ(tiles.size(), 3u);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_DOUBLE_EQ(tiles[i].x(), 545.0 * double(i));
        EXPECT_DOUBLE_EQ(tiles[i].y(), 10);
        EXPECT_DOUBLE_EQ(tiles[i].width(), 545);
        EXPECT_DOUBLE_EQ(tiles[i].height(), 300);
    }
    // Without any width there is nothing to cover, and the result is an empty list instead of one
    // tile at the origin.
    EXPECT_TRUE(KQMetalView::tilesForBounds(QRectF(0, 0, 0, 10)).empty());
}

} // namespace
