// The configuration's keys, the entry reader and the device a configuration describes.

#include "QZCSConfiguration.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFStringUTF8.h>

#include <vector>

// Keeps a function visible outside the library even when the build hides symbols by default.
#define QZ_EXPORT __attribute__((visibility("default")))

extern "C" {
// An entry is a dictionary of dictionaries: the surface type holds the type and its name, each
// port holds a name and a unique ID, and the ignore flag lies in the entry itself. The keys are
// filled in by calls at load time, so static initialisers in other files should not count on them.
const CFStringRef QZCSConfigSurfaceTypeKey = __CFStringMakeConstantString("QZCSConfigSurfaceTypeKey");
const CFStringRef QZCSConfigInputPortKey = __CFStringMakeConstantString("QZCSConfigInputPortKey");
const CFStringRef QZCSConfigOutputPortKey = __CFStringMakeConstantString("QZCSConfigOutputPortKey");
const CFStringRef QZCSConfigIgnoreMIDIKey = __CFStringMakeConstantString("QZCSConfigIgnoreMIDIKey");
const CFStringRef QZCSSurfaceTypeKey = __CFStringMakeConstantString("QZCSSurfaceTypeKey");
const CFStringRef QZCSSurfaceNameKey = __CFStringMakeConstantString("QZCSSurfaceNameKey");
const CFStringRef QZCSSurfaceImageKey = __CFStringMakeConstantString("QZCSSurfaceImageKey");
const CFStringRef QZPortNameKey = __CFStringMakeConstantString("QZPortNameKey");
const CFStringRef QZPortUniqueIDKey = __CFStringMakeConstantString("QZPortUniqueIDKey");
const CFStringRef QZPortInactiveKey = __CFStringMakeConstantString("QZPortInactiveKey");
const CFStringRef QZPortDeviceUniqueIDKey = __CFStringMakeConstantString("QZPortDeviceUniqueIDKey");
}

namespace QZControlSurface
{

namespace
{

// The typed readers below all go through here. A null or non-dictionary container, a missing key
// and a value of another type all give null, so lookups can be nested without a check at each
// level. The result is borrowed and lasts only as long as its dictionary holds it.
CFTypeRef valueOfType(CFTypeRef dictionary, CFStringRef key, CFTypeID type)
{
    if (!dictionary || CFGetTypeID(dictionary) != CFDictionaryGetTypeID())
        return nullptr;
    CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), key);
    return value && CFGetTypeID(value) == type ? value : nullptr;
}

// A unique ID of the port dictionary under key; 0 when missing, not a number or not a 32-bit
// integer.
long portUniqueID(CFTypeRef entry, CFStringRef portKey)
{
    CFNumberRef number = NumberValue(DictionaryValue(entry, portKey), QZPortUniqueIDKey);
    SInt32 id = 0;
    // The conversion reports failure when the number does not fit, so 4294967296 gives 0 and not a
    // truncated ID.
    if (!number || !CFNumberGetValue(number, kCFNumberSInt32Type, &id))
        return 0;
    return id;
}

} // namespace

CFDictionaryRef DictionaryValue(CFTypeRef dictionary, CFStringRef key)
{
    return static_cast<CFDictionaryRef>(valueOfType(dictionary, key, CFDictionaryGetTypeID()));
}

CFStringRef StringValue(CFTypeRef dictionary, CFStringRef key)
{
    return static_cast<CFStringRef>(valueOfType(dictionary, key, CFStringGetTypeID()));
}

CFNumberRef NumberValue(CFTypeRef dictionary, CFStringRef key)
{
    return static_cast<CFNumberRef>(valueOfType(dictionary, key, CFNumberGetTypeID()));
}

bool BooleanValue(CFTypeRef dictionary, CFStringRef key)
{
    auto value = static_cast<CFBooleanRef>(valueOfType(dictionary, key, CFBooleanGetTypeID()));
    // Only a real boolean counts: a missing value or the number 1 reads as false.
    return value && CFBooleanGetValue(value);
}

