/*
 * Runs the effect editor panel: an outline of the effects on one row of the model, with a chooser
 * below it to add more. Binding flows one way: a document gives a model through bindToModel,
 * bindToBestRow picks a row from the mixer selection, and bindToRow refills the outline, label and
 * buttons. While a model is bound, notifications about rows, effects, parameters and transport
 * reload lines or bind again. Commands first end an open value edit through
 * makeOutlineFirstResponder, then change effects through the document where there is one. The
 * model can be bound before the view is loaded, so most methods check their widgets for null, and
 * awakeFromNib binds again once the widgets exist.
 */
#include "EffectEditor.h"

#include "AudioUnitInfo.h"
#include "EffectButtonCell.h"
#include "EffectOutlineItems.h"
#include "EffectUIAssert.h"
#include "EffectUILocalized.h"

#include <AudioTrack.h>
#include <Configuration.h>
#include <ControlSurfaceManager.h>
#include <CoreFoundation/CFScoped.h>
#include <Envelope.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <OutputBus.h>

#include <AppKit/Alert.h>
#include <AppKit/Pasteboard.h>
#include <Foundation/Bridge.h>
#include <Foundation/MainThread.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>
#include <Tessakit/DEZedControls.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <chrono>

// Observers are matched by the text of these names, so a poster and an observer must use exactly
// the same string.
const QString kEffectReorderDragType = QStringLiteral("Effect Reorder Drag Type");
const QString kDidAddEffectNotification = QStringLiteral("Did Add Effect");
const QString kDidRemoveEffectNotification = QStringLiteral("Did Remove Effect");
const QString kLoopAdvancedUIParameterChangedNotification = QStringLiteral("LoopAdvancedUIParameterChanged");
const QString kLoopAdvancedUIParameterTouchedNotification = QStringLiteral("LoopAdvancedUIParameterTouched");
const QString kDidChangeTrackLockedNotification = QStringLiteral("Did Change Track Locked");
const QString kWillRemoveRowNotification = QStringLiteral("Will Remove Row");
const QString kWillDeactivateModelNotification = QStringLiteral("Will Deactivate Model");

