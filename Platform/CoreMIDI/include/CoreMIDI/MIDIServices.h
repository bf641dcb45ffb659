#pragma once
// MIDI clients, ports, endpoints, devices and entities, packet lists and object properties.
//
// Threads: read procedures run on the one MIDI receive thread, in arrival order; notification
// procedures run on the run loop of the thread that created their client, one per burst of
// changes. MIDISend and MIDIReceived may be called from any thread except a JACK process thread;
// they copy into preallocated buffers and allocate nothing. Statuses are 0 on success and
// negative otherwise.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacTypes.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long ByteCount;
typedef unsigned long ItemCount;
typedef UInt32 MIDIObjectRef;
typedef MIDIObjectRef MIDIClientRef;
typedef MIDIObjectRef MIDIPortRef;
typedef MIDIObjectRef MIDIDeviceRef;
typedef MIDIObjectRef MIDIEntityRef;
typedef MIDIObjectRef MIDIEndpointRef;
typedef SInt32 MIDIUniqueID;
// Host time (nanoseconds of the one host clock); 0 in a send means now.
typedef UInt64 MIDITimeStamp;

enum { kMIDIInvalidUniqueID = 0 };

typedef SInt32 MIDIObjectType;
enum {
    kMIDIObjectType_Other = -1,
    kMIDIObjectType_Device = 0,
    kMIDIObjectType_Entity = 1,
    kMIDIObjectType_Source = 2,
    kMIDIObjectType_Destination = 3,
    kMIDIObjectType_ExternalMask = 0x10,
    kMIDIObjectType_ExternalDevice = kMIDIObjectType_ExternalMask | kMIDIObjectType_Device,
    kMIDIObjectType_ExternalEntity = kMIDIObjectType_ExternalMask | kMIDIObjectType_Entity,
    kMIDIObjectType_ExternalSource = kMIDIObjectType_ExternalMask | kMIDIObjectType_Source,
    kMIDIObjectType_ExternalDestination = kMIDIObjectType_ExternalMask | kMIDIObjectType_Destination,
};

enum {
    kMIDIInvalidClient = -10830,
    kMIDIInvalidPort = -10831,
    kMIDIWrongEndpointType = -10832,
    kMIDINoConnection = -10833,
    kMIDIUnknownEndpoint = -10834,
    kMIDIUnknownProperty = -10835,
    kMIDIWrongPropertyType = -10836,
    kMIDINoCurrentSetup = -10837,
    kMIDIMessageSendErr = -10838,
    kMIDIServerStartErr = -10839,
    kMIDISetupFormatErr = -10840,
    kMIDIWrongThread = -10841,
    kMIDIObjectNotFound = -10842,
    kMIDIIDNotUnique = -10843,
};

// Packed, without padding: a 4-byte count, then packets of {8-byte time stamp, 2-byte length,
// the bytes}, each right after the one before.
#pragma pack(push, 1)
typedef struct MIDIPacket {
    MIDITimeStamp timeStamp;
    UInt16 length;
    Byte data[256];
} MIDIPacket;
typedef struct MIDIPacketList {
    UInt32 numPackets;
    MIDIPacket packet[1];
} MIDIPacketList;
#pragma pack(pop)

// The first packet of list, where the packets are ready to be filled (returns list's first
// packet with numPackets 0).
MIDIPacket* MIDIPacketListInit(MIDIPacketList* pktlist);
// Appends data at time, to the packet cur (from Init or a previous Add) when it has the same time
// stamp and neither holds system exclusive, else as a new packet. listSize is the size in bytes of
// the whole buffer that pktlist starts; NULL when the bytes do not fit.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* pktlist, ByteCount listSize, MIDIPacket* cur,
    MIDITimeStamp time, ByteCount nData, const Byte* data);
// The packet right after pkt's bytes.
static inline MIDIPacket* MIDIPacketNext(const MIDIPacket* pkt)
{
    return (MIDIPacket*)(void*)((Byte*)(void*)pkt + offsetof(MIDIPacket, data) + pkt->length);
}

