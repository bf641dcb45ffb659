// The tagging window's file commands and the menus' validation: which commands are offered in
// which state, the check marks of the Key and Scale menus, the panels of Open, Save As and the
// save location, the save location of a Save As batch, Revert, and Remove with unsaved edits.
// The saving itself is a fake: it records what it was asked and where it would write.

#include "TaggerTestSupport.h"
#include "WindowTestSupport.h"

#include "KQFileList.h"
#include "KQMainBundle.h"
#include "KQSaveController.h"
#include "KQUIController.h"

#include <AppKit/Alert.h>
#include <AppKit/Menu.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>
#include <Foundation/FileManager.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

using namespace taggertest;

namespace
{

// Drives the window's commands on real loop files in the test directory. In most tests the saving
// is a lambda that records each batch and clears the edits of the tag sets not listed as failing;
// two tests put the real save back and look at the written files. A test lists files, selects rows
// through the table, edits tag sets or types into a field, then sends an action by name or asks
// whether it is valid. endEvent() runs after the selections, so that the window has bound to the
// files before its state is read.
class CommandsTest : public TaggerTest
{
protected:
    void SetUp() override
    {
        TaggerTest::SetUp();
        ui = loadTaggingWindow(document);
        ASSERT_TRUE(ui);
        ui->setBatchSave([this](const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers) {
            Batch batch;
            for (const auto& tagger : taggers) {
                batch.paths << tagger->fileLocation();
                // The location is read again for each file and not once for the batch, so a place
                // that changed halfway through would show up in the record.
                batch.locations << ui->saveController()->saveLocation();
                if (slowSave)
                    slowSave();
                // Clearing the change count is how the fake reports a saved file; a path in
                // failing keeps its edits, as after a save that went wrong.
                if (!failing.contains(tagger->fileLocation()))
                    tagger->updateChangeCount(KQTaggerSettings::kChangeCleared);
            }
            // The batch is stored after its last file, so a test that waits until batches is no
            // longer empty has waited for the whole batch.
            batches.push_back(batch);
            return !cancelBatch;
        });
        const UndoItems items = addUndoItems(ui->mainWindow());
        undoItem = items.undo;
        redoItem = items.redo;
        endEvent();
    }
    void TearDown() override
    {
        // Runners set by the tests capture their local variables by reference, so none may stay
        // installed after the test body.
        AppKit::Alert::setModalRunner({});
        // Delayed requests still aimed at the window controller are withdrawn before it is
        // released.
        Foundation::cancelPreviousPerformRequests(ui.get());
        // The window goes before the base fixture is torn down, because it was loaded with that
        // fixture's document.
        ui.reset();
        TaggerTest::TearDown();
    }

    QString path(const std::string& p) const { return QString::fromStdString(p); }
    // Loop files copied from one made by sox, listed in the window.
    QStringList listFiles(const std::vector<std::string>& names)
    {
        const std::string original = loopFile("original.aif");
        QStringList paths;
        for (const std::string& name : names) {
            // A name may carry a folder, such as "case0/A.aif", which is created here before the
            // copy.
            std::filesystem::create_directories((dir / name).parent_path());
            std::filesystem::copy_file(original, dir / name);
            paths << path((dir / name).string());
        }
        // The original served as a template; it is removed so that the directory holds just the
        // files under the given names.
        std::filesystem::remove(original);
        EXPECT_TRUE(ui->fileList()->addFiles(paths));
        endEvent();
        return paths;
    }
    KQFileList& list() { return *ui->fileListObject(); }
    // Selects the rows as the user does; the window binds to them.
    void select(const Foundation::IndexSet& rows)
    {
        // The rows are set on the table, then the list is told of the change directly. The
        // endEvent() after it lets the window bind, so current() is right as soon as select()
        // returns.
        list().tableView()->selectRowIndexes(rows);
        list().tableViewSelectionDidChange();
        endEvent();
    }
    std::shared_ptr<KQTaggerSettings> current(std::size_t index)
    {
        return document->currentTaggerAtIndex(index);
    }
    QStringList listed()
    {
        QStringList names;
        for (const QVariantMap& entry : list().files())
            names << entry.value("Name").toString();
        return names;
    }
    // Validation may also write a check mark on the item, so a caller that wants to read the mark
    // passes its own; otherwise a throwaway item is used.
    bool valid(const char* action, int tag = 0, QAction* item = nullptr)
    {
        QAction own;
        return ui->validateMenuItem({ QString::fromLatin1(action), tag, item ? item : &own });
    }
    // Null when no panel is up or when it is of another kind. An open panel is a save panel too,
    // so asking for a SavePanel also finds an OpenPanel.
    template <typename Panel> Panel* panel() { return dynamic_cast<Panel*>(ui->panelUp()); }
    // An Edit menu item as it shows: its title, and empty when it is greyed.
    static std::string shown(QAction& item)
    {
        // The text is read after the validation, so it is the title the item has when its menu
        // shows.
        return AppKit::validateAction(&item) ? item.text().toStdString() : std::string();
    }

