// The program's window on a bare virtual display (no desktop, so none of a desktop's key
// bindings), driven through the X server: every key the read-me's table and the File menu give
// reaches its command, and an Escape after a menu closed with Escape leaves the text fields. The
// window runs in a child process (this executable on the display through xcb), since the test
// main runs on the offscreen platform; the child presses the keys and clicks with the input tool.

#include "KQMainInterface.h"
#include "LoopwrightStartup.h"

#include <KQDocument.h>
#include <KQFileList.h>
#include <KQSender.h>
#include <KQTaggerSettings.h>
#include <KQUIController.h>

#include <MTModel.h>
#include <ZodiZerivazeriz.h>

#include <ItemViewRows.h>
#include <TestScratch.h>
#include <TestSkips.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>
#include <WidgetsTestApp.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/DocumentController.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/SavePanel.h>
#include <AppKit/SegmentedControl.h>
#include <Tessakit/DEZedPanelkit.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QColumnView>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace
{

constexpr char kChildVariable[] = "LW_WINDOW_KEYS_CHILD";

// Runs the child tests the filter names on a fresh virtual display; they must all pass.
void runOnADisplay(const char* filter, int tests)
{
    lwtest::VirtualDisplay display;
    if (const QString why = display.start(QStringLiteral("1280x800x24")); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    const auto child = display.runTestsInChild(scratch.path(), kChildVariable, QString::fromLatin1(filter));
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string passed = "[  PASSED  ] " + std::to_string(tests) + (tests == 1 ? " test." : " tests.");
    EXPECT_NE(child.output.find(passed), std::string::npos) << child.output;
}

TEST(WindowKeys, EveryListedKeyReachesItsCommandOnABareDisplay)
{
    runOnADisplay("ProgramWindowOnADisplay.EveryListedKey*", 1);
}

TEST(WindowKeys, OneEscapeAfterAMenuClosedWithEscapeLeavesTheField)
{
    runOnADisplay("ProgramWindowOnADisplay.OneEscapeAfterAMenu*", 1);
}

TEST(WindowKeys, CtrlZWhereTabLeftTheCursorUndoesTheSavedEditAndTheEditMenuNamesIt)
{
    runOnADisplay("ProgramWindowOnADisplay.CtrlZWhereTabLeftTheCursor*", 1);
}

TEST(WindowKeys, KeysReachTheWindowAfterAnAlertOrAPanelCloses)
{
    runOnADisplay("PanelsOnADisplay.KeysReachTheWindow*", 1);
}

TEST(WindowKeys, OpenAddsTheFileOrFolderChosenInTheListAndTheColumns)
{
    runOnADisplay("PanelsOnADisplay.OpenAddsTheFileOrFolderChosen*", 1);
}

TEST(WindowKeys, SaveAsKeepsATypedExtensionAndStartsInTheFilesFolder)
{
    runOnADisplay("PanelsOnADisplay.SaveAsKeepsATypedExtension*", 1);
}

// The program's main interface on the display, with one loop listed and selected, its window
// active and under the pointer.
class ProgramWindowOnADisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kChildVariable))
            LW_DESIGN_SKIP() << "run on a virtual display by the WindowKeys tests";
        // The test main chose the offscreen platform; the child's window is on the display.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("LOOPWRIGHT_AUDIO_DEVICE", "null");
        lwtest::widgetsApp();
        InstallLoopwrightServices();
        ZodiZerivazeriz::setBool(false, QStringLiteral("KQ Open Panel On Launch"));
        loop = QString::fromStdString((scratch / "Keys.aif").string());
        lwtest::commandOutput(
            "sox -n -r 44100 -c 1 -b 16 '" + loop.toStdString() + "' synth 2 pluck A3 repeat 3 2>&1");
        interface = KQLoadMainInterface();
        ASSERT_TRUE(AppKit::openFile(loop));
        document = std::dynamic_pointer_cast<KQDocument>(
            AppKit::DocumentController::sharedDocumentController().currentDocument());
        ASSERT_TRUE(document);
        ui = std::dynamic_pointer_cast<KQUIController>(document->controller());
        ASSERT_TRUE(ui);
        tagger = document->taggerForFileAtPath(loop);
        ASSERT_TRUE(tagger);
        ASSERT_EQ(document->taggingState(), KQDocument::kOneFile);
        ASSERT_NO_FATAL_FAILURE(activate());
    }
    void TearDown() override
    {
        AppKit::Alert::setModalRunner({});
        AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
        tagger.reset();
        ui.reset();
        document.reset();
        interface.reset();
    }

    // The window active, and the pointer on it (the keyboard follows the pointer without a
    // window manager).
    void activate()
    {
        QWidget* window = ui->mainWindow();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        const QPoint centre = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
        tool({ QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()) });
    }
    static void tool(const QStringList& arguments)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
            << arguments.join(' ').toStdString();
    }
    // Presses the keys through the X server and runs the events until done holds.
    static bool press(const char* keys, const std::function<bool()>& done)
    {
        tool({ QStringLiteral("key"), QString::fromLatin1(keys) });
        return lwtest::spinUntil(done, 5000);
    }

    lwtest::ScratchDir scratch;
    QString loop;
    std::shared_ptr<void> interface;
    std::shared_ptr<KQDocument> document;
    std::shared_ptr<KQUIController> ui;
    std::shared_ptr<KQTaggerSettings> tagger;
};

