/*
 * Builds image node graphs and renders them. A node comes in through one of the add calls, which
 * put it under the graph's properties and scope and at the front of the node list; labels and
 * groups then let later nodes and expressions refer to it. A reference in an expression is turned
 * into a node, which may first be cloned so that the asker stays within its own instance id. A
 * render takes the graph's lock, sets nodes up under a new generation, pulls lines from those
 * without an output and finishes them. The label list for nodes outside a graph and both counters
 * are shared by the process.
 */
#include "ILgraph.h"

#include "ILtee.h"
#include "XLinterpreter.h"
#include "XLparser.h"
#include "n_entry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace Glimmard
{

namespace
{

int g_autoLabels = 0;
std::uint32_t g_instanceIds = 0;

class Locked
{
public:
    explicit Locked(FLsema& lock)
        : m_lock(lock)
    {
        (void)m_lock.lock();
    }
    ~Locked() { (void)m_lock.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    FLsema& m_lock;
};

// The list depends on the node's graph at the moment of the call, so a label made before the node
// is adopted stays in the process-wide list.
std::list<ILlabel>& labelsOf(ILfx* node)
{
    return node && node->graph ? node->graph->labels : ILgraph::globalLabels();
}

bool isProxy(const ILfx* node)
{
    return node->isTee() || node->isBranch();
}

ILtee* teeOf(ILfx* node)
{
    return node->isTee() ? static_cast<ILtee*>(node) : node->tee;
}

} // namespace

std::list<ILlabel>& ILgraph::globalLabels()
{
    static std::list<ILlabel> labels;
    return labels;
}

std::uint32_t ILgraph::nextInstanceId()
{
    return ++g_instanceIds;
}

void ILgraph::installContextOperations()
{
    XLcontextOperations operations;
    operations.currentNode = [](void* context) -> void* { return static_cast<ILgraph*>(context)->current; };
    operations.setCurrentNode = [](void* context, void* node) {
        static_cast<ILgraph*>(context)->current = static_cast<ILfx*>(node);
    };
    operations.setPredecessor = [](void* node, void* predecessor) {
        static_cast<ILfx*>(node)->predecessor = static_cast<ILfx*>(predecessor);
    };
    // The swap hands back the scope it replaced and the restore below takes it again, so nested
    // macros unwind in order.
    operations.swapMacroVariables = [](void* context, XLscope* macro) -> void* {
        return static_cast<ILgraph*>(context)->swapMacroVariables(macro);
    };
    operations.restoreMacroVariables = [](void* context, void* previous) {
        (void)static_cast<ILgraph*>(context)->swapMacroVariables(static_cast<XLscope*>(previous));
    };
    operations.findLabel = [](void* context, const char* label) -> void* {
        return findLabel(static_cast<ILgraph*>(context), label);
    };
    XLinstallContextOperations(operations);
}

ILgraph::ILgraph()
{
    // A function-local static is initialised once, so the operations are installed by the first
    // graph and by no later one.
    static const bool installed = (installContextOperations(), true);
    (void)installed;
    (void)properties.define("OptimizerLevel", "2");
    initScope(&scope);
    setParent(&scope, globalScope());
    scope.context = this;
}

ILgraph::~ILgraph()
{
    labels.clear();
    groups.clear();
    // Deleting a node has to take it off the list, or this loop would delete the same one again.
    // The graph's scope goes last because the nodes' scopes have it as parent.
    while (ILfx* node = nodes)
        delete node;
    destroyScope(&scope);
}

// Labels go in at the front, so when a name is used twice findLabel meets the newest first. A
// std::list keeps its elements in place, so the returned pointer holds until the label is dropped.
ILlabel* ILgraph::newLabel(ILfx* node, const char* name)
{
    auto& list = labelsOf(node);
    list.push_front(ILlabel { node, name ? name : "" });
    return &list.front();
}

const char* ILgraph::autoLabel(ILfx* node)
{
    char name[16];
    std::snprintf(name, sizeof name, "$%d", ++g_autoLabels);
    return newLabel(node, name)->name.c_str();
}

ILfx* ILgraph::findLabel(ILgraph* graph, const char* name)
{
    if (!name)
        return nullptr;
    // Tested before the list, so inside a graph a label of this name is not reached. An empty
    // graph gives null.
    if (graph && strcasecmp(name, "__input__") == 0)
        return graph->nodes;
    for (const ILlabel& label : graph ? graph->labels : globalLabels())
        if (label.name == name)
            return label.node;
    return nullptr;
}

void ILgraph::dropLabel(ILfx* node, ILlabel* label)
{
    // Both lists are searched because the node may have joined a graph after the label was made.
    // The label is matched by address, not by name.
    for (auto* list : { &labelsOf(node), &globalLabels() }) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (&*it == label) {
                list->erase(it);
                return;
            }
        }
    }
}

