// LV2 plug-ins presented as Audio Units: the scan that registers them with the Component Manager
// and the unit that runs one instance through lilv.

#include "ComponentInternal.h"
#include "SystemUnit.h"

#include <AudioUnit/LV2UnitEditors.h>

#include <AudioUnit/ComponentDispatch.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/ProgramName.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace audiounit
{

namespace
{

// Scans the installed LV2 plug-ins through lilv, registers those with an audio output as
// components, and runs opened ones as units. registerPlugIns has describe copy a plug-in's ports,
// presets and version into a PlugInInfo, derives codes from its author and URI, and files the
// record under its Component. lv2Entry later finds that record and builds an LV2Unit on it. The
// lilv world, the URID table and the map of records are shared by the whole process, so the scan
// must run before a unit opens or an editor is looked up.
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kDoapName = "http://usefulinc.com/ns/doap#name";
const std::string& stateURI()
{
    static const std::string kURI = program::urn("unit-state");
    return kURI;
}

// One URID table for every instance in the process; plug-ins may map from any thread but the
// render thread, so a plain mutex guards it.
class URIDTable
{
public:
    // Numbers URIs from 1 in order of first sight, since LV2 keeps 0 for no mapping. The first URI
    // gets 1, the second 2, and asking for the first again returns 1 because try_emplace leaves
    // the existing entry alone.
    LV2_URID map(const char* uri)
    {
        std::lock_guard lock(m_mutex);
        auto [it, added] = m_ids.try_emplace(uri, LV2_URID(m_uris.size() + 1));
        if (added)
            m_uris.push_back(std::make_unique<std::string>(uri));
        return it->second;
    }
    // An id is one more than its position in m_uris, so id 2 reads m_uris[1]. Zero and ids not yet
    // handed out give null.
    const char* unmap(LV2_URID id)
    {
        std::lock_guard lock(m_mutex);
        return id >= 1 && id <= m_uris.size() ? m_uris[id - 1]->c_str() : nullptr;
    }
    static LV2_URID mapProc(LV2_URID_Map_Handle h, const char* uri)
    {
        return uri ? static_cast<URIDTable*>(h)->map(uri) : 0;
    }
    static const char* unmapProc(LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        return static_cast<URIDTable*>(h)->unmap(id);
    }

    LV2_URID_Map mapFeatureData { this, &URIDTable::mapProc };
    LV2_URID_Unmap unmapFeatureData { this, &URIDTable::unmapProc };

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, LV2_URID> m_ids;
    std::vector<std::unique_ptr<std::string>> m_uris; // stable c_str() for unmap
};

// URI nodes made once for the scan to compare against. The initialiser in world() is positional,
// so a field added or moved here needs the same change there.
struct Nodes {
    LilvNode* audio;
    LilvNode* control;
    LilvNode* cv;
    LilvNode* atom;
    LilvNode* input;
    LilvNode* output;
    LilvNode* midiEvent;
    LilvNode* toggled;
    LilvNode* enumeration;
    LilvNode* unitsUnit;
    LilvNode* unitsHz;
    LilvNode* unitsBpm;
    LilvNode* minorVersion;
    LilvNode* microVersion;
    LilvNode* preset;
    LilvNode* label;
    LilvNode* doapName;
    LilvNode* x11UI;
    LilvNode* notOnGUI;
};

// The lilv world lives for the rest of the process once a scan made it: instances and the
// registered components point into it.
struct World {
    LilvWorld* world = nullptr;
    Nodes n {};
    URIDTable urids;
};

World& world()
{
    static World* w = [] {
        auto* made = new World;
        LilvWorld* lw = lilv_world_new();
        made->world = lw;
        lilv_world_load_all(lw); // honours LV2_PATH
        auto uri = [&](const char* u) { return lilv_new_uri(lw, u); };
        made->n = { uri(LV2_CORE__AudioPort), uri(LV2_CORE__ControlPort), uri(LV2_CORE__CVPort),
            uri(LV2_ATOM__AtomPort), uri(LV2_CORE__InputPort), uri(LV2_CORE__OutputPort),
            uri(LV2_MIDI__MidiEvent), uri(LV2_CORE__toggled), uri(LV2_CORE__enumeration),
            uri(LV2_UNITS__unit), uri(LV2_UNITS__hz), uri(LV2_UNITS__bpm), uri(LV2_CORE__minorVersion),
            uri(LV2_CORE__microVersion), uri(LV2_PRESETS__Preset), uri(kRdfsLabel), uri(kDoapName),
            uri(LV2_UI__X11UI), uri(LV2_PORT_PROPS__notOnGUI) };
        return made;
    }();
    return *w;
}

// Other takes whatever is neither audio, control nor atom, such as CV. Such ports still have to be
// connected, so instantiate points them at the scratch buffer.
enum class PortKind { AudioIn, AudioOut, ControlIn, ControlOut, AtomIn, AtomOut, Other };

struct PortInfo {
    uint32_t index = 0;
    PortKind kind = PortKind::Other;
    std::string symbol;
    std::string name;
    float minimum = 0, maximum = 1, defaultValue = 0;
    AudioUnitParameterUnit unit = kAudioUnitParameterUnit_Generic;
    std::vector<std::pair<float, std::string>> valueNames; // enumerations, by value
    bool expert = false; // kept off generic views
};

struct PresetInfo {
    std::string uri;
    std::string name;
};

// What the scan learnt about one plug-in. The position in ports equals the LV2 port index, which
// LV2Unit::parameter relies on, and the position in presets is the factory preset number.
struct PlugInInfo {
    const LilvPlugin* plugin = nullptr;
    std::string uri;
    std::string author;
    std::string name;
    std::vector<PortInfo> ports;
    std::vector<PresetInfo> presets;
    UInt32 audioInputs = 0, audioOutputs = 0;
    bool takesMIDI = false;
    bool hasX11Editor = false;
    UInt32 version = 0;
    ComponentDescription description {};
};

// Filled once by the scan, read-only afterwards.
std::map<Component, std::unique_ptr<PlugInInfo>>& plugInsByComponent()
{
    // Left allocated until the process ends. Each record sits behind its own pointer, so the
    // reference an LV2Unit keeps to it stays valid.
    static auto* m = new std::map<Component, std::unique_ptr<PlugInInfo>>;
    return *m;
}

std::string nodeText(const LilvNode* node)
{
    const char* s = node ? lilv_node_as_string(node) : nullptr;
    return s ? s : "";
}

// For nodes the caller owns: the text is copied and the node freed. Nodes that lilv only lends go
// through nodeText, which leaves them alone; mixing the two up would leak a node or free it twice.
std::string takeNodeText(LilvNode* node)
{
    std::string s = nodeText(node);
    lilv_node_free(node);
    return s;
}

// FNV-1a: a hash that is the same in every process and every launch.
uint64_t stableHash(const std::string& text, unsigned salt)
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    for (char c : text)
        add(static_cast<unsigned char>(c));
    // Salt bytes follow the text, lowest first, and a zero salt adds none. Salt 1000 is 0x3E8, so
    // it adds 0xE8 and then 0x03.
    for (unsigned s = salt; s; s >>= 8)
        add(static_cast<unsigned char>(s));
    return h;
}

bool reservedCode(OSType code)
{
    if (code == kAudioUnitManufacturer_System || code == 'KVRO')
        return true;
    // Compares the upper three characters with gnt and then looks at the last: 'gnt!', 'gnt~' and
    // 'gnt0' to 'gnt9' are reserved, while 'gnta' may be used.
    if ((code >> 8) == (('g' << 16) | ('n' << 8) | 't')) {
        const char last = char(code & 0xFF);
        return last == '!' || last == '~' || (last >= '0' && last <= '9');
    }
    return false;
}

// Four printable ASCII characters ('!' to '~') from the hash of text; never a reserved code.
OSType codeFor(const std::string& text, unsigned salt = 0)
{
    // A reserved result is retried with the next salt, so the outcome still depends on the text
    // and the starting salt alone.
    for (;; ++salt) {
        uint64_t h = stableHash(text, salt);
        OSType code = 0;
        for (int i = 0; i < 4; ++i) {
            // Each character is a base-94 digit of the hash, lowest digit first. Remainder 0 gives
            // '!' and 93 gives '~', as 33 + 93 is 126.
            code = (code << 8) | OSType('!' + h % 94);
            h /= 94;
        }
        if (!reservedCode(code))
            return code;
    }
}

PortKind portKind(const LilvPlugin* p, const LilvPort* port, const Nodes& n)
{
    const bool in = lilv_port_is_a(p, port, n.input);
    if (lilv_port_is_a(p, port, n.audio))
        return in ? PortKind::AudioIn : PortKind::AudioOut;
    if (lilv_port_is_a(p, port, n.control))
        return in ? PortKind::ControlIn : PortKind::ControlOut;
    if (lilv_port_is_a(p, port, n.atom))
        return in ? PortKind::AtomIn : PortKind::AtomOut;
    return PortKind::Other;
}

// Reads one plug-in into a record that does not depend on the nodes it was read from: text is
// copied, and nodes lilv hands over are freed here. The LilvPlugin pointer is kept and stays valid
// because the world is not freed.
std::unique_ptr<PlugInInfo> describe(LilvWorld* lw, const Nodes& n, const LilvPlugin* p)
{
    auto info = std::make_unique<PlugInInfo>();
    info->plugin = p;
    info->uri = nodeText(lilv_plugin_get_uri(p));
    info->name = takeNodeText(lilv_plugin_get_name(p));
    info->author = takeNodeText(lilv_plugin_get_author_name(p));
    if (info->author.empty()) {
        if (LilvNode* project = lilv_plugin_get_project(p)) {
            info->author = takeNodeText(lilv_world_get(lw, project, n.doapName, nullptr));
            lilv_node_free(project);
        }
    }
    if (info->author.empty())
        info->author = "Unknown";

    const uint32_t count = lilv_plugin_get_num_ports(p);
    std::vector<float> mins(count), maxs(count), defs(count);
    lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        PortInfo pi;
        pi.index = i;
        pi.kind = portKind(p, port, n);
        pi.symbol = nodeText(lilv_port_get_symbol(p, port));
        pi.name = takeNodeText(lilv_port_get_name(p, port));
        if (pi.kind == PortKind::AudioIn)
            ++info->audioInputs;
        else if (pi.kind == PortKind::AudioOut)
            ++info->audioOutputs;
        else if (pi.kind == PortKind::AtomIn && lilv_port_supports_event(p, port, n.midiEvent))
            info->takesMIDI = true;
        else if (pi.kind == PortKind::ControlIn) {
            // lilv gives NaN where the plug-in states no value. A port that states only a maximum
            // of 10 ends up with the range 0 to 10 and the default 0.
            pi.minimum = std::isnan(mins[i]) ? 0.0f : mins[i];
            pi.maximum = std::isnan(maxs[i]) ? 1.0f : maxs[i];
            pi.defaultValue = std::isnan(defs[i]) ? pi.minimum : defs[i];
            pi.expert = lilv_port_has_property(p, port, n.notOnGUI);
            // Toggled is tested first, so a port that is both toggled and an enumeration becomes a
            // Boolean and gets no value names. The unit is looked at only if neither applies, and
            // anything but hertz and beats per minute stays generic.
            if (lilv_port_has_property(p, port, n.toggled)) {
                pi.unit = kAudioUnitParameterUnit_Boolean;
            } else if (lilv_port_has_property(p, port, n.enumeration)) {
                pi.unit = kAudioUnitParameterUnit_Indexed;
                if (LilvScalePoints* points = lilv_port_get_scale_points(p, port)) {
                    LILV_FOREACH(scale_points, it, points)
                    {
                        const LilvScalePoint* sp = lilv_scale_points_get(points, it);
                        pi.valueNames.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)),
                            nodeText(lilv_scale_point_get_label(sp)));
                    }
                    lilv_scale_points_free(points);
                }
                // lilv promises no order for scale points, so they are sorted by value; names with
                // the same value keep the order they came in.
                std::stable_sort(pi.valueNames.begin(), pi.valueNames.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
            } else if (LilvNodes* units = lilv_port_get_value(p, port, n.unitsUnit)) {
                const LilvNode* u = lilv_nodes_get_first(units);
                if (u && lilv_node_equals(u, n.unitsHz))
                    pi.unit = kAudioUnitParameterUnit_Hertz;
                else if (u && lilv_node_equals(u, n.unitsBpm))
                    pi.unit = kAudioUnitParameterUnit_BPM;
                lilv_nodes_free(units);
            }
        }
        info->ports.push_back(std::move(pi));
    }

    if (LilvNodes* presets = lilv_plugin_get_related(p, n.preset)) {
        LILV_FOREACH(nodes, it, presets)
        {
            const LilvNode* preset = lilv_nodes_get(presets, it);
            // A preset's data may sit in a file that loading the world does not read. Without this
            // step its label could be missing here, and loadPreset could find no state later.
            lilv_world_load_resource(lw, preset);
            PresetInfo pr { nodeText(preset), takeNodeText(lilv_world_get(lw, preset, n.label, nullptr)) };
            if (pr.name.empty())
                pr.name = pr.uri;
            info->presets.push_back(std::move(pr));
        }
        lilv_nodes_free(presets);
    }
    if (LilvUIs* uis = lilv_plugin_get_uis(p)) {
        LILV_FOREACH(uis, it, uis)
        if (lilv_ui_is_a(lilv_uis_get(uis, it), n.x11UI))
            info->hasX11Editor = true;
        lilv_uis_free(uis);
    }

    // Missing or non-integer parts count as 0. The clamp keeps a part within its byte: 300 becomes
    // 255 instead of running into the field above.
    auto versionPart = [&](LilvNode* predicate) -> UInt32 {
        LilvNode* v = lilv_world_get(lw, lilv_plugin_get_uri(p), predicate, nullptr);
        const int value = v && lilv_node_is_int(v) ? lilv_node_as_int(v) : 0;
        lilv_node_free(v);
        return UInt32(std::clamp(value, 0, 255));
    };
    // The major part is fixed at 1. Minor 4 and micro 2 give 0x00010402.
    info->version = (1u << 16) | (versionPart(n.minorVersion) << 8) | versionPart(n.microVersion);
    return info;
}

