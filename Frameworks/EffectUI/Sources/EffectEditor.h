#pragma once
// EffectEditor: the view module that shows and edits the effect chain of one mixer row of the
// current model: the effects and sends in chain order, each with its preset line and parameters,
// the delete, reset and add-send buttons, the effect chooser beside them, and the custom editor
// windows of the row's effects. Edits go to the model's host document when it has one, else to
// the model. Registered as "EffectEditor". Main thread; "Did Change Effect Parameter" may arrive
// on any thread and is handed to the main thread.

#include "EffectChooser.h"
#include "EffectOutline.h"
#include "EffectParameterCell.h"
#include "LoopEffectPresetManager.h"

#include <LoopTypeAhead.h>
#include <LoopViewModule.h>

#include <AppKit/WindowController.h>
#include <Foundation/NotificationCenter.h>

#include <functional>
#include <memory>
#include <vector>

class AudioUnitInfo;
class LoopEffect;
class LoopModel;
class LoopModelDocument;
class LoopParameter;
class LoopRow;
class QLabel;
class QMimeData;
class QPushButton;
class QSplitter;

extern const QString kEffectReorderDragType; // "Effect Reorder Drag Type"
extern const QString kDidAddEffectNotification; // "Did Add Effect"
extern const QString kDidRemoveEffectNotification; // "Did Remove Effect"
extern const QString kLoopAdvancedUIParameterChangedNotification;
extern const QString kLoopAdvancedUIParameterTouchedNotification;
extern const QString kDidChangeTrackLockedNotification; // "Did Change Track Locked"
extern const QString kWillRemoveRowNotification; // "Will Remove Row"
extern const QString kWillDeactivateModelNotification; // "Will Deactivate Model"

// The controller of an effect's own editor window, which a host makes; the editor hides and
// shows it.
class CustomEffectWindowController : public AppKit::WindowController
{
public:
    virtual bool isWindowLoaded() const { return window() != nullptr; }
    // Closes the window without applying anything.
    virtual void cancel();
};

// A document that holds a model: the editor binds the model of its module's document.
class EffectEditorModelHolder
{
public:
    virtual ~EffectEditorModelHolder() = default;
    virtual std::shared_ptr<LoopModel> model() = 0;
};

// Kinds of custom editor windows for the hide and close operations.
enum EffectWindowType : int {
    EffectWindowTypeAll = 0,
    EffectWindowTypeRealTime = 1,
    EffectWindowTypeProcess = 2
};

// The "Row" of a dragged effect's dictionary; none unless the drag carries the type as a
// property list dictionary whose "Row" is a whole number.
std::optional<int> draggedRow(const QMimeData& data, const QString& pasteboardType);
// Writes {"Row": row} under the type.
void setDraggedRow(QMimeData& data, const QString& pasteboardType, int row);

// Selects exactly these lines of the outline (lines outside it are left out).
void selectOutlineRows(AppKit::OutlineView& outline, const std::vector<int>& rows);

// The divider at proposed, kept at least 71 points above the bottom of a split view of height.
double constrainSplitPosition(double proposed, double height);