ConfigurationEntryInfo ControlSurfaceInfoForConfigurationEntry(CFTypeRef entry)
{
    ConfigurationEntryInfo info;
    info.typeName = rurize::cStringOf(
        StringValue(DictionaryValue(entry, QZCSConfigSurfaceTypeKey), QZCSSurfaceTypeKey));
    // Such an entry gets 1 for both IDs without a look at its ports. The ports made by
    // CreateEuConConfigurationEntry hold a string in place of the number, which portUniqueID would
    // read as 0.
    if (BooleanValue(entry, QZCSConfigIgnoreMIDIKey)) {
        info.inputUniqueID = 1;
        info.outputUniqueID = 1;
    } else {
        info.inputUniqueID = portUniqueID(entry, QZCSConfigInputPortKey);
        info.outputUniqueID = portUniqueID(entry, QZCSConfigOutputPortKey);
    }
    return info;
}

namespace
{

// The callbacks make the dictionary retain its keys and values and compare keys by content. The
// caller owns the result and must release it.
CFMutableDictionaryRef newDictionary()
{
    return CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// The port of list whose unique ID equals the entry's port's; null when none.
CFDictionaryRef findPort(CFArrayRef ports, CFTypeRef entry, CFStringRef portKey)
{
    CFNumberRef wanted = NumberValue(DictionaryValue(entry, portKey), QZPortUniqueIDKey);
    if (!wanted || !ports)
        return nullptr;
    for (CFIndex i = 0, n = CFArrayGetCount(ports); i < n; ++i) {
        auto port = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(ports, i));
        // The first port with the wanted ID wins; the stored name plays no part. The port returned
        // is borrowed from the list.
        if (CFNumberRef id = NumberValue(port, QZPortUniqueIDKey); id && CFEqual(id, wanted))
            return port;
    }
    return nullptr;
}

// Matches on the type string alone, so a changed display name does not break the link to a stored
// entry. The result is borrowed from the list.
CFDictionaryRef findDescriptor(CFArrayRef descriptors, CFTypeRef entry)
{
    CFStringRef wanted = StringValue(DictionaryValue(entry, QZCSConfigSurfaceTypeKey), QZCSSurfaceTypeKey);
    if (!wanted || !descriptors)
        return nullptr;
    for (CFIndex i = 0, n = CFArrayGetCount(descriptors); i < n; ++i) {
        auto descriptor = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(descriptors, i));
        if (CFStringRef type = StringValue(descriptor, QZCSSurfaceTypeKey); type && CFEqual(type, wanted))
            return descriptor;
    }
    return nullptr;
}

// {name, unique ID} of a port; empty when the port has no name.
CFDictionaryRef createStoredPort(CFDictionaryRef port)
{
    CFMutableDictionaryRef stored = newDictionary();
    if (CFStringRef name = StringValue(port, QZPortNameKey)) {
        CFDictionarySetValue(stored, QZPortNameKey, name);
        // The ID is copied whatever its type, so the string in a EuCon entry's port survives
        // storing. The port cannot be null here, because a name was found in it.
        if (CFTypeRef id = CFDictionaryGetValue(port, QZPortUniqueIDKey))
            CFDictionarySetValue(stored, QZPortUniqueIDKey, id);
    }
    return stored;
}

} // namespace

// Builds the list of known surface types, which the caller must release. Stored configurations
// refer to a type by its string: if one is altered, findDescriptor no longer finds it and
// CreateWorkingConfiguration drops the entry.
CFMutableArrayRef CreateSurfaceDescriptors()
{
    // The type strings are C++ type names in encoded form, where a length precedes each part: 20
    // stands before MackieControlFactory. A renamed class needs both its name and its length
    // changed.
    static const struct {
        const char* typeName;
        const char* name;
    } rows[] = {
        { "N16QZControlSurface7Devices20MackieControlFactoryE", "Mackie Control" },
        { "N16QZControlSurface7Devices22MackieControlXTFactoryE", "Mackie Control XT" },
        { "N16QZControlSurface7Devices22CadentiaControlFactoryE", "Cadentia Control" },
        { "N16QZControlSurface7Devices24CadentiaControlXTFactoryE", "Cadentia Control XT" },
        { "N16QZControlSurface7Devices12EuConFactoryE", "EuCon" },
    };
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& row : rows) {
        CFScoped<CFMutableDictionaryRef> descriptor(newDictionary());
        CFScoped<CFStringRef> type(CFStringCreateWithCString(nullptr, row.typeName, kCFStringEncodingUTF8));
        CFScoped<CFStringRef> name(CFStringCreateWithCString(nullptr, row.name, kCFStringEncodingUTF8));
        CFDictionarySetValue(descriptor.get(), QZCSSurfaceTypeKey, type.get());
        CFDictionarySetValue(descriptor.get(), QZCSSurfaceNameKey, name.get());
        // The array retains the descriptor, so it outlives the local reference.
        CFArrayAppendValue(list, descriptor.get());
    }
    return list;
}