ComponentResult lv2Entry(ComponentParameters* cp, Handle storage);

// Features every instance gets; a plug-in that requires another cannot be opened.
bool supportedFeature(const std::string& uri)
{
    return uri == LV2_URID__map || uri == LV2_URID__unmap || uri == LV2_OPTIONS__options
        || uri == LV2_BUF_SIZE__boundedBlockLength || uri == LV2_CORE__isLive
        || uri == LV2_CORE__hardRTCapable || uri == LV2_CORE__inPlaceBroken;
}

class LV2Unit final : public SystemUnit
{
public:
    // Checks the required features, sizes the port memory, then makes the instance. The order
    // matters: instantiate connects ports to m_controls and m_atomBuffers and puts m_floatType
    // into the options, so these must be ready, and neither vector may be resized while an
    // instance holds pointers into it. A failure leaves as an OSStatus exception.
    LV2Unit(AudioUnit ci, const PlugInInfo& info)
        : SystemUnit(ci, info.audioInputs ? 1 : 0, 1)
        , m_info(info)
        , m_world(world())
    {
        if (LilvNodes* required = lilv_plugin_get_required_features(info.plugin)) {
            bool ok = true;
            LILV_FOREACH(nodes, it, required)
            ok = ok && supportedFeature(nodeText(lilv_nodes_get(required, it)));
            lilv_nodes_free(required);
            if (!ok)
                throw OSStatus(cantOpenHandler);
        }
        if (info.audioInputs)
            m_inputs[0].format = canonicalFormat(44100.0, info.audioInputs);
        m_outputs[0].format = canonicalFormat(44100.0, info.audioOutputs);
        m_controls.assign(info.ports.size(), 0.0f);
        for (const PortInfo& p : info.ports)
            if (p.kind == PortKind::ControlIn)
                m_controls[p.index] = p.defaultValue;
        m_atomBuffers.resize(info.ports.size());
        // 8192 bytes make 1024 elements; the uint64_t type is what gives the alignment LV2 atoms
        // need.
        for (const PortInfo& p : info.ports)
            if (p.kind == PortKind::AtomIn || p.kind == PortKind::AtomOut)
                m_atomBuffers[p.index].assign(kAtomBufferBytes / sizeof(uint64_t), 0);
        URIDTable& u = m_world.urids;
        m_sequenceType = u.map(LV2_ATOM__Sequence);
        m_chunkType = u.map(LV2_ATOM__Chunk);
        m_intType = u.map(LV2_ATOM__Int);
        m_floatType = u.map(LV2_ATOM__Float);
        // This first instance at a provisional rate lets presets and saved state be used before
        // initialisation. willInitialize makes another if the rate or the block limit has changed
        // by then.
        if (instantiate(44100.0, maxFrames()) != noErr)
            throw OSStatus(cantOpenHandler);
        // Nothing below throws: the destructor releases these names.
        m_presets.reserve(info.presets.size());
        // The preset number is the index into both m_presets and m_info.presets; setProperty uses
        // it to find the name and the URI.
        for (size_t i = 0; i < info.presets.size(); ++i)
            m_presets.push_back({ SInt32(i),
                CFStringCreateWithCString(nullptr, info.presets[i].name.c_str(), kCFStringEncodingUTF8) });
        m_presentPreset = { -1, CFStringCreateWithCString(nullptr, "Untitled", kCFStringEncodingUTF8) };
    }

