// The system object, device properties, listeners and the notification thread.

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CFString.h>

#include "AudioDevice.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace coreaudio
{

namespace
{

// One registration. The same proc and client may be registered several times; each registration is
// an entry of its own, is called on its own, and needs its own removal.
struct Listener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* client;
};

// A change waiting for delivery. It carries no value: a listener that wants the new state reads
// the property itself, so whoever reports a change must make it first.
struct Event {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
};

void retire(AudioDeviceID id);

// Lives for the whole process: the notification thread may still wait on it at exit.
struct Notifier {
    // Recursive because a listener may add or remove listeners from inside its own call, which
    // locks again on the notification thread. A plain mutex would deadlock there.
    std::recursive_mutex listenersMutex; // held while a listener runs, so removal waits for it
    std::vector<Listener> listeners;
    // Kept apart from listenersMutex so that notifyProperty never waits for a listener that is
    // still running.
    std::mutex queueMutex;
    std::deque<Event> queue;
    sem_t wake;
    std::once_flag started;

    Notifier() { sem_init(&wake, 0, 0); }

    // The thread is detached and uses this object until the process ends, which works because
    // notifier() never deletes it. Calls after the first cost only the once_flag check.
    void ensureThread()
    {
        std::call_once(started, [this] { std::thread([this] { run(); }).detach(); });
    }

    // Each wake drains the whole queue and then collects the flags that devices raised without
    // queueing. Posts and events need not pair up: with three events queued and three posts, the
    // first wake may deliver all three, and the other two find the queue empty.
    void run()
    {
        for (;;) {
            // sem_wait also returns non-zero when a signal interrupts it; that is not a wake, so
            // it waits again.
            while (sem_wait(&wake) != 0) { }
            for (;;) {
                Event e;
                {
                    std::lock_guard lock(queueMutex);
                    if (queue.empty())
                        break;
                    e = queue.front();
                    queue.pop_front();
                }
                // Outside the queueMutex block on purpose: a listener may set a property, which
                // ends in notifyProperty and takes that mutex on this same thread.
                deliver(e);
            }
            // The I/O thread cannot push to the queue, as that locks and allocates, so it leaves
            // atomic flags in its Device instead. Taking a flag clears it, so several overloads
            // between two wakes reach listeners as one event. The list is a copy, which lets
            // retire() change the registry during the walk.
            for (const auto& d : devices()) {
                if (d->takeOverload())
                    deliver({ d->id(),
                        { kAudioDevicePropertyProcessorOverload, kAudioObjectPropertyScopeOutput, 0 } });
                for (UInt32 i = 0; i < Device::kMaxChanges; ++i)
                    if (AudioDevicePropertyID changed = d->takeChange(i)) {
                        // Listeners hear that the device died while it is still in the device
                        // list. Only then does retire() remove it and report the changed list and
                        // defaults.
                        deliver({ d->id(), { changed, kAudioObjectPropertyScopeGlobal, 0 } });
                        if (changed == kAudioDevicePropertyDeviceIsAlive && !d->alive())
                            retire(d->id());
                    }
            }
        }
    }

    // Decides whether a registration (want) covers an event (have). The scope test is one-sided: a
    // global event reaches listeners of every scope, but an event on the output scope does not
    // reach a listener registered for the global scope. Elements must be equal unless the listener
    // asked for the wildcard, so a listener on channel 1 misses an event for element 0.
    static bool addressMatches(const AudioObjectPropertyAddress& want, const AudioObjectPropertyAddress& have)
    {
        return (want.mSelector == kAudioObjectPropertySelectorWildcard || want.mSelector == have.mSelector)
            && (want.mScope == kAudioObjectPropertyScopeWildcard
                || have.mScope == kAudioObjectPropertyScopeWildcard || want.mScope == have.mScope
                || have.mScope == kAudioObjectPropertyScopeGlobal)
            && (want.mElement == kAudioObjectPropertyElementWildcard || want.mElement == have.mElement);
    }

    // Calls the matching listeners one after another on the calling thread, with listenersMutex
    // held throughout. A slow listener therefore holds up other threads that add or remove
    // listeners, and a listener that waits for such a thread deadlocks.
    void deliver(const Event& e)
    {
        std::lock_guard lock(listenersMutex);
        // Listeners may add or remove listeners: walk a copy, and skip those removed meanwhile.
        const std::vector<Listener> snapshot = listeners;
        for (const Listener& l : snapshot) {
            if (l.object != e.object || !addressMatches(l.address, e.address))
                continue;
            // The snapshot still lists registrations that an earlier listener of this same event
            // has removed. Their client data may already be freed, so the live list is asked again
            // before each call.
            const bool stillThere = std::any_of(listeners.begin(), listeners.end(), [&](const Listener& x) {
                return x.proc == l.proc && x.client == l.client && x.object == l.object
                    && x.address.mSelector == l.address.mSelector;
            });
            if (stillThere)
                l.proc(e.object, 1, &e.address, l.client);
        }
    }
};

// Allocated once and never deleted, so no static destructor can take the mutexes and semaphore
// away from the detached thread at exit.
Notifier& notifier()
{
    static Notifier* n = new Notifier;
    return *n;
}

// ---- device registry ----

struct Registry {
    std::mutex mutex;
    // The null device comes first: buildLocked() adds it before anything else and erasing keeps
    // the order. retire() relies on this when it takes the front device as the fallback output.
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::shared_ptr<Device>> retired; // gone, still answering those who hold their id
    AudioDeviceID defaultOutput = kAudioDeviceUnknown;
    AudioDeviceID defaultInput = kAudioDeviceUnknown;
    bool built = false;
};

// Returns the registry without locking or filling it. Callers take r.mutex themselves, and must
// have called devices() before they read the defaults.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// Starts at 2 because 0 is kAudioDeviceUnknown and 1 is the system object, which shares the same
// id space.
std::atomic<AudioDeviceID> g_nextID { 2 };

// Fills the registry on first use; the caller holds r.mutex. It runs once per process, so a JACK
// server that starts later is not picked up, and a later change of the environment variable has no
// effect.
void buildLocked(Registry& r)
{
    if (r.built)
        return;
    r.built = true;
    r.devices.push_back(makeNullDevice(nextDeviceID()));
    const char* wanted = std::getenv("LOOPWRIGHT_AUDIO_DEVICE");
    const bool wantsNull = wanted && std::strcmp(wanted, "null") == 0;
    if (!wantsNull) {
        if (auto jack = makeJackDevice(nextDeviceID()))
            r.devices.push_back(jack);
    }
    // The default output: the device the setting names, else JACK when present, else null.
    r.defaultOutput = r.devices.back()->id();
    // A setting that matches no device's UID leaves the choice made above in place. With "null" no
    // JACK device was tried, so the front device is also the only one.
    if (wanted)
        for (const auto& d : r.devices)
            if (d->uid() == wanted || (wantsNull && d.get() == r.devices.front().get()))
                r.defaultOutput = d->id();
    r.defaultInput = kAudioDeviceUnknown;
    // The first device with inputs wins. As the null device is at the front, it becomes the
    // default input whenever it has input channels, even if JACK is the default output.
    for (const auto& d : r.devices)
        if (d->channels(true) > 0) {
            r.defaultInput = d->id();
            break;
        }
}

// A device that went away leaves the list (it stays allocated for callers that still hold it);
// a default that named it falls back to the null device. Notification thread.
void retire(AudioDeviceID id)
{
    // Runs the listeners directly through deliver() rather than the queue, which is possible
    // because this already is the notification thread. They have all been called by the time it
    // returns.
    Registry& r = registry();
    bool outputChanged = false, inputChanged = false;
    {
        std::lock_guard lock(r.mutex);
        auto it
            = std::find_if(r.devices.begin(), r.devices.end(), [&](const auto& d) { return d->id() == id; });
        // The device was retired before, so a repeated report changes nothing and notifies nobody.
        if (it == r.devices.end())
            return;
        // Stored in the retired list before the erase, so findDevice() keeps answering for the id
        // and clients can still stop and destroy their procedures.
        r.retired.push_back(*it);
        r.devices.erase(it);
        if (r.defaultOutput == id) {
            r.defaultOutput = r.devices.front()->id();
            outputChanged = true;
        }
        if (r.defaultInput == id) {
            r.defaultInput = kAudioDeviceUnknown;
            for (const auto& d : r.devices)
                if (d->channels(true) > 0)
                    r.defaultInput = d->id();
            inputChanged = true;
        }
    }
    // Delivered only after r.mutex is released: a listener will typically read the device list,
    // which takes that mutex again, and it is not recursive.
    notifier().deliver(
        { kAudioObjectSystemObject, { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0 } });
    if (outputChanged)
        notifier().deliver({ kAudioObjectSystemObject,
            { kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0 } });
    if (inputChanged)
        notifier().deliver({ kAudioObjectSystemObject,
            { kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0 } });
}

} // namespace