typedef SInt32 MIDINotificationMessageID;
enum {
    kMIDIMsgSetupChanged = 1,
};
typedef struct MIDINotification {
    MIDINotificationMessageID messageID;
    UInt32 messageSize;
} MIDINotification;

typedef void (*MIDINotifyProc)(const MIDINotification* message, void* refCon);
// readProcRefCon: the reference given to the port or destination; srcConnRefCon: the reference
// given when the source was connected (NULL for a destination's own read procedure).
typedef void (*MIDIReadProc)(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);

// ---- Clients and ports

OSStatus MIDIClientCreate(
    CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient);
// Stops the client's callbacks, waiting for one in progress on another thread, and disposes its
// ports and endpoints.
OSStatus MIDIClientDispose(MIDIClientRef client);
OSStatus MIDIInputPortCreate(
    MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc, void* refCon, MIDIPortRef* outPort);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort);
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);
OSStatus MIDIPortDispose(MIDIPortRef port);

// ---- Endpoints of our own

OSStatus MIDISourceCreate(MIDIClientRef client, CFStringRef name, MIDIEndpointRef* outSrc);
OSStatus MIDIDestinationCreate(
    MIDIClientRef client, CFStringRef name, MIDIReadProc readProc, void* refCon, MIDIEndpointRef* outDest);
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpt);
// Hands pktlist to whatever listens to our virtual source src.
OSStatus MIDIReceived(MIDIEndpointRef src, const MIDIPacketList* pktlist);

// ---- Sending

// Delivers each packet at its time stamp (0: now).
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef dest, const MIDIPacketList* pktlist);
// Drops what is still scheduled for dest (0: for every destination). A read procedure of our own
// dest already called is waited for, so what it passes on has been sent when this returns; it must
// not wait for the caller.
OSStatus MIDIFlushOutput(MIDIEndpointRef dest);

// ---- The set-up. Lists leave out private and offline endpoints.

ItemCount MIDIGetNumberOfSources(void);
MIDIEndpointRef MIDIGetSource(ItemCount sourceIndex0);
ItemCount MIDIGetNumberOfDestinations(void);
MIDIEndpointRef MIDIGetDestination(ItemCount destIndex0);
ItemCount MIDIGetNumberOfDevices(void);
MIDIDeviceRef MIDIGetDevice(ItemCount deviceIndex0);
MIDIDeviceRef MIDIGetExternalDevice(ItemCount deviceIndex0);
ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device);
MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount entityIndex0);
ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount sourceIndex0);
ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount destIndex0);
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef inEndpoint, MIDIEntityRef* outEntity);
OSStatus MIDIEntityGetDevice(MIDIEntityRef inEntity, MIDIDeviceRef* outDevice);
OSStatus MIDIObjectFindByUniqueID(
    MIDIUniqueID inUniqueID, MIDIObjectRef* outObject, MIDIObjectType* outObjectType);

// ---- Properties

extern const CFStringRef kMIDIPropertyName;
extern const CFStringRef kMIDIPropertyManufacturer;
extern const CFStringRef kMIDIPropertyModel;
extern const CFStringRef kMIDIPropertyDriverOwner;
extern const CFStringRef kMIDIPropertyUniqueID;
extern const CFStringRef kMIDIPropertyOffline;
extern const CFStringRef kMIDIPropertyPrivate;
// Data: the unique IDs of what is connected to an endpoint, consecutive SInt32s in host order.
extern const CFStringRef kMIDIPropertyConnectionUniqueID;

// *str is a new string the caller releases. An endpoint without its own manufacturer or model
// answers its device's.
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef* str);
OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32* outValue);
// Of the integer properties only unique ID, offline and private can be set.
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32 value);
// *outData is a new data object the caller releases.
OSStatus MIDIObjectGetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef* outData);

#ifdef __cplusplus
}
#endif