    ~LV2Unit() override
    {
        if (m_instance) {
            if (m_active)
                lilv_instance_deactivate(m_instance);
            lilv_instance_free(m_instance);
        }
        for (AUPreset& p : m_presets)
            CFRelease(p.presetName);
        if (m_presentPreset.presetName)
            CFRelease(m_presentPreset.presetName);
    }

    // Answers size and access for the properties handled here and passes the rest to SystemUnit.
    // getProperty calls it first, so its scope and parameter checks guard the reads as well. For
    // the two parameter properties, the element carries the parameter ID.
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& size, bool& writable) override
    {
        writable = false;
        switch (id) {
        case kAudioUnitProperty_ClassInfo:
        case kAudioUnitProperty_CurrentPreset:
        case kAudioUnitProperty_PresentPreset:
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            size = id == kAudioUnitProperty_ClassInfo ? UInt32(sizeof(CFPropertyListRef))
                                                      : UInt32(sizeof(AUPreset));
            writable = true;
            return noErr;
        case kAudioUnitProperty_ParameterList:
            size = scope == kAudioUnitScope_Global ? UInt32(parameterCount() * sizeof(AudioUnitParameterID))
                                                   : 0;
            return noErr;
        case kAudioUnitProperty_HostCallbacks:
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            size = sizeof(HostCallbackInfo);
            writable = true;
            return noErr;
        case kAudioUnitProperty_ParameterInfo:
        case kAudioUnitProperty_ParameterValueStrings: {
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            const PortInfo* p = parameter(element);
            if (!p)
                return kAudioUnitErr_InvalidParameter;
            // Only parameters with named values have strings, and refusing here also keeps
            // getProperty from building an empty array.
            if (id == kAudioUnitProperty_ParameterValueStrings && p->valueNames.empty())
                return kAudioUnitErr_InvalidPropertyValue;
            size = id == kAudioUnitProperty_ParameterInfo ? UInt32(sizeof(AudioUnitParameterInfo))
                                                          : UInt32(sizeof(CFArrayRef));
            return noErr;
        }
        case kAudioUnitProperty_SupportedNumChannels:
        case kAudioUnitProperty_FactoryPresets:
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            size = id == kAudioUnitProperty_SupportedNumChannels ? UInt32(sizeof(AUChannelInfo))
                                                                 : UInt32(sizeof(CFArrayRef));
            return noErr;
        case kAudioUnitProperty_GetUIComponentList:
            if (!m_info.hasX11Editor)
                return kAudioUnitErr_InvalidProperty;
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            size = sizeof(ComponentDescription);
            return noErr;
        default:
            return SystemUnit::getPropertyInfo(id, scope, element, size, writable);
        }
    }

    OSStatus getProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override
    {
        UInt32 size = 0;
        bool writable = false;
        // This settles scope and parameter before anything is written, so the cases below can
        // dereference parameter(element) without testing it for null.
        if (OSStatus s = getPropertyInfo(id, scope, element, size, writable); s != noErr)
            return s;
        switch (id) {
        case kAudioUnitProperty_HostCallbacks:
            std::memcpy(data, &m_hostCallbacks, sizeof m_hostCallbacks);
            return noErr;
        case kAudioUnitProperty_ParameterList: {
            auto* ids = static_cast<AudioUnitParameterID*>(data);
            // A parameter ID is a port index, so IDs can have gaps: controls at ports 2 and 5 give
            // the list 2, 5. The filter must match the one in parameterCount, from which the
            // reported size comes.
            for (const PortInfo& p : m_info.ports)
                if (p.kind == PortKind::ControlIn)
                    *ids++ = p.index;
            return noErr;
        }
        case kAudioUnitProperty_ParameterInfo:
            return parameterInfo(*parameter(element), *static_cast<AudioUnitParameterInfo*>(data));
        case kAudioUnitProperty_ParameterValueStrings: {
            // names keeps the strings alive until the array has retained them and gives up its own
            // references on return. The array passes to the caller, who releases it.
            std::vector<CFScoped<CFStringRef>> names;
            std::vector<const void*> values;
            for (const auto& [value, label] : parameter(element)->valueNames) {
                names.emplace_back(CFStringCreateWithCString(nullptr, label.c_str(), kCFStringEncodingUTF8));
                values.push_back(names.back().get());
            }
            CFArrayRef array
                = CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks);
            std::memcpy(data, &array, sizeof array);
            return array ? OSStatus(noErr) : OSStatus(memFullErr);
        }
        case kAudioUnitProperty_SupportedNumChannels: {
            // One configuration with exact counts: a stereo effect reports 2 in and 2 out. The
            // plug-in's ports are fixed, so no other count is on offer.
            const AUChannelInfo config { SInt16(m_info.audioInputs), SInt16(m_info.audioOutputs) };
            std::memcpy(data, &config, sizeof config);
            return noErr;
        }
        case kAudioUnitProperty_FactoryPresets: {
            // The presets stay the unit's; the caller releases the array only.
            std::vector<const void*> values;
            // The array has no callbacks and holds bare pointers into m_presets. They stay valid
            // because m_presets is not changed after construction, but only as long as the unit
            // lives.
            for (AUPreset& p : m_presets)
                values.push_back(&p);
            CFArrayRef array = CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), nullptr);
            std::memcpy(data, &array, sizeof array);
            return array ? OSStatus(noErr) : OSStatus(memFullErr);
        }
        case kAudioUnitProperty_CurrentPreset:
        case kAudioUnitProperty_PresentPreset: {
            // The caller releases the name it gets.
            AUPreset p = m_presentPreset;
            if (p.presetName)
                CFRetain(p.presetName);
            std::memcpy(data, &p, sizeof p);
            return noErr;
        }
        case kAudioUnitProperty_ClassInfo: {
            // The reference is the caller's to release. Null means there was no instance or its
            // state could not be written.
            CFPropertyListRef info = copyClassInfo();
            std::memcpy(data, &info, sizeof info);
            return info ? OSStatus(noErr) : OSStatus(kAudioUnitErr_CannotDoInCurrentContext);
        }
        case kAudioUnitProperty_GetUIComponentList: {
            // The same three codes that LV2InstallEditorComponents registers, so a search for this
            // description leads to this plug-in's editor.
            const ComponentDescription editor { 'auvw', m_info.description.componentSubType,
                m_info.description.componentManufacturer, 0, 0 };
            std::memcpy(data, &editor, sizeof editor);
            return noErr;
        }
        default:
            return SystemUnit::getProperty(id, scope, element, data);
        }
    }

    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override
    {
        switch (id) {
        case kAudioUnitProperty_HostCallbacks:
            // Kept for the host that reads them back; the plug-in is given no musical time.
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            if (size < sizeof(HostCallbackInfo))
                return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(&m_hostCallbacks, data, sizeof m_hostCallbacks);
            return noErr;
        case kAudioUnitProperty_CurrentPreset:
        case kAudioUnitProperty_PresentPreset: {
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            if (size < sizeof(AUPreset))
                return kAudioUnitErr_InvalidPropertyValue;
            AUPreset p;
            std::memcpy(&p, data, sizeof p);
            // A number from 0 up loads that factory preset; a negative one loads nothing and only
            // changes the name shown. With 3 presets, 0 to 2 are accepted and 3 is refused.
            if (p.presetNumber >= 0) {
                if (size_t(p.presetNumber) >= m_presets.size())
                    return kAudioUnitErr_InvalidPropertyValue;
                // A preset that fails to load returns here, before the present preset is touched.
                if (OSStatus s = loadPreset(m_info.presets[size_t(p.presetNumber)].uri); s != noErr)
                    return s;
                // The unit's own name replaces the caller's, which is why only negative numbers
                // need to bring one.
                p.presetName = m_presets[size_t(p.presetNumber)].presetName;
            } else if (!p.presetName) {
                return kAudioUnitErr_InvalidPropertyValue;
            }
            setPresentPreset(p);
            return noErr;
        }
        case kAudioUnitProperty_ClassInfo: {
            if (scope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            if (size < sizeof(CFPropertyListRef))
                return kAudioUnitErr_InvalidPropertyValue;
            CFPropertyListRef info;
            std::memcpy(&info, data, sizeof info);
            return restoreClassInfo(info);
        }
        default:
            return SystemUnit::setProperty(id, scope, element, data, size);
        }
    }

    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
        AudioUnitParameterValue& value) override
    {
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        if (!parameter(id))
            return kAudioUnitErr_InvalidParameter;
        value = m_controls[id];
        return noErr;
    }

    // Stores the value in the memory the port is connected to, so the plug-in sees it without a
    // further call. The buffer offset is ignored: a change is not placed at a frame inside the
    // block.
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
        AudioUnitParameterValue value, UInt32) override
    {
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        const PortInfo* p = parameter(id);
        if (!p)
            return kAudioUnitErr_InvalidParameter;
        // NaN compares false with both bounds, so clamp would let it through to the plug-in.
        if (std::isnan(value))
            return kAudioUnitErr_InvalidPropertyValue;
        // min and max put the bounds in order, as clamp needs the lower one not to exceed the
        // upper. A port declared from 10 down to 1 turns 20 into 10 and 0 into 1.
        m_controls[id]
            = std::clamp(value, std::min(p->minimum, p->maximum), std::max(p->minimum, p->maximum));
        return noErr;
    }

    OSStatus reset(AudioUnitScope, AudioUnitElement) override
    {
        // A plug-in forgets what it holds (delay lines, envelopes) in a new instance; its
        // settings are carried over.
        return remake(m_instanceRate, m_instanceMaxFrames);
    }

