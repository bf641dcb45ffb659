/*
 * Keeps one Audio Unit as a managed object and derives from it names, statuses, properties,
 * per-host marks and the Component. The plain getters read an attribute by key, and a missing
 * value reads as zero or empty. Disabled, remote-disabled and user-modified are not flags but
 * membership of the current host in a relationship, so one record can answer differently for
 * different hosts. The properties exist twice, as an object and as an archive; the setter writes
 * both, and awakeFromFetch() builds the object again. The component is looked up on first need and
 * then kept.
 */
#include "XAUPlugInInfo.h"

#include "XAUCache.h"
#include "XAUHostInfo.h"
#include "XAUPropertiesInfo.h"
#include "XAUUserDict.h"
#include "XAUValueTransformers.h"

#include <CoreFoundation/CFString.h>
#include <CoreServices/MacMemory.h>
#include <Foundation/Bridge.h>

using namespace CoreData;

namespace
{

const QString kTypeID = QStringLiteral("typeID");
const QString kSubTypeID = QStringLiteral("subTypeID");
const QString kManufacturerID = QStringLiteral("manufacturerID");
const QString kPropertiesInfo = QStringLiteral("propertiesInfo");
const QString kPropertiesInfoStore = QStringLiteral("privPropertiesInfoStore");

std::shared_ptr<XAUPropertiesInfo> unarchiveProperties(const QByteArray& data)
{
    try {
        return std::dynamic_pointer_cast<XAUPropertiesInfo>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
    } catch (...) {
        return nullptr; // what does not unarchive reads as no properties
    }
}

} // namespace

void XAUPlugInInfo::addEntityDescriptionsToSet(XAUEntitySet& set)
{
    auto entity = std::make_unique<EntityDescription>();
    entity->name = QStringLiteral("XAUPlugInInfoEntity");
    entity->managedObjectClassName = QStringLiteral("XAUPlugInInfo");
    entity->maker = [] { return std::make_shared<XAUPlugInInfo>(); };
    entity->addAttribute(QStringLiteral("arch"), AttributeType::Integer16, false);
    entity->addAttribute(kTypeID, AttributeType::Integer32, false);
    entity->addAttribute(kSubTypeID, AttributeType::Integer32, false);
    entity->addAttribute(kManufacturerID, AttributeType::Integer32, false);
    entity->addAttribute(QStringLiteral("name"), AttributeType::String, false);
    entity->addAttribute(QStringLiteral("manufacturer"), AttributeType::String, false);
    entity->addAttribute(QStringLiteral("version"), AttributeType::Integer32, false);
    entity->addAttribute(QStringLiteral("auvalStatus"), AttributeType::Integer16, true, 0);
    entity->addAttribute(QStringLiteral("lastAuvalVersionUsed"), AttributeType::Integer32);
    entity->addAttribute(QStringLiteral("propertiesStatus"), AttributeType::Integer16, true, 0);
    entity->addAttribute(QStringLiteral("privPropCrashReported"), AttributeType::Boolean, true, false);
    // The live object has no storable type, so the binary attribute after it carries the archived
    // form.
    entity->addAttribute(kPropertiesInfo, AttributeType::Undefined, true, {}, true);
    entity->addAttribute(kPropertiesInfoStore, AttributeType::Binary);
    entity->addAttribute(QStringLiteral("userDictionary"), AttributeType::Undefined, true, {}, true);
    // Deleting a unit takes its user dictionaries along, while the hosts in the three
    // relationships below stay and just lose their reference to it. The inverse names must match
    // those the dictionary and host entities use.
    entity->addRelationship(QStringLiteral("privUserDicts"), true, QStringLiteral("XAUUserDictEntity"),
        QStringLiteral("plugInInfo"), DeleteRule::Cascade);
    entity->addRelationship(QStringLiteral("disabledForHosts"), true, QStringLiteral("XAUHostInfoEntity"),
        QStringLiteral("disabledPlugIns"), DeleteRule::Nullify);
    entity->addRelationship(QStringLiteral("userModifiedForHosts"), true, QStringLiteral("XAUHostInfoEntity"),
        QStringLiteral("userModifiedPlugIns"), DeleteRule::Nullify);
    entity->addRelationship(QStringLiteral("remoteDisabledForHosts"), true,
        QStringLiteral("XAUHostInfoEntity"), QStringLiteral("remoteDisabledPlugIns"), DeleteRule::Nullify);
    set.push_back(std::move(entity));
}