    // The two lists run in parallel: locations[i] is the save location at the moment paths[i] was
    // handed over.
    struct Batch {
        QStringList paths;
        QStringList locations;
    };
    std::shared_ptr<KQUIController> ui;
    std::vector<Batch> batches;
    // Holds full paths as fileLocation() gives them, not bare file names.
    QStringList failing;
    bool cancelBatch = false;
    // Called once for each file of a batch when it is set; empty means the fake save returns at
    // once.
    std::function<void()> slowSave;
    // Owned by the window.
    QAction* undoItem = nullptr;
    QAction* redoItem = nullptr;
};

TEST_F(CommandsTest, MenusOfferTheFileCommandsByTaggingState)
{
    listFiles({ "A.aif", "B.aif" });
    const char* const fileActions[] = { "saveChanges:", "saveDocumentAs:", "revertDocumentToSaved:",
        "saveAllChanges:", "previousFile:", "nextFile:", "removeSelectedFiles:", "changeBatchAll:",
        "selectNextTransientDivision:", "selectPreviousTransientDivision:", "changeTransientSensitivity:" };
    // enabled[i] belongs to fileActions[i], so an action added to one list needs its value at the
    // same place in each case.
    struct Case {
        const char* name;
        Foundation::IndexSet rows;
        bool edit;
        // In the order of fileActions.
        std::vector<bool> enabled;
    };
    // Selecting two files swaps offers: changeBatchAll: comes on while the three transient
    // commands go off. An edit turns on the save commands and Revert.
    const Case cases[] = {
        { "no file", {}, false,
            { false, false, false, false, false, false, false, false, false, false, false } },
        { "one file", { 0 }, false,
            { false, false, false, false, true, true, true, false, true, true, true } },
        { "two files", { 0, 1 }, false,
            { false, false, false, false, true, true, true, true, false, false, false } },
        { "one edited file", { 1 }, true,
            { true, true, true, true, true, true, true, false, true, true, true } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.rows);
        if (c.edit)
            current(0)->setAuthor("Edited " + QString::fromLatin1(c.name));
        endEvent();
        for (std::size_t i = 0; i < std::size(fileActions); ++i)
            EXPECT_EQ(valid(fileActions[i]), c.enabled[i]) << fileActions[i];
        EXPECT_TRUE(valid("noFocus:")) << "an action of no row of the table";
        EXPECT_TRUE(valid("openFiles:"));
    }
    // Save All looks at every file, Save at the selected ones.
    select({ 0 });
    // B is still edited from the last case while row 0, A, is clean, which tells the two commands
    // apart.
    EXPECT_TRUE(valid("saveAllChanges:"));
    EXPECT_FALSE(valid("saveChanges:"));
    select({});
    EXPECT_FALSE(valid("saveAllChanges:")) << "nothing is offered without a selection";
}

TEST_F(CommandsTest, NextFileNeedsTwoFilesAndRemoveOne)
{
    listFiles({ "Only.aif" });
    select({ 0 });
    // A file is selected, yet there is no second one to move to.
    EXPECT_FALSE(valid("nextFile:"));
    EXPECT_FALSE(valid("previousFile:"));
    EXPECT_TRUE(valid("removeSelectedFiles:"));
}

TEST_F(CommandsTest, TransientItemsStayWithinTheirRanges)
{
    listFiles({ "A.aif" });
    select({ 0 });
    struct Case {
        int percent;
        int tag;
        bool enabled;
    };
    // The tag is the step added to the percentage, and the result has to stay between 1 and 99: 95
    // + 5 is 100 and refused, 94 + 5 is 99 and offered; 5 - 5 is 0 and refused, 6 - 5 is 1 and
    // offered.
    const Case cases[] = {
        { 95, 5, false },
        { 95, -5, true },
        { 94, 5, true },
        { 5, -5, false },
        { 6, -5, true },
        { 5, 5, true },
        { 50, 0, true },
    };
    for (const Case& c : cases) {
        current(0)->setTransientDetectionPercent(c.percent);
        EXPECT_EQ(valid("changeTransientSensitivity:", c.tag), c.enabled) << c.percent << " " << c.tag;
    }

    QComboBox* division = ui->controls().transientDivisionButton;
    // The first entry has none before it and the last none after it, so at each end just one
    // direction is offered.
    division->setCurrentIndex(0);
    EXPECT_FALSE(valid("selectPreviousTransientDivision:"));
    EXPECT_TRUE(valid("selectNextTransientDivision:"));
    division->setCurrentIndex(division->count() - 1);
    EXPECT_TRUE(valid("selectPreviousTransientDivision:"));
    EXPECT_FALSE(valid("selectNextTransientDivision:"));
}

TEST_F(CommandsTest, KeyAndScaleMenusMarkTheOneFilesTags)
{
    listFiles({ "A.aif", "B.aif" });
    select({ 0 });
    current(0)->setKeyType(50);
    current(0)->setScale(2);
    QAction d, c, none, major, minor;
    struct Case {
        const char* action;
        int tag;
        QAction* item;
        int state;
    };
    const Case oneFile[] = {
        { "changeKey:", 50, &d, AppKit::OnState },
        { "changeKey:", 48, &c, AppKit::OffState },
        { "changeKey:", 0, &none, AppKit::OffState },
        { "changeScale:", 2, &major, AppKit::OnState },
        { "changeScale:", 1, &minor, AppKit::OffState },
    };
    for (const Case& k : oneFile) {
        // The Scale items are compared with the key button as well: both menus are offered
        // whenever that button is enabled.
        EXPECT_EQ(valid(k.action, k.tag, k.item), ui->controls().keyButton->isEnabled()) << k.action << k.tag;
        EXPECT_EQ(AppKit::state(k.item), k.state) << k.action << k.tag;
    }
    // No key is stored as -1 while the None item has tag 0, so the mark cannot come from comparing
    // the two numbers directly.
    current(0)->setKeyType(-1);
    // Called for its effect on the item's check mark; the answer is not needed.
    valid("changeKey:", 0, &none);
    EXPECT_EQ(AppKit::state(&none), AppKit::OnState) << "no key marks None";

    select({ 0, 1 });
    // The items of the key 50, the scale 2 and None still carry their marks from above, so
    // validation has to take a mark off and not merely leave it unset.
    for (const Case& k : oneFile) {
        valid(k.action, k.tag, k.item);
        EXPECT_EQ(AppKit::state(k.item), AppKit::OffState) << "several files mark nothing";
    }
}

// The Key, Scale and Descriptor menus send their items to the window's editing actions.
TEST_F(CommandsTest, TagMenuItemsEditTheSelectedFile)
{
    listFiles({ "A.aif" });
    select({ 0 });
    const auto tagger = current(0);
    // Style 2 starts at 0. The two rotateStyle: cases depend on it and on their order: the first
    // goes from 0 to 1, the second from 1 to -1.
    tagger->setValue(0, 2);
    struct Case {
        const char* action;
        int tag;
        std::function<int()> read;
        int expected;
    };
    // Tag 0 of the Key menu is stored as -1, the value for no key; the other tags are stored as
    // they are.
    const Case cases[] = {
        { "changeKey:", 50, [&] { return tagger->keyType(); }, 50 },
        { "changeKey:", 0, [&] { return tagger->keyType(); }, -1 },
        { "changeScale:", 2, [&] { return tagger->scale(); }, 2 },
        { "rotateStyle:", 2, [&] { return tagger->valueForStyle(2); }, 1 },
        { "rotateStyle:", 2, [&] { return tagger->valueForStyle(2); }, -1 },
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(ui->respondsToAction(QString::fromLatin1(k.action))) << k.action;
        QAction item;
        AppKit::bindAction(&item, QString::fromLatin1(k.action), k.tag);
        ui->performAction(QString::fromLatin1(k.action), &item);
        EXPECT_EQ(k.read(), k.expected) << k.action << " " << k.tag;
    }
}

TEST_F(CommandsTest, OpenTakesFilesAndFoldersOfTheAllowedTypes)
{
    listFiles({ "A.aif" });
    const QString sub = path((dir / "more").string());
    std::filesystem::create_directory(dir / "more");
    std::filesystem::copy_file(dir / "A.aif", dir / "more" / "C.aif");
    std::filesystem::copy_file(dir / "A.aif", dir / "B.aif");
    std::filesystem::copy_file(dir / "A.aif", dir / "more" / "D.aifc");

    ASSERT_TRUE(ui->respondsToAction("openFiles:"));
    ui->performAction("openFiles:", nullptr);
    auto* open = panel<AppKit::OpenPanel>();
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->allowsMultipleSelection());
    EXPECT_TRUE(open->canChooseDirectories());
    // The extension is compared without regard to case.
    EXPECT_TRUE(open->allowsFile("x.WAV"));
    EXPECT_TRUE(open->allowsFile("x.aifc"));
    EXPECT_FALSE(open->allowsFile("x.mp3"));
    QFileDialog* dialog = open->dialog();
    EXPECT_EQ(dialog->window()->parentWidget(), ui->mainWindow()) << "a sheet of the window";
    // The names selected next are relative, so the dialog has to be in the test directory first.
    dialog->setDirectory(path(dir.path().string()));
    // Several quoted names in one string select a file and a folder together; the folder stands
    // for the files in it.
    dialog->selectFile("\"B.aif\" \"more\"");
    open->ok();
    // C and D come from the chosen folder and B was chosen by name; A was listed before and
    // appears once.
    EXPECT_EQ(listed(), (QStringList { "A.aif", "B.aif", "C.aif", "D.aifc" }));
}

