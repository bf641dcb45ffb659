/*
 * Builds a grouped, sorted catalogue of the usable effect units and feeds it to two linked tables
 * and to menus. A build walks the shared unit cache, keeps units that are white-listed or have
 * passed validation, and files them by group key. Selecting a group changes the current category,
 * and row numbers in the effect table are then indexes into that group. Adding an effect resolves
 * the selected row, validates the unit again and hands a new effect to the editor. A stale flag
 * decides whether a reload request rebuilds, so code that changes the set of units has to clear it
 * first.
 */
#include "EffectChooser.h"

#include "AudioUnitInfoManager.h"
#include "EffectTable.h"
#include "EffectUIAssert.h"

#include <Configuration.h>
#include <LocalizedString.h>
#include <LongRunningTask.h>
#include <LoopEffect.h>
#include <OutputBus.h>

#include <AppKit/Application.h>
#include <AppKit/Cell.h>
#include <AppKit/Menu.h>
#include <AppKit/Pasteboard.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreServices/MacMemory.h>
#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedViewModule.h>
#include <XAUUserDict.h>

#include <QAbstractButton>
#include <QMenu>
#include <QMimeData>
#include <QWidget>

#include <chrono>
#include <cmath>

// writeRows() stores a row number under this type, and the effect editor's drop code looks for the
// same type, so both sides have to use this constant.
const QString kEffectChooserDragType = QStringLiteral("Effect Chooser Drag Type");
const QString kDidChangeTrackSelectedNotification = QStringLiteral("Did Change Track Selected");
const QString kEffectChooserHostName = QStringLiteral("Sonavex Pro");

namespace
{

// The white list accepts this manufacturer code whatever the subtype, while the next code is
// accepted for two subtypes only.
constexpr OSType kVardaneEffectsManufacturer = 'KVRO';
constexpr OSType kVardaneManufacturer = 'vrdn';
constexpr double kProgressDelaySeconds = 3.0;

// Returned by reference so that the test setter can replace it. An empty function means the real
// clock, so setting an empty one restores normal timing.
EffectChooser::Clock& progressClock()
{
    static EffectChooser::Clock current;
    return current;
}

double now()
{
    if (progressClock())
        return progressClock()();
    // The steady clock does not jump when the system time is changed, so the elapsed time measured
    // during a build cannot go backwards.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One flag for the whole process, shared by successive choosers: the unit cache is created by the
// first build and reused by later ones.
bool& cacheMade()
{
    static bool made = false;
    return made;
}

// Weak, so the slot does not keep a chooser alive: defaultChooser() gives null once the last owner
// lets go.
std::weak_ptr<EffectChooser>& defaultSlot()
{
    static std::weak_ptr<EffectChooser> chooser;
    return chooser;
}

std::shared_ptr<Foundation::Bundle> effectUIBundle()
{
    return Foundation::Bundle::bundleWithIdentifierOrMain(kEffectUIBundleIdentifier);
}

// The key doubles as the fallback text, so a group without a translation, such as one named after
// a manufacturer, shows its key unchanged.
QString localizedGroup(const QString& key)
{
    return effectUIBundle()->localizedStringForKey(key, key);
}

// Answers the only question the cache asks of a single-unit validation: no progress window.
class DisableAUValProgressPanel : public XAUCacheSearchDelegate
{
public:
    std::optional<bool> xaucacheShouldShowProgressPanel() override { return false; }
};

// Negative, zero or positive like a string comparison. The sort in findEffects() tests for below
// zero, which gives the strict order that std::stable_sort needs.
int compareInfos(const std::shared_ptr<AudioUnitInfo>& a, const std::shared_ptr<AudioUnitInfo>& b)
{
    return a->caseInsensitiveNameCompare(*b);
}

} // namespace

EffectChooserEditor::~EffectChooserEditor() = default;

void EffectChooser::setClockForTesting(Clock replacement)
{
    progressClock() = std::move(replacement);
}

void EffectChooser::forgetSharedCacheForTesting()
{
    cacheMade() = false;
}

std::shared_ptr<EffectChooser> EffectChooser::defaultChooser()
{
    return defaultSlot().lock();
}

// The slot is filled before the first build, so defaultChooser() already answers with this chooser
// while the build runs. A second call replaces the slot even if the earlier chooser is still in
// use.
std::shared_ptr<EffectChooser> EffectChooser::create()
{
    std::shared_ptr<EffectChooser> chooser(new EffectChooser());
    defaultSlot() = chooser;
    chooser->reloadChooserIfNecessary();
    return chooser;
}

EffectChooser::EffectChooser() = default;

// The tables are not owned and hold a bare pointer to this object as data source and delegate, and
// the observers capture it as well. Both links are cut here so that a later repaint or
// notification does not reach a destroyed chooser.
EffectChooser::~EffectChooser()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_categoryTable) {
        m_categoryTable->setDataSource(nullptr);
        m_categoryTable->setDelegate(nullptr);
    }
    if (m_effectTable) {
        m_effectTable->setDataSource(nullptr);
        m_effectTable->setDelegate(nullptr);
    }
}

