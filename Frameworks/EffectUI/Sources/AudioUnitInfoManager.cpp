/*
 * Keeps one description per effect unit, keyed by its type, subtype and manufacturer codes, and
 * saves the set as a keyed archive. Reading goes in stages: the archive's class names are checked,
 * its entries are decoded into a temporary map, and an entry joins the registry only when an
 * installed unit has the same key and version. A unit left out is described anew when
 * infoForComponent is asked for it. The shared instance sits in a function-local slot beside a
 * flag that bars making it again after destruction. canSupportChannelCount uses none of this
 * state.
 */
#include "AudioUnitInfoManager.h"

#include "EffectUIAssert.h"
#include "PropertyListFile.h"

#include <Configuration.h>
#include <LoopEffect.h>

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/PropertyListParsing.h>
#include <CoreFoundation/RegularFile.h>
#include <CoreFoundation/XDGFolders.h>
#include <CoreServices/MacMemory.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/KeyedArchiver.h>

#include <QFile>

#include <plist/plist.h>

#include <filesystem>
#include <optional>

namespace
{

constexpr OSType kVardaneEffectsManufacturer = 'KVRO';
constexpr OSType kVardaneManufacturer = 'vrdn';

std::shared_ptr<AudioUnitInfoManager>& sharedSlot()
{
    static std::shared_ptr<AudioUnitInfoManager> shared;
    return shared;
}
// Tells "not made yet" from "gone for good", which an empty slot alone cannot; without it a late
// manager() call would make a second instance and read the file again.
bool& destroyed()
{
    static bool gone = false;
    return gone;
}

QString codeText(OSType code)
{
    // Most significant byte first, so 0x61756678 gives "aufx". A wildcard code of 0 takes the
    // branch below and gives "0".
    char bytes[5] = { char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0 };
    if (bytes[0] == 0)
        return QString::number(std::int32_t(code));
    return QString::fromUtf8(bytes);
}

QString pascalString(Handle h)
{
    if (!h || GetHandleSize(h) < 1)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(*h);
    // The first byte is the length, capped by what the handle really holds: a length byte of 200
    // in a handle of 101 bytes yields 100 characters.
    const Size length = std::min<Size>(bytes[0], GetHandleSize(h) - 1);
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes + 1), qsizetype(length));
}

// The unit's channel table; empty when it cannot be read.
std::vector<AUChannelInfo> readChannelTable(Component component)
{
    // An empty result covers a unit that will not open, one that publishes no table and one whose
    // read fails; callers cannot tell these apart.
    std::vector<AUChannelInfo> table;
    AudioUnit unit = nullptr;
    if (!component || OpenAComponent(component, &unit) != noErr || !unit)
        return table;
    UInt32 size = 0;
    if (AudioUnitGetPropertyInfo(
            unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, &size, nullptr)
            == noErr
        && size >= sizeof(AUChannelInfo)) {
        // The size is rounded down to whole entries, and after the read the table shrinks to the
        // bytes actually delivered, so no zeroed entry is left at its end.
        table.resize(size / sizeof(AUChannelInfo));
        UInt32 ioSize = UInt32(table.size() * sizeof(AUChannelInfo));
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                table.data(), &ioSize)
            != noErr)
            table.clear();
        else
            table.resize(ioSize / sizeof(AUChannelInfo));
    }
    CloseComponent(unit);
    return table;
}

