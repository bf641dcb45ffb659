// Entity descriptions, the model and its relationship resolution, typed predicates.

#include "Values.h"

#include <CoreData/CoreData.h>

namespace CoreData
{

// The new description is owned by m_properties through a pointer, so the returned reference stays
// usable while later properties are added. The caller can adjust the attribute through it but must
// not delete it.
AttributeDescription& EntityDescription::addAttribute(const QString& attributeName, AttributeType type,
    bool isOptional, const QVariant& defaultValue, bool isTransient)
{
    auto attribute = std::make_unique<AttributeDescription>();
    attribute->name = attributeName;
    attribute->attributeType = type;
    attribute->optional = isOptional;
    attribute->defaultValue = defaultValue;
    attribute->transient = isTransient;
    // Taken before the move, because the local pointer is null afterwards.
    AttributeDescription& result = *attribute;
    m_properties.push_back(std::move(attribute));
    return result;
}

// Destination and inverse are recorded only as names, since the target entity may not exist yet.
// resolveRelationships later turns them into pointers.
RelationshipDescription& EntityDescription::addRelationship(const QString& relationshipName, bool toMany,
    const QString& destination, const QString& inverse, DeleteRule rule, bool isOptional)
{
    auto relationship = std::make_unique<RelationshipDescription>();
    relationship->name = relationshipName;
    relationship->optional = isOptional;
    relationship->deleteRule = rule;
    // A to-many relationship gets 0 for both counts and a to-one gets 1 for both, whatever
    // isOptional says.
    relationship->minCount = toMany ? 0 : 1;
    relationship->maxCount = toMany ? 0 : 1;
    relationship->userInfo.insert(QStringLiteral("destinationEntity"), destination);
    relationship->userInfo.insert(QStringLiteral("inverseRelationship"), inverse);
    RelationshipDescription& result = *relationship;
    m_properties.push_back(std::move(relationship));
    return result;
}

// Linear search in insertion order, so the first property added under a name wins. Attributes and
// relationships share this one namespace.
const PropertyDescription* EntityDescription::propertyNamed(const QString& propertyName) const
{
    for (const auto& property : m_properties)
        if (property->name == propertyName)
            return property.get();
    return nullptr;
}

const AttributeDescription* EntityDescription::attributeNamed(const QString& attributeName) const
{
    const PropertyDescription* property = propertyNamed(attributeName);
    // The kind check is what makes the static_cast valid. A relationship of that name gives null,
    // just like an unknown name.
    return property && !property->isRelationship() ? static_cast<const AttributeDescription*>(property)
                                                   : nullptr;
}

const RelationshipDescription* EntityDescription::relationshipNamed(const QString& relationshipName) const
{
    const PropertyDescription* property = propertyNamed(relationshipName);
    return property && property->isRelationship() ? static_cast<const RelationshipDescription*>(property)
                                                  : nullptr;
}

// Returns borrowed pointers in insertion order, leaving out relationships and transient
// attributes. They are valid only while this entity keeps its properties.
std::vector<const AttributeDescription*> EntityDescription::storedAttributes() const
{
    std::vector<const AttributeDescription*> result;
    for (const auto& property : m_properties)
        if (!property->isRelationship() && !property->transient)
            result.push_back(static_cast<const AttributeDescription*>(property.get()));
    return result;
}

EntityDescription* ManagedObjectModel::entityNamed(const QString& entityName) const
{
    for (const auto& entity : entities)
        if (entity->name == entityName)
            return entity.get();
    return nullptr;
}

// Can be called repeatedly: resolved relationships are skipped, and failed ones keep their names
// for another try. One failure makes the result false but does not stop the rest from being
// resolved.
bool ManagedObjectModel::resolveRelationships()
{
    bool complete = true;
    for (const auto& entity : entities) {
        for (const auto& property : entity->properties()) {
            if (!property->isRelationship())
                continue;
            auto* relationship = static_cast<RelationshipDescription*>(property.get());
            relationship->entity = entity.get();
            // addRelationship inserts both keys even for empty names, so an empty map can serve as
            // the resolved marker.
            if (relationship->userInfo.isEmpty())
                continue; // resolved before
            EntityDescription* destination
                = entityNamed(relationship->userInfo.value(QStringLiteral("destinationEntity")).toString());
            const QString inverseName
                = relationship->userInfo.value(QStringLiteral("inverseRelationship")).toString();
            const RelationshipDescription* inverse
                = destination ? destination->relationshipNamed(inverseName) : nullptr;
            // An empty inverse name is accepted and leaves the inverse null. With destination
            // "Author" and inverse "books", resolution fails if Author is absent, or if its
            // "books" is missing or an attribute.
            if (!destination || (!inverseName.isEmpty() && !inverse)) {
                complete = false;
                continue;
            }
            relationship->destinationEntity = destination;
            relationship->inverseRelationship = const_cast<RelationshipDescription*>(inverse);
            relationship->userInfo.clear();
        }
    }
    return complete;
}

Predicate Predicate::equals(const QString& key, const QVariant& value)
{
    Predicate predicate;
    predicate.m_key = key;
    predicate.m_value = value;
    return predicate;
}

// Leaves m_key empty, which is how evaluate recognises a group of terms.
Predicate Predicate::all(std::vector<Predicate> terms)
{
    Predicate predicate;
    predicate.m_terms = std::move(terms);
    return predicate;
}

bool Predicate::evaluate(const ManagedObject& object) const
{
    // Groups may nest, stop at the first false term, and hold when there are no terms.
    if (m_key.isEmpty()) {
        for (const Predicate& term : m_terms)
            if (!term.evaluate(object))
                return false;
        return true;
    }
    const AttributeDescription* attribute
        = object.entity() ? object.entity()->attributeNamed(m_key) : nullptr;
    const QVariant actual = object.valueForKey(m_key);
    if (!attribute)
        return sameValue(actual, m_value);
    // The expected value goes through normalized with the attribute's description before
    // comparing. Keys that name no attribute, such as relationships, are compared as given.
    return sameValue(actual, normalized(*attribute, m_value));
}

} // namespace CoreData