void EffectChooser::awakeFromNib(AppKit::TableView* categoryTable, AppKit::TableView* effectTable,
    QAbstractButton* addButton, QWidget* splitView, EffectChooserEditor* editor)
{
    m_categoryTable = categoryTable;
    m_effectTable = effectTable;
    m_addEffectButton = addButton;
    m_categoryEffectSplitView = splitView;
    m_editor = editor;
    for (AppKit::TableView* table : { categoryTable, effectTable }) {
        if (!table)
            continue;
        // A table that already has columns keeps them; one is added just for a table that would
        // otherwise have nowhere to show its rows.
        if (table->tableColumns().empty())
            table->addTableColumn(std::make_shared<AppKit::TableColumn>(
                table == categoryTable ? QStringLiteral("Category") : QStringLiteral("Effect")));
        table->setDataSource(this);
        table->setDelegate(this);
    }
    auto* left = dynamic_cast<EffectTable*>(categoryTable);
    auto* right = dynamic_cast<EffectTable*>(effectTable);
    // Tags and the link to the neighbouring table exist only on EffectTable. A plain table view is
    // accepted too and simply goes without them.
    if (left) {
        left->setTag(0);
        left->setOtherTableView(effectTable);
    }
    if (right) {
        right->setTag(1);
        right->setOtherTableView(categoryTable);
        // EffectTable has its own double-click hook, and a plain view falls back to the Qt signal.
        // Just one of the two is connected, so a double-click adds one effect rather than two.
        right->setDoubleAction([this](EffectTable* table) { effectDoubleClick(table); });
    } else if (effectTable) {
        QObject::connect(effectTable, &QAbstractItemView::doubleClicked, effectTable,
            [this, effectTable] { effectDoubleClick(effectTable); });
    }
    if (addButton)
        QObject::connect(addButton, &QAbstractButton::clicked, addButton, [this] { addEffect(); });
    reloadChooserIfNecessary();
    // Guards against registering the observers twice when the views are wired again; with double
    // registration one notification would trigger its handler twice.
    if (!m_observing) {
        m_observing = true;
        auto& center = Foundation::NotificationCenter::defaultCenter();
        center.addObserver(this, AppKit::NSApplicationDidBecomeActiveNotification, nullptr,
            [this](const Foundation::Notification&) { applicationDidBecomeActive(); });
        center.addObserver(this, kDidChangeTrackSelectedNotification, nullptr,
            [this](const Foundation::Notification&) { trackSelectionDidChange(); });
        center.addObserver(this, DEZedWindowControllerDidSetDocumentNotification, nullptr,
            [this](const Foundation::Notification&) { trackSelectionDidChange(); });
    }
    // The button starts in the editor's own enabled state. Later selection changes narrow it
    // further in selectionDidChange().
    if (editor)
        setCanAddEffects(editor->isEnabled());
    resizeSplitViewSubviews();
}

void EffectChooser::reloadChooserIfNecessary()
{
    if (m_dataUpToDate)
        return;
    // Set before the build, so a reload request that arrives while findEffects() runs its modal
    // session returns at once instead of starting a second build.
    m_dataUpToDate = true;
    findEffects();
    reloadTables();
}