// The file commands take their panels from the panel factory: a class registered there is what
// each command shows.
TEST_F(CommandsTest, FileCommandsShowThePanelFactorysPanels)
{
    // Empty subclasses that serve as markers: a dynamic_cast to them succeeds just for panels made
    // by the registered functions.
    struct RegisteredOpenPanel : AppKit::OpenPanel {
    };
    struct RegisteredSavePanel : AppKit::SavePanel {
    };
    AppKit::PanelFactory::registerOpenPanelClass([] { return std::make_unique<RegisteredOpenPanel>(); });
    AppKit::PanelFactory::registerSavePanelClass([] { return std::make_unique<RegisteredSavePanel>(); });
    listFiles({ "A.aif", "B.aif" });
    const struct {
        bool bothFiles;
        const char* action;
        bool savePanel;
    } cases[] = {
        { false, "openFiles:", false },
        { false, "saveDocumentAs:", true },
        { true, "saveDocumentAs:", false },
        { false, "changeSaveLocation:", false },
    };
    for (const auto& c : cases) {
        if (c.bothFiles)
            select({ 0, 1 });
        else
            select({ 0 });
        ASSERT_TRUE(ui->respondsToAction(QString::fromLatin1(c.action))) << c.action;
        ui->performAction(QString::fromLatin1(c.action), nullptr);
        AppKit::SavePanel* up = ui->panelUp();
        ASSERT_TRUE(up) << c.action;
        if (c.savePanel)
            EXPECT_TRUE(dynamic_cast<RegisteredSavePanel*>(up)) << c.action;
        else
            EXPECT_TRUE(dynamic_cast<RegisteredOpenPanel*>(up)) << c.action;
        // The panel is cancelled so that the next case starts without one and no command is
        // carried out.
        up->cancel();
    }
    // The registration is static and would outlast the fixture, so both entries are emptied for
    // the tests that follow.
    AppKit::PanelFactory::registerOpenPanelClass({});
    AppKit::PanelFactory::registerSavePanelClass({});
}

TEST_F(CommandsTest, SaveAsOfOneFileProposesItsNameAndSavesOnlyIt)
{
    const QStringList files = listFiles({ "Groove.aif", "Other.aif" });
    // Other is edited and left unselected: it must not turn up in the batch below.
    select({ 1 });
    current(0)->setAuthor("Not saved by Save As");
    select({ 0 });
    current(0)->setAuthor("Saved");
    // A place chosen earlier, which Save As must override for its own batch and then put back.
    ui->saveController()->setSaveLocation("/earlier/place");

    ui->performAction("saveDocumentAs:", nullptr);
    auto* save = panel<AppKit::SavePanel>();
    ASSERT_TRUE(save);
    EXPECT_FALSE(dynamic_cast<AppKit::OpenPanel*>(save));
    EXPECT_EQ(save->requiredFileType(), "aiff");
    EXPECT_FALSE(save->canSelectHiddenExtension());
    ASSERT_EQ(save->dialog()->selectedFiles().size(), 1);
    // The proposed name comes without its extension, since the panel adds the required one.
    EXPECT_EQ(QFileInfo(save->dialog()->selectedFiles().front()).fileName(), "Groove");
    const QString chosen = path((dir / "Copy").string());
    save->dialog()->selectFile(chosen);
    save->ok();

    EXPECT_TRUE(batches.empty()) << "the save waits for the sheet to go";
    ASSERT_TRUE(runEventsUntil([&] { return !batches.empty(); }));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].paths, QStringList { files[0] });
    // "Copy" was chosen without an extension; the panel completes it to "Copy.aiff" before the
    // location is handed to the save.
    EXPECT_EQ(batches[0].locations, QStringList { chosen + ".aiff" });
    EXPECT_EQ(ui->saveController()->saveLocation(), "/earlier/place");
}