// Gives out each id once; retired devices keep theirs. An id is used up even when the device it
// was meant for could not be made.
AudioDeviceID nextDeviceID()
{
    return g_nextID.fetch_add(1);
}

// Returns a copy, so callers walk it without the lock, and the shared pointers keep each device
// alive meanwhile. The first call builds the registry. It locks r.mutex, so it must not be called
// by code that already holds it.
std::vector<std::shared_ptr<Device>> devices()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    buildLocked(r);
    return r.devices;
}

// Searches live devices first, then retired ones. The two steps lock separately, but a device
// retired in between is still in the copy that the first step walks, so it cannot be missed.
// Returns null for an unknown id, the system object's included.
std::shared_ptr<Device> findDevice(AudioDeviceID id)
{
    for (auto& d : devices())
        if (d->id() == id)
            return d;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& d : r.retired)
        if (d->id() == id)
            return d;
    return nullptr;
}

// Queues an event for the notification thread and returns without waiting for listeners. It locks
// and may allocate, so the I/O thread uses reportChange() instead. The event is pushed before the
// semaphore is posted; the other way round, the thread could wake, find nothing and sleep on with
// the event in the queue.
void notifyProperty(AudioObjectID object, AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope, AudioObjectPropertyElement element)
{
    Notifier& n = notifier();
    {
        std::lock_guard lock(n.queueMutex);
        n.queue.push_back({ object, { selector, scope, element } });
    }
    n.ensureThread();
    sem_post(&n.wake);
}

