#pragma once
// The base of every engine object that owns a graph: the graph itself, opened and initialised
// for the owner's whole life, its nodes, batched structural updates, nested uninitialisation and
// the parameter event queue through which the owner's parameters schedule their values.

#include "QZEventQueue.h"

#include <AudioToolbox/AUGraph.h>

#include <atomic>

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

    // The outermost batch holds the graph edit lock from its begin to its end, so that no render
    // cycle sees a half-made change; begin and end on one thread.
    void BeginUpdate();
    void EndUpdate();
    // Nested pairs only count; the outermost takes the graph down and brings it up again.
    void Uninitialize();
    void Initialize();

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
