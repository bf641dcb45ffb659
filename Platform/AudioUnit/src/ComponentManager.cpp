// The component registry and instances.

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/ComponentDispatch.h>
#include <AudioUnit/Components.h>

#include "ComponentInternal.h"

#include <CoreServices/MacMemory.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// Holds the registered components and opens, calls and closes their instances. Registering appends
// a record to one list, and a search walks it in that order, passing over records that are
// unregistered or captured. A Component is the address of its record. Opening makes an instance
// with a copy of the record's entry routine, through which later calls go together with the
// instance's storage. One mutex guards the list; the plug-in scan, which adds to it, must run
// before a search takes that mutex.
struct ComponentRecord {
    ComponentDescription description {};
    ComponentRoutineUPP entry = nullptr;
    std::string name;
    std::string info;
    UInt32 version = 0; // 0: no version record (the platform's own units)
    // Cleared by UnregisterComponent: the record stays in the list but is no longer found or
    // opened.
    bool registered = true;
    Component capturedBy = nullptr; // hidden from searches while set
};

namespace
{

// Built on first use, so a registration from another file's static initializer finds it ready. It
// is not recursive: code holding it must not register or search.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

// Records are never freed, so a stale Component stays safe to pass around.
std::vector<std::unique_ptr<ComponentRecord>>& registry()
{
    // Filled once with the built-in units, which therefore come first in every search. Callers
    // hold registryMutex. The vector is never destroyed, so it can still be used while the process
    // exits.
    static std::vector<std::unique_ptr<ComponentRecord>>* r = [] {
        auto v = std::make_unique<std::vector<std::unique_ptr<ComponentRecord>>>(); // a push may fail
        size_t count = 0;
        const componentinternal::BuiltIn* units = componentinternal::builtInComponents(count);
        for (size_t i = 0; i < count; ++i) {
            auto record = std::make_unique<ComponentRecord>();
            record->description = units[i].description;
            record->entry = units[i].entry;
            record->name = units[i].name;
            record->info = units[i].info;
            v->push_back(std::move(record));
        }
        return v.release();
    }();
    return *r;
}

// A zero code in want matches any. Flags are compared only in the bits of want's mask: with mask 3
// and wanted flags 1, a component with flags 5 matches (5 & 3 is 1) and one with flags 7 does not
// (7 & 3 is 3).
bool matches(const ComponentDescription& have, const ComponentDescription& want)
{
    if (want.componentType && want.componentType != have.componentType)
        return false;
    if (want.componentSubType && want.componentSubType != have.componentSubType)
        return false;
    if (want.componentManufacturer && want.componentManufacturer != have.componentManufacturer)
        return false;
    return (have.componentFlags & want.componentFlagsMask) == (want.componentFlags & want.componentFlagsMask);
}

std::string pascalText(Handle h)
{
    if (!h || !*h || GetHandleSize(h) < 1)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(*h);
    // The length byte is held to what the handle really contains: a length of 10 in a 5-byte
    // handle yields 4 characters.
    const size_t length = std::min<size_t>(p[0], size_t(GetHandleSize(h)) - 1);
    return std::string(reinterpret_cast<const char*>(p + 1), length);
}

void putPascal(Handle h, const std::string& text)
{
    if (!h)
        return;
    // One length byte allows 255 characters, so a text of 300 is cut to 255 in a 256-byte handle.
    const size_t length = std::min<size_t>(text.size(), 255);
    SetHandleSize(h, Size(length + 1));
    // The handle did not grow; writing would run past its end.
    if (GetHandleSize(h) < Size(length + 1))
        return;
    auto* p = reinterpret_cast<unsigned char*>(*h);
    p[0] = static_cast<unsigned char>(length);
    std::memcpy(p + 1, text.data(), length);
}

bool isAudioUnitType(OSType type)
{
    // Compares the upper two characters: 'aufx' shifted by 16 is 0x6175, 'au'.
    return (type >> 16) == (('a' << 8) | 'u');
}

// Whether a search may match a plug-in: the plug-ins are scanned before the first such search,
// so a program that only opens the platform's own units never scans.
bool mayMatchPlugIn(const ComponentDescription* want)
{
    if (!want)
        return true;
    if (want->componentManufacturer == kAudioUnitManufacturer_System)
        return false;
    switch (want->componentType) {
    // Type 0 asks for any type, plug-ins included.
    case 0:
    case kAudioUnitType_Effect:
    case kAudioUnitType_MusicEffect:
    case kAudioUnitType_MusicDevice:
    case kAudioUnitType_Generator:
        return true;
    default:
        return false;
    }
}

// Must be called without registryMutex, since registering a plug-in takes it. A search on another
// thread that may match a plug-in waits here until the scan is done.
void registerPlugInsOnce(const ComponentDescription* want)
{
    static std::once_flag once;
    if (mayMatchPlugIn(want))
        std::call_once(once, [] { componentinternal::registerPlugIns(); });
}

} // namespace

