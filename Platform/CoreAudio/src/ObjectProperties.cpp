// Properties of the system object, the devices and their streams: sizes, values and the two
// settable ones of each (defaults; buffer size and nominal rate).

#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CFString.h>

#include "DeviceRegistry.h"
#include "HardwareNotifier.h"
#include <CoreAudio/PropertyCopy.h>
#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace coreaudio;

namespace
{

// Any scope other than input, the global one included, counts as output. A question in global
// scope about channels, streams or formats therefore gets the output side's answer.
bool isInputScope(AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput;
}

// The hardware layer's copy-out: a buffer too small for the value is a size error.
template <class T> OSStatus copyOut(const T& value, UInt32* ioSize, void* out)
{
    return copyPropertyOut(value, ioSize, out, kAudioHardwareBadPropertySizeError);
}

// A new CF string for the caller, who releases it; none is left behind when it does not fit.
OSStatus copyStringOut(const std::string& text, UInt32* ioSize, void* out)
{
    CFScoped<CFStringRef> s(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
    const OSStatus status = copyOut(s.get(), ioSize, out);
    if (status == noErr)
        (void)s.release();
    return status;
}

// A stream is (device id << 8) | 1 for the input side, | 2 for the output side. Its address is
// answered as the device's on that side.
bool streamAddress(AudioObjectID& object, AudioObjectPropertyAddress& a)
{
    // Ids below 0x100 have no device part, and a low byte other than 1 or 2 names no side. For
    // device 5 the output stream is (5 << 8) | 2 = 0x502, and the shift further down gives 5 back.
    if (object < 0x100 || ((object & 0xFF) != 1 && (object & 0xFF) != 2))
        return false;
    auto d = findDevice(object >> 8);
    const bool input = (object & 0xFF) == 1;
    if (!d || d->channels(input) == 0)
        return false;
    // Just these three selectors are redirected to the device. Both arguments are written after
    // the last check, so a false result leaves them as they came and the caller can go on with the
    // original id.
    if (a.mSelector != kAudioStreamPropertyPhysicalFormat && a.mSelector != kAudioDevicePropertyStreamFormat
        && a.mSelector != kAudioStreamPropertyDirection)
        return false;
    object = d->id();
    a.mScope = input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    return true;
}

// Size of a property, or an error when the object does not have it.
OSStatus propertySize(AudioObjectID object, const AudioObjectPropertyAddress& given, UInt32& size)
{
    // Works on a copy because streamAddress rewrites the scope. Its result can be dropped here:
    // when it declines, object and scope are unchanged and the lookups below treat the id as the
    // system object or a device.
    AudioObjectPropertyAddress a = given;
    streamAddress(object, a);
    if (object == kAudioObjectSystemObject) {
        switch (a.mSelector) {
        case kAudioHardwarePropertyDevices:
            // One id per device, so three devices need 3 * 4 = 12 bytes.
            size = UInt32(devices().size() * sizeof(AudioDeviceID));
            return noErr;
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultSystemOutputDevice:
        case kAudioHardwarePropertyDefaultInputDevice:
            size = sizeof(AudioDeviceID);
            return noErr;
        case kAudioHardwarePropertyDeviceForUID:
            // The size is that of the translation record alone; the UID and the resulting id lie
            // in buffers that the record points to.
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
        // One byte more than the name for the closing NUL: a name of 8 bytes needs 9. This is the
        // older C string form of the name, not a CF string.
        size = UInt32(d->name().size() + 1);
        return noErr;
    case kAudioDevicePropertyChannelNameCFString:
        // Channel elements count from 1, and 0 stands for the device as a whole. With two
        // channels, 1 and 2 pass while 0 and 3 are unknown. AudioObjectGetPropertyData relies on
        // this check before it asks for a channel's name.
        if (a.mElement == 0 || a.mElement > d->channels(input))
            return kAudioHardwareUnknownPropertyError;
        size = sizeof(CFStringRef);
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
        // A side without channels has no format at all, which is an error, whereas its stream list
        // below is merely empty.
        if (d->channels(input) == 0)
            return kAudioHardwareUnknownPropertyError;
        size = sizeof(AudioStreamBasicDescription);
        return noErr;
    case kAudioDevicePropertyStreams:
        // Each side has at most one stream, however many channels it carries.
        size = d->channels(input) ? sizeof(AudioStreamID) : 0;
        return noErr;
    case kAudioDevicePropertyStreamConfiguration:
        // The channel count goes in because every channel has a buffer of its own in the list.
        size = AudioBufferListByteSize(d->channels(input));
        return noErr;
    case kAudioDevicePropertyProcessorOverload:
        // An overload has no value to fetch: the size is zero, and asking for the data ends in the
        // unknown property error.
        size = 0;
        return noErr;
    case kAudioStreamPropertyDirection:
        size = sizeof(UInt32);
        return noErr;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// Describes 32-bit float samples with one buffer per channel. Because the channels are not
// interleaved, the byte counts are those of a single channel: 4 per frame for a stereo device as
// well, with mChannelsPerFrame telling how many such buffers there are.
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

// What the hardware carries: native-endian packed samples, one buffer per channel.
AudioStreamBasicDescription physicalFormat(const Device& d, bool input)
{
    AudioStreamBasicDescription f = deviceFormat(d, input);
    UInt32 bits = 32;
    bool isFloat = true;
    d.physicalSampleFormat(input, bits, isFloat);
    // For float hardware the description from deviceFormat stands as it is, and the reported bit
    // count is not used.
    if (isFloat)
        return f;
    f.mFormatFlags
        = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBitsPerChannel = bits;
    // Rounds bits up to whole bytes, again for one channel: 24 bits give 31 / 8 = 3 bytes, 16 bits
    // give 23 / 8 = 2.
    f.mBytesPerPacket = f.mBytesPerFrame = (bits + 7) / 8;
    return f;
}

} // namespace

extern "C" {

// Runs propertySize first, so an unknown object or property is reported as an error and not as
// "cannot be set"; in that case the output is left unwritten. The selectors listed here have to
// agree with the ones AudioObjectSetPropertyData accepts, so change both together.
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

// The qualifier is ignored. propertySize writes the size just before it returns success, so the
// caller's variable keeps its old value on an error.
OSStatus AudioObjectGetPropertyDataSize(
    AudioObjectID object, const AudioObjectPropertyAddress* a, UInt32, const void*, UInt32* outSize)
{
    if (!a || !outSize)
        return kAudioHardwareIllegalOperationError;
    return propertySize(object, *a, *outSize);
}

// Translates a stream id to its device and side, lets propertySize turn away unknown objects,
// selectors and channel elements, and then reads the value. The branches below depend on that
// order: they use the device and the element without checking them again.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* given, UInt32,
    const void*, UInt32* ioSize, void* out)
{
    if (!given || !ioSize || !out)
        return kAudioHardwareIllegalOperationError;
    // The caller's address is const, so the stream's side is set in a copy, and the copy is used
    // just when the translation took place.
    AudioObjectPropertyAddress streamSide = *given;
    const AudioObjectPropertyAddress* a = streamAddress(object, streamSide) ? &streamSide : given;
    UInt32 size = 0;
    if (OSStatus s = propertySize(object, *a, size); s != noErr)
        return s;
    if (object == kAudioObjectSystemObject) {
        switch (a->mSelector) {
        case kAudioHardwarePropertyDevices: {
            std::vector<AudioDeviceID> ids;
            for (const auto& d : devices())
                ids.push_back(d->id());
            return copyPropertyArrayOut(ids.data(), ids.size(), ioSize, out);
        }
        // There is no separate device for system sounds: both selectors answer with the default
        // output.
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultSystemOutputDevice:
            return copyOut(defaultDevice(false), ioSize, out);
        case kAudioHardwarePropertyDefaultInputDevice:
            return copyOut(defaultDevice(true), ioSize, out);
        case kAudioHardwarePropertyDeviceForUID: {
            // Here the caller's buffer is input as well as output. It must already hold a filled
            // translation record, so its size is checked before anything is read from it.
            if (*ioSize < sizeof(AudioValueTranslation))
                return kAudioHardwareBadPropertySizeError;
            AudioValueTranslation t;
            std::memcpy(&t, out, sizeof t);
            // The input has to be exactly one CFStringRef, while the output buffer may be larger
            // than an id.
            if (!t.mInputData || t.mInputDataSize != sizeof(CFStringRef) || !t.mOutputData
                || t.mOutputDataSize < sizeof(AudioDeviceID))
                return kAudioHardwareBadPropertySizeError;
            CFStringRef uid;
            std::memcpy(&uid, t.mInputData, sizeof uid);
            char text[512] = {};
            // A UID that matches no device is not an error: the caller gets kAudioDeviceUnknown
            // together with noErr. The same happens for a null UID or one that does not fit the
            // 512 bytes with its NUL.
            AudioDeviceID found = kAudioDeviceUnknown;
            if (uid && CFStringGetCString(uid, text, sizeof text, kCFStringEncodingUTF8))
                for (const auto& d : devices())
                    if (d->uid() == text)
                        found = d->id();
            // The answer goes to the buffer the record points to; the record itself stays as the
            // caller filled it.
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
        return copyStringOut(d->name(), ioSize, out);
    case kAudioDevicePropertyDeviceUID:
        return copyStringOut(d->uid(), ioSize, out);
    case kAudioDevicePropertyChannelNameCFString:
        return copyStringOut(d->channelName(input, a->mElement), ioSize, out);
    case kAudioDevicePropertyDeviceName: {
        const std::string n = d->name();
        // Must come before the subtraction below, since 0 - 1 in an unsigned 32-bit number would
        // wrap to 4294967295 and lift the limit on the copy.
        if (*ioSize == 0)
            return kAudioHardwareBadPropertySizeError;
        // Unlike the other values, a name that does not fit is cut and not refused. A name of 12
        // bytes in a buffer of 8 gives 7 bytes and the NUL, and 8 is reported as the size.
        const UInt32 count = std::min<UInt32>(*ioSize - 1, UInt32(n.size()));
        std::memcpy(out, n.data(), count);
        static_cast<char*>(out)[count] = '\0';
        *ioSize = count + 1;
        return noErr;
    }
    case kAudioDevicePropertyDeviceIsAlive:
        return copyOut(UInt32(d->alive()), ioSize, out);
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
        return copyOut(UInt32(d->running()), ioSize, out);
    case kAudioDevicePropertyBufferFrameSize:
        return copyOut(d->bufferFrameSize(), ioSize, out);
    case kAudioDevicePropertyUsesVariableBufferFrameSizes:
        return copyOut(UInt32(0), ioSize, out);
    case kAudioDevicePropertyLatency:
        return copyOut(d->latencyFrames(input), ioSize, out);
    case kAudioDevicePropertyBufferFrameSizeRange:
        return copyOut(d->bufferFrameSizeRange(), ioSize, out);
    case kAudioDevicePropertyNominalSampleRate:
    // The actual rate is answered with the same figure as the nominal one; no measured rate is
    // kept apart.
    case kAudioDevicePropertyActualSampleRate:
        return copyOut(d->sampleRate(), ioSize, out);
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        const std::vector<AudioValueRange> rates = d->availableSampleRates();
        return copyPropertyArrayOut(rates.data(), rates.size(), ioSize, out);
    }
    case kAudioDevicePropertyStreamFormat:
        // If the device reports an error for its format, that error is passed on in place of a
        // description. The size query does not look at this status, so it can succeed where this
        // call fails.
        if (const OSStatus s = d->formatReadStatus(); s != noErr)
            return s;
        return copyOut(deviceFormat(*d, input), ioSize, out);
    case kAudioStreamPropertyPhysicalFormat:
        if (const OSStatus s = d->formatReadStatus(); s != noErr)
            return s;
        return copyOut(physicalFormat(*d, input), ioSize, out);
    case kAudioDevicePropertyStreams: {
        std::vector<AudioStreamID> ids;
        // Builds the ids that streamAddress takes apart: for device 5, 0x501 is the input and
        // 0x502 the output. A side without channels gives an empty list.
        if (d->channels(input))
            ids.push_back((d->id() << 8) | (input ? 1 : 2));
        return copyPropertyArrayOut(ids.data(), ids.size(), ioSize, out);
    }
    case kAudioStreamPropertyDirection:
        // Input is 1 and output 0, which differs from the 1 and 2 in the low byte of a stream id.
        return copyOut(UInt32(input ? 1 : 0), ioSize, out);
    case kAudioDevicePropertyStreamConfiguration: {
        // The list is written straight into the caller's buffer, not through copyOut, so the size
        // has to be checked by hand first.
        if (*ioSize < size)
            return kAudioHardwareBadPropertySizeError;
        auto* list = static_cast<AudioBufferList*>(out);
        // Describes the layout only: each buffer has one channel, no bytes and no data pointer. A
        // side with four channels gives four such entries, one without channels gives a count of
        // zero.
        list->mNumberBuffers = d->channels(input);
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
            list->mBuffers[i] = { 1, 0, nullptr };
        *ioSize = size;
        return noErr;
    }
    }
    return kAudioHardwareUnknownPropertyError;
}

// Each value must have exactly the size of its type, is applied first and announced afterwards, so
// a listener that reads it back sees the new one. A refused change returns the error and notifies
// nobody.
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* a, UInt32,
    const void*, UInt32 size, const void* data)
{
    if (!a || !data)
        return kAudioHardwareIllegalOperationError;
    if (object == kAudioObjectSystemObject) {
        // Listeners run on this loop's thread from now on.
        if (a->mSelector == kAudioHardwarePropertyRunLoop) {
            if (size != sizeof(CFRunLoopRef))
                return kAudioHardwareBadPropertySizeError;
            CFRunLoopRef loop;
            std::memcpy(&loop, data, sizeof loop);
            setListenerRunLoop(loop);
            return noErr;
        }
        // The default system output can be read but not set on its own, as it follows the default
        // output.
        if (a->mSelector != kAudioHardwarePropertyDefaultOutputDevice
            && a->mSelector != kAudioHardwarePropertyDefaultInputDevice)
            return kAudioHardwareUnknownPropertyError;
        if (size != sizeof(AudioDeviceID))
            return kAudioHardwareBadPropertySizeError;
        AudioDeviceID id;
        std::memcpy(&id, data, sizeof id);
        auto d = findDevice(id);
        const bool input = a->mSelector == kAudioHardwarePropertyDefaultInputDevice;
        // A default device needs channels on the side it is chosen for, so one with outputs only
        // cannot become the default input.
        if (!d || d->channels(input) == 0)
            return kAudioHardwareBadDeviceError;
        setDefaultDevice(input, id);
        // Only the output choice is stored. If storing fails, the new default still holds and the
        // caller gets noErr; the message is the one trace of it.
        if (!input && !rememberOutputDevice(*d))
            std::fprintf(stderr, "the output device choice could not be stored\n");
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
        // Setting the current size again succeeds without touching the device or waking listeners.
        // The default devices above have no such shortcut and are announced every time.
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
        notifyProperty(object, a->mSelector);
        // The rate is a field of the stream format, as deviceFormat shows, so a new rate also
        // changes the format and listeners to that property are told too.
        notifyProperty(object, kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput);
        return noErr;
    }
    default: {
        // Tells two refusals apart: a property the object has but which cannot be set is an
        // illegal operation, one it lacks is unknown. The size itself is not needed.
        UInt32 ignored = 0;
        if (propertySize(object, *a, ignored) == noErr)
            return kAudioHardwareIllegalOperationError;
        return kAudioHardwareUnknownPropertyError;
    }
    }
}

} // extern "C"
