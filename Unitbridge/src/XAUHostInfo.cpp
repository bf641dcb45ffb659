/*
 * Describes the stored record of a host application and prints it for debugging. The entity
 * description sets up the attributes and the links to plug-in records, and the accessors and debug
 * text read them back by the same string keys. Those keys must stay in step with the inverse names
 * on the plug-in entity and with the keys the cache uses to fetch and fill hosts.
 */
#include "XAUHostInfo.h"

#include "XAUCache.h"
#include "XAUPlugInInfo.h"

using namespace CoreData;

void XAUHostInfo::addEntityDescriptionsToSet(XAUEntitySet& set)
{
    auto entity = std::make_unique<EntityDescription>();
    entity->name = QStringLiteral("XAUHostInfoEntity");
    entity->managedObjectClassName = QStringLiteral("XAUHostInfo");
    // The maker builds the concrete class, which the cache depends on when it casts a fetched or
    // inserted host to XAUHostInfo.
    entity->maker = [] { return std::make_shared<XAUHostInfo>(); };
    entity->addAttribute(QStringLiteral("identifier"), AttributeType::String, false);
    entity->addAttribute(QStringLiteral("name"), AttributeType::String, false);
    // Each link names its inverse on the plug-in side. Nullify means that deleting a host clears
    // the links but leaves the plug-in records in place.
    entity->addRelationship(QStringLiteral("disabledPlugIns"), true, QStringLiteral("XAUPlugInInfoEntity"),
        QStringLiteral("disabledForHosts"), DeleteRule::Nullify);
    entity->addRelationship(QStringLiteral("userModifiedPlugIns"), true,
        QStringLiteral("XAUPlugInInfoEntity"), QStringLiteral("userModifiedForHosts"), DeleteRule::Nullify);
    entity->addRelationship(QStringLiteral("remoteDisabledPlugIns"), true,
        QStringLiteral("XAUPlugInInfoEntity"), QStringLiteral("remoteDisabledForHosts"), DeleteRule::Nullify);
    set.push_back(std::move(entity));
}

QString XAUHostInfo::identifier() const
{
    return valueForKey(QStringLiteral("identifier")).toString();
}
QString XAUHostInfo::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

// Gives one line per linked plug-in, each with its own newline, and an empty string for an empty
// set. That is why description() can put the next heading directly after each list.
QString XAUHostInfo::printPlugInSetForKey(const QString& relationship) const
{
    QString lines;
    for (ManagedObject* member : objectsForKey(relationship))
        if (auto* unit = dynamic_cast<XAUPlugInInfo*>(member))
            lines += XAUFormat(QStringLiteral("plug-in '%@' by '%@' for arch %@\n"),
                { unit->name(), unit->manufacturer(), unit->archAsString() });
    return lines;
}

QString XAUHostInfo::description() const
{
    return XAUFormat(
        QStringLiteral("Debug info for host '%@', using ID '%@':\nuser-disabled AUs:\n%@auto-disabled "
                       "AUs:\n%@remote-disabled AUs:\n%@"),
        { name(), identifier(), printPlugInSetForKey(QStringLiteral("disabledPlugIns")),
            printPlugInSetForKey(QStringLiteral("userModifiedPlugIns")),
            printPlugInSetForKey(QStringLiteral("remoteDisabledPlugIns")) });
}