// Save As over another listed file, saved for real: the list keeps the written file once, and the
// window shows it, its place and its tags, not the file it was saved from.
TEST_F(CommandsTest, SaveAsOverAListedFileShowsTheWrittenFile)
{
    // An empty function takes the fake away, so this test writes files.
    ui->setBatchSave({});
    // The panel's question whether to replace the file is answered Replace; no other may come.
    AppKit::Alert::setModalRunner([](const AppKit::Alert& alert) {
        if (!alert.messageText().contains("already exists"))
            ADD_FAILURE() << alert.messageText().toStdString() << ": "
                          << alert.informativeText().toStdString();
        return AppKit::AlertFirstButtonReturn;
    });
    const QStringList files = listFiles({ "Groove.aif", "Other.aiff", "Zebra.aif" });
    // Other is selected once before Groove, so the document already holds a tag set with its old
    // tags when the file is written over; those must not be shown afterwards.
    select({ 1 });
    select({ 0 });
    current(0)->setAuthor("Saved over Other");
    // Kept by its own pointer, because after the save current(0) is the written file's tag set and
    // no longer this one.
    const auto saved = current(0);

    ui->performAction("saveDocumentAs:", nullptr);
    auto* save = panel<AppKit::SavePanel>();
    ASSERT_TRUE(save);
    save->dialog()->selectFile(files[1]);
    save->ok();
    ASSERT_TRUE(runEventsUntil([&] { return !saved->isEdited(); }));
    endEvent();

    // Three rows become two: Groove gives way to the file written, and Other, already listed, is
    // not listed a second time.
    EXPECT_EQ(listed(), (QStringList { "Other.aiff", "Zebra.aif" }));
    EXPECT_EQ(list().tableView()->selectedRow(), 0);
    ASSERT_EQ(document->currentTaggers().size(), 1u) << "the window shows no file";
    EXPECT_EQ(current(0)->fileLocation(), files[1]);
    EXPECT_EQ(current(0)->author(), "Saved over Other");
    // The window shows the place as the path's display components joined with colons.
    EXPECT_EQ(ui->controls().fileLocationField->text(),
        Foundation::FileManager::defaultManager().componentsToDisplayForPath(files[1]).join(':'));
}

// Save As of a CAF file, alone under a new name and with another file into a folder, saved for real:
// as for an AIFF file, the list shows the written file, which holds the edits, in place of the
// original, which does not; nothing is left to save.
TEST_F(CommandsTest, SaveAsListsTheFileThatHoldsTheEdits)
{
    ui->setBatchSave({});
    AppKit::Alert::setModalRunner([](const AppKit::Alert& alert) {
        ADD_FAILURE() << alert.messageText().toStdString() << ": " << alert.informativeText().toStdString();
        return AppKit::AlertSecondButtonReturn;
    });
    const std::string caf = (dir / "r.caf").string();
    writeWith("ffmpeg -v error -f lavfi -i sine=d=0.3 -ac 2 -c:a pcm_s16be -f caf %s", caf);
    // The bytes are kept to prove later that the original file was left untouched.
    const std::string before = slurp(caf);
    listFiles({ "p.aif" });
    ASSERT_TRUE(ui->fileList()->addFiles({ path(caf) }));
    endEvent();
    ASSERT_EQ(listed().join(", ").toStdString(), "p.aif, r.caf");

    select({ 1 });
    current(0)->setAuthor("In the copy");
    ui->performAction("saveDocumentAs:", nullptr);
    auto* save = panel<AppKit::SavePanel>();
    ASSERT_TRUE(save);
    save->dialog()->selectFile(path((dir / "rcopy").string()));
    save->ok();
    // With the real save there is no recorded batch to wait for, so the end is seen from the
    // window having no edits left.
    ASSERT_TRUE(runEventsUntil([&] { return !ui->isEditing(); }));
    endEvent();
    EXPECT_EQ(listed().join(", ").toStdString(), "p.aif, rcopy.caf");
    ASSERT_EQ(document->currentTaggers().size(), 1u);
    EXPECT_EQ(current(0)->fileLocation().toStdString(), (dir / "rcopy.caf").string());
    EXPECT_EQ(current(0)->author(), "In the copy");
    // Compared inside EXPECT_TRUE so that a failure does not print the audio bytes.
    EXPECT_TRUE(slurp(caf) == before) << "the original is not saved";

    std::filesystem::create_directory(dir / "out");
    select({ 0, 1 });
    for (const auto& tagger : document->currentTaggers())
        tagger->setComment("In the folder");
    ui->performAction("saveDocumentAs:", nullptr);
    auto* folder = panel<AppKit::OpenPanel>();
    ASSERT_TRUE(folder);
    folder->dialog()->selectFile(path((dir / "out").string()));
    folder->ok();
    ASSERT_TRUE(runEventsUntil([&] { return !ui->isEditing(); }));
    endEvent();
    std::vector<std::string> paths;
    // Paths are compared here and not names, since the files keep their names in the folder and
    // the names alone would not show that the list moved on.
    for (const QVariantMap& entry : list().files())
        paths.push_back(entry.value("Path").toString().toStdString());
    EXPECT_EQ(paths,
        (std::vector<std::string> {
            (dir / "out" / "p.aif").string(), (dir / "out" / "rcopy.caf").string() }));
}

