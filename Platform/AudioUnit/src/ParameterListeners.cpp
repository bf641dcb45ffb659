// Parameter listeners: who listens to which parameter, told synchronously by AUParameterSet and
// AUParameterListenerNotify. Control threads.

#include <AudioUnit/AudioUnitParameters.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

struct AUListenerBase {
    AUParameterListenerProc proc;
    void* userData;
};

namespace
{

struct Registration {
    AUParameterListenerRef listener;
    void* object;
    AudioUnitParameter parameter;
};

struct Listeners {
    std::recursive_mutex mutex; // held while listeners run; a listener may add or remove
    std::vector<Registration> registrations;
};

// Built on first use and left undestroyed, so calls made while other statics are torn down at exit
// still find a live mutex and list.
Listeners& listeners()
{
    static auto* l = new Listeners;
    return *l;
}

// All four fields must match; there is no wildcard for scope or element. Comparing fields, not
// bytes, keeps struct padding out of the result.
bool sameParameter(const AudioUnitParameter& a, const AudioUnitParameter& b)
{
    return a.mAudioUnit == b.mAudioUnit && a.mParameterID == b.mParameterID && a.mScope == b.mScope
        && a.mElement == b.mElement;
}

void tell(AUParameterListenerRef sender, void* sendingObject, const AudioUnitParameter& p,
    AudioUnitParameterValue value)
{
    Listeners& l = listeners();
    std::lock_guard lock(l.mutex);
    // Walks a copy, because a listener that adds or removes a registration changes the vector and
    // would invalidate the loop. One added during the walk is first told on the next change.
    const std::vector<Registration> snapshot = l.registrations;
    for (const Registration& r : snapshot) {
        if (!sameParameter(r.parameter, p))
            continue;
        // Both parts must match: the same listener registered with another object is still told. A
        // null sender matches no registration, since adding refuses null, so everyone is told.
        if (r.listener == sender && r.object == sendingObject)
            continue; // the sender knows
        r.listener->proc(r.listener->userData, r.object, &p, value);
    }
}

} // namespace

extern "C" {

// The run loop, mode and interval are ignored, because listeners are called directly on the
// notifying thread.
OSStatus AUListenerCreate(AUParameterListenerProc proc, void* userData, CFRunLoopRef, CFStringRef, Float32,
    AUParameterListenerRef* out)
{
    if (!proc || !out)
        return paramErr;
    *out = new (std::nothrow) AUListenerBase { proc, userData };
    return *out ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus AUListenerDispose(AUParameterListenerRef listener)
{
    if (!listener)
        return paramErr;
    Listeners& l = listeners();
    {
        // Waits for a notification running on another thread, so the listener is not deleted below
        // while that thread is calling it.
        std::lock_guard lock(l.mutex);
        std::erase_if(l.registrations, [&](const Registration& r) { return r.listener == listener; });
    }
    delete listener;
    return noErr;
}

OSStatus AUListenerAddParameter(AUParameterListenerRef listener, void* object, const AudioUnitParameter* p)
{
    if (!listener || !p)
        return paramErr;
    Listeners& l = listeners();
    std::lock_guard lock(l.mutex);
    // Duplicates are kept: adding the same triple twice tells the listener twice per change and
    // takes two removals to undo.
    l.registrations.push_back({ listener, object, *p });
    return noErr;
}

OSStatus AUListenerRemoveParameter(AUParameterListenerRef listener, void* object, const AudioUnitParameter* p)
{
    if (!listener || !p)
        return paramErr;
    Listeners& l = listeners();
    std::lock_guard lock(l.mutex);
    auto it = std::find_if(l.registrations.begin(), l.registrations.end(), [&](const Registration& r) {
        return r.listener == listener && r.object == object && sameParameter(r.parameter, *p);
    });
    if (it == l.registrations.end())
        return paramErr;
    l.registrations.erase(it);
    return noErr;
}

OSStatus AUParameterSet(AUParameterListenerRef sender, void* sendingObject, const AudioUnitParameter* p,
    AudioUnitParameterValue value, UInt32 bufferOffset)
{
    if (!p)
        return paramErr;
    if (OSStatus s
        = AudioUnitSetParameter(p->mAudioUnit, p->mParameterID, p->mScope, p->mElement, value, bufferOffset);
        s != noErr)
        return s;
    // Told only once the unit has accepted the value. Listeners get the value as passed, not one
    // read back.
    tell(sender, sendingObject, *p, value);
    return noErr;
}

OSStatus AUParameterListenerNotify(
    AUParameterListenerRef sender, void* sendingObject, const AudioUnitParameter* p)
{
    if (!p)
        return paramErr;
    // Nothing is set here; listeners get the value the unit holds now.
    AudioUnitParameterValue value = 0;
    if (OSStatus s = AudioUnitGetParameter(p->mAudioUnit, p->mParameterID, p->mScope, p->mElement, &value);
        s != noErr)
        return s;
    tell(sender, sendingObject, *p, value);
    return noErr;
}

} // extern "C"
