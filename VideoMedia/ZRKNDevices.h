#pragma once
// The process-wide list of external video outputs: one device for every display mode of every
// video-output component offered to the user, supported and not excluded, after a "None" entry;
// and the device the application has chosen. Built and read on the main thread; the output's own
// threads read activeDevice() and rely on it not changing while its output runs.

#include "ZRKNDevice.h"

#include <Foundation/Object.h>

#include <memory>
#include <vector>

class ZRKNDevices : public Foundation::Object
{
public:
    static std::shared_ptr<ZRKNDevices> sharedZRKNDevices();

    ZRKNDevices() = default;
    ~ZRKNDevices() override;

    // Stops a running output of the active device first, so that no component stays open while
    // the devices are validated. The active device becomes its fresh equal in the new list.
    const std::vector<std::shared_ptr<ZRKNDevice>>& buildList();
    const std::vector<std::shared_ptr<ZRKNDevice>>& deviceList() const { return m_deviceList; }

    std::shared_ptr<ZRKNDevice> activeDevice() const { return m_activeDevice; }
    // The device it replaces closes its component; its running output is not stopped here.
    void setActiveDevice(std::shared_ptr<ZRKNDevice> device);

    // First device in list order by display name, or by persistent name ("** " and the mode's).
    std::shared_ptr<ZRKNDevice> deviceForName(const QString& name) const;
    std::shared_ptr<ZRKNDevice> deviceForUnlocalizedName(const QString& name) const;

    // Device-type bits left out of the list from the next build.
    SInt32 disableDeviceTypes() const { return m_disableDeviceTypes; }
    void setDisableDeviceTypes(SInt32 types) { m_disableDeviceTypes = types; }

private:
    void addIfAllowed(const std::shared_ptr<ZRKNDevice>& device);

    SInt32 m_disableDeviceTypes = 0;
    std::vector<std::shared_ptr<ZRKNDevice>> m_deviceList;
    std::shared_ptr<ZRKNDevice> m_activeDevice;
};