namespace
{

// The name column holds the enable check box and the name below the disclosure triangle; the
// automation column one check box. The parameter column takes the rest of the width.
constexpr double kNameColumnWidth = 170;
constexpr double kAutomateColumnWidth = 26;

const QString kLoopDocumentDidRevert = QStringLiteral("LoopDocumentDidRevert");
const QString kDidAutomateEffectParameter = QStringLiteral("Did Automate Effect Parameter");
const QString kDidUnautomateEffectParameter = QStringLiteral("Did Unautomate Effect Parameter");
const QString kDidChangeEffectEnableState = QStringLiteral("Did Change Effect Enable State");
const QString kDidChangeSendEffectSendBus = QStringLiteral("Did Change Send Effect Send Bus");
const QString kDidRemoveRow = QStringLiteral("Did Remove Row");
const QString kOutputBusBaseChannelChanged = QStringLiteral("LoopDidChangeOutputBusBaseChannelNotification");
const QString kWillChangeTrackOutput = QStringLiteral("Will Change Track Output");
const QString kSetIgnoreAdvancedUICallbacks = QStringLiteral("setIgnoreAdvancedUICallbacks:");
// How long custom views are not listened to after the transport stops (seconds).
constexpr double kIgnoreAfterStopSeconds = 0.5;
// Height the lower pane keeps when the split handle is dragged; constrainSplitPosition applies it.
constexpr double kSplitBottomMinimum = 71.0;

// Holds the replacement clock. Being a function-local static it is built on first use, so it does
// not depend on the initialization order of other statics.
EffectEditor::Clock& testClock()
{
    static EffectEditor::Clock current;
    return current;
}

// Seconds from the steady clock, which does not jump when the system time is set. The value has no
// meaning as a date; it is only good for comparing with another result of now(), as the deadline
// after a transport stop does.
double now()
{
    if (testClock())
        return testClock()();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A weak reference, so remembering the newest editor does not keep it alive. registerModuleClass
// gets an empty lock() once that editor is gone and creates another.
std::weak_ptr<EffectEditor>& lastEditor()
{
    static std::weak_ptr<EffectEditor> editor;
    return editor;
}

// A null row or a row of another class makes the cast null and gives false, so row is dereferenced
// only when it is known to be an OutputBus.
bool isUnconnectedOutputBus(const LoopRow* row)
{
    auto* bus = dynamic_cast<const OutputBus*>(row);
    return bus && row->isOutputBus() && !bus->isConnected();
}

} // namespace

void CustomEffectWindowController::cancel()
{
    if (QWidget* w = window())
        w->close();
}

// Reads back what setDraggedRow wrote: a property list dictionary with a whole number under "Row".
// Data of another format, empty data, an unreadable list or a list that is no dictionary gives
// nullopt. Negative numbers within the range of int pass, so checking the row against a table is
// left to the caller.
std::optional<int> draggedRow(const QMimeData& data, const QString& pasteboardType)
{
    const QString mime = AppKit::MIMETypeForPasteboardType(pasteboardType);
    if (!data.hasFormat(mime))
        return std::nullopt;
    const QByteArray bytes = data.data(mime);
    if (bytes.isEmpty())
        return std::nullopt;
    CFScoped<CFDataRef> cf(Foundation::createCFData(bytes));
    CFScoped<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, cf.get(), 0, nullptr, nullptr));
    if (!plist.get())
        return std::nullopt;
    // An unparsable list has already returned above, because a null plist must not reach the
    // conversion. The type check then makes sure toMap() works on a real dictionary and not on an
    // empty map made from some other value.
    const QVariant value = Foundation::toQVariant(plist.get());
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant row = value.toMap().value(QStringLiteral("Row"));
    // A number only: a string, a fraction or anything else is no row.
    switch (row.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong n = row.toLongLong(&ok);
        // Property list integers can be wider than int. A stored 3000000000 is above 2147483647
        // and is refused here instead of being cut to a wrong row by the cast.
        if (ok && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return int(n);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Wraps the row in a dictionary and stores it as a binary property list under the MIME type made
// from the pasteboard type. The key "Row" and that type must stay the same as in draggedRow, or
// the drop finds no row.
void setDraggedRow(QMimeData& data, const QString& pasteboardType, int row)
{
    const QVariantMap plist { { QStringLiteral("Row"), row } };
    CFScoped<CFTypeRef> value(Foundation::createCFValue(plist));
    CFScoped<CFDataRef> bytes(CFPropertyListCreateData(
        kCFAllocatorDefault, value.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    data.setData(AppKit::MIMETypeForPasteboardType(pasteboardType), Foundation::toQByteArray(bytes.get()));
}

// Stops the handle 71 above the bottom edge. With a height of 300, a proposed 250 gives 321 > 300
// and becomes 229, while a proposed 200 gives 271 and is kept.
double constrainSplitPosition(double proposed, double height)
{
    return proposed + kSplitBottomMinimum > height ? height - kSplitBottomMinimum : proposed;
}

// ---- life

std::shared_ptr<EffectEditor> EffectEditor::create()
{
    std::shared_ptr<EffectEditor> editor(new EffectEditor());
    lastEditor() = editor;
    return editor;
}

void EffectEditor::registerModuleClass()
{
    // The factory hands out the last created editor while it is alive and makes a new one only
    // otherwise, so a caller that created the editor itself and the module system share one
    // instance.
    DEZedViewModule::registerModuleClass(
        QStringLiteral("EffectEditor"), []() -> std::shared_ptr<DEZedViewModule> {
            if (auto editor = lastEditor().lock())
                return editor;
            return create();
        });
}

void EffectEditor::setClockForTesting(Clock c)
{
    testClock() = std::move(c);
}

EffectEditor::EffectEditor()
    : LoopViewModule(QStringLiteral("EffectEditor"), QStringLiteral("EffectEditor"))
{
    setLabel(effectUILocalized("Effects"));
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // These two observers belong to the editor's whole life, not to a model.
    // unregisterForNotifications leaves them in place so that a later document can still be picked
    // up.
    for (const QString& name : { DEZedWindowControllerDidSetDocumentNotification, kLoopDocumentDidRevert })
        center.addObserver(
            this, name, nullptr, [this](const Foundation::Notification&) { documentDidChange(); });
    m_isEnabled = true;
    // Set last: awakeFromNib returns without doing anything until this is true.
    m_doneWithInit = true;
}

EffectEditor::~EffectEditor()
{
    // The observers and the delayed call from didStopTransport capture a plain this, so both must
    // be gone before the object is.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    Foundation::cancelPreviousPerformRequests(this);
    if (m_outlineView) {
        // The outline holds the editor as data source and delegate; clearing both keeps it from
        // calling into a destroyed editor if the widget lives longer.
        m_outlineView->setEffectDataSource(nullptr);
        m_outlineView->setDelegate(nullptr);
    }
}

QWidget* EffectEditor::makeView()
{
    auto* root = new QWidget;
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    m_splitView = new QSplitter(Qt::Vertical, root);
    rootLayout->addWidget(m_splitView);

    auto* top = new QWidget(m_splitView);
    auto* topLayout = new QVBoxLayout(top);
    m_trackLabel = new QLabel(top);
    topLayout->addWidget(m_trackLabel);
    m_outlineView = new EffectOutline(top);
    m_outlineView->setObjectName(QStringLiteral("EffectOutline"));
    topLayout->addWidget(m_outlineView, 1);
    auto* buttons = new QHBoxLayout;
    m_deleteEffectButton = new QPushButton(QStringLiteral("−"), top);
    m_resetButton = new QPushButton(effectUILocalized("RESET"), top);
    m_addSendEffectButton = new QPushButton(effectUILocalized("SEND"), top);
    buttons->addWidget(m_deleteEffectButton);
    buttons->addWidget(m_resetButton);
    buttons->addStretch(1);
    buttons->addWidget(m_addSendEffectButton);
    topLayout->addLayout(buttons);

    auto* bottom = new QWidget(m_splitView);
    auto* bottomLayout = new QVBoxLayout(bottom);
    auto* tables = new QSplitter(Qt::Horizontal, bottom);
    m_categoryTable = new DEZedTableView(tables);
    m_effectTable = new DEZedTableView(tables);
    m_categoryTable->setObjectName(QStringLiteral("CategoryTable"));
    m_effectTable->setObjectName(QStringLiteral("EffectTable"));
    m_categoryTable->addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("Category")));
    m_effectTable->addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("Effect")));
    // Effects are dragged from the chooser into the outline.
    m_effectTable->setDragEnabled(true);
    m_effectTable->setDragDropMode(QAbstractItemView::DragOnly);
    bottomLayout->addWidget(tables, 1);
    m_addEffectButton = new QPushButton(QStringLiteral("+"), bottom);
    bottomLayout->addWidget(m_addEffectButton, 0, Qt::AlignRight);

    QObject::connect(m_splitView, &QSplitter::splitterMoved, m_splitView, [this](int position, int) {
        // The handle has already moved when this runs, so a position that is too low is corrected
        // afterwards. The lower pane gets the rest of the two sizes' sum, which keeps the total
        // unchanged.
        const int allowed = int(constrainSplitPosition(position, m_splitView->height()));
        if (allowed != position) {
            QList<int> sizes = m_splitView->sizes();
            const int total = sizes.value(0) + sizes.value(1);
            m_splitView->setSizes({ allowed, total - allowed });
        }
    });
    QObject::connect(
        m_deleteEffectButton, &QPushButton::clicked, m_deleteEffectButton, [this] { removeEffects(); });
    QObject::connect(m_resetButton, &QPushButton::clicked, m_resetButton, [this] { resetSelectedEffects(); });
    QObject::connect(
        m_addSendEffectButton, &QPushButton::clicked, m_addSendEffectButton, [this] { addSendEffect(); });
    // Has to come after all widgets are created, since it adds the columns and passes the tables
    // and the add button to the chooser.
    awakeFromNib();
    return root;
}

