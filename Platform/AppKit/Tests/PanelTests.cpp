// The open and save panels as sheets: which files the open panel lists and takes (extensions in
// either case, type codes from the Finder information, folders when asked), the folder-only
// panel with its prompt, and the save panel's proposed name and required type.

#include <AppKit/Alert.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/SavePanel.h>

#include <CoreServices/FileRefs.h>
#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace AppKit;

namespace
{

// Drives the open and save panels against files in a scratch folder. The fixture provides a
// visible host window and helpers that create files, with a type code if wanted, and folders. A
// test usually begins a sheet, selects names in the QFileDialog behind it, calls ok() or cancel()
// directly, and compares what the end handler wrote into an Ended record. Where the save panel
// would ask a question, a modal runner answers in the user's place.
class PanelTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        host = std::make_unique<QWidget>();
        host->resize(400, 300);
        host->show();
    }
    void TearDown() override
    {
        // Events still waiting are delivered while the host window exists, as the sheets were put
        // up on it.
        QCoreApplication::processEvents();
        host.reset();
    }

    QString file(const std::string& name, OSType typeCode = 0)
    {
        const std::filesystem::path path = dir / name;
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement and exists when FSPathMakeRef looks for it.
        std::ofstream(path) << "x";
        if (typeCode) {
            FSRef ref;
            EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
            FSCatalogInfo info {};
            // The code is stored high byte first, whatever the machine's byte order: for 'AIFF'
            // the shifts 24, 16, 8 and 0 give A, I, F, F.
            for (int i = 0; i < 4; ++i)
                info.finderInfo[i] = UInt8(typeCode >> (24 - 8 * i));
            // A failure is noted and not reported as an error, since some file systems keep no
            // such attributes. The flag holds the result of the latest typed file, so it has to be
            // read right after the call.
            xattrs = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info) == noErr;
        }
        return QString::fromStdString(path.string());
    }
    QString folder(const std::string& name)
    {
        // Only one level is created, and file() creates no folders, so a folder must be made
        // before a file inside it.
        std::filesystem::create_directory(dir / name);
        return QString::fromStdString((dir / name).string());
    }
    QString scratch() const { return QString::fromStdString(dir.path().string()); }

    lwtest::ScratchDir dir;
    std::unique_ptr<QWidget> host;
    bool xattrs = true;
};

struct Ended {
    // The start value matches neither button code, so a handler that did not run cannot pass for
    // OK or Cancel.
    int code = -99;
    QStringList paths;
    int calls = 0;
};

// The handler keeps a reference to the record, so the record must still exist whenever the panel
// may end. It reads the names inside the call, which shows that they are already available there.
SavePanel::DidEnd recordInto(Ended& ended)
{
    return [&ended](SavePanel& panel, int code) {
        ended.code = code;
        ended.paths = panel.filenames();
        ++ended.calls;
        EXPECT_FALSE(panel.isSheetUp()) << "the sheet is down when its handler runs";
    };
}

TEST_F(PanelTests, OpenPanelListsTheAllowedTypesByExtensionOrTypeCode)
{
    OpenPanel panel;
    // Plain entries are extensions and entries in single quotes are four-character type codes; a
    // file that matches either kind is allowed.
    panel.setAllowedFileTypes(
        { "wav", "WAV", "aiff", "AIFF", "aif", "AIF", "caf", "CAF", "'AIFF'", "'WAVE'", "'caff'" });
    struct Case {
        const char* name;
        OSType code;
        bool allowed;
    };
    // "typedcaf.bin" is allowed for its code alone, as bin is not in the list. "typedtext" has a
    // code, but not a listed one.
    const Case cases[] = {
        { "loop.aif", 0, true },
        { "loop.Aiff", 0, true }, // either case
        { "loop.WAV", 0, true },
        { "loop.caf", 0, true },
        { "loop.txt", 0, false },
        { "aif", 0, false }, // a name is no extension
        { "noextension", 0, false },
        { "typed", 'AIFF', true },
        { "typedwave", 'WAVE', true },
        { "typedcaf.bin", 'caff', true },
        { "typedtext", 'TEXT', false },
    };
    for (const Case& c : cases) {
        const QString path = file(c.name, c.code);
        if (c.code && !xattrs)
            continue; // the scratch file system keeps no extended attributes
        EXPECT_EQ(panel.allowsFile(path), c.allowed) << c.name;
    }
    // An empty list lifts the restriction, so the text file refused above is now allowed.
    panel.setAllowedFileTypes({});
    EXPECT_TRUE(panel.allowsFile(file("loop.txt")));
}

