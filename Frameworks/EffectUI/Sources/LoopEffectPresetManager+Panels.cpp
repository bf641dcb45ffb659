// The preset manager's panels: the save and manage sheets and the drawer's content, from the form
// "PresetPanels", and the import panel.

#include "LoopEffectPresetManager.h"

#include "EffectTableHeaderView.h"
#include "LoopPresetOutline.h"
#include "ui_PresetPanels.h"

#include <AppKit/ModalSession.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/WindowController.h>

#include <algorithm>

namespace
{

// Whether window shows a sheet now (a second one would have nowhere to go).
bool showsSheet(QWidget* window)
{
    if (!window)
        return false;
    // A sheet is a direct child whose window type is Qt::Sheet. Hidden ones don't count, so a
    // panel that was used earlier doesn't block the next sheet.
    const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return std::any_of(children.begin(), children.end(),
        [](QWidget* child) { return child->isVisible() && child->windowType() == Qt::Sheet; });
}

// Ends the sheet session and gives the panel back a window of its own, so that it outlives the
// window it was a sheet of.
void endPanelSheet(AppKit::ModalSession& session, QWidget* panel)
{
    session.endModalSession();
    session.endSheet();
    session.orderOut();
    if (panel) {
        // Without this the panel would be deleted along with its parent window. Passing Qt::Dialog
        // also replaces the sheet type, so showsSheet no longer finds the panel under that window.
        panel->setParent(nullptr, Qt::Dialog);
        panel->hide();
    }
}

} // namespace

// Builds the panels on first use and wires their buttons to the manager. The methods that open a
// panel or hand out the drawer's content call it first, so the members they use are set.
void LoopEffectPresetManager::loadNibIfNecessary()
{
    // The manage panel stands for the whole form: once it is set, further calls do nothing.
    if (m_managePresetPanel)
        return;
    // A temporary parent for setupUi. The three parts must be taken out of it before this function
    // returns, or they would be destroyed with it.
    QWidget holder;
    Ui::PresetPanels form;
    form.setupUi(&holder);
    // Each part is a window of its own (or a host's drawer content), owned by the manager.
    for (QWidget* part : { form.savePresetPanel, form.managePresetPanel, form.presetDrawerContentView })
        part->setParent(nullptr);
    // Set after the reparenting above, because setParent clears the window type.
    form.savePresetPanel->setWindowFlag(Qt::Dialog);
    form.managePresetPanel->setWindowFlag(Qt::Dialog);
    m_savePresetPanel = form.savePresetPanel;
    m_presetNameField = form.presetNameField;
    m_savePresetButton = form.savePresetButton;
    m_managePresetPanel = form.managePresetPanel;
    m_managePresetOutline = form.managePresetOutline;
    m_renamePresetButton = form.renamePresetButton;
    m_removePresetButton = form.removePresetButton;
    m_presetDrawerContentView = form.presetDrawerContentView;
    m_drawerAddPresetButton = form.drawerAddPresetButton;
    m_drawerRemovePresetButton = form.drawerRemovePresetButton;
    m_applyPresetButton = form.applyPresetButton;

    // The outlines get their manager before they are registered and before the first
    // selectionDidChange below asks about their rows.
    form.managePresetOutline->setPresetManager(this);
    form.drawerPresetOutline->setPresetManager(this);
    setManageOutline(form.managePresetOutline);
    setDrawerOutline(form.drawerPresetOutline);

    // The panels serve as context objects of the connections below, so a connection ends when its
    // panel is destroyed.
    QObject::connect(
        form.presetNameField, &QLineEdit::textChanged, form.savePresetButton, [this](const QString& text) {
            if (m_savePresetButton)
                m_savePresetButton->setEnabled(!text.isEmpty());
        });
    QObject::connect(form.savePresetButton, &QPushButton::clicked, form.savePresetPanel,
        [this] { savePreset(m_savePresetButton.data()); });
    QObject::connect(
        form.cancelSaveButton, &QPushButton::clicked, form.savePresetPanel, [this] { cancelSave(); });
    QObject::connect(
        form.importPresetButton, &QPushButton::clicked, form.managePresetPanel, [this] { loadPreset(); });
    QObject::connect(form.renamePresetButton, &QPushButton::clicked, form.managePresetPanel,
        [this] { renamePreset(m_renamePresetButton.data()); });
    QObject::connect(form.removePresetButton, &QPushButton::clicked, form.managePresetPanel,
        [this] { removePreset(m_removePresetButton.data()); });
    QObject::connect(form.finishManagingButton, &QPushButton::clicked, form.managePresetPanel,
        [this] { finishManagingPresets(); });
    // An empty answer from newPreset means there is nothing to name, and the null sender makes
    // renamePreset return at once. Otherwise the Add button as sender leads renamePreset to the
    // drawer's outline.
    QObject::connect(form.drawerAddPresetButton, &QPushButton::clicked, form.presetDrawerContentView,
        [this] { renamePreset(newPreset().isEmpty() ? nullptr : m_drawerAddPresetButton.data()); });
    QObject::connect(form.drawerRemovePresetButton, &QPushButton::clicked, form.presetDrawerContentView,
        [this] { removePreset(m_drawerRemovePresetButton.data()); });
    QObject::connect(form.applyPresetButton, &QPushButton::clicked, form.presetDrawerContentView,
        [this] { applyPreset(); });
    // Gives the buttons their starting state. This comes last because selectionDidChange
    // recognises an outline by comparing it with the registered ones, and sets buttons stored
    // above.
    selectionDidChange(form.drawerPresetOutline);
    selectionDidChange(form.managePresetOutline);
}