protected:
    bool acceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f) const override
    {
        // Channel counts come from the plug-in's ports and must match exactly; only the rate is
        // open to change.
        const UInt32 channels = scope == kAudioUnitScope_Input ? m_info.audioInputs : m_info.audioOutputs;
        return element == 0 && isCanonical(f) && f.mChannelsPerFrame == channels;
    }

    // One instance runs at one rate: a rate set on either scope applies to both.
    OSStatus applyFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f) override
    {
        // The running instance was made for the old rate, and a new rate takes a new instance,
        // which willInitialize makes.
        if (initialized())
            return kAudioUnitErr_CannotDoInCurrentContext;
        // Only the rate is copied, which leaves each side its own channel count: 48000 set on the
        // output moves a mono input and a stereo output to 48000 together.
        for (auto& i : m_inputs)
            i.format.mSampleRate = f.mSampleRate;
        for (auto& o : m_outputs)
            o.format.mSampleRate = f.mSampleRate;
        resizeBuffers();
        return noErr;
    }

    OSStatus willInitialize() override
    {
        // The plug-in reads its rate and block bounds when it is made.
        const Float64 rate = m_outputs[0].format.mSampleRate;
        // The output supplies the rate because a plug-in without audio inputs has no input
        // element. When neither value has changed, the present instance is kept along with
        // whatever it holds.
        if (rate != m_instanceRate || maxFrames() != m_instanceMaxFrames)
            return remake(rate, maxFrames());
        return noErr;
    }

    // Render thread: no allocation; the ports are connected to memory sized at initialisation.
    OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32, UInt32 frames,
        AudioBufferList& out) override
    {
        // A failed instantiate leaves the unit without an instance.
        if (!m_instance)
            return kAudioUnitErr_Uninitialized;
        AudioBufferList* in = nullptr;
        // Without audio inputs nothing is pulled and in stays null, but then there is no AudioIn
        // port below to read it.
        if (m_info.audioInputs)
            if (OSStatus s = pullInput(0, flags, ts, frames, in); s != noErr)
                return s;
        // The plug-in writes a full block through a bare pointer, so each buffer must have room
        // for it: 512 frames need 2048 bytes.
        for (UInt32 c = 0; c < out.mNumberBuffers; ++c)
            if (!out.mBuffers[c].mData || out.mBuffers[c].mDataByteSize < frames * sizeof(Float32))
                return paramErr;
        UInt32 audioIn = 0, audioOut = 0;
        // The counters pair audio ports with buffers in port order, separately for each direction:
        // with ports in, out, in, out, ports 0 and 2 read input buffers 0 and 1. Audio ports are
        // connected on each render because the buffers may differ; the others keep the connection
        // made in instantiate.
        for (const PortInfo& p : m_info.ports) {
            void* where = nullptr;
            switch (p.kind) {
            case PortKind::AudioIn:
                where = in->mBuffers[audioIn++].mData;
                break;
            case PortKind::AudioOut:
                where = out.mBuffers[audioOut++].mData;
                break;
            case PortKind::AtomIn: {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m_atomBuffers[p.index].data());
                // The size counts the body's own header alone, 8 bytes, which makes an empty
                // sequence.
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = m_sequenceType;
                seq->body.unit = 0;
                seq->body.pad = 0;
                continue;
            }
            case PortKind::AtomOut: {
                auto* atom = reinterpret_cast<LV2_Atom*>(m_atomBuffers[p.index].data());
                // LV2 has the host announce an output port's capacity as a chunk: 8192 less the
                // 8-byte header leaves 8184. The plug-in overwrites this header with its result,
                // so it must be written again for each block.
                atom->size = kAtomBufferBytes - sizeof(LV2_Atom);
                atom->type = m_chunkType;
                continue;
            }
            default:
                continue;
            }
            lilv_instance_connect_port(m_instance, p.index, where);
        }
        // A block of no frames succeeds without running the plug-in.
        if (frames)
            lilv_instance_run(m_instance, frames);
        return noErr;
    }

