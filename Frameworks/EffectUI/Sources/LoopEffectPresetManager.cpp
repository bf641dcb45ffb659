/*
 * Finds the presets of one audio unit effect, applies, saves, renames and deletes them, and feeds
 * them to a drawer outline and a manage outline. A preset travels as a QVariant: a number picks a
 * factory preset, a string is a file's path, and -1 means none. setEffect collects factory names
 * and user files, from which rebuildLines makes the outline items. A choice passes through
 * setCurrentPreset, which loads the unit, copies the unit's values into the model and then records
 * the choice. While that runs, m_settingPreset makes notifications that call back into it do
 * nothing.
 */
#include "LoopEffectPresetManager.h"

#include "EffectUILocalized.h"

#include "AudioUnitInfo.h"
#include "AudioUnitInfoManager.h"
#include "LoopPresetOutline.h"
#include "PropertyListFile.h"

#include <CStringBridge.h>
#include <CoreFoundation/RegularFile.h>
#include <FileSpecification.h>
#include <LocalizedString.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <StringUtilities.h>

#include <AppKit/Alert.h>
#include <AppKit/ModalSession.h>
#include <AppKit/OpenPanel.h>
#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/UniqueName.h>
#include <CoreFoundation/XDGFolders.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>
#include <Tessakit/DEZedViewModule.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

const QString kDidChangeEffectPresetNotification = QStringLiteral("Did Change Effect Preset");

namespace
{

const QString kPresetExtension = QStringLiteral("aupreset");
const QString kPstExtension = QStringLiteral("pst");
// The starting folder has depth 0, so folders down to depth 16 are read and a deeper one is listed
// as empty. This also ends the descent when a linked folder leads back to one of its parents.
constexpr int kMaxFolderDepth = 16;
// The parameter identifier that tells listeners every parameter changed.
constexpr AudioUnitParameterID kAnyParameter = 0xFFFFFFFF;

// A local static is made on first use, so it is ready whatever order other static objects start
// in. It stays empty until setPresetFoldersForTesting fills it.
std::optional<PresetFolders>& foldersOverride()
{
    static std::optional<PresetFolders> folders;
    return folders;
}

// Tests the stored type and not whether the value converts: QVariant would turn the string "12"
// into 12, and a path must not be mistaken for a factory number.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// An invalid QVariant is not "no preset" here. It is a separate state, left behind by
// setPresetData and removePreset, and parameterChanged still turns it into -1.
bool isNoPreset(const QVariant& v)
{
    return isNumber(v) && v.toLongLong() == -1;
}

// The text passes as a null-terminated string, so a null character inside it would cut it short.
// fileInFolder and isTypedFileName refuse such names beforehand.
rurize::CStringRef coreString(const QString& text)
{
    return rurize::CStringRef(new rurize::CString(text.toUtf8().constData(), kCFStringEncodingUTF8));
}

// A name from a plug-in as one folder name: never a separator, never "." or "..".
QString folderNameFromPlugIn(QString name)
{
    // "A/B" becomes "A_B" and ".." becomes "_..", so the result adds one level below its parent
    // folder and cannot climb out of it. An empty name stays empty.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.prepend(QLatin1Char('_'));
    return name;
}

// A name the user typed: refused when it is not one file name.
bool isTypedFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The file name inside folder, as one path component; empty when it cannot be one.
QString fileInFolder(const QString& folder, const QString& name)
{
    // An empty folder gives an empty result, so a failure in one step carries through nested calls
    // and callers need to test just the last path. "." and ".." are not refused here: callers pass
    // names through folderNameFromPlugIn or add an extension first.
    if (folder.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    try {
        const CURLRef folderURL(new CURL(coreString(folder), CURL::kPOSIXPathStyle, true));
        const CURLRef file = rurize::createFileURLInFolder(folderURL, coreString(name));
        return NSStringFromCStringRef(file->getPath(CURL::kPOSIXPathStyle));
    } catch (const rurize::CException&) {
        // A path that cannot be made into a URL counts as an ordinary failure, so callers see an
        // empty string and no exception.
        return {};
    }
}

QString localized(const char* key)
{
    return effectUILocalized(key);
}

// The unit's preset property that names the present preset: the present one when the unit
// answers it, else the current one.
AudioUnitPropertyID presentPresetProperty(AudioUnit unit)
{
    // Support is found by reading the property once and dropping the answer. The setters call this
    // right before they write, so that they use the property this unit knows.
    AUPreset preset {};
    UInt32 size = sizeof preset;
    if (AudioUnitGetProperty(
            unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &preset, &size)
        == noErr) {
        // The name comes back owned by the caller and has to be released even though just the
        // status matters here.
        if (preset.presetName)
            CFRelease(preset.presetName);
        return kAudioUnitProperty_PresentPreset;
    }
    return kAudioUnitProperty_CurrentPreset;
}

// Asks for the present preset first and then for the current one, the same preference as
// presentPresetProperty. The result is empty only when the unit answers neither.
std::optional<int> presentPresetNumber(AudioUnit unit)
{
    for (AudioUnitPropertyID id : { kAudioUnitProperty_PresentPreset, kAudioUnitProperty_CurrentPreset }) {
        AUPreset preset {};
        UInt32 size = sizeof preset;
        if (AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &preset, &size) == noErr) {
            if (preset.presetName)
                CFRelease(preset.presetName);
            return preset.presetNumber;
        }
    }
    return std::nullopt;
}

std::optional<QVariantMap> readClassInfo(AudioUnit unit)
{
    CFPropertyListRef info = nullptr;
    UInt32 size = sizeof info;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size)
            != noErr
        || !info)
        return std::nullopt;
    // The unit hands over ownership of the property list. Taking it before the type check releases
    // it on the early return as well.
    CFScoped<CFPropertyListRef> owned(info);
    if (CFGetTypeID(info) != CFDictionaryGetTypeID())
        return std::nullopt;
    return Foundation::toQVariantMap(static_cast<CFDictionaryRef>(info));
}