void EffectChooser::reloadTables()
{
    if (m_categoryTable)
        m_categoryTable->reloadData();
    if (m_effectTable)
        m_effectTable->reloadData();
}

// Marks the catalogue stale without rebuilding. The cost of a build is put off until the next call
// of reloadChooserIfNecessary(), for instance from a track selection change.
void EffectChooser::applicationDidBecomeActive()
{
    m_dataUpToDate = false;
}

void EffectChooser::trackSelectionDidChange()
{
    m_dataUpToDate = false;
    reloadChooserIfNecessary();
}

// Picks one of three kinds of key: an effect category for the built-in units and for the platform
// maker's white-listed ones, "Mac OS" for that maker's other units, and the manufacturer's own
// name for the rest. The result is a lookup key; translation happens when it is displayed.
QString EffectChooser::groupKeyForInfo(const AudioUnitInfo& info)
{
    const QString manufacturer = info.manufacturer();
    const OSType subtype = info.component().componentSubType;
    if (manufacturer == QLatin1String("Vardane")) {
        if (subtype == 'atft' || subtype == 'nrvb'
            || info.component().componentManufacturer == kVardaneEffectsManufacturer)
            return effectCategoryKey(info.category());
        return QStringLiteral("Mac OS");
    }
    if (manufacturer == QLatin1String("Emvoro"))
        return effectCategoryKey(info.category());
    return manufacturer;
}

// Units that are accepted without having passed validation. findEffects() leaves them out of the
// pending validation, and canInstantiateEffect() returns true for them without a new run.
bool EffectChooser::isAudioUnitWhiteListed(const XAUPlugInInfo& unit)
{
    const OSType maker = unit.manufacturerID(), subtype = unit.subTypeID();
    return maker == kVardaneEffectsManufacturer
        || (maker == kVardaneManufacturer && (subtype == 'nrvb' || subtype == 'atft'));
}

bool EffectChooser::validAUEffect(const XAUPlugInInfo& unit)
{
    return isAudioUnitWhiteListed(unit) || unit.hasPassedAuval();
}

