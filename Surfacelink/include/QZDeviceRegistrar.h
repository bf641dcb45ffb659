#pragma once
// Device factories and the registrar that lists them. A factory registers itself when it is built
// and unregisters when it is destroyed; it is found by its type name, the text configurations
// store to say which kind of surface an entry is.

#include "QZControlSurface.h"

#include <CoreFoundation/CoreFoundation.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace QZControlSurface
{

class DeviceFactory
{
public:
    DeviceFactory();
    virtual bool LooksLikeDeviceNamed(CFStringRef name);
    virtual bool LooksLikeDeviceNamed(const char* name);
    // The surface kind's display name.
    virtual const char* GetDeviceClassName() const = 0;
    virtual ~DeviceFactory();
    // A new string the caller releases.
    CFStringRef CopyDeviceClassName() const;
    // A new, unconnected device the caller owns; null when none could be made.
    virtual Device* Create() = 0;
    // "N", then each of the class's qualified name parts as its length in decimal and the part,
    // then "E"; stored in configurations. By default the one of the factory's own class.
    virtual std::string GetTypeName() const;

    DeviceFactory(const DeviceFactory&) = delete;
    DeviceFactory& operator=(const DeviceFactory&) = delete;
};

// The type name of a class named by its qualified name parts: {"QZControlSurface", "Devices",
// "CadentiaControlFactory"}.
std::string TypeNameOf(std::initializer_list<std::string_view> parts);

// The factories in registration order; it does not own them.
class DeviceRegistrar
{
public:
    static void AddFactory(DeviceFactory* factory);
    // The first entry equal to factory; nothing when it is not listed.
    static void RemoveFactory(DeviceFactory* factory);
    // Byte for byte, case-sensitive; null when none matches.
    static DeviceFactory* FindFactory(const char* typeName);
    // The number registered; copies min(number, capacity) pointers when factories is not null.
    static unsigned long GetFactories(DeviceFactory** factories, unsigned long capacity);
    // The first recognisable surface among the system's MIDI endpoints, or null.
    static Device* CreateDefault();
};

} // namespace QZControlSurface