void EffectEditor::awakeFromNib()
{
    // Runs its body once. A second pass would add the three columns again and replace the chooser.
    if (m_nibLoaded || !m_doneWithInit)
        return;
    m_nibLoaded = true;
    auto nameColumn = std::make_shared<AppKit::TableColumn>(QStringLiteral("NameColumn"));
    nameColumn->width = kNameColumnWidth;
    m_outlineView->addTableColumn(nameColumn);
    auto parameterColumn = std::make_shared<AppKit::TableColumn>(QStringLiteral("ParameterColumn"));
    m_parameterCell = std::make_shared<EffectParameterCell>(QString());
    m_parameterCell->setControlView(m_outlineView);
    parameterColumn->dataCell = m_parameterCell;
    m_outlineView->addTableColumn(parameterColumn);
    auto automateColumn = std::make_shared<AppKit::TableColumn>(QStringLiteral("AutomateColumn"));
    automateColumn->dataCell = std::make_shared<EffectButtonCell>();
    automateColumn->width = kAutomateColumnWidth;
    // Index 0 is the name column because it was added first; adding another column before it would
    // put the check box cell in the wrong place.
    m_outlineView->tableColumns()[0]->dataCell = std::make_shared<EffectButtonCell>();
    m_outlineView->addTableColumn(automateColumn);
    // The automation column is last and has a fixed width. Qt would otherwise stretch it to fill
    // the header, and the parameter column is the one meant to take the spare width.
    m_outlineView->header()->setStretchLastSection(false);
    m_outlineView->setEffectDataSource(this);
    m_outlineView->setDelegate(this);

    m_typeAhead = std::make_shared<LoopTypeAhead>();
    m_typeAhead->setDataSource(this);

    m_effectChooser = EffectChooser::create();
    m_effectChooser->awakeFromNib(m_categoryTable, m_effectTable, m_addEffectButton, nullptr, this);

    // A model bound before the view was loaded had no outline or chooser to fill, so the binding
    // is repeated. bindToModel returns early for the model it already has, hence the detour
    // through nullptr. That detour clears m_model and m_row, so the row is saved first, and held
    // keeps the model alive meanwhile.
    if (m_model) {
        LoopModel* model = m_model;
        auto row = m_row;
        auto held = model->sharedAs<LoopModel>();
        bindToModel(nullptr);
        bindToModel(held);
        // Overrides the row that bindToModel has just picked: the row bound before wins, then the
        // first selected row, then the master output.
        bindToRow(
            row ? row : (model->firstSelectedRow() ? model->firstSelectedRow() : model->masterOutput()));
    }
    // Applies the enabled state, which may have been set while there were no widgets, to the ones
    // just made.
    setEnabled(m_isEnabled);
}

void EffectEditor::viewDidLoad()
{
    LoopViewModule::viewDidLoad();
    if (m_effectChooser)
        m_effectChooser->reloadChooserIfNecessary();
    if (m_outlineView)
        m_outlineView->tileColumns();
}

void EffectEditor::viewWasInstalled()
{
    LoopViewModule::viewWasInstalled();
    documentDidChange();
}

void EffectEditor::moduleDidBecomeVisible(bool visible)
{
    LoopViewModule::moduleDidBecomeVisible(visible);
    // The selection may have changed while the panel was hidden, so the row is chosen again before
    // any postponed reload.
    bindToBestRow();
    // Set when effects were added to or removed from the bound row while the panel was hidden.
    if (m_reloadDataWhenBecomesVisible) {
        m_reloadDataWhenBecomesVisible = false;
        reloadOutline();
    }
}

void EffectEditor::documentDidChange()
{
    // The qualified call is needed: EffectEditor::document() returns the bound model's
    // LoopModelDocument, while the base class has the document of the module. One that is no
    // EffectEditorModelHolder gives a null model and so unbinds the editor.
    const auto holder = std::dynamic_pointer_cast<EffectEditorModelHolder>(DEZedViewModule::document());
    bindToModel(holder ? holder->model() : nullptr);
}

EffectChooser* EffectEditor::effectChooser()
{
    // The chooser is created in awakeFromNib, which runs while the view is made, so asking for it
    // loads the view first.
    if (!isViewLoaded())
        view();
    return m_effectChooser.get();
}

LoopModelDocument* EffectEditor::document() const
{
    return m_model ? m_model->document() : nullptr;
}

// ---- binding

void EffectEditor::bindToModel(const std::shared_ptr<LoopModel>& model)
{
    // Binding the same model again changes nothing and keeps the current row. Callers that need a
    // fresh binding go through nullptr, as awakeFromNib does.
    if (model.get() == m_model)
        return;
    // document() goes through m_model, so the old document's windows must be hidden before m_model
    // is replaced below.
    if (auto* old = document())
        old->hideCustomUIWindowsOfType(EffectWindowTypeRealTime);
    // Observers of the old model go before the switch and those of the new one come after it, so
    // that no model callback runs on a half-changed binding. m_model is a plain pointer and does
    // not keep the model alive; kWillDeactivateModelNotification is what ends the binding in time.
    unregisterForNotifications();
    m_row.reset();
    m_model = model.get();
    bindToBestRow();
    showCustomUIs(m_model);
    if (m_model)
        registerForNotifications();
}

// Picks the row from the ends of the mixer selection. With nothing selected it is the master row;
// with one object, first and last are the same and it is that object; with several, say tracks A
// to C, first and last differ and no row is bound. An unconnected output bus also gives no row. An
// audio file document skips the selection and uses its own output bus.
void EffectEditor::bindToBestRow()
{
    if (!m_model)
        return bindToRow(nullptr);
    if (auto* document = m_model->document();
        document && document->kind() == LoopModelDocument::Kind::AudioFile)
        return bindToRow(document->outputBusForEffectEditor());
    const auto first = m_model->firstSelectedMixerObject();
    const auto last = m_model->lastSelectedMixerObject();
    if (!first && !last)
        return bindToRow(m_model->masterRow());
    if (first != last || isUnconnectedOutputBus(first.get()))
        return bindToRow(nullptr);
    bindToRow(first);
}