// Turns a stored configuration into one that refers to the descriptors and ports at hand. Entries
// that cannot be matched are left out, so the result may be shorter than the input or empty, but
// it is an array even for null input. The caller releases it.
CFMutableArrayRef CreateWorkingConfiguration(
    CFPropertyListRef configuration, CFArrayRef descriptors, CFArrayRef inputPorts, CFArrayRef outputPorts)
{
    CFMutableArrayRef working = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (QZControlSurfaceConfigurationIsEmpty(configuration))
        return working;
    auto array = static_cast<CFArrayRef>(configuration);
    for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
        CFTypeRef entry = CFArrayGetValueAtIndex(array, i);
        CFDictionaryRef descriptor = findDescriptor(descriptors, entry);
        CFDictionaryRef input = findPort(inputPorts, entry, QZCSConfigInputPortKey);
        CFDictionaryRef output = findPort(outputPorts, entry, QZCSConfigOutputPortKey);
        const bool ignoresMIDI = BooleanValue(entry, QZCSConfigIgnoreMIDIKey);
        // A known type is always required. Both ports are required too unless the entry ignores
        // MIDI, so a surface with only its input present is dropped.
        if (!descriptor || (!ignoresMIDI && (!input || !output)))
            continue;
        CFScoped<CFMutableDictionaryRef> rebuilt(newDictionary());
        // The full current dictionaries go in, not the stored extracts, so a renamed port appears
        // under its present name.
        CFDictionarySetValue(rebuilt.get(), QZCSConfigSurfaceTypeKey, descriptor);
        // An entry that ignores MIDI may lack either port, and a null value must not be put into a
        // dictionary that retains its values.
        if (input)
            CFDictionarySetValue(rebuilt.get(), QZCSConfigInputPortKey, input);
        if (output)
            CFDictionarySetValue(rebuilt.get(), QZCSConfigOutputPortKey, output);
        if (ignoresMIDI)
            CFDictionarySetValue(rebuilt.get(), QZCSConfigIgnoreMIDIKey, kCFBooleanTrue);
        CFArrayAppendValue(working, rebuilt.get());
    }
    return working;
}

// Reduces each working entry to what is needed to find its parts again: type and name of the
// surface, name and ID of each port. A null array gives an empty one. The caller releases the
// result.
CFArrayRef CreateStoredConfiguration(CFArrayRef working)
{
    CFMutableArrayRef stored = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0, n = working ? CFArrayGetCount(working) : 0; i < n; ++i) {
        CFTypeRef entry = CFArrayGetValueAtIndex(working, i);
        CFDictionaryRef descriptor = DictionaryValue(entry, QZCSConfigSurfaceTypeKey);
        CFScoped<CFMutableDictionaryRef> type(newDictionary());
        for (CFStringRef key : { QZCSSurfaceTypeKey, QZCSSurfaceNameKey })
            if (CFStringRef value = StringValue(descriptor, key))
                CFDictionarySetValue(type.get(), key, value);
        // A missing or nameless port is stored as an empty dictionary, so both port keys are
        // always present.
        CFScoped<CFDictionaryRef> input(createStoredPort(DictionaryValue(entry, QZCSConfigInputPortKey)));
        CFScoped<CFDictionaryRef> output(createStoredPort(DictionaryValue(entry, QZCSConfigOutputPortKey)));
        CFScoped<CFMutableDictionaryRef> out(newDictionary());
        CFDictionarySetValue(out.get(), QZCSConfigSurfaceTypeKey, type.get());
        CFDictionarySetValue(out.get(), QZCSConfigInputPortKey, input.get());
        CFDictionarySetValue(out.get(), QZCSConfigOutputPortKey, output.get());
        // An explicit false is kept as well as true. This lookup has no type check of its own, so
        // each entry must be a dictionary, as CreateWorkingConfiguration makes them.
        if (CFTypeRef ignore
            = CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), QZCSConfigIgnoreMIDIKey);
            ignore && CFGetTypeID(ignore) == CFBooleanGetTypeID())
            CFDictionarySetValue(out.get(), QZCSConfigIgnoreMIDIKey, ignore);
        CFArrayAppendValue(stored, out.get());
    }
    return stored;
}

