#pragma once
// Parameter listeners: AUParameterSet changes a parameter and tells every listener of it but the
// sender; AUParameterListenerNotify only tells. Listeners are called on the thread that sets.

#include <AudioUnit/AudioUnitProperties.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct AUListenerBase* AUParameterListenerRef;
typedef void (*AUParameterListenerProc)(
    void* inRefCon, void* inObject, const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue);

// runLoop and runLoopMode are accepted for compatibility; notifications are synchronous.
OSStatus AUListenerCreate(AUParameterListenerProc inProc, void* inUserData, CFRunLoopRef inRunLoop,
    CFStringRef inRunLoopMode, Float32 inNotificationInterval, AUParameterListenerRef* outListener);
OSStatus AUListenerDispose(AUParameterListenerRef inListener);
OSStatus AUListenerAddParameter(
    AUParameterListenerRef inListener, void* inObject, const AudioUnitParameter* inParameter);
OSStatus AUListenerRemoveParameter(
    AUParameterListenerRef inListener, void* inObject, const AudioUnitParameter* inParameter);
OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void* inSendingObject,
    const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue, UInt32 inBufferOffsetInFrames);
OSStatus AUParameterListenerNotify(
    AUParameterListenerRef inSendingListener, void* inSendingObject, const AudioUnitParameter* inParameter);

#ifdef __cplusplus
}
#endif
