#pragma once
// The base of every engine object that owns a graph: the graph itself, opened and initialised
// for the owner's whole life, its nodes, batched structural updates, nested uninitialisation and
// the parameter event queue through which the owner's parameters schedule their values.

#include "QZEventQueue.h"

#include <AudioToolbox/AUGraph.h>

#include <atomic>
#include <vector>

class QZModule;

class QZGraphOwner
{
public:
    QZGraphOwner();
    virtual ~QZGraphOwner();
    QZGraphOwner(const QZGraphOwner&) = delete;
    QZGraphOwner& operator=(const QZGraphOwner&) = delete;

    // Drops every event still queued for the owner's parameters.
    virtual void Reset();

    AUGraph GetGraph() const { return mGraph; }
    QZParameterEventQueue& ParameterQueue() { return mParameterQueue; }

    void AddNode(const ComponentDescription& desc, AUNode& node, AudioUnit& unit);
    // A module's node, for the description the module holds.
    void AddModuleNode(QZModule* module, AUNode& node, AudioUnit& unit);
    void RemoveNode(QZModule* module, AUNode node);
    void RemoveModule(QZModule* module);

    // A module whose unit the graph does not initialise: the owner takes it down before the
    // graph and brings it up after it. Listed once; initialised now when the graph is.
    void AddManualInitModule(QZModule* module);
    const std::vector<QZModule*>& GetManualInitModules() const { return mManualInitModules; }

    // Runs the owner's parameter queue in the render notifications of one of its own modules.
    void InstallParameterQueue(QZModule* module);

    // The outermost batch holds the graph edit lock from its begin to its end, so that no render
    // cycle sees a half-made change; begin and end on one thread.
    void BeginUpdate();
    void EndUpdate();
    // Nested pairs only count; the outermost takes the graph down and brings it up again.
    // A graph that was playing plays on after the outermost Initialize.
    void Uninitialize();
    void Initialize();
    SInt32 GetUninitializeDepth() const { return mUninitializeDepth; }

    // Times are floored to whole samples of the owner's render timeline.
    void PostParameterValue(QZScheduledParameter* parameter, Float32 value, Float64 time);
    void PostParameterRamp(QZScheduledParameter* parameter, Float32 startValue, Float64 startTime,
        Float32 endValue, Float64 endTime);
    // A function ramp: its procedure and refcon.
    void PostParameterEventPair(QZScheduledParameter* parameter, QZParameterCustomRampUPP procedure,
        void* refCon, Float64 startTime, Float64 endTime);
    void FlushParameterEvents(QZScheduledParameter* parameter, Float64 time);
    // Every queued event of the parameter, as soon as the render thread sees the request.
    void RemoveParameterEvents(QZScheduledParameter* parameter);

private:
    AUGraph mGraph = nullptr;
    QZParameterEventQueue mParameterQueue;
    SInt32 mUninitializeDepth = 0;
    std::atomic<UInt32> mUpdateDepth { 0 };
    std::vector<QZModule*> mManualInitModules; // not owned
    bool mWasRunning = false;
};

// Brackets a batch of structural edits of an owner (none: nothing).
class GraphUpdateScope
{
public:
    explicit GraphUpdateScope(QZGraphOwner* owner)
        : mOwner(owner)
    {
        if (mOwner != nullptr)
            mOwner->BeginUpdate();
    }
    ~GraphUpdateScope() noexcept(false)
    {
        if (mOwner != nullptr)
            mOwner->EndUpdate();
    }
    GraphUpdateScope(const GraphUpdateScope&) = delete;
    GraphUpdateScope& operator=(const GraphUpdateScope&) = delete;

private:
    QZGraphOwner* mOwner;
};
