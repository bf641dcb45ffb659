// The tagging window's commands on files (open, save, save as, revert, remove, moving through the
// list, the save location, the keyboard focus) and the validation of the menus that send them.

#include "KQUIController.h"

#include <CoreFoundation/DroppedException.h>

#include "KQDocument.h"
#include "KQFileList.h"
#include "KQMainBundle.h"
#include "KQSaveController.h"
#include "KQTaggerSettings.h"

#include <BasicTimeline.h>

#include <AppKit/Menu.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <exception>

namespace
{

// Carries out the window's file commands by action name. performAction looks the name up in
// kCommands and runs the entry through runCommand, which lets no exception out into the event
// loop; names not in the table go to AppKit::Responder. Commands that save, revert, remove or
// change the selection end the editing of a text field first, so that typed text counts as an
// edit. Panels open as sheets owned by m_panel, and a did-end method finishes the work. Saves
// collect the edited tag sets and pass through saveBatch, whose result also decides whether a
// removal goes on.
const QString kTagsTab = QStringLiteral("Tags");
const QString kTransientsTab = QStringLiteral("Transients");

// The actions this controller answers, and what each does with its sender.
struct Command {
    const char* action;
    // A plain function pointer is enough because the table's lambdas capture nothing; the
    // controller is handed in at each call.
    void (*perform)(KQUIController& controller, void* sender);
};

// A menu item sends itself; a call without one sends nothing the actions read.
KQSender menuSender(void* sender)
{
    // The cast from void* is unchecked, so the caller must pass a QAction or null.
    return sender ? KQSender(static_cast<QAction*>(sender)) : KQSender();
}

// Names must match exactly, with the colon at the end. An entry here also makes respondsToAction
// answer yes for that name.
const Command kCommands[] = {
    // The Key, Scale and Descriptor menus and the transient items edit the selected files.
    { "changeKey:", [](KQUIController& c, void* sender) { c.changeKey(menuSender(sender)); } },
    { "changeScale:", [](KQUIController& c, void* sender) { c.changeScale(menuSender(sender)); } },
    { "rotateStyle:", [](KQUIController& c, void* sender) { c.rotateStyle(menuSender(sender)); } },
    { "changeTransientSensitivity:",
        [](KQUIController& c, void* sender) { c.changeTransientSensitivity(menuSender(sender)); } },
    { "selectNextTransientDivision:", [](KQUIController& c, void*) { c.selectNextTransientDivision(); } },
    { "selectPreviousTransientDivision:",
        [](KQUIController& c, void*) { c.selectPreviousTransientDivision(); } },
    { "switchPlaybackSettings:", [](KQUIController& c, void*) { c.switchPlaybackSettings(); } },
    { "openFiles:", [](KQUIController& c, void*) { c.openFiles(); } },
    { "saveChanges:", [](KQUIController& c, void*) { c.saveChanges(); } },
    { "saveAllChanges:", [](KQUIController& c, void*) { c.saveAllChanges(); } },
    { "saveDocumentAs:", [](KQUIController& c, void*) { c.saveDocumentAs(); } },
    { "changeSaveLocation:", [](KQUIController& c, void*) { c.changeSaveLocation(); } },
    { "revertDocumentToSaved:", [](KQUIController& c, void*) { c.revertDocumentToSaved(); } },
    { "removeSelectedFiles:", [](KQUIController& c, void*) { c.removeSelectedFiles(); } },
    { "previousFile:", [](KQUIController& c, void*) { c.previousFile(); } },
    { "nextFile:", [](KQUIController& c, void*) { c.nextFile(); } },
    { "selectAllFiles:", [](KQUIController& c, void*) { c.selectAllFiles(); } },
    { "noFocus:", [](KQUIController& c, void*) { c.noFocus(); } },
    { "undo:", [](KQUIController& c, void*) { c.undo(); } },
    { "redo:", [](KQUIController& c, void*) { c.redo(); } },
    // Sent by menu items only: the sender is the item, whose tag names the target.
    { "changeFocus:",
        [](KQUIController& c, void* sender) {
            c.changeFocus(AppKit::tagOf(static_cast<QAction*>(sender)));
        } },
};

// Returns a pointer into the constant table, which stays valid for the whole run, or null for a
// name that is not listed.
const Command* commandFor(const QString& action)
{
    for (const Command& command : kCommands)
        if (action == QLatin1String(command.action))
            return &command;
    return nullptr;
}

} // namespace

