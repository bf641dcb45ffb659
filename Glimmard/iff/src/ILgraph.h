#pragma once
// An image node graph: owns its nodes, names them with labels, gives them a shared property list
// and scope, makes instances of shared chains needed for another time, resolves node references
// in expressions, and renders its output nodes line by line. A render holds the graph's lock
// from start to end; building a graph, the global labels and the automatic-label counter take no
// lock (one thread builds).

#include "FLlock.h"
#include "ILfx.h"
#include "ILproplist.h"
#include "XLscope.h"

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace Glimmard
{

struct ILlabel {
    ILfx* node = nullptr;
    std::string name;
};

class ILgraph
{
public:
    // Empty: time 1.0, generation 0, "OptimizerLevel" = "2".
    ILgraph();
    // Deletes every node left.
    ~ILgraph();
    ILgraph(const ILgraph&) = delete;
    ILgraph& operator=(const ILgraph&) = delete;

    // Labels. A node outside any graph keeps its labels in one process-wide list.
    static ILlabel* newLabel(ILfx* node, const char* name);
    // "$<n>" from the process-wide counter, registered for the node.
    static const char* autoLabel(ILfx* node);
    // "__input__" (any case) is the most recently added node; other names match exactly.
    // Without a graph, the process-wide list is searched.
    static ILfx* findLabel(ILgraph* graph, const char* name);
    static void dropLabel(ILfx* node, ILlabel* label);
    // Drops every label of the node, in its graph and in the process-wide list.
    static void dropLabels(ILfx* node);
    void pushGroup();
    std::optional<std::string> popGroup(const char* name);

    // Adds the node; unless it is a generator or transparent it reads the current node.
    void addNode(ILfx* node);
    // As addNode, but the node reads the labelled one (none or "__input__": unconnected).
    // -1 when the label is not found.
    int addNodeWithInput(ILfx* node, const char* label);
    // The node becomes the input of the most recently added node.
    void addUpstream(ILfx* node);
    XLscope* swapMacroVariables(XLscope* macroScope);

    using AbortCallback = std::function<int()>;
    using ProgressCallback = std::function<int(float fraction)>;
    // Renders node, or every writer when none: 0; 1 when set-up, ROI or abort failed; 5 when
    // progress asked to stop; else the first failing node's answer.
    int render(float t, ILfx* node, const AbortCallback& abort = {}, const ProgressCallback& progress = {});
    // Sets the node up for the graph's time and generation when it is behind.
    static int prepare(ILfx* node);

    // The clone of node with instance id, made when needed (recursive: its inputs too).
    static ILfx* instanceFor(ILfx* node, bool recursive, bool force, std::uint32_t id);
    // ":N" (N steps upstream) or a label, matched to the asking node's instance id.
    static ILfx* findNode(ILfx* node, const char* reference, bool clone);
    // A process-wide instance id no clone holds yet.
    static std::uint32_t nextInstanceId();
    // The scope resolver every node's scope carries.
    static XLscope* resolve(void* node, const char* reference);

    // Takes the node out of the node list (nothing when it is not in it).
    void unlink(ILfx* node);
    void linkFront(ILfx* node);
    // Puts the node under the graph's properties and scope.
    void adopt(ILfx* node);

    ILproplist properties;
    FLsema lock { 1 };
    ILfx* nodes = nullptr; // most recently added first
    ILfx* current = nullptr;
    XLscope scope;
    std::uint32_t generation = 0;
    float time = 1.0f;
    std::list<ILlabel> labels;
    std::vector<ILlabel> groups;
    int groupsMade = 0;
    XLscope* macroScope = nullptr;

    // Lets scripts run in a graph's scope move its current node and find its labels; the first
    // graph made installs it.
    static void installContextOperations();

    // The process-wide label list.
    static std::list<ILlabel>& globalLabels();
};

} // namespace Glimmard