bool codesMatch(const QVariantMap& plist, const ComponentDescription& d)
{
    auto code = [&](const char* key) -> std::optional<quint32> {
        const QVariant v = plist.value(QLatin1String(key));
        if (!isNumber(v))
            return std::nullopt;
        // Four-character codes may be stored as signed or unsigned numbers. Narrowing to 32 bits
        // makes both agree: -2 and 4294967294 each become 0xFFFFFFFE.
        return quint32(v.toLongLong());
    };
    // A missing or non-numeric code is an empty optional, which equals no component code, so an
    // incomplete plist never matches.
    return code("type") == d.componentType && code("subtype") == d.componentSubType
        && code("manufacturer") == d.componentManufacturer;
}

bool makeFolder(const QString& path)
{
    // mkpath also succeeds when the folder is already there, so calling this again for an existing
    // folder does no harm. An empty path is refused first.
    return !path.isEmpty() && QDir().mkpath(path) && QFileInfo(path).isDir();
}

bool isWritableFolder(const QString& path)
{
    // Adding an entry to a folder needs both write and search permission, hence the two flags
    // together.
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

// Moves a file within its folder without replacing another.
bool moveWithoutReplacing(const QString& from, const QString& to)
{
    // The kernel checks for the target and renames in one step, so a file that appears at the last
    // moment is not overwritten. The call fails when the target exists, and also on file systems
    // that do not support the flag.
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
               QFile::encodeName(to).constData(), RENAME_NOREPLACE)
        == 0;
}

} // namespace

LoopEffectPresetManagerDelegate::~LoopEffectPresetManagerDelegate() = default;

PresetManagerEditor::~PresetManagerEditor() = default;

std::shared_ptr<PresetManagerEditor> PresetManagerEditor::effectEditor()
{
    // The cast gives null when the module is of another type, so callers test the result before
    // using it.
    return std::dynamic_pointer_cast<PresetManagerEditor>(
        DEZedViewModule::moduleWithIdentifier(QStringLiteral("EffectEditor")));
}

PresetFolders LoopEffectPresetManager::presetFolders()
{
    // A test override replaces all five folders at once; the real ones are not mixed in.
    if (foldersOverride())
        return *foldersOverride();
    const QString data = QString::fromStdString(xdg::dataHome()) + QStringLiteral("/loopwright");
    // The installation's share/loopwright, where this library's bundle lives.
    QString share;
    // The parent of the bundle's folder is the share folder: a bundle at
    // /opt/share/loopwright/X.bundle gives /opt/share/loopwright. Without the bundle both paths
    // built from it stay empty, and unitFolder then yields no folder to search.
    if (const auto bundle = Foundation::Bundle::bundleWithIdentifier(kEffectUIBundleIdentifier))
        share = QFileInfo(bundle->bundlePath()).absolutePath();
    return { data + QStringLiteral("/Audio/Presets"), data + QStringLiteral("/Cadentia/Plug-In Settings"),
        share.isEmpty() ? QString() : share + QStringLiteral("/Plug-In Settings"),
        share.isEmpty() ? QString() : share + QStringLiteral("/Audio/Presets"),
        QStringLiteral("/usr/local/share/loopwright/Audio/Presets") };
}

void LoopEffectPresetManager::setPresetFoldersForTesting(std::optional<PresetFolders> folders)
{
    // Passing an empty optional brings the real folders back. Managers that already exist keep
    // their lists until they search again.
    foldersOverride() = std::move(folders);
}

// The observer needs a weak pointer to the manager, which exists only once a shared pointer owns
// it, so registration happens here and not in the constructor. Holding it weakly keeps the
// notification center from prolonging the manager's life.
std::shared_ptr<LoopEffectPresetManager> LoopEffectPresetManager::create()
{
    std::shared_ptr<LoopEffectPresetManager> manager(new LoopEffectPresetManager());
    std::weak_ptr<LoopEffectPresetManager> weak = manager;
    // No sender is named, so changes to parameters of other effects arrive too. The callback
    // compares the parameter's owner with m_effect and drops the rest.
    Foundation::NotificationCenter::defaultCenter().addObserver(manager.get(),
        kDidChangeEffectParameterNotification, nullptr, [weak](const Foundation::Notification& n) {
            // Decided on the poster's thread, while the parameter is sure to live.
            const auto manager = weak.lock();
            if (!manager || !n.object())
                return;
            const auto* parameter = static_cast<const LoopParameter*>(n.object());
            const std::shared_ptr<LoopEffect> owner = parameter->effect();
            if (!owner || owner.get() != manager->m_effect)
                return;
            if (Foundation::isMainThread()) {
                manager->parameterChanged(parameter);
                return;
            }
            // The parameter may be gone by the time this runs. That does not matter, because
            // parameterChanged never reads its argument; the manager itself is looked up again
            // through the weak pointer.
            Foundation::runOnMainThread(
                [weak, parameter] {
                    if (const auto alive = weak.lock())
                        alive->parameterChanged(parameter);
                },
                false);
        });
    return manager;
}

LoopEffectPresetManager::LoopEffectPresetManager() = default;

LoopEffectPresetManager::~LoopEffectPresetManager()
{
    // Observers go first, so that no notification reaches a manager whose panels and outlines are
    // half taken down.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_importPanel.reset();
    m_saveSession.reset();
    m_manageSession.reset();
    for (AppKit::OutlineView* outline :
        { m_drawerPresetOutline.data(), static_cast<AppKit::OutlineView*>(m_managePresetOutline.data()) }) {
        if (!outline)
            continue;
        // The outlines may outlive the manager and hold plain pointers to it as data source and
        // delegate. Left in place, the next redraw would call into a destroyed object.
        outline->setDataSource(nullptr);
        outline->setDelegate(nullptr);
        if (auto* presets = dynamic_cast<LoopPresetOutline*>(outline))
            presets->setPresetManager(nullptr);
    }
    delete m_savePresetPanel.data();
    delete m_managePresetPanel.data();
    // A host that took the drawer's view keeps it.
    if (m_presetDrawerContentView && !m_presetDrawerContentView->parentWidget())
        delete m_presetDrawerContentView.data();
}