OSType XAUPlugInInfo::typeID() const
{
    return valueForKey(kTypeID).toUInt();
}
OSType XAUPlugInInfo::subTypeID() const
{
    return valueForKey(kSubTypeID).toUInt();
}
OSType XAUPlugInInfo::manufacturerID() const
{
    return valueForKey(kManufacturerID).toUInt();
}
SInt16 XAUPlugInInfo::arch() const
{
    return SInt16(valueForKey(QStringLiteral("arch")).toInt());
}
QString XAUPlugInInfo::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}
QString XAUPlugInInfo::manufacturer() const
{
    return valueForKey(QStringLiteral("manufacturer")).toString();
}
UInt32 XAUPlugInInfo::version() const
{
    return valueForKey(QStringLiteral("version")).toUInt();
}
SInt16 XAUPlugInInfo::auvalStatus() const
{
    return SInt16(valueForKey(QStringLiteral("auvalStatus")).toInt());
}
SInt16 XAUPlugInInfo::propertiesStatus() const
{
    return SInt16(valueForKey(QStringLiteral("propertiesStatus")).toInt());
}
bool XAUPlugInInfo::propCrashReported() const
{
    return valueForKey(QStringLiteral("privPropCrashReported")).toBool();
}

std::optional<UInt32> XAUPlugInInfo::lastAuvalVersionUsed() const
{
    const QVariant value = valueForKey(QStringLiteral("lastAuvalVersionUsed"));
    if (!value.isValid())
        return std::nullopt;
    return value.toUInt();
}

// Status 1 is the gate: once the status is put back to 0, this gives null even if the object is
// still stored. Null with status 1 is possible too, when the archive could not be read after a
// fetch.
std::shared_ptr<XAUPropertiesInfo> XAUPlugInInfo::propertiesInfo() const
{
    if (propertiesStatus() != 1)
        return nullptr;
    const QVariant value = valueForKey(kPropertiesInfo);
    if (!value.canConvert<Foundation::ObjectRef>())
        return nullptr;
    return std::dynamic_pointer_cast<XAUPropertiesInfo>(value.value<Foundation::ObjectRef>());
}

// Writes the object and its archive together; changing one alone would give different properties
// before and after a fetch. Null clears both, but the properties status is left to the caller.
void XAUPlugInInfo::setPropertiesInfo(const std::shared_ptr<XAUPropertiesInfo>& info)
{
    if (!info) {
        setValueForKey(QVariant(), kPropertiesInfo);
        setValueForKey(QVariant(), kPropertiesInfoStore);
        return;
    }
    setValueForKey(QVariant::fromValue(Foundation::ObjectRef(info)), kPropertiesInfo);
    setValueForKey(Foundation::KeyedArchiver::archivedDataWithRootObject(info), kPropertiesInfoStore);
}

XAUHostInfo* XAUPlugInInfo::currentHost() const
{
    const auto cache = XAUCache::sharedAUCache();
    XAUHostInfo* host = cache ? cache->hostInfo() : nullptr;
    // A record of another context (a cache already replaced) has no current host.
    return host && host->managedObjectContext() == managedObjectContext() ? host : nullptr;
}

// Without a current host the request is dropped silently. It also ends early when the membership
// already fits, which leaves the record untouched: setDisabled(true) on a disabled unit adds
// nothing.
void XAUPlugInInfo::setHostMembership(const QString& relationship, bool member)
{
    XAUHostInfo* host = currentHost();
    if (!host || containsObjectForKey(host, relationship) == member)
        return;
    if (member)
        addObjectForKey(host, relationship);
    else
        removeObjectForKey(host, relationship);
}