TEST_F(ProgramWindowOnADisplay, EveryListedKeyReachesItsCommand)
{
    int saves = 0;
    ui->setBatchSave([&saves](const std::vector<std::shared_ptr<KQTaggerSettings>>&) {
        ++saves;
        return true;
    });
    const KQUIController::Controls& c = ui->controls();
    const auto edited = [this] { tagger->setComment(tagger->comment() + QStringLiteral("+")); };
    const auto stopped = [this] {
        ui->stop();
        ui->setPlayhead(1.5);
    };
    int before = 0;
    struct Case {
        const char* keys;
        std::function<void()> setUp;
        std::function<bool()> done;
    };
    const Case cases[] = {
        // The File menu.
        { "ctrl+o", [&] { before = ui->openFilesRequests(); },
            [&] { return ui->openFilesRequests() == before + 1 && ui->panelUp(); } },
        { "ctrl+s",
            [&] {
                edited();
                before = saves;
            },
            [&] { return saves == before + 1; } },
        { "ctrl+shift+s", edited,
            [&] { return dynamic_cast<AppKit::SavePanel*>(ui->panelUp()) != nullptr; } },
        // The transport.
        { "space", stopped, [&] { return ui->isPlaying(); } },
        { "space", {}, [&] { return !ui->isPlaying(); } },
        { "Return", stopped, [&] { return ui->pausedPlayhead() == 0.0 && !ui->isPlaying(); } },
        { "shift+Return", stopped, [&] { return ui->pausedPlayhead() == 0.0 && ui->isPlaying(); } },
        { "ctrl+t", [&] { ui->changeTempo(KQNumber { 97.0 }); },
            [&] { return ui->previewModel()->tempo() != 97.0f; } },
        // The transient division.
        { "bracketright", [&] { tagger->setTransientDivision(8); },
            [&] { return tagger->transientDivision() == 16; } },
        { "bracketleft", {}, [&] { return tagger->transientDivision() == 8; } },
        // The Descriptor menu: each pair from neither to the first of its two.
        { "1", {}, [&] { return tagger->valueForStyle(0) == 1; } },
        { "2", {}, [&] { return tagger->valueForStyle(1) == 1; } },
        { "3", {}, [&] { return tagger->valueForStyle(2) == 1; } },
        { "4", {}, [&] { return tagger->valueForStyle(3) == 1; } },
        { "5", {}, [&] { return tagger->valueForStyle(4) == 1; } },
        { "6", {}, [&] { return tagger->valueForStyle(5) == 1; } },
        { "7", {}, [&] { return tagger->valueForStyle(6) == 1; } },
        { "8", {}, [&] { return tagger->valueForStyle(7) == 1; } },
        { "9", {}, [&] { return tagger->valueForStyle(8) == 1; } },
        // The Scale menu.
        { "m", {}, [&] { return tagger->scale() == 1; } },
        { "shift+m", {}, [&] { return tagger->scale() == 2; } },
        { "n", {}, [&] { return tagger->scale() == 3; } },
        { "shift+b", {}, [&] { return tagger->scale() == 4; } },
        // The Key menu.
        { "c", {}, [&] { return tagger->keyType() == 48; } },
        { "shift+c", {}, [&] { return tagger->keyType() == 49; } },
        { "d", {}, [&] { return tagger->keyType() == 50; } },
        { "shift+d", {}, [&] { return tagger->keyType() == 51; } },
        { "e", {}, [&] { return tagger->keyType() == 52; } },
        { "f", {}, [&] { return tagger->keyType() == 53; } },
        { "shift+f", {}, [&] { return tagger->keyType() == 54; } },
        { "g", {}, [&] { return tagger->keyType() == 55; } },
        { "shift+g", {}, [&] { return tagger->keyType() == 56; } },
        { "a", {}, [&] { return tagger->keyType() == 57; } },
        { "shift+a", {}, [&] { return tagger->keyType() == 58; } },
        { "b", {}, [&] { return tagger->keyType() == 59; } },
        { "shift+n", {}, [&] { return tagger->keyType() == -1; } },
        // Undo and redo of that last edit.
        { "ctrl+z", {}, [&] { return tagger->keyType() == 59; } },
        { "ctrl+shift+z", {}, [&] { return tagger->keyType() == -1; } },
        // No focus.
        { "Escape", [&] { c.authorField->setFocus(Qt::OtherFocusReason); },
            [] { return !qobject_cast<QLineEdit*>(QApplication::focusWidget()); } },
        // Quitting, which asks first about the edits: not saved.
        { "ctrl+q",
            [] {
                AppKit::Alert::setModalRunner(
                    [](const AppKit::Alert&) { return AppKit::AlertThirdButtonReturn; });
            },
            [] { return AppKit::isTerminating(); } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.keys);
        if (AppKit::SavePanel* up = ui->panelUp())
            up->cancel();
        ASSERT_NO_FATAL_FAILURE(activate());
        if (k.setUp)
            k.setUp();
        // The event of the set-up ends: its edits are an undo step of their own.
        lwtest::spinUntil({}, 100);
        EXPECT_TRUE(press(k.keys, k.done));
    }
}