void ILgraph::dropLabels(ILfx* node)
{
    const auto mine = [node](const ILlabel& label) { return label.node == node; };
    if (node->graph) {
        node->graph->labels.remove_if(mine);
        // The group keeps its place with a null node, so pushes and pops still pair up; popGroup
        // then answers "__input__".
        for (ILlabel& group : node->graph->groups)
            if (group.node == node)
                group.node = nullptr;
        if (node->graph->current == node)
            node->graph->current = nullptr;
    }
    globalLabels().remove_if(mine);
}

// Remembers the current node under a numbered name such as "__grp_label__#0001". With no current
// node the entry is still pushed, with a null node and no label.
void ILgraph::pushGroup()
{
    char name[32];
    std::snprintf(name, sizeof name, "__grp_label__#%04d", ++groupsMade);
    groups.push_back(ILlabel { current, name });
    if (current)
        (void)newLabel(current, name);
}

// An open group decides the answer and name is ignored. Without one, the search starts at the
// named or current node, goes one step upstream and past transparent nodes, and gives the node it
// reaches a new automatic label. Nothing is returned when there is no such node.
std::optional<std::string> ILgraph::popGroup(const char* name)
{
    if (!groups.empty()) {
        ILlabel top = std::move(groups.back());
        groups.pop_back();
        return top.node ? top.name : std::string("__input__");
    }
    ILfx* node = name ? findLabel(this, name) : current;
    if (!node)
        return std::nullopt;
    ILfx* reached = node->predecessor ? node->predecessor : node->input(0);
    while (reached && reached->transparent)
        reached = reached->input(0);
    if (!reached)
        return std::nullopt;
    return std::string(autoLabel(reached));
}

void ILgraph::adopt(ILfx* node)
{
    node->graph = this;
    node->properties.setParent(&properties);
    setParent(&node->scope, &scope);
    // Expressions of a node run with its graph as the interpreter's context.
    node->scope.context = this;
}

// The node must not be in the list already, since its links are overwritten. The front of the list
// is also what "__input__" means.
void ILgraph::linkFront(ILfx* node)
{
    node->previousNode = nullptr;
    node->nextNode = nodes;
    if (nodes)
        nodes->previousNode = node;
    nodes = node;
}

void ILgraph::unlink(ILfx* node)
{
    // A node that is neither the head nor has a previous one is not in the list. Clearing both
    // links at the end makes a second call stop here.
    if (nodes != node && !node->previousNode)
        return;
    if (node->previousNode)
        node->previousNode->nextNode = node->nextNode;
    else
        nodes = node->nextNode;
    if (node->nextNode)
        node->nextNode->previousNode = node->previousNode;
    node->nextNode = node->previousNode = nullptr;
}

void ILgraph::addNode(ILfx* node)
{
    adopt(node);
    // Generators and transparent nodes take no input here; they record the current node as
    // predecessor, which popGroup and findNode use to go on upstream.
    if (!node->generator && !node->transparent) {
        if (current)
            (void)node->connect(current);
    } else {
        node->predecessor = current;
    }
    current = node;
    linkFront(node);
    if (macroScope) {
        copyVariables(&node->scope, macroScope);
        node->declareScopeVariable();
    }
}

int ILgraph::addNodeWithInput(ILfx* node, const char* label)
{
    ILfx* source = nullptr;
    // The label is looked up before anything changes, so on -1 the graph does not hold the node.
    // For a generator or transparent node the label is not looked at.
    if (!node->generator && !node->transparent && label && strcasecmp(label, "__input__") != 0) {
        source = findLabel(this, label);
        if (!source) {
            std::fprintf(stderr, "%s: unknown label\n", label);
            return -1;
        }
    }
    adopt(node);
    if (source)
        (void)node->connect(source);
    current = node;
    linkFront(node);
    if (macroScope) {
        copyVariables(&node->scope, macroScope);
        node->declareScopeVariable();
    }
    return 0;
}

void ILgraph::addUpstream(ILfx* node)
{
    adopt(node);
    // Must come before linkFront, while the head is still the node downstream. Afterwards the new
    // node is the head, so repeated calls build the chain further upstream.
    if (nodes)
        (void)nodes->connect(node);
    linkFront(node);
    if (!current)
        current = node;
}

XLscope* ILgraph::swapMacroVariables(XLscope* macro)
{
    XLscope* previous = macroScope;
    macroScope = macro;
    return previous;
}

int ILgraph::prepare(ILfx* node)
{
    ILgraph* graph = node ? node->graph : nullptr;
    // Equal generations mean the node is already set up for this render. A node outside a graph
    // has nothing to compare with and also gives 0.
    if (!graph || graph->generation == node->generation)
        return 0;
    return node->init(graph->time, kILsetupOnly, graph->generation);
}