private:
    static constexpr size_t kAtomBufferBytes = 8192;

    size_t parameterCount() const
    {
        return size_t(std::count_if(m_info.ports.begin(), m_info.ports.end(),
            [](const PortInfo& p) { return p.kind == PortKind::ControlIn; }));
    }

    // Null for an ID past the last port and for ports that are not control inputs, so control
    // outputs cannot be read or set as parameters. The subscript works because describe stores
    // each port at its own index.
    const PortInfo* parameter(AudioUnitParameterID id) const
    {
        return id < m_info.ports.size() && m_info.ports[id].kind == PortKind::ControlIn ? &m_info.ports[id]
                                                                                        : nullptr;
    }

    static OSStatus parameterInfo(const PortInfo& p, AudioUnitParameterInfo& info)
    {
        // Zeroing first leaves a terminator in the last byte of name, which strncpy does not write
        // for a long name, and gives fields not set below a defined value.
        info = {};
        std::strncpy(info.name, p.name.c_str(), sizeof info.name - 1);
        info.cfNameString = CFStringCreateWithCString(nullptr, p.name.c_str(), kCFStringEncodingUTF8);
        info.unit = p.unit;
        info.minValue = p.minimum;
        info.maxValue = p.maximum;
        info.defaultValue = p.defaultValue;
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        // The two flags say that there is a CF name and that the caller must release it, so they
        // are set only if the string was made.
        if (info.cfNameString)
            info.flags |= kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
        if (!p.valueNames.empty())
            info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
        if (p.expert)
            info.flags |= kAudioUnitParameterFlag_ExpertMode;
        return noErr;
    }

    // Makes the instance again, with what the old one held carried over.
    OSStatus remake(Float64 rate, UInt32 frames)
    {
        // Taken first, since instantiate frees the old instance. The control values outlast it in
        // m_controls; the state is needed for what the plug-in saves of its own.
        LilvState* state = snapshot();
        const OSStatus s = instantiate(rate, frames);
        if (state) {
            if (s == noErr)
                lilv_state_restore(state, m_instance, &LV2Unit::setPortValue, this, 0, m_features.data());
            lilv_state_free(state);
        }
        return s;
    }

    // Some plug-ins make in activation what their clean-up frees, so an instance is active for
    // its whole life: activated when made, deactivated just before it is freed.
    OSStatus instantiate(Float64 rate, UInt32 frames)
    {
        if (m_instance) {
            if (m_active)
                lilv_instance_deactivate(m_instance);
            m_active = false;
            lilv_instance_free(m_instance);
            // Cleared before the new attempt so that a failure leaves no stale pointer; renderBus,
            // snapshot and restore test for null.
            m_instance = nullptr;
        }
        // The options hold the addresses of these members, so the values must be set before the
        // plug-in is made, and the members must live as long as it does.
        m_blockMax = int32_t(frames);
        m_blockMin = 1;
        m_rateOption = float(rate);
        URIDTable& u = m_world.urids;
        const LV2_URID intType = u.map(LV2_ATOM__Int);
        // The entry of zeros ends the list, as the plug-in is given no count.
        m_options = {
            { LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
                &m_blockMax },
            { LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
                &m_blockMin },
            { LV2_OPTIONS_INSTANCE, 0, u.map(LV2_PARAMETERS__sampleRate), sizeof(float), m_floatType,
                &m_rateOption },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        m_featureStore = {
            { LV2_URID__map, &u.mapFeatureData },
            { LV2_URID__unmap, &u.unmapFeatureData },
            { LV2_OPTIONS__options, m_options.data() },
            { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        };
        // m_features points into m_featureStore, so it is rebuilt after the store and ends in the
        // null pointer LV2 looks for. Later state calls pass the same list again, so it has to
        // outlast this method.
        m_features.clear();
        for (LV2_Feature& f : m_featureStore)
            m_features.push_back(&f);
        m_features.push_back(nullptr);
        m_instance = lilv_plugin_instantiate(m_info.plugin, rate, m_features.data());
        if (!m_instance)
            return kAudioUnitErr_FailedInitialization;
        m_instanceRate = rate;
        m_instanceMaxFrames = frames;
        // Filled before it is connected, as assign may move the memory. A CV port carries one
        // value per frame, so the buffer must span the largest block.
        m_scratch.assign(frames, 0.0f);
        for (const PortInfo& p : m_info.ports) {
            switch (p.kind) {
            case PortKind::ControlIn:
                lilv_instance_connect_port(m_instance, p.index, &m_controls[p.index]);
                break;
            case PortKind::ControlOut:
                lilv_instance_connect_port(m_instance, p.index, &m_controls[p.index]);
                break;
            case PortKind::AtomIn:
            case PortKind::AtomOut:
                lilv_instance_connect_port(m_instance, p.index, m_atomBuffers[p.index].data());
                break;
            case PortKind::Other:
                lilv_instance_connect_port(m_instance, p.index, m_scratch.data());
                break;
            default:
                break; // audio: connected for each render
            }
        }
        // Audio ports are still unconnected at this point; renderBus connects them before each
        // run.
        lilv_instance_activate(m_instance);
        m_active = true;
        return noErr;
    }

    // lilv calls this from snapshot to read a port by symbol. Control inputs are handed out in
    // place as floats; any other symbol yields null with size and type 0, so control outputs are
    // not saved.
    static const void* getPortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* unit = static_cast<LV2Unit*>(self);
        for (const PortInfo& p : unit->m_info.ports)
            if (p.kind == PortKind::ControlIn && p.symbol == symbol) {
                *size = sizeof(float);
                *type = unit->m_floatType;
                return &unit->m_controls[p.index];
            }
        *size = 0;
        *type = 0;
        return nullptr;
    }

    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* unit = static_cast<LV2Unit*>(self);
        float v;
        // Type and size must both match before the bytes are read, since the value comes as a bare
        // pointer. An integer 3 becomes 3.0 and a double is narrowed; other types leave the
        // control as it was.
        if (type == unit->m_floatType && size == sizeof(float))
            std::memcpy(&v, value, sizeof v);
        else if (type == unit->m_intType && size == sizeof(int32_t)) {
            int32_t i;
            std::memcpy(&i, value, sizeof i);
            v = float(i);
        } else if (type == unit->m_world.urids.map(LV2_ATOM__Double) && size == sizeof(double)) {
            double d;
            std::memcpy(&d, value, sizeof d);
            v = float(d);
        } else
            return;
        // Saved state is outside data: a value no control can hold is dropped, one past the
        // port's range is brought into it, as setParameter does.
        if (!std::isfinite(v))
            return;
        for (const PortInfo& p : unit->m_info.ports)
            if (p.kind == PortKind::ControlIn && p.symbol == symbol)
                unit->m_controls[p.index]
                    = std::clamp(v, std::min(p.minimum, p.maximum), std::max(p.minimum, p.maximum));
    }

    // Captures the control inputs through getPortValue together with what the plug-in saves
    // itself. The caller owns the result and frees it with lilv_state_free; without an instance it
    // is null.
    LilvState* snapshot()
    {
        if (!m_instance)
            return nullptr;
        URIDTable& u = m_world.urids;
        return lilv_state_new_from_instance(m_info.plugin, m_instance, &u.mapFeatureData, nullptr, nullptr,
            nullptr, nullptr, &LV2Unit::getPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
            m_features.data());
    }

    // Takes ownership of state and frees it on each path, so callers can pass on a fresh lilv
    // result without looking at it. Null becomes an error code.
    OSStatus restore(LilvState* state)
    {
        if (!state)
            return kAudioUnitErr_InvalidPropertyValue;
        if (!m_instance) {
            lilv_state_free(state);
            return kAudioUnitErr_Uninitialized;
        }
        lilv_state_restore(state, m_instance, &LV2Unit::setPortValue, this, 0, m_features.data());
        lilv_state_free(state);
        return noErr;
    }

    OSStatus loadPreset(const std::string& uri)
    {
        LilvNode* node = lilv_new_uri(m_world.world, uri.c_str());
        // describe has already loaded the preset's data into the world. A URI that yields no state
        // reaches restore as null and comes back as an error.
        LilvState* state = lilv_state_new_from_world(m_world.world, &m_world.urids.mapFeatureData, node);
        lilv_node_free(node);
        return restore(state);
    }

    void setPresentPreset(const AUPreset& p)
    {
        // Retained before the old name is released: a caller may hand back the very string held
        // here, and releasing it first could destroy it. The name must not be null.
        CFRetain(p.presetName);
        if (m_presentPreset.presetName)
            CFRelease(m_presentPreset.presetName);
        m_presentPreset = p;
    }

    // Packs the state as text into a dictionary beside the component's codes; the caller owns the
    // result. restoreClassInfo looks up the same keys, apart from the version, so a renamed key
    // would make sessions saved earlier unreadable.
    CFPropertyListRef copyClassInfo()
    {
        LilvState* state = snapshot();
        if (!state)
            return nullptr;
        URIDTable& u = m_world.urids;
        char* text = lilv_state_to_string(
            m_world.world, &u.mapFeatureData, &u.unmapFeatureData, state, stateURI().c_str(), nullptr);
        lilv_state_free(state);
        if (!text)
            return nullptr;
        // The bytes go in without the terminating NUL; restoreClassInfo gets one back by way of
        // std::string.
        CFScoped<CFDataRef> data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text), CFIndex(std::strlen(text))));
        lilv_free(text);
        CFMutableDictionaryRef info = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        // The dictionary retains key and value, so the scoped key here and the scoped number in
        // putNumber can be released on return.
        auto put = [&](const char* key, CFTypeRef value) {
            CFScoped<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
            CFDictionarySetValue(info, k.get(), value);
        };
        auto putNumber = [&](const char* key, SInt32 value) {
            CFScoped<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
            put(key, n.get());
        };
        putNumber("type", SInt32(m_info.description.componentType));
        putNumber("subtype", SInt32(m_info.description.componentSubType));
        putNumber("manufacturer", SInt32(m_info.description.componentManufacturer));
        putNumber("version", SInt32(m_info.version));
        put("name", m_presentPreset.presetName);
        put("data", data.get());
        return info;
    }

    // A dictionary that fails the checks leaves the plug-in as it was. The saved codes must name
    // this very component, while the version is not compared, so state from another version is
    // accepted.
    OSStatus restoreClassInfo(CFPropertyListRef plist)
    {
        if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID())
            return kAudioUnitErr_InvalidPropertyValue;
        auto info = static_cast<CFDictionaryRef>(plist);
        auto value = [&](const char* key) -> CFTypeRef {
            CFScoped<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
            return CFDictionaryGetValue(info, k.get());
        };
        // The looked-up value is borrowed, so nothing is released. A missing key or a value that
        // is not a number counts as a mismatch.
        auto numberIs = [&](const char* key, OSType expected) {
            CFTypeRef n = value(key);
            SInt32 v = 0;
            return n && CFGetTypeID(n) == CFNumberGetTypeID()
                && CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt32Type, &v)
                && OSType(v) == expected;
        };
        if (!numberIs("type", m_info.description.componentType)
            || !numberIs("subtype", m_info.description.componentSubType)
            || !numberIs("manufacturer", m_info.description.componentManufacturer))
            return kAudioUnitErr_InvalidPropertyValue;
        CFTypeRef data = value("data");
        if (!data || CFGetTypeID(data) != CFDataGetTypeID())
            return kAudioUnitErr_InvalidPropertyValue;
        const auto* bytes = CFDataGetBytePtr(static_cast<CFDataRef>(data));
        const std::string text(
            reinterpret_cast<const char*>(bytes), size_t(CFDataGetLength(static_cast<CFDataRef>(data))));
        // lilv reads a C string, so a NUL inside the data would make it parse only the part before
        // it.
        if (text.find('\0') != std::string::npos)
            return kAudioUnitErr_InvalidPropertyValue;
        if (OSStatus s
            = restore(lilv_state_new_from_string(m_world.world, &m_world.urids.mapFeatureData, text.c_str()));
            s != noErr)
            return s;
        // Reached only once the state is in, so a refused state does not change the name. The name
        // is optional; without a string the present preset stays as it was.
        CFTypeRef name = value("name");
        if (name && CFGetTypeID(name) == CFStringGetTypeID())
            setPresentPreset({ -1, static_cast<CFStringRef>(name) });
        return noErr;
    }

    const PlugInInfo& m_info;
    World& m_world;
    LilvInstance* m_instance = nullptr;
    bool m_active = false;
    Float64 m_instanceRate = 0;
    UInt32 m_instanceMaxFrames = 0;
    std::vector<float> m_controls; // by port index: control inputs and outputs
    std::vector<std::vector<uint64_t>> m_atomBuffers; // by port index; 8-byte aligned
    std::vector<float> m_scratch; // ports we do not use (CV): silence
    std::vector<AUPreset> m_presets; // the factory presets; names owned here
    AUPreset m_presentPreset {};
    HostCallbackInfo m_hostCallbacks {};
    int32_t m_blockMax = 0, m_blockMin = 1;
    float m_rateOption = 0;
    LV2_URID m_sequenceType = 0, m_chunkType = 0, m_intType = 0, m_floatType = 0;
    // These three form a chain: m_features points into m_featureStore, whose options entry points
    // to m_options, which points to the block and rate members above. instantiate rebuilds them
    // from the far end, options first.
    std::vector<LV2_Options_Option> m_options;
    std::vector<LV2_Feature> m_featureStore;
    std::vector<const LV2_Feature*> m_features;
};