// Posts without queueing an event: run() finds the queue empty and goes on to collect the flags
// the devices have set. The flag must be set before this call.
void wakeNotifier()
{
    // sem_post is lock-free and allocation-free: safe on the I/O thread. The thread was started
    // when the first listener was added; without listeners nobody needs waking.
    sem_post(&notifier().wake);
}

} // namespace coreaudio

using namespace coreaudio;

namespace
{

// The string carries a reference that its receiver owns. For the name and UID properties that is
// the client, who has to release it. Text that is not valid UTF-8 gives null.
CFStringRef makeCFString(const std::string& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Every scope but input counts as output, the global one included, so a channel count or latency
// asked for globally is the output side's.
bool isInputScope(AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput;
}

// Writes one value whole or not at all: a buffer that is too small gets an error and stays
// untouched. ioSize must not be null; AudioObjectGetPropertyData checks that.
template <class T> OSStatus put(const T& value, UInt32* ioSize, void* out)
{
    if (*ioSize < sizeof(T))
        return kAudioHardwareBadPropertySizeError;
    std::memcpy(out, &value, sizeof(T));
    *ioSize = sizeof(T);
    return noErr;
}

// Unlike put(), a short buffer is no error: as many whole elements as fit are written. With three
// 4-byte ids and a 10-byte buffer, two are copied and *ioSize becomes 8.
template <class T> OSStatus putArray(const std::vector<T>& values, UInt32* ioSize, void* out)
{
    const UInt32 count = std::min<UInt32>(UInt32(values.size()), *ioSize / UInt32(sizeof(T)));
    if (count)
        std::memcpy(out, values.data(), count * sizeof(T));
    *ioSize = count * UInt32(sizeof(T));
    return noErr;
}

// A stream is (device id << 8) | 1 for the input side, | 2 for the output side. Its address is
// answered as the device's on that side.
bool streamAddress(AudioObjectID& object, AudioObjectPropertyAddress& a)
{
    // For example 0x201 (513) is the input stream of device 2: 0x201 >> 8 is 2 and the low byte is
    // 1. Below 0x100 the device part would be 0, which is no device.
    if (object < 0x100 || ((object & 0xFF) != 1 && (object & 0xFF) != 2))
        return false;
    auto d = findDevice(object >> 8);
    const bool input = (object & 0xFF) == 1;
    if (!d || d->channels(input) == 0)
        return false;
    // Only these selectors are translated. For others both arguments keep their values, and the
    // caller goes on with the stream's own id.
    if (a.mSelector != kAudioStreamPropertyPhysicalFormat && a.mSelector != kAudioDevicePropertyStreamFormat
        && a.mSelector != kAudioStreamPropertyDirection)
        return false;
    // Both arguments change only here, after every check has passed, so callers may ignore the
    // result and use them either way.
    object = d->id();
    a.mScope = input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    return true;
}

// Size of a property, or an error when the object does not have it.
OSStatus propertySize(AudioObjectID object, const AudioObjectPropertyAddress& given, UInt32& size)
{
    AudioObjectPropertyAddress a = given;
    streamAddress(object, a);
    if (object == kAudioObjectSystemObject) {
        switch (a.mSelector) {
        case kAudioHardwarePropertyDevices:
            size = UInt32(devices().size() * sizeof(AudioDeviceID));
            return noErr;
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultSystemOutputDevice:
        case kAudioHardwarePropertyDefaultInputDevice:
            size = sizeof(AudioDeviceID);
            return noErr;
        case kAudioHardwarePropertyDeviceForUID:
            size = sizeof(AudioValueTranslation);
            return noErr;
        default:
            return kAudioHardwareUnknownPropertyError;
        }
    }
    auto d = findDevice(object);
    if (!d)
        return kAudioHardwareBadObjectError;
    const bool input = isInputScope(a.mScope);
    switch (a.mSelector) {
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyDeviceUID:
        size = sizeof(CFStringRef);
        return noErr;
    case kAudioDevicePropertyDeviceName:
        // One byte more than the name, for the terminating zero.
        size = UInt32(d->name().size() + 1);
        return noErr;
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
    case kAudioDevicePropertyBufferFrameSize:
    case kAudioDevicePropertyUsesVariableBufferFrameSizes:
    case kAudioDevicePropertyLatency:
        size = sizeof(UInt32);
        return noErr;
    case kAudioDevicePropertyBufferFrameSizeRange:
        size = sizeof(AudioValueRange);
        return noErr;
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyActualSampleRate:
        size = sizeof(Float64);
        return noErr;
    case kAudioDevicePropertyAvailableNominalSampleRates:
        size = UInt32(d->availableSampleRates().size() * sizeof(AudioValueRange));
        return noErr;
    case kAudioDevicePropertyStreamFormat:
    case kAudioStreamPropertyPhysicalFormat:
        // A side without channels has no format, so the property does not exist there. The stream
        // list below exists in that case but is empty.
        if (d->channels(input) == 0)
            return kAudioHardwareUnknownPropertyError;
        size = sizeof(AudioStreamBasicDescription);
        return noErr;
    case kAudioDevicePropertyStreams:
        size = d->channels(input) ? sizeof(AudioStreamID) : 0;
        return noErr;
    case kAudioDevicePropertyStreamConfiguration:
        size = AudioBufferListByteSize(d->channels(input));
        return noErr;
    // An event without a value. It is listed so that clients find that the property exists;
    // reading its data ends in the unknown-property error.
    case kAudioDevicePropertyProcessorOverload:
        size = 0;
        return noErr;
    case kAudioStreamPropertyDirection:
        size = sizeof(UInt32);
        return noErr;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// The format in which I/O procedures exchange samples. Each channel has its own buffer, so the
// byte counts are those of one channel: 4 per frame whether the device has 2 channels or 32.
AudioStreamBasicDescription deviceFormat(const Device& d, bool input)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = d.sampleRate();
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = f.mBytesPerFrame = 4;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = d.channels(input);
    f.mBitsPerChannel = 32;
    return f;
}

} // namespace

extern "C" {

Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* a)
{
    UInt32 size = 0;
    return a && propertySize(object, *a, size) == noErr;
}

// Answers only for properties that exist; others return propertySize's error and leave *out alone.
// The selectors named here must stay in step with those AudioObjectSetPropertyData accepts.
OSStatus AudioObjectIsPropertySettable(
    AudioObjectID object, const AudioObjectPropertyAddress* a, Boolean* out)
{
    if (!a || !out)
        return kAudioHardwareIllegalOperationError;
    UInt32 size = 0;
    if (OSStatus s = propertySize(object, *a, size); s != noErr)
        return s;
    *out = (object == kAudioObjectSystemObject) ? (a->mSelector == kAudioHardwarePropertyDefaultOutputDevice
               || a->mSelector == kAudioHardwarePropertyDefaultInputDevice)
                                                : (a->mSelector == kAudioDevicePropertyBufferFrameSize
                                                    || a->mSelector == kAudioDevicePropertyNominalSampleRate);
    return noErr;
}

OSStatus AudioObjectGetPropertyDataSize(
    AudioObjectID object, const AudioObjectPropertyAddress* a, UInt32, const void*, UInt32* outSize)
{
    if (!a || !outSize)
        return kAudioHardwareIllegalOperationError;
    return propertySize(object, *a, *outSize);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* given, UInt32,
    const void*, UInt32* ioSize, void* out)
{
    if (!given || !ioSize || !out)
        return kAudioHardwareIllegalOperationError;
    // A stream id is turned into its device and side first; object is then the device's id. The
    // caller's address is const, so the side goes into a copy.
    AudioObjectPropertyAddress streamSide = *given;
    const AudioObjectPropertyAddress* a = streamAddress(object, streamSide) ? &streamSide : given;
    UInt32 size = 0;
    // Checks that the object exists and has the property, and the code below depends on it: the
    // device found later is used without a null test. That holds even if the device goes away in
    // between, since retired ones are still found.
    if (OSStatus s = propertySize(object, *a, size); s != noErr)
        return s;
    if (object == kAudioObjectSystemObject) {
        Registry& r = registry();
        switch (a->mSelector) {
        case kAudioHardwarePropertyDevices: {
            std::vector<AudioDeviceID> ids;
            for (const auto& d : devices())
                ids.push_back(d->id());
            return putArray(ids, ioSize, out);
        }
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultSystemOutputDevice: {
            // Called only to have the registry built. It has to come before the lock because it
            // takes the same mutex.
            devices();
            std::lock_guard lock(r.mutex);
            return put(r.defaultOutput, ioSize, out);
        }
        case kAudioHardwarePropertyDefaultInputDevice: {
            devices();
            std::lock_guard lock(r.mutex);
            return put(r.defaultInput, ioSize, out);
        }
        case kAudioHardwarePropertyDeviceForUID: {
            if (*ioSize < sizeof(AudioValueTranslation))
                return kAudioHardwareBadPropertySizeError;
            // The caller's buffer is both input and output: it names where the UID string is and
            // where the id should go. The copies by memcpy make no demand on the alignment of
            // those pointers.
            AudioValueTranslation t;
            std::memcpy(&t, out, sizeof t);
            if (!t.mInputData || t.mInputDataSize != sizeof(CFStringRef) || !t.mOutputData
                || t.mOutputDataSize < sizeof(AudioDeviceID))
                return kAudioHardwareBadPropertySizeError;
            CFStringRef uid;
            std::memcpy(&uid, t.mInputData, sizeof uid);
            char text[512] = {};
            // A UID that matches no device, is null, or does not fit in 511 bytes of UTF-8 is no
            // error: the answer is noErr with kAudioDeviceUnknown.
            AudioDeviceID found = kAudioDeviceUnknown;
            if (uid && CFStringGetCString(uid, text, sizeof text, kCFStringEncodingUTF8))
                for (const auto& d : devices())
                    if (d->uid() == text)
                        found = d->id();
            std::memcpy(t.mOutputData, &found, sizeof found);
            return noErr;
        }
        }
        return kAudioHardwareUnknownPropertyError;
    }
    auto d = findDevice(object);
    const bool input = isInputScope(a->mScope);
    switch (a->mSelector) {
    case kAudioObjectPropertyName:
        return put(makeCFString(d->name()), ioSize, out);
    case kAudioDevicePropertyDeviceUID:
        return put(makeCFString(d->uid()), ioSize, out);
    case kAudioDevicePropertyDeviceName: {
        const std::string n = d->name();
        if (*ioSize == 0)
            return kAudioHardwareBadPropertySizeError;
        // A long name is cut so that the terminating zero still fits. A 10-byte name in a 5-byte
        // buffer gives 4 bytes and the zero, and *ioSize becomes 5.
        const UInt32 count = std::min<UInt32>(*ioSize - 1, UInt32(n.size()));
        std::memcpy(out, n.data(), count);
        static_cast<char*>(out)[count] = '\0';
        *ioSize = count + 1;
        return noErr;
    }
    case kAudioDevicePropertyDeviceIsAlive:
        return put(UInt32(d->alive()), ioSize, out);
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
        return put(UInt32(d->running()), ioSize, out);
    case kAudioDevicePropertyBufferFrameSize:
        return put(d->bufferFrameSize(), ioSize, out);
    case kAudioDevicePropertyUsesVariableBufferFrameSizes:
        return put(UInt32(0), ioSize, out);
    case kAudioDevicePropertyLatency:
        return put(d->latencyFrames(input), ioSize, out);
    case kAudioDevicePropertyBufferFrameSizeRange:
        return put(d->bufferFrameSizeRange(), ioSize, out);
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyActualSampleRate:
        return put(d->sampleRate(), ioSize, out);
    case kAudioDevicePropertyAvailableNominalSampleRates:
        return putArray(d->availableSampleRates(), ioSize, out);
    case kAudioDevicePropertyStreamFormat:
    case kAudioStreamPropertyPhysicalFormat:
        return put(deviceFormat(*d, input), ioSize, out);
    case kAudioDevicePropertyStreams: {
        std::vector<AudioStreamID> ids;
        // Builds the stream id that streamAddress() takes apart again: device 2 gives 0x201 for
        // input and 0x202 for output.
        if (d->channels(input))
            ids.push_back((d->id() << 8) | (input ? 1 : 2));
        return putArray(ids, ioSize, out);
    }
    case kAudioStreamPropertyDirection:
        return put(UInt32(input ? 1 : 0), ioSize, out);
    case kAudioDevicePropertyStreamConfiguration: {
        // The list is variable in length and only useful whole, so a short buffer is refused
        // instead of being filled in part as putArray() does.
        if (*ioSize < size)
            return kAudioHardwareBadPropertySizeError;
        auto* list = static_cast<AudioBufferList*>(out);
        list->mNumberBuffers = d->channels(input);
        // One buffer of one channel for each device channel. Only the layout is described, so the
        // data pointers are null and the byte sizes 0.
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
            list->mBuffers[i] = { 1, 0, nullptr };
        *ioSize = size;
        return noErr;
    }
    }
    return kAudioHardwareUnknownPropertyError;
}

// Stream ids are not translated here, so a stream id is looked up as a device id like any other
// number. Values are copied out of data with memcpy, after the size has been checked for an exact
// match.
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* a, UInt32,
    const void*, UInt32 size, const void* data)
{
    if (!a || !data)
        return kAudioHardwareIllegalOperationError;
    if (object == kAudioObjectSystemObject) {
        // Listeners always run on the notification thread; a run loop to call them on is accepted
        // and not used.
        if (a->mSelector == kAudioHardwarePropertyRunLoop)
            return noErr;
        if (a->mSelector != kAudioHardwarePropertyDefaultOutputDevice
            && a->mSelector != kAudioHardwarePropertyDefaultInputDevice)
            return kAudioHardwareUnknownPropertyError;
        if (size != sizeof(AudioDeviceID))
            return kAudioHardwareBadPropertySizeError;
        AudioDeviceID id;
        std::memcpy(&id, data, sizeof id);
        auto d = findDevice(id);
        const bool input = a->mSelector == kAudioHardwarePropertyDefaultInputDevice;
        // A default must be able to do its job: a device without channels on that side is refused
        // and the old default stays.
        if (!d || d->channels(input) == 0)
            return kAudioHardwareBadDeviceError;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            (input ? r.defaultInput : r.defaultOutput) = id;
        }
        // Sent after the registry lock is released, and also when the same device was set again.
        notifyProperty(kAudioObjectSystemObject, a->mSelector);
        return noErr;
    }
    auto d = findDevice(object);
    if (!d)
        return kAudioHardwareBadObjectError;
    switch (a->mSelector) {
    case kAudioDevicePropertyBufferFrameSize: {
        if (size != sizeof(UInt32))
            return kAudioHardwareBadPropertySizeError;
        UInt32 frames;
        std::memcpy(&frames, data, sizeof frames);
        // Setting the current size succeeds without touching the device or telling listeners, so a
        // listener that sets the size again from its own call does not start an endless round.
        if (frames == d->bufferFrameSize())
            return noErr;
        if (OSStatus s = d->setBufferFrameSize(frames); s != noErr)
            return s;
        notifyProperty(object, a->mSelector);
        return noErr;
    }
    case kAudioDevicePropertyNominalSampleRate: {
        if (size != sizeof(Float64))
            return kAudioHardwareBadPropertySizeError;
        Float64 rate;
        std::memcpy(&rate, data, sizeof rate);
        if (rate == d->sampleRate())
            return noErr;
        if (OSStatus s = d->setSampleRate(rate); s != noErr)
            return s;
        // Sent only once the device has accepted the rate, so a listener that reads it back gets
        // the new one. The stream format is reported too because deviceFormat() contains the rate.
        notifyProperty(object, a->mSelector);
        notifyProperty(object, kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput);
        return noErr;
    }
    default: {
        // Tells a property that exists but cannot be set from one the object does not have.
        UInt32 ignored = 0;
        if (propertySize(object, *a, ignored) == noErr)
            return kAudioHardwareIllegalOperationError;
        return kAudioHardwareUnknownPropertyError;
    }
    }
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* a,
    AudioObjectPropertyListenerProc proc, void* client)
{
    if (!a || !proc)
        return kAudioHardwareIllegalOperationError;
    if (object != kAudioObjectSystemObject && !findDevice(object))
        return kAudioHardwareBadObjectError;
    Notifier& n = notifier();
    // Started here, on a control thread, because wakeNotifier() only posts and cannot create a
    // thread from the I/O thread.
    n.ensureThread();
    std::lock_guard lock(n.listenersMutex);
    n.listeners.push_back({ object, *a, proc, client });
    return noErr;
}

