// AUGraph: nodes and connections over the Audio Unit API, under the graph edit lock.

#include <AudioToolbox/AUGraph.h>

#include <algorithm>
#include <new>
#include <vector>

namespace
{

// Keeps a graph as plain lists of nodes, connections and render notifies, and mirrors them onto
// audio units once the graph is open. Edits made while it is closed are only recorded; AUGraphOpen
// then creates the units and replays the connections, while edits to an open graph reach the units
// at once. The states build on each other: open creates units, initialize prepares them, and start
// runs the output unit. Closing walks back through the same states in reverse. Calls that change
// nodes, connections or notifies hold an AudioUnitGraphEditScope.
struct Node {
    AUNode id;
    ComponentDescription description;
    AudioUnit unit = nullptr;
};

// Describes what feeds one input of a node: another node's output, or a callback. A (dest,
// destInput) pair appears at most once in the graph, because both calls that add an entry first
// drop the old one.
struct Connection {
    AUNode source = 0; // 0 with a callback
    UInt32 sourceOutput = 0;
    AUNode dest = 0;
    UInt32 destInput = 0;
    AURenderCallbackStruct callback {};
};

struct Notify {
    AURenderCallback proc;
    void* refCon;
};

} // namespace

// The lists are the lasting record and outlive the units: closing the graph clears the unit
// pointers but keeps nodes, connections and notifies, so it can be opened again.
struct OpaqueAUGraph {
    std::vector<Node> nodes;
    std::vector<Connection> connections;
    std::vector<Notify> notifies;
    // Ids start at 1 so that 0 stays free to mark a callback in Connection::source. They only
    // count up, so a removed node's id is not handed out again.
    AUNode nextNode = 1;
    bool open = false;
    bool initialized = false;
    bool running = false;

    // The pointer points into the vector, so it holds only until a node is added or removed. Null
    // for an unknown id.
    Node* find(AUNode id)
    {
        auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
        return it == nodes.end() ? nullptr : &*it;
    }
    // The first node of output type in list order drives the graph; further output nodes get no
    // start, stop or notifies from it.
    Node* outputNode()
    {
        for (Node& n : nodes)
            if (n.description.componentType == kAudioUnitType_Output)
                return &n;
        return nullptr;
    }
};

namespace
{

OSStatus openNode(AUGraph g, Node& n)
{
    // The search gets a copy, so the node's stored description stays as the caller gave it.
    ComponentDescription d = n.description;
    Component c = FindNextComponent(nullptr, &d);
    if (!c)
        return kAUGraphErr_InvalidAudioUnit;
    if (OSStatus s = OpenAComponent(c, &n.unit); s != noErr)
        return s;
    // Attaches the notifies recorded before this unit existed. The test compares addresses, so n
    // must be the element inside g->nodes, not a copy of it.
    for (const Notify& r : g->notifies)
        if (&n == g->outputNode())
            AudioUnitAddRenderNotify(n.unit, r.proc, r.refCon);
    return noErr;
}

// Puts a recorded connection onto the destination unit. A missing unit on either side counts as
// success, since AUGraphOpen goes through the list again once the units exist.
OSStatus makeConnection(AUGraph g, const Connection& c)
{
    Node* dest = g->find(c.dest);
    if (!dest || !dest->unit)
        return noErr; // made when the graph opens
    if (c.source) {
        Node* src = g->find(c.source);
        if (!src || !src->unit)
            return noErr;
        AudioUnitConnection conn { src->unit, c.sourceOutput, c.destInput };
        return AudioUnitSetProperty(dest->unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
            c.destInput, &conn, sizeof conn);
    }
    return AudioUnitSetProperty(dest->unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
        c.destInput, &c.callback, sizeof c.callback);
}

// Clears the input on the destination unit only, with a null source unit or an empty callback
// struct; the entry in g->connections is left for the caller to erase.
OSStatus breakConnection(AUGraph g, const Connection& c)
{
    Node* dest = g->find(c.dest);
    if (!dest || !dest->unit)
        return noErr;
    if (c.source) {
        AudioUnitConnection none { nullptr, 0, c.destInput };
        return AudioUnitSetProperty(dest->unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
            c.destInput, &none, sizeof none);
    }
    AURenderCallbackStruct none {};
    return AudioUnitSetProperty(dest->unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
        c.destInput, &none, sizeof none);
}

// Drops any connection or callback into (dest, input).
void dropInput(AUGraph g, AUNode dest, UInt32 input)
{
    // Stopping at the first match is enough, as an input has at most one entry. An input with none
    // is left alone without an error.
    auto it = std::find_if(g->connections.begin(), g->connections.end(),
        [&](const Connection& c) { return c.dest == dest && c.destInput == input; });
    if (it == g->connections.end())
        return;
    breakConnection(g, *it);
    g->connections.erase(it);
}

} // namespace

