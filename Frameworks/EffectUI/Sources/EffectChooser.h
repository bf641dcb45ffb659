#pragma once
// EffectChooser: the browser of effect units beside the effect editor: a table of groups
// (categories, the platform's own units, manufacturers) and a table of the chosen group's units,
// adding the chosen one to the editor's current row by button, double-click, Return or drag. The
// only part of the program that talks to the unit cache: the first build creates the cache for
// this host and validates its pending units. Main thread.

#include "AudioUnitInfo.h"

#include <AppKit/TableView.h>
#include <Foundation/Object.h>
#include <XAUCache.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class LoopEffect;
class LoopRow;
class QAbstractButton;
class QMenu;
class QWidget;

extern const QString kEffectChooserDragType;
extern const QString kDidChangeTrackSelectedNotification;
// The host name the unit cache keeps this program's choices under.
extern const QString kEffectChooserHostName;

// What the chooser asks of the effect editor it serves.
class EffectChooserEditor
{
public:
    virtual ~EffectChooserEditor();
    // The row effects are added to; null when none.
    virtual std::shared_ptr<LoopRow> currentRow() = 0;
    // index -1 appends.
    virtual void addEffect(const std::shared_ptr<LoopEffect>& effect,
        const std::shared_ptr<AudioUnitInfo>& info, int index, bool checkForDuplicates)
        = 0;
    virtual bool isEnabled() const { return true; }
};

class EffectChooser : public Foundation::Object,
                      public XAUCacheSearchDelegate,
                      public AppKit::TableDataSource,
                      public AppKit::TableDelegate
{
public:
    // Seconds since an arbitrary start; replaceable so that tests need not wait for the progress.
    using Clock = std::function<double()>;
    static void setClockForTesting(Clock clock);
    // Tests only: the next build creates the unit cache again.
    static void forgetSharedCacheForTesting();

    // The last chooser made, or null.
    static std::shared_ptr<EffectChooser> defaultChooser();
    static std::shared_ptr<EffectChooser> create();
    ~EffectChooser() override;

    // Wires the views the editor's window holds (not owned) and starts observing; any may be null.
    void awakeFromNib(AppKit::TableView* categoryTable, AppKit::TableView* effectTable,
        QAbstractButton* addButton, QWidget* splitView, EffectChooserEditor* editor);

    void reloadChooserIfNecessary();
    void findEffects();
    void markNeedsReload() { m_dataUpToDate = false; }

    const QStringList& categories() const { return m_sortedCategoryKeys; }
    const QString& currentCategory() const { return m_currentCategory; }
    void setCurrentCategory(const QString& category) { m_currentCategory = category; }
    std::vector<std::shared_ptr<AudioUnitInfo>> audioUnitInfosForCategory(const QString& category) const;
    std::shared_ptr<AudioUnitInfo> audioUnitInfoForRow(int row) const;
    // manufacturer empty: any.
    std::shared_ptr<AudioUnitInfo> audioUnitInfoForName(
        const QString& name, const QString& manufacturer) const;
    std::shared_ptr<AudioUnitInfo> audioUnitInfoForEffect(const LoopEffect& effect) const;

    bool canAddEffects() const { return m_canAddEffects; }
    void setCanAddEffects(bool canAdd);
    void addEffect();
    void effectDoubleClick(AppKit::TableView* sender);
    // Validates the effect's unit again (unless white-listed) and answers whether it passed.
    bool canInstantiateEffect(const LoopEffect& effect);

    static bool isAudioUnitWhiteListed(const XAUPlugInInfo& unit);
    static bool validAUEffect(const XAUPlugInInfo& unit);
    bool effectIsMissing(const LoopEffect& effect);
    bool unitIsStereoInAndOut() const { return true; }

    // Adds a submenu per group; a chosen item calls action with its unit.
    using MenuAction = std::function<void(const std::shared_ptr<AudioUnitInfo>&)>;
    void addStandardEffectsMenusToMenu(QMenu* menu, const MenuAction& action, bool realtime);
    void addEffectsCategoryToMenu(
        QMenu* menu, const MenuAction& action, const QString& category, bool realtime);

    // ---- unit cache delegate
    std::optional<bool> xaucacheShouldManageFoundAudioUnit(XAUPlugInInfo& unit) override;
    std::optional<bool> xaucacheRetryPropertyCrashedAudioUnit(XAUPlugInInfo&) override { return false; }

    // ---- both tables
    int numberOfRowsInTableView(AppKit::TableView* table) override;
    QVariant objectValueForTableColumn(
        AppKit::TableView* table, AppKit::TableColumn* column, int row) override;
    void willDisplayCell(
        AppKit::TableView* table, AppKit::Cell& cell, AppKit::TableColumn* column, int row) override;
    bool shouldSelectRow(AppKit::TableView* table, int row) override;
    bool writeRows(AppKit::TableView* table, const std::vector<int>& rows, QMimeData* data) override;
    void selectionDidChange(AppKit::TableView* table) override;
    // Lays the two tables side by side in the split view.
    void resizeSplitViewSubviews();

    // The group key of a usable unit.
    static QString groupKeyForInfo(const AudioUnitInfo& info);
    // While the build runs, what its progress task showed last (empty when none was shown).
    const QString& lastProgressMessage() const { return m_lastProgressMessage; }

private:
    EffectChooser();
    void applicationDidBecomeActive();
    void trackSelectionDidChange();
    void reloadTables();

    AppKit::TableView* m_categoryTable = nullptr;
    AppKit::TableView* m_effectTable = nullptr;
    QAbstractButton* m_addEffectButton = nullptr;
    QWidget* m_categoryEffectSplitView = nullptr;
    EffectChooserEditor* m_editor = nullptr;
    std::map<QString, std::vector<std::shared_ptr<AudioUnitInfo>>> m_availableEffects;
    QString m_currentCategory;
    QStringList m_sortedCategoryKeys;
    bool m_dataUpToDate = false;
    bool m_canAddEffects = true;
    bool m_observing = false;
    QString m_lastProgressMessage;
};