// The chosen folder holds for the whole batch however long it runs, and the earlier place is
// back once it has ended (a timer started with the sheet would restore it mid-batch).
TEST_F(CommandsTest, SaveAsIntoAFolderHoldsForTheWholeBatchAndIsUndoneAfterIt)
{
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("Loop" + std::to_string(10 + i) + ".aif");
    const QStringList files = listFiles(names);
    Foundation::IndexSet all;
    for (std::uint32_t i = 0; i < 20; ++i)
        all.addIndex(i);
    select(all);
    for (const auto& tagger : document->currentTaggers())
        tagger->setComment("batch");
    // The earlier place is the empty location, so the restoring has to work for that value too.
    ui->saveController()->setSaveLocation({});

    ui->performAction("saveDocumentAs:", nullptr);
    auto* folder = panel<AppKit::OpenPanel>();
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->canChooseFiles());
    EXPECT_TRUE(folder->canChooseDirectories());
    EXPECT_EQ(folder->dialog()->labelText(QFileDialog::Accept), KQLocalizedString("SAVE_BUTTON"));
    EXPECT_NE(KQLocalizedString("SAVE_BUTTON"), "SAVE_BUTTON") << "the prompt is localized";
    const QString target = path((dir / "target").string());
    std::filesystem::create_directory(dir / "target");
    folder->dialog()->selectFile(target);
    // Each save turns the event loop for a while, as the progress sheet does.
    slowSave = [] {
        // At least 40 ms for each file makes 0.8 s for the 20 files, with events handled all the
        // while, so a timer that fired early would change the location in the middle.
        QElapsedTimer slow;
        slow.start();
        while (slow.elapsed() < 40)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    folder->ok();
    ASSERT_TRUE(runEventsUntil([&] { return !batches.empty(); }));
    // The single save at the end of the test needs no waiting.
    slowSave = nullptr;
    ASSERT_EQ(batches[0].paths.size(), 20);
    for (const QString& location : batches[0].locations)
        EXPECT_EQ(location, target);
    EXPECT_EQ(ui->saveController()->saveLocation(), "");

    EXPECT_TRUE(Foundation::pendingPerformRequests(ui.get()).empty())
        << "nothing is left to restore it later";

    current(0)->setComment("again");
    ui->performAction("saveChanges:", nullptr);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].locations, QStringList { "" }) << "the next Save writes to the earlier place";
}

TEST_F(CommandsTest, SaveLocationIsChosenInAFolderPanelAndKeptWhenCancelled)
{
    ui->saveController()->setSaveLocation("/kept");
    ui->performAction("changeSaveLocation:", nullptr);
    auto* folder = panel<AppKit::OpenPanel>();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->prompt(), KQLocalizedString("Save Location"));
    // Cancelling must not touch the location; the same command is then sent again and accepted.
    folder->cancel();
    EXPECT_EQ(ui->saveController()->saveLocation(), "/kept");

    ui->performAction("changeSaveLocation:", nullptr);
    folder = panel<AppKit::OpenPanel>();
    ASSERT_TRUE(folder);
    folder->dialog()->selectFile(path(dir.path().string()));
    folder->ok();
    EXPECT_EQ(ui->saveController()->saveLocation(), path(dir.path().string()));
}

TEST_F(CommandsTest, SaveAndSaveAllHandOverTheEditedTagSets)
{
    const QStringList files = listFiles({ "A.aif", "B.aif", "C.aif" });
    // C is edited but not in the selection that follows: Save must pass it over and Save All must
    // find it.
    select({ 2 });
    current(0)->setAuthor("C edited");
    select({ 0, 1 });
    current(1)->setAuthor("B edited");

    ui->performAction("saveChanges:", nullptr);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].paths, QStringList { files[1] }) << "the selected and edited only";
    // The fake cleared B's edits in the first save, so nothing selected is edited now.
    ui->performAction("saveChanges:", nullptr);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[1].paths.isEmpty()) << "an empty batch is handed over too";
    ui->controls().saveAllButton->click();
    ASSERT_EQ(batches.size(), 3u);
    // C alone still has edits; A never had any and B was saved.
    EXPECT_EQ(batches[2].paths, QStringList { files[2] });
}

// With the cursor still in a field, Save, Save All, Save As and Revert take the typed text as an
// edit first (as Tab does) and then act on it; the menus and the buttons offer them meanwhile.
TEST_F(CommandsTest, FileCommandsTakeTheTextStillBeingTyped)
{
    const QStringList files = listFiles({ "A.aif" });
    select({ 0 });
    const auto tagger = current(0);
    // The fake save writes nothing to disk, so this is still what Revert brings back after the
    // saves before it.
    const QString stored = tagger->author();
    QWidget* window = ui->mainWindow();
    window->show();
    QLineEdit* field = ui->controls().authorField;
    // batches counts from the start of the test: Save makes it 1 and Save All 2, while Save As,
    // cancelled at its panel, and Revert leave it at 2.
    struct Case {
        const char* action;
        const char* typed;
        std::size_t batches; // saves handed over afterwards
        bool panel; // the Save As panel is up
        const char* author; // the tag set's afterwards; null: what was typed
    };
    const Case cases[] = {
        { "saveChanges:", "Typed for Save", 1, false, nullptr },
        { "saveAllChanges:", "Typed for Save All", 2, false, nullptr },
        { "saveDocumentAs:", "Typed for Save As", 2, true, nullptr },
        { "revertDocumentToSaved:", "Typed for Revert", 2, false, "" },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.action);
        // Active again once the last case's sheet has gone.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(k.typed));
        endEvent();
        ASSERT_NE(tagger->author(), QString::fromLatin1(k.typed)) << "the typed text is no edit yet";
        EXPECT_TRUE(ui->controls().saveButton->isEnabled());
        EXPECT_TRUE(ui->controls().saveAllButton->isEnabled());

        // As a menu item or its key sends it: validated, then sent.
        QAction item;
        AppKit::bindAction(&item, QString::fromLatin1(k.action));
        item.trigger();
        endEvent();
        // Any non-null author stands for the stored one; its text is not used.
        const QString author = k.author ? stored : QString::fromLatin1(k.typed);
        EXPECT_EQ(tagger->author(), author);
        EXPECT_EQ(field->text(), author);
        EXPECT_EQ(batches.size(), k.batches);
        if (!batches.empty()) {
            EXPECT_EQ(batches.back().paths, QStringList { files[0] });
        }
        EXPECT_EQ(panel<AppKit::SavePanel>() != nullptr, k.panel);
        // The sheet left by Save As has to go before the next case can activate the window and
        // type.
        if (AppKit::SavePanel* up = ui->panelUp())
            up->cancel();
    }
    EXPECT_FALSE(tagger->isEdited());
    window->hide();
}