AppKit::OutlineView* LoopEffectPresetManager::managePresetOutline() const
{
    return m_managePresetOutline;
}

QWidget* LoopEffectPresetManager::presetDrawerContentView()
{
    loadNibIfNecessary();
    return m_presetDrawerContentView;
}

void LoopEffectPresetManager::disableDrawerControls()
{
    // Buttons that don't exist yet are skipped, so the call has no effect before the form is
    // loaded.
    for (QPushButton* button :
        { m_drawerAddPresetButton.data(), m_drawerRemovePresetButton.data(), m_applyPresetButton.data() })
        if (button)
            button->setEnabled(false);
}

// Ignores the selection: Apply and Remove follow it again from the next selectionDidChange for the
// drawer's outline.
void LoopEffectPresetManager::enableDrawerControls()
{
    for (QPushButton* button :
        { m_drawerAddPresetButton.data(), m_drawerRemovePresetButton.data(), m_applyPresetButton.data() })
        if (button)
            button->setEnabled(true);
}

// Prefers the effect's own custom window while that is visible, then the window the delegate
// names. Either is resolved to its top-level window. The answer is null when there is neither,
// which showsSheet treats as no sheet.
QWidget* LoopEffectPresetManager::sheetParentWindow() const
{
    if (m_effect) {
        const auto* controller
            = dynamic_cast<const AppKit::WindowController*>(m_effect->customEffectWindowController().get());
        if (controller && controller->window() && controller->window()->isVisible())
            return controller->window()->window();
    }
    QWidget* window = m_delegate ? m_delegate->windowForSheet() : nullptr;
    return window ? window->window() : nullptr;
}

void LoopEffectPresetManager::beginSavePreset()
{
    loadNibIfNecessary();
    m_presetNameField->clear();
    // Clearing a field that is already empty emits no textChanged, so the button is disabled here
    // as well.
    m_savePresetButton->setEnabled(false);
    QWidget* parent = sheetParentWindow();
    // Two cases stop a second sheet: the window already shows one of any kind, or the save sheet
    // is up on another window, as sheetParentWindow can change its answer between calls.
    if (showsSheet(parent) || (m_saveSession && m_saveSession->isSheetUp()))
        return;
    // The old session goes before the new one is built. Assignment alone would construct the new
    // session on the same panel while the old one still existed.
    m_saveSession.reset();
    m_saveSession = std::make_unique<AppKit::ModalSession>(m_savePresetPanel, parent, [this](int) {
        if (m_savePresetPanel)
            m_savePresetPanel->hide();
    });
    m_presetNameField->setFocus();
}

