/*
 * Gives any number of hooks one shared render notification on an audio unit or a graph. A hook
 * point holds a lone hook directly and swaps it for a multi-hook on the second add, so the
 * callback calls mHook without knowing which of the two it has. The notification is registered
 * only while the point is attached and has a hook, so attaching and adding each complete the pair,
 * and detaching and removing each break it. The phases kept in the point let the callback return
 * early when no hook wants the current one.
 */
#include "QZRenderHook.h"

#include "QZError.h"
#include "StripEpoch.h"

#include <algorithm>
#include <memory>

void QZRenderHook::PreRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
}

void QZRenderHook::PostRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
}

void QZRenderMultiHook::PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList* buffers)
{
    // The test uses the phases stored at Append, so a hook whose answer changes later is still
    // called as before. An exception ends the walk, and the hooks after it miss this notification.
    for (const Entry& entry : mHooks)
        if (entry.phases & kPreRenderPhase)
            entry.hook->PreRender(flags, timeStamp, bus, frames, buffers);
}

void QZRenderMultiHook::PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList* buffers)
{
    // Post-render work runs in the same order as pre-render work, not in reverse.
    for (const Entry& entry : mHooks)
        if (entry.phases & kPostRenderPhase)
            entry.hook->PostRender(flags, timeStamp, bus, frames, buffers);
}

bool QZRenderMultiHook::IsIdleOverSilence() const
{
    // One busy hook is enough to answer false; an empty list answers true.
    for (const Entry& entry : mHooks)
        if (!entry.hook->IsIdleOverSilence())
            return false;
    return true;
}

bool QZRenderMultiHook::IsIdleOverSound() const
{
    for (const Entry& entry : mHooks)
        if (!entry.hook->IsIdleOverSound())
            return false;
    return true;
}

UInt32 QZRenderMultiHook::GetPhases() const
{
    // Phases 1 and 2 from two hooks combine to 3. An empty list gives 0, which makes the point's
    // callback return at once.
    UInt32 phases = 0;
    for (const Entry& entry : mHooks)
        phases |= entry.phases;
    return phases;
}

bool QZRenderMultiHook::Remove(QZRenderHook* hook)
{
    // A hook appended twice has two entries, and one call takes away just the earlier one.
    const auto found = std::find_if(
        mHooks.begin(), mHooks.end(), [hook](const Entry& entry) { return entry.hook == hook; });
    if (found == mHooks.end())
        return false;
    mHooks.erase(found);
    return true;
}

QZRenderHookPoint::~QZRenderHookPoint()
{
    // The audio system holds this point as the callback's refCon, so the registration has to go
    // before the object does. A destructor must not throw, hence the report.
    if (IsAttached()) {
        try {
            Detach();
        } catch (const QZError& error) {
            error.Report(__FILE__, __LINE__);
        }
    }
    // Only the multi-hook made by AddHook belongs to the point; a lone hook stays the caller's.
    if (mOwnsMultiHook)
        delete mHook;
}

void QZRenderHookPoint::AttachToUnit(AudioUnit unit)
{
    AudioUnitGraphEditScope edit;
    // The condition's text is the error's text.
    // clang-format off
    QZ_REQUIRE(! IsAttached());
    // clang-format on
    mUnit = unit;
    // With no hook yet, registration is left to the first AddHook.
    if (HasHooks())
        Register();
}

void QZRenderHookPoint::AttachToGraph(AUGraph graph)
{
    AudioUnitGraphEditScope edit;
    // The condition's text is the error's text.
    // clang-format off
    QZ_REQUIRE(! IsAttached());
    // clang-format on
    mGraph = graph;
    if (HasHooks())
        Register();
}

void QZRenderHookPoint::Detach()
{
    AudioUnitGraphEditScope edit;
    QZ_REQUIRE(IsAttached());
    // Unregister reads mUnit and mGraph to know where to remove the callback, so they are cleared
    // afterwards.
    if (HasHooks())
        Unregister();
    mUnit = nullptr;
    mGraph = nullptr;
}