bool XAUPlugInInfo::isDisabled() const
{
    return containsObjectForKey(currentHost(), QStringLiteral("disabledForHosts"));
}

void XAUPlugInInfo::setDisabled(bool disabled)
{
    setHostMembership(QStringLiteral("disabledForHosts"), disabled);
}

bool XAUPlugInInfo::isDisabledForRemote() const
{
    return containsObjectForKey(currentHost(), QStringLiteral("remoteDisabledForHosts"));
}

void XAUPlugInInfo::setDisabledForRemote(bool disabled)
{
    setHostMembership(QStringLiteral("remoteDisabledForHosts"), disabled);
}

bool XAUPlugInInfo::isUserModified() const
{
    return containsObjectForKey(currentHost(), QStringLiteral("userModifiedForHosts"));
}

void XAUPlugInInfo::markUserModified()
{
    setHostMembership(QStringLiteral("userModifiedForHosts"), true);
}
void XAUPlugInInfo::clearUserModified()
{
    setHostMembership(QStringLiteral("userModifiedForHosts"), false);
}

// isDisabled is no stored attribute but computed for the current host, so it has to be caught
// before the stored keys are searched.
QVariant XAUPlugInInfo::valueForKey(const QString& key) const
{
    if (key == QLatin1String("isDisabled"))
        return isDisabled();
    return ManagedObject::valueForKey(key);
}

// A failed lookup is cached as well: the flag, not the pointer, says whether the search was done,
// so a null result is not searched again until the record awakes anew. The two zeros leave the
// component flags and their mask out of the match.
Component XAUPlugInInfo::component()
{
    if (m_componentUpToDate)
        return m_component;
    ComponentDescription looking { typeID(), subTypeID(), manufacturerID(), 0, 0 };
    m_component = FindNextComponent(nullptr, &looking);
    m_componentUpToDate = true;
    return m_component;
}

void XAUPlugInInfo::setComponent(Component component)
{
    m_component = component;
    m_componentUpToDate = true;
}

// Splits at the first colon: "Acme: Reverb" gives manufacturer "Acme" and name "Reverb",
// "Acme:Reverb" the same, and "A: B: C" the name "B: C". Without a colon the manufacturer stays
// unset, which is not the same as empty: updateNamesFromComponent() then keeps or derives one.
XAUComponentNames XAUSplitComponentName(const QString& componentName)
{
    XAUComponentNames names;
    if (componentName.isEmpty())
        return names;
    const qsizetype colon = componentName.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        names.name = componentName;
        return names;
    }
    names.manufacturer = componentName.left(colon);
    // Counts the characters after the colon: 12 - 4 - 1 = 7 for "Acme: Reverb". A lone space after
    // the colon counts 1 and becomes the name itself, as dropping it would leave an empty name.
    const qsizetype after = componentName.size() - colon - 1;
    if (after == 0)
        names.name = componentName; // a colon last: the whole name, colon included
    else if (after >= 2 && componentName.at(colon + 1) == QLatin1Char(' '))
        names.name = componentName.mid(colon + 2);
    else
        names.name = componentName.mid(colon + 1);
    return names;
}