// Accepts null, which empties and disables the editor. The outline is reloaded before
// prepareEffectsOfRow, because expanding an item needs its line to exist.
void EffectEditor::bindToRow(const std::shared_ptr<LoopRow>& row)
{
    m_row = row;
    reloadOutline();
    m_trackLabelText.clear();
    if (m_row) {
        const auto* document = m_model ? m_model->document() : nullptr;
        if (!(document && document->kind() == LoopModelDocument::Kind::AudioFile))
            m_trackLabelText = m_row->name();
        prepareEffectsOfRow();
    } else if (m_model) {
        // No row but a model: the label says why. The conditions mirror those in bindToBestRow, so
        // a change there has to be repeated here.
        const auto first = m_model->firstSelectedMixerObject();
        const auto last = m_model->lastSelectedMixerObject();
        if (first != last)
            m_trackLabelText = effectUILocalized("EffectEditorMultipleMixerObjectsSelected");
        else if (first && isUnconnectedOutputBus(first.get()))
            m_trackLabelText = effectUILocalized("EffectEditorUnconnectedOutputBusSelected");
    }
    if (m_trackLabel)
        m_trackLabel->setText(m_trackLabelText);
    if (m_effectChooser)
        m_effectChooser->selectionDidChange(nullptr);
    // A locked row still shows its effects but cannot be edited.
    setEnabled(m_row && !m_row->isLocked());
    setAddSendButtonEnabled();
}

void EffectEditor::prepareEffectsOfRow()
{
    for (const auto& effect : m_row->arrayWithEffects()) {
        if (!EFFECTUI_REQUIRE(effect, "effect"))
            continue;
        // Effects the chooser reports as missing get no preset manager, and their lines are
        // neither expanded nor collapsed here.
        if (m_effectChooser && m_effectChooser->effectIsMissing(*effect))
            continue;
        // Created only if there is none, so binding a row a second time keeps the existing manager
        // and its state. Send effects have no presets and go without.
        if (!effect->presetManager() && !effect->isSend()) {
            auto manager = LoopEffectPresetManager::create();
            if (!EFFECTUI_REQUIRE(manager, "presetManager"))
                continue;
            manager->setDelegate(this);
            effect->setPresetManager(manager);
        }
        if (!m_outlineView)
            continue;
        void* item = itemOf(effect.get());
        // The open or closed state is kept in the effect, not in the outline, so it comes back
        // when the row is bound again. Collapsing is asked for only when the item is open.
        if (effect->expanded())
            m_outlineView->expandItem(item);
        else if (m_outlineView->isItemExpanded(item))
            m_outlineView->collapseItem(item);
    }
}

void EffectEditor::setAddSendButtonEnabled()
{
    // Sends can be added only to an AudioTrack. The cast gives null for other rows and for no row,
    // so the lock test after it always has a row.
    if (m_addSendEffectButton)
        m_addSendEffectButton->setEnabled(
            m_isEnabled && dynamic_cast<AudioTrack*>(m_row.get()) && !m_row->isLocked());
}

void EffectEditor::setEnabled(bool enabled)
{
    m_isEnabled = enabled;
    if (m_outlineView)
        m_outlineView->setEnabled(enabled);
    setEnableDeleteAndResetButtons();
    setAddSendButtonEnabled();
    if (m_effectChooser)
        m_effectChooser->setCanAddEffects(enabled);
}

// Delete needs at least one whole effect in the selection, while reset works on any kind of line.
// With only a parameter line selected, reset is enabled and delete is not.
void EffectEditor::setEnableDeleteAndResetButtons()
{
    bool anyEffect = false;
    bool anyLine = false;
    if (m_outlineView)
        for (void* item : m_outlineView->selectedItems()) {
            anyLine = true;
            anyEffect = anyEffect || itemAs<LoopEffect>(item);
        }
    if (m_deleteEffectButton)
        m_deleteEffectButton->setEnabled(m_isEnabled && anyEffect);
    if (m_resetButton)
        m_resetButton->setEnabled(m_isEnabled && anyLine);
}

// ---- notifications

