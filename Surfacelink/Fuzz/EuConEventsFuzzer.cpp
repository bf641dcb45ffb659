// What an EuCon surface does, as the library reports it, turned into host calls. Every call names
// a track the host has (or the master's all-ones index for the master's mute), buttons, surround
// and wheel parameters are known ones, nothing is read outside what the library passed, and the
// surface's data reaches the host whole. Input: a flags byte (bit 0 defer, bit 1 surround parameters, bit 2
// record-arm and select lights, bit 3 track UIDs), a track count byte (low 4 bits), then events of
// 12 bytes (processor: 0 transport, 1 key commands, 2 edit controller, 3 master strip, 4 and up a
// track strip; control id, cell index, primitive index, value index (2), value (float, 4), wheel
// step (2)); what is left after the last whole event is the surface's data, offered once.

#include "FakeEuConControl.h"
#include "QZEuConPresence.h"
#include "QZEuConProcessors.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using namespace QZControlSurface;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class CheckingClient : public DefaultClient
{
public:
    std::uint32_t tracks = 0;
    bool defer = false, surround = false, lights = false, uids = false;
    std::string expectedData;
    bool dataSeen = false;

    std::uint32_t CountTracks() override { return tracks; }
    bool GetTrackUID(TrackIndex track, char* buffer, int capacity) override
    {
        // Every third track repeats an earlier UID, every fifth has none.
        if (track % 5 == 4)
            return false;
        std::snprintf(buffer, std::size_t(capacity), "uid-%u", track % 3 == 2 ? track / 2 : track);
        return true;
    }
    bool ShouldDeferReceivedEvents() override { return defer; }
    bool SupportsSurroundParam(SurroundParameter) override { return surround; }
    bool SupportsRecordArmLight() override { return lights; }
    bool SupportsTrackSelectLight() override { return lights; }
    bool SupportsTrackUIDs() override { return uids; }
    void SetTrackLevel(TrackIndex track, float) override { check(track < tracks); }
    void SetTrackPan(TrackIndex track, float) override { check(track < tracks); }
    void SetTrackPanXY(TrackIndex track, float, float) override { check(track < tracks); }
    void SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float) override
    {
        check(track < tracks && parameter >= SurroundRotation && parameter <= SurroundLFEBalance);
    }
    void SetTrackMute(TrackIndex track, bool) override { check(track < tracks || track == 0xFFFFFFFFu); }
    void SetTrackSolo(TrackIndex track, bool) override { check(track < tracks); }
    void SetTrackRecordArm(TrackIndex track, bool) override { check(lights && track < tracks); }
    void SetTrackSelect(TrackIndex track, bool) override { check(lights && track < tracks); }
    void HandleTrackTouch(TrackIndex track, bool) override { check(track < tracks); }
    void HandleTrackButton(TrackIndex track, TrackButton button, bool) override
    {
        check(!lights && track < tracks && button == TrackButtonRecordArm);
    }
    void HandleButton(DeviceButton button, bool pressed) override
    {
        check(pressed && button >= 7 && button <= 35);
    }
    void HandleScrubOnce(ScrubParameter parameter, bool) override
    {
        check(parameter >= ScrubWheel && parameter <= ScrubZoomVertical);
    }
    void SetControlSurfaceData(const void* data, unsigned size) override
    {
        check(
            size == expectedData.size() && (size == 0 || std::memcmp(data, expectedData.data(), size) == 0));
        dataSeen = true;
    }
};

const FakeEuConControl* fake()
{
    static const FakeEuConControl* const control = []() -> const FakeEuConControl* {
        setenv("LOOPWRIGHT_EUCON_LIBRARY", LW_FAKE_EUCON_LIBRARY, 1);
        void* handle = dlopen(LW_FAKE_EUCON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        auto entry
            = handle ? reinterpret_cast<FakeEuConControlEntry>(dlsym(handle, "LWFakeEuConControl")) : nullptr;
        return entry && IsEuconPresent() ? entry() : nullptr;
    }();
    return control;
}

constexpr std::size_t kEventSize = 12;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FakeEuConControl* control = fake();
    check(control != nullptr);
    if (size < 2)
        return 0;
    CheckingClient client;
    client.defer = data[0] & 1;
    client.surround = data[0] & 2;
    client.lights = data[0] & 4;
    client.uids = data[0] & 8;
    client.tracks = data[1] & 0x0F;
    data += 2, size -= 2;
    {
        EuConDevice device;
        device.SetClient(&client, false);
        device.RefreshTracks(true);
        check(device.TrackStrips().size() <= client.tracks);

        const LWEuConOperations& ops = *EuConOperations();
        LWEuObject* holder = ops.newControl(LWEuFader);
        LWEuObject* primitive = ops.primitive(holder, 0);
        ops.initializeValueTable(primitive, 1, 2);
        for (; size >= kEventSize; data += kEventSize, size -= kEventSize) {
            EuProcessor* target = nullptr;
            switch (data[0]) {
            case 0:
                target = device.Transport();
                break;
            case 1:
                target = device.Command();
                break;
            case 2:
                target = device.EditController();
                break;
            case 3:
                target = device.MasterStrip();
                break;
            default:
                if (std::size_t(data[0] - 4) < device.TrackStrips().size())
                    target = device.TrackStrips()[std::size_t(data[0] - 4)];
                break;
            }
            std::uint16_t index = 0;
            float value = 0.0f;
            std::int16_t step = 0;
            std::memcpy(&index, data + 4, sizeof index);
            std::memcpy(&value, data + 6, sizeof value);
            std::memcpy(&step, data + 10, sizeof step);
            ops.loadValueTableInterpolated(primitive, double(value), double(value), 2);
            std::int32_t words[2] = { 0, step };
            if (target)
                target->OnPrimitiveCallback(43, 0, data[1], data[2], data[3], primitive, index, words);
            control->takeCalls();
        }
        device.ReceiveDeferredEvents();
        ops.deleteControl(holder);

        client.expectedData.assign(reinterpret_cast<const char*>(data), size);
        // The stand-in hands out text: its data ends at the first zero.
        client.expectedData = client.expectedData.c_str();
        control->setSurfaceData(client.expectedData.c_str(), 0);
        control->deliverNodeEvent(device.Node()->Handle(), 26, nullptr);
        check(client.dataSeen);
        check(control->outstandingArrays() == 0);
    }
    control->takeCalls();
    return 0;
}