namespace componentinternal
{

bool validInstance(ComponentInstance ci)
{
    return ci && ci->magic == ComponentInstanceRecord::kMagic;
}

} // namespace componentinternal

using componentinternal::validInstance;

extern "C" {

Component RegisterComponentWithNames(
    const ComponentDescription* cd, ComponentRoutineUPP entry, const char* name, const char* info)
{
    return componentinternal::registerVersioned(cd, entry, name, info, 0);
}

OSErr GetComponentRegisteredVersion(Component c, UInt32* version)
{
    if (!c || !version)
        return paramErr;
    std::lock_guard lock(registryMutex());
    const auto& r = registry();
    // Only addresses are compared here, so c is not read until it is known to be a registered
    // record.
    if (std::none_of(r.begin(), r.end(), [&](const auto& p) { return p.get() == c && p->registered; }))
        return resFNotFound;
    if (c->version == 0)
        return resNotFound;
    *version = c->version;
    return noErr;
}

} // extern "C"

Component componentinternal::registerVersioned(const ComponentDescription* cd, ComponentRoutineUPP entry,
    const char* name, const char* info, UInt32 version)
{
    if (!cd || !entry)
        return nullptr;
    auto record = std::make_unique<ComponentRecord>();
    record->description = *cd;
    // The mask matters only in a search description; a stored one keeps none.
    record->description.componentFlagsMask = 0;
    record->entry = entry;
    if (name)
        record->name = name;
    if (info)
        record->info = info;
    record->version = version;
    std::lock_guard lock(registryMutex());
    // No check for duplicates: registering the same description twice makes two records. The list
    // may move its pointers as it grows, but the records stay put, so the returned Component
    // remains valid.
    registry().push_back(std::move(record));
    return registry().back().get();
}

