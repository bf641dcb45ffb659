#pragma once
// A graph of Audio Units: nodes, their connections and one output node that drives rendering.
// Every call takes the process-wide graph edit lock: a connection is made at once on the
// destination unit (so formats propagate immediately), and the I/O thread, which only try-locks,
// renders silence for a cycle that meets an edit. Control threads only.

#include <AudioUnit/AudioUnit.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueAUGraph* AUGraph;
typedef SInt32 AUNode;

enum {
    kAUGraphErr_NodeNotFound = -10860,
    kAUGraphErr_InvalidConnection = -10861,
    kAUGraphErr_OutputNodeErr = -10862,
    kAUGraphErr_CannotDoInCurrentContext = -10863,
    kAUGraphErr_InvalidAudioUnit = -10864
};

OSStatus NewAUGraph(AUGraph* outGraph);
// Stops, uninitialises and closes the graph first.
OSStatus DisposeAUGraph(AUGraph inGraph);

// Opening opens a unit for every node; closing closes them (nodes and connections stay).
OSStatus AUGraphOpen(AUGraph inGraph);
OSStatus AUGraphClose(AUGraph inGraph);
OSStatus AUGraphIsOpen(AUGraph inGraph, Boolean* outIsOpen);
OSStatus AUGraphInitialize(AUGraph inGraph);
OSStatus AUGraphUninitialize(AUGraph inGraph);
OSStatus AUGraphIsInitialized(AUGraph inGraph, Boolean* outIsInitialized);
// Edits take effect at once; this only reports that nothing is pending.
OSStatus AUGraphUpdate(AUGraph inGraph, Boolean* outIsUpdated);

OSStatus AUGraphAddNode(AUGraph inGraph, const ComponentDescription* inDescription, AUNode* outNode);
OSStatus AUGraphRemoveNode(AUGraph inGraph, AUNode inNode);
OSStatus AUGraphGetNodeCount(AUGraph inGraph, UInt32* outNumberOfNodes);
OSStatus AUGraphGetIndNode(AUGraph inGraph, UInt32 inIndex, AUNode* outNode);
// outDescription and outAudioUnit may be null; the unit is null while the graph is closed.
OSStatus AUGraphNodeInfo(
    AUGraph inGraph, AUNode inNode, ComponentDescription* outDescription, AudioUnit* outAudioUnit);

OSStatus AUGraphConnectNodeInput(AUGraph inGraph, AUNode inSourceNode, UInt32 inSourceOutputNumber,
    AUNode inDestNode, UInt32 inDestInputNumber);
OSStatus AUGraphDisconnectNodeInput(AUGraph inGraph, AUNode inDestNode, UInt32 inDestInputNumber);
OSStatus AUGraphSetNodeInputCallback(AUGraph inGraph, AUNode inDestNode, UInt32 inDestInputNumber,
    const AURenderCallbackStruct* inInputCallback);

// The output node is the first node of type 'auou'.
OSStatus AUGraphStart(AUGraph inGraph);
OSStatus AUGraphStop(AUGraph inGraph);
OSStatus AUGraphIsRunning(AUGraph inGraph, Boolean* outIsRunning);
// Notifications around every render of the output node.
OSStatus AUGraphAddRenderNotify(AUGraph inGraph, AURenderCallback inCallback, void* inRefCon);
OSStatus AUGraphRemoveRenderNotify(AUGraph inGraph, AURenderCallback inCallback, void* inRefCon);

#ifdef __cplusplus
}
#endif