void EffectChooser::findEffects()
{
    // The flag is set before the attempt, so a cache that could not be created is not tried again
    // by later builds. In the mask only the type is given; the zero subtype and manufacturer match
    // whatever effect units exist.
    if (!cacheMade()) {
        cacheMade() = true;
        const ComponentDescription mask { kAudioUnitType_Effect, 0, 0, 0, 0 };
        if (auto cache
            = XAUCache::newSharedAUCache(QString(), kEffectChooserHostName, true, &mask, 1, this)) {
            std::vector<std::shared_ptr<XAUPlugInInfo>> pending;
            for (const auto& unit : cache->audioUnits())
                if (!isAudioUnitWhiteListed(*unit))
                    pending.push_back(unit);
            cache->performPendingValidationAndPropertyUpdatesForAudioUnits(pending, nullptr);
        }
    }
    // Taken after the cache has been created and its units validated, so that time does not count
    // towards the three seconds before the progress window.
    const double start = now();
    // Without a configuration the build stops before clearing anything, and the previous catalogue
    // stays in place. Past this point the lists are emptied, so a missing cache or manager leaves
    // an empty chooser.
    if (!EFFECTUI_REQUIRE(Configuration::configuration(), "configuration"))
        return;
    m_availableEffects.clear();
    m_sortedCategoryKeys.clear();
    m_lastProgressMessage.clear();
    const auto cache = XAUCache::sharedAUCache();
    AudioUnitInfoManager* manager = AudioUnitInfoManager::manager().get();
    if (!cache || !manager)
        return;
    std::shared_ptr<LongRunningTask> task;
    const unsigned count = cache->numAudioUnits();
    for (unsigned i = 0; i < count; ++i) {
        const auto unit = cache->audioUnitAtIndex(i);
        if (unit && (isAudioUnitWhiteListed(*unit) || validAUEffect(*unit))) {
            Component component = unit->component();
            ComponentDescription description {};
            Handle name = NewHandle(255);
            const bool described = EFFECTUI_REQUIRE(component, "comp should not be nil")
                && EFFECTUI_REQUIRE(
                    GetComponentInfo(component, &description, name, nullptr, nullptr) == noErr,
                    "GetComponentInfo should not fail");
            QString componentName;
            // The component name comes back as a Pascal string: the first byte is the length and
            // the text follows. Bytes 3, 'A', 'B', 'C' give "ABC". The cast to unsigned char keeps
            // lengths above 127 from turning negative.
            if (name && GetHandleSize(name) > 0)
                componentName = QString::fromUtf8(*name + 1, qsizetype(static_cast<unsigned char>(**name)));
            DisposeHandle(name);
            const auto info = described ? manager->infoForComponent(component, description) : nullptr;
            if (task) {
                // Shows the position as a count from one: the unit at index 4 of 10 reads "5/10".
                // The text is kept so that lastProgressMessage() can report it.
                m_lastProgressMessage
                    = QStringLiteral("%1                %2/%3").arg(componentName).arg(i + 1).arg(count);
                task->setMessage(m_lastProgressMessage);
            }
            // A unit is listed if it can process two or six channels. Whether it suits a
            // particular output bus is decided later, when its cell is drawn.
            if (info && (info->canProcessChannels(2) || info->canProcessChannels(6)))
                m_availableEffects[groupKeyForInfo(*info)].push_back(info);
        }
        const float fraction = float(i + 1) / float(count);
        // The window appears only when the loop has run for more than three seconds, so a quick
        // build shows none. The check follows the unit's work, so unit names appear in the message
        // from the next accepted unit on.
        if (!task && now() - start > kProgressDelaySeconds) {
            task = LongRunningTask::taskWithMessage(LocalizedString::forKeyFromBundleForClass(
                                                        QStringLiteral("EFFECTS"), kEffectUIBundleIdentifier),
                nullptr);
            task->setAllowCancel(false);
            task->setMinFractionCompleteToAvoidDialog(1.0f);
            task->setFractionComplete(0.01f);
            task->setAllowUI(true);
            task->begin();
            task->runModalSession();
            m_lastProgressMessage = task->message();
        } else if (task) {
            // The fraction counts units passed, including skipped ones: after index 4 of 10 it is
            // 0.5. The modal session is run once per unit to let the window update during the
            // loop.
            task->setFractionComplete(fraction);
            task->runModalSession();
        }
    }
    for (auto& [key, infos] : m_availableEffects) {
        m_sortedCategoryKeys << key;
        // Stable, so units whose names compare equal keep the order in which the cache listed
        // them.
        std::stable_sort(
            infos.begin(), infos.end(), [](const auto& a, const auto& b) { return compareInfos(a, b) < 0; });
    }
    // The map is ordered by plain string comparison; the table and the menus need the category
    // order instead, so the keys are sorted separately.
    std::stable_sort(m_sortedCategoryKeys.begin(), m_sortedCategoryKeys.end(),
        [](const QString& a, const QString& b) { return effectCategoryCompare(a, b) < 0; });
    if (task)
        task->end();
}

std::vector<std::shared_ptr<AudioUnitInfo>> EffectChooser::audioUnitInfosForCategory(
    const QString& category) const
{
    const auto found = m_availableEffects.find(category);
    return found == m_availableEffects.end() ? std::vector<std::shared_ptr<AudioUnitInfo>>() : found->second;
}

// Reads the row within the current category, so the same number means another unit once the
// category changes. A negative row, a row past the end or an unknown category gives null.
std::shared_ptr<AudioUnitInfo> EffectChooser::audioUnitInfoForRow(int row) const
{
    const auto found = m_availableEffects.find(m_currentCategory);
    if (found == m_availableEffects.end() || row < 0 || size_t(row) >= found->second.size())
        return nullptr;
    return found->second[size_t(row)];
}

// Accepts the full name or, for names beginning with "AU", a matching ending: "Delay" finds
// "AUDelay". Groups are searched in the map's key order and the first match wins, so an exact name
// in a later group does not take precedence.
std::shared_ptr<AudioUnitInfo> EffectChooser::audioUnitInfoForName(
    const QString& name, const QString& manufacturer) const
{
    for (const auto& [key, infos] : m_availableEffects)
        for (const auto& info : infos) {
            const bool named = info->name() == name
                || (info->name().startsWith(QLatin1String("AU")) && info->name().endsWith(name));
            if (named && (manufacturer.isEmpty() || info->manufacturer() == manufacturer))
                return info;
        }
    return nullptr;
}