// ---- the responder

bool KQUIController::respondsToAction(const QString& action) const
{
    // Uses the same lookup as performAction, so the two cannot disagree about which actions are
    // handled here.
    return commandFor(action) != nullptr || AppKit::Responder::respondsToAction(action);
}

void KQUIController::performAction(const QString& action, void* sender)
{
    if (const Command* command = commandFor(action)) {
        runCommand(command->action, [&] { command->perform(*this, sender); });
        return;
    }
    AppKit::Responder::performAction(action, sender);
}

void KQUIController::runCommand(const char* name, const std::function<void()>& command)
{
    // A command runs at an event's edge: what it throws ends there.
    const auto report = [name](const QString& what) {
        // The handler may itself throw. As report is called from inside the catch clauses below,
        // such an exception would leave runCommand and reach the event loop, so it is stopped
        // here.
        try {
            // Both texts go in with one arg call, so a %1 or %2 that happens to stand in the error
            // message is not taken for a place to fill.
            Foundation::AssertionHandler::currentHandler().handleFailure(
                __FILE__, __LINE__, QStringLiteral("%1 failed: %2").arg(QLatin1String(name), what));
        } catch (...) {
            reportDroppedException("an exception could not be reported");
        }
    };
    try {
        command();
    } catch (const Foundation::Exception&) {
        // The save has told the user; what it could not save stays edited.
    } catch (const std::exception& error) {
        report(QString::fromUtf8(error.what()));
    } catch (...) {
        report(QStringLiteral("unknown exception"));
    }
}