ILfx* ILgraph::instanceFor(ILfx* node, bool recursive, bool force, std::uint32_t id)
{
    if (!node)
        return nullptr;
    // Looks for a node with this id, first the prototype and then its instances. With force, or
    // for a time-dependent node, nothing is shared and the caller goes on to make a new clone.
    const auto existing = [force, id](ILfx* n) -> ILfx* {
        if (force || n->desc.timeDependent)
            return nullptr;
        ILfx* prototype = n->prototype;
        if (prototype->instanceId == id)
            return prototype;
        for (ILfx* instance : prototype->instances)
            if (instance->instanceId == id)
                return instance;
        return nullptr;
    };
    if (ILfx* shared = existing(node))
        return shared;
    ILfx* found = node;
    // Walks through tees and branches to the node that feeds them. It stops at a proxy whose
    // source is absent or already has the id; a new branch of that proxy is then enough.
    while (isProxy(found)) {
        ILtee* tee = teeOf(found);
        ILfx* source = tee ? tee->inputNode : nullptr;
        if (!source || source->instanceId == id)
            break;
        found = source;
    }
    // A source reached through a tee is shared the same way as one asked for directly.
    if (found != node)
        if (ILfx* shared = existing(found))
            return shared;
    ILfx* clone = found->instantiate();
    if (!clone || isProxy(found))
        return clone; // a new branch of the tee serves as the clone
    ILfx* prototype = found->prototype;
    prototype->instances.push_back(clone);
    clone->prototype = prototype;
    clone->instanceId = id;
    if (clone->writer)
        (void)clone->properties.define("Passthrough", "1");
    for (auto* entry = found->properties.first(); entry; entry = found->properties.next(entry))
        (void)clone->properties.define(entry->key, entry->value);
    copyVariables(&clone->scope, &found->scope);
    clone->declareScopeVariable();
    // On the graph's list the clone is deleted with the other nodes. The current node stays as it
    // was.
    if (found->graph) {
        found->graph->adopt(clone);
        found->graph->linkFront(clone);
    }
    if (recursive) {
        // Follows input 0 with the same id, so the chain above is cloned or shared up to its first
        // node.
        if (ILfx* upstream = found->input(0)) {
            if (ILfx* upstreamClone = instanceFor(upstream, recursive, force, id))
                (void)clone->connect(upstreamClone);
        }
    }
    return clone;
}

ILfx* ILgraph::findNode(ILfx* node, const char* reference, bool clone)
{
    if (!node || !reference)
        return nullptr;
    ILfx* found = nullptr;
    if (reference[0] == ':') {
        char* end = nullptr;
        const long steps = std::strtol(reference + 1, &end, 10);
        // Refuses ":" without a number, trailing text as in ":2x", and steps below 1.
        if (end == reference + 1 || *end || steps < 1)
            return nullptr;
        found = node->input(0);
        // The first step is the input itself. For ":3" the loop runs twice more, preferring the
        // predecessor where one is set.
        for (long i = 1; found && i < steps; ++i)
            found = found->predecessor ? found->predecessor : found->input(0);
    } else {
        found = node->graph ? findLabel(node->graph, reference) : nullptr;
        if (!found)
            found = findLabel(nullptr, reference);
    }
    if (!found)
        return nullptr;
    // The asker should see a node of its own instance id. The prototype or the found node is taken
    // if it matches; with clone off the found node is returned whatever its id, otherwise a
    // matching instance is used or made.
    const std::uint32_t id = node->instanceId;
    if (found->prototype->instanceId == id)
        return found->prototype;
    if (found->instanceId == id || !clone)
        return found;
    for (ILfx* instance : found->prototype->instances)
        if (instance->instanceId == id)
            return instance;
    return instanceFor(found, true, false, id);
}

XLscope* ILgraph::resolve(void* context, const char* reference)
{
    auto* node = static_cast<ILfx*>(context);
    ILfx* found = findNode(node, reference, true);
    if (!found)
        return nullptr;
    ILgraph* graph = found->graph;
    const float t = graph ? graph->time : found->desc.time;
    const std::uint32_t generation = graph ? graph->generation : found->generation;
    // Set-up runs before the scope is handed out, so that the expression reads values for the
    // graph's time. A failed set-up makes the reference unresolved.
    if (found->init(t, kILsetupOnly, generation) != 0)
        return nullptr;
    return &found->scope;
}

