// The output device list.

#include "ZRKNDevices.h"

#include "OutputLog.h"

using videomedia::outputLog;

namespace
{

// Packs type, subtype and manufacturer into one twelve-character string, four characters for each
// code in that order. logNilDevice relies on this layout when it prints from offsets 0, 4 and 8.
std::string codesOf(Component component)
{
    ComponentDescription d {};
    GetComponentInfo(component, &d, nullptr, nullptr, nullptr);
    std::string text;
    // The high byte comes first: shifts of 24, 16, 8 and 0 give the characters in reading order.
    for (const OSType code : { d.componentType, d.componentSubType, d.componentManufacturer })
        for (int i = 0; i < 4; ++i)
            text += char(code >> (24 - 8 * i));
    return text;
}

void logNilDevice(SInt32 index, const std::string& codes)
{
    outputLog(1,
        "ZRKNDevices buildList: got a nil device for mode index %d! Type '%4.4s', SubType '%4.4s', "
        "Manufacturer '%4.4s'\n",
        int(index), codes.c_str(), codes.c_str() + 4, codes.c_str() + 8);
}

} // namespace

std::shared_ptr<ZRKNDevices> ZRKNDevices::sharedZRKNDevices()
{
    static const auto shared = std::make_shared<ZRKNDevices>();
    return shared;
}

ZRKNDevices::~ZRKNDevices()
{
    setActiveDevice(nullptr);
}

void ZRKNDevices::setActiveDevice(std::shared_ptr<ZRKNDevice> device)
{
    // Setting the same device again must return here, or the next step would close the component
    // of the device that stays active.
    if (device == m_activeDevice)
        return;
    if (m_activeDevice)
        m_activeDevice->closeComponent();
    m_activeDevice = std::move(device);
}

// Logs a device whether or not it enters the list, so the log also explains absences.
void ZRKNDevices::addIfAllowed(const std::shared_ptr<ZRKNDevice>& device)
{
    const bool supported = device->isSupported();
    // One shared bit is enough to exclude: type 4 with mask 6 gives 4, hence disabled.
    const bool disabled = device->deviceType() & m_disableDeviceTypes;
    if (supported && !disabled)
        m_deviceList.push_back(device);
    outputLog(1, "ZRKNDevices buildList: \"%s\". %s. %s.", device->name().toUtf8().constData(),
        supported ? "Supported" : "Not supported", disabled ? "App disables" : "App allows");
}

const std::vector<std::shared_ptr<ZRKNDevice>>& ZRKNDevices::buildList()
{
    ZRKNDevice::setLogLevel(videomedia::outputLogLevel());
    m_deviceList.clear();
    m_deviceList.reserve(10);
    if (m_activeDevice && m_activeDevice->inUse())
        m_activeDevice->useDevice(nullptr);
    // "None" skips addIfAllowed, so it stays first whatever the mask says.
    m_deviceList.push_back(ZRKNDevice::deviceNone());

    // Zero codes match any subtype and manufacturer. The last field is the flag mask; with the
    // flags at 0 it admits components whose don't-display bit is clear.
    ComponentDescription looking { QTVideoOutputComponentType, 0, 0, 0, kQTVideoOutputDontDisplayToUser };
    for (Component component = FindNextComponent(nullptr, &looking); component;
         component = FindNextComponent(component, &looking)) {
        const std::string codes = codesOf(component);
        const auto first = ZRKNDevice::deviceValidatedForComponent(component, 1);
        // The mode count is read from mode 1, so without that device the whole component is
        // skipped.
        if (!first) {
            logNilDevice(1, codes);
            continue;
        }
        outputLog(1, "ZRKNDevices buildList: Adding modes for \"%s\". %s.", codes.c_str(),
            first->isSupported() ? "Supported" : "Not supported");
        addIfAllowed(first);
        // Mode indexes start at 1. With a count of 3 this tries 2 and 3, even when mode 1 was left
        // out as unsupported or disabled.
        for (SInt32 index = 2; index <= first->displayModeCount(); ++index) {
            const auto device = ZRKNDevice::deviceValidatedForComponent(component, index);
            if (device)
                addIfAllowed(device);
            else
                logNilDevice(index, codes);
        }
    }

    // The build makes new objects, so the match is by component and mode, not by pointer. An
    // active device without a match stays active although the list lacks it.
    if (m_activeDevice) {
        for (const auto& device : m_deviceList)
            if (device->component() == m_activeDevice->component()
                && device->modeID() == m_activeDevice->modeID()) {
                setActiveDevice(device);
                break;
            }
    }
    return m_deviceList;
}

std::shared_ptr<ZRKNDevice> ZRKNDevices::deviceForName(const QString& name) const
{
    for (const auto& device : m_deviceList)
        if (device->name() == name)
            return device;
    return nullptr;
}

std::shared_ptr<ZRKNDevice> ZRKNDevices::deviceForUnlocalizedName(const QString& name) const
{
    for (const auto& device : m_deviceList)
        if (device->unlocalizedName() == name)
            return device;
    return nullptr;
}
