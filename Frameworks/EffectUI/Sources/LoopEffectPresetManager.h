#pragma once
// LoopEffectPresetManager: the presets of one effect: the unit's factory presets and the user
// presets found in the preset folders; applies a chosen preset to the running unit, saves the
// unit's state as a preset file, imports, renames and removes user presets, and hands the unit's
// whole state to the document. Held by its effect. Main thread; the parameter notification it
// observes may arrive on any thread and is handled on the main thread.

#include <LoopEffect.h>

#include <AppKit/TableView.h>
#include <Foundation/Object.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class AudioUnitInfo;
class LoopPresetOutline;
class QWidget;

namespace AppKit
{
class ModalSession;
class OpenPanel;
} // namespace AppKit

extern const QString kDidChangeEffectPresetNotification;

// The folders presets are read from, in order; a later one's entry replaces an earlier one's of
// the same name. Saved and imported presets go to the first.
struct PresetFolders {
    QString userPresets; // manufacturer / unit below it
    QString userPlugInSettings; // unit below it
    QString sitePlugInSettings; // unit below it
    QString systemPresets; // manufacturer / unit below it; its "Vardane" folder is read-only
    QString networkPresets; // manufacturer / unit below it
};

class LoopEffectPresetManagerDelegate
{
public:
    virtual ~LoopEffectPresetManagerDelegate();
    // The window the save and manage sheets are shown on; null: none.
    virtual QWidget* windowForSheet() { return nullptr; }
};

// What the preset manager asks of the effect editor module, found through the view-module lookup
// under "EffectEditor"; the editor module implements it beside its module class.
class PresetManagerEditor
{
public:
    virtual ~PresetManagerEditor();
    // The module registered as "EffectEditor" when it implements this; null otherwise.
    static std::shared_ptr<PresetManagerEditor> effectEditor();
    // While a preset is applied, the parameter callbacks of custom effect views are ignored.
    virtual void setIgnoreAdvancedUICallbacks(bool ignore) = 0;
    // The outline of the current row's effects; null when none.
    virtual AppKit::OutlineView* outlineView() = 0;
};

