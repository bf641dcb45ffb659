/*
 * Keeps a dictionary of user values per host for a plug-in, stored as a managed object.
 * XAUUserDictProxy holds the live values, and each of its changes also puts a copy into the
 * object's privChangedDict attribute, which marks the object as unsaved. willSave archives the
 * proxy into privDictStore and clears that mark; awakeFromFetch turns the stored bytes back into a
 * proxy. The proxy points back to its object, and without that link edits stay in memory only.
 */
#include "XAUUserDict.h"

#include "XAUCache.h"
#include "XAUPlugInInfo.h"
#include "XAUValueTransformers.h"

#include <QDebug>

using namespace CoreData;

namespace
{
const QString kChangedDict = QStringLiteral("privChangedDict");
const QString kDictStore = QStringLiteral("privDictStore");
const QString kSavedForVersion = QStringLiteral("savedForVersion");
} // namespace

// Returns null unless both lists exist, have equal length and all keys are strings; one bad key
// rejects the whole dictionary.
std::shared_ptr<XAUUserDictProxy> XAUUserDictProxy::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    // What a dictionary writes: its keys and its values, one list each, of one length.
    const QVariant keys = coder.decodeValueForKey(QStringLiteral("NS.keys"));
    const QVariant values = coder.decodeValueForKey(QStringLiteral("NS.objects"));
    if (keys.metaType().id() != QMetaType::QVariantList || values.metaType().id() != QMetaType::QVariantList)
        return nullptr;
    const QVariantList keyList = keys.toList();
    const QVariantList valueList = values.toList();
    if (keyList.size() != valueList.size())
        return nullptr;
    // The proxy has no managed object yet, and the values go straight into m_dict, so loading
    // doesn't count as a change. awakeFromFetch sets the link later.
    auto proxy = std::make_shared<XAUUserDictProxy>(nullptr);
    for (qsizetype i = 0; i < keyList.size(); ++i) {
        if (keyList[i].metaType().id() != QMetaType::QString)
            return nullptr;
        proxy->m_dict.insert(keyList[i].toString(), valueList[i]);
    }
    return proxy;
}

void XAUUserDictProxy::registerArchiveClass()
{
    Foundation::KeyedUnarchiver::registerClassFactory(QStringLiteral("XAUUserDictProxy"),
        [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef { return initWithCoder(coder); });
}

// Damaged data, which may throw, and an archive of another class both end as null, so a bad store
// can't stop a fetch.
std::shared_ptr<XAUUserDictProxy> XAUUserDictProxy::unarchive(const QByteArray& data)
{
    try {
        return std::dynamic_pointer_cast<XAUUserDictProxy>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
    } catch (...) {
        return nullptr;
    }
}

void XAUUserDictProxy::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    QVariantList keys;
    QVariantList values;
    // Both lists are filled in one pass, so keys and values with the same index belong together,
    // as initWithCoder expects.
    for (auto it = m_dict.cbegin(); it != m_dict.cend(); ++it) {
        keys << it.key();
        values << it.value();
    }
    coder.encodeValue(keys, QStringLiteral("NS.keys"));
    coder.encodeValue(values, QStringLiteral("NS.objects"));
}

bool XAUUserDictProxy::hasChanges() const
{
    return m_userDict && m_userDict->valueForKey(kChangedDict).isValid();
}

UInt32 XAUUserDictProxy::lastSavedForVersion() const
{
    return m_userDict ? m_userDict->valueForKey(kSavedForVersion).toUInt() : 0;
}

QStringList XAUUserDictProxy::allKeysForObject(const QVariant& value) const
{
    QStringList keys;
    for (auto it = m_dict.cbegin(); it != m_dict.cend(); ++it)
        if (it.value() == value)
            keys << it.key();
    return keys;
}

// Every mutating method has to end here, or willSave sees no mark and skips the edit. Even an
// emptied dictionary is a valid value, so removing everything is saved too.
void XAUUserDictProxy::changed()
{
    if (m_userDict)
        m_userDict->setValueForKey(m_dict, kChangedDict);
}

void XAUUserDictProxy::removeObjectForKey(const QString& key)
{
    m_dict.remove(key);
    changed();
}

void XAUUserDictProxy::setObject(const QVariant& value, const QString& key)
{
    m_dict.insert(key, value);
    changed();
}

void XAUUserDictProxy::addEntriesFromDictionary(const QVariantMap& entries)
{
    // Values for keys already present are replaced; other keys stay.
    m_dict.insert(entries);
    changed();
}

void XAUUserDictProxy::removeAllObjects()
{
    m_dict.clear();
    changed();
}

void XAUUserDictProxy::removeObjectsForKeys(const QStringList& keys)
{
    // The mark is set once after the loop, not for each key, which saves copying the dictionary
    // repeatedly.
    for (const QString& key : keys)
        m_dict.remove(key);
    changed();
}

