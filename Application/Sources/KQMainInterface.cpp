/*
 * Builds the main menu and brings the program up around it. KQLoadMainInterface makes and installs
 * the delegate first, then the menu, then lets the delegate check the hardware, and opens the
 * first document only if no quit was asked for. Menu items carry an action name and a tag, and the
 * tags tie the tables here to the key equivalents the delegate assigns. The object handed back
 * owns the delegate and, until a window takes it, the menu bar; its end withdraws what was
 * installed.
 */
#include "KQMainInterface.h"

#include "KQMainController.h"

#include <KQDocument.h>
#include <KQMainBundle.h>
#include <KQUIController.h>

#include <MiddleManProtocol.h>

#include <AppKit/Application.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Responder.h>

#include <QMenu>

namespace
{

struct TitledTag {
    const char* title;
    int tag;
};

// The tags must agree with the key table in KQMainController.cpp, which finds items by them: C#
// has tag 49 there too and so gets Shift-C. The titles are looked up for translation when the menu
// is made.
constexpr TitledTag kKeys[]
    = { { "None", 0 }, { "C", 48 }, { "C#", 49 }, { "D", 50 }, { "D#", 51 }, { "E", 52 }, { "F", 53 },
          { "F#", 54 }, { "G", 55 }, { "G#", 56 }, { "A", 57 }, { "A#", 58 }, { "B", 59 } };
constexpr TitledTag kScales[] = { { "Minor", 1 }, { "Major", 2 }, { "Neither", 3 }, { "Good for Both", 4 } };
// The order counts twice: the index becomes the tag sent with rotateStyle:, and the position gives
// the number key. Moving a pair changes both.
constexpr const char* kDescriptorPairs[]
    = { "Single / Ensemble", "Part / Fill", "Acoustic / Electric", "Dry / Processed", "Clean / Distorted",
          "Cheerful / Dark", "Relaxed / Intense", "Grooving / Arrhythmic", "Melodic / Dissonant" };

// The menu owns the action it adds; the pointer handed back is for setting shortcuts or for
// keeping in KQMainMenu.
QAction* item(QMenu* menu, const QString& title, const QString& action, int tag = 0)
{
    QAction* added = menu->addAction(title);
    AppKit::bindAction(added, action, tag);
    return added;
}

// The destructor's body runs before the members go, so the makers and the installed delegate are
// withdrawn while the delegate still exists. The members then go in reverse order: the menu bar,
// whose Preferences item holds a bare pointer to the delegate, before the delegate itself.
struct MainInterface {
    std::shared_ptr<KQMainController> delegate;
    std::unique_ptr<QMenuBar> menuBar;
    ~MainInterface()
    {
        AppKit::DocumentController::sharedDocumentController().setDocumentMaker({});
        InstallKQUIControllerMaker(nullptr);
        InstallKQApplicationDelegate(nullptr);
        InstallMiddleManProtocol(nullptr);
    }
};

} // namespace