void EffectEditor::registerForNotifications()
{
    // Guards against registering twice, which would run each callback twice. A name added below
    // must also be added to unregisterForNotifications.
    if (m_registered)
        return;
    m_registered = true;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // Passed as the sender where the model itself posts the notification. The others are observed
    // from any sender, and those that concern one row compare note.object() with m_row inside the
    // callback.
    const void* model = m_model;
    for (const QString& name : { kDidAutomateEffectParameter, kDidUnautomateEffectParameter })
        center.addObserver(this, name, nullptr, [this](const Foundation::Notification& note) {
            if (isVisible())
                reloadItem(itemOf(static_cast<const Foundation::Object*>(note.object())), false);
        });
    // The callback may run on another thread and its work is done later on the main thread, when
    // the editor may be gone. A weak reference lets that late call do nothing instead of using a
    // dead this.
    std::weak_ptr<EffectEditor> weak = sharedAs<EffectEditor>();
    center.addObserver(
        this, kDidChangeEffectParameterNotification, nullptr, [weak](const Foundation::Notification& note) {
            const void* object = note.object();
            // Only the hand-over happens on the posting thread.
            Foundation::runOnMainThread(
                [weak, object] {
                    if (auto editor = weak.lock())
                        editor->parameterChanged(object);
                },
                false);
        });
    for (const QString& name :
        { kDidChangeEffectPresetNotification, kDidChangeEffectEnableState, kDidChangeSendEffectSendBus })
        center.addObserver(this, name, nullptr, [this](const Foundation::Notification&) {
            if (isVisible())
                reloadOutline();
        });
    center.addObserver(this, kLoopAdvancedUIParameterChangedNotification, nullptr,
        [this](const Foundation::Notification& note) { advancedUIParameterChanged(note); });
    center.addObserver(this, kLoopAdvancedUIParameterTouchedNotification, nullptr,
        [this](const Foundation::Notification& note) { advancedUIParameterTouched(note); });
    for (const QString& name : { kDidStopTransportNotification, kDidStopScrubbingNotification })
        center.addObserver(
            this, name, model, [this](const Foundation::Notification&) { didStopTransport(); });
    center.addObserver(
        this, kDidChangeTrackLockedNotification, nullptr, [this](const Foundation::Notification& note) {
            if (!m_row || note.object() != static_cast<const void*>(m_row.get()))
                return;
            // Windows are closed both on locking and on unlocking; only the enabled state depends
            // on the new lock state.
            hideCustomUIsForRow(m_row.get(), EffectWindowTypeAll);
            setEnabled(!m_row->isLocked());
            setAddSendButtonEnabled();
        });
    center.addObserver(
        this, kWillRemoveRowNotification, nullptr, [this](const Foundation::Notification& note) {
            auto* row = const_cast<LoopRow*>(static_cast<const LoopRow*>(note.object()));
            if (!row)
                return;
            // This is posted before the row goes, while its effects can still be reached to close
            // their windows. Choosing another row waits for kDidRemoveRow.
            hideCustomUIsForRow(row, EffectWindowTypeAll);
            if (row->isOutputBus())
                closeCustomUIWindows();
        });
    center.addObserver(
        this, kDidRemoveRow, model, [this](const Foundation::Notification&) { bindToBestRow(); });
    center.addObserver(
        this, kDidChangeTrackSelectedNotification, nullptr, [this](const Foundation::Notification& note) {
            auto* row = static_cast<const LoopRow*>(note.object());
            // Selection changes in other models are posted under the same name and must not move
            // this editor.
            if (row && row->model().get() == m_model)
                bindToBestRow();
        });
    center.addObserver(this, SurfaceNotifications::kDidChangeTrackName, nullptr,
        [this](const Foundation::Notification&) { bindToBestRow(); });
    center.addObserver(
        this, kOutputBusBaseChannelChanged, model, [this](const Foundation::Notification& note) {
            const auto bus = note.userInfo()
                                 .value(QStringLiteral("MixerObjectKey"))
                                 .value<std::shared_ptr<Foundation::Object>>();
            // Matters only when the bound row is the very bus that changed and has now lost its
            // connection. bindToBestRow then stops showing it if it is still the selected object.
            if (bus && bus.get() == static_cast<Foundation::Object*>(m_row.get())
                && isUnconnectedOutputBus(m_row.get()))
                bindToBestRow();
        });
    center.addObserver(this, kWillChangeTrackOutput, nullptr, [this](const Foundation::Notification& note) {
        if (auto* row = const_cast<LoopRow*>(static_cast<const LoopRow*>(note.object())))
            hideCustomUIsForRow(row, EffectWindowTypeAll);
    });
    for (const QString& name : { kDidAddEffectNotification, kDidRemoveEffectNotification })
        center.addObserver(this, name, nullptr, [this](const Foundation::Notification& note) {
            if (!m_row || note.object() != static_cast<const void*>(m_row.get()))
                return;
            // Reloading a hidden outline is put off; moduleDidBecomeVisible does it once, however
            // many effects came and went meanwhile.
            if (isVisible())
                reloadOutline();
            else
                m_reloadDataWhenBecomesVisible = true;
        });
    center.addObserver(
        this, kDidChangeEnvelopeSequenceNotification, nullptr, [this](const Foundation::Notification& note) {
            auto* envelope = static_cast<const Envelope*>(note.object());
            if (m_row && envelope && envelope->effect())
                if (const auto parameter = envelope->parameter())
                    parameter->synchronizeValue();
        });
    center.addObserver(
        this, kWillDeactivateModelNotification, model, [this](const Foundation::Notification&) {
            // Must precede bindToModel(nullptr), which clears m_model and by itself hides only the
            // real-time kind of window.
            hideCustomUIs(m_model, EffectWindowTypeAll);
            bindToModel(nullptr);
        });
}

void EffectEditor::unregisterForNotifications()
{
    if (!m_registered)
        return;
    m_registered = false;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // Removed by name rather than all at once, because the document observers from the constructor
    // must stay. A null sender also covers the observers that were registered with the model as
    // sender.
    for (const QString& name :
        { kDidAutomateEffectParameter, kDidUnautomateEffectParameter, kDidChangeEffectParameterNotification,
            kDidChangeEffectPresetNotification, kDidChangeEffectEnableState, kDidChangeSendEffectSendBus,
            kLoopAdvancedUIParameterChangedNotification, kLoopAdvancedUIParameterTouchedNotification,
            kDidStopTransportNotification, kDidStopScrubbingNotification, kDidChangeTrackLockedNotification,
            kWillRemoveRowNotification, kDidRemoveRow, kDidChangeTrackSelectedNotification,
            SurfaceNotifications::kDidChangeTrackName, kOutputBusBaseChannelChanged, kWillChangeTrackOutput,
            kDidAddEffectNotification, kDidRemoveEffectNotification, kDidChangeEnvelopeSequenceNotification,
            kWillDeactivateModelNotification })
        center.removeObserver(this, name, nullptr);
}

void EffectEditor::parameterChanged(const void* object)
{
    if (!isVisible() || !m_outlineView)
        return;
    // No object means no single parameter is named, so the whole outline is reloaded. An object
    // without a line, for example in a collapsed effect or on another row, is ignored.
    if (!object)
        return reloadOutline();
    const int row = rowForObject(static_cast<const Foundation::Object*>(object));
    if (row < 0)
        return;
    auto* parameter = itemAs<LoopParameter>(m_outlineView->itemAtRow(row));
    // While the user holds the parameter's own control in the outline, the line is left alone so
    // that the reload does not disturb the drag.
    if (parameter && !parameter->isTouchingGenericUI())
        reloadItem(parameter, false);
}

void EffectEditor::didStopTransport()
{
    if (!m_row)
        return;
    // Set before the effects are synced, so that changes reported by custom views in answer to the
    // sync are already ignored.
    m_ignoreAdvancedUICallbacks = true;
    // The period can end in two ways: by the delayed call, or by the deadline being tested in
    // ignoresAdvancedUICallbacks when that call is late. A stop at 10.0 sets 10.5; a change at
    // 10.3 is ignored, and one at 10.5 is accepted even if the delayed call has not run.
    m_ignoreUntilSeconds = now() + kIgnoreAfterStopSeconds;
    Foundation::performSelectorAfterDelay(
        this, kSetIgnoreAdvancedUICallbacks, [this] { setIgnoreAdvancedUICallbacks(false); },
        kIgnoreAfterStopSeconds);
    for (const auto& effect : m_row->arrayWithEffects())
        effect->syncEffectToPlayhead();
    reloadOutline();
}

