#pragma once
// The surface configuration a host keeps in its preferences: an array of entries, in the user's
// order, each a dictionary naming a surface type and the MIDI ports the surface is connected to.
// This library owns the format; the host only stores the value and hands it back. Main thread.
//
// Entry: QZCSConfigSurfaceTypeKey -> {QZCSSurfaceTypeKey: factory type name, QZCSSurfaceNameKey:
// display name}, QZCSConfigInputPortKey and QZCSConfigOutputPortKey -> {QZPortNameKey: display
// name, QZPortUniqueIDKey: MIDI unique ID (signed 32-bit)}, and QZCSConfigIgnoreMIDIKey (boolean)
// for a surface that needs no MIDI ports. A configuration comes from outside (a preference file):
// a value of the wrong type counts as missing.

#include "QZControlSurface.h"

#include <CoreFoundation/CoreFoundation.h>

#include <string>

extern "C" {

// Each constant's text is its own name.
extern const CFStringRef QZCSConfigSurfaceTypeKey;
extern const CFStringRef QZCSConfigInputPortKey;
extern const CFStringRef QZCSConfigOutputPortKey;
extern const CFStringRef QZCSConfigIgnoreMIDIKey;
extern const CFStringRef QZCSSurfaceTypeKey;
extern const CFStringRef QZCSSurfaceNameKey;
// Panel only: the surface's picture (PNG data).
extern const CFStringRef QZCSSurfaceImageKey;
extern const CFStringRef QZPortNameKey;
extern const CFStringRef QZPortUniqueIDKey;
// Port lists only: true when the endpoint is offline (absent otherwise), and the unique ID of
// the MIDI device that owns the endpoint.
extern const CFStringRef QZPortInactiveKey;
extern const CFStringRef QZPortDeviceUniqueIDKey;

// True for null, a value that is not an array, and an empty array.
bool QZControlSurfaceConfigurationIsEmpty(CFPropertyListRef configuration);
// A new device for the configuration (the caller detaches it), with the default client; null when
// the configuration is empty, any entry is unusable or the attach fails.
QZControlSurface::Device* QZControlSurfaceCreateDeviceFromConfiguration(CFPropertyListRef configuration);
// Runs the configuration panel modally on the main thread. Returns the new configuration, which
// the caller releases, or null when the user cancels (the caller keeps its value).
CFArrayRef QZControlSurfaceRunConfigurationPanel(CFPropertyListRef configuration);
}

namespace QZControlSurface
{

// What one entry asks for: the factory type name and the two unique IDs (both 1 for a surface
// that ignores MIDI, 0 when missing). Usable when there is a type name and both IDs are non-zero.
struct ConfigurationEntryInfo {
    std::string typeName;
    long inputUniqueID = 0;
    long outputUniqueID = 0;
    bool usable() const { return !typeName.empty() && inputUniqueID != 0 && outputUniqueID != 0; }
};
ConfigurationEntryInfo ControlSurfaceInfoForConfigurationEntry(CFTypeRef entry);

// The surface types offered, in their fixed order, as mutable type dictionaries without pictures:
// the four MIDI surfaces of the Mackie Control family, then the EuCon surface (last).
CFMutableArrayRef CreateSurfaceDescriptors();
enum : CFIndex { kEuConDescriptorIndex = 4 };

// The panel's working list for a stored configuration: each entry whose type is among the
// descriptors and whose ports are both among the port lists (or which ignores MIDI) rebuilt from
// those very descriptor and port objects; other entries dropped. A port that is not found is left
// out of its entry.
CFMutableArrayRef CreateWorkingConfiguration(
    CFPropertyListRef configuration, CFArrayRef descriptors, CFArrayRef inputPorts, CFArrayRef outputPorts);
// The stored form of a working list: only the type's name keys, each port's name and unique ID,
// and the ignore-MIDI flag.
CFArrayRef CreateStoredConfiguration(CFArrayRef working);
// The single entry of an EuCon set-up, for the descriptor: empty-string ports, MIDI ignored.
CFDictionaryRef CreateEuConConfigurationEntry(CFDictionaryRef descriptor);

// Typed reads of a dictionary's value: null when the value is missing or of another type.
CFDictionaryRef DictionaryValue(CFTypeRef dictionary, CFStringRef key);
CFStringRef StringValue(CFTypeRef dictionary, CFStringRef key);
CFNumberRef NumberValue(CFTypeRef dictionary, CFStringRef key);
bool BooleanValue(CFTypeRef dictionary, CFStringRef key);

} // namespace QZControlSurface