// One entry point serves every plug-in; the component behind the instance tells which one to open.
// A component without a record is refused.
ComponentResult lv2Entry(ComponentParameters* cp, Handle storage)
{
    return dispatchEntry(cp, storage, [](AudioUnit ci) -> SystemUnit* {
        const auto& all = plugInsByComponent();
        auto it = all.find(GetComponentFromInstance(ci));
        if (it == all.end())
            throw OSStatus(cantOpenHandler);
        return new LV2Unit(ci, *it->second);
    });
}

} // namespace

} // namespace audiounit

namespace componentinternal
{

// Works in two passes: the first describes the plug-ins and drops those without an audio output,
// the second assigns codes and registers. The sort between them needs the full list, since a
// collision is settled by which plug-in comes first.
void registerPlugIns()
{
    using namespace audiounit;
    World& w = world();
    std::vector<std::unique_ptr<PlugInInfo>> found;
    const LilvPlugins* all = lilv_world_get_all_plugins(w.world);
    LILV_FOREACH(plugins, it, all)
    {
        auto info = describe(w.world, w.n, lilv_plugins_get(all, it));
        if (info->audioOutputs == 0)
            continue;
        found.push_back(std::move(info));
    }
    // Collisions are resolved in URI order, so every process gives each plug-in the same codes.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a->uri < b->uri; });
    // Holds subtype and manufacturer without the type, so plug-ins of different types may not
    // share a pair either. Their editors all have the type 'auvw' and differ by this pair alone.
    std::vector<std::pair<OSType, OSType>> taken;
    for (auto& info : found) {
        // Audio inputs and MIDI decide the type: both give a music effect, audio alone an effect,
        // MIDI alone a music device, neither a generator.
        OSType type = kAudioUnitType_Generator;
        if (info->audioInputs)
            type = info->takesMIDI ? kAudioUnitType_MusicEffect : kAudioUnitType_Effect;
        else if (info->takesMIDI)
            type = kAudioUnitType_MusicDevice;
        const OSType manufacturer = codeFor(info->author);
        OSType subtype = codeFor(info->uri);
        // The salt rises in steps of 1000 because codeFor itself adds 1 for each reserved code;
        // the first retry starts at 1000, apart from the low salts of the first attempt. Of two
        // colliding plug-ins, the one whose URI sorts first keeps its code.
        for (unsigned salt = 1;
             std::find(taken.begin(), taken.end(), std::make_pair(subtype, manufacturer)) != taken.end();
             ++salt)
            subtype = codeFor(info->uri, salt * 1000);
        taken.emplace_back(subtype, manufacturer);
        info->description = { type, subtype, manufacturer, 0, 0 };
        const std::string name = info->author + ": " + info->name;
        Component c = registerVersioned(
            &info->description, &lv2Entry, name.c_str(), info->uri.c_str(), info->version);
        // Moving the pointer leaves the record at its address, so the description passed above
        // stays where it was. If no component came back, the record is dropped.
        if (c)
            plugInsByComponent().emplace(c, std::move(info));
    }
}

} // namespace componentinternal