void LoopEffectPresetManager::endSaveSheet()
{
    if (m_saveSession)
        endPanelSheet(*m_saveSession, m_savePresetPanel);
}

// The typed name stays in the field; the next beginSavePreset clears it.
void LoopEffectPresetManager::cancelSave()
{
    endSaveSheet();
}

void LoopEffectPresetManager::savePreset(QObject*)
{
    if (!m_presetNameField)
        return;
    // When saving fails the sheet stays up with the name still in it, so the user can change it
    // and try again.
    if (savePreset(m_presetNameField->text()))
        endSaveSheet();
}

void LoopEffectPresetManager::beginManagePresets()
{
    loadNibIfNecessary();
    QWidget* parent = sheetParentWindow();
    if (showsSheet(parent) || (m_manageSession && m_manageSession->isSheetUp()))
        return;
    // The rows must be current before selectPresetAtPath walks them.
    reloadOutlines();
    m_managePresetOutline->clearSelection();
    // A user preset is identified by its path, a string, while a factory preset is set by its
    // index. Only a string is looked up; in other cases, or when no row has that path, nothing is
    // selected.
    const QVariant current = currentPreset();
    if (current.typeId() == QMetaType::QString)
        selectPresetAtPath(m_managePresetOutline, current.toString());
    const bool editable = !m_userPresetDict.isEmpty() && m_managePresetOutline->selectedRow() > 0
        && selectedRowIsEditable(m_managePresetOutline);
    m_renamePresetButton->setEnabled(editable);
    m_removePresetButton->setEnabled(editable);
    m_manageSession.reset();
    m_manageSession = std::make_unique<AppKit::ModalSession>(m_managePresetPanel, parent, [this](int) {
        if (m_managePresetPanel)
            m_managePresetPanel->hide();
    });
}

void LoopEffectPresetManager::finishManagingPresets()
{
    // Committed while the panel is still up, so a name being typed is kept and the reload below
    // comes after it.
    endEditing(m_managePresetOutline);
    if (m_manageSession)
        endPanelSheet(*m_manageSession, m_managePresetPanel);
    // The editor's preset lines show the renamed and removed presets.
    if (const auto editor = PresetManagerEditor::effectEditor())
        if (AppKit::OutlineView* outline = editor->outlineView())
            outline->reloadData();
}

void LoopEffectPresetManager::loadPreset()
{
    if (!m_effect)
        return;
    m_importPanel = std::make_unique<AppKit::OpenPanel>();
    m_importPanel->setAllowedFileTypes({ QStringLiteral("aupreset") });
    // The panel's callbacks test this before they touch the manager. The test stands first in each
    // condition, so an expired manager is not used.
    std::weak_ptr<bool> alive = m_alive;
    m_importPanel->setShouldShowFilename(
        [this, alive](const QString& path) { return !alive.expired() && panelShouldShowFilename(path); });
    // While the manage sheet is up its window already carries a sheet, so the import panel is
    // attached to the manage panel instead.
    QWidget* parent
        = m_manageSession && m_manageSession->isSheetUp() ? m_managePresetPanel.data() : sheetParentWindow();
    m_importPanel->beginSheetForDirectory(
        presetFolders().userPresets, QString(), parent, [this, alive](AppKit::SavePanel& panel, int code) {
            if (alive.expired() || code != AppKit::OKButton)
                return;
            // Not applied: the user chooses it from the list.
            importPreset(panel.filename());
        });
}

void LoopEffectPresetManager::endEditing(AppKit::OutlineView* outline)
{
    // The open editor's text is committed, as leaving the field would.
    EffectTableHeaderView::endEditingFor(outline);
}