extern "C" {

OSStatus NewAUGraph(AUGraph* out)
{
    if (!out)
        return paramErr;
    *out = new (std::nothrow) OpaqueAUGraph;
    return *out ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus DisposeAUGraph(AUGraph g)
{
    if (!g)
        return paramErr;
    // Node does not close its unit when destroyed, so the units have to be closed before the graph
    // is deleted.
    AUGraphStop(g);
    AUGraphClose(g);
    delete g;
    return noErr;
}

OSStatus AUGraphOpen(AUGraph g)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    if (g->open)
        return noErr;
    // All nodes are opened before any connection is made: makeConnection skips a connection whose
    // source or destination has no unit yet, and it would then stay unmade.
    for (Node& n : g->nodes)
        if (OSStatus s = openNode(g, n); s != noErr)
            return s;
    g->open = true;
    for (const Connection& c : g->connections)
        if (OSStatus s = makeConnection(g, c); s != noErr)
            return s;
    return noErr;
}

OSStatus AUGraphClose(AUGraph g)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    if (!g->open)
        return noErr;
    // Stop, uninitialize, then close, so the output unit is no longer pulling when the units go.
    // AUGraphUninitialize takes the edit scope again inside this one, so the scope must allow
    // nesting on one thread.
    AUGraphStop(g);
    AUGraphUninitialize(g);
    for (Node& n : g->nodes)
        if (n.unit) {
            CloseComponent(n.unit);
            n.unit = nullptr;
        }
    g->open = false;
    return noErr;
}

OSStatus AUGraphIsOpen(AUGraph g, Boolean* out)
{
    if (!g || !out)
        return paramErr;
    *out = g->open;
    return noErr;
}

OSStatus AUGraphInitialize(AUGraph g)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    if (!g->open)
        return kAUGraphErr_CannotDoInCurrentContext;
    if (g->initialized)
        return noErr;
    for (Node& n : g->nodes)
        if (OSStatus s = AudioUnitInitialize(n.unit); s != noErr)
            return s;
    g->initialized = true;
    return noErr;
}

OSStatus AUGraphUninitialize(AUGraph g)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    if (!g->initialized)
        return noErr;
    AUGraphStop(g);
    for (Node& n : g->nodes)
        if (n.unit)
            AudioUnitUninitialize(n.unit);
    g->initialized = false;
    return noErr;
}

OSStatus AUGraphIsInitialized(AUGraph g, Boolean* out)
{
    if (!g || !out)
        return paramErr;
    *out = g->initialized;
    return noErr;
}

OSStatus AUGraphUpdate(AUGraph g, Boolean* outIsUpdated)
{
    if (!g)
        return paramErr;
    // Edits take effect in the call that makes them, so there is nothing pending to apply and the
    // answer is always true.
    if (outIsUpdated)
        *outIsUpdated = true;
    return noErr;
}

OSStatus AUGraphAddNode(AUGraph g, const ComponentDescription* d, AUNode* outNode)
{
    if (!g || !d || !outNode)
        return paramErr;
    AudioUnitGraphEditScope lock;
    ComponentDescription want = *d;
    if (!FindNextComponent(nullptr, &want))
        return kAUGraphErr_InvalidAudioUnit;
    // The id is used up even if opening fails below: with nodes 1 and 2 present, a failed add
    // takes 3 and the next node becomes 4.
    Node n { g->nextNode++, *d, nullptr };
    g->nodes.push_back(n);
    // Refers to the stored element rather than the local n, because openNode writes the unit into
    // it and compares its address with the output node's.
    Node& added = g->nodes.back();
    if (g->open) {
        if (OSStatus s = openNode(g, added); s != noErr) {
            g->nodes.pop_back();
            return s;
        }
        if (g->initialized)
            AudioUnitInitialize(added.unit);
    }
    *outNode = added.id;
    return noErr;
}

OSStatus AUGraphRemoveNode(AUGraph g, AUNode id)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    Node* n = g->find(id);
    if (!n)
        return kAUGraphErr_NodeNotFound;
    // Cut every connection from or into the node.
    for (auto it = g->connections.begin(); it != g->connections.end();) {
        if (it->source == id || it->dest == id) {
            // Only inputs of surviving nodes need clearing, so that they stop pointing at a unit
            // about to be closed. Connections into this node vanish with its own unit.
            if (it->source == id)
                breakConnection(g, *it);
            it = g->connections.erase(it);
        } else {
            ++it;
        }
    }
    if (n->unit) {
        if (g->running && n == g->outputNode())
            AudioOutputUnitStop(n->unit);
        AudioUnitUninitialize(n->unit);
        CloseComponent(n->unit);
    }
    // The pointer difference is the node's index, 2 for the third node. Erasing shifts later nodes
    // down, so indexes and Node pointers change while ids do not.
    g->nodes.erase(g->nodes.begin() + (n - g->nodes.data()));
    return noErr;
}

OSStatus AUGraphGetNodeCount(AUGraph g, UInt32* out)
{
    if (!g || !out)
        return paramErr;
    *out = UInt32(g->nodes.size());
    return noErr;
}