// Order matters here: the old effect's observer is removed while m_effect still names it, and
// m_unitInfo is set before findPresets, which needs it for folder names and for matching files.
// The new observer comes last, so a default preset written by findFactoryPresets does not come
// back through presetChanged.
void LoopEffectPresetManager::setEffect(LoopEffect* effect)
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    if (m_effect)
        center.removeObserver(this, kDidChangeEffectPresetNotification, m_effect);
    m_effect = effect;
    AudioUnitInfoManager* infos = AudioUnitInfoManager::manager().get();
    m_unitInfo = effect && infos ? infos->infoForEffect(*effect) : nullptr;
    findPresets();
    reloadOutlines();
    if (effect)
        center.addObserver(this, kDidChangeEffectPresetNotification, effect,
            [this](const Foundation::Notification& n) { presetChanged(n.userInfo()); });
}

QVariant LoopEffectPresetManager::currentPreset() const
{
    return m_effect ? m_effect->preset() : QVariant();
}

void LoopEffectPresetManager::findPresets()
{
    findFactoryPresets();
    findUserPresets();
}

// Does nothing when the effect has no engine effect or no audio unit, or when the unit offers no
// factory list. The names are copied into strings, and the array is released afterwards.
void LoopEffectPresetManager::findFactoryPresets()
{
    const loop::IEngineEffectRef engineEffect
        = m_effect ? m_effect->engineEffect() : loop::IEngineEffectRef();
    AudioUnit unit = engineEffect ? engineEffect->getAudioUnit() : nullptr;
    if (!unit)
        return;
    CFArrayRef presets = nullptr;
    UInt32 size = sizeof presets;
    if (AudioUnitGetProperty(
            unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size)
            != noErr
        || !presets)
        return;
    // Each array entry takes one place, even a null one, because rebuildLines uses the position as
    // the line's factory index and setPresetCore compares that index with the preset number.
    // Repeated names are numbered apart.
    QStringList names;
    for (CFIndex i = 0, n = CFArrayGetCount(presets); i < n; ++i) {
        const auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, i));
        const QString name = preset ? Foundation::toQString(preset->presetName) : QString();
        // n names hold at most n of the n + 1 candidates.
        names << uniquename::firstFree(
            [&](long n) { return uniquename::numbered(name, QStringLiteral(" "), n); },
            [&](const QString& candidate) {
                return names.contains(candidate) ? uniquename::Look::taken : uniquename::Look::free;
            },
            long(names.size()) + 1)
                     .value_or(name);
    }
    CFRelease(presets);
    m_factoryPresetArray = names;
    m_defaultPresetID = presentPresetNumber(unit).value_or(-1);
    // Only an effect marked -1 takes over the unit's own preset. An effect that already has a
    // number, a path or an invalid value keeps it.
    if (isNoPreset(m_effect->preset()))
        m_effect->setPreset(m_defaultPresetID);
}

// With the manufacturer the result is base/manufacturer/unit, without it base/unit. For base /p,
// manufacturer "A/B" and unit "Echo" these are /p/A_B/Echo and /p/Echo. Empty means that there is
// no unit info, no base, or a name that cannot be a path component.
QString LoopEffectPresetManager::unitFolder(const QString& base, bool withManufacturer) const
{
    if (!m_unitInfo || base.isEmpty())
        return {};
    const ComponentDescription& d = m_unitInfo->component();
    // One unit, recognized by its three codes together, has a fixed folder name that does not
    // depend on the name its info reports.
    QString unit = d.componentType == kAudioUnitType_Effect && d.componentSubType == 'nzfr'
            && d.componentManufacturer == 'vrdn'
        ? QStringLiteral("Sonavex Pro Reduce Noise")
        : m_unitInfo->name();
    if (!withManufacturer) {
        // Without a unit name the base folder itself is searched. This applies just to the form
        // without a manufacturer.
        if (unit.isEmpty())
            return base;
        return fileInFolder(base, folderNameFromPlugIn(unit));
    }
    const QString manufacturer = fileInFolder(base, folderNameFromPlugIn(m_unitInfo->manufacturer()));
    return manufacturer.isEmpty() ? QString() : fileInFolder(manufacturer, folderNameFromPlugIn(unit));
}

// Builds a nested map in which a folder's value is another map and a preset's value is its path
// string. Later code tells the two apart by that type alone, in addLine and pathToPresetWithName.
QVariantMap LoopEffectPresetManager::userPresetsAtFullPath(const QString& folder) const
{
    std::function<QVariantMap(const QString&, int)> read = [&](const QString& path, int depth) {
        QVariantMap tree;
        if (path.isEmpty() || depth > kMaxFolderDepth)
            return tree;
        const QDir dir(path);
        for (const QFileInfo& entry :
            dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
            const QString name = entry.fileName();
            if (entry.isDir()) {
                tree.insert(name, read(entry.filePath(), depth + 1));
                continue;
            }
            const QString suffix = entry.suffix();
            if (suffix == kPresetExtension) {
                // The file is opened and its component codes are compared, so a preset of another
                // unit lying in this folder is not listed. Without unit info no "aupreset" file is
                // listed.
                if (m_unitInfo && presetFileIsForUnit(entry.filePath(), m_unitInfo->component()))
                    tree.insert(name.chopped(kPresetExtension.size() + 1), entry.filePath());
            } else if (suffix == kPstExtension) {
                // These files are listed by location alone, since readPresetFile treats them as
                // raw bytes and supplies the codes itself. The name loses the extension and its
                // dot: "Lead.pst" has 8 characters, 4 are cut, and "Lead" remains.
                tree.insert(name.chopped(kPstExtension.size() + 1), entry.filePath());
            }
        }
        return tree;
    };
    return read(folder, 0);
}

QVariantMap LoopEffectPresetManager::userPresetsAtPath(const QString& base) const
{
    return userPresetsAtFullPath(unitFolder(base, true));
}

QVariantMap LoopEffectPresetManager::pstPresetsAtPath(const QString& base) const
{
    return userPresetsAtFullPath(unitFolder(base, false));
}