void QZRenderHookPoint::AddHook(QZRenderHook* hook)
{
    AudioUnitGraphEditScope edit;
    // Inside the lock: no cycle runs between the change and the count's second move.
    const stripepoch::ChangeScope change;
    // Taken before the change, because only the step from no hook to one may register; otherwise a
    // second hook would add the callback again.
    const bool hadHooks = HasHooks();
    if (mHook == nullptr) {
        mHook = hook;
    } else if (!mOwnsMultiHook) {
        auto multiHook = std::make_unique<QZRenderMultiHook>(); // an append may fail
        multiHook->Append(mHook);
        multiHook->Append(hook);
        // Ownership moves only after both appends, so a failure leaves the lone hook in place.
        mHook = multiHook.release();
        mOwnsMultiHook = true;
    } else {
        static_cast<QZRenderMultiHook*>(mHook)->Append(hook);
    }
    UpdatePhases();
    if (IsAttached() && !hadHooks)
        Register();
}

bool QZRenderHookPoint::RemoveHook(QZRenderHook* hook)
{
    AudioUnitGraphEditScope edit;
    // Inside the lock: no cycle runs between the change and the count's second move.
    const stripepoch::ChangeScope change;
    bool found = false;
    if (mOwnsMultiHook) {
        found = static_cast<QZRenderMultiHook*>(mHook)->Remove(hook);
    } else if (mHook != nullptr && mHook == hook) {
        mHook = nullptr;
        found = true;
    }
    UpdatePhases();
    if (found && IsAttached() && !HasHooks())
        Unregister();
    return found;
}

bool QZRenderHookPoint::HasHooks() const
{
    // The multi-hook stays after its last entry is removed, so a non-null mHook alone does not
    // prove there is a hook.
    if (mOwnsMultiHook)
        return !static_cast<const QZRenderMultiHook*>(mHook)->IsEmpty();
    return mHook != nullptr;
}

void QZRenderHookPoint::UpdatePhases()
{
    // The callback reads this copy, so it must be refreshed after each change to mHook or its
    // entries.
    mPhases = mHook != nullptr ? mHook->GetPhases() : 0;
}

void QZRenderHookPoint::Register()
{
    if (mUnit != nullptr)
        QZ_THROW_IF_ERROR(::AudioUnitAddRenderNotify(mUnit, RenderHookHelper, this));
    else if (mGraph != nullptr)
        QZ_THROW_IF_ERROR(::AUGraphAddRenderNotify(mGraph, RenderHookHelper, this));
}

void QZRenderHookPoint::Unregister()
{
    // Removal matches the procedure and refCon together, so both must equal those given to
    // Register.
    if (mUnit != nullptr)
        QZ_THROW_IF_ERROR(::AudioUnitRemoveRenderNotify(mUnit, RenderHookHelper, this));
    else if (mGraph != nullptr)
        QZ_THROW_IF_ERROR(::AUGraphRemoveRenderNotify(mGraph, RenderHookHelper, this));
}

OSStatus QZRenderHookPoint::RenderHookHelper(void* refCon, AudioUnitRenderActionFlags* flags,
    const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* buffers)
{
    auto* point = static_cast<QZRenderHookPoint*>(refCon);
    QZRenderHook* hook = point->mHook;
    const bool pre = (*flags & kAudioUnitRenderAction_PreRender) != 0;
    // For a hook with only the post-render phase, mPhases is 2; on a pre-render call 2 & 1 is 0
    // and nothing is called.
    if (hook == nullptr
        || (point->mPhases & (pre ? QZRenderHook::kPreRenderPhase : QZRenderHook::kPostRenderPhase)) == 0)
        return noErr;
    // A QZError may not unwind into the audio system, so it becomes the callback's status.
    try {
        if (pre)
            hook->PreRender(*flags, timeStamp, bus, frames, buffers);
        else
            hook->PostRender(*flags, timeStamp, bus, frames, buffers);
    } catch (const QZError& error) {
        return error.mStatus;
    }
    return noErr;
}
