// The Audio Unit calls: argument blocks for the entry routine, fast paths for parameters and
// render, and the graph edit lock around structural changes.

#include <AudioUnit/AudioUnitProperties.h>
#include <AudioUnit/ComponentDispatch.h>

#include "ComponentInternal.h"

#include <mutex>

using componentdispatch::call;
using componentinternal::validInstance;

namespace
{

// Passes each Audio Unit call to the unit's component as a selector with arguments, or straight to
// a direct procedure when the instance holds one for parameters or render. One process-wide
// recursive mutex, the edit lock, keeps structural changes and renders apart. Initializing,
// uninitializing, render notifies and the properties picked by isStructuralProperty hold it for
// the whole call, and so does a render begun outside a render cycle. A per-thread depth, raised by
// AudioUnitEnterRenderCycle, tells AudioUnitRender that it is inside a cycle and must not lock.
std::recursive_mutex& editLock()
{
    static std::recursive_mutex m;
    return m;
}

// Counted per thread, so a cycle on the I/O thread never lets a control thread's render skip the
// lock. It is a count because cycles nest.
thread_local int t_renderDepth = 0;

// An id not listed here is set without the edit lock, so a render may run on another thread during
// the set.
bool isStructuralProperty(AudioUnitPropertyID id)
{
    switch (id) {
    case kAudioUnitProperty_MakeConnection:
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat:
    case kAudioUnitProperty_ElementCount:
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_SetRenderCallback:
    case kAudioUnitProperty_SetExternalBuffer:
    case kAudioOutputUnitProperty_CurrentDevice:
    case kAudioOutputUnitProperty_ChannelMap:
        return true;
    default:
        return false;
    }
}

// Takes the edit lock for structural calls; the I/O thread inside its cycle already holds it.
struct StructuralScope {
    // With take false the scope does nothing; held remembers the choice so that the destructor
    // unlocks only what was locked here.
    explicit StructuralScope(bool take)
        : held(take)
    {
        if (held)
            editLock().lock();
    }
    ~StructuralScope()
    {
        if (held)
            editLock().unlock();
    }
    bool held;
};

} // namespace

extern "C" {

// The mutex is recursive: a thread holding it may still call AudioUnitInitialize or set a
// structural property, and two locks need two unlocks from that same thread.
void AudioUnitGraphEditLock(void)
{
    editLock().lock();
}
void AudioUnitGraphEditUnlock(void)
{
    editLock().unlock();
}
// Does not wait for another holder. The device I/O procedure relies on this: on false it leaves
// its output silent for the cycle, and there is nothing to unlock.
Boolean AudioUnitGraphEditTryLock(void)
{
    return editLock().try_lock();
}
// Raises the depth only and takes no lock. Each call needs its AudioUnitLeaveRenderCycle on the
// same thread, or later renders there would go on skipping the lock.
void AudioUnitEnterRenderCycle(void)
{
    ++t_renderDepth;
}
void AudioUnitLeaveRenderCycle(void)
{
    --t_renderDepth;
}

OSStatus AudioUnitInitialize(AudioUnit u)
{
    StructuralScope scope(true);
    return call(u, kAudioUnitInitializeSelect, u);
}

OSStatus AudioUnitUninitialize(AudioUnit u)
{
    StructuralScope scope(true);
    return call(u, kAudioUnitUninitializeSelect, u);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32* outSize, Boolean* outWritable)
{
    return call(u, kAudioUnitGetPropertyInfoSelect, u, id, scope, element, outSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, void* outData, UInt32* ioSize)
{
    return call(u, kAudioUnitGetPropertySelect, u, id, scope, element, outData, ioSize);
}

OSStatus AudioUnitSetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, const void* data, UInt32 size)
{
    StructuralScope lock(isStructuralProperty(id));
    return call(u, kAudioUnitSetPropertySelect, u, id, scope, element, data, size);
}

OSStatus AudioUnitAddPropertyListener(
    AudioUnit u, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    return call(u, kAudioUnitAddPropertyListenerSelect, u, id, proc, refCon);
}

OSStatus AudioUnitRemovePropertyListener(
    AudioUnit u, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc)
{
    return call(u, kAudioUnitRemovePropertyListenerSelect, u, id, proc);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit u, AURenderCallback proc, void* refCon)
{
    StructuralScope scope(true);
    return call(u, kAudioUnitAddRenderNotifySelect, u, proc, refCon);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit u, AURenderCallback proc, void* refCon)
{
    StructuralScope scope(true);
    return call(u, kAudioUnitRemoveRenderNotifySelect, u, proc, refCon);
}

OSStatus AudioUnitGetParameter(AudioUnit u, AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue* outValue)
{
    // The direct procedure takes the instance's storage and skips the parameter block. It is null
    // when the component offered none at open, and then the dispatched call does the same work.
    if (u && u->fastGetParameter)
        return u->fastGetParameter(u->storage, id, scope, element, outValue);
    return call(u, kAudioUnitGetParameterSelect, u, id, scope, element, outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit u, AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset)
{
    if (u && u->fastSetParameter)
        return u->fastSetParameter(u->storage, id, scope, element, value, bufferOffset);
    return call(u, kAudioUnitSetParameterSelect, u, id, scope, element, value, bufferOffset);
}

OSStatus AudioUnitScheduleParameters(AudioUnit u, const AudioUnitParameterEvent* events, UInt32 count)
{
    return call(u, kAudioUnitScheduleParametersSelect, u, events, count);
}

OSStatus AudioUnitRender(AudioUnit u, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList* data)
{
    const auto render = [&]() -> OSStatus {
        if (u && u->fastRender)
            return u->fastRender(u->storage, flags, timeStamp, bus, frames, data);
        return call(u, kAudioUnitRenderSelect, u, flags, timeStamp, bus, frames, data);
    };
    // Inside a cycle the edit lock is held already and the depth stays above 0: nothing to keep.
    if (t_renderDepth > 0)
        return render();
    // Offline render from a control thread takes the edit lock.
    struct Depth {
        // Lock first, then raise the depth; the destructor undoes both in reverse. Renders that
        // this one sets off upstream on the same thread see a depth of 1 or more and go straight
        // to the unit.
        Depth()
        {
            editLock().lock();
            ++t_renderDepth;
        }
        ~Depth()
        {
            --t_renderDepth;
            editLock().unlock();
        }
    } depth;
    // The result is computed before depth is destroyed, so the lock covers the whole render.
    return render();
}

OSStatus AudioUnitReset(AudioUnit u, AudioUnitScope scope, AudioUnitElement element)
{
    return call(u, kAudioUnitResetSelect, u, scope, element);
}

// Takes no edit lock; the device output units order their starts and stops with a mutex of their
// own.
OSStatus AudioOutputUnitStart(AudioUnit u)
{
    return call(u, kAudioOutputUnitStartSelect, u);
}
OSStatus AudioOutputUnitStop(AudioUnit u)
{
    return call(u, kAudioOutputUnitStopSelect, u);
}

} // extern "C"