std::shared_ptr<AudioUnitInfo> EffectChooser::audioUnitInfoForEffect(const LoopEffect& effect) const
{
    const ComponentDescription d = effect.componentDescription();
    for (const auto& [key, infos] : m_availableEffects)
        for (const auto& info : infos) {
            const ComponentDescription& c = info->component();
            // Type, subtype and manufacturer identify a unit. The flag fields of the description
            // are left out, so a difference there does not prevent a match.
            if (c.componentType == d.componentType && c.componentSubType == d.componentSubType
                && c.componentManufacturer == d.componentManufacturer)
                return info;
        }
    return nullptr;
}

void EffectChooser::setCanAddEffects(bool canAdd)
{
    m_canAddEffects = canAdd;
    if (m_addEffectButton)
        m_addEffectButton->setEnabled(canAdd);
}

// Checks the conditions itself because a double-click arrives here without passing through the
// button, whose disabled state would otherwise have stopped it.
void EffectChooser::addEffect()
{
    if (!m_canAddEffects || !m_effectTable || m_effectTable->selectedRow() < 0)
        return;
    const auto info = audioUnitInfoForRow(m_effectTable->selectedRow());
    if (!info)
        return;
    auto effect = std::make_shared<LoopEffect>(info->displayName(), info->component());
    // Validation comes first, so the editor does not receive an effect whose unit failed. Index -1
    // appends, and the final argument asks for the duplicate check.
    if (canInstantiateEffect(*effect) && m_editor)
        m_editor->addEffect(effect, info, -1, true);
}

void EffectChooser::effectDoubleClick(AppKit::TableView* sender)
{
    if (sender)
        addEffect();
}

// Forgets the unit's recorded results, validates it again and reads the new statuses. The
// validation call has to finish before it returns, since its results are read on the next line and
// its delegate is a local object.
bool EffectChooser::canInstantiateEffect(const LoopEffect& effect)
{
    const ComponentDescription d = effect.componentDescription();
    const auto cache = XAUCache::sharedAUCache();
    const auto unit = cache
        ? cache->audioUnitWithType(d.componentType, d.componentSubType, d.componentManufacturer)
        : nullptr;
    // Subtype 'nzfr' is refused in xaucacheShouldManageFoundAudioUnit(), so it is expected to be
    // absent from the cache and is accepted here. Other units that the cache does not know are
    // rejected.
    if (!unit)
        return d.componentManufacturer == kVardaneManufacturer && d.componentSubType == 'nzfr';
    if (isAudioUnitWhiteListed(*unit))
        return true;
    // Statuses, crash mark, properties, disabled flags and user dictionary are reset together, so
    // the answer below reflects the run started here and not an earlier one.
    unit->setValueForKey(0, QStringLiteral("auvalStatus"));
    unit->setValueForKey(0, QStringLiteral("propertiesStatus"));
    unit->setValueForKey(QVariant(), QStringLiteral("privPropCrashReported"));
    unit->setPropertiesInfo(nullptr);
    unit->setDisabled(false);
    unit->setDisabledForRemote(false);
    if (const auto dictionary = unit->userDictionary())
        dictionary->removeAllObjects();
    DisableAUValProgressPanel quiet;
    cache->performPendingValidationAndPropertyUpdatesForAudioUnits({ unit }, &quiet);
    return unit->propertiesStatus() == 1 && unit->auvalStatus() == 1;
}

