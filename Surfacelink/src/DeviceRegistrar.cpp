/*
 * Keeps one list of device factories for the whole process. A factory enters the list while its
 * base class is built and leaves it when that base is destroyed, and lookups walk the list in
 * order of registration. The mutex guards the list alone, not the factories: a pointer handed out
 * is used after the lock is released, so its factory must still be alive then.
 */
#include "QZDeviceRegistrar.h"

#include "QZMIDIDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace QZControlSurface
{

namespace
{

struct FactoryList {
    std::mutex lock;
    std::vector<DeviceFactory*> factories;
};

// Built by the first factory that registers, so it exists before any static factory of the library
// is built and is destroyed after the last one.
FactoryList& factoryList()
{
    static FactoryList list;
    return list;
}

} // namespace

// Spells a nested name the way the Itanium C++ ABI does, so the result can be compared with what
// GetTypeName returns there: "QZControlSurface" and "Device" give "N16QZControlSurface6DeviceE".
std::string TypeNameOf(std::initializer_list<std::string_view> parts)
{
    std::string name = "N";
    for (std::string_view part : parts) {
        name += std::to_string(part.size());
        name += part;
    }
    name += "E";
    return name;
}

DeviceFactory::DeviceFactory()
{
    // Any derived part is not built yet, so AddFactory may store the pointer but must not call
    // into the factory.
    DeviceRegistrar::AddFactory(this);
}
DeviceFactory::~DeviceFactory()
{
    DeviceRegistrar::RemoveFactory(this);
}

// A null name, or one that does not fit in 1024 bytes of UTF-8 with its terminator, counts as no
// match.
bool DeviceFactory::LooksLikeDeviceNamed(CFStringRef name)
{
    char text[1024];
    if (!name || !CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8))
        return false;
    return LooksLikeDeviceNamed(static_cast<const char*>(text));
}

bool DeviceFactory::LooksLikeDeviceNamed(const char*)
{
    return false;
}

CFStringRef DeviceFactory::CopyDeviceClassName() const
{
    return CFStringCreateWithCString(nullptr, GetDeviceClassName(), kCFStringEncodingUTF8);
}

std::string DeviceFactory::GetTypeName() const
{
    return typeid(*this).name();
}

void DeviceRegistrar::AddFactory(DeviceFactory* factory)
{
    FactoryList& list = factoryList();
    const std::lock_guard<std::mutex> guard(list.lock);
    list.factories.push_back(factory);
}

void DeviceRegistrar::RemoveFactory(DeviceFactory* factory)
{
    FactoryList& list = factoryList();
    const std::lock_guard<std::mutex> guard(list.lock);
    auto it = std::find(list.factories.begin(), list.factories.end(), factory);
    if (it != list.factories.end())
        list.factories.erase(it);
}

DeviceFactory* DeviceRegistrar::FindFactory(const char* typeName)
{
    if (!typeName)
        return nullptr;
    FactoryList& list = factoryList();
    const std::lock_guard<std::mutex> guard(list.lock);
    for (DeviceFactory* factory : list.factories)
        if (factory->GetTypeName() == typeName)
            return factory;
    return nullptr;
}

// Returns the full count even when capacity is smaller, so a caller can pass null first to size
// its array. The list may change between the two calls.
unsigned long DeviceRegistrar::GetFactories(DeviceFactory** factories, unsigned long capacity)
{
    FactoryList& list = factoryList();
    const std::lock_guard<std::mutex> guard(list.lock);
    if (factories)
        std::copy_n(
            list.factories.begin(), std::min<unsigned long>(capacity, list.factories.size()), factories);
    return list.factories.size();
}

Device* DeviceRegistrar::CreateDefault()
{
    return MIDIDeviceRegistrar::CreateDefaultMIDI();
}

} // namespace QZControlSurface
