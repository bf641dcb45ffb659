#pragma once
// The stored record of one host application: its identifier and display name, and the units it
// disabled, changed by hand or disabled for remote processing. Main thread.

#include <CoreData/CoreData.h>

using XAUEntitySet = std::vector<std::unique_ptr<CoreData::EntityDescription>>;

class XAUHostInfo : public CoreData::ManagedObject
{
public:
    static void addEntityDescriptionsToSet(XAUEntitySet& set);

    QString identifier() const;
    QString name() const;
    QString printPlugInSetForKey(const QString& relationship) const;
    QString description() const override;
};