class LoopEffectPresetManager : public Foundation::Object,
                                public LoopEffectPresetManaging,
                                public AppKit::OutlineDataSource,
                                public AppKit::OutlineDelegate
{
public:
    // The largest preset file read (.aupreset or .pst); a larger one applies nothing.
    static constexpr qint64 kMaxPresetFileBytes = 16 << 20;

    // The class-info dictionary a preset file holds for a unit of component unit: a property-list
    // preset as it parses, a "pst" file's bytes as the data of one made for the unit; nullopt when
    // the file cannot be read, is larger than kMaxPresetFileBytes or holds no dictionary.
    static std::optional<QVariantMap> readPresetFile(const QString& path, const ComponentDescription& unit);
    // Whether the property-list preset at path names the unit's type, subtype and manufacturer.
    static bool presetFileIsForUnit(const QString& path, const ComponentDescription& unit);

    static std::shared_ptr<LoopEffectPresetManager> create();
    ~LoopEffectPresetManager() override;

    // The folders of this installation and user; tests replace them (nullopt restores them).
    static PresetFolders presetFolders();
    static void setPresetFoldersForTesting(std::optional<PresetFolders> folders);

    // Not retained.
    void setEffect(LoopEffect* effect) override;
    LoopEffect* effect() const { return m_effect; }
    LoopEffectPresetManagerDelegate* delegate() const { return m_delegate; }
    void setDelegate(LoopEffectPresetManagerDelegate* delegate) { m_delegate = delegate; }

    const QStringList& factoryPresets() const { return m_factoryPresetArray; }
    // Entry names to a preset file's path (a string) or a sub-folder (a map of the same kind).
    const QVariantMap& userPresets() const { return m_userPresetDict; }
    int numberOfPresets() const { return int(m_factoryPresetArray.size()); }
    QString presetAtIndex(int index) const { return m_factoryPresetArray.value(index); }
    int defaultPresetID() const { return m_defaultPresetID; }
    // The effect's preset: a factory preset number, -1 (changed since), a user preset's path, or
    // null (none set).
    QVariant currentPreset() const;

    void findPresets();
    void findFactoryPresets();
    void findUserPresets();

    void setCurrentPreset(const QVariant& preset);
    void reapplyCurrentPreset() override;
    // 0 on success; -50 without an engine instance and unit.
    OSStatus setPresetCore(const QVariant& preset);
    // Copies the unit's values into the effect's parameters, undoably through the document when
    // undoable is set.
    void updateParameters(bool undoable);

    QVariantMap presetData() override;
    void setPresetData(const std::optional<QVariantMap>& data);

    QVariantMap userPresetsAtPath(const QString& base) const;
    QVariantMap pstPresetsAtPath(const QString& base) const;
    QVariantMap userPresetsAtFullPath(const QString& folder) const;
    QString pathToPresetWithName(const QString& name) const;
    static bool presetIsEditable(const QString& path);
    // The unit's folder below a preset folder; empty when the unit's names give none.
    QString unitFolder(const QString& base, bool withManufacturer) const;

    // Saves the unit's state under name in the user's folder; asks before replacing a preset.
    // False when it was not saved (stopped, refused or failed: the failures are shown).
    bool savePreset(const QString& name);
    // Saves under a new untitled name and answers that name.
    QString newPreset();
    // Copies an "aupreset" file of this unit into the user's folder; never replaces a preset.
    bool importPreset(const QString& path);
    // Whether the import panel shows the file: folders, and the unit's own "aupreset" files.
    bool panelShouldShowFilename(const QString& path) const;
    bool renamePreset(const QString& path, const QString& newName);
    void removePreset(const QString& path);

    // ---- the panels of the form "PresetPanels", loaded on first need
    void loadNibIfNecessary();
    // The drawer's content, for the side panel of a custom effect window; owned by the manager
    // until a host takes it.
    QWidget* presetDrawerContentView();
    void disableDrawerControls();
    void enableDrawerControls();
    // The save sheet: on the custom effect window when it is up, else on the delegate's window.
    void beginSavePreset();
    void cancelSave();
    // Saves under the name field's text (the save sheet's button).
    void savePreset(QObject* sender);
    void beginManagePresets();
    void finishManagingPresets();
    // The import panel: folders and this unit's "aupreset" files; OK copies the file in.
    void loadPreset();
    // Applies the drawer's selected preset.
    void applyPreset();
    // Starts renaming the selected line of the manage outline (sender the rename button) or of
    // the drawer's outline.
    void renamePreset(QObject* sender);
    // Removes the selected preset of the manage outline (sender its remove button) or of the
    // drawer's outline.
    void removePreset(QObject* sender);
    // Selects the drawer's line of the user preset at path.
    void selectPresetAtPath(const QString& path);
    void selectPresetAtPath(AppKit::OutlineView* outline, const QString& path);

    // The form's parts (null until loaded); tests press their buttons.
    QWidget* savePresetPanel() const { return m_savePresetPanel; }
    QLineEdit* presetNameField() const { return m_presetNameField; }
    QPushButton* savePresetButton() const { return m_savePresetButton; }
    QWidget* managePresetPanel() const { return m_managePresetPanel; }
    AppKit::OutlineView* managePresetOutline() const;
    QPushButton* renamePresetButton() const { return m_renamePresetButton; }
    QPushButton* removePresetButton() const { return m_removePresetButton; }
    AppKit::OutlineView* drawerPresetOutline() const { return m_drawerPresetOutline; }
    QPushButton* drawerAddPresetButton() const { return m_drawerAddPresetButton; }
    QPushButton* drawerRemovePresetButton() const { return m_drawerRemovePresetButton; }
    QPushButton* applyPresetButton() const { return m_applyPresetButton; }
    AppKit::ModalSession* saveSession() const { return m_saveSession.get(); }
    AppKit::ModalSession* manageSession() const { return m_manageSession.get(); }
    AppKit::OpenPanel* importPanel() const { return m_importPanel.get(); }

    // ---- the preset outlines
    int numberOfChildrenOfItem(AppKit::OutlineView* outline, void* item) override;
    void* child(AppKit::OutlineView* outline, int index, void* item) override;
    bool isItemExpandable(AppKit::OutlineView* outline, void* item) override;
    QVariant objectValueForTableColumn(
        AppKit::OutlineView* outline, AppKit::TableColumn* column, void* item) override;
    void setObjectValue(AppKit::OutlineView* outline, const QVariant& value, AppKit::TableColumn* column,
        void* item) override;
    bool shouldSelectItem(AppKit::OutlineView* outline, void* item) override;
    void selectionDidChange(AppKit::OutlineView* outline) override;
    // What a line holds: a preset (a factory name or a user preset's path) or a group.
    struct Line {
        enum Kind { FactoryGroup, UserGroup, Folder, FactoryPreset, UserPreset } kind;
        QString title;
        QString path; // user presets
        int factoryIndex = -1;
        std::vector<const Line*> children; // groups and folders
    };
    const Line* lineForItem(void* item) const;
    bool selectedRowIsEditable(AppKit::OutlineView* outline) const;
    void setDrawerOutline(AppKit::OutlineView* outline);
    void setManageOutline(AppKit::OutlineView* outline);
    void reloadOutlines();

private:
    LoopEffectPresetManager();
    void parameterChanged(const void* parameter);
    void presetChanged(const QVariantMap& userInfo);
    const Line* addLine(Line line, const QVariantMap& folder) const;
    void rebuildLines() const;
    void recordPreset(const QVariant& preset);
    bool showFailure(const char* titleKey, const char* messageKey, const QString& name) const;
    void attachOutline(AppKit::OutlineView* outline);
    void reloadOutline(AppKit::OutlineView* outline);
    // The window the sheets go on; null: none (application-modal).
    QWidget* sheetParentWindow() const;
    void endSaveSheet();
    void endEditing(AppKit::OutlineView* outline);

    LoopEffect* m_effect = nullptr;
    QStringList m_factoryPresetArray;
    QVariantMap m_userPresetDict;
    bool m_setInitialPreset = false;
    int m_defaultPresetID = -1;
    bool m_settingPreset = false;
    std::shared_ptr<AudioUnitInfo> m_unitInfo;
    // The form's top-level parts are owned here (a sheet's window holds it only while it is up).
    QPointer<QWidget> m_savePresetPanel;
    QPointer<QLineEdit> m_presetNameField;
    QPointer<QPushButton> m_savePresetButton;
    QPointer<QWidget> m_managePresetPanel;
    QPointer<LoopPresetOutline> m_managePresetOutline;
    QPointer<QPushButton> m_renamePresetButton;
    QPointer<QPushButton> m_removePresetButton;
    QPointer<QWidget> m_presetDrawerContentView;
    QPointer<AppKit::OutlineView> m_drawerPresetOutline;
    QPointer<QPushButton> m_drawerAddPresetButton;
    QPointer<QPushButton> m_drawerRemovePresetButton;
    QPointer<QPushButton> m_applyPresetButton;
    std::unique_ptr<AppKit::ModalSession> m_saveSession;
    std::unique_ptr<AppKit::ModalSession> m_manageSession;
    std::unique_ptr<AppKit::OpenPanel> m_importPanel;
    LoopEffectPresetManagerDelegate* m_delegate = nullptr;
    // The outlines' items, made again at every reload; the first two are the root's lines.
    mutable std::vector<std::unique_ptr<Line>> m_lines;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