// Fills out from the first X11 editor whose bundle and binary both resolve to file paths. It
// returns false and leaves out untouched if the unit is not one of these plug-ins or has no such
// editor.
bool LV2UnitEditorFor(AudioUnit unit, LV2UnitEditor& out)
{
    using namespace audiounit;
    const Component component = GetComponentFromInstance(unit);
    const auto& all = plugInsByComponent();
    const auto it = component ? all.find(component) : all.end();
    if (it == all.end() || !it->second->hasX11Editor)
        return false;
    World& w = world();
    bool found = false;
    if (LilvUIs* uis = lilv_plugin_get_uis(it->second->plugin)) {
        LILV_FOREACH(uis, i, uis)
        {
            const LilvUI* ui = lilv_uis_get(uis, i);
            if (!lilv_ui_is_a(ui, w.n.x11UI))
                continue;
            // lilv_file_uri_parse gives null for a URI that is not a file; otherwise the string is
            // the caller's to free. Both are freed below before the loop can break.
            char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
            char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
            if (bundle && binary) {
                out.pluginURI = it->second->uri;
                out.uiURI = nodeText(lilv_ui_get_uri(ui));
                out.uiTypeURI = LV2_UI__X11UI;
                out.bundlePath = bundle;
                out.binaryPath = binary;
                // The editor gets the table the instances use, so a URID means the same on both
                // sides.
                out.map = &w.urids.mapFeatureData;
                out.unmap = &w.urids.unmapFeatureData;
                found = true;
            }
            lilv_free(bundle);
            lilv_free(binary);
            if (found)
                break;
        }
        lilv_uis_free(uis);
    }
    return found;
}

// Registers an editor component for each plug-in with an X11 editor and returns how many were
// accepted. It does its work once per process; later calls return 0.
int LV2InstallEditorComponents(ComponentRoutineUPP entry)
{
    using namespace audiounit;
    static std::mutex mutex;
    static bool installed = false;
    std::lock_guard lock(mutex);
    // A null entry returns before installed is set, so a later call with a real one still
    // registers the editors.
    if (installed || !entry)
        return 0;
    installed = true;
    ComponentDescription anyEffect { kAudioUnitType_Effect, 0, 0, 0, 0 };
    CountComponents(&anyEffect); // the scan runs before the first search that may match a plug-in
    int registered = 0;
    for (const auto& [component, info] : plugInsByComponent()) {
        if (!info->hasX11Editor)
            continue;
        const ComponentDescription editor { 'auvw', info->description.componentSubType,
            info->description.componentManufacturer, 0, 0 };
        const std::string name = info->author + ": " + info->name + " editor";
        if (RegisterComponentWithNames(&editor, entry, name.c_str(), info->uri.c_str()))
            ++registered;
    }
    return registered;
}