// Takes out one registration whose object, proc, client and whole address are equal; wildcards
// count as plain values here. From another thread it waits for a delivery in progress, so the
// caller must not hold a lock that one of its listeners takes. From inside a listener it returns
// at once.
OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* a,
    AudioObjectPropertyListenerProc proc, void* client)
{
    if (!a || !proc)
        return kAudioHardwareIllegalOperationError;
    Notifier& n = notifier();
    std::lock_guard lock(n.listenersMutex);
    auto it = std::find_if(n.listeners.begin(), n.listeners.end(), [&](const Listener& l) {
        return l.object == object && l.proc == proc && l.client == client
            && l.address.mSelector == a->mSelector && l.address.mScope == a->mScope
            && l.address.mElement == a->mElement;
    });
    if (it == n.listeners.end())
        return kAudioHardwareIllegalOperationError;
    n.listeners.erase(it);
    return noErr;
}

// ---- the older calls ----

namespace
{

// Holds the older-style proc and its client for one registration. Its address serves as the client
// pointer of the newer call, which makes each registration distinct even when proc and client
// repeat.
struct LegacyHardwareListener {
    AudioHardwarePropertyListenerProc proc;
    void* client;
};
struct LegacyDeviceListener {
    AudioDevicePropertyListenerProc proc;
    void* client;
};

// Stands between deliver() and an older-style listener. A listener that removes itself deletes
// this adapter during its call. The loop does not read the adapter afterwards, because deliver()
// passes one address at a time; batching events would break that.
OSStatus hardwareTrampoline(
    AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client)
{
    auto* l = static_cast<LegacyHardwareListener*>(client);
    for (UInt32 i = 0; i < count; ++i)
        l->proc(addresses[i].mSelector, l->client);
    return noErr;
}

// Turns the address back into channel and side. An event on the global scope reports the output
// side, even to a listener registered for input. A self-removing listener is handled as in
// hardwareTrampoline.
OSStatus deviceTrampoline(
    AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client)
{
    auto* l = static_cast<LegacyDeviceListener*>(client);
    for (UInt32 i = 0; i < count; ++i)
        l->proc(object, addresses[i].mElement, addresses[i].mScope == kAudioObjectPropertyScopeInput,
            addresses[i].mSelector, l->client);
    return noErr;
}

// Legacy registrations: (object, selector, scope, proc) → adapter. An adapter is freed after its
// removal, which waits for a delivery in progress.
struct LegacyEntry {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    void* proc;
    void* adapter;
};
// Guards only the table. It must not be held while listeners are added or removed: that waits for
// a running delivery, whose listener may itself want this mutex.
std::mutex g_legacyMutex;
std::vector<LegacyEntry>& legacy()
{
    static auto* v = new std::vector<LegacyEntry>;
    return *v;
}

// Maps the older channel and side to an element and a scope. The result is either input or output
// and never global, so such a listener hears events of its own side and global ones.
AudioObjectPropertyAddress deviceAddress(UInt32 channel, Boolean isInput, AudioDevicePropertyID id)
{
    return { id, isInput ? UInt32(kAudioObjectPropertyScopeInput) : UInt32(kAudioObjectPropertyScopeOutput),
        channel };
}
const AudioObjectPropertyAddress hardwareAddress(AudioHardwarePropertyID id)
{
    return { id, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
}

} // namespace

OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    const AudioObjectPropertyAddress a = hardwareAddress(id);
    UInt32 size = 0;
    if (OSStatus s = propertySize(kAudioObjectSystemObject, a, size); s != noErr)
        return s;
    if (outSize)
        *outSize = size;
    if (outWritable)
        AudioObjectIsPropertySettable(kAudioObjectSystemObject, &a, outWritable);
    return noErr;
}

OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID id, UInt32* ioSize, void* out)
{
    const AudioObjectPropertyAddress a = hardwareAddress(id);
    return AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, ioSize, out);
}

OSStatus AudioHardwareSetProperty(AudioHardwarePropertyID id, UInt32 size, const void* data)
{
    const AudioObjectPropertyAddress a = hardwareAddress(id);
    return AudioObjectSetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, size, data);
}

OSStatus AudioHardwareAddPropertyListener(
    AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc, void* client)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    auto* adapter = new LegacyHardwareListener { proc, client };
    const AudioObjectPropertyAddress a = hardwareAddress(id);
    {
        std::lock_guard lock(g_legacyMutex);
        // Entered in the table before the listener can be called, so a proc that removes itself on
        // its very first call finds its entry.
        legacy().push_back({ kAudioObjectSystemObject, a, reinterpret_cast<void*>(proc), adapter });
    }
    return AudioObjectAddPropertyListener(kAudioObjectSystemObject, &a, hardwareTrampoline, adapter);
}

namespace
{
// Takes the adapters of the legacy listeners registered for proc on the object and selector (and
// the scope, when asked) out of the table; the caller unregisters and deletes them.
std::vector<void*> takeLegacyAdapters(
    AudioObjectID object, const AudioObjectPropertyAddress& a, bool matchScope, void* proc)
{
    std::vector<void*> adapters;
    std::lock_guard lock(g_legacyMutex);
    for (auto it = legacy().begin(); it != legacy().end();)
        if (it->object == object && it->address.mSelector == a.mSelector
            && (!matchScope || it->address.mScope == a.mScope) && it->proc == proc) {
            adapters.push_back(it->adapter);
            it = legacy().erase(it);
        } else {
            ++it;
        }
    return adapters;
}
} // namespace