void LoopEffectPresetManager::findUserPresets()
{
    const PresetFolders folders = presetFolders();
    QVariantMap merged;
    // insert replaces an existing key, so the order of the list sets precedence: for a name found
    // in several places the last tree wins. Folders with equal names are replaced whole and their
    // contents are not merged.
    for (const QVariantMap& tree : { userPresetsAtPath(folders.userPresets),
             pstPresetsAtPath(folders.userPlugInSettings), pstPresetsAtPath(folders.sitePlugInSettings),
             userPresetsAtPath(folders.systemPresets), userPresetsAtPath(folders.networkPresets) })
        for (auto it = tree.begin(); it != tree.end(); ++it)
            merged.insert(it.key(), it.value());
    m_userPresetDict = merged;
    reloadOutlines();
}

// Looks at the top level of the user's folder and then of the system one, and the first match
// wins. A subfolder of that name holds a map, not a string, and is passed over. Empty means not
// found.
QString LoopEffectPresetManager::pathToPresetWithName(const QString& name) const
{
    const PresetFolders folders = presetFolders();
    for (const QString& base : { folders.userPresets, folders.systemPresets }) {
        const QVariant found = userPresetsAtPath(base).value(name);
        if (found.typeId() == QMetaType::QString)
            return found.toString();
    }
    return {};
}

// Compares path text only and says nothing about file permissions. The slash at the end of the
// prefix keeps a folder whose name merely begins the same way from being locked too. An empty path
// counts as editable, so removePreset tests for it separately.
bool LoopEffectPresetManager::presetIsEditable(const QString& path)
{
    const QString system = presetFolders().systemPresets;
    return path.isEmpty() || system.isEmpty() || !path.startsWith(system + QStringLiteral("/Vardane/"));
}

// Goes through the document when the effect sits in a row of a model that has one, and otherwise
// sets the effect directly. m_effect must not be null; both callers have checked it.
void LoopEffectPresetManager::recordPreset(const QVariant& preset)
{
    const auto row = m_effect->row();
    const auto model = row ? row->model() : nullptr;
    if (LoopModelDocument* document = model ? model->document() : nullptr)
        document->performSetEffectPreset(m_effect, preset);
    else
        m_effect->setPreset(preset);
}

void LoopEffectPresetManager::setCurrentPreset(const QVariant& preset)
{
    // An equal preset is skipped only after a first call has gone through. Until then the effect
    // may already hold the value, as when it was just loaded, while the unit has not been given
    // it.
    if (!m_effect || (m_setInitialPreset && preset == m_effect->preset()) || m_settingPreset)
        return;
    m_settingPreset = true;
    m_setInitialPreset = true;
    // The unit's own views report every parameter the preset sets; the editor ignores them until
    // the loop has delivered them.
    const std::shared_ptr<PresetManagerEditor> editor = PresetManagerEditor::effectEditor();
    if (editor)
        editor->setIgnoreAdvancedUICallbacks(true);
    // The destructor runs on each way out, including the early return after a failed load. The
    // flag is cleared at once, but the editor starts listening again only on a later pass of the
    // run loop, and the captured pointer keeps it alive until then.
    struct Clear {
        bool& flag;
        std::shared_ptr<PresetManagerEditor> editor;
        ~Clear()
        {
            flag = false;
            if (editor)
                Foundation::performSelectorAfterDelay(
                    editor.get(), QStringLiteral("setIgnoreAdvancedUICallbacks:"),
                    [editor = editor] { editor->setIgnoreAdvancedUICallbacks(false); }, 0);
        }
    } clear { m_settingPreset, editor };
    const OSStatus status = setPresetCore(preset);
    // A number or path the unit did not take is not recorded, so the effect keeps its former
    // preset. -1 needs nothing from the unit and is recorded even when there is no unit.
    if (status != noErr && !isNoPreset(preset))
        return;
    // -1 changes no value in the unit, so there is nothing to copy back. For a real preset the
    // copy is undoable unless this is a process effect.
    if (!isNoPreset(preset))
        updateParameters(!m_effect->isProcessEffect());
    reloadOutlines();
    recordPreset(preset);
}

// Gives the unit the preset the effect already has, without copying values back or recording
// anything. The flag is held so that parameter changes reported during the load do not mark the
// preset as -1.
void LoopEffectPresetManager::reapplyCurrentPreset()
{
    if (m_settingPreset || !m_effect)
        return;
    m_settingPreset = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear { m_settingPreset };
    setPresetCore(m_effect->preset());
}

// Three cases: a number other than -1 sets the preset property, a string loads a file as class
// info, and everything else, -1 and invalid values included, leaves the unit alone and answers
// noErr. Without a unit the answer is paramErr.
OSStatus LoopEffectPresetManager::setPresetCore(const QVariant& preset)
{
    const loop::IEngineEffectRef engineEffect
        = m_effect ? m_effect->engineEffect() : loop::IEngineEffectRef();
    AudioUnit unit = engineEffect ? engineEffect->getAudioUnit() : nullptr;
    if (!unit)
        return paramErr;
    if (isNumber(preset) && !isNoPreset(preset)) {
        const AUPreset factory { SInt32(preset.toLongLong()), nullptr };
        const OSStatus status = engineEffect->setAudioUnitProperty(
            presentPresetProperty(unit), kAudioUnitScope_Global, 0, &factory, sizeof factory);
        // Only the drawer's outline follows a factory choice here. The search covers visible rows,
        // so a line inside a closed group is not selected.
        if (m_drawerPresetOutline)
            for (int row = 0, rows = m_drawerPresetOutline->numberOfRows(); row < rows; ++row) {
                const Line* line = lineForItem(m_drawerPresetOutline->itemAtRow(row));
                if (line && line->kind == Line::FactoryPreset && line->factoryIndex == preset.toInt()) {
                    m_drawerPresetOutline->selectRow(row);
                    break;
                }
            }
        return status;
    }
    if (preset.typeId() != QMetaType::QString)
        return noErr;
    const QString path = preset.toString();
    const std::optional<QVariantMap> plist = readPresetFile(path, m_effect->componentDescription());
    selectPresetAtPath(path);
    if (!plist)
        return noErr;
    CFScoped<CFDictionaryRef> info(Foundation::createCFDictionary(*plist));
    // The property's value is the reference itself, so the call takes the address of this variable
    // and the size of a pointer, not of the dictionary.
    CFPropertyListRef value = info.get();
    const OSStatus status = engineEffect->setAudioUnitProperty(
        kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &value, sizeof value);
    // Setting class info changes values behind the listeners' backs. With no sending listener or
    // object named, none is left out of the announcement.
    const AudioUnitParameter any { unit, kAnyParameter, kAudioUnitScope_Global, 0 };
    AUParameterListenerNotify(nullptr, nullptr, &any);
    // The dictionary is kept with the effect so that presetData can answer when no engine effect
    // is running.
    m_effect->setPresetDictionary(*plist);
    return status;
}

