#pragma once
// One host's free-form dictionary about one unit. XAUUserDict is the stored record; its proxy is
// what hosts hold: a dictionary whose every change marks the record, so the next save of the
// cache archives it (a keyed archive whose root is the proxy) with the unit version it was saved
// for. Main thread.

#include <CoreData/CoreData.h>
#include <CoreFoundation/MacTypes.h>
#include <Foundation/KeyedArchiver.h>

#include <QVariantMap>

using XAUEntitySet = std::vector<std::unique_ptr<CoreData::EntityDescription>>;

class XAUUserDict;

class XAUUserDictProxy : public Foundation::Object, public Foundation::Coding
{
public:
    explicit XAUUserDictProxy(XAUUserDict* userDict)
        : m_userDict(userDict)
    {
    }
    // Null when the archive holds no dictionary.
    static std::shared_ptr<XAUUserDictProxy> initWithCoder(Foundation::KeyedUnarchiver& coder);
    static void registerArchiveClass();
    // The proxy an archive holds; null for data that does not unarchive or holds another class.
    static std::shared_ptr<XAUUserDictProxy> unarchive(const QByteArray& data);

    void setUserDict(XAUUserDict* userDict) { m_userDict = userDict; }
    bool hasChanges() const;
    UInt32 lastSavedForVersion() const;

    qsizetype count() const { return m_dict.size(); }
    QVariant objectForKey(const QString& key) const { return m_dict.value(key); }
    QVariant valueForKey(const QString& key) const { return m_dict.value(key); }
    QStringList allKeys() const { return m_dict.keys(); }
    QStringList allKeysForObject(const QVariant& value) const;
    QVariantList allValues() const { return m_dict.values(); }
    bool isEqualToDictionary(const QVariantMap& other) const { return m_dict == other; }
    const QVariantMap& dictionary() const { return m_dict; }

    // Each change, even one that leaves the contents as they were, marks the record changed.
    void removeObjectForKey(const QString& key);
    void setObject(const QVariant& value, const QString& key);
    void addEntriesFromDictionary(const QVariantMap& entries);
    void removeAllObjects();
    void removeObjectsForKeys(const QStringList& keys);
    void setDictionary(const QVariantMap& dictionary);
    // An invalid value removes the key.
    void setValue(const QVariant& value, const QString& key);

    QString description() const override;
    QString archiveClassName() const override { return QStringLiteral("XAUUserDictProxy"); }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;

private:
    void changed();

    QVariantMap m_dict;
    XAUUserDict* m_userDict = nullptr;
};

class XAUUserDict : public CoreData::ManagedObject
{
public:
    static void addEntityDescriptionsToSet(XAUEntitySet& set);

    const std::shared_ptr<XAUUserDictProxy>& proxyDict() const { return m_proxyDict; }
    QString hostID() const;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void didTurnIntoFault() override;
    QString description() const override;

private:
    std::shared_ptr<XAUUserDictProxy> m_proxyDict;
};