OSStatus AudioHardwareRemovePropertyListener(
    AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc)
{
    const AudioObjectPropertyAddress a = hardwareAddress(id);
    const std::vector<void*> adapters
        = takeLegacyAdapters(kAudioObjectSystemObject, a, false, reinterpret_cast<void*>(proc));
    for (void* adapter : adapters) {
        // The order matters: the removal waits for a call in progress on the notification thread,
        // which still reads the adapter; only then may it be deleted.
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &a, hardwareTrampoline, adapter);
        delete static_cast<LegacyHardwareListener*>(adapter);
    }
    // Removing a proc that was not registered is an error. The casts give both arms of the
    // conditional one type.
    return adapters.empty() ? OSStatus(kAudioHardwareIllegalOperationError) : OSStatus(noErr);
}

OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    const AudioObjectPropertyAddress a = deviceAddress(channel, isInput, id);
    UInt32 size = 0;
    if (OSStatus s = propertySize(device, a, size); s != noErr)
        return s;
    if (outSize)
        *outSize = size;
    if (outWritable)
        AudioObjectIsPropertySettable(device, &a, outWritable);
    return noErr;
}

OSStatus AudioDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    const AudioObjectPropertyAddress a = deviceAddress(channel, isInput, id);
    return AudioObjectGetPropertyData(device, &a, 0, nullptr, ioSize, out);
}