// Typing in a field, then the File menu opened with the mouse and closed with Escape: one more
// Escape leaves the field as it does anywhere in the window, and the next key is the window's.
TEST_F(ProgramWindowOnADisplay, OneEscapeAfterAMenuClosedWithEscapeLeavesTheField)
{
    QLineEdit* field = ui->controls().authorField;
    const QPoint inField = field->mapToGlobal(field->rect().center());
    tool({ QStringLiteral("mousemove"), QString::number(inField.x()), QString::number(inField.y()),
        QStringLiteral("click"), QStringLiteral("1") });
    ASSERT_TRUE(lwtest::spinUntil([field] { return QApplication::focusWidget() == field; }));
    tool({ QStringLiteral("type"), QStringLiteral("Zed") });
    ASSERT_TRUE(lwtest::spinUntil([field] { return field->text() == QStringLiteral("Zed"); }));

    auto* bar = ui->mainWindow()->findChild<QMenuBar*>();
    ASSERT_TRUE(bar);
    const QPoint fileTitle = bar->mapToGlobal(bar->actionGeometry(bar->actions().first()).center());
    tool({ QStringLiteral("mousemove"), QString::number(fileTitle.x()), QString::number(fileTitle.y()),
        QStringLiteral("click"), QStringLiteral("1") });
    ASSERT_TRUE(lwtest::spinUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    ASSERT_TRUE(press("Escape", [] { return !QApplication::activePopupWidget(); }));

    // No control has the keyboard: neither the field nor the menu bar.
    EXPECT_TRUE(press("Escape", [] { return QApplication::focusWidget() == nullptr; }));
    EXPECT_TRUE(press("d", [this] { return tagger->keyType() == 50; })) << "the Key menu's D";
    EXPECT_EQ(field->text(), QStringLiteral("Zed"));
    EXPECT_EQ(tagger->author(), QStringLiteral("Zed"));
}

// An author typed and confirmed with Tab (the cursor moves on to Copyright) and saved with Ctrl+S:
// Ctrl+Z with the cursor still in that field undoes the author and the title marks the file
// unsaved again; Ctrl+Shift+Z brings both back. The Edit menu names the step its Undo and Redo
// would take and greys the one that has none.
TEST_F(ProgramWindowOnADisplay, CtrlZWhereTabLeftTheCursorUndoesTheSavedEditAndTheEditMenuNamesIt)
{
    const KQUIController::Controls& c = ui->controls();
    QWidget* window = ui->mainWindow();
    const auto title = [window] { return window->windowHandle()->title(); };
    const QPoint inField = c.authorField->mapToGlobal(c.authorField->rect().center());
    tool({ QStringLiteral("mousemove"), QString::number(inField.x()), QString::number(inField.y()),
        QStringLiteral("click"), QStringLiteral("1") });
    ASSERT_TRUE(lwtest::spinUntil([&] { return QApplication::focusWidget() == c.authorField; }));
    tool({ QStringLiteral("type"), QStringLiteral("Zed") });
    ASSERT_TRUE(press("Tab", [&] { return tagger->author() == QStringLiteral("Zed"); }));
    ASSERT_EQ(QApplication::focusWidget(), c.copyrightField);
    ASSERT_TRUE(lwtest::spinUntil([&] { return title().endsWith('*'); })) << title().toStdString();
    // The real save, which may take a while on a busy machine.
    tool({ QStringLiteral("key"), QStringLiteral("ctrl+s") });
    ASSERT_TRUE(lwtest::spinUntil([&] { return !tagger->isEdited() && !title().endsWith('*'); }, 20000))
        << title().toStdString();
    ASSERT_EQ(QApplication::focusWidget(), c.copyrightField) << "the cursor stays where Tab left it";

    // The Edit menu opened with the mouse and closed with Escape: its Undo and Redo as they show,
    // "" for a greyed one.
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_TRUE(bar);
    QAction* editTitle = nullptr;
    for (QAction* top : bar->actions())
        if (top->text() == QStringLiteral("Edit"))
            editTitle = top;
    ASSERT_TRUE(editTitle && editTitle->menu());
    const auto editMenu = [&] {
        const QPoint at = bar->mapToGlobal(bar->actionGeometry(editTitle).center());
        tool({ QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("click"), QStringLiteral("1") });
        EXPECT_TRUE(
            lwtest::spinUntil([&] { return QApplication::activePopupWidget() == editTitle->menu(); }));
        QStringList shown;
        for (QAction* item : editTitle->menu()->actions())
            if (item->shortcuts() == QKeySequence::keyBindings(QKeySequence::Undo)
                || item->shortcuts() == QKeySequence::keyBindings(QKeySequence::Redo))
                shown << (item->isEnabled() ? item->text() : QString());
        EXPECT_TRUE(press("Escape", [] { return !QApplication::activePopupWidget(); }));
        return shown;
    };

    EXPECT_TRUE(press("ctrl+z", [&] { return tagger->author().isEmpty(); }));
    EXPECT_TRUE(lwtest::spinUntil([&] { return title().endsWith('*') && tagger->isEdited(); }))
        << title().toStdString();
    EXPECT_EQ(c.authorField->text(), QString());
    EXPECT_EQ(editMenu(), (QStringList { QString(), QStringLiteral("Redo Change Author") }));

    // Back in a field, which has no typing of its own.
    const QPoint inCopyright = c.copyrightField->mapToGlobal(c.copyrightField->rect().center());
    tool({ QStringLiteral("mousemove"), QString::number(inCopyright.x()), QString::number(inCopyright.y()),
        QStringLiteral("click"), QStringLiteral("1") });
    ASSERT_TRUE(lwtest::spinUntil([&] { return QApplication::focusWidget() == c.copyrightField; }));
    EXPECT_TRUE(press("ctrl+shift+z", [&] { return tagger->author() == QStringLiteral("Zed"); }));
    EXPECT_TRUE(lwtest::spinUntil([&] { return !title().endsWith('*') && !tagger->isEdited(); }))
        << title().toStdString();
    EXPECT_EQ(editMenu(), (QStringList { QStringLiteral("Undo Change Author"), QString() }));
}

// The program as it starts, with the professional panels, driven through their parts on the
// screen.
class PanelsOnADisplay : public ProgramWindowOnADisplay
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kChildVariable))
            LW_DESIGN_SKIP() << "run on a virtual display by the WindowKeys tests";
        // As the program does: the panels take their places before any window shows.
        qputenv("QT_QPA_PLATFORM", "xcb");
        lwtest::widgetsApp();
        ASSERT_TRUE(DEZedLoadPanelkit().loaded) << "the Panelkit module is built with the program";
        ProgramWindowOnADisplay::SetUp();
    }
    void TearDown() override
    {
        QDir::setCurrent(m_startFolder);
        ProgramWindowOnADisplay::TearDown();
    }

    // The program started from folder: panels without a start folder begin there.
    void startIn(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder.string())));
    }
    void makeLoop(const std::filesystem::path& path)
    {
        std::filesystem::create_directories(path.parent_path());
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path.string() + "' synth 0.2 sine 440 2>&1");
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
    }
    // Presses the keys and runs the events until done holds; panels and saves may take a while
    // on a busy machine.
    static bool pressUntil(const char* keys, const std::function<bool()>& done)
    {
        tool({ QStringLiteral("key"), QString::fromLatin1(keys) });
        return lwtest::spinUntil(done, 20000);
    }
    static void clickAt(const QPoint& point, int clicks = 1)
    {
        tool({ QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()) });
        tool({ QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks),
            QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("1") });
    }
    static void click(const QWidget* widget, int clicks = 1)
    {
        ASSERT_TRUE(widget);
        clickAt(widget->mapToGlobal(widget->rect().center()), clicks);
    }
    // The panel's window while the panel is up.
    QWidget* panelWindow() const
    {
        AppKit::SavePanel* panel = ui->panelUp();
        return panel ? panel->panelWindow() : nullptr;
    }
    QStringList listedPaths() const
    {
        QStringList paths;
        if (const auto* list = dynamic_cast<KQFileList*>(ui->fileList()))
            for (const QVariantMap& entry : list->files())
                paths << entry.value(QStringLiteral("Path")).toString();
        return paths;
    }

    QString m_startFolder = QDir::currentPath();
};