extern "C" {

Component RegisterComponent(ComponentDescription* cd, ComponentRoutineUPP entry, SInt16 /*global*/,
    Handle name, Handle info, Handle /*icon*/)
{
    if (!cd || !entry)
        return nullptr;
    const std::string n = pascalText(name), i = pascalText(info);
    // A null handle stays a null name, apart from an empty string.
    return RegisterComponentWithNames(cd, entry, name ? n.c_str() : nullptr, info ? i.c_str() : nullptr);
}

// Only marks the record. Open instances go on working, having their own copy of the entry routine;
// a second call answers invalidComponentID.
OSErr UnregisterComponent(Component c)
{
    if (!c)
        return invalidComponentID;
    std::lock_guard lock(registryMutex());
    for (auto& r : registry())
        if (r.get() == c && r->registered) {
            r->registered = false;
            return noErr;
        }
    return invalidComponentID;
}

// Passing each result back as after walks through all matches. This works even if that component
// has since been unregistered or captured, because its record keeps its place.
Component FindNextComponent(Component after, ComponentDescription* looking)
{
    registerPlugInsOnce(looking);
    // All zero, so a null description matches every component.
    ComponentDescription any {};
    const ComponentDescription& want = looking ? *looking : any;
    std::lock_guard lock(registryMutex());
    auto& r = registry();
    size_t start = 0;
    if (after) {
        auto it = std::find_if(r.begin(), r.end(), [&](const auto& p) { return p.get() == after; });
        if (it == r.end())
            return nullptr;
        start = size_t(it - r.begin()) + 1;
    }
    for (size_t i = start; i < r.size(); ++i)
        if (r[i]->registered && !r[i]->capturedBy && matches(r[i]->description, want))
            return r[i].get();
    return nullptr;
}

long CountComponents(ComponentDescription* looking)
{
    registerPlugInsOnce(looking);
    ComponentDescription any {};
    const ComponentDescription& want = looking ? *looking : any;
    std::lock_guard lock(registryMutex());
    // The same test as in FindNextComponent, so the count agrees with a full walk while the
    // registry does not change.
    return long(std::count_if(registry().begin(), registry().end(),
        [&](const auto& p) { return p->registered && !p->capturedBy && matches(p->description, want); }));
}

OSErr GetComponentInfo(Component c, ComponentDescription* cd, Handle name, Handle info, Handle /*icon*/)
{
    if (!c)
        return invalidComponentID;
    // The texts are copied under the lock and written to the caller's handles after it; null
    // handles are skipped.
    std::string n, i;
    {
        std::lock_guard lock(registryMutex());
        if (cd)
            *cd = c->description;
        n = c->name;
        i = c->info;
    }
    putPascal(name, n);
    putPascal(info, i);
    return noErr;
}

OSErr OpenAComponent(Component c, ComponentInstance* outInstance)
{
    if (!outInstance)
        return paramErr;
    *outInstance = nullptr;
    if (!c || !c->registered)
        return invalidComponentID;
    auto* ci = new (std::nothrow) ComponentInstanceRecord;
    if (!ci)
        return memFullErr;
    ci->component = c;
    ci->entry = c->entry;
    // The instance is already valid here, so the component can set its storage during the open
    // call; until then its entry is given null storage.
    const ComponentResult opened = componentdispatch::call(ci, kComponentOpenSelect, ci);
    // A component that refuses to open gets no close call; the instance is simply discarded and
    // the caller's pointer stays null.
    if (opened != noErr) {
        ci->magic = 0;
        delete ci;
        return OSErr(opened);
    }
    // Audio units may hand out direct procedures for the hot calls.
    if (isAudioUnitType(c->description.componentType)) {
        constexpr SInt16 kGetProperty = 4;
        constexpr UInt32 kFastDispatch = 5, kGlobal = 0;
        // The element names the procedure wanted: 6 fills the parameter getter, 7 the setter and
        // 14 the renderer. A refusal leaves that field null, and the call goes by the dispatched
        // route.
        void* proc = nullptr;
        UInt32 size = sizeof proc;
        if (componentdispatch::call(
                ci, kGetProperty, ci, kFastDispatch, kGlobal, UInt32(6), static_cast<void*>(&proc), &size)
            == noErr)
            ci->fastGetParameter = reinterpret_cast<AudioUnitGetParameterProcInternal>(proc);
        // The previous query may have written both proc and size, so they are set afresh.
        proc = nullptr;
        size = sizeof proc;
        if (componentdispatch::call(
                ci, kGetProperty, ci, kFastDispatch, kGlobal, UInt32(7), static_cast<void*>(&proc), &size)
            == noErr)
            ci->fastSetParameter = reinterpret_cast<AudioUnitSetParameterProcInternal>(proc);
        proc = nullptr;
        size = sizeof proc;
        if (componentdispatch::call(
                ci, kGetProperty, ci, kFastDispatch, kGlobal, UInt32(14), static_cast<void*>(&proc), &size)
            == noErr)
            ci->fastRender = reinterpret_cast<AudioUnitRenderProcInternal>(proc);
    }
    *outInstance = ci;
    return noErr;
}

// Hides a component from searches and counts until it is uncaptured. It takes one capture at a
// time, and whoever holds the Component can still open it.
Component CaptureComponent(Component captured, Component capturing)
{
    if (!captured || !capturing || captured == capturing)
        return nullptr;
    std::lock_guard lock(registryMutex());
    if (!captured->registered || captured->capturedBy)
        return nullptr;
    captured->capturedBy = capturing;
    return captured;
}

OSErr UncaptureComponent(Component captured)
{
    if (!captured)
        return invalidComponentID;
    std::lock_guard lock(registryMutex());
    if (!captured->capturedBy)
        return invalidComponentID;
    captured->capturedBy = nullptr;
    return noErr;
}

ComponentInstance OpenComponent(Component c)
{
    ComponentInstance ci = nullptr;
    return OpenAComponent(c, &ci) == noErr ? ci : nullptr;
}

OSErr CloseComponent(ComponentInstance ci)
{
    if (!validInstance(ci))
        return invalidComponentID;
    // The component is told while its instance and storage are still valid. The instance is then
    // freed whatever the answer, so ci must not be used again even after an error.
    const ComponentResult status = componentdispatch::call(ci, kComponentCloseSelect, ci);
    ci->magic = 0;
    delete ci;
    return OSErr(status);
}

Handle GetComponentInstanceStorage(ComponentInstance ci)
{
    return validInstance(ci) ? ci->storage : nullptr;
}

void SetComponentInstanceStorage(ComponentInstance ci, Handle storage)
{
    if (validInstance(ci))
        ci->storage = storage;
}

Component GetComponentFromInstance(ComponentInstance ci)
{
    return validInstance(ci) ? ci->component : nullptr;
}

ComponentResult CallComponentDispatch(ComponentInstance ci, ComponentParameters* cp)
{
    if (!validInstance(ci))
        return badComponentInstance;
    if (!cp)
        return paramErr;
    // The storage is read at each call, so one set during an earlier call is seen by the next.
    return ci->entry(cp, ci->storage);
}

long CallComponentCanDo(ComponentInstance ci, SInt16 selector)
{
    return componentdispatch::call(ci, kComponentCanDoSelect, selector);
}

long GetComponentVersion(ComponentInstance ci)
{
    return componentdispatch::call(ci, kComponentVersionSelect);
}

} // extern "C"

extern "C" Component RegisterComponentWithVersion(const ComponentDescription* cd, ComponentRoutineUPP entry,
    const char* name, const char* info, UInt32 version)
{
    return componentinternal::registerVersioned(cd, entry, name, info, version);
}
