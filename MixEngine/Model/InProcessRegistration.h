#pragma once
// Registration of the engine's own Audio Units with the Component Manager, as type 'aumx' under
// one manufacturer code that no 'aumx' component uses yet, chosen once per process.
//
// Units queue themselves from static initialisers; the first FindInProcessManufacturer call
// (main thread, engine set-up, before any private unit exists) registers the queue. No locks.

#include <AudioUnit/Components.h>

enum : OSType { kInProcessAudioUnitType = 'aumx' };

// Queues a unit for registration, or registers it at once when the queue was registered
// already. Always true, so that a static initialiser can call it.
bool QueueInProcessAudioUnit(ComponentRoutineUPP entry, OSType subtype);

// The manufacturer of the engine's units: the first of 'gnt~', 'gnt0' … 'gnt9' under which no
// 'aumx' component is registered, else 'gnt!'. The first call also registers the queue.
OSType FindInProcessManufacturer();

class AUBase;

// The engine unit behind an instance, or null for anything that is not one of ours. Control
// threads: it asks the Component Manager.
AUBase* InProcessUnitOf(ComponentInstance instance);

// Registers one unit globally under {'aumx', subtype, FindInProcessManufacturer()}; true when
// the Component Manager accepted it.
bool RegisterInProcessAudioUnit(ComponentRoutineUPP entry, OSType subtype);