std::optional<QVariantMap> LoopEffectPresetManager::readPresetFile(
    const QString& path, const ComponentDescription& unit)
{
    if (QFileInfo(path).suffix() == kPstExtension) {
        std::string bytes;
        if (!regularfile::readAll(QFile::encodeName(path).constData(), bytes, kMaxPresetFileBytes))
            return std::nullopt;
        // The raw bytes become the data entry of a dictionary shaped like a unit's class info,
        // labelled with the codes of the unit that asks. The codes go through a signed 32-bit
        // value, so 0xFFFFFFFE is stored as -2, and codesMatch maps it back.
        return QVariantMap { { QStringLiteral("version"), 0 },
            { QStringLiteral("type"), qint64(qint32(unit.componentType)) },
            { QStringLiteral("subtype"), qint64(qint32(unit.componentSubType)) },
            { QStringLiteral("manufacturer"), qint64(qint32(unit.componentManufacturer)) },
            { QStringLiteral("data"), QByteArray::fromStdString(bytes) } };
    }
    const QVariant plist = plistfile::read(path, kMaxPresetFileBytes);
    // A property list whose root is an array or a plain value is no preset. The component codes
    // are not compared here; that is the job of presetFileIsForUnit.
    if (plist.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return plist.toMap();
}

bool LoopEffectPresetManager::presetFileIsForUnit(const QString& path, const ComponentDescription& unit)
{
    // Reads and parses the file on each call, so listing a folder costs one read for each
    // "aupreset" file in it.
    const QVariant plist = plistfile::read(path, kMaxPresetFileBytes);
    return plist.typeId() == QMetaType::QVariantMap && codesMatch(plist.toMap(), unit);
}

// Copies values from the engine to the model, never the other way. Both sides are matched by
// index, so they have to list their parameters in the same order.
void LoopEffectPresetManager::updateParameters(bool undoable)
{
    const loop::IEngineEffectRef engineEffect
        = m_effect ? m_effect->engineEffect() : loop::IEngineEffectRef();
    if (!engineEffect)
        return;
    const auto row = m_effect->row();
    const auto model = row ? row->model() : nullptr;
    LoopModelDocument* document = model ? model->document() : nullptr;
    const auto list = m_effect->parameters();
    const std::uint32_t count = engineEffect->countParameters();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The model may have no parameter at this index, or no list at all. Such an entry is
        // skipped and the loop goes on.
        const auto parameter = list ? list->parameterAtIndex(i) : nullptr;
        // A missing engine parameter raises the null-reference failure.
        const float value = engineEffect->getParameter(int(i))->getCurrentValue();
        if (!parameter)
            continue;
        if (document) {
            // With a document the change goes through it in both cases, and the argument picks the
            // undoable call or the plain one. Without a document the parameter is set directly.
            if (undoable)
                document->performChangeEffectParameter(parameter.get(), value);
            else
                document->setValueForEffectParameter(value, parameter.get());
        } else {
            parameter->setValue(value);
        }
    }
}

// Returns the unit's live state, or the stored dictionary when the effect has no engine effect or
// is in no row. An engine effect without a unit gives an empty map.
QVariantMap LoopEffectPresetManager::presetData()
{
    if (!m_effect)
        return {};
    const loop::IEngineEffectRef engineEffect = m_effect->engineEffect();
    if (!engineEffect || !m_effect->row())
        return m_effect->presetDictionary();
    AudioUnit unit = engineEffect->getAudioUnit();
    if (!unit)
        return {};
    CFScoped<CFStringRef> name(Foundation::createCFString(QStringLiteral("preset")));
    // A negative number marks a user preset, for which the unit takes the name given. It is set
    // before the class info is read so that the state read carries it. The struct only borrows the
    // string, which name keeps alive during the call.
    const AUPreset present { -1, name.get() };
    engineEffect->setAudioUnitProperty(
        presentPresetProperty(unit), kAudioUnitScope_Global, 0, &present, sizeof present);
    return readClassInfo(unit).value_or(QVariantMap());
}

// Loads a state captured earlier. An empty optional leaves the unit as it is but still clears the
// stored dictionary and copies the unit's values to the model.
void LoopEffectPresetManager::setPresetData(const std::optional<QVariantMap>& data)
{
    const loop::IEngineEffectRef engineEffect
        = m_effect ? m_effect->engineEffect() : loop::IEngineEffectRef();
    AudioUnit unit = engineEffect ? engineEffect->getAudioUnit() : nullptr;
    if (!unit)
        return;
    if (data) {
        CFScoped<CFDictionaryRef> info(Foundation::createCFDictionary(*data));
        CFPropertyListRef value = info.get();
        engineEffect->setAudioUnitProperty(
            kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &value, sizeof value);
    }
    m_effect->setPresetDictionary(data.value_or(QVariantMap()));
    updateParameters(false);
    reloadOutlines();
    // The state came from data and not from a known preset, so the preset becomes invalid. This
    // comes last because the parameter updates above may have set it to -1 through
    // parameterChanged.
    m_effect->setPreset(QVariant());
}

// The result is always false, so that a failing caller can show the alert and return in one
// statement. The call blocks until the alert is closed.
bool LoopEffectPresetManager::showFailure(
    const char* titleKey, const char* messageKey, const QString& name) const
{
    AppKit::Alert alert;
    alert.setMessageText(localized(titleKey).replace(QStringLiteral("%@"), name));
    alert.setInformativeText(localized(messageKey));
    alert.addButtonWithTitle(localized("OK"));
    alert.runModal();
    return false;
}