// The file is untrusted: it may make descriptions and property-list values only, never an object
// of another class the process knows how to unarchive.
bool archiveHoldsOnlyCacheClasses(const QByteArray& bytes)
{
    // One class name outside this list rejects the whole file, so a class newly stored in a
    // description's record must be added here or the cache will never load.
    static const QStringList allowed = { QStringLiteral("AudioUnitInfo"), QStringLiteral("NSObject"),
        QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary"), QStringLiteral("NSArray"),
        QStringLiteral("NSMutableArray"), QStringLiteral("NSString"), QStringLiteral("NSMutableString"),
        QStringLiteral("NSNumber"), QStringLiteral("NSValue"), QStringLiteral("NSData"),
        QStringLiteral("NSMutableData") };
    // Through the checked parser: depth, cycles and expansion are bounded before libplist sees it.
    const plistio::ParseResult parsed = plistio::parse(bytes.constData(), std::size_t(bytes.size()));
    const plist_t root = parsed.root.get();
    if (!root)
        return false;
    bool onlyAllowed = plist_get_node_type(root) == PLIST_DICT;
    plist_t objects = onlyAllowed ? plist_dict_get_item(root, "$objects") : nullptr;
    onlyAllowed = objects && plist_get_node_type(objects) == PLIST_ARRAY;
    for (uint32_t i = 0, n = onlyAllowed ? plist_array_get_size(objects) : 0; i < n && onlyAllowed; ++i) {
        plist_t object = plist_array_get_item(objects, i);
        if (plist_get_node_type(object) != PLIST_DICT)
            continue;
        // Only class records in the object table carry this key; other dictionaries are passed
        // over. A class name that is not a string leaves text null and fails the check.
        plist_t name = plist_dict_get_item(object, "$classname");
        if (!name)
            continue;
        char* text = nullptr;
        if (plist_get_node_type(name) == PLIST_STRING)
            plist_get_string_val(name, &text);
        onlyAllowed = text && allowed.contains(QString::fromUtf8(text));
        free(text);
    }
    return onlyAllowed;
}

} // namespace

// Returns the slot itself, so a held reference turns null after destroySharedInstance; copy the
// pointer to keep the instance alive.
const std::shared_ptr<AudioUnitInfoManager>& AudioUnitInfoManager::manager()
{
    std::shared_ptr<AudioUnitInfoManager>& shared = sharedSlot();
    if (!shared && !destroyed()) {
        // Made before it reads the file: a description read there may ask for the manager.
        shared = std::make_shared<AudioUnitInfoManager>(QString());
        shared->m_cachePath = effectsCachePath();
        shared->readEffectsCache();
    }
    return shared;
}

void AudioUnitInfoManager::destroySharedInstance()
{
    // Set before the write. While the file is being written manager() still returns the live
    // instance, because the slot is full; once the slot is emptied nothing can refill it.
    destroyed() = true;
    if (sharedSlot())
        sharedSlot()->writeEffectsCache();
    sharedSlot().reset();
}

void AudioUnitInfoManager::resetSharedInstanceForTesting()
{
    destroyed() = false;
    sharedSlot().reset();
}

QString AudioUnitInfoManager::effectsCachePath()
{
    return QString::fromStdString(xdg::dataHome()) + QStringLiteral("/loopwright/EffectsCache.plist");
}

// An empty path loads the manufacturer names only. manager() depends on this to fill the shared
// slot before any description is decoded.
AudioUnitInfoManager::AudioUnitInfoManager(const QString& cachePath)
    : m_cachePath(cachePath)
{
    loadManufacturerDict();
    if (!m_cachePath.isEmpty())
        readEffectsCache();
}

AudioUnitInfoManager::~AudioUnitInfoManager() = default;

void AudioUnitInfoManager::loadManufacturerDict()
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifierOrMain(kEffectUIBundleIdentifier);
    m_manufacturerDict.clear();
    const QString path = bundle
        ? bundle->pathForResource(QStringLiteral("AUManufacturers"), QStringLiteral("plist"))
        : QString();
    const QVariant root = path.isEmpty() ? QVariant() : plistfile::read(path);
    if (root.typeId() == QMetaType::QVariantMap)
        m_manufacturerDict = root.toMap();
    EFFECTUI_REQUIRE(root.typeId() == QMetaType::QVariantMap, "m_manufacturerDict");
    // Inserted last, so it replaces any entry the bundle's table has for this code and is present
    // even when that table could not be read.
    m_manufacturerDict.insert(QStringLiteral("KVRO"), QStringLiteral("Vardane"));
}

