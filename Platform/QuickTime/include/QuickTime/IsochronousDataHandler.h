#pragma once
// The DV handler, component 'ihlr' 'dv  ' 'vrdn': raw DIF frames written to a file or pipe (a
// "sink") in place of an IEEE 1394 device. Each configured sink is one device. Calls carry their
// own arguments only; control threads and the output's own threads.

#include <AudioUnit/Components.h>
#include <CoreFoundation/MacTypes.h>
#include <QuickTime/AtomContainers.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kIDHComponentType = 'ihlr', kIDHSubtypeDV = 'dv  ' };

enum {
    kIDHGetDeviceListSelect = 1,
    kIDHOpenDeviceSelect = 5,
    kIDHCloseDeviceSelect = 6,
    kIDHWriteSelect = 9
};

enum { kIDHOpenWrite = 2 };

enum {
    kIDHErrDeviceNotOpened = -14103, // our own: no sink open on the instance
    kIDHErrDeviceNotConfigured = -14104 // our own: no sink configured
};

// The block of a write: the bytes at buffer go out as one piece.
struct IDHParameterBlock {
    UInt32 reserved1;
    UInt16 reserved2;
    void* buffer;
    UInt32 requestedCount; // bytes
    UInt32 actualCount; // bytes written
    void* completionProc; // unused: writes complete before the call answers
    void* refCon;
    OSErr result;
};
typedef struct IDHParameterBlock IDHParameterBlock;

// A new container (the caller disposes of it) with one 'devc' child per sink, IDs from 1, each
// holding a 'name' child with the sink's path (no terminating zero).
enum { kIDHDeviceAtomType = 'devc', kIDHNameAtomType = 'name' };
ComponentResult IDHGetDeviceList(ComponentInstance idh, QTAtomContainer* deviceList);
// Opens the first sink for appending (a file is created when missing, never truncated).
ComponentResult IDHOpenDevice(ComponentInstance idh, UInt32 permissions);
ComponentResult IDHCloseDevice(ComponentInstance idh);
// Writes pb->requestedCount bytes; ioErr when the sink takes fewer.
ComponentResult IDHWrite(ComponentInstance idh, IDHParameterBlock* pb);

// Our own: the sinks (paths of files or named pipes), replacing the previous ones; the handler
// component is registered at the first call. Copies the paths.
void IDHSetDVSinks(const char* const* paths, int count);

#ifdef __cplusplus
}
#endif