// Builds an entry that needs no MIDI ports. One placeholder dictionary serves as both input and
// output, and the ignore flag keeps its contents from being read as IDs. Without a descriptor the
// entry has no type, and CreateWorkingConfiguration would drop it. The caller releases it.
CFDictionaryRef CreateEuConConfigurationEntry(CFDictionaryRef descriptor)
{
    CFScoped<CFMutableDictionaryRef> port(newDictionary());
    CFDictionarySetValue(port.get(), QZPortNameKey, CFSTR(""));
    CFDictionarySetValue(port.get(), QZPortUniqueIDKey, CFSTR(""));
    CFMutableDictionaryRef entry = newDictionary();
    if (descriptor)
        CFDictionarySetValue(entry, QZCSConfigSurfaceTypeKey, descriptor);
    CFDictionarySetValue(entry, QZCSConfigInputPortKey, port.get());
    CFDictionarySetValue(entry, QZCSConfigOutputPortKey, port.get());
    CFDictionarySetValue(entry, QZCSConfigIgnoreMIDIKey, kCFBooleanTrue);
    return entry;
}

} // namespace QZControlSurface

using namespace QZControlSurface;

extern "C" {

// Anything other than an array counts as empty too, so callers may cast to CFArrayRef once this
// returns false.
QZ_EXPORT bool QZControlSurfaceConfigurationIsEmpty(CFPropertyListRef configuration)
{
    return !configuration || CFGetTypeID(configuration) != CFArrayGetTypeID()
        || CFArrayGetCount(static_cast<CFArrayRef>(configuration)) == 0;
}

// Null means that the configuration is empty or that one of its entries is unusable: a single bad
// entry rejects the whole, so no partial set is attached. Otherwise the result is whatever the
// attach call returns.
QZ_EXPORT Device* QZControlSurfaceCreateDeviceFromConfiguration(CFPropertyListRef configuration)
{
    if (QZControlSurfaceConfigurationIsEmpty(configuration))
        return nullptr;
    auto array = static_cast<CFArrayRef>(configuration);
    const CFIndex count = CFArrayGetCount(array);
    std::vector<ConfigurationEntryInfo> entries;
    entries.reserve(std::size_t(count));
    for (CFIndex i = 0; i < count; ++i) {
        entries.push_back(ControlSurfaceInfoForConfigurationEntry(CFArrayGetValueAtIndex(array, i)));
        if (!entries.back().usable())
            return nullptr;
    }
    // A lone surface is attached directly; two or more go through the aggregate call.
    if (entries.size() == 1)
        return QZControlSurfaceAttach(
            nullptr, entries[0].typeName.c_str(), entries[0].inputUniqueID, entries[0].outputUniqueID);
    // Three parallel arrays, with one index for each entry. The name pointers lead into the
    // strings held by entries, which must therefore stay unchanged until the attach call returns.
    std::vector<const char*> typeNames;
    std::vector<long> inputs, outputs;
    for (const ConfigurationEntryInfo& entry : entries) {
        typeNames.push_back(entry.typeName.c_str());
        inputs.push_back(entry.inputUniqueID);
        outputs.push_back(entry.outputUniqueID);
    }
    return QZControlSurfaceAttachAggregate(
        nullptr, entries.size(), typeNames.data(), inputs.data(), outputs.data());
}
}