void EffectEditor::setIgnoreAdvancedUICallbacks(bool ignore)
{
    m_ignoreAdvancedUICallbacks = ignore;
    // A negative deadline means there is none, so ignoring switched on through this method lasts
    // until it is switched off here.
    m_ignoreUntilSeconds = -1.0;
}

// Not a plain getter: it clears the flag when the deadline has passed.
bool EffectEditor::ignoresAdvancedUICallbacks()
{
    if (m_ignoreAdvancedUICallbacks && m_ignoreUntilSeconds >= 0.0 && now() >= m_ignoreUntilSeconds)
        setIgnoreAdvancedUICallbacks(false);
    return m_ignoreAdvancedUICallbacks;
}

// Returns one of three results. An effect with a parameter means that parameter changed; an effect
// with a null parameter means one of the identifiers -1000 to -998, which name no single
// parameter; null means the note cannot be used. Identifier -5, or one the parameter list does not
// know, gives null.
LoopEffect* EffectEditor::effectForAdvancedUINote(
    const Foundation::Notification& note, LoopParameter** parameter)
{
    *parameter = nullptr;
    auto* effect = const_cast<LoopEffect*>(static_cast<const LoopEffect*>(note.object()));
    if (!effect)
        return nullptr;
    const int identifier = note.userInfo().value(QStringLiteral("ParameterIndexKey")).toInt();
    if (identifier >= -1000 && identifier <= -998)
        return effect;
    const auto list = effect->parameters();
    const auto found = list && identifier >= 0 ? list->parameterByID(std::uint32_t(identifier)) : nullptr;
    *parameter = found.get();
    return found ? effect : nullptr;
}

void EffectEditor::advancedUIParameterChanged(const Foundation::Notification& note)
{
    if (!m_row || ignoresAdvancedUICallbacks())
        return;
    LoopParameter* parameter = nullptr;
    LoopEffect* effect = effectForAdvancedUINote(note, &parameter);
    if (!effect)
        return;
    if (!parameter) {
        // The whole state changed: hand the manager its own data again.
        if (auto manager = std::dynamic_pointer_cast<LoopEffectPresetManager>(effect->presetManager()))
            manager->setPresetData(manager->presetData());
        return;
    }
    LoopModelDocument* document = this->document();
    // During playback or scrubbing the envelope drives an automated parameter, so in automation
    // mode 0 the view's value is dropped. This needs more than one envelope point: with two points
    // the change is ignored, with one it goes through.
    if (document && (document->isPlaying() || document->isScrubbing()) && parameter->automated()) {
        const auto envelope
            = effect->row() ? effect->row()->envelopeForParameterID(parameter->parameterID()) : nullptr;
        if (envelope && envelope->numberOfEnvelopePoints() > 1 && m_model && m_model->automationMode() == 0)
            return;
    }
    const float value = note.userInfo().value(QStringLiteral("ParameterValueKey")).toFloat();
    // An equal value ends here, so a view that merely repeats the current value causes no change
    // through the document.
    if (value == parameter->value())
        return;
    if (!document) {
        parameter->setValue(value);
        return;
    }
    // Changes to process effects are made without undo registration. For other effects undo stays
    // null, and the steps around the change do nothing.
    Foundation::UndoManager* undo = effect->isProcessEffect() ? document->undoManager() : nullptr;
    if (undo)
        undo->disableUndoRegistration();
    try {
        document->performChangeEffectParameter(parameter, value);
    } catch (...) {
        // Disabling and enabling must balance, or undo would stay off for the document after an
        // exception.
        if (undo)
            undo->enableUndoRegistration();
        throw;
    }
    if (undo)
        undo->enableUndoRegistration();
}

void EffectEditor::advancedUIParameterTouched(const Foundation::Notification& note)
{
    if (!m_row || ignoresAdvancedUICallbacks())
        return;
    LoopParameter* parameter = nullptr;
    // Touch notes for the identifiers without a parameter are dropped, as there is nothing to
    // touch. The value is read as a flag here: true when the control is taken, false when it is
    // let go.
    if (!effectForAdvancedUINote(note, &parameter) || !parameter)
        return;
    if (auto* document = this->document())
        document->touchParameter(
            note.userInfo().value(QStringLiteral("ParameterValueKey")).toBool(), parameter, m_row.get());
}

// ---- commands

bool EffectEditor::makeOutlineFirstResponder()
{
    // Without an outline there is no edit to end, so commands may go on. The result is false only
    // when an open edit refuses its text, and callers must then leave everything unchanged.
    if (!m_outlineView)
        return true;
    // An open value edit ends first; the outline refuses while it cannot end.
    if (m_outlineView->isEditingParameter()) {
        QWidget* editor = AppKit::fieldEditorForView(m_outlineView->viewport());
        if (editor && editor->isVisible()
            && !m_outlineView->textShouldEndEditing(static_cast<QLineEdit*>(editor)->text()))
            return false;
    }
    m_outlineView->setFocus();
    return true;
}

