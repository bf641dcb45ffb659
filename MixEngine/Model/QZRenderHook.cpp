#include "QZRenderHook.h"

#include "QZError.h"

#include <algorithm>

void QZRenderHook::PreRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
}

void QZRenderHook::PostRender(
    AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
}

void QZRenderHook::RenderNotify(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
    UInt32 frames, AudioBufferList* buffers)
{
    if (flags & kAudioUnitRenderAction_PreRender)
        PreRender(flags, timeStamp, bus, frames, buffers);
    else
        PostRender(flags, timeStamp, bus, frames, buffers);
}

void QZRenderMultiHook::RenderNotify(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList* buffers)
{
    for (QZRenderHook* hook : mHooks)
        hook->RenderNotify(flags, timeStamp, bus, frames, buffers);
}

bool QZRenderMultiHook::Remove(QZRenderHook* hook)
{
    const auto found = std::find(mHooks.begin(), mHooks.end(), hook);
    if (found == mHooks.end())
        return false;
    mHooks.erase(found);
    return true;
}

QZRenderHookPoint::~QZRenderHookPoint()
{
    if (IsAttached()) {
        try {
            Detach();
        } catch (const QZError& error) {
            error.Report(__FILE__, __LINE__);
        }
    }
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
    if (HasHooks())
        Unregister();
    mUnit = nullptr;
    mGraph = nullptr;
}

void QZRenderHookPoint::AddHook(QZRenderHook* hook)
{
    AudioUnitGraphEditScope edit;
    const bool hadHooks = HasHooks();
    if (mHook == nullptr) {
        mHook = hook;
    } else if (!mOwnsMultiHook) {
        auto* multiHook = new QZRenderMultiHook;
        multiHook->Append(mHook);
        multiHook->Append(hook);
        mHook = multiHook;
        mOwnsMultiHook = true;
    } else {
        static_cast<QZRenderMultiHook*>(mHook)->Append(hook);
    }
    if (IsAttached() && !hadHooks)
        Register();
}

bool QZRenderHookPoint::RemoveHook(QZRenderHook* hook)
{
    AudioUnitGraphEditScope edit;
    bool found = false;
    if (mOwnsMultiHook) {
        found = static_cast<QZRenderMultiHook*>(mHook)->Remove(hook);
    } else if (mHook != nullptr && mHook == hook) {
        mHook = nullptr;
        found = true;
    }
    if (found && IsAttached() && !HasHooks())
        Unregister();
    return found;
}

bool QZRenderHookPoint::HasHooks() const
{
    if (mOwnsMultiHook)
        return !static_cast<const QZRenderMultiHook*>(mHook)->IsEmpty();
    return mHook != nullptr;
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
    if (mUnit != nullptr)
        QZ_THROW_IF_ERROR(::AudioUnitRemoveRenderNotify(mUnit, RenderHookHelper, this));
    else if (mGraph != nullptr)
        QZ_THROW_IF_ERROR(::AUGraphRemoveRenderNotify(mGraph, RenderHookHelper, this));
}

OSStatus QZRenderHookPoint::RenderHookHelper(void* refCon, AudioUnitRenderActionFlags* flags,
    const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* buffers)
{
    auto* point = static_cast<QZRenderHookPoint*>(refCon);
    if (point->mHook == nullptr)
        return noErr;
    try {
        point->mHook->RenderNotify(*flags, timeStamp, bus, frames, buffers);
    } catch (const QZError& error) {
        return error.mStatus;
    }
    return noErr;
}