void AudioUnitInfoManager::readEffectsCache()
{
    std::string read;
    if (m_cachePath.isEmpty()
        || !regularfile::readAll(QFile::encodeName(m_cachePath).constData(), read, kMaxCacheBytes))
        return;
    const QByteArray bytes = QByteArray::fromStdString(read);
    if (!archiveHoldsOnlyCacheClasses(bytes))
        return;
    // Decoded aside first, so an exception halfway through leaves the registry untouched rather
    // than partly filled.
    std::map<QString, std::shared_ptr<AudioUnitInfo>> archived;
    try {
        Foundation::KeyedUnarchiver reader(bytes);
        reader.setClassFactory(
            QStringLiteral("AudioUnitInfo"), [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef {
                return AudioUnitInfo::initWithCoder(coder);
            });
        const QVariant root = reader.decodeValueForKey(QStringLiteral("root"));
        const QVariantMap entries = root.toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            auto object = it.value().value<Foundation::ObjectRef>();
            // A value of another type casts to null and is skipped; the other entries still count.
            if (auto info = std::dynamic_pointer_cast<AudioUnitInfo>(object))
                archived.emplace(it.key(), info);
        }
    } catch (const Foundation::Exception&) {
        return;
    }
    if (archived.empty())
        return;
    // The decoded entries are dropped without a Configuration, so one must exist before the first
    // manager() call for the cache to be of use.
    if (!EFFECTUI_REQUIRE(Configuration::configuration(), "configuration"))
        return;
    // Walks the installed units rather than the archive, so entries for removed units, or for
    // units of other types, are not taken over and vanish from the file at the next write. The
    // zero codes in the search act as wildcards.
    for (OSType type : { OSType(kAudioUnitType_Effect), OSType(kAudioUnitType_MusicEffect) }) {
        ComponentDescription looking { type, 0, 0, 0, 0 };
        for (Component c = FindNextComponent(nullptr, &looking); c; c = FindNextComponent(c, &looking)) {
            ComponentDescription d {};
            if (GetComponentInfo(c, &d, nullptr, nullptr, nullptr) != noErr)
                continue;
            // These two subtypes are never restored from the file; infoForComponent describes them
            // afresh in each launch.
            if (d.componentManufacturer == kVardaneManufacturer
                && (d.componentSubType == 'nsnd' || d.componentSubType == 'nzfr'))
                continue;
            const QString key = descriptionAsString(d);
            const auto entry = archived.find(key);
            if (entry == archived.end())
                continue;
            const std::int32_t version = getComponentVersion(c, d);
            // An entry stored with version 0x10000 is dropped once the unit registers 0x10001.
            // Negative values are error codes, so two equal ones do not show that the unit is
            // unchanged.
            if (version >= 0 && entry->second->componentVersion() == version)
                m_infoDictionary[key] = entry->second;
        }
    }
}

bool AudioUnitInfoManager::writeEffectsCache() const
{
    QVariantMap root;
    for (const auto& [key, info] : m_infoDictionary)
        root.insert(key, QVariant::fromValue<Foundation::ObjectRef>(info));
    const QByteArray data = Foundation::KeyedArchiver::archivedDataWithRootValue(root);
    const std::string path = m_cachePath.toStdString();
    // A failure here needs no handling of its own: without the directory the replacement below
    // cannot save, and the caller gets false.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return filereplace::replaceContents(path, data.constData(), size_t(data.size())).saved();
}

// Looks up the caller's description but stores under the codes the component reports, so a later
// call finds the entry only if its description has those same three codes. Returns null, and
// stores nothing, when there is no component or its information cannot be read.
std::shared_ptr<AudioUnitInfo> AudioUnitInfoManager::infoForComponent(
    Component component, const ComponentDescription& description)
{
    const auto found = m_infoDictionary.find(descriptionAsString(description));
    if (found != m_infoDictionary.end())
        return found->second;
    if (!component)
        return nullptr;
    ComponentDescription own {};
    Handle name = NewHandle(255), info = NewHandle(255);
    const OSErr status = GetComponentInfo(component, &own, name, info, nullptr);
    // The text must be copied out before the handles are disposed of.
    const QString componentName = pascalString(name), componentInfo = pascalString(info);
    DisposeHandle(name);
    DisposeHandle(info);
    if (status != noErr)
        return nullptr;
    auto made = std::make_shared<AudioUnitInfo>(own, componentName, componentInfo);
    made->setComponentVersion(getComponentVersion(component, own));
    initAUChannelInfo(*made, component);
    m_infoDictionary[descriptionAsString(own)] = made;
    return made;
}

std::shared_ptr<AudioUnitInfo> AudioUnitInfoManager::infoForEffect(const LoopEffect& effect)
{
    return infoForComponentDescription(effect.componentDescription());
}