TEST_F(PanelTests, OpenPanelTakesSeveralFilesAndFoldersButNoOtherFile)
{
    const QString aif = file("a.aif");
    const QString wav = file("b.wav");
    const QString text = file("c.txt");
    const QString sub = folder("sub");

    OpenPanel panel;
    panel.setAllowsMultipleSelection(true);
    panel.setCanChooseDirectories(true);
    panel.setAllowedFileTypes({ "aif", "wav" });
    Ended ended;
    panel.beginSheetForDirectory(QString(), QString(), host.get(), recordInto(ended));
    ASSERT_TRUE(panel.isSheetUp());
    QFileDialog* dialog = panel.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->window()->parentWidget(), host.get()) << "a sheet of the window";
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));

    // The sheet was begun without a folder, so the dialog is pointed at the scratch folder before
    // names are selected.
    dialog->setDirectory(scratch());
    // Several names are given the way QFileDialog's name field takes them, each in double quotes
    // with spaces between.
    dialog->selectFile(QStringLiteral("\"a.aif\" \"b.wav\" \"c.txt\" \"sub\""));
    panel.ok();
    EXPECT_EQ(ended.calls, 1);
    EXPECT_EQ(ended.code, OKButton);
    // The unwanted file is dropped without holding up the rest: the panel ends once, with the
    // other names in the order they were given.
    EXPECT_EQ(ended.paths, (QStringList { aif, wav, sub })) << "the text file is left out";
    EXPECT_FALSE(dialog->isVisible());
    Q_UNUSED(text);

    // Cancel: code 0 and nothing chosen.
    Ended cancelled;
    // The same panel is used again, so this also shows that the three earlier results do not
    // survive a cancel.
    panel.beginSheetForDirectory(scratch(), QString(), host.get(), recordInto(cancelled));
    panel.dialog()->selectFile(QStringLiteral("a.aif"));
    panel.cancel();
    EXPECT_EQ(cancelled.code, CancelButton);
    EXPECT_TRUE(cancelled.paths.isEmpty());
    EXPECT_TRUE(panel.filename().isEmpty());
}

TEST_F(PanelTests, OpenPanelOfOneFileEntersAFolderAndRefusesADisallowedFile)
{
    const QString sub = folder("sub");
    file("sub/inner.aif");
    const QString text = file("c.txt");
    OpenPanel panel;
    panel.setAllowedFileTypes({ "aif" });
    Ended ended;
    panel.beginSheetForDirectory(scratch(), QString(), host.get(), recordInto(ended));
    panel.dialog()->selectFile(text);
    panel.ok();
    // With single selection a refused file leaves nothing to return, so ok() keeps the sheet up
    // and the handler does not run.
    EXPECT_EQ(ended.calls, 0) << "a file of another type is not taken";
    EXPECT_TRUE(panel.isSheetUp());
    panel.dialog()->selectFile(QStringLiteral("inner.aif"));
    panel.dialog()->setDirectory(sub);
    // The name is selected again after the change of folder, so that it stands for the file in
    // sub.
    panel.dialog()->selectFile(QStringLiteral("inner.aif"));
    panel.ok();
    ASSERT_EQ(ended.calls, 1);
    EXPECT_EQ(ended.paths, QStringList { sub + QStringLiteral("/inner.aif") });
}

TEST_F(PanelTests, FolderPanelChoosesOneFolderUnderItsPrompt)
{
    const QString target = folder("target");
    OpenPanel panel;
    // Files off and folders on is the combination that puts the dialog into directory mode. The
    // prompt becomes the text of its accept button.
    panel.setCanChooseFiles(false);
    panel.setCanChooseDirectories(true);
    panel.setPrompt(QStringLiteral("Save Here"));
    Ended ended;
    panel.beginSheetForDirectory(scratch(), QString(), host.get(), recordInto(ended));
    QFileDialog* dialog = panel.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Save Here"));
    dialog->selectFile(target);
    panel.ok();
    EXPECT_EQ(ended.code, OKButton);
    EXPECT_EQ(ended.paths, QStringList { target });
}

