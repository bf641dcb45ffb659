// Managed objects: key-value access, faults, relationships kept on both sides.

#include "Values.h"

#include <CoreData/CoreData.h>

#include <algorithm>

namespace CoreData
{

// Reads are answered from maps held in memory and fall back to the context when the object is a
// fault or a relationship has not been loaded yet. Attribute writes are normalized and noted in
// key sets, which the context's save turns into columns. A relationship edit changes this object's
// side and then the partner's through linkOneSide and unlinkOneSide, so both ends agree without
// calling each other forever. To-many edits made through the public calls are also reported to the
// context, which queues rows for its link tables.
ManagedObject::~ManagedObject() = default;

// The flag is cleared before the load, so a value read inside awakeFromFetch does not start a
// second load. When the row is gone, loadRow returns false, the hook does not run and the object
// keeps what it already had in memory.
void ManagedObject::fireFault() const
{
    if (!m_fault)
        return;
    m_fault = false;
    auto& self = const_cast<ManagedObject&>(*this);
    if (m_context && m_context->loadRow(self))
        self.awakeFromFetch();
}

void ManagedObject::willAccessValueForKey(const QString&) const
{
    fireFault();
}

void ManagedObject::didAccessValueForKey(const QString&) const { }

QVariant ManagedObject::primitiveValueForKey(const QString& key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? QVariant() : found->second;
}

// Pending keys do not count in hasChanges, so a derived value written here does not by itself make
// the object dirty, yet writeChanges still finds its column.
void ManagedObject::setPrimitiveValueForKey(const QVariant& value, const QString& key)
{
    const AttributeDescription* attribute = m_entity ? m_entity->attributeNamed(key) : nullptr;
    if (!attribute)
        return;
    m_values[key] = normalized(*attribute, value);
    if (!attribute->transient)
        m_pendingKeys.insert(key);
}

QVariant ManagedObject::valueForKey(const QString& key) const
{
    willAccessValueForKey(key);
    QVariant value = primitiveValueForKey(key);
    didAccessValueForKey(key);
    return value;
}

void ManagedObject::setValueForKey(const QVariant& value, const QString& key)
{
    const AttributeDescription* attribute = m_entity ? m_entity->attributeNamed(key) : nullptr;
    if (!attribute)
        return;
    fireFault();
    willChangeValueForKey(key);
    m_values[key] = normalized(*attribute, value);
    // Transient keys are marked too: the object then counts as changed and gets its willSave call,
    // while writeChanges leaves the transient column out.
    markChanged(key);
    didChangeValueForKey(key);
}

void ManagedObject::markChanged(const QString& key)
{
    m_changedKeys.insert(key);
}

ManagedObject* ManagedObject::objectForKey(const QString& key) const
{
    // A known partner survives faulting: the row keeps the partner's identity.
    const auto known = m_toOne.find(key);
    if (known != m_toOne.end())
        return known->second;
    fireFault();
    const auto pending = m_toOneIDs.find(key);
    const RelationshipDescription* relationship = m_entity ? m_entity->relationshipNamed(key) : nullptr;
    if (pending == m_toOneIDs.end() || !relationship || !m_context || !relationship->destinationEntity)
        return nullptr;
    ManagedObject* partner = m_context->objectWithID(*relationship->destinationEntity, pending->second);
    // The row number has served its purpose. A null partner is remembered as well, so a missing
    // row is not searched for again on the next read.
    m_toOneIDs.erase(pending);
    m_toOne[key] = partner;
    return partner;
}

std::vector<ManagedObject*>& ManagedObject::members(const RelationshipDescription& relationship) const
{
    auto found = m_toMany.find(relationship.name);
    if (found == m_toMany.end()) {
        fireFault();
        // The entry is created before loadMembers fills it under the same name. References into a
        // std::map survive later insertions, so the returned reference stays good while other sets
        // load.
        std::vector<ManagedObject*>& loaded = m_toMany[relationship.name];
        if (m_context && m_pk != 0)
            m_context->loadMembers(*this, relationship);
        return loaded;
    }
    return found->second;
}

std::vector<ManagedObject*> ManagedObject::objectsForKey(const QString& key) const
{
    const RelationshipDescription* relationship = m_entity ? m_entity->relationshipNamed(key) : nullptr;
    if (!relationship || !relationship->isToMany())
        return {};
    return members(*relationship);
}

bool ManagedObject::containsObjectForKey(const ManagedObject* object, const QString& key) const
{
    const RelationshipDescription* relationship = m_entity ? m_entity->relationshipNamed(key) : nullptr;
    if (!relationship || !relationship->isToMany() || !object)
        return false;
    const auto& set = members(*relationship);
    return std::find(set.begin(), set.end(), object) != set.end();
}

// One side of a link, without touching the partner's side.
void ManagedObject::linkOneSide(ManagedObject* object, const RelationshipDescription& relationship)
{
    if (relationship.isToMany()) {
        auto& set = members(relationship);
        if (std::find(set.begin(), set.end(), object) == set.end())
            set.push_back(object);
    } else {
        // A to-one end can hold one partner, so the former one must let go first: if C belongs to
        // A and B now adds C, A drops C from its set here.
        ManagedObject* old = objectForKey(relationship.name);
        if (old && old != object && relationship.inverseRelationship)
            old->unlinkOneSide(this, *relationship.inverseRelationship);
        m_toOne[relationship.name] = object;
    }
    markChanged(relationship.name);
}

// Does nothing when the two are not linked, so an object that did not really change is not marked
// for saving.
void ManagedObject::unlinkOneSide(ManagedObject* object, const RelationshipDescription& relationship)
{
    if (relationship.isToMany()) {
        auto& set = members(relationship);
        const auto found = std::find(set.begin(), set.end(), object);
        if (found == set.end())
            return;
        set.erase(found);
    } else {
        if (objectForKey(relationship.name) != object)
            return;
        m_toOne[relationship.name] = nullptr;
    }
    markChanged(relationship.name);
}

void ManagedObject::setObjectForKey(ManagedObject* object, const QString& key)
{
    const RelationshipDescription* relationship = m_entity ? m_entity->relationshipNamed(key) : nullptr;
    if (!relationship || relationship->isToMany())
        return;
    ManagedObject* old = objectForKey(key);
    if (old == object)
        return;
    const RelationshipDescription* inverse = relationship->inverseRelationship;
    if (old && inverse)
        old->unlinkOneSide(this, *inverse);
    // With pairs A-B and C-D linked one to one, setting A's partner to D has cleared B by now;
    // linkOneSide on D then clears C before D points back to A.
    m_toOne[key] = object;
    markChanged(key);
    if (object && inverse)
        object->linkOneSide(this, *inverse);
}

void ManagedObject::addObjectForKey(ManagedObject* object, const QString& key)
{
    const RelationshipDescription* relationship = m_entity ? m_entity->relationshipNamed(key) : nullptr;
    if (!relationship || !relationship->isToMany() || !object
        || object->entity() != relationship->destinationEntity)
        return;
    // A repeated add stops here, before a second link change is queued.
    if (containsObjectForKey(object, key))
        return;
    linkOneSide(object, *relationship);
    if (relationship->inverseRelationship)
        object->linkOneSide(this, *relationship->inverseRelationship);
    if (m_context)
        m_context->recordLink(this, object, *relationship, true);
}

void ManagedObject::removeObjectForKey(ManagedObject* object, const QString& key)
{
    const RelationshipDescription* relationship = m_entity ? m_entity->relationshipNamed(key) : nullptr;
    // containsObjectForKey is false for null, so the object can be used freely below.
    if (!relationship || !relationship->isToMany() || !containsObjectForKey(object, key))
        return;
    unlinkOneSide(object, *relationship);
    if (relationship->inverseRelationship)
        object->unlinkOneSide(this, *relationship->inverseRelationship);
    if (m_context)
        m_context->recordLink(this, object, *relationship, false);
}

} // namespace CoreData