// After a modal window goes, keys go to the window without a click: without a window manager
// the window system left the keyboard on the screen's root window, where Ctrl+Q and every other
// key went nowhere and the File menu found no window to act on.
TEST_F(PanelsOnADisplay, KeysReachTheWindowAfterAnAlertOrAPanelCloses)
{
    int saves = 0;
    ui->setBatchSave([&saves](const std::vector<std::shared_ptr<KQTaggerSettings>>&) {
        ++saves;
        return true;
    });
    int before = 0;
    struct Case {
        const char* what;
        const char* opens;
        const char* then;
        std::function<bool()> reached;
    };
    const Case cases[] = {
        // Quitting asks about the edit; Escape cancels the prompt and the quit.
        { "the quit prompt", "ctrl+q", "ctrl+s", [&] { return saves == before + 1; } },
        { "the open panel", "ctrl+o", "d", [&] { return tagger->keyType() == 50; } },
        { "the save panel", "ctrl+shift+s", "c", [&] { return tagger->keyType() == 48; } },
    };
    ASSERT_NO_FATAL_FAILURE(activate());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tagger->setComment(tagger->comment() + QStringLiteral("+"));
        before = saves;
        // The modal window is closed from the loop it may run: Escape once it has the keyboard.
        bool escaped = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (escaped || !modal || QApplication::activeWindow() != modal)
                return;
            escaped = true;
            tool({ QStringLiteral("key"), QStringLiteral("Escape") });
        });
        closer.start(50);
        ASSERT_TRUE(pressUntil(c.opens, [&] { return escaped && !QApplication::activeModalWidget(); }));
        closer.stop();
        EXPECT_FALSE(AppKit::isTerminating());
        // No click, no pointer move: the window has the keyboard again, and the next key is its.
        EXPECT_TRUE(
            lwtest::spinUntil([this] { return QApplication::activeWindow() == ui->mainWindow(); }, 20000));
        EXPECT_TRUE(pressUntil(c.then, c.reached)) << c.then;
    }
}

