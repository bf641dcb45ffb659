#pragma once
// An object store on one SQLite file: entity descriptions built in code, managed objects with
// key-value access, a context that inserts, fetches, deletes and saves. Several processes may
// open the same file at once; a save writes only the properties this context changed, so the
// value in memory wins per property over what another process saved meanwhile.
//
// The file is outside data: a file that is not a store of this model (not SQLite, corrupt, another
// schema, a newer version) is refused when the context opens and left exactly as it was; values
// of the wrong type read as absent, rows that refer to missing rows are skipped.
//
// Main thread (or one thread per context). Objects belong to their context, which owns them:
// relationships hold plain pointers that stay valid while the context lives.

#include <Foundation/Object.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct sqlite3;

namespace CoreData
{

class EntityDescription;
class ManagedObject;
class ManagedObjectContext;

enum class AttributeType { Integer16, Integer32, String, Boolean, Binary, Undefined };
enum class DeleteRule { Nullify, Cascade };

class PropertyDescription
{
public:
    virtual ~PropertyDescription() = default;
    QString name;
    bool optional = true;
    bool transient = false;
    QVariantMap userInfo;
    virtual bool isRelationship() const = 0;
};

class AttributeDescription : public PropertyDescription
{
public:
    AttributeType attributeType = AttributeType::Undefined;
    QVariant defaultValue; // invalid: none
    bool isRelationship() const override { return false; }
};

class RelationshipDescription : public PropertyDescription
{
public:
    unsigned minCount = 0;
    unsigned maxCount = 0; // 1: to-one; 0: to-many without a limit
    DeleteRule deleteRule = DeleteRule::Nullify;
    // Resolved by the model (ManagedObjectModel::resolveRelationships); not owned.
    EntityDescription* destinationEntity = nullptr;
    RelationshipDescription* inverseRelationship = nullptr;
    EntityDescription* entity = nullptr;
    bool isToMany() const { return maxCount != 1; }
    bool isRelationship() const override { return true; }
};

class EntityDescription
{
public:
    using Maker = std::function<std::shared_ptr<ManagedObject>()>;

    QString name;
    QString managedObjectClassName;
    Maker maker; // empty: plain ManagedObject

    AttributeDescription& addAttribute(const QString& name, AttributeType type, bool optional = true,
        const QVariant& defaultValue = {}, bool transient = false);
    // destination and inverse are named in the user information ("destinationEntity",
    // "inverseRelationship") until the model resolves them.
    RelationshipDescription& addRelationship(const QString& name, bool toMany, const QString& destination,
        const QString& inverse, DeleteRule rule, bool optional = true);

    // In the order they were added.
    const std::vector<std::unique_ptr<PropertyDescription>>& properties() const { return m_properties; }
    const PropertyDescription* propertyNamed(const QString& name) const;
    const AttributeDescription* attributeNamed(const QString& name) const;
    const RelationshipDescription* relationshipNamed(const QString& name) const;
    std::vector<const AttributeDescription*> storedAttributes() const;

private:
    std::vector<std::unique_ptr<PropertyDescription>> m_properties;
};

class ManagedObjectModel
{
public:
    std::vector<std::unique_ptr<EntityDescription>> entities;

    EntityDescription* entityNamed(const QString& name) const;
    // Sets every relationship's destination and inverse from its user information, then clears it.
    // False when a name finds nothing (the model is unusable).
    bool resolveRelationships();
};

// Typed conditions: attribute equality and conjunctions. Values are bound as parameters.
class Predicate
{
public:
    static Predicate equals(const QString& key, const QVariant& value);
    static Predicate all(std::vector<Predicate> terms);

    // Through valueForKey, so a class may answer keys that are not stored.
    bool evaluate(const ManagedObject& object) const;

    // An empty conjunction: every object.
    Predicate() = default;

private:
    friend class ManagedObjectContext;
    QString m_key;
    QVariant m_value;
    std::vector<Predicate> m_terms;
};

// The objects of `objects` that the predicate accepts, in order.
template <class T>
std::vector<std::shared_ptr<T>> filtered(
    const std::vector<std::shared_ptr<T>>& objects, const Predicate& predicate)
{
    std::vector<std::shared_ptr<T>> result;
    for (const auto& object : objects)
        if (object && predicate.evaluate(*object))
            result.push_back(object);
    return result;
}

class ManagedObject : public Foundation::Object
{
public:
    ManagedObject() = default;
    ~ManagedObject() override;

    const EntityDescription* entity() const { return m_entity; }
    ManagedObjectContext* managedObjectContext() const { return m_context; }
    bool isFault() const { return m_fault; }
    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    // Changed since the last save (or insertion).
    bool hasChanges() const { return m_inserted || !m_changedKeys.empty(); }
    // Row number in the store; 0 before the first save.
    qint64 storeID() const { return m_pk; }