// Ends the open edit, then looks for the same component on the bound row. Without a duplicate the
// effect is added at once. With one, the method returns while the sheet is still open and nothing
// has been added yet.
void EffectEditor::addEffect(const std::shared_ptr<LoopEffect>& effect,
    const std::shared_ptr<AudioUnitInfo>& info, int index, bool checkForDuplicates)
{
    if (!makeOutlineFirstResponder())
        return;
    bool duplicate = false;
    if (checkForDuplicates && m_row && effect) {
        const ComponentDescription wanted = effect->componentDescription();
        for (const auto& existing : m_row->arrayWithEffects()) {
            const ComponentDescription d = existing->componentDescription();
            // All three codes must match. Two effects of one manufacturer with different subtypes
            // are no duplicates.
            duplicate = duplicate
                || (d.componentType == wanted.componentType && d.componentSubType == wanted.componentSubType
                    && d.componentManufacturer == wanted.componentManufacturer);
        }
    }
    if (!duplicate)
        return addEffect(effect, info, index);
    m_pendingAdd = std::make_unique<PendingAdd>(PendingAdd { effect, info, index });
    AppKit::Alert alert;
    alert.setMessageText(effectUILocalized("EFFECT_EXISTS_TITLE"));
    alert.setInformativeText(effectUILocalized("EFFECT_EXISTS_MESSAGE"));
    alert.addButtonWithTitle(effectUILocalized("EFFECT_EXISTS_DEFAULT_BUTTON"));
    alert.addButtonWithTitle(effectUILocalized("EFFECT_EXISTS_ALT_BUTTON"));
    // The sheet can outlast the editor, so its callback must not hold a plain this.
    std::weak_ptr<EffectEditor> weak = sharedAs<EffectEditor>();
    alert.beginSheetModalForWindow(
        window(),
        [weak](int returnCode, void*) {
            auto editor = weak.lock();
            if (!editor)
                return;
            // Moved out before the button is looked at, so the pending effect is let go whichever
            // button ended the sheet.
            auto pending = std::move(editor->m_pendingAdd);
            // The alternate (second) button adds the copy.
            if (pending && returnCode == AppKit::AlertSecondButtonReturn)
                editor->addEffect(pending->effect, pending->info, pending->index);
        },
        nullptr);
}

void EffectEditor::addEffect(
    const std::shared_ptr<LoopEffect>& effect, const std::shared_ptr<AudioUnitInfo>& info, int index)
{
    addEffect(effect, info, index, m_row);
}

void EffectEditor::addEffect(const std::shared_ptr<LoopEffect>& effect, const std::shared_ptr<AudioUnitInfo>&,
    int index, const std::shared_ptr<LoopRow>& givenRow)
{
    if (!EFFECTUI_REQUIRE(effect, "effect"))
        return;
    if (m_outlineView && m_outlineView->window() && !makeOutlineFirstResponder())
        return;
    // Without a row the effect goes to the master row, and without a model either, nothing
    // happens.
    const auto row = givenRow ? givenRow : (m_model ? m_model->masterRow() : nullptr);
    if (!row)
        return;
    // -1 stands for the end: on a row with three effects it becomes index 3.
    if (index == -1)
        index = int(row->numberOfEffects());
    const auto rowModel = row->model();
    LoopModelDocument* document = rowModel ? rowModel->document() : nullptr;
    // With a document the change goes through its perform methods. Without one the row is changed
    // directly, and the engine side has to be made and synchronized here. In that branch index 3
    // on three effects appends, while index 1 inserts.
    if (document) {
        if (effect->isSend())
            document->performAddSendEffectAndAttachToFirstAvailableBus(effect.get(), row.get(), index);
        else
            document->performAddEffect(effect.get(), row.get(), index);
    } else if (m_model) {
        if (index < 0 || std::uint32_t(index) >= row->numberOfEffects())
            row->appendEffect(effect);
        else
            row->insertEffect(effect, std::uint32_t(index));
        effect->makeEngineEffect();
        effect->synchronizeWithEngine();
    }
    if (!effect->isSend()) {
        // The manager is attached to the effect before it is given the current preset, and its
        // delegate is set before either, so that the editor can hear of the preset change.
        auto manager = LoopEffectPresetManager::create();
        manager->setDelegate(this);
        effect->setPresetManager(manager);
        manager->setCurrentPreset(effect->preset());
        if (document)
            if (Foundation::UndoManager* undo = document->undoManager())
                undo->setActionName(effectUILocalized("AddEffect"));
    }
    // The new effect has a line only after the reload, so it has to come before the selection.
    reloadOutline();
    if (effect->isSend()) {
        selectEffect(effect.get(), true);
    } else {
        selectEffect(effect.get(), false);
        effect->showCustomUI();
    }
}

void EffectEditor::addSendEffect()
{
    // Index -1 puts the send after the existing effects. No check for duplicates is made, so a row
    // can have several sends.
    addEffect(std::make_shared<LoopSendEffect>(), nullptr, -1);
}

void EffectEditor::removeEffects()
{
    // The selection is read before the edit is ended, since ending it can reload lines. Holding
    // shared pointers keeps the effects alive until removeItems has them. Selected lines that are
    // no effects are skipped.
    std::vector<std::shared_ptr<LoopEffect>> effects;
    if (m_outlineView && m_row)
        for (void* item : m_outlineView->selectedItems())
            if (auto* effect = itemAs<LoopEffect>(item))
                if (auto held = effect->sharedAs<LoopEffect>())
                    effects.push_back(held);
    if (!makeOutlineFirstResponder())
        return;
    removeItems(m_outlineView, effects);
}

void EffectEditor::resetSelectedEffects()
{
    if (!m_outlineView)
        return;
    // Items and their row numbers are noted before the edit ends and lines are reloaded, so that
    // the selection can be restored afterwards.
    const std::vector<void*> selected = m_outlineView->selectedItems();
    std::vector<int> rows;
    for (void* item : selected)
        rows.push_back(m_outlineView->rowForItem(item));
    if (!makeOutlineFirstResponder())
        return;
    LoopModelDocument* document = this->document();
    // Opens a group that endResetEffects closes, with all resets of this command in between.
    if (document)
        document->startResetEffects(m_model);
    for (void* item : selected) {
        void* reloaded = item;
        if (auto* effect = itemAs<LoopEffect>(item)) {
            effect->reset();
        } else if (auto* manager = itemAs<LoopEffectPresetManager>(item)) {
            // A selected preset line stands for its effect: the whole effect is reset, and the
            // effect's item is reloaded in place of the preset line.
            if (LoopEffect* effect = manager->effect()) {
                effect->reset();
                reloaded = itemOf(effect);
            }
        } else if (auto* parameter = itemAs<LoopParameter>(item)) {
            const auto effect = parameter->effect();
            const auto owner = parameter->owner();
            LoopRow* row = effect && effect->row() ? effect->row().get() : nullptr;
            // The reset is enclosed in a touch and a release, as if the user had moved the
            // control. The release is repeated in the catch block, so the parameter does not stay
            // touched when the reset throws.
            if (document)
                document->touchParameter(true, parameter, row);
            try {
                if (effect && owner)
                    effect->resetParameterAtIndex(owner->indexOfParameter(parameter));
            } catch (...) {
                if (document)
                    document->touchParameter(false, parameter, row);
                throw;
            }
            if (document)
                document->touchParameter(false, parameter, row);
        }
        reloadItem(reloaded, true);
    }
    // With several lines the selection is set again from the saved row numbers after the reloads.
    if (rows.size() > 1)
        selectOutlineRows(*m_outlineView, rows);
    if (document)
        document->endResetEffects(m_model);
}