// Returns whether the item is enabled. For undo and redo it also writes the item's title, and for
// key and scale its check mark. Actions with no rule here are enabled.
bool KQUIController::validateMenuItem(const AppKit::MenuItem& item)
{
    const auto document = taggingDocument();
    // Without a document the state reads as no file, so the tests on state below all refuse.
    const std::int32_t state = document ? document->taggingState() : KQDocument::kNoFile;
    // Returns a shared pointer so that the tag set stays alive while the caller reads it, after
    // the list it came from is gone.
    const auto first = [&document]() -> std::shared_ptr<KQTaggerSettings> {
        if (!document)
            return nullptr;
        const auto taggers = document->currentTaggers();
        return taggers.empty() ? nullptr : taggers.front();
    };
    const std::size_t fileCount = m_fileList ? m_fileList->files().size() : 0;
    const QString& action = item.action;
    const Controls& c = m_controls;

    // Text still being typed into a tag field is an edit: these commands end its editing first.
    if (action == QLatin1String("saveChanges:") || action == QLatin1String("saveDocumentAs:")
        || action == QLatin1String("revertDocumentToSaved:"))
        return state != KQDocument::kNoFile && (isCurrentlyEditing() || tagFieldBeingEdited());
    if (action == QLatin1String("saveAllChanges:"))
        return state != KQDocument::kNoFile && (isEditing() || tagFieldBeingEdited());
    if (action == QLatin1String("previousFile:") || action == QLatin1String("nextFile:"))
        return state != KQDocument::kNoFile && fileCount >= 2;
    if (action == QLatin1String("removeSelectedFiles:"))
        return state != KQDocument::kNoFile && fileCount >= 1;
    if (action == QLatin1String("selectNextTransientDivision:")) {
        QComboBox* division = c.transientDivisionButton;
        // With 5 entries the last index is 4, and 4 < 4 turns the item off. An empty pop-up has
        // index -1 and count 0, and -1 < -1 is false as well.
        return state == KQDocument::kOneFile && division && division->currentIndex() < division->count() - 1;
    }
    if (action == QLatin1String("selectPreviousTransientDivision:")) {
        QComboBox* division = c.transientDivisionButton;
        // No selection is index -1, so the item is off then, as it is on the first entry.
        return state == KQDocument::kOneFile && division && division->currentIndex() > 0;
    }
    if (action == QLatin1String("changeTransientSensitivity:")) {
        const auto tagger = state == KQDocument::kOneFile ? first() : nullptr;
        if (!tagger)
            return false;
        // The item's tag is the step added to the file's percentage, and the result must stay from
        // 1 to 99. A step of 5 is allowed at 94, giving 99, but not at 97, giving 102. Adding in
        // 64 bits keeps the sum from overflowing.
        const std::int64_t percent = std::int64_t(item.tag) + tagger->transientDetectionPercent();
        return percent >= 1 && percent <= 99;
    }
    if (action == QLatin1String("changeBatchAll:"))
        return state == KQDocument::kSeveralFiles;
    if (action == QLatin1String("undo:") || action == QLatin1String("redo:")) {
        // One call serves both commands, its argument telling redo from undo. The title is written
        // even when the step is not available, so a disabled item does not keep an outdated text.
        const UndoStep step = undoStep(action == QLatin1String("redo:"));
        if (item.qaction)
            item.qaction->setText(step.title);
        return step.available;
    }
    if (action == QLatin1String("changeKey:")) {
        const auto tagger = state == KQDocument::kOneFile ? first() : nullptr;
        const int key = tagger ? tagger->keyType() : 0;
        // A key type of -1 is shown on the item with tag 0, so that item is marked for both 0 and
        // -1. With several files there is no tagger and no item is marked.
        const bool on = tagger && (item.tag == key || (item.tag == 0 && key == -1));
        AppKit::setState(item.qaction, on ? AppKit::OnState : AppKit::OffState);
        // The mark comes from the file, but the enabled state follows the pop-up in the window, so
        // the menu and the control offer the change at the same times.
        return c.keyButton && c.keyButton->isEnabled();
    }
    if (action == QLatin1String("changeScale:")) {
        const auto tagger = state == KQDocument::kOneFile ? first() : nullptr;
        const bool on = tagger && item.tag == tagger->scale();
        AppKit::setState(item.qaction, on ? AppKit::OnState : AppKit::OffState);
        return c.scaleButton && c.scaleButton->isEnabled();
    }
    return true;
}

// m_panel goes on holding a panel after its sheet has closed, so the pointer alone does not tell
// whether one is up. The result is not owned by the caller.
AppKit::SavePanel* KQUIController::panelUp() const
{
    return m_panel && m_panel->isSheetUp() ? m_panel.get() : nullptr;
}

// ---- opening

void KQUIController::openFiles()
{
    // Counted before the window is checked, so a request without a window counts too.
    ++m_openFilesRequests;
    if (!m_window)
        return;
    auto panel = AppKit::PanelFactory::makeOpenPanel();
    panel->setAllowsMultipleSelection(true);
    panel->setCanChooseDirectories(true);
    // Extensions are listed in both cases; the entries in single quotes are file type codes in
    // AppKit's notation.
    panel->setAllowedFileTypes({ "wav", "WAV", "aiff", "AIFF", "aif", "AIF", "aifc", "AIFC", "caf", "CAF",
        "'AIFF'", "'WAVE'", "'caff'" });
    // The sheet is answered later through the callback, so the panel must outlive this method; the
    // member takes ownership before the sheet begins.
    m_panel = std::move(panel);
    m_panel->beginSheetForDirectory(QString(), QString(), m_window,
        [this](AppKit::SavePanel& ended, int returnCode) { openPanelDidEnd(ended, returnCode); });
}

void KQUIController::openPanelDidEnd(AppKit::SavePanel& panel, int returnCode)
{
    if (returnCode == AppKit::OKButton && m_fileList)
        m_fileList->addFiles(panel.filenames());
}

// ---- saving