KQMainMenu KQMakeMainMenu()
{
    KQMainMenu menu;
    // Has no parent, so it leaks unless the caller takes it over.
    menu.bar = new QMenuBar();
    QMenu* file = menu.bar->addMenu(KQLocalizedString(QStringLiteral("File")));
    item(file, KQLocalizedString(QStringLiteral("Open…")), QStringLiteral("openFiles:"))
        ->setShortcut(QKeySequence::Open);
    item(file, KQLocalizedString(QStringLiteral("Save")), QStringLiteral("saveChanges:"))
        ->setShortcut(QKeySequence::Save);
    // Bound by its keys: the standard Save As key has none outside some desktops.
    item(file, KQLocalizedString(QStringLiteral("Save As…")), QStringLiteral("saveDocumentAs:"))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    item(file, KQLocalizedString(QStringLiteral("Save All")), QStringLiteral("saveAllChanges:"));
    item(
        file, KQLocalizedString(QStringLiteral("Revert to Saved")), QStringLiteral("revertDocumentToSaved:"));
    item(file, KQLocalizedString(QStringLiteral("Save Location…")), QStringLiteral("changeSaveLocation:"));
    file->addSeparator();
    item(file, KQLocalizedString(QStringLiteral("Previous File")), QStringLiteral("previousFile:"));
    item(file, KQLocalizedString(QStringLiteral("Next File")), QStringLiteral("nextFile:"));
    item(file, KQLocalizedString(QStringLiteral("Select All Files")), QStringLiteral("selectAllFiles:"));
    item(file, KQLocalizedString(QStringLiteral("Remove Files")), QStringLiteral("removeSelectedFiles:"));
    file->addSeparator();
    AppKit::validateMenuBeforeShowing(file);
    menu.preferences = file->addAction(KQLocalizedString(QStringLiteral("Preferences…")));
    // Quitting runs the close prompt as closing the window does; it needs no responder.
    QAction* quit = file->addAction(KQLocalizedString(QStringLiteral("Quit")));
    quit->setShortcut(QKeySequence::Quit);
    // Tied to the File menu, so the connection ends with it.
    QObject::connect(quit, &QAction::triggered, file, [] { AppKit::terminate(nullptr); });
    QMenu* edit = menu.bar->addMenu(KQLocalizedString(QStringLiteral("Edit")));
    // Named after the step they take each time the menu shows.
    menu.undo = item(edit, KQLocalizedString(QStringLiteral("Undo")), QStringLiteral("undo:"));
    // setShortcuts takes the whole list of the platform's keys for Undo, where setShortcut takes
    // one.
    menu.undo->setShortcuts(QKeySequence::Undo);
    menu.redo = item(edit, KQLocalizedString(QStringLiteral("Redo")), QStringLiteral("redo:"));
    menu.redo->setShortcuts(QKeySequence::Redo);
    edit->addSeparator();
    // Gets its key later, in assignKeyEquivalents.
    menu.noFocus = item(edit, KQLocalizedString(QStringLiteral("No Focus")), QStringLiteral("noFocus:"));
    // The focus targets by tag: the tag editor, the timeline, the file list.
    item(edit, KQLocalizedString(QStringLiteral("Edit Tags")), QStringLiteral("changeFocus:"), 0);
    item(edit, KQLocalizedString(QStringLiteral("Edit Transients")), QStringLiteral("changeFocus:"), 1);
    item(edit, KQLocalizedString(QStringLiteral("File List")), QStringLiteral("changeFocus:"), 2);
    AppKit::validateMenuBeforeShowing(edit);
    menu.key = menu.bar->addMenu(KQLocalizedString(QStringLiteral("Key")));
    for (const TitledTag& key : kKeys)
        item(menu.key, KQLocalizedString(QString::fromLatin1(key.title)), QStringLiteral("changeKey:"),
            key.tag);
    AppKit::validateMenuBeforeShowing(menu.key);
    menu.scale = menu.bar->addMenu(KQLocalizedString(QStringLiteral("Scale")));
    for (const TitledTag& scale : kScales)
        item(menu.scale, KQLocalizedString(QString::fromLatin1(scale.title)), QStringLiteral("changeScale:"),
            scale.tag);
    AppKit::validateMenuBeforeShowing(menu.scale);
    menu.descriptor = menu.bar->addMenu(KQLocalizedString(QStringLiteral("Descriptor")));
    // Each item names its pair by index, 0 to 8.
    int style = 0;
    for (const char* pair : kDescriptorPairs)
        item(menu.descriptor, KQLocalizedString(QString::fromLatin1(pair)), QStringLiteral("rotateStyle:"),
            style++);
    // Left empty here; awakeFromNib has it filled once the hardware check passes.
    menu.help = menu.bar->addMenu(KQLocalizedString(QStringLiteral("Help")));
    return menu;
}

std::shared_ptr<void> KQLoadMainInterface()
{
    auto interface = std::make_shared<MainInterface>();
    KQMainController::initialize();
    interface->delegate = KQMainController::create();
    AppKit::setApplicationDelegate(interface->delegate);
    InstallMiddleManProtocol(interface->delegate);
    InstallKQApplicationDelegate(interface->delegate.get());
    // Playback runs from here on; the toolkit's exit when the display goes must stop it first.
    AppKit::terminateWhenTheProcessExits();

    const KQMainMenu menu = KQMakeMainMenu();
    // Owned from here on, so the early return below does not leak the bar.
    interface->menuBar.reset(menu.bar);
    KQMainController::Menus menus;
    menus.help = menu.help;
    menus.key = menu.key;
    menus.scale = menu.scale;
    menus.descriptor = menu.descriptor;
    menus.noFocus = menu.noFocus;
    QObject::connect(menu.preferences, &QAction::triggered, menu.preferences,
        [delegate = interface->delegate.get()] { delegate->showPreferences(); });
    interface->delegate->awakeFromNib(menus);
    // Without an audio output awakeFromNib has asked for the quit. Returning here opens no window,
    // and the result still keeps the installed delegate alive until the program ends.
    if (AppKit::isTerminating())
        return interface;

    // Bare on purpose: a shared pointer inside the installed maker would keep the interface alive,
    // and the destructor that withdraws the maker would not run.
    MainInterface* raw = interface.get();
    InstallKQUIControllerMaker([raw]() -> std::shared_ptr<KQUIControllerProtocol> {
        auto controller = KQUIController::create();
        // The window takes the menu bar over.
        controller->setMenuBar(raw->menuBar.release());
        return controller;
    });
    // Both makers are in place before the first document is opened below.
    AppKit::DocumentController::sharedDocumentController().setDocumentMaker(
        [](QString*) -> std::shared_ptr<AppKit::Document> { return std::make_shared<KQDocument>(); });
    QString error;
    AppKit::DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(true, &error);
    if (!error.isEmpty())
        AppKit::DocumentController::presentError(error);
    return interface;
}