    // Attributes: the value with access notifications (a fault is filled first). An absent value is
    // an invalid QVariant. Setting marks the object changed; a transient attribute stays in memory.
    virtual QVariant valueForKey(const QString& key) const;
    virtual void setValueForKey(const QVariant& value, const QString& key);
    void willAccessValueForKey(const QString& key) const;
    void didAccessValueForKey(const QString& key) const;
    QVariant primitiveValueForKey(const QString& key) const;
    // Sets without marking the object changed; for a stored attribute the value still reaches the
    // store at the next save of a changed object (willSave writes derived values this way).
    void setPrimitiveValueForKey(const QVariant& value, const QString& key);

    // To-one relationships.
    ManagedObject* objectForKey(const QString& key) const;
    void setObjectForKey(ManagedObject* object, const QString& key);
    // To-many relationships: the members, in the order they joined.
    std::vector<ManagedObject*> objectsForKey(const QString& key) const;
    bool containsObjectForKey(const ManagedObject* object, const QString& key) const;
    void addObjectForKey(ManagedObject* object, const QString& key);
    void removeObjectForKey(ManagedObject* object, const QString& key);

    virtual void awakeFromInsert() { }
    virtual void awakeFromFetch() { }
    virtual void willSave() { }
    virtual void didTurnIntoFault() { }

private:
    friend class ManagedObjectContext;

    void fireFault() const;
    void markChanged(const QString& key);
    std::vector<ManagedObject*>& members(const RelationshipDescription& relationship) const;
    void linkOneSide(ManagedObject* object, const RelationshipDescription& relationship);
    void unlinkOneSide(ManagedObject* object, const RelationshipDescription& relationship);

    const EntityDescription* m_entity = nullptr;
    ManagedObjectContext* m_context = nullptr;
    qint64 m_pk = 0;
    mutable bool m_fault = false;
    bool m_inserted = false;
    bool m_deleted = false;
    mutable std::map<QString, QVariant> m_values;
    mutable std::map<QString, ManagedObject*> m_toOne;
    mutable std::map<QString, qint64> m_toOneIDs; // partners read from the store, not yet looked up
    mutable std::map<QString, std::vector<ManagedObject*>> m_toMany; // loaded sets only
    std::set<QString> m_changedKeys;
    std::set<QString> m_pendingKeys; // stored values set as primitives since the last save
};

class ManagedObjectContext
{
public:
    // Opens or creates the store at path for the model (whose relationships are resolved); null
    // with a reason in error when the file cannot be opened as that store. The model must outlive
    // the context.
    static std::unique_ptr<ManagedObjectContext> open(
        const ManagedObjectModel& model, const QString& path, QString* error = nullptr);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    const ManagedObjectModel& model() const { return m_model; }

    // A new object of the entity, registered here, with its defaults; awakeFromInsert has run.
    std::shared_ptr<ManagedObject> insertNewObject(const QString& entityName);
    // The store's objects of the entity that the predicate accepts (stored attributes only),
    // merged with what this context holds: changed values in memory win, objects deleted here are
    // left out, objects inserted here and accepted are added. nullopt when the store fails.
    std::optional<std::vector<std::shared_ptr<ManagedObject>>> fetch(
        const QString& entityName, const Predicate& predicate = {}, QString* error = nullptr);
    // Deletes the object with the delete rules of its relationships (cascade deletes the members,
    // nullify removes it from its partners).
    void deleteObject(ManagedObject* object);
    // Writes every change in one transaction; on failure nothing is written and the changes stay.
    bool save(QString* error = nullptr);
    bool hasChanges() const;
    // Turns an unchanged object into a fault (didTurnIntoFault runs); it is read again on next use.
    void refreshObject(ManagedObject* object);
    // Every object this context holds.
    std::vector<std::shared_ptr<ManagedObject>> registeredObjects() const;

private:
    friend class ManagedObject;
    ManagedObjectContext(const ManagedObjectModel& model, sqlite3* db);

    struct LinkChange {
        const RelationshipDescription* relationship; // the side that names the link table
        ManagedObject* source;
        ManagedObject* destination;
        bool add;
    };

    std::shared_ptr<ManagedObject> makeObject(const EntityDescription& entity);
    ManagedObject* objectWithID(const EntityDescription& entity, qint64 pk);
    bool loadRow(ManagedObject& object);
    void loadMembers(const ManagedObject& object, const RelationshipDescription& relationship);
    void recordLink(
        ManagedObject* a, ManagedObject* b, const RelationshipDescription& relationship, bool add);
    static const RelationshipDescription& linkSide(const RelationshipDescription& relationship);
    bool writeChanges(QString* error);

    const ManagedObjectModel& m_model;
    sqlite3* m_db = nullptr;
    std::map<std::pair<const EntityDescription*, qint64>, std::shared_ptr<ManagedObject>> m_registered;
    std::vector<std::shared_ptr<ManagedObject>> m_inserted;
    std::vector<std::shared_ptr<ManagedObject>> m_deleted;
    std::vector<LinkChange> m_links;
};

// Table and link-table names of the store; the command-line tool and the tests read them.
QString linkTableName(const RelationshipDescription& relationship);

} // namespace CoreData
