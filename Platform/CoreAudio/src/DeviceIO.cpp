// I/O procedures on a device: created, started and stopped by id; the device's current time.

#include <CoreAudio/AudioHardware.h>

#include "DeviceRegistry.h"

using namespace coreaudio;

extern "C" {

OSStatus AudioDeviceCreateIOProcID(
    AudioObjectID device, AudioDeviceIOProc proc, void* client, AudioDeviceIOProcID* outID)
{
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
    // A procedure stopping its own device: the registry's lookup locks and copies.
    if (Device* cycling = Device::inCycleOnThisThread(); cycling && cycling->id() == device)
        return cycling->stopIOProc(id);
    auto d = findDevice(device);
    return d ? d->stopIOProc(id) : OSStatus(kAudioHardwareBadDeviceError);
}

OSStatus AudioDeviceGetCurrentTime(AudioObjectID device, AudioTimeStamp* out)
{
    auto d = findDevice(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (!out)
        return kAudioHardwareIllegalOperationError;
    return d->currentTime(*out);
}

} // extern "C"