std::shared_ptr<AudioUnitInfo> AudioUnitInfoManager::infoForComponentDescription(
    const ComponentDescription& description)
{
    // The search takes a non-const pointer, hence the copy. When no unit matches, the null
    // component still lets a stored description be returned.
    ComponentDescription looking = description;
    return infoForComponent(FindNextComponent(nullptr, &looking), description);
}

std::int32_t AudioUnitInfoManager::getComponentVersion(Component component, const ComponentDescription& d)
{
    if (!component)
        return -1;
    // Fixed numbers stand in for the registered version of these units, so their cached
    // descriptions stay valid until the number here changes. Raise it when a cached description
    // must be rebuilt.
    if (d.componentManufacturer == kVardaneEffectsManufacturer)
        return 5;
    if (d.componentManufacturer == kVardaneManufacturer) {
        switch (d.componentSubType) {
        case 'atft':
        case 'nrvb':
            return 2;
        case 'wgen':
        case 'ngen':
        case 'nzfr':
            return 1;
        default:
            break;
        }
    }
    UInt32 version = 0;
    const OSErr status = GetComponentRegisteredVersion(component, &version);
    // Keeps the result negative on every failure, because callers take any value from 0 up as a
    // real version. A version above INT32_MAX would turn negative when converted, so it is
    // reported as -1.
    if (status != noErr)
        return status < 0 ? status : -1;
    return version > UInt32(INT32_MAX) ? -1 : std::int32_t(version);
}

QString AudioUnitInfoManager::descriptionAsString(const ComponentDescription& d)
{
    return codeText(d.componentType) + codeText(d.componentSubType) + codeText(d.componentManufacturer);
}

void AudioUnitInfoManager::initAUChannelInfo(AudioUnitInfo& info, Component component)
{
    std::vector<AUChannelInfo> table = readChannelTable(component);
    if (!table.empty())
        info.setChannelInfo(std::move(table));
}

bool AudioUnitInfoManager::canSupportChannelCount(unsigned count, int kind)
{
    // Each kind stands for one fixed unit. An unknown kind, or a unit that is not installed or
    // will not open, counts as no support.
    ComponentDescription d {};
    switch (kind) {
    case 0:
    case 1:
    case 2:
        d = { 'aufc', 'tmpt', kVardaneManufacturer, 0, 0 };
        break;
    case 3:
    case 4:
        d = { 'auol', 'Rads', 'iZtp', 0, 0 };
        break;
    case 5:
        d = { 'aufc', 'PnTm', 'Srto', 0, 0 };
        break;
    case 6:
        d = { 'auol', 'Sped', 'SndT', 0, 0 };
        break;
    default:
        return false;
    }
    Component component = FindNextComponent(nullptr, &d);
    if (!component)
        return false;
    AudioUnit unit = nullptr;
    if (OpenAComponent(component, &unit) != noErr || !unit)
        return false;
    UInt32 size = 0;
    bool answer = false;
    if (AudioUnitGetPropertyInfo(
            unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, &size, nullptr)
        == noErr) {
        // If the table is empty or cannot be read, the limit stays 0 and only a count of 0 is
        // accepted.
        std::vector<AUChannelInfo> table(size / sizeof(AUChannelInfo));
        UInt32 ioSize = UInt32(table.size() * sizeof(AUChannelInfo));
        if (!table.empty()
            && AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                   table.data(), &ioSize)
                != noErr)
            ioSize = 0;
        table.resize(ioSize / sizeof(AUChannelInfo));
        long most = 0;
        std::optional<bool> ended;
        for (const AUChannelInfo& e : table) {
            // A pair with both sides negative ends the scan and decides alone, whatever the count:
            // {-1, -1}, {-1, -2} and {-2, -1} accept, any other such pair refuses. Pairs with just
            // one negative side, or with a zero, are ignored.
            if (e.inChannels < 0 && e.outChannels < 0) {
                ended = (e.inChannels == -1 && e.outChannels == -1)
                    || (e.inChannels == -1 && e.outChannels == -2)
                    || (e.inChannels == -2 && e.outChannels == -1);
                break;
            }
            if (e.inChannels > 0 && e.outChannels > 0)
                most = e.outChannels;
        }
        // With {6, 6} as the only entry, counts up to 6 pass and 8 does not.
        answer = ended ? *ended : long(count) <= most;
    }
    CloseComponent(unit);
    return answer;
}