void LoopEffectPresetManager::applyPreset()
{
    // The edit ends before the line is looked up, so the path applied is the one the line has
    // after any rename.
    endEditing(m_drawerPresetOutline);
    if (!m_drawerPresetOutline)
        return;
    const Line* line = lineForItem(m_drawerPresetOutline->itemAtRow(m_drawerPresetOutline->selectedRow()));
    if (!line)
        return;
    // For example, a factory line with index 3 passes 3, and a user line passes its path. Lines of
    // other kinds apply nothing, though Apply is enabled for any selected row.
    if (line->kind == Line::FactoryPreset)
        setCurrentPreset(line->factoryIndex);
    else if (line->kind == Line::UserPreset)
        setCurrentPreset(line->path);
}

// The sender decides the outline: the manage panel's Rename button means the manage outline, any
// other sender the drawer's, and null means do nothing.
void LoopEffectPresetManager::renamePreset(QObject* sender)
{
    if (!sender)
        return;
    AppKit::OutlineView* outline = sender == m_renamePresetButton.data()
        ? static_cast<AppKit::OutlineView*>(m_managePresetOutline.data())
        : m_drawerPresetOutline.data();
    if (!outline)
        return;
    // An edit already open is committed before editSelectedRow starts a new one.
    endEditing(outline);
    if (auto* presets = dynamic_cast<LoopPresetOutline*>(outline))
        presets->editSelectedRow();
}

void LoopEffectPresetManager::removePreset(QObject* sender)
{
    endEditing(m_managePresetOutline);
    // Unlike in renamePreset, a null sender is accepted here and means the drawer's outline.
    AppKit::OutlineView* outline = sender && sender == m_removePresetButton.data()
        ? static_cast<AppKit::OutlineView*>(m_managePresetOutline.data())
        : m_drawerPresetOutline.data();
    if (!outline)
        return;
    const Line* line = lineForItem(outline->itemAtRow(outline->selectedRow()));
    // Only user presets are removed; with a factory preset, another kind of line or no line
    // selected, nothing happens.
    if (line && line->kind == Line::UserPreset)
        removePreset(line->path);
}

void LoopEffectPresetManager::selectPresetAtPath(const QString& path)
{
    selectPresetAtPath(m_drawerPresetOutline, path);
}

// Selects the first user preset whose path matches exactly and scrolls to it. Without a match the
// selection stays as it was.
void LoopEffectPresetManager::selectPresetAtPath(AppKit::OutlineView* outline, const QString& path)
{
    if (!outline)
        return;
    for (int row = 0, rows = outline->numberOfRows(); row < rows; ++row) {
        const Line* line = lineForItem(outline->itemAtRow(row));
        if (line && line->kind == Line::UserPreset && line->path == path) {
            outline->selectRow(row);
            outline->scrollTo(outline->currentIndex());
            return;
        }
    }
}

// Keeps each outline's buttons in step with its selection; an outline that is neither of the two
// changes nothing.
void LoopEffectPresetManager::selectionDidChange(AppKit::OutlineView* outline)
{
    if (!outline)
        return;
    const bool editable = selectedRowIsEditable(outline);
    if (outline == m_drawerPresetOutline.data()) {
        // Apply needs only a selected row, so row 0 enables it and -1, no selection, disables it.
        // Remove also needs the row to be editable.
        if (m_applyPresetButton)
            m_applyPresetButton->setEnabled(outline->selectedRow() >= 0);
        if (m_drawerRemovePresetButton)
            m_drawerRemovePresetButton->setEnabled(editable);
    } else if (outline == static_cast<AppKit::OutlineView*>(m_managePresetOutline.data())) {
        if (m_renamePresetButton)
            m_renamePresetButton->setEnabled(editable);
        if (m_removePresetButton)
            m_removePresetButton->setEnabled(editable);
    }
}