class EffectEditor : public LoopViewModule,
                     public EffectChooserEditor,
                     public PresetManagerEditor,
                     public LoopEffectPresetManagerDelegate,
                     public EffectOutlineDataSource,
                     public AppKit::OutlineDelegate,
                     public LoopTypeAheadDataSource
{
public:
    static std::shared_ptr<EffectEditor> create();
    // Registers the module class under "EffectEditor": the lookup answers the editor made last.
    static void registerModuleClass();
    // Seconds since an arbitrary start; tests replace it.
    using Clock = std::function<double()>;
    static void setClockForTesting(Clock clock);

    ~EffectEditor() override;

    // ---- model and row
    void bindToModel(const std::shared_ptr<LoopModel>& model);
    void bindToBestRow();
    void bindToRow(const std::shared_ptr<LoopRow>& row);
    LoopModel* model() override { return m_model; }
    std::shared_ptr<LoopRow> currentRow() override { return m_row; }
    const QString& trackLabel() const { return m_trackLabelText; }

    // ---- parts
    EffectChooser* effectChooser();
    LoopTypeAhead* typeAhead() override { return m_typeAhead.get(); }
    AppKit::OutlineView* outlineView() override { return m_outlineView; }
    EffectOutline* effectOutline() const { return m_outlineView; }
    QWidget* windowForSheet() override { return window(); }
    bool isEnabled() const override { return m_isEnabled; }
    void setEnabled(bool enabled);
    QPushButton* deleteEffectButton() const { return m_deleteEffectButton; }
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* addSendEffectButton() const { return m_addSendEffectButton; }
    QSplitter* splitView() const { return m_splitView; }
    const std::shared_ptr<EffectParameterCell>& parameterCell() const { return m_parameterCell; }

    // ---- commands
    void addEffect(const std::shared_ptr<LoopEffect>& effect, const std::shared_ptr<AudioUnitInfo>& info,
        int index, bool checkForDuplicates) override;
    void addEffect(
        const std::shared_ptr<LoopEffect>& effect, const std::shared_ptr<AudioUnitInfo>& info, int index);
    void addEffect(const std::shared_ptr<LoopEffect>& effect, const std::shared_ptr<AudioUnitInfo>& info,
        int index, const std::shared_ptr<LoopRow>& row);
    void addSendEffect();
    void removeEffects();
    void resetSelectedEffects();
    // A LoopRow binds it; anything else binds no row.
    void changeRowAssociation(const std::shared_ptr<Foundation::Object>& sender);
    // A menu item of the row pop-up: an unconnected output bus is disabled.
    static bool validateMenuItem(const std::shared_ptr<Foundation::Object>& representedObject);

    // ---- custom editor windows
    void showCustomUIWindows();
    void closeCustomUIWindows() { closeCustomUIWindowsOfType(EffectWindowTypeAll); }
    void closeCustomUIWindowsOfType(int kind);

    void setIgnoreAdvancedUICallbacks(bool ignore) override;
    bool ignoresAdvancedUICallbacks();
    void setEnableDeleteAndResetButtons();

    // ---- outline (EffectEditor+Outline.cpp)
    int numberOfChildrenOfItem(AppKit::OutlineView*, void* item) override;
    void* child(AppKit::OutlineView*, int index, void* item) override;
    bool isItemExpandable(AppKit::OutlineView*, void* item) override;
    QVariant objectValueForTableColumn(
        AppKit::OutlineView*, AppKit::TableColumn* column, void* item) override;
    void setObjectValue(
        AppKit::OutlineView*, const QVariant& value, AppKit::TableColumn* column, void* item) override;
    void removeItems(EffectOutline*, const std::vector<std::shared_ptr<LoopEffect>>& effects) override;
    bool writeItems(EffectOutline*, const std::vector<void*>& items, QMimeData* data) override;
    void willDisplayCell(
        AppKit::OutlineView*, AppKit::Cell& cell, AppKit::TableColumn* column, void* item) override;
    bool shouldSelectItem(AppKit::OutlineView*, void*) override { return true; }
    void selectionDidChange(AppKit::OutlineView*) override;
    void itemDidExpand(AppKit::OutlineView*, void* item) override;
    void itemDidCollapse(AppKit::OutlineView*, void* item) override;
    // Where a drop at (item, childIndex) goes: refused (none), or the top-level index it lands at.
    struct DropTarget {
        bool accepted = false;
        int childIndex = -1;
    };
    DropTarget validateDrop(const QMimeData& data, void* item, int childIndex);
    bool acceptDrop(const QMimeData& data, void* item, int childIndex);
    bool validateDrop(EffectOutline*, const QMimeData& data, void*& item, int& childIndex) override;
    bool acceptDrop(EffectOutline*, const QMimeData& data, void* item, int childIndex) override
    {
        return acceptDrop(data, item, childIndex);
    }
    void selectEffect(LoopEffect* effect, bool expand);
    void scrollEffectIntoView(LoopEffect* effect);
    // The outline's line of an object; -1 when it has none.
    int rowForObject(const Foundation::Object* object) const;

    // ---- type-ahead
    QStringList typeAheadItems() override;
    void selectItemAtTypeAheadIndex(qsizetype index) override;

    // ---- handlers (public so that the host's code and tests reach them)
    void didStopTransport();
    void advancedUIParameterChanged(const Foundation::Notification& note);
    void advancedUIParameterTouched(const Foundation::Notification& note);
    void parameterChanged(const void* object);
    void windowDidBecomeKey(QWidget* window) override;
    void windowDidResignKey(QWidget* window) override;

protected:
    EffectEditor();
    QWidget* makeView() override;
    void viewDidLoad() override;
    void viewWasInstalled() override;
    void moduleDidBecomeVisible(bool visible) override;

private:
    void awakeFromNib();
    void registerForNotifications();
    void unregisterForNotifications();
    void documentDidChange();
    void reloadOutline();
    void reloadItem(void* item, bool children);
    bool makeOutlineFirstResponder();
    void prepareEffectsOfRow();
    void hideCustomUIsForRow(LoopRow* row, int kind);
    void hideCustomUIs(LoopModel* model, int kind);
    void showCustomUIsForRow(LoopRow* row);
    void showCustomUIs(LoopModel* model);
    LoopModelDocument* document() const;
    void setAddSendButtonEnabled();
    void updateResetButtonTitle();
    LoopEffect* effectForAdvancedUINote(const Foundation::Notification& note, LoopParameter** parameter);

    std::shared_ptr<LoopTypeAhead> m_typeAhead;
    std::shared_ptr<LoopRow> m_row;
    LoopModel* m_model = nullptr;
    std::shared_ptr<EffectParameterCell> m_parameterCell;
    bool m_switchedKeyboardScript = false;
    EffectOutline* m_outlineView = nullptr;
    QLabel* m_trackLabel = nullptr;
    QString m_trackLabelText;
    QPushButton* m_deleteEffectButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_addSendEffectButton = nullptr;
    QSplitter* m_splitView = nullptr;
    std::shared_ptr<EffectChooser> m_effectChooser;
    AppKit::TableView* m_categoryTable = nullptr;
    AppKit::TableView* m_effectTable = nullptr;
    QPushButton* m_addEffectButton = nullptr;
    bool m_doneWithInit = false;
    bool m_nibLoaded = false;
    bool m_ignoreAdvancedUICallbacks = false;
    double m_ignoreUntilSeconds = -1.0;
    bool m_isEnabled = true;
    bool m_reloadDataWhenBecomesVisible = false;
    bool m_registered = false;
    // The duplicate-effect sheet's pending addition.
    struct PendingAdd {
        std::shared_ptr<LoopEffect> effect;
        std::shared_ptr<AudioUnitInfo> info;
        int index = -1;
    };
    std::unique_ptr<PendingAdd> m_pendingAdd;
};
