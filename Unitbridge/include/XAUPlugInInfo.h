#pragma once
// The stored record of one installed Audio Unit: its codes, architecture, names, version, the
// outcome of validation and of reading its properties, and what each host chose about it. The
// record is shared by every host of the user; the per-host answers concern the shared cache's
// host (XAUCache::sharedAUCache()). Main thread.

#include <AudioUnit/Components.h>
#include <CoreData/CoreData.h>

#include <QString>

#include <memory>
#include <optional>

class XAUHostInfo;
class XAUPropertiesInfo;
class XAUUserDictProxy;

using XAUEntitySet = std::vector<std::unique_ptr<CoreData::EntityDescription>>;

class XAUPlugInInfo : public CoreData::ManagedObject
{
public:
    static void addEntityDescriptionsToSet(XAUEntitySet& set);

    OSType typeID() const;
    OSType subTypeID() const;
    OSType manufacturerID() const;
    SInt16 arch() const;
    QString name() const;
    QString manufacturer() const;
    // major << 16 | minor << 8 | revision.
    UInt32 version() const;
    // Validation and property statuses: 1 passed/read, 0 not yet, -3 failed, -4 cannot open,
    // -5 crashed (property read in progress), -6 internal error of the tool run.
    SInt16 auvalStatus() const;
    SInt16 propertiesStatus() const;
    std::optional<UInt32> lastAuvalVersionUsed() const;
    bool propCrashReported() const;

    // The cached properties while propertiesStatus is 1; null otherwise.
    std::shared_ptr<XAUPropertiesInfo> propertiesInfo() const;
    // Sets the object and its archive together.
    void setPropertiesInfo(const std::shared_ptr<XAUPropertiesInfo>& info);
    bool hasPassedAuval() const { return auvalStatus() == 1; }

    bool isDisabled() const;
    void setDisabled(bool disabled);
    bool isDisabledForRemote() const;
    void setDisabledForRemote(bool disabled);
    bool isUserModified() const;
    void markUserModified();
    void clearUserModified();

    // The registered component; looked up once (null when none is installed) until set again.
    Component component();
    void setComponent(Component component);
    void updateNamesFromComponent();

    // The current host's dictionary, created when missing; the same proxy until it is faulted.
    std::shared_ptr<XAUUserDictProxy> userDictionary();

    // "ppc", "i386" or "!UNKNOWN!!".
    QString archAsString() const;
    QString printHostsForKey(const QString& relationship) const;
    QString description() const override;

    // The group whose units never validate at the same time.
    UInt32 uniqueManufacturerHackID() const;

    // The manager window's row keys (XAUPlugInInfo+ManagerCheckboxExtensions.cpp). A change made
    // while a manager runs reaches every other selected row too, each through its own rules.
    bool enabledForUse() const;
    void setEnabledForUse(bool enabled);
    bool mayRunOnNode() const;
    bool enabledForNode() const;
    void setEnabledForNode(bool enabled);
    QString typeText() const;
    QString compatibilityText() const;
    bool failedValidation() const;
    using CheckboxSetter = void (XAUPlugInInfo::*)(bool);
    void processMultipleSelectionForCheckboxSelector(CheckboxSetter setter, bool value);

    // "isDisabled" answers for the current host, so filters can ask it.
    QVariant valueForKey(const QString& key) const override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;

private:
    XAUHostInfo* currentHost() const;
    void setHostMembership(const QString& relationship, bool member);

    Component m_component = nullptr;
    bool m_componentUpToDate = false;
};

// The unit's name and manufacturer as a component name gives them ("Maker: Unit"); either may be
// absent. The name is a Pascal string in MacRoman.
struct XAUComponentNames {
    std::optional<QString> name;
    std::optional<QString> manufacturer;
};
XAUComponentNames XAUSplitComponentName(const QString& componentName);