bool KQUIController::saveBatch(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers)
{
    // When m_batchSave is set it takes the place of the save controller, and its result is passed
    // on unchanged.
    if (m_batchSave)
        return m_batchSave(taggers);
    m_saveController->saveSettingsInArray(taggers);
    // True means that the user did not cancel, not that each file was saved. A caller that needs
    // to know must ask the tag sets whether they are still edited, as removeFilesSheetDidEnd does.
    return m_saveController->applyType() != KQSaveController::kCancelled;
}

// Saves the selected files that have edits. It does not end a field's editing, so callers do that
// first; with nothing edited, saveBatch still runs with an empty list.
bool KQUIController::saveSelectedChanges()
{
    const auto document = taggingDocument();
    std::vector<std::shared_ptr<KQTaggerSettings>> edited;
    if (document)
        for (const auto& tagger : document->currentTaggers())
            if (tagger && tagger->isEdited())
                edited.push_back(tagger);
    return saveBatch(edited);
}

void KQUIController::saveChanges()
{
    // Has to come before the edited files are collected: text still in a field has not reached its
    // tag set, and that file might be passed over as unedited.
    endEditing();
    saveSelectedChanges();
}

void KQUIController::saveAllChanges()
{
    endEditing();
    const auto document = taggingDocument();
    std::vector<std::shared_ptr<KQTaggerSettings>> edited;
    // Goes through all tag sets and not just the selected ones, so edits made before the selection
    // moved on are saved too.
    if (document)
        for (const auto& tagger : document->allTaggers())
            if (tagger && tagger->isEdited())
                edited.push_back(tagger);
    saveBatch(edited);
}

// Sets another save location for one ordinary save. A single file gets a save panel with its name
// filled in; otherwise the user picks a folder.
void KQUIController::saveDocumentAs()
{
    endEditing();
    const auto document = taggingDocument();
    if (!document || !m_window)
        return;
    // Read before the panel opens and passed along by value, because accepting the panel
    // overwrites the location.
    const QString previousLocation = m_saveController->saveLocation();
    const auto didEnd = [this, previousLocation](AppKit::SavePanel& ended, int returnCode) {
        saveAsPanelDidEnd(ended, returnCode, previousLocation);
    };
    // The panel starts where the file being saved is.
    const QString location
        = document->currentTaggers().empty() ? QString() : document->currentTaggerAtIndex(0)->fileLocation();
    const QString folder = KQSaveController::panelFolderFor(location);
    if (document->taggingState() == KQDocument::kOneFile && !document->currentTaggers().empty()) {
        auto panel = AppKit::PanelFactory::makeSavePanel();
        panel->setAllowedFileTypes(KQSaveController::extensionsWrittenFor(location));
        panel->setCanSelectHiddenExtension(false);
        // Drops just the last extension: "take.1.wav" is offered as "take.1".
        const QString name = QFileInfo(location).completeBaseName();
        m_panel = std::move(panel);
        m_panel->beginSheetForDirectory(folder, name, m_window, didEnd);
        return;
    }
    auto panel = AppKit::PanelFactory::makeOpenPanel();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(KQLocalizedString(QStringLiteral("SAVE_BUTTON")));
    m_panel = std::move(panel);
    m_panel->beginSheetForDirectory(folder, QString(), m_window, didEnd);
}

void KQUIController::saveAsPanelDidEnd(
    AppKit::SavePanel& panel, int returnCode, const QString& previousLocation)
{
    if (returnCode != AppKit::OKButton)
        return;
    // Takes effect at once and stays through the delay, so the deferred save finds it. Cancelling
    // returns above and leaves the location as it was.
    m_saveController->setSaveLocation(panel.filename());
    // The save runs once the sheet has gone; the chosen place holds for that one batch, however
    // long it takes (its progress sheet runs the event loop), and the earlier place is back as
    // soon as it ends, also when it throws.
    Foundation::performSelectorAfterDelay(
        this, QStringLiteral("saveChanges:"),
        [this, previousLocation] {
            // Being a local object, it puts the earlier location back when the lambda ends,
            // whichever way that happens. It must be declared before the save starts.
            struct Restore {
                KQSaveController* saver;
                QString location;
                ~Restore() { saver->setSaveLocation(location); }
            } restore { m_saveController.get(), previousLocation };
            // This runs from a delayed call and not through performAction, so it needs its own
            // runCommand to stop exceptions. A failure is reported under the command the user
            // chose.
            runCommand("saveDocumentAs:", [this] { saveChanges(); });
        },
        kDeferredSaveDelaySeconds);
}