// The window marks a file as unsaved (its row, the title's "*", Save and Save All, the close
// prompt) whenever its tags differ from what was saved last, whichever way undo or redo went from
// the save. Typed into Author and ended with Tab; Ctrl+S; then the undo keys, pressed where Tab
// left the cursor: in the next field, which has no typing of its own to take back.
TEST_F(CommandsTest, UndoAndRedoPastASaveMarkTheWindow)
{
    QWidget* window = ui->mainWindow();
    window->show();
    QLineEdit* author = ui->controls().authorField;
    AppKit::TableView* table = list().tableView();
    const QKeyCombination undoKey = QKeySequence(QKeySequence::Undo)[0];
    const QKeyCombination redoKey = QKeySequence(QKeySequence::Redo)[0];
    struct Case {
        const char* name;
        // a types "First", b "Second"; s saves; u undoes, r redoes; o selects the other file
        const char* steps;
        const char* author;
        bool marked;
    };
    // In "absusr" First and Second are typed, Second is saved, undo goes back to First, that is
    // saved, and redo gives Second again: it differs from the last save, so the file is marked.
    // One more undo returns to First, and the mark goes.
    const Case cases[] = {
        { "undo past a save", "asu", "", true },
        { "undo past a save, the other file selected", "asuo", "", true },
        { "undo past a save, redo back to it", "asur", "First", false },
        { "redo past a save", "absusr", "Second", true },
        { "redo past a save, undo back to it", "absusru", "First", false },
    };
    int made = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case has names of its own, because the files of the earlier cases stay listed and
        // the document keeps their tag sets.
        const QString n = QString::number(made++);
        const QStringList files
            = listFiles({ "U1-" + n.toStdString() + ".aif", "U2-" + n.toStdString() + ".aif" });
        // The row is looked up each time by path: as the list grows from case to case, a file's
        // row is not fixed.
        const auto row = [&](int i) { return std::uint32_t(list().indexOfFileAtPath(files[i])); };
        select({ row(0) });
        const auto u1 = current(0);
        const auto press = [&](QKeyCombination key) {
            // The key goes to the widget that has the focus, as for the user, and that has to be a
            // line edit. This assertion leaves the lambda, not the test.
            ASSERT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
            QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
            endEvent();
        };
        const auto type = [&](const char* text) {
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            author->setFocus(Qt::OtherFocusReason);
            author->selectAll();
            QTest::keyClicks(author, QString::fromLatin1(text));
            // Tab ends the editing, which turns the typing into one step of the document, and
            // moves the cursor to the next field.
            QTest::keyClick(author, Qt::Key_Tab);
            endEvent();
        };
        for (const char* step = k.steps; *step; ++step) {
            switch (*step) {
            case 'a':
                type("First");
                break;
            case 'b':
                type("Second");
                break;
            case 's':
                ui->performAction("saveChanges:", nullptr);
                endEvent();
                break;
            case 'u':
                press(undoKey);
                break;
            case 'r':
                press(redoKey);
                break;
            case 'o':
                select({ row(1) });
                break;
            }
        }
        endEvent();
        EXPECT_EQ(u1->author(), QString::fromLatin1(k.author));
        EXPECT_EQ(u1->isEdited(), k.marked);
        EXPECT_EQ(window->isWindowModified(), k.marked) << "the title's *";
        EXPECT_EQ(list()
                      .objectValueForTableColumn(
                          table, table->tableColumnWithIdentifier("StatusColumn"), int(row(0)))
                      .toString(),
            k.marked ? KQLocalizedString("BULLET") : QString(""));
        EXPECT_EQ(ui->controls().saveAllButton->isEnabled(), k.marked);
        EXPECT_EQ(valid("saveAllChanges:"), k.marked);
        EXPECT_EQ(document->isDocumentEdited(), k.marked) << "quitting asks";
        // In the case that ends with the other file selected, this file is not among the current
        // ones: Save and the author field then speak of the other file and are not compared.
        if (document->currentTaggerForFileAtPath(files[0])) {
            EXPECT_EQ(ui->controls().saveButton->isEnabled(), k.marked);
            EXPECT_EQ(valid("saveChanges:"), k.marked);
            EXPECT_EQ(author->text(), QString::fromLatin1(k.author));
        }
        // The next case starts from files with nothing to save.
        for (const auto& tagger : document->allTaggers())
            tagger->updateChangeCount(KQTaggerSettings::kChangeCleared);
        // The steps of this case must not be within reach of the undo keys of the next.
        document->undoManager().removeAllActions();
        endEvent();
    }
    window->hide();
}

TEST_F(CommandsTest, RevertBringsBackTheStoredTagsOfTheSelectedFilesOnly)
{
    listFiles({ "A.aif", "B.aif" });
    select({ 0 });
    const auto a = current(0);
    a->setAuthor("A edited");
    select({ 1 });
    const auto b = current(0);
    const QString stored = b->author();
    b->setAuthor("B edited");
    NotificationLog log({ KQFileClearedNotification });

    ui->performAction("revertDocumentToSaved:", nullptr);
    endEvent();
    // The tag set is fetched again instead of using b, so the check holds even if Revert puts a
    // new one in its place.
    EXPECT_EQ(current(0)->author(), stored);
    EXPECT_FALSE(current(0)->isEdited());
    EXPECT_EQ(ui->controls().authorField->text(), stored) << "the window shows the stored value";
    EXPECT_GE(log.count(KQFileClearedNotification), 1);
    EXPECT_EQ(a->author(), "A edited");
    EXPECT_TRUE(a->isEdited()) << "a file not selected keeps its edits";
}