OSStatus AUGraphGetIndNode(AUGraph g, UInt32 index, AUNode* out)
{
    if (!g || !out)
        return paramErr;
    if (index >= g->nodes.size())
        return kAUGraphErr_NodeNotFound;
    *out = g->nodes[index].id;
    return noErr;
}

// Either output may be null. The unit is null while the graph is closed.
OSStatus AUGraphNodeInfo(AUGraph g, AUNode id, ComponentDescription* outDescription, AudioUnit* outUnit)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    Node* n = g->find(id);
    if (!n)
        return kAUGraphErr_NodeNotFound;
    if (outDescription)
        *outDescription = n->description;
    if (outUnit)
        *outUnit = n->unit;
    return noErr;
}

OSStatus AUGraphConnectNodeInput(AUGraph g, AUNode source, UInt32 sourceOutput, AUNode dest, UInt32 destInput)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    if (!g->find(source) || !g->find(dest))
        return kAUGraphErr_NodeNotFound;
    if (source == dest)
        return kAUGraphErr_InvalidConnection;
    // The input is emptied before the new source is set. If the unit then refuses the connection,
    // nothing is recorded and the input stays empty.
    dropInput(g, dest, destInput);
    Connection c { source, sourceOutput, dest, destInput, {} };
    if (OSStatus s = makeConnection(g, c); s != noErr)
        return s;
    g->connections.push_back(c);
    return noErr;
}

OSStatus AUGraphDisconnectNodeInput(AUGraph g, AUNode dest, UInt32 destInput)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    if (!g->find(dest))
        return kAUGraphErr_NodeNotFound;
    dropInput(g, dest, destInput);
    return noErr;
}

OSStatus AUGraphSetNodeInputCallback(
    AUGraph g, AUNode dest, UInt32 destInput, const AURenderCallbackStruct* cb)
{
    if (!g || !cb)
        return paramErr;
    AudioUnitGraphEditScope lock;
    if (!g->find(dest))
        return kAUGraphErr_NodeNotFound;
    dropInput(g, dest, destInput);
    // Source 0 marks the entry as a callback, which makeConnection and breakConnection branch on.
    Connection c { 0, 0, dest, destInput, *cb };
    if (OSStatus s = makeConnection(g, c); s != noErr)
        return s;
    g->connections.push_back(c);
    return noErr;
}

OSStatus AUGraphStart(AUGraph g)
{
    if (!g)
        return paramErr;
    Node* out = g->outputNode();
    if (!out)
        return kAUGraphErr_OutputNodeErr;
    // Initializing fails on a graph that is not open, which keeps a null unit from reaching the
    // start call below.
    if (!g->initialized)
        if (OSStatus s = AUGraphInitialize(g); s != noErr)
            return s;
    if (OSStatus s = AudioOutputUnitStart(out->unit); s != noErr)
        return s;
    g->running = true;
    return noErr;
}

OSStatus AUGraphStop(AUGraph g)
{
    if (!g)
        return paramErr;
    if (!g->running)
        return noErr;
    // With the flag already cleared, the repeated stops in the dispose, close and uninitialize
    // chain return at once.
    g->running = false;
    Node* out = g->outputNode();
    return out && out->unit ? AudioOutputUnitStop(out->unit) : OSStatus(noErr);
}

OSStatus AUGraphIsRunning(AUGraph g, Boolean* out)
{
    if (!g || !out)
        return paramErr;
    *out = g->running;
    if (g->running) {
        // The device may have stopped on its own.
        Node* node = g->outputNode();
        // Starts at 1 and is used only if the query succeeds; otherwise the graph's own flag
        // stands. That flag is not changed here, so a later AUGraphStop still stops the unit.
        UInt32 running = 1, size = sizeof running;
        if (node && node->unit
            && AudioUnitGetProperty(
                   node->unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size)
                == noErr)
            *out = running != 0;
    }
    return noErr;
}

OSStatus AUGraphAddRenderNotify(AUGraph g, AURenderCallback proc, void* refCon)
{
    if (!g || !proc)
        return paramErr;
    AudioUnitGraphEditScope lock;
    // Recorded even without an output unit; openNode attaches it when that unit is created.
    g->notifies.push_back({ proc, refCon });
    if (Node* out = g->outputNode(); out && out->unit)
        return AudioUnitAddRenderNotify(out->unit, proc, refCon);
    return noErr;
}

OSStatus AUGraphRemoveRenderNotify(AUGraph g, AURenderCallback proc, void* refCon)
{
    if (!g)
        return paramErr;
    AudioUnitGraphEditScope lock;
    // Both the procedure and its refCon must match, and one call erases one entry, so a pair added
    // twice is still listed once afterwards.
    auto it = std::find_if(g->notifies.begin(), g->notifies.end(),
        [&](const Notify& n) { return n.proc == proc && n.refCon == refCon; });
    if (it == g->notifies.end())
        return kAUGraphErr_InvalidConnection;
    g->notifies.erase(it);
    if (Node* out = g->outputNode(); out && out->unit)
        return AudioUnitRemoveRenderNotify(out->unit, proc, refCon);
    return noErr;
}

} // extern "C"
