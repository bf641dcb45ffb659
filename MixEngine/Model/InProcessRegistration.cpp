/*
 * Queues the private units, settles on one manufacturer code and registers the queue under it.
 * FindInProcessManufacturer drives this, and RegisterInProcessAudioUnit calls back into it for the
 * code, so gManufacturer and gRegistering must both be set before the loop registers a unit.
 */
#include "InProcessRegistration.h"

#include "AUBase.h"
#include "PrivateUnitEntries.h"

#include <algorithm>
#include <vector>

namespace
{

struct QueuedUnit {
    ComponentRoutineUPP entry;
    OSType subtype;
    bool registered;
};

// Function-local so that units queued from other files' static initialisers find it built.
std::vector<QueuedUnit>& Queue()
{
    static std::vector<QueuedUnit> queue;
    return queue;
}

OSType gManufacturer = 0;
bool gAllRegistered = false;
bool gRegistering = false; // the loop that registers the queue asks for the maker again

constexpr OSType kCandidates[]
    = { 'gnt~', 'gnt0', 'gnt1', 'gnt2', 'gnt3', 'gnt4', 'gnt5', 'gnt6', 'gnt7', 'gnt8', 'gnt9', 0 };
constexpr OSType kFallback = 'gnt!';

} // namespace

bool QueueInProcessAudioUnit(ComponentRoutineUPP entry, OSType subtype)
{
    // Once the whole queue is registered nothing walks it again, so a late unit has to register
    // itself directly.
    if (gAllRegistered) {
        RegisterInProcessAudioUnit(entry, subtype);
        return true;
    }
    // Queued once, also when a first registration that ran out of memory is tried again.
    std::vector<QueuedUnit>& queue = Queue();
    if (std::none_of(queue.begin(), queue.end(),
            [&](const QueuedUnit& unit) { return unit.entry == entry && unit.subtype == subtype; }))
        queue.push_back({ entry, subtype, false });
    return true;
}

OSType FindInProcessManufacturer()
{
    if (gManufacturer == 0) {
        gManufacturer = kFallback; // registering below asks for it again
        try {
            QueuePrivateUnits();
            for (const OSType* candidate = kCandidates; *candidate != 0; ++candidate) {
                // Zero subtype, flags and mask match anything: the search asks whether any
                // component of this type uses the candidate code.
                ComponentDescription looking { kInProcessAudioUnitType, 0, *candidate, 0, 0 };
                if (FindNextComponent(nullptr, &looking) == nullptr) {
                    gManufacturer = *candidate;
                    break;
                }
            }
        } catch (...) {
            gManufacturer = 0; // out of memory: the next call starts again
            throw;
        }
    }
    if (!gAllRegistered && !gRegistering) {
        // The destructor clears the flag even when registering throws, so that a later call can
        // run the loop again.
        struct Registering {
            Registering() { gRegistering = true; }
            ~Registering() { gRegistering = false; }
        } registering;
        bool all = true;
        for (QueuedUnit& unit : Queue()) {
            // Accepted units are skipped on a retry. One refusal among five leaves gAllRegistered
            // false, and the next call tries that one alone.
            if (!unit.registered)
                unit.registered = RegisterInProcessAudioUnit(unit.entry, unit.subtype);
            all = all && unit.registered;
        }
        gAllRegistered = all;
    }
    return gManufacturer;
}

bool RegisterInProcessAudioUnit(ComponentRoutineUPP entry, OSType subtype)
{
    ComponentDescription description { kInProcessAudioUnitType, subtype, FindInProcessManufacturer(), 0, 0 };
    return RegisterComponent(&description, entry, registerComponentGlobal, nullptr, nullptr, nullptr)
        != nullptr;
}

AUBase* InProcessUnitOf(ComponentInstance instance)
{
    Component component = GetComponentFromInstance(instance);
    ComponentDescription description {};
    if (component == nullptr || GetComponentInfo(component, &description, nullptr, nullptr, nullptr) != noErr)
        return nullptr;
    // Checked before the cast below, because another maker's storage need not point to a
    // ComponentBase and dynamic_cast would read it as one.
    if (description.componentType != kInProcessAudioUnitType
        || description.componentManufacturer != FindInProcessManufacturer())
        return nullptr;
    return dynamic_cast<AUBase*>(reinterpret_cast<ComponentBase*>(GetComponentInstanceStorage(instance)));
}