// The two names are settled separately: the component's text comes first, then a value already
// stored, and last the four-character code of the subtype or manufacturer. So a component that
// can't be found does not wipe names read earlier.
void XAUPlugInInfo::updateNamesFromComponent()
{
    XAUComponentNames names;
    if (Component found = component()) {
        // Starts empty; GetComponentInfo() resizes it to hold the name. It has to be disposed of
        // below on the failing paths too.
        Handle nameHandle = NewHandle(0);
        ComponentDescription description {};
        if (nameHandle && GetComponentInfo(found, &description, nameHandle, nullptr, nullptr) == noErr) {
            // Byte 0 holds the length, so a handle of 13 bytes has room for at most 12 characters;
            // a length of 13 is refused.
            const Size size = GetHandleSize(nameHandle);
            const auto* bytes = reinterpret_cast<const UInt8*>(*nameHandle);
            // A Pascal string: the length byte must fit in the handle.
            if (size >= 1 && bytes[0] > 0 && Size(bytes[0]) < size) {
                CFStringRef text
                    = CFStringCreateWithBytes(nullptr, bytes + 1, bytes[0], kCFStringEncodingMacRoman, false);
                if (text) {
                    names = XAUSplitComponentName(Foundation::toQString(text));
                    CFRelease(text);
                }
            }
        }
        if (nameHandle)
            DisposeHandle(nameHandle);
    }
    if (names.name)
        setValueForKey(*names.name, QStringLiteral("name"));
    else if (!valueForKey(QStringLiteral("name")).isValid())
        setValueForKey(XAUOSTypeTransformer::stringFromOSType(subTypeID()), QStringLiteral("name"));
    if (names.manufacturer)
        setValueForKey(*names.manufacturer, QStringLiteral("manufacturer"));
    else if (!valueForKey(QStringLiteral("manufacturer")).isValid())
        setValueForKey(
            XAUOSTypeTransformer::stringFromOSType(manufacturerID()), QStringLiteral("manufacturer"));
}

// Finds or makes the dictionary of this unit for the current host and keeps its proxy, so later
// calls return it without a search. Merely asking can therefore insert a new record in the
// context. Null comes back without a cache or context, and callers have to check for it.
std::shared_ptr<XAUUserDictProxy> XAUPlugInInfo::userDictionary()
{
    const QVariant cached = primitiveValueForKey(QStringLiteral("userDictionary"));
    if (cached.canConvert<Foundation::ObjectRef>())
        if (auto proxy = std::dynamic_pointer_cast<XAUUserDictProxy>(cached.value<Foundation::ObjectRef>()))
            return proxy;
    const auto cache = XAUCache::sharedAUCache();
    if (!cache || !managedObjectContext())
        return nullptr;
    XAUUserDict* found = nullptr;
    for (ManagedObject* member : objectsForKey(QStringLiteral("privUserDicts"))) {
        auto* dict = dynamic_cast<XAUUserDict*>(member);
        if (dict && dict->hostID() == cache->hostID()) {
            found = dict;
            break;
        }
    }
    if (!found) {
        auto made = managedObjectContext()->insertNewObject(QStringLiteral("XAUUserDictEntity"));
        found = dynamic_cast<XAUUserDict*>(made.get());
        if (!found)
            return nullptr;
        found->setValueForKey(cache->hostID(), QStringLiteral("hostID"));
        found->setObjectForKey(this, QStringLiteral("plugInInfo"));
    }
    setPrimitiveValueForKey(
        QVariant::fromValue(Foundation::ObjectRef(found->proxyDict())), QStringLiteral("userDictionary"));
    return found->proxyDict();
}

QString XAUPlugInInfo::archAsString() const
{
    switch (arch()) {
    case 0:
        return QStringLiteral("ppc");
    case 1:
        return QStringLiteral("i386");
    default:
        return QStringLiteral("!UNKNOWN!!");
    }
}

// Each line ends with its own newline, which is why the format in description() has none after
// these three places; no hosts give an empty text.
QString XAUPlugInInfo::printHostsForKey(const QString& relationship) const
{
    QString lines;
    for (ManagedObject* member : objectsForKey(relationship))
        if (auto* host = dynamic_cast<XAUHostInfo*>(member))
            lines += QStringLiteral("'%1' (identifier '%2')\n").arg(host->name(), host->identifier());
    return lines;
}

