/*
 * Keeps one AUGraph open for the owner's life and passes structural edits, re-initialisation and
 * scheduled parameter values through it. Edits belong between BeginUpdate and EndUpdate, where
 * only the outermost pair takes the edit lock and updates the graph. Uninitialize and Initialize
 * count their nesting too and walk the list of manually initialised modules, which
 * AddManualInitModule fills and RemoveNode keeps in step with the graph. Parameter calls only
 * queue events, and InstallParameterQueue hooks that queue to a module's rendering.
 */
#include "QZGraphOwner.h"

#include "QZError.h"
#include "QZModule.h"
#include "StripEpoch.h"

#include <AudioUnit/AUComponent.h>

#include <algorithm>
#include <cmath>
#include <utility>

QZGraphOwner::QZGraphOwner()
{
    // A constructor that throws runs no destructor, so a graph already created is disposed here
    // and the first error goes on to the caller.
    try {
        QZ_THROW_IF_ERROR(::NewAUGraph(&mGraph));
        // The graph must be open before AddNode is used: only then does a new node have a unit to
        // fetch.
        QZ_THROW_IF_ERROR(::AUGraphOpen(mGraph));
        QZ_THROW_IF_ERROR(::AUGraphInitialize(mGraph));
    } catch (const QZError&) {
        if (mGraph != nullptr)
            DisposeAUGraph(mGraph);
        throw;
    }
}

// Undoes the constructor's steps in reverse order. The error stays inside, because an exception
// leaving a destructor ends the program.
QZGraphOwner::~QZGraphOwner()
{
    if (mGraph == nullptr)
        return;
    // The owner goes either way: a failing step ends the graph's teardown and is reported.
    try {
        QZ_THROW_IF_ERROR(::AUGraphUninitialize(mGraph));
        QZ_THROW_IF_ERROR(::AUGraphClose(mGraph));
        QZ_THROW_IF_ERROR(::DisposeAUGraph(mGraph));
    } catch (const QZError& error) {
        error.Report(__FILE__, __LINE__);
    }
}

void QZGraphOwner::Reset()
{
    const stripepoch::ChangeScope change;
    mParameterQueue.Clear();
}

void QZGraphOwner::AddNode(const ComponentDescription& desc, AUNode& node, AudioUnit& unit)
{
    QZ_THROW_IF_ERROR(::AUGraphAddNode(GetGraph(), &desc, &node));
    QZ_THROW_IF_ERROR(::AUGraphNodeInfo(GetGraph(), node, NULL, &unit));
    QZ_REQUIRE_STATUS(unit != NULL, -2005);
}

void QZGraphOwner::AddModuleNode(QZModule* module, AUNode& node, AudioUnit& unit)
{
    AddNode(module->GetDescription(), node, unit);
}

void QZGraphOwner::RemoveNode(QZModule* module, AUNode node)
{
    QZ_THROW_IF_ERROR(::AUGraphRemoveNode(GetGraph(), node));
    // An entry left in the list would make the next Uninitialize or Initialize reach for the unit
    // of a removed node. If the graph refuses the removal, the list stays as it was.
    const auto found = std::find(mManualInitModules.begin(), mManualInitModules.end(), module);
    if (found != mManualInitModules.end())
        mManualInitModules.erase(found);
}

void QZGraphOwner::RemoveModule(QZModule* module)
{
    RemoveNode(module, module->GetNode());
}

void QZGraphOwner::AddManualInitModule(QZModule* module)
{
    if (std::find(mManualInitModules.begin(), mManualInitModules.end(), module) == mManualInitModules.end())
        mManualInitModules.push_back(module);
    // With the graph down nothing is initialised here; the outermost Initialize does it from the
    // list.
    Boolean isinited = false;
    QZ_THROW_IF_ERROR(::AUGraphIsInitialized(GetGraph(), &isinited));
    if (isinited)
        QZ_THROW_IF_ERROR(::AudioUnitInitialize(module->GetUnit()));
}

void QZGraphOwner::InstallParameterQueue(QZModule* module)
{
    QZ_REQUIRE(module->GetGraphOwner() == this);
    module->GetRenderHookPoint().AddHook(&mParameterQueue);
}

void QZGraphOwner::BeginUpdate()
{
    stripepoch::Bump();
    // fetch_add gives the depth before this call, so 0 marks the outermost batch.
    if (mUpdateDepth.fetch_add(1) == 0)
        AudioUnitGraphEditLock();
}

void QZGraphOwner::EndUpdate()
{
    if (mUpdateDepth.fetch_sub(1) != 1)
        return;
    // The batch's changes have taken effect when the lock goes: the count moves again first.
    struct Release {
        // A destructor does this so that the lock is also given back when a graph update below
        // throws.
        ~Release()
        {
            stripepoch::Bump();
            AudioUnitGraphEditUnlock();
        }
    } release;
    Boolean updated = false;
    QZ_THROW_IF_ERROR(::AUGraphUpdate(GetGraph(), &updated));
    QZ_THROW_IF_ERROR(::AUGraphUpdate(GetGraph(), &updated));
}

void QZGraphOwner::Uninitialize()
{
    if (++mUninitializeDepth != 1)
        return;
    // Taking the graph down stops it; the outermost Initialize starts it again.
    Boolean running = false;
    // Read before the teardown, which would hide the answer. A failed query counts as not running.
    mWasRunning = AUGraphIsRunning(mGraph, &running) == noErr && running;
    for (size_t i = 0; i < mManualInitModules.size(); ++i)
        QZ_THROW_IF_ERROR(::AudioUnitUninitialize(mManualInitModules[i]->GetUnit()));
    QZ_THROW_IF_ERROR(::AUGraphUninitialize(mGraph));
}

void QZGraphOwner::Initialize()
{
    // An Initialize without its Uninitialize is refused before the count can go below zero.
    if (mUninitializeDepth == 0)
        QZ_REQUIRE(false);
    if (--mUninitializeDepth != 0)
        return;
    QZ_THROW_IF_ERROR(::AUGraphInitialize(mGraph));
    for (size_t i = 0; i < mManualInitModules.size(); ++i)
        QZ_THROW_IF_ERROR(::AudioUnitInitialize(mManualInitModules[i]->GetUnit()));
    if (std::exchange(mWasRunning, false))
        QZ_THROW_IF_ERROR(::AUGraphStart(mGraph));
}

void QZGraphOwner::PostParameterValue(QZScheduledParameter* parameter, Float32 value, Float64 time)
{
    // Floor, not truncation, also moves negative times back: 1000.7 becomes 1000 and -0.5 becomes
    // -1.
    mParameterQueue.PostValue(parameter, std::floor(time), value);
}

void QZGraphOwner::PostParameterRamp(
    QZScheduledParameter* parameter, Float32 startValue, Float64 startTime, Float32 endValue, Float64 endTime)
{
    mParameterQueue.PostRamp(parameter, startValue, std::floor(startTime), endValue, std::floor(endTime));
}

void QZGraphOwner::PostParameterEventPair(QZScheduledParameter* parameter, QZParameterCustomRampUPP procedure,
    void* refCon, Float64 startTime, Float64 endTime)
{
    mParameterQueue.PostFunctionRamp(
        parameter, procedure, refCon, std::floor(startTime), std::floor(endTime));
}

void QZGraphOwner::FlushParameterEvents(QZScheduledParameter* parameter, Float64 time)
{
    mParameterQueue.FlushRamps(parameter, std::floor(time));
}

void QZGraphOwner::RemoveParameterEvents(QZScheduledParameter* parameter)
{
    mParameterQueue.FlushAllRamps(parameter);
}
