#pragma once
// Several surfaces side by side presented as one wide surface: the members' strips laid out one
// after the other over the host's tracks, every host operation passed to every member, and each
// member talking to the aggregate's one client through its own adapter. Host thread; the
// aggregate takes no lock of its own.

#include "QZDeviceBase.h"

#include <vector>

namespace QZControlSurface
{

class AggregateDevice;

// A member's client: forwards to the aggregate's current client, track numbers unchanged.
class AggregateClientAdapter : public Client
{
public:
    explicit AggregateClientAdapter(AggregateDevice* aggregate);
    ~AggregateClientAdapter() override;

    float PanToKnob(float pan) override;
    float KnobToPan(float knob) override;
    float LevelToFader(float level) override;
    float FaderToLevel(float fader) override;
    float LevelToLinearGain(float level) override;
    float LinearGainToLevel(float gain) override;
    float ClientParamToSurfaceParam(SurroundParameter parameter, float value) override;
    float SurfaceParamToClientParam(SurroundParameter parameter, float value) override;
    float GetMasterLevel() override;
    void SetMasterLevel(float level) override;
    std::uint32_t CountTracks() override;
    bool GetTrackLabel(TrackIndex track, char* buffer, int capacity) override;
    bool GetTrackUID(TrackIndex track, char* buffer, int capacity) override;
    float GetTrackLevel(TrackIndex track) override;
    void SetTrackLevel(TrackIndex track, float level) override;
    float GetTrackPan(TrackIndex track) override;
    void SetTrackPan(TrackIndex track, float pan) override;
    void GetTrackPanXY(TrackIndex track, float& x, float& y) override;
    void SetTrackPanXY(TrackIndex track, float x, float y) override;
    float GetTrackSurroundParam(TrackIndex track, SurroundParameter parameter) override;
    void SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value) override;
    bool GetTrackMute(TrackIndex track) override;
    void SetTrackMute(TrackIndex track, bool on) override;
    bool GetTrackSolo(TrackIndex track) override;
    void SetTrackSolo(TrackIndex track, bool on) override;
    bool GetTrackRecordArm(TrackIndex track) override;
    void SetTrackRecordArm(TrackIndex track, bool on) override;
    bool GetTrackSelect(TrackIndex track) override;
    void SetTrackSelect(TrackIndex track, bool on) override;
    void HandleRecord() override;
    void HandlePlay() override;
    void HandlePause() override;
    void HandleStop() override;
    void HandleFastForward() override;
    void HandleRewind() override;
    void HandleScrubOnce(ScrubParameter parameter, bool forward) override;
    using Client::HandleScrubOnce;
    bool ShouldDeferReceivedEvents() override;
    void DeferredEventsPending() override;
    void HandleButton(DeviceButton button, bool pressed) override;
    void HandleTrackButton(TrackIndex track, TrackButton button, bool pressed) override;
    void HandleMasterTouch(bool touched) override;
    void HandleTrackTouch(TrackIndex track, bool touched) override;
    bool SupportsSurroundParam(SurroundParameter parameter) override;
    bool SupportsScrubParam(ScrubParameter parameter) override;
    bool SupportsRecordArmLight() override;
    bool SupportsTrackSelectLight() override;
    bool SupportsTrackUIDs() override;
    std::uint32_t GetControlSurfaceData(void*& data) override;
    void SetControlSurfaceData(const void* data, unsigned size) override;

private:
    Client& Target() const;
    AggregateDevice* mAggregate;
};

class AggregateDevice : public GenericDevice
{
public:
    AggregateDevice();
    // Every member gets the default client back first; owned members are deleted in order.
    ~AggregateDevice() override;

    // Once, right after construction: adopts the devices in order, each with its adapter and its
    // bank offset at its position.
    void Connect(Device** devices, unsigned long count, bool ownsMembers);

    void RefreshTracks(bool full) override;
    // Also re-sets every member's adapter, so each member asks the new client whether to defer,
    // then refreshes fully.
    void SetClient(Client* client, bool ownsClient) override;
    void ReceiveDeferredEvents() override;
    void SuspendTracks() override;
    void ResumeTracks() override;
    void SetMasterLevel(float level) override;
    void SetTrackLevel(TrackIndex track, float level) override;
    void SetTrackPan(TrackIndex track, float pan) override;
    void SetTrackPanXY(TrackIndex track, float x, float y) override;
    void SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value) override;
    void SetTrackMute(TrackIndex track, bool on) override;
    void SetTrackSolo(TrackIndex track, bool on) override;
    void SetTrackRecordArm(TrackIndex track, bool on) override;
    void SetTrackSelect(TrackIndex track, bool on) override;
    void SetTrackLabel(TrackIndex track, const char* text) override;
    void SetRecord(bool on) override;
    void SetPlay(bool on) override;
    void SetPause(bool on) override;
    void SetStop(bool on) override;
    void SetFastForward(bool on) override;
    void SetRewind(bool on) override;
    bool SupportsTrackLabels() override;
    std::uint32_t SupportedTrackCount() override;
    void SetBankTrackOffset(unsigned offset) override;
    std::uint32_t GetBankTrackOffset() override;
    bool CanShowTimecode() override;
    void ShowTimecode(
        std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames) override;
    void Reset() override;

    const std::vector<Device*>& Members() const { return mMembers; }

    // One operation of Device on every member, in member order.
    void ApplyToDevices(void (Device::*operation)());
    void ApplyToDevices(void (Device::*operation)(bool), bool value);
    void ApplyToDevices(void (Device::*operation)(float), float value);
    void ApplyToDevices(void (Device::*operation)(TrackIndex, bool), TrackIndex track, bool value);
    void ApplyToDevices(void (Device::*operation)(TrackIndex, float), TrackIndex track, float value);
    void ApplyToDevices(
        void (Device::*operation)(TrackIndex, float, float), TrackIndex track, float x, float y);
    void ApplyToDevices(void (Device::*operation)(TrackIndex, SurroundParameter, float), TrackIndex track,
        SurroundParameter parameter, float value);
    void ApplyToDevices(
        void (Device::*operation)(TrackIndex, const char*), TrackIndex track, const char* text);

private:
    std::vector<Device*> mMembers;
    bool mOwnsMembers = false;
    bool mSupportsTrackLabels = false;
    bool mCanShowTimecode = false;
    std::uint32_t mStripCount = 0;
    std::vector<AggregateClientAdapter*> mAdapters;
};

} // namespace QZControlSurface
