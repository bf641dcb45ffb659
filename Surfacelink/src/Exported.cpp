// The library's entry points. Plain symbol names (src/exports.map).

#include "QZAggregateDevice.h"
#include "QZDeviceRegistrar.h"
#include "QZEuConDevice.h"
#include "QZMIDIDevice.h"

#include <limits>
#include <vector>

using namespace QZControlSurface;

namespace
{

// A unique ID the caller gave as a long; one outside the 32-bit range names nothing.
bool asUniqueID(long value, MIDIUniqueID& id)
{
    // Where long has 64 bits, 2147483648 is refused here; a plain cast could turn it into
    // -2147483648, which might be some other endpoint's ID. On refusal the output is left
    // untouched.
    if (value < std::numeric_limits<MIDIUniqueID>::min() || value > std::numeric_limits<MIDIUniqueID>::max())
        return false;
    id = static_cast<MIDIUniqueID>(value);
    return true;
}

// Both IDs must fit before any lookup starts, so one bad ID is enough for null.
Device* createMIDI(const char* typeName, long input, long output)
{
    MIDIUniqueID in = 0, out = 0;
    if (!asUniqueID(input, in) || !asUniqueID(output, out))
        return nullptr;
    return MIDIDeviceRegistrar::CreateSpecificTargetted(typeName, in, out);
}

} // namespace

extern "C" {

// MIDI is tried first, then EuCon by type name alone, so IDs that match no endpoint do not stop an
// EuCon surface. The client is passed as not owned: the caller keeps it alive until the device is
// detached.
__attribute__((visibility("default"))) Device* QZControlSurfaceAttach(
    Client* client, const char* typeName, long inputUniqueID, long outputUniqueID)
{
    Device* device = createMIDI(typeName, inputUniqueID, outputUniqueID);
    if (!device)
        device = EuConDeviceRegistrar::CreateSpecificTargetted(typeName);
    if (device)
        device->SetClient(client, false);
    return device;
}

__attribute__((visibility("default"))) Device* QZControlSurfaceAttachDefault(Client* client)
{
    Device* device = DeviceRegistrar::CreateDefault();
    if (device)
        device->SetClient(client, false);
    return device;
}

// All or nothing: the caller gets an aggregate of every requested device, or null with none left
// behind.
__attribute__((visibility("default"))) Device* QZControlSurfaceAttachAggregate(Client* client,
    unsigned long count, const char* const typeNames[], const long inputUniqueIDs[],
    const long outputUniqueIDs[])
{
    // With a count of 0 the arrays may be null, and the result is an aggregate without devices.
    if (count > 0 && (!typeNames || !inputUniqueIDs || !outputUniqueIDs))
        return nullptr;
    std::vector<Device*> devices;
    for (unsigned long i = 0; i < count; ++i) {
        // The loop stops at the first failure, which leaves the vector short. With three entries
        // and the second failing, it holds one device; 1 < 3, so that one is deleted and null is
        // returned.
        Device* device = createMIDI(typeNames[i], inputUniqueIDs[i], outputUniqueIDs[i]);
        if (!device)
            break;
        devices.push_back(device);
    }
    // An EuCon surface attaches only as the single entry of a configuration.
    if (count == 1 && devices.empty())
        if (Device* device = EuConDeviceRegistrar::CreateSpecificTargetted(typeNames[0]))
            devices.push_back(device);
    if (devices.size() < count) {
        for (Device* device : devices)
            delete device;
        return nullptr;
    }
    auto* aggregate = new AggregateDevice;
    aggregate->Connect(devices.data(), devices.size(), true);
    aggregate->SetClient(client, false);
    return aggregate;
}

__attribute__((visibility("default"))) void QZControlSurfaceDetach(Device* device)
{
    if (!device)
        return;
    // Reset comes before the delete, while the device is still whole.
    device->Reset();
    delete device;
}

__attribute__((visibility("default"))) void QZControlSurfaceUpdate(Device* device)
{
    if (device)
        device->RefreshTracks(true);
}

__attribute__((visibility("default"))) void QZControlSurfaceSuspend(Device* device)
{
    if (device)
        device->SuspendTracks();
}

__attribute__((visibility("default"))) void QZControlSurfaceResume(Device* device)
{
    if (device)
        device->ResumeTracks();
}
}
