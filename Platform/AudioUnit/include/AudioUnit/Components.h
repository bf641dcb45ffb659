#pragma once
// The Component Manager: a process-wide registry of components (type, subtype, manufacturer) and
// their instances. Each component has one entry routine that receives every call as a selector
// and a parameter block. Registration and opening run on control threads.

#include <CoreFoundation/MacTypes.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ComponentRecord* Component;
typedef struct ComponentInstanceRecord* ComponentInstance;
typedef SInt32 ComponentResult;

// 0 in type, subtype or manufacturer matches anything; flags are compared under the mask.
typedef struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
} ComponentDescription;

// The block handed to an entry routine. Each argument takes one pointer-sized slot, the last
// argument first (params[0]); narrower arguments sit in the low bits of their slot, a Float32 as
// its bit pattern. For the Audio Unit selectors argument 0 is the unit itself, followed by the
// call's own arguments in order (AudioUnitGetProperty: unit, id, scope, element, data, size).
// AudioUnit/ComponentDispatch.h reads and writes blocks.
typedef struct ComponentParameters {
    UInt8 flags;
    UInt8 paramSize; // bytes of params used
    SInt16 what; // the selector
    UInt32 padding;
    long params[1];
} ComponentParameters;

// storage: what SetComponentInstanceStorage stored for the instance (null for the open call).
typedef ComponentResult (*ComponentRoutineProcPtr)(ComponentParameters* cp, Handle componentStorage);
typedef ComponentRoutineProcPtr ComponentRoutineUPP;

enum {
    kComponentOpenSelect = -1, // params[0]: the new ComponentInstance
    kComponentCloseSelect = -2, // params[0]: the ComponentInstance
    kComponentCanDoSelect = -3, // params[0]: the selector asked about
    kComponentVersionSelect = -4,
    kComponentRegisterSelect = -5,
    kComponentTargetSelect = -6,
    kComponentUnregisterSelect = -7
};

enum { badComponentInstance = (SInt32)0x80008001, badComponentSelector = (SInt32)0x80008002 };

enum {
    cantFindHandler = -2003, // no component matches
    cantOpenHandler = -2004,
    badComponentType = -2005, // a component or instance is missing
    invalidComponentID = -3000,
    validInstancesExist = -3001
};

enum { registerComponentGlobal = 1 };

enum {
    resNotFound = -192, // the component has no version record
    resFNotFound = -193 // the component is not registered
};

// name, info and icon may be null; name and info are Pascal strings held in handles (copied).
Component RegisterComponent(ComponentDescription* cd, ComponentRoutineUPP componentEntryPoint, SInt16 global,
    Handle componentName, Handle componentInfo, Handle componentIcon);
// Same, with C strings for name and info; our own convenience for in-process units.
Component RegisterComponentWithNames(const ComponentDescription* cd, ComponentRoutineUPP componentEntryPoint,
    const char* name, const char* info);
OSErr UnregisterComponent(Component aComponent);
// Loads the bundle at ref (its executable stays loaded) and registers each component its
// Info.plist lists under "Components": dictionaries with "type", "subtype" and "manufacturer"
// (four-character strings), "name" and "entry" (the entry routine's symbol). -43 when the bundle
// or its executable cannot be loaded, -50 when a listed component is malformed or its entry
// routine is missing (those before it stay registered).
struct FSRef;
OSErr RegisterComponentFileRef(const struct FSRef* ref, SInt16 global);

// The next component after aComponent (null: the first) matching looking; null when none.
Component FindNextComponent(Component aComponent, ComponentDescription* looking);
long CountComponents(ComponentDescription* looking);
// name and info handles, when given, receive Pascal strings (resized to fit).
OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle componentName,
    Handle componentInfo, Handle componentIcon);

OSErr OpenAComponent(Component aComponent, ComponentInstance* ci);
ComponentInstance OpenComponent(Component aComponent);
OSErr CloseComponent(ComponentInstance aComponentInstance);

Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance);
void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage);
// The component an instance was opened from; null for a bad instance.
Component GetComponentFromInstance(ComponentInstance aComponentInstance);

// Calls the instance's entry routine with the block.
ComponentResult CallComponentDispatch(ComponentInstance ci, ComponentParameters* cp);
// The version a plug-in's registration records (in place of its component resource):
// (1 << 16) | (minor << 8) | micro. -50 for a null argument, -193 when the component is not
// registered, -192 when its registration holds no version (the platform's own units).
OSErr GetComponentRegisteredVersion(Component aComponent, UInt32* version);

long CallComponentCanDo(ComponentInstance ci, SInt16 ftnNumber);
long GetComponentVersion(ComponentInstance ci);

// Public resources: small blocks of data a component publishes by type and ID ('cpix' lists the
// pixel formats of an image codec, big-endian OSTypes). resNotFound when the component has none
// of that type and ID, paramErr for a null component or out-pointer; the caller disposes of the
// new handle.
OSErr GetComponentPublicResource(
    Component aComponent, OSType resourceType, SInt16 resourceID, Handle* theResource);
// Our own: publishes (or replaces) a copy of size bytes at data; registration code calls it.
OSErr SetComponentPublicResource(
    Component aComponent, OSType resourceType, SInt16 resourceID, const void* data, Size size);

// Delegation, default components and routine descriptors, for components that build on others.
// Routine descriptors are the plain entry functions themselves.
#define NewComponentRoutineUPP(userRoutine) ((ComponentRoutineUPP)(userRoutine))
#define DisposeComponentRoutineUPP(userUPP) ((void)(userUPP))
// The first registered component of the type and subtype, any manufacturer; cantFindHandler
// when there is none, otherwise what OpenAComponent answers.
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci);
ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType);
// Hands the caller's block on to another instance, unchanged.
ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci);
// Hides captured from searches (FindNextComponent, CountComponents, default components) so
// that capturing stands in its place; the answer opens it still. Null when either is missing,
// they are the same, or captured is captured already.
Component CaptureComponent(Component captured, Component capturing);
// Shows a captured component again; invalidComponentID when it is not captured.
OSErr UncaptureComponent(Component captured);
// The target call (kComponentTargetSelect, argument 0 the target); badComponentSelector when
// the instance does not take it.
ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target);
// Whether the instance implements the selector (its can-do answer).
long ComponentFunctionImplemented(ComponentInstance ci, SInt16 ftnNumber);

// Same as RegisterComponentWithNames, with the version its registration records (what
// GetComponentRegisteredVersion answers; 0 records none). Our own, for units made in process.
Component RegisterComponentWithVersion(const ComponentDescription* cd,
    ComponentRoutineUPP componentEntryPoint, const char* name, const char* info, UInt32 version);

#ifdef __cplusplus
}
#endif