OSStatus AudioDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp*, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, UInt32 size, const void* data)
{
    const AudioObjectPropertyAddress a = deviceAddress(channel, isInput, id);
    return AudioObjectSetPropertyData(device, &a, 0, nullptr, size, data);
}

OSStatus AudioDeviceAddPropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc, void* client)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    // Checked before the adapter is made. Retired devices are still found, so the registration
    // below cannot be refused afterwards for a missing device.
    if (!findDevice(device))
        return kAudioHardwareBadDeviceError;
    auto* adapter = new LegacyDeviceListener { proc, client };
    const AudioObjectPropertyAddress a = deviceAddress(channel, isInput, id);
    {
        std::lock_guard lock(g_legacyMutex);
        legacy().push_back({ device, a, reinterpret_cast<void*>(proc), adapter });
    }
    return AudioObjectAddPropertyListener(device, &a, deviceTrampoline, adapter);
}

OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc)
{
    const AudioObjectPropertyAddress a = deviceAddress(channel, isInput, id);
    const std::vector<void*> adapters = takeLegacyAdapters(device, a, true, reinterpret_cast<void*>(proc));
    for (void* adapter : adapters) {
        AudioObjectRemovePropertyListener(device, &a, deviceTrampoline, adapter);
        delete static_cast<LegacyDeviceListener*>(adapter);
    }
    return adapters.empty() ? OSStatus(kAudioHardwareIllegalOperationError) : OSStatus(noErr);
}