// File > Open adds what was chosen in the panel: the file picked, in the list after entering its
// folder and in the columns' second column, and a folder's files when the folder is picked,
// never the whole folder the panel started in.
TEST_F(PanelsOnADisplay, OpenAddsTheFileOrFolderChosenInTheListAndTheColumns)
{
    const std::filesystem::path library = scratch / "Library";
    for (const char* name : { "Sub/z1.aif", "Sub/z2.aif", "top.aif", "Other/o1.aif" })
        ASSERT_NO_FATAL_FAILURE(makeLoop(library / name));
    ASSERT_NO_FATAL_FAILURE(startIn(library));
    const QString sub = QString::fromStdString((library / "Sub").string());
    struct Step {
        QStringList names; // from the view's root
        int clicks;
    };
    struct Case {
        const char* what;
        int modeSegment; // 1: list, 2: columns
        std::vector<Step> steps;
        QStringList added;
    };
    const Case cases[] = {
        { "a file of the list, after its folder was entered", 1, { { { "Sub" }, 2 }, { { "z1.aif" }, 1 } },
            { sub + "/z1.aif" } },
        { "a file of the second column", 2, { { { "Sub" }, 1 }, { { "Sub", "z2.aif" }, 1 } },
            { sub + "/z2.aif" } },
        { "a folder of the first column", 2, { { { "Sub" }, 1 } }, { sub + "/z1.aif", sub + "/z2.aif" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the one loop of the fixture.
        if (auto* list = dynamic_cast<KQFileList*>(ui->fileList()))
            while (list->files().size() > 1)
                list->removeFileAtIndex(list->files().size() - 1, false);
        const QStringList before = listedPaths();
        ASSERT_NO_FATAL_FAILURE(activate());
        ASSERT_TRUE(pressUntil("ctrl+o", [this] { return panelWindow() && panelWindow()->isVisible(); }));
        QWidget* window = panelWindow();
        auto* modes = window->findChild<AppKit::SegmentedControl*>(QStringLiteral("_fileListModeControl"));
        ASSERT_TRUE(modes);
        int x = 0;
        while (x < modes->width() && modes->segmentAtX(x) != c.modeSegment)
            ++x;
        clickAt(modes->mapToGlobal(QPoint(x + 4, modes->height() / 2)));
        QAbstractItemView* view = c.modeSegment == 1
            ? static_cast<QAbstractItemView*>(window->findChild<QTreeView*>(QStringLiteral("_outline")))
            : static_cast<QAbstractItemView*>(window->findChild<QColumnView*>(QStringLiteral("_browser")));
        ASSERT_TRUE(view);
        ASSERT_TRUE(lwtest::spinUntil([view] { return view->isVisible(); }, 20000));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.names.join('/').toStdString());
            // Listed, and shown whole inside the file list: a new column never ends past it.
            EXPECT_TRUE(lwtest::spinUntil(
                [&] {
                    const QRect row = view->visualRect(lwtest::rowNamed(view, step.names));
                    return !row.isEmpty() && view->viewport()->rect().contains(row);
                },
                20000));
            clickAt(
                view->viewport()->mapToGlobal(view->visualRect(lwtest::rowNamed(view, step.names)).center()),
                step.clicks);
            // An entered folder lists its files in place of its parent's.
            if (step.clicks == 2) {
                EXPECT_TRUE(
                    lwtest::spinUntil([&] { return !lwtest::rowNamed(view, step.names).isValid(); }, 20000));
            }
        }
        click(window->findChild<QPushButton*>(QStringLiteral("_okButton")));
        ASSERT_TRUE(lwtest::spinUntil([this] { return !ui->panelUp(); }, 20000));
        const auto added = [&] {
            QStringList paths = listedPaths();
            for (const QString& path : before)
                paths.removeAll(path);
            paths.sort();
            return paths;
        };
        const auto* list = dynamic_cast<KQFileList*>(ui->fileList());
        ASSERT_TRUE(list);
        EXPECT_TRUE(lwtest::spinUntil([&] { return !list->isLoadingFiles() && added() == c.added; }, 20000))
            << added().join(' ').toStdString();
    }
}