bool LoopEffectPresetManager::savePreset(const QString& typedName)
{
    // Typed text is brought to one decomposed form, so a letter typed as U+00E9 and one typed as
    // U+0065 U+0301 give the same file name.
    const QString name = typedName.normalized(QString::NormalizationForm_D);
    if (!m_effect)
        return false;
    if (!isTypedFileName(name))
        return showFailure("SAVE_PRESET_FAIL_TITLE", "SAVE_PRESET_FAIL_MESSAGE", name);
    const PresetFolders folders = presetFolders();
    // Without unit info this path is empty, makeFolder refuses it, and the save ends with the
    // failure alert.
    const QString manufacturerFolder = m_unitInfo
        ? fileInFolder(folders.userPresets, folderNameFromPlugIn(m_unitInfo->manufacturer()))
        : QString();
    const QString folder = unitFolder(folders.userPresets, true);
    if (!makeFolder(folders.userPresets) || !makeFolder(manufacturerFolder) || !makeFolder(folder)
        || !isWritableFolder(folder))
        return showFailure("SAVE_PRESET_FAIL_TITLE", "SAVE_PRESET_FAIL_MESSAGE", name);
    const QString path = fileInFolder(folder, name + QLatin1Char('.') + kPresetExtension);
    if (path.isEmpty())
        return showFailure("SAVE_PRESET_FAIL_TITLE", "SAVE_PRESET_FAIL_MESSAGE", name);
    // An existing preset is replaced only after the first button is chosen. Any other answer
    // returns without an alert and without closing the save sheet, so another name can be tried.
    if (QFileInfo::exists(path)) {
        AppKit::Alert ask;
        ask.setMessageText(localized("PRESET_EXISTS_TITLE"));
        ask.setInformativeText(localized("PRESET_EXISTS_MESSAGE").replace(QStringLiteral("%@"), name));
        ask.addButtonWithTitle(localized("PRESET_EXISTS_DEFAULT_BUTTON"));
        ask.addButtonWithTitle(localized("PRESET_EXISTS_ALT_BUTTON"));
        if (ask.runModal() != AppKit::AlertFirstButtonReturn)
            return false;
    }
    const loop::IEngineEffectRef engineEffect = m_effect->engineEffect();
    AudioUnit unit = engineEffect ? engineEffect->getAudioUnit() : nullptr;
    if (!unit) {
        endSaveSheet();
        return true;
    }
    CFScoped<CFStringRef> presetName(Foundation::createCFString(name));
    // The unit gets the new name before its class info is read, so the file written carries it. In
    // the other order it would hold the name of the preset before.
    const AUPreset present { -1, presetName.get() };
    const OSStatus named = engineEffect->setAudioUnitProperty(
        presentPresetProperty(unit), kAudioUnitScope_Global, 0, &present, sizeof present);
    const std::optional<QVariantMap> info = readClassInfo(unit);
    const bool written = info && plistfile::write(path, *info) == 0;
    // The folders are read again even after a failed write, so the list shows what is on disk.
    findUserPresets();
    if (named == noErr && written) {
        updateParameters(false);
        // Recording comes before setCurrentPreset: once the effect holds this path, that call
        // returns early and does not load the file just written. Only if no preset has been set
        // yet does it go on to load it.
        recordPreset(path);
        setCurrentPreset(path);
        reloadOutlines();
    }
    if (!written)
        return showFailure("SAVE_PRESET_FAIL_TITLE", "SAVE_PRESET_FAIL_MESSAGE", name);
    endSaveSheet();
    return true;
}

QString LoopEffectPresetManager::newPreset()
{
    QString name = Foundation::Bundle::bundleWithIdentifierOrMain(kEffectUIBundleIdentifier)
                       ->localizedStringForKey(QStringLiteral("UntitledPreset"));
    QString counted = name;
    // The lambda keeps its state in counted, adding one step for each further try, so the tries
    // have to come in rising order starting at 1. The first try is the plain name. Names are
    // compared with the top level of the merged user presets, not with those in subfolders.
    name = uniquename::firstFree(
        [&](long n) {
            if (n > 1)
                counted = StringUtilities::incrementTrailingCount(counted, QStringLiteral(" "));
            return counted;
        },
        [&](const QString& candidate) {
            return m_userPresetDict.contains(candidate) ? uniquename::Look::taken : uniquename::Look::free;
        },
        std::numeric_limits<long>::max())
               .value_or(name);
    // With the flag held, the setCurrentPreset call inside savePreset does nothing, and the preset
    // is made current once, below. The former value is put back in case the flag was already set.
    const bool wasSetting = m_settingPreset;
    m_settingPreset = true;
    const bool saved = savePreset(name);
    m_settingPreset = wasSetting;
    if (!saved)
        return {};
    endEditing(m_drawerPresetOutline);
    const QString path = pathToPresetWithName(name);
    setCurrentPreset(path);
    reloadOutlines();
    selectPresetAtPath(path);
    return name;
}

// Folders are shown so that the user can open them. A file has to have the "aupreset" extension
// and the codes of this unit; "pst" files carry no codes that could be checked and are not
// offered.
bool LoopEffectPresetManager::panelShouldShowFilename(const QString& path) const
{
    const QFileInfo entry(path);
    if (entry.isDir())
        return true;
    if (entry.suffix() != kPresetExtension || !m_unitInfo)
        return false;
    return presetFileIsForUnit(path, m_unitInfo->component());
}

bool LoopEffectPresetManager::importPreset(const QString& path)
{
    // The filter accepts folders, so they are refused separately. A file that passes it also
    // proves that m_unitInfo is set, which the next lines rely on.
    if (!panelShouldShowFilename(path) || QFileInfo(path).isDir())
        return false;
    const PresetFolders folders = presetFolders();
    const QString manufacturerFolder
        = fileInFolder(folders.userPresets, folderNameFromPlugIn(m_unitInfo->manufacturer()));
    const QString folder = unitFolder(folders.userPresets, true);
    if (!makeFolder(folders.userPresets) || !makeFolder(manufacturerFolder) || !makeFolder(folder)
        || !isWritableFolder(folder))
        return false;
    // completeBaseName cuts only the last extension, so "Warm.v2.aupreset" keeps the name
    // "Warm.v2".
    const QString target
        = fileInFolder(folder, QFileInfo(path).completeBaseName() + QLatin1Char('.') + kPresetExtension);
    // Never over another preset: the copy fails when the name is taken.
    const bool copied = !target.isEmpty() && QFile::copy(path, target);
    findUserPresets();
    return copied;
}