// A send has no unit that could be missing. For other effects the component has to be found and
// described first, and then its group has to be in the catalogue with at least one unit.
// Manufacturer "Other" is accepted before the group test.
bool EffectChooser::effectIsMissing(const LoopEffect& effect)
{
    if (effect.isSend())
        return false;
    ComponentDescription looking = effect.componentDescription();
    Component component = FindNextComponent(nullptr, &looking);
    if (!component)
        return true;
    // The manager describes the component found on this system; without a manager or a description
    // the effect counts as missing.
    AudioUnitInfoManager* manager = AudioUnitInfoManager::manager().get();
    const auto info = manager ? manager->infoForComponent(component, effect.componentDescription()) : nullptr;
    if (!info)
        return true;
    if (info->manufacturer() == QLatin1String("Other"))
        return false;
    QString key;
    const OSType subtype = info->component().componentSubType;
    if (info->manufacturer() == QLatin1String("Emvoro"))
        key = effectCategoryKey(info->category());
    else if (info->manufacturer() == QLatin1String("Vardane"))
        key = subtype == 'atft' || subtype == 'nrvb' ? effectCategoryKey(info->category())
                                                     : QStringLiteral("Mac OS");
    else
        key = info->manufacturer();
    const auto group = m_availableEffects.find(key);
    return group == m_availableEffects.end() || group->second.empty();
}

void EffectChooser::addEffectsCategoryToMenu(
    QMenu* menu, const MenuAction& action, const QString& category, bool realtime)
{
    // The row is negative for a key that is not an effect category, such as a manufacturer's name.
    // In the offline menu such groups stay, while categories not marked as offline are dropped.
    const std::int32_t row = effectCategoryRow(category);
    if (!realtime && row >= 0 && !effectCategoryIsOffline(row))
        return;
    const QString title = row >= 0 ? localizedGroup(category) : category;
    QAction* item = AppKit::addMenuItem(menu, title);
    auto* submenu = new QMenu(title, menu);
    AppKit::setSubmenu(item, submenu);
    for (const auto& info : audioUnitInfosForCategory(category)) {
        const ComponentDescription& d = info->component();
        if (!realtime && d.componentManufacturer == kVardaneEffectsManufacturer && d.componentSubType == 249)
            continue;
        QAction* unitItem = AppKit::addMenuItem(submenu, info->displayName());
        unitItem->setData(QVariant::fromValue<Foundation::ObjectRef>(info));
        // The lambda holds its own reference to the unit, so the menu item still works if a
        // rebuild replaces the catalogue while the menu exists.
        QObject::connect(unitItem, &QAction::triggered, unitItem, [action, info] {
            if (action)
                action(info);
        });
    }
}

void EffectChooser::addStandardEffectsMenusToMenu(QMenu* menu, const MenuAction& action, bool realtime)
{
    for (const QString& category : categories())
        addEffectsCategoryToMenu(menu, action, category, realtime);
    // The separator goes in at a fixed position, and items already in the menu count towards it. A
    // realtime menu with 20 items gets it after the first 13; a menu with fewer than 13 gets none.
    const int separatorIndex = realtime ? 13 : 12;
    if (menu->actions().size() >= separatorIndex) {
        auto* separator = new QAction(menu);
        separator->setSeparator(true);
        AppKit::insertMenuItem(menu, separator, separatorIndex);
    }
}

// Keeps units out of the cache altogether: those that are not effects, two manufacturers and two
// subtypes of the platform maker. A unit refused here cannot appear in findEffects().
std::optional<bool> EffectChooser::xaucacheShouldManageFoundAudioUnit(XAUPlugInInfo& unit)
{
    if (!EFFECTUI_REQUIRE(unit.typeID() == kAudioUnitType_Effect,
            "Sonavex Pro does not support audio units whose type is not 'aufx'"))
        return false;
    const OSType maker = unit.manufacturerID(), subtype = unit.subTypeID();
    if (maker == 'gnt!' || maker == 'gnt~')
        return false;
    if (maker == kVardaneManufacturer && (subtype == 'nzfr' || subtype == 'nsnd'))
        return false;
    return true;
}

int EffectChooser::numberOfRowsInTableView(AppKit::TableView* table)
{
    if (table && table == m_categoryTable)
        return int(m_sortedCategoryKeys.size());
    if (table && table == m_effectTable)
        return int(audioUnitInfosForCategory(m_currentCategory).size());
    return 0;
}