QString XAUPlugInInfo::description() const
{
    const QString status = QStringLiteral("XAUOperationStatusTransformer");
    const QString versionText = QStringLiteral("XAUVersionTransformer");
    const QString code = QStringLiteral("XAUOSTypeTransformer");
    QString properties;
    if (auto info = propertiesInfo())
        properties = info->description();
    else
        properties = QStringLiteral("status %1, %2")
                         .arg(XAUTransformedText(status, int(propertiesStatus())),
                             propCrashReported() ? QStringLiteral("crash reported")
                                                 : QStringLiteral("no crash reported"));
    QStringList dictionaries;
    for (ManagedObject* member : objectsForKey(QStringLiteral("privUserDicts")))
        dictionaries << member->description();
    const QVariant lastVersion = valueForKey(QStringLiteral("lastAuvalVersionUsed"));
    // The fifteen values must stay in the order of the %@ places. The component is read from the
    // member and not through component(), so printing starts no lookup. Its low 32 bits are shown
    // as eight digits: 0x1A2B appears as 00001A2B, and zeros appear before a lookup was made.
    return XAUFormat(
        QStringLiteral(
            "Debug info for AU '%@' by '%@' ('%@' - '%@' - '%@') on architecture %@, version %@, "
            "component 0x%@:\nCompatibility is '%@' with auval version %@.\nCached Properties:\n%@\n"
            "Disabled for hosts:\n%@User-Modified for hosts:\n%@Remote-Disabled for hosts:\n%@"
            "User dictionaries:\n%@\n"),
        { name(), manufacturer(), XAUTransformedText(code, typeID()), XAUTransformedText(code, subTypeID()),
            XAUTransformedText(code, manufacturerID()), archAsString(),
            XAUTransformedText(versionText, version()),
            QStringLiteral("%1").arg(quintptr(m_component) & 0xFFFFFFFFu, 8, 16, QLatin1Char('0')).toUpper(),
            XAUTransformedText(status, int(auvalStatus())), XAUTransformedText(versionText, lastVersion),
            properties, printHostsForKey(QStringLiteral("disabledForHosts")),
            printHostsForKey(QStringLiteral("userModifiedForHosts")),
            printHostsForKey(QStringLiteral("remoteDisabledForHosts")),
            dictionaries.isEmpty() ? QStringLiteral("no user dictionaries attached.")
                                   : dictionaries.join(QLatin1Char('\n')) });
}

// Maps several manufacturer codes to one shared ID, so 'NVTN' and 'SPAU' both give 'TCW '. For
// 'VST ' the subtype decides: '247C' gives 'TCW ', while a subtype not in the list gives 'VST '
// back. Codes are compared as whole numbers, so case and the trailing space count.
UInt32 XAUPlugInInfo::uniqueManufacturerHackID() const
{
    static constexpr OSType kJoinedSubtypes[] = { '247C', '247m', 'CVrb', 'PCDs', 'PCLm', 'PCLs', 'PCos',
        'PEQs', 'PM3s', 'PM5s', 'PMRs', 'PVSm', 'PVSs', 'P01s', 'ASSM', 'AsCo', 'NBsc' };
    const OSType maker = manufacturerID();
    switch (maker) {
    case 'NVTN':
    case 'SPAU':
        return 'TCW ';
    case 'UpMi':
    case 'HpNo':
    case 'Mode':
        return 'PiMa';
    case 'VST ': {
        const OSType subtype = subTypeID();
        for (OSType joined : kJoinedSubtypes)
            if (joined == subtype)
                return 'TCW ';
        return maker;
    }
    default:
        return maker;
    }
}

// The first component() call has to come after the three codes are set; otherwise the lookup runs
// with zeros and its result is kept.
void XAUPlugInInfo::awakeFromInsert()
{
    m_component = nullptr;
    m_componentUpToDate = false;
}

// An archive that can't be read leaves the object unset, so propertiesInfo() gives null, the unit
// is not enabled for use, and ticking its box in the manager resets the status and scans it again.
// The component is dropped because its value has no meaning in another process.
void XAUPlugInInfo::awakeFromFetch()
{
    const QVariant store = primitiveValueForKey(kPropertiesInfoStore);
    if (store.isValid() && !store.toByteArray().isEmpty())
        if (auto info = unarchiveProperties(store.toByteArray()))
            setPrimitiveValueForKey(QVariant::fromValue(Foundation::ObjectRef(info)), kPropertiesInfo);
    m_component = nullptr;
    m_componentUpToDate = false;
}