bool LoopEffectPresetManager::renamePreset(const QString& path, const QString& typedName)
{
    const QString name = typedName.normalized(QString::NormalizationForm_D);
    const QFileInfo old(path);
    const QString oldName = old.completeBaseName();
    // An empty name, an unchanged one or a locked preset ends quietly with false. Only a name that
    // was really tried brings up an alert.
    if (name.isEmpty() || name == oldName || !presetIsEditable(path))
        return false;
    if (!isTypedFileName(name))
        return showFailure("RENAME_PRESET_FAIL_TITLE", "RENAME_PRESET_FAIL_MESSAGE", oldName);
    // A "pst" file keeps its extension and its bytes: converted, it would no longer be listed.
    const bool pst = old.suffix() == kPstExtension;
    if (!pst) {
        QVariant plist = plistfile::read(path);
        if (plist.typeId() == QMetaType::QVariantMap) {
            QVariantMap renamed = plist.toMap();
            // The property list holds the preset's name as well, so it is changed together with
            // the file name.
            renamed.insert(QStringLiteral("name"), name);
            plistfile::write(path, renamed);
        }
    }
    const QString target = fileInFolder(
        old.absolutePath(), name + QLatin1Char('.') + (pst ? kPstExtension : kPresetExtension));
    if (target.isEmpty() || !moveWithoutReplacing(path, target))
        return showFailure("RENAME_PRESET_FAIL_TITLE", "RENAME_PRESET_FAIL_MESSAGE", oldName);
    // Only the path has changed, not the content, so the effect is updated directly and the unit
    // is not loaded again.
    if (m_effect && currentPreset() == QVariant(path))
        m_effect->setPreset(target);
    // This remakes the lines, and reloadOutlines finds a selection again by its path. The old path
    // no longer exists, so the new one has to be selected afterwards.
    findUserPresets();
    // The renamed line stays the selected one.
    selectPresetAtPath(m_drawerPresetOutline, target);
    selectPresetAtPath(m_managePresetOutline, target);
    return true;
}

void LoopEffectPresetManager::removePreset(const QString& path)
{
    if (path.isEmpty() || !presetIsEditable(path))
        return;
    QFile::remove(path);
    // The unit keeps its present sound; only the reference to the deleted file is dropped. The
    // value becomes invalid, not -1.
    if (m_effect && currentPreset() == QVariant(path))
        m_effect->setPreset(QVariant());
    findUserPresets();
}

void LoopEffectPresetManager::parameterChanged(const void*)
{
    // The first change to a parameter by hand turns a preset such as 3 into -1, and further
    // changes stop at this test. Changes caused by loading a preset arrive while m_settingPreset
    // is set, so setCurrentPreset ignores them.
    if (m_effect && !isNoPreset(currentPreset()))
        setCurrentPreset(-1);
}

void LoopEffectPresetManager::presetChanged(const QVariantMap& userInfo)
{
    if (!m_effect)
        return;
    const auto found = userInfo.find(QStringLiteral("preset"));
    // When the notification carries no preset, the effect's own value is passed. It equals itself,
    // so setCurrentPreset then acts only if no preset has been set before.
    setCurrentPreset(found != userInfo.end() ? found.value() : m_effect->preset());
}

// ---- outlines

void LoopEffectPresetManager::setDrawerOutline(AppKit::OutlineView* outline)
{
    m_drawerPresetOutline = outline;
    attachOutline(outline);
}

void LoopEffectPresetManager::setManageOutline(AppKit::OutlineView* outline)
{
    m_managePresetOutline = dynamic_cast<LoopPresetOutline*>(outline);
    attachOutline(outline);
}

void LoopEffectPresetManager::attachOutline(AppKit::OutlineView* outline)
{
    if (outline) {
        // The column is added once; an outline that already has columns keeps them as they are.
        if (outline->tableColumns().empty()) {
            // User presets are renamed in place.
            auto column = std::make_shared<AppKit::TableColumn>(QStringLiteral("Preset"));
            column->dataCell = std::make_shared<AppKit::TextFieldCell>();
            column->dataCell->setEditable(true);
            outline->addTableColumn(column);
        }
        // The data source has to be set before reloadOutlines runs, since that method passes over
        // outlines served by another object.
        outline->setDataSource(this);
        outline->setDelegate(this);
        // Items do not open while something is dragged over them.
        outline->setAutoExpandDelay(-1);
    }
    reloadOutlines();
}

void LoopEffectPresetManager::reloadOutlines()
{
    // The lines are made again: each outline's selection is found again by what it holds.
    struct Selected {
        AppKit::OutlineView* outline;
        Line::Kind kind;
        QString path;
        int factoryIndex;
    };
    // Kind, path and index are copied by value because rebuildLines destroys the lines they come
    // from.
    std::vector<Selected> selected;
    const std::array<AppKit::OutlineView*, 2> outlines { m_drawerPresetOutline.data(),
        static_cast<AppKit::OutlineView*>(m_managePresetOutline.data()) };
    for (AppKit::OutlineView* outline : outlines)
        if (outline && outline->dataSource() == this)
            if (const Line* line = lineForItem(outline->itemAtRow(outline->selectedRow())))
                selected.push_back({ outline, line->kind, line->path, line->factoryIndex });
    rebuildLines();
    for (AppKit::OutlineView* outline : outlines) {
        if (!outline || outline->dataSource() != this)
            continue;
        // Since rebuildLines, the outline has held pointers to lines that no longer exist. The
        // reload replaces them before anything else is asked of the outline.
        outline->reloadData();
        // Opening everything gives each line a row, so the search below can find a selection that
        // lies inside a folder.
        outline->expandAll();
    }
    for (const Selected& s : selected)
        for (int row = 0, rows = s.outline->numberOfRows(); row < rows; ++row) {
            const Line* line = lineForItem(s.outline->itemAtRow(row));
            // All three values are needed: factory lines share an empty path and differ by index,
            // while user lines share the index -1 and differ by path. If the preset is gone,
            // nothing is selected again.
            if (line && line->kind == s.kind && line->path == s.path
                && line->factoryIndex == s.factoryIndex) {
                s.outline->selectRow(row);
                break;
            }
        }
}