// Save As begins in the folder of the file being saved, wherever the program was started, and a
// name typed with an extension of the format written is the file's name as typed.
TEST_F(PanelsOnADisplay, SaveAsKeepsATypedExtensionAndStartsInTheFilesFolder)
{
    ASSERT_NO_FATAL_FAILURE(startIn(scratch / "Elsewhere"));
    tagger->setComment(QStringLiteral("Copied"));
    ASSERT_NO_FATAL_FAILURE(activate());
    ASSERT_TRUE(pressUntil("ctrl+shift+s", [this] { return panelWindow() && panelWindow()->isVisible(); }));
    auto* name = panelWindow()->findChild<QLineEdit*>(QStringLiteral("_nameField"));
    ASSERT_TRUE(name);
    click(name);
    ASSERT_TRUE(lwtest::spinUntil([name] { return name->hasFocus(); }, 20000));
    tool({ QStringLiteral("key"), QStringLiteral("ctrl+a") });
    tool({ QStringLiteral("type"), QStringLiteral("Comt Copy.aif") });
    ASSERT_TRUE(lwtest::spinUntil([name] { return name->text() == QStringLiteral("Comt Copy.aif"); }, 20000));
    const std::filesystem::path written = scratch / "Comt Copy.aif";
    EXPECT_TRUE(pressUntil("Return", [&] {
        return std::filesystem::exists(written) && !tagger->isEdited() && !ui->panelUp();
    })) << written;
    QStringList others;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path()))
        if (entry.path().filename().string().starts_with("Comt Copy") && entry.path() != written)
            others << QString::fromStdString(entry.path().string());
    EXPECT_TRUE(others.isEmpty()) << others.join(' ').toStdString();
}

} // namespace