// ---- I/O ----

OSStatus AudioDeviceCreateIOProcID(
    AudioObjectID device, AudioDeviceIOProc proc, void* client, AudioDeviceIOProcID* outID)
{
    // The shared pointer keeps the device alive for the whole call, here and in the calls below,
    // even if it is retired meanwhile.
    auto d = findDevice(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (!outID)
        return kAudioHardwareIllegalOperationError;
    return d->createIOProc(proc, client, *outID);
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id)
{
    auto d = findDevice(device);
    return d ? d->destroyIOProc(id) : OSStatus(kAudioHardwareBadDeviceError);
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id)
{
    auto d = findDevice(device);
    return d ? d->startIOProc(id) : OSStatus(kAudioHardwareBadDeviceError);
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id)
{
    auto d = findDevice(device);
    return d ? d->stopIOProc(id) : OSStatus(kAudioHardwareBadDeviceError);
}

OSStatus AudioStreamGetPropertyInfo(
    AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    // The scope given here is a placeholder: for a stream id, streamAddress() replaces it with the
    // side encoded in the id.
    const AudioObjectPropertyAddress a { id, kAudioObjectPropertyScopeGlobal, channel };
    UInt32 size = 0;
    if (OSStatus s = propertySize(stream, a, size); s != noErr)
        return s;
    if (outSize)
        *outSize = size;
    // Stream properties are read-only through this interface, whatever the selector.
    if (outWritable)
        *outWritable = false;
    return noErr;
}

OSStatus AudioStreamGetProperty(
    AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    const AudioObjectPropertyAddress a { id, kAudioObjectPropertyScopeGlobal, channel };
    return AudioObjectGetPropertyData(stream, &a, 0, nullptr, ioSize, out);
}

OSStatus AudioDeviceGetCurrentTime(AudioObjectID device, AudioTimeStamp* out)
{
    auto d = findDevice(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (!out)
        return kAudioHardwareIllegalOperationError;
    // A device that is not running answers kAudioHardwareNotRunningError and leaves *out
    // unchanged.
    return d->currentTime(*out);
}

} // extern "C"