// Compares addresses and never reads through item, so a null or outdated pointer gives null as
// long as no line lives at that address. The methods that receive an item from an outline use this
// before they touch it.
const LoopEffectPresetManager::Line* LoopEffectPresetManager::lineForItem(void* item) const
{
    for (const auto& line : m_lines)
        if (line.get() == item)
            return line.get();
    return nullptr;
}

namespace
{

QStringList sortedKeys(const QVariantMap& folder)
{
    QStringList keys = folder.keys();
    // keys() is already in case-sensitive order, and the stable sort keeps it for names that
    // differ only in case: "Bass" stays before "bass".
    std::stable_sort(keys.begin(), keys.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return keys;
}

} // namespace

const LoopEffectPresetManager::Line* LoopEffectPresetManager::addLine(
    Line line, const QVariantMap& folder) const
{
    // Each line has its own allocation, so its address does not move when m_lines grows. The
    // recursive calls below add to m_lines while made is still in use, and the outlines use these
    // addresses as items.
    m_lines.push_back(std::make_unique<Line>(std::move(line)));
    Line* made = m_lines.back().get();
    for (const QString& key : sortedKeys(folder)) {
        const QVariant value = folder.value(key);
        if (value.typeId() == QMetaType::QVariantMap)
            made->children.push_back(addLine({ Line::Folder, key, {}, -1, {} }, value.toMap()));
        else
            made->children.push_back(
                addLine({ Line::UserPreset, QFileInfo(value.toString()).completeBaseName(), value.toString(),
                            -1, {} },
                    {}));
    }
    return made;
}

// The factory group must be at index 0 and the user group at index 1, because child picks the two
// roots by position. That is why the factory presets are added only after the user tree and linked
// to their group through the pointer kept above.
void LoopEffectPresetManager::rebuildLines() const
{
    m_lines.clear();
    m_lines.push_back(
        std::make_unique<Line>(Line { Line::FactoryGroup, localized("FACTORY_PRESETS"), {}, -1, {} }));
    Line* factory = m_lines.back().get();
    addLine({ Line::UserGroup, localized("USER_PRESETS"), {}, -1, {} }, m_userPresetDict);
    for (int index = 0; index < m_factoryPresetArray.size(); ++index) {
        QString title = m_factoryPresetArray[index];
        const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
        // A title loses its last extension, so "Hall.pst" is shown as "Hall". A name without a dot
        // gives -1 and one with just a leading dot gives 0, and both stay whole.
        if (dot > 0)
            title.truncate(dot);
        m_lines.push_back(std::make_unique<Line>(Line { Line::FactoryPreset, title, {}, index, {} }));
        factory->children.push_back(m_lines.back().get());
    }
}

int LoopEffectPresetManager::numberOfChildrenOfItem(AppKit::OutlineView*, void* item)
{
    // Lines are made on the first question if none exist yet. Afterwards the list is never empty,
    // because both groups are present even without presets.
    if (m_lines.empty())
        rebuildLines();
    if (!item)
        return 2;
    const Line* line = lineForItem(item);
    return line ? int(line->children.size()) : 0;
}

void* LoopEffectPresetManager::child(AppKit::OutlineView*, int index, void* item)
{
    if (m_lines.empty())
        rebuildLines();
    if (!item) {
        // The user group is the first line added after the factory group.
        const Line* root = index == 0 ? m_lines[0].get() : m_lines[1].get();
        return const_cast<Line*>(root);
    }
    const Line* line = lineForItem(item);
    // An unknown item or an index out of range gives null instead of reading past the children.
    if (!line || index < 0 || size_t(index) >= line->children.size())
        return nullptr;
    return const_cast<Line*>(line->children[size_t(index)]);
}

bool LoopEffectPresetManager::isItemExpandable(AppKit::OutlineView*, void* item)
{
    const Line* line = lineForItem(item);
    // Groups and folders can be opened even when they are empty, so they look the same whether or
    // not they hold presets.
    return line
        && (line->kind == Line::FactoryGroup || line->kind == Line::UserGroup || line->kind == Line::Folder);
}

QVariant LoopEffectPresetManager::objectValueForTableColumn(
    AppKit::OutlineView*, AppKit::TableColumn*, void* item)
{
    const Line* line = lineForItem(item);
    return line ? QVariant(line->title) : QVariant();
}

bool LoopEffectPresetManager::shouldSelectItem(AppKit::OutlineView*, void* item)
{
    const Line* line = lineForItem(item);
    // Headings and folders cannot be selected, so a selected row stands for a preset that can be
    // applied.
    return line && (line->kind == Line::FactoryPreset || line->kind == Line::UserPreset);
}

void LoopEffectPresetManager::setObjectValue(
    AppKit::OutlineView*, const QVariant& value, AppKit::TableColumn*, void* item)
{
    const Line* line = lineForItem(item);
    if (!line || line->kind != Line::UserPreset || value.typeId() != QMetaType::QString)
        return;
    // The path is copied because a successful rename remakes the lines and destroys the one that
    // line points to.
    const QString path = line->path;
    renamePreset(path, value.toString());
}

bool LoopEffectPresetManager::selectedRowIsEditable(AppKit::OutlineView* outline) const
{
    // A negative row means that nothing is selected. Factory presets have no file and are never
    // editable.
    if (!outline || outline->selectedRow() < 0)
        return false;
    const Line* line = lineForItem(outline->itemAtRow(outline->selectedRow()));
    return line && line->kind == Line::UserPreset && presetIsEditable(line->path);
}