void XAUUserDictProxy::setDictionary(const QVariantMap& dictionary)
{
    m_dict = dictionary;
    changed();
}

void XAUUserDictProxy::setValue(const QVariant& value, const QString& key)
{
    // An invalid value removes the key, whereas setObject would store it as it is.
    if (value.isValid())
        m_dict.insert(key, value);
    else
        m_dict.remove(key);
    changed();
}

QString XAUUserDictProxy::description() const
{
    QString contents;
    // The temporary QDebug writes out its text when it is destroyed at the end of this statement,
    // so contents is complete below.
    QDebug(&contents) << m_dict;
    return XAUFormat(QStringLiteral("%@ user information for hostID '%@':\n%@"),
        { hasChanges() ? QStringLiteral("unsaved") : QStringLiteral("saved"),
            m_userDict ? m_userDict->hostID() : QString(), contents });
}

void XAUUserDict::addEntityDescriptionsToSet(XAUEntitySet& set)
{
    auto entity = std::make_unique<EntityDescription>();
    entity->name = QStringLiteral("XAUUserDictEntity");
    entity->managedObjectClassName = QStringLiteral("XAUUserDict");
    entity->maker = [] { return std::make_shared<XAUUserDict>(); };
    entity->addAttribute(QStringLiteral("hostID"), AttributeType::String, false);
    entity->addAttribute(kChangedDict, AttributeType::Undefined, true, {}, true);
    entity->addAttribute(kDictStore, AttributeType::Binary);
    entity->addAttribute(kSavedForVersion, AttributeType::Integer32, false);
    auto& owner = entity->addRelationship(QStringLiteral("plugInInfo"), false,
        QStringLiteral("XAUPlugInInfoEntity"), QStringLiteral("privUserDicts"), DeleteRule::Nullify, false);
    // Each dictionary belongs to exactly one plug-in info, whose privUserDicts is the other end of
    // the relationship.
    owner.minCount = 1;
    owner.maxCount = 1;
    set.push_back(std::move(entity));
}

QString XAUUserDict::hostID() const
{
    return valueForKey(QStringLiteral("hostID")).toString();
}

void XAUUserDict::awakeFromInsert()
{
    m_proxyDict = std::make_shared<XAUUserDictProxy>(this);
    // 0 stands for not saved yet; willSave replaces it with the owner's version.
    setPrimitiveValueForKey(0, kSavedForVersion);
}

void XAUUserDict::awakeFromFetch()
{
    const QVariant store = primitiveValueForKey(kDictStore);
    if (store.isValid())
        m_proxyDict = XAUUserDictProxy::unarchive(store.toByteArray());
    // An unarchived proxy comes without its object. Without this link hasChanges would stay false
    // and later edits would not be saved.
    if (m_proxyDict)
        m_proxyDict->setUserDict(this);
    else
        m_proxyDict = std::make_shared<XAUUserDictProxy>(this); // absent or unreadable: empty
}

// Does nothing unless the proxy reported a change. The primitive setters matter here: in Core Data
// an ordinary setter inside willSave would mark the object as changed again.
void XAUUserDict::willSave()
{
    if (!primitiveValueForKey(kChangedDict).isValid() || !m_proxyDict)
        return;
    setPrimitiveValueForKey(Foundation::KeyedArchiver::archivedDataWithRootObject(m_proxyDict), kDictStore);
    // Clearing the mark makes hasChanges false again, now that the store holds the current values.
    setPrimitiveValueForKey(QVariant(), kChangedDict);
    ManagedObject* owner = objectForKey(QStringLiteral("plugInInfo"));
    // Records the plug-in version these values were saved under, or 0 without an owner.
    setPrimitiveValueForKey(
        owner ? owner->valueForKey(QStringLiteral("version")) : QVariant(0), kSavedForVersion);
}

void XAUUserDict::didTurnIntoFault()
{
    ManagedObject* owner = objectForKey(QStringLiteral("plugInInfo"));
    // The owner's userDictionary is cleared as this object gives up its contents. An owner that is
    // a fault itself is left alone.
    if (owner && !owner->isFault())
        owner->setPrimitiveValueForKey(QVariant(), QStringLiteral("userDictionary"));
    m_proxyDict.reset();
}

QString XAUUserDict::description() const
{
    return XAUFormat(QStringLiteral("%@ XAUUserDict saved for version %@: %@"),
        { primitiveValueForKey(kChangedDict).isValid() ? QStringLiteral("modified") : QStringLiteral("clean"),
            XAUTransformedText(
                QStringLiteral("XAUVersionTransformer"), primitiveValueForKey(kSavedForVersion)),
            m_proxyDict ? m_proxyDict->description() : QString() });
}