void EffectEditor::changeRowAssociation(const std::shared_ptr<Foundation::Object>& sender)
{
    if (!makeOutlineFirstResponder())
        return;
    // A sender that is no LoopRow casts to null, which leaves the editor without a row.
    bindToRow(std::dynamic_pointer_cast<LoopRow>(sender));
}

bool EffectEditor::validateMenuItem(const std::shared_ptr<Foundation::Object>& representedObject)
{
    auto* row = dynamic_cast<LoopRow*>(representedObject.get());
    // Only an unconnected output bus is refused. An object that is no row, or none at all, counts
    // as valid.
    return !isUnconnectedOutputBus(row);
}

// ---- custom editor windows

namespace
{

// Null when the effect has no controller or one of another class; callers test for both at once.
std::shared_ptr<CustomEffectWindowController> controllerOf(const LoopEffect& effect)
{
    return std::dynamic_pointer_cast<CustomEffectWindowController>(effect.customEffectWindowController());
}

} // namespace

// Closes windows that were already loaded and never loads one just to close it. The real-time kind
// selects effects that are not process effects, the process kind selects those that are, and the
// all kind takes both.
void EffectEditor::hideCustomUIsForRow(LoopRow* row, int kind)
{
    if (!EFFECTUI_REQUIRE(row, "row"))
        return;
    for (const auto& effect : row->arrayWithEffects()) {
        if (!EFFECTUI_REQUIRE(effect, "effect"))
            continue;
        const auto controller = controllerOf(*effect);
        if (!controller || !controller->isWindowLoaded())
            continue;
        if (kind == EffectWindowTypeAll || (kind == EffectWindowTypeRealTime && !effect->isProcessEffect())
            || (kind == EffectWindowTypeProcess && effect->isProcessEffect()))
            controller->cancel();
    }
}

void EffectEditor::hideCustomUIs(LoopModel* model, int kind)
{
    if (!model)
        return;
    for (std::uint32_t i = 0; i < model->numberOfMixerObjects(); ++i) {
        const auto row = model->mixerObjectAtIndex(i);
        if (EFFECTUI_REQUIRE(row, "row"))
            hideCustomUIsForRow(row.get(), kind);
    }
    // The master row is visited separately after the mixer objects; the same holds in
    // showCustomUIs.
    if (const auto master = model->masterRow())
        hideCustomUIsForRow(master.get(), kind);
}

void EffectEditor::closeCustomUIWindowsOfType(int kind)
{
    hideCustomUIs(m_model, kind);
}

// Shows again only windows that are already loaded, so binding a model brings back its earlier
// windows without opening new ones.
void EffectEditor::showCustomUIsForRow(LoopRow* row)
{
    if (!EFFECTUI_REQUIRE(row, "row"))
        return;
    for (const auto& effect : row->arrayWithEffects()) {
        const auto controller = effect ? controllerOf(*effect) : nullptr;
        if (controller && controller->isWindowLoaded()) {
            controller->window()->show();
            controller->window()->raise();
        }
    }
}

void EffectEditor::showCustomUIs(LoopModel* model)
{
    if (!model)
        return;
    for (std::uint32_t i = 0; i < model->numberOfMixerObjects(); ++i) {
        const auto row = model->mixerObjectAtIndex(i);
        if (EFFECTUI_REQUIRE(row, "row"))
            showCustomUIsForRow(row.get());
    }
    if (const auto master = model->masterRow())
        showCustomUIsForRow(master.get());
}

void EffectEditor::showCustomUIWindows()
{
    showCustomUIs(m_model);
}

// ---- window key state: Latin input while the editor's window is key

void EffectEditor::windowDidBecomeKey(QWidget*)
{
    if (!m_outlineView)
        return;
    // The flag records that input methods were on and were switched off here. If the window
    // becomes key twice in a row, the second call finds them off already and leaves the flag set,
    // so the original state is not lost.
    if (m_outlineView->testAttribute(Qt::WA_InputMethodEnabled)) {
        m_outlineView->setAttribute(Qt::WA_InputMethodEnabled, false);
        m_switchedKeyboardScript = true;
    }
    m_outlineView->setInputMethodHints(m_outlineView->inputMethodHints() | Qt::ImhLatinOnly);
}

void EffectEditor::windowDidResignKey(QWidget*)
{
    if (!m_outlineView)
        return;
    m_outlineView->setInputMethodHints(m_outlineView->inputMethodHints() & ~Qt::ImhLatinOnly);
    // Input methods are restored only if windowDidBecomeKey switched them off; an outline that had
    // them off before stays that way.
    if (m_switchedKeyboardScript)
        m_outlineView->setAttribute(Qt::WA_InputMethodEnabled, true);
    m_switchedKeyboardScript = false;
}

// ---- type-ahead

QStringList EffectEditor::typeAheadItems()
{
    QStringList names;
    if (m_row)
        for (const auto& effect : m_row->arrayWithEffects())
            names << effect->name();
    return names;
}

void EffectEditor::selectItemAtTypeAheadIndex(qsizetype index)
{
    const QStringList names = typeAheadItems();
    // Without a row the list is empty and every index fails this test, so m_row can be used below
    // without another check.
    if (index < 0 || index >= names.size() || !m_outlineView)
        return;
    for (const auto& effect : m_row->arrayWithEffects())
        if (effect->name() == names[index]) {
            selectOutlineRows(*m_outlineView, { m_outlineView->rowForItem(itemOf(effect.get())) });
            return;
        }
}
