// What a Mackie Control family surface sends, decoded into host calls. Every call names one of the
// unit's 8 strips, a known button and a level or pan in range, and nothing is read outside the
// message. Input: a flags byte (bit 0: the host has record-arm lights), then the message run the
// decoder is handed whole, from a block of exactly its size.

#include "QZMackieControl.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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
    bool recordArmLight = false;
    bool SupportsRecordArmLight() override { return recordArmLight; }
    void SetTrackLevel(TrackIndex track, float level) override
    {
        check(track < 8 && level >= 0.0f && level < 3.2f);
    }
    void SetMasterLevel(float level) override { check(level >= 0.0f && level < 3.2f); }
    void SetTrackPan(TrackIndex track, float pan) override { check(track < 8 && pan >= 0.0f && pan <= 1.0f); }
    void SetTrackMute(TrackIndex track, bool) override { check(track < 8); }
    void SetTrackSolo(TrackIndex track, bool) override { check(track < 8); }
    void SetTrackRecordArm(TrackIndex track, bool) override { check(recordArmLight && track < 8); }
    void HandleTrackButton(TrackIndex track, TrackButton button, bool) override
    {
        check(track < 8 && button >= TrackButtonSelect && button <= TrackButtonKnobPush);
        check(button != TrackButtonRecordArm || !recordArmLight);
    }
    void HandleTrackTouch(TrackIndex track, bool) override { check(track < 8); }
    void HandleButton(DeviceButton button, bool) override { check(button >= 1 && button <= 34); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size - 1 > 0xFFFF)
        return 0;
    CheckingClient client;
    client.recordArmLight = data[0] & 1;
    Devices::MackieControl device(Devices::MackieControl::kMackieControlID);
    device.SetClient(&client, false);
    const std::size_t length = size - 1;
    std::unique_ptr<Byte[]> exact(new Byte[length ? length : 1]);
    if (length)
        std::memcpy(exact.get(), data + 1, length);
    device.HandleCompleteMessage(static_cast<std::uint16_t>(length), exact.get());
    device.SetClient(nullptr, false);
    return 0;
}