int ILgraph::render(float t, ILfx* node, const AbortCallback& abort, const ProgressCallback& progress)
{
    Locked locked(lock);
    XlexSetElement(&scope, "t", t, 0);
    n_entry::runPhase(3, &scope);
    time = t;

    std::vector<ILfx*> listed;
    if (node) {
        listed.push_back(node);
    } else {
        for (ILfx* n = nodes; n; n = n->nextNode)
            if (n->writer && !n->transparent)
                listed.push_back(n);
    }
    if (listed.empty()) {
        n_entry::runPhase(4, &scope);
        return 0;
    }
    if (progress)
        (void)progress(0.0f);
    // Zero and kILrestart are skipped when the counter wraps, so a render does not run under
    // either value.
    generation = generation + 1;
    if (generation == kILrestart || generation == 0)
        generation = 1;

    std::vector<ILfx*> driven;
    std::vector<ILfx*> pulled;
    int result = 0;
    // The list has the newest node first, so walking it backwards sets up the oldest first.
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if ((*it)->init(t, kILsetupOnly, generation) != 0) {
            result = 1;
            break;
        }
    }
    if (result == 0) {
        // Nodes without an output are driven by the line loop below. Writers that have one get
        // their lines pulled by whoever reads them, so here they are just finished.
        for (ILfx* n : listed) {
            if (!n->output)
                driven.push_back(n);
            else if (n->writer)
                pulled.push_back(n);
        }
        for (ILfx* n : driven) {
            if (n->init(t, nullptr, generation) != 0) {
                result = 1;
                break;
            }
        }
    }
    if (result == 0) {
        int removed = 0;
        // Deletes driven nodes that neither feed anything nor write. The scan restarts after each
        // one because the erase invalidates the iterator. A node passed in by the caller can go
        // this way too, and its pointer is then dead.
        for (bool again = true; again;) {
            again = false;
            for (auto it = driven.begin(); it != driven.end(); ++it) {
                if (!(*it)->output && !(*it)->writer) {
                    delete *it;
                    driven.erase(it);
                    ++removed;
                    again = true;
                    break;
                }
            }
        }
        if (removed > 0)
            std::fprintf(stderr, "warning: %d node%s %s not used and %s been removed\n", removed,
                removed > 1 ? "s" : "", removed > 1 ? "are" : "is", removed > 1 ? "have" : "has");
    }

    // One set of line buffers per driven node, reused for each of its lines. A plane with no line
    // bytes is passed as null.
    struct Buffers {
        std::unique_ptr<unsigned char[]> colour;
        std::unique_ptr<float[]> depth;
        std::unique_ptr<unsigned char[]> aux;
        ILlines lines;
        int height = 0;
        int delivered = 0;
    };
    std::vector<Buffers> buffers;
    if (result == 0) {
        int tallest = 0;
        buffers.resize(driven.size());
        for (std::size_t i = 0; i < driven.size(); ++i) {
            const ILimageDesc& d = driven[i]->desc;
            Buffers& b = buffers[i];
            if (d.colourLineBytes > 0)
                b.colour = std::make_unique<unsigned char[]>(std::size_t(d.colourLineBytes));
            if (d.depthLineBytes > 0)
                b.depth = std::make_unique<float[]>(std::size_t(d.depthLineBytes) / sizeof(float));
            if (d.auxLineBytes > 0)
                b.aux = std::make_unique<unsigned char[]>(std::size_t(d.auxLineBytes));
            b.lines = ILlines { b.colour.get(), b.depth.get(), b.aux.get() };
            b.height = d.roi.h;
            tallest = std::max(tallest, b.height);
        }
        if (abort && abort() != 0)
            result = 1;
        for (int row = 0; result == 0 && row < tallest; ++row) {
            for (Buffers& b : buffers) {
                // Spreads shorter images over the whole run so that they end together. With
                // heights 50 and 100, the shorter one has 1 line after row 0, 2 after rows 1 and
                // 2, and 3 after row 3; the min stops it at 50.
                const int target
                    = std::min(b.height, int(float(row) * float(b.height) / float(tallest) + 1.5f));
                while (result == 0 && b.delivered < target) {
                    const std::size_t i = std::size_t(&b - buffers.data());
                    const int status = driven[i]->getLine(b.lines);
                    if (status != 0)
                        result = status;
                    else
                        ++b.delivered;
                }
                if (result != 0)
                    break;
            }
            // The last row is left out because 1.0 is reported after the nodes have finished.
            if (result == 0 && row + 1 < tallest && progress
                && progress(float(row + 1) / float(tallest)) != 0)
                result = 5;
        }
    }
    buffers.clear();
    std::vector<ILfx*> finishing = driven;
    finishing.insert(finishing.end(), pulled.begin(), pulled.end());
    // Each node is finished even after a failure, pulled writers before driven nodes, and the
    // first failure is the one returned. If the first set-up pass failed, both lists are empty.
    for (auto it = finishing.rbegin(); it != finishing.rend(); ++it) {
        const int status = (*it)->finish();
        if (status != 0 && result == 0)
            result = status;
    }
    if (progress)
        (void)progress(1.0f);
    if (result == 0)
        n_entry::runPhase(4, &scope);
    return result;
}

} // namespace Glimmard
