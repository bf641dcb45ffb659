#pragma once
// The one notification thread of the hardware layer and the property listeners it calls. Every
// listener runs there, or on the thread of the run loop set as 'rnlp', never on an I/O thread, and
// with no lock of this layer held. Removing a listener waits for its call in progress on another
// thread; a listener may remove itself or others from inside its call.

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CFRunLoop.h>

namespace coreaudio
{

// Control threads: queues a change of (object, selector, scope, element) for the listeners.
void notifyProperty(AudioObjectID object, AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
    AudioObjectPropertyElement element = kAudioObjectPropertyElementMaster);
// Notification thread: tells the listeners of the address now.
void deliverProperty(AudioObjectID object, const AudioObjectPropertyAddress& address);
// Listeners are called on loop's thread from now on (handed over through CF); null: on the
// notification thread.
void setListenerRunLoop(CFRunLoopRef loop);
// Wakes the notification thread to collect what the devices marked (overloads, changes). Safe on
// the I/O thread: no lock, no allocation.
void wakeNotifier();

} // namespace coreaudio