// Lets the user pick a folder for saving. Unlike the choice in saveDocumentAs, this one is not put
// back after a save.
void KQUIController::changeSaveLocation()
{
    if (!m_window)
        return;
    auto panel = AppKit::PanelFactory::makeOpenPanel();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(KQLocalizedString(QStringLiteral("Save Location")));
    m_panel = std::move(panel);
    m_panel->beginSheetForDirectory(QString(), QString(), m_window,
        [this](AppKit::SavePanel& ended, int returnCode) { saveLocationPanelDidEnd(ended, returnCode); });
}

void KQUIController::saveLocationPanelDidEnd(AppKit::SavePanel& panel, int returnCode)
{
    if (returnCode == AppKit::OKButton)
        m_saveController->setSaveLocation(panel.filename());
}

// ---- reverting and removing

void KQUIController::revertDocumentToSaved()
{
    // Typed text becomes an edit first and is then dropped with the rest. If the field lost the
    // focus only after the reset, it would send its text then and the file would be edited again.
    endEditing();
    const auto document = taggingDocument();
    if (!document)
        return;
    document->resetCurrentTaggers();
    // Posted after the reset, so observers that read the tag sets find the reset values.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        KQFileClearedNotification, document.get());
    // The selection is the same as before, but its tag sets have changed, so the list is made to
    // handle the selection again.
    if (m_fileList)
        m_fileList->tableViewSelectionDidChange();
}

// Removes at once when the selected files have no edits. Otherwise the sheet asks, and
// removeFilesSheetDidEnd acts on the answer.
void KQUIController::removeSelectedFiles()
{
    endEditing();
    if (isCurrentlyEditing()) {
        beginPromptSaveSheet([this](int returnCode) { removeFilesSheetDidEnd(returnCode); });
        return;
    }
    if (m_fileList)
        m_fileList->removeSelectedFiles();
}

// Acts on the answer of the sheet: 1 saves and then removes, 0 removes without saving, and -1
// leaves the files listed with their edits. Other codes do nothing, not even close the sheet.
void KQUIController::removeFilesSheetDidEnd(int returnCode)
{
    switch (returnCode) {
    case 1: {
        orderOutPromptSaveSheet();
        const auto document = taggingDocument();
        if (!document || !m_fileList)
            return;
        // A copy from before the save, because the save can run the event loop and the selection
        // may change meanwhile. The shared pointers keep the tag sets alive.
        const auto selected = document->currentTaggers();
        // A batch that throws removes nothing: the exception ends the command.
        if (!saveSelectedChanges())
            return;
        // A file whose edits could not be saved stays listed with them.
        Foundation::IndexSet saved;
        // With three files selected and the second still edited after the save, all becomes false
        // and saved holds the rows of the first and third. Those two are removed and the second
        // stays.
        bool all = true;
        for (const auto& tagger : selected) {
            if (!tagger)
                continue;
            if (tagger->isEdited()) {
                all = false;
                continue;
            }
            // Rows are looked up by path after the save, so they fit the list as it stands now. A
            // file no longer listed has no row and is left out.
            const std::size_t row = m_fileList->indexOfFileAtPath(tagger->fileLocation());
            if (row != KQFileList::kNotFound)
                saved.addIndex(static_cast<std::uint32_t>(row));
        }
        if (all) {
            m_fileList->removeSelectedFiles();
        } else if (saved.count() != 0) {
            // The list removes whatever is selected, so the selection is first narrowed to the
            // saved files. If none was saved, neither call runs.
            m_fileList->selectRowIndexes(saved);
            m_fileList->removeSelectedFiles();
        }
        break;
    }
    case 0:
        orderOutPromptSaveSheet();
        if (m_fileList)
            m_fileList->removeSelectedFiles();
        break;
    case -1:
        orderOutPromptSaveSheet();
        break;
    default:
        break;
    }
}