// Remove with unsaved edits asks first; its Save removes only what was saved.
TEST_F(CommandsTest, RemoveWithUnsavedEditsAsksAndKeepsWhatWasNotSaved)
{
    struct Case {
        const char* name;
        int button; // of the prompt
        QStringList failing;
        bool cancelBatch;
        QStringList left;
    };
    // Just B is edited, and A and B are selected. When B fails to save, A, which had nothing to
    // save, is removed and B stays.
    const Case cases[] = {
        { "cancel keeps the files", AppKit::AlertSecondButtonReturn, {}, false,
            { "A.aif", "B.aif", "C.aif" } },
        { "don't save removes them", AppKit::AlertThirdButtonReturn, {}, false, { "C.aif" } },
        { "save removes the saved files", AppKit::AlertFirstButtonReturn, {}, false, { "C.aif" } },
        { "a file that failed to save stays", AppKit::AlertFirstButtonReturn, { "B.aif" }, false,
            { "B.aif", "C.aif" } },
        { "a cancelled batch removes nothing", AppKit::AlertFirstButtonReturn, {}, true,
            { "A.aif", "B.aif", "C.aif" } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case gives new paths, so no tag set or edit of an earlier case is
        // found again.
        const std::string sub = "case" + std::to_string(n++) + "/";
        list().tableView()->selectAll();
        list().removeSelectedFiles();
        const QStringList files = listFiles({ sub + "A.aif", sub + "B.aif", sub + "C.aif" });
        select({ 0, 1 });
        current(1)->setAuthor("B edited");
        failing.clear();
        for (const QString& name : c.failing)
            failing << files[name == "B.aif" ? 1 : 0];
        // The fake still clears the edits of a cancelled batch, so what keeps the files listed is
        // its answer and not their state.
        cancelBatch = c.cancelBatch;
        batches.clear();
        QStringList asked;
        AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
            asked << alert.messageText();
            return c.button;
        });

        ui->performAction("removeSelectedFiles:", nullptr);
        EXPECT_EQ(asked, QStringList { KQLocalizedString("SAVE_CHANGES") });
        EXPECT_EQ(listed(), c.left);
        // Cancel and Don't Save must not hand over a batch at all.
        EXPECT_EQ(batches.size(), c.button == AppKit::AlertFirstButtonReturn ? 1u : 0u);
    }

    // Without edits nothing is asked.
    AppKit::Alert::setModalRunner([](const AppKit::Alert&) -> int {
        ADD_FAILURE() << "asked without edits";
        return AppKit::AlertSecondButtonReturn;
    });
    list().tableView()->selectAll();
    list().removeSelectedFiles();
    listFiles({ "plain/A.aif" });
    select({ 0 });
    ui->controls().removeFilesButton->click();
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(CommandsTest, FilesAreWalkedAndFocusMovesByTag)
{
    listFiles({ "A.aif", "B.aif", "C.aif" });
    select({ 0 });
    ui->performAction("nextFile:", nullptr);
    EXPECT_EQ(list().tableView()->selectedRow(), 1);
    ui->performAction("previousFile:", nullptr);
    // From row 1 the first call goes to row 0 and the second past the start to row 2, the last.
    ui->performAction("previousFile:", nullptr);
    EXPECT_EQ(list().tableView()->selectedRow(), 2) << "wraps around";
    ui->performAction("selectAllFiles:", nullptr);
    EXPECT_EQ(list().tableView()->numberOfSelectedRows(), 3);

    QAction focus;
    AppKit::bindAction(&focus, "changeFocus:", 1);
    // The sender's tag picks the tab: 1 shows Transients and 0 shows Tags.
    ui->performAction("changeFocus:", &focus);
    EXPECT_EQ(ui->controls().tabs->currentWidget()->objectName(), "Transients");
    AppKit::bindAction(&focus, "changeFocus:", 0);
    ui->performAction("changeFocus:", &focus);
    EXPECT_EQ(ui->controls().tabs->currentWidget()->objectName(), "Tags");
    EXPECT_EQ(AppKit::windowResponder(ui->mainWindow()), ui.get()) << "the window's chain ends here";
}

// A file command chosen in its menu while a text field holds typing (the open menu took the
// keyboard without ending it): the typing becomes an edit of the file it was typed for first.
TEST_F(CommandsTest, AFileCommandChosenInItsMenuTakesTheTypingFirst)
{
    QWidget* window = ui->mainWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QStringList asked;
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        asked << alert.messageText();
        return AppKit::AlertSecondButtonReturn; // Cancel
    });
    // Remove is the one command that asks, and it asks because the typing has become an edit by
    // then. Its prompt is cancelled, so three files stay listed in each case.
    const struct {
        const char* action;
        int selectedRows;
        QStringList asked;
    } cases[] = {
        { "nextFile:", 1, {} },
        { "previousFile:", 1, {} },
        { "selectAllFiles:", 3, {} },
        { "removeSelectedFiles:", 1, { KQLocalizedString("SAVE_CHANGES") } },
    };
    int round = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.action);
        const std::string folder = std::to_string(++round) + "/";
        const QStringList paths = listFiles({ folder + "A.aif", folder + "B.aif", folder + "C.aif" });
        select({ 0 });
        asked.clear();
        ui->controls().authorField->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(ui->controls().authorField, "Typed");
        QMenu file(window);
        QAction* command = file.addAction(QString::fromLatin1(k.action));
        AppKit::bindAction(command, QString::fromLatin1(k.action));
        AppKit::validateMenuBeforeShowing(&file);
        file.popup(window->mapToGlobal(QPoint(20, 20)));
        // The menu must be on screen before the click, which is aimed at the middle of the item's
        // rectangle.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&file));
        endEvent();
        QTest::mouseClick(&file, Qt::LeftButton, {}, file.actionGeometry(command).center());
        endEvent();
        EXPECT_EQ(asked, k.asked);
        EXPECT_EQ(listed().size(), 3);
        EXPECT_EQ(list().tableView()->numberOfSelectedRows(), k.selectedRows);
        // Looked up by path, because the command may have moved the selection away from the file
        // the text was typed for.
        const auto typedFor = document->taggerForFileAtPath(paths[0]);
        ASSERT_TRUE(typedFor);
        EXPECT_EQ(typedFor->author(), "Typed");
        list().tableView()->selectAll();
        list().removeSelectedFiles();
        endEvent();
    }
    window->hide();
}