// A name that ends in an allowed extension is kept as typed; any other gets the first one.
TEST_F(PanelTests, SavePanelProposesTheNameAndEndsItWithAnAllowedType)
{
    const QStringList aiff { QStringLiteral("aiff") };
    const QStringList aiffFamily { QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("aifc") };
    const QStringList caf { QStringLiteral("'caff'"), QStringLiteral("caf") };
    struct Case {
        const QStringList& types;
        const char* typed;
        const char* chosen;
    };
    // The ending is added to the whole name and never replaces one, so with aiff alone
    // "Groove.wav" becomes "Groove.wav.aiff". "Comt Copy.aif" gets a second ending under that
    // list, but is kept when aif is listed too. Case does not matter for the match, and the typed
    // case is preserved.
    const Case cases[] = {
        { aiff, "Groove", "Groove.aiff" },
        { aiff, "Groove.AIFF", "Groove.AIFF" },
        { aiff, "Groove.wav", "Groove.wav.aiff" },
        { aiff, "Comt Copy.aif", "Comt Copy.aif.aiff" },
        { aiffFamily, "Comt Copy.aif", "Comt Copy.aif" },
        { aiffFamily, "Comt Copy.AIFC", "Comt Copy.AIFC" },
        { aiffFamily, "Comt Copy", "Comt Copy.aiff" },
        { aiffFamily, "Comt.caf", "Comt.caf.aiff" },
        // A type code is no extension to append.
        { caf, "Comt", "Comt.caf" },
    };
    SavePanel panel;
    panel.setCanSelectHiddenExtension(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        panel.setAllowedFileTypes(c.types);
        Ended ended;
        // One panel serves all the cases, so each round also shows that the name typed before does
        // not replace the proposed one.
        panel.beginSheetForDirectory(scratch(), QStringLiteral("Groove"), host.get(), recordInto(ended));
        QFileDialog* dialog = panel.dialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        ASSERT_EQ(dialog->selectedFiles().size(), 1);
        // The proposal appears without an ending; the type is added to the result when the panel
        // ends.
        EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).fileName(), QStringLiteral("Groove"))
            << "the proposed name";
        dialog->selectFile(QString::fromLatin1(c.typed));
        panel.ok();
        EXPECT_EQ(ended.code, OKButton) << c.typed;
        EXPECT_EQ(ended.paths, QStringList { scratch() + QLatin1Char('/') + QString::fromLatin1(c.chosen) });
    }
    EXPECT_FALSE(panel.canSelectHiddenExtension());
}