// ---- moving through the list and the focus

void KQUIController::previousFile()
{
    // The field must send its text while its own file is still selected; after the move the text
    // would meet another file's tag set.
    endEditing();
    if (m_fileList)
        m_fileList->selectPreviousFile();
}

void KQUIController::nextFile()
{
    endEditing();
    if (m_fileList)
        m_fileList->selectNextFile();
}

void KQUIController::selectAllFiles()
{
    // Ends the editing under the old selection, so that text typed for one file is not sent when
    // all are selected.
    endEditing();
    if (m_controls.fileListTable)
        m_controls.fileListTable->selectAll();
}

void KQUIController::endEditing()
{
    // Losing the keyboard ends a field's editing as Tab does: the field sends its action.
    QLineEdit* field = focusedTextField();
    // An unmodified field keeps the keyboard and sends nothing. In Qt typing sets the modified
    // mark and setText clears it, so a value filled in by the program does not count.
    if (field && field->isModified())
        field->clearFocus();
}

// Finds text that was typed but has not reached a tag set, which validateMenuItem counts as an
// edit. Returns null for an untouched field, for a field that holds no tag, and when no file is
// selected.
QLineEdit* KQUIController::tagFieldBeingEdited() const
{
    const auto document = taggingDocument();
    QLineEdit* field = focusedTextField();
    if (!field || !field->isModified() || !document || document->taggingState() == KQDocument::kNoFile)
        return nullptr;
    const auto fields = tagTextFields();
    return std::find(fields.begin(), fields.end(), field) != fields.end() ? field : nullptr;
}

void KQUIController::noFocus()
{
    if (QWidget* focus = m_window ? m_window->focusWidget() : nullptr)
        focus->clearFocus();
}

// Moves the keyboard by the sender's tag: 0 shows the tags tab and gives up the focus, 1 shows the
// transients tab and focuses the timeline, 2 goes to the file list, and 3 returns to the tab in
// front.
void KQUIController::changeFocus(int tag)
{
    Controls& c = m_controls;
    if (!m_window || !c.tabs)
        return;
    // Tabs are found by object name, so their visible titles can change freely. An unknown name
    // leaves the current tab in front.
    const auto selectTab = [&c](const QString& identifier) {
        for (int i = 0; i < c.tabs->count(); ++i)
            if (c.tabs->widget(i)->objectName() == identifier)
                c.tabs->setCurrentIndex(i);
    };
    // Looks at m_window again because case 0 runs it after a delay, when the window may be gone.
    const auto clearFocus = [this] {
        if (QWidget* focus = m_window ? m_window->focusWidget() : nullptr)
            focus->clearFocus();
    };
    switch (tag) {
    case 0:
        selectTab(kTagsTab);
        // After the tab view has settled its own focus.
        Foundation::performSelectorAfterDelay(this, QStringLiteral("changeFocus:"), clearFocus, 0.01);
        break;
    case 1:
        // The tab comes to the front first, so that the timeline is visible when it is given the
        // focus.
        selectTab(kTransientsTab);
        if (c.timeline)
            c.timeline->setFocus(Qt::OtherFocusReason);
        break;
    case 2:
        // setFocus works in Qt whatever the widget's focus policy is, so a table set to take no
        // focus has to be ruled out here.
        if (c.fileListTable && c.fileListTable->focusPolicy() != Qt::NoFocus)
            c.fileListTable->setFocus(Qt::OtherFocusReason);
        break;
    case 3:
        // The timeline gets the keyboard only while its tab is in front; on another tab the focus
        // is given up, so keys do not go to a hidden view.
        if (c.tabs->currentWidget() && c.tabs->currentWidget()->objectName() == kTransientsTab && c.timeline)
            c.timeline->setFocus(Qt::OtherFocusReason);
        else
            clearFocus();
        break;
    default:
        break;
    }
}