// Undo and Redo, by their keys in a text field and as Edit menu items, chosen in the open menu
// too: the field's own typing goes first, then the document's tag edits; a document edit undone is
// not redone over typing. The items are named after the step, with its localized name, and greyed
// with none.
TEST_F(CommandsTest, UndoInAFieldTakesItsTypingFirstThenTheLastTagEdit)
{
    listFiles({ "A.aif" });
    select({ 0 });
    const auto tagger = current(0);
    QWidget* window = ui->mainWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const KQUIController::Controls& c = ui->controls();
    // The items are compared by title when enabled and by an empty string when greyed, so one
    // value covers both.
    EXPECT_EQ(shown(*undoItem), "") << "nothing to undo: greyed";
    EXPECT_EQ(undoItem->text(), "Undo");
    EXPECT_EQ(shown(*redoItem), "");

    // A comment typed and confirmed with Tab: the document's step.
    c.commentField->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(c.commentField, "Kept");
    QTest::keyClick(c.commentField, Qt::Key_Tab);
    endEvent();
    ASSERT_EQ(tagger->comment(), "Kept");
    c.authorField->setFocus(Qt::OtherFocusReason);

    const QKeyCombination undoKey = QKeySequence(QKeySequence::Undo)[0];
    const QKeyCombination redoKey = QKeySequence(QKeySequence::Redo)[0];
    // The focused widget is looked up when the step runs, not when the table is built, since the
    // focus moves between steps.
    const auto key = [](QKeyCombination k) {
        return [k] { QTest::keyClick(QApplication::focusWidget(), k.key(), k.keyboardModifiers()); };
    };
    // Triggers the item just when its validation allows it, as a menu would.
    const auto item = [](QAction& a) {
        return [&a] {
            if (AppKit::validateAction(&a))
                a.trigger();
        };
    };
    // The Edit menu opened with the mouse, as it shows over the window, and the item clicked in
    // it: the field gives the menu the keyboard while it is open.
    const auto fromTheMenu = [&](QAction& a, const char* named) {
        return [&, named] {
            QMenu edit(window);
            edit.addAction(undoItem);
            edit.addAction(redoItem);
            AppKit::validateMenuBeforeShowing(&edit);
            edit.popup(window->mapToGlobal(QPoint(20, 20)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
            endEvent();
            // The title is read with the menu open, when the field no longer has the keyboard, and
            // must still name the field's typing.
            EXPECT_EQ(a.text(), named);
            QTest::mouseClick(&edit, Qt::LeftButton, {}, edit.actionGeometry(&a).center());
        };
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* authorField;
        const char* comment; // the tag set's
        const char* undo; // the items as they show; empty: greyed
        const char* redo;
    };
    // A document step selects again the file it was made in, announced a moment later: the
    // window binds to it again then.
    NotificationLog announced({ KQOneFileSelectedNotification });
    // The count is taken before the step and waited on to grow, so an announcement from an earlier
    // step cannot satisfy the wait.
    const auto rebinding = [&](const std::function<void()>& act) {
        return [&, act] {
            const int before = announced.count(KQOneFileSelectedNotification);
            act();
            EXPECT_TRUE(
                runEventsUntil([&] { return announced.count(KQOneFileSelectedNotification) > before; }));
        };
    };
    // The steps build on one another, each starting from the text, focus and history the one
    // before left; they cannot be reordered or run alone. While "x" is typed the redo of the
    // comment is greyed, and it is offered again once the typing is gone and a field without
    // typing has the focus.
    const Step steps[] = {
        { "nothing typed", [] {}, "", "Kept", "Undo Change Comment", "" },
        { "typed", [&] { QTest::keyClicks(c.authorField, "abc"); }, "abc", "Kept", "Undo Typing", "" },
        { "the key takes the typing back", key(undoKey), "", "Kept", "Undo Change Comment", "Redo Typing" },
        { "and brings it back", key(redoKey), "abc", "Kept", "Undo Typing", "" },
        { "the menu takes the typing back", fromTheMenu(*undoItem, "Undo Typing"), "", "Kept",
            "Undo Change Comment", "Redo Typing" },
        { "and brings it back", fromTheMenu(*redoItem, "Redo Typing"), "abc", "Kept", "Undo Typing", "" },
        { "the item takes the typing back", item(*undoItem), "", "Kept", "Undo Change Comment",
            "Redo Typing" },
        // The field's history ends with the document's step: a redo takes that step first.
        { "the key then undoes the comment", rebinding(key(undoKey)), "", "", "", "Redo Change Comment" },
        { "other typing", [&] { QTest::keyClicks(c.authorField, "x"); }, "x", "", "Undo Typing", "" },
        { "no redo over typing", key(redoKey), "x", "", "Undo Typing", "" },
        { "the typing taken back", key(undoKey), "", "", "", "Redo Typing" },
        { "in a field without typing", [&] { c.copyrightField->setFocus(Qt::OtherFocusReason); }, "", "", "",
            "Redo Change Comment" },
        { "the item redoes the comment", rebinding(item(*redoItem)), "", "Kept", "Undo Change Comment", "" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The step acts first, then endEvent() lets the window settle, and the fields, the tag set
        // and both items are read together.
        step.act();
        endEvent();
        EXPECT_EQ(c.authorField->text(), step.authorField);
        EXPECT_EQ(tagger->author(), "") << "typing is no edit until confirmed";
        EXPECT_EQ(tagger->comment(), step.comment);
        EXPECT_EQ(c.commentField->text(), step.comment);
        EXPECT_EQ(shown(*undoItem), step.undo);
        EXPECT_EQ(shown(*redoItem), step.redo);
    }
    window->hide();
}

// The Save and Save All buttons offer what File > Save and Save All offer, in every state.
TEST_F(CommandsTest, SaveButtonsAreEnabledAsTheFileMenusItemsAre)
{
    const KQUIController::Controls& c = ui->controls();
    struct Case {
        const char* what;
        std::function<void()> act;
        bool save;
        bool saveAll;
    };
    // The cases run in sequence on the same window: A, edited in the third, is still unsaved when
    // B is selected, so Save goes off and Save All stays on. With nothing selected both are off
    // although A's edit remains.
    const Case cases[] = {
        { "an empty window", [] {}, false, false },
        { "one file",
            [&] {
                listFiles({ "A.aif", "B.aif" });
                select({ 0 });
            },
            false, false },
        { "edited", [&] { current(0)->setAuthor("Edited"); }, true, true },
        { "another file selected", [&] { select({ 1 }); }, false, true },
        { "both selected",
            [&] {
                select({ 0, 1 });
            },
            true, true },
        { "none selected", [&] { select({}); }, false, false },
        { "saved",
            [&] {
                select({ 0 });
                ui->performAction("saveAllChanges:", nullptr);
            },
            false, false },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.act();
        endEvent();
        // Buttons and menu validation are compared with the same expected value, so a change to
        // one without the other fails here.
        EXPECT_EQ(c.saveButton->isEnabled(), k.save);
        EXPECT_EQ(c.saveAllButton->isEnabled(), k.saveAll);
        EXPECT_EQ(valid("saveChanges:"), k.save);
        EXPECT_EQ(valid("saveAllChanges:"), k.saveAll);
    }
}

} // namespace