TEST_F(PanelTests, SavePanelAsksBeforeReplacingAFile)
{
    struct Case {
        const char* what;
        const char* typed;
        int answer; // 0: the user is not asked
        bool taken;
    };
    // In the last case no file called "Groove" exists. The question arises because the name is
    // completed to "Groove.aiff" before the check for an existing file.
    const Case cases[] = {
        { "a new name is taken without a question", "New", 0, true },
        { "Replace takes the existing file", "Groove.aiff", AlertFirstButtonReturn, true },
        { "Cancel keeps the panel up", "Groove.aiff", AlertSecondButtonReturn, false },
        { "the name the required type completes is the one asked about", "Groove", AlertSecondButtonReturn,
            false },
    };
    file("Groove.aiff");
    QStringList asked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        // The runner stands in for the alert: it notes the message and returns the case's answer
        // at once, so no window waits for a click.
        Alert::setModalRunner([&](const Alert& alert) {
            asked << alert.messageText();
            EXPECT_EQ(alert.buttonTitles(), (QStringList { "Replace", "Cancel" }));
            return c.answer;
        });
        SavePanel panel;
        panel.setRequiredFileType(QStringLiteral("aiff"));
        Ended ended;
        panel.beginSheetForDirectory(scratch(), QString(), host.get(), recordInto(ended));
        ASSERT_TRUE(panel.dialog());
        panel.dialog()->selectFile(QString::fromLatin1(c.typed));
        panel.ok();
        if (c.answer) {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_TRUE(asked.front().contains(QStringLiteral("Groove.aiff"))) << asked.front().toStdString();
        } else {
            EXPECT_TRUE(asked.isEmpty());
        }
        // After a refusal the sheet stays up and the handler has not run, so the user could type
        // another name.
        EXPECT_EQ(panel.isSheetUp(), !c.taken);
        EXPECT_EQ(ended.calls, c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(ended.code, OKButton);
        }
        // This takes down a sheet that a refusal left up. It comes after the checks because
        // cancelling ends the panel too and would change the recorded code and count.
        panel.cancel();
    }
    // The runner refers to locals of this test and is not tied to a panel, so it is removed before
    // they go.
    Alert::setModalRunner({});
    QFile kept(scratch() + QStringLiteral("/Groove.aiff"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Choosing Replace only returns the name. The panel itself writes nothing, so the file still
    // holds its one byte.
    EXPECT_EQ(kept.readAll(), QByteArray("x"));
}

TEST_F(PanelTests, ThePanelShowsItsMessageLabelAndAccessoryViewAndKeepsTheView)
{
    SavePanel panel;
    panel.setMessage(QStringLiteral("Where should the loops go?"));
    panel.setNameFieldLabel(QStringLiteral("Export As:"));
    auto* accessory = new QCheckBox(QStringLiteral("Keep tags"));
    panel.setAccessoryView(accessory);
    Ended ended;
    panel.beginSheetForDirectory(scratch(), QStringLiteral("Groove"), host.get(), recordInto(ended));
    QFileDialog* dialog = panel.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(QStringLiteral("Export As:"), dialog->labelText(QFileDialog::FileName));
    // The message label is found by its object name inside the dialog.
    const auto* message = dialog->findChild<QLabel*>(QStringLiteral("_messageTextField"));
    ASSERT_TRUE(message);
    EXPECT_EQ(QStringLiteral("Where should the loops go?"), message->text());
    EXPECT_TRUE(dialog->isAncestorOf(accessory));
    // The box is ticked while the sheet is up, so that the check at the end can tell the same view
    // with its state from a fresh one.
    accessory->setChecked(true);
    panel.ok();
    EXPECT_EQ(ended.code, OKButton);
    // No type is required here, so the name comes back without an ending.
    EXPECT_EQ(panel.URLs(), QList<QUrl> { QUrl::fromLocalFile(scratch() + QStringLiteral("/Groove")) });
    QCoreApplication::processEvents();
    // The window has gone; the view and its state stay the panel's.
    EXPECT_EQ(accessory, panel.accessoryView());
    EXPECT_TRUE(accessory->isChecked());
}

TEST_F(PanelTests, TheDelegatesFilterRefusesFilesAndAModalRunAnswersTheButton)
{
    const QString kept = file("kept.aif");
    const QString refused = file("refused.aif");
    OpenPanel panel;
    panel.setAllowsMultipleSelection(true);
    // No allowed types are set, so the filter alone decides. It applies both to allowsFile and to
    // the names taken by ok().
    panel.setShouldShowFilename(
        [](const QString& path) { return !path.endsWith(QStringLiteral("refused.aif")); });
    EXPECT_TRUE(panel.allowsFile(kept));
    EXPECT_FALSE(panel.allowsFile(refused));
    // runModalForDirectory does not return until the panel ends, so the choice is queued
    // beforehand and runs inside the modal event loop.
    QTimer::singleShot(0, [&] {
        panel.dialog()->selectFile(QStringLiteral("\"kept.aif\" \"refused.aif\""));
        panel.ok();
    });
    EXPECT_EQ(OKButton, panel.runModalForDirectory(scratch(), QString()));
    EXPECT_EQ(panel.filenames(), QStringList { kept });
    QTimer::singleShot(0, [&] { panel.cancel(); });
    EXPECT_EQ(CancelButton, panel.runModalForDirectory(scratch(), QString()));
}

TEST_F(PanelTests, APanelDestroyedWhileItsSheetIsUpEndsNothing)
{
    // The record is declared outside the block and so outlives the panel; a late call to the
    // handler would still be counted in a valid object.
    Ended ended;
    {
        SavePanel panel;
        panel.beginSheetForDirectory(scratch(), QStringLiteral("x"), host.get(), recordInto(ended));
        ASSERT_TRUE(panel.isSheetUp());
    }
    // A call queued during destruction would arrive here, before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.calls, 0);
}

} // namespace