// The category table's value is the untranslated key; willDisplayCell() puts the translated text
// into the cell.
QVariant EffectChooser::objectValueForTableColumn(AppKit::TableView* table, AppKit::TableColumn*, int row)
{
    if (table && table == m_categoryTable)
        return row >= 0 && row < m_sortedCategoryKeys.size() ? QVariant(m_sortedCategoryKeys[row])
                                                             : QVariant();
    if (table && table == m_effectTable) {
        const auto info = audioUnitInfoForRow(row);
        return info ? QVariant(info->displayName()) : QVariant();
    }
    return {};
}

void EffectChooser::willDisplayCell(
    AppKit::TableView* table, AppKit::Cell& cell, AppKit::TableColumn*, int row)
{
    if (table && table == m_categoryTable) {
        if (row >= 0 && row < m_sortedCategoryKeys.size())
            cell.setStringValue(localizedGroup(m_sortedCategoryKeys[row]));
        return;
    }
    if (!table || table != m_effectTable)
        return;
    bool enabled = true;
    // Units are greyed out only if the editor's current row is an output bus, because the bus
    // fixes the channel count they must handle. With another kind of row, or none, they stay
    // enabled.
    const auto current = m_editor ? m_editor->currentRow() : nullptr;
    if (auto* bus = dynamic_cast<OutputBus*>(current.get())) {
        const auto info = audioUnitInfoForRow(row);
        enabled = info && info->canProcessChannelsMultipleHosted(bus->numberOfChannels());
    }
    cell.setEnabled(enabled);
}

// Switches the category as a side effect of allowing the selection, before the effect table
// reloads, because that table's row count and values are read from the current category. The
// selection itself is not refused.
bool EffectChooser::shouldSelectRow(AppKit::TableView* table, int row)
{
    if (table && table == m_categoryTable && row >= 0 && row < m_sortedCategoryKeys.size()) {
        setCurrentCategory(m_sortedCategoryKeys[row]);
        if (m_effectTable)
            m_effectTable->reloadData();
    }
    return true;
}

bool EffectChooser::writeRows(AppKit::TableView* table, const std::vector<int>& rows, QMimeData* data)
{
    if (!table || table != m_effectTable || rows.empty() || !data)
        return false;
    // Only the first dragged row travels, as a property list with the key "Row". It is an index
    // into the current category, so the receiver has to resolve it while that category is still
    // chosen.
    const QVariantMap plist { { QStringLiteral("Row"), rows.front() } };
    CFScoped<CFTypeRef> value(Foundation::createCFValue(plist));
    CFScoped<CFDataRef> bytes(CFPropertyListCreateData(
        kCFAllocatorDefault, value.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    data->setData(
        AppKit::MIMETypeForPasteboardType(kEffectChooserDragType), Foundation::toQByteArray(bytes.get()));
    return true;
}

void EffectChooser::selectionDidChange(AppKit::TableView*)
{
    if (!m_addEffectButton)
        return;
    // Runs for both tables but looks at the effect table alone. The button needs a selected
    // effect, an editor with a current row and permission to add.
    const bool enabled = m_effectTable && m_effectTable->numberOfSelectedRows() > 0 && m_editor
        && m_editor->currentRow() && m_canAddEffects;
    m_addEffectButton->setEnabled(enabled);
}

void EffectChooser::resizeSplitViewSubviews()
{
    if (!m_categoryEffectSplitView || !m_categoryTable || !m_effectTable)
        return;
    // Splits the width in half with a one-pixel gap. For a width of 401 starting at 0, the left
    // part rounds to 201 and the right part starts at 202 with 199, which fills the view exactly.
    const QRect bounds = m_categoryEffectSplitView->rect();
    const int left = int(std::lround(bounds.width() * 0.5 + bounds.x()));
    const int height = bounds.y() + bounds.height();
    // A table may sit directly in the split view or inside a scroll view; the widget to resize is
    // the one that is the split view's child.
    auto scrollViewOf = [this](QWidget* table) {
        return table->parentWidget() == m_categoryEffectSplitView ? table : table->parentWidget();
    };
    scrollViewOf(m_categoryTable)->setGeometry(0, 0, left, height);
    scrollViewOf(m_effectTable)->setGeometry(left + 1, 0, bounds.width() - left - 1, height);
}
