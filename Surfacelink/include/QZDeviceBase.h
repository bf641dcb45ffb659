#pragma once
// The shared implementation every surface builds on: client management, conversions and the
// suspension count (GenericDevice), and for surfaces with a row of channel strips the bank window,
// the Received operations (surface to client), the Update operations (host to surface), echo,
// batching, refresh and reset (DeviceBase).

#include "QZControlSurface.h"
#include "QZSynchronizable.h"

#include <atomic>
#include <cstdint>

namespace QZControlSurface
{

// The client a device talks to while the host has set none: zero, false, nothing.
class DefaultClient : public Client
{
public:
    float GetMasterLevel() override;
    void SetMasterLevel(float level) override;
    std::uint32_t CountTracks() override;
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
    void HandleButton(DeviceButton button, bool pressed) override;
    void HandleTrackButton(TrackIndex track, TrackButton button, bool pressed) override;
    void HandleMasterTouch(bool touched) override;
    void HandleTrackTouch(TrackIndex track, bool touched) override;
    bool SupportsSurroundParam(SurroundParameter parameter) override;
    bool SupportsScrubParam(ScrubParameter parameter) override;
    bool SupportsRecordArmLight() override;
    bool SupportsTrackSelectLight() override;
    bool SupportsTrackUIDs() override;
};

// The one default client of the library; never attached, never deleted by a device.
DefaultClient& TheDefaultClient();

class GenericDevice : public Device
{
public:
    GenericDevice();
    ~GenericDevice() override;

    void SetClient(Client* client, bool ownsClient) override;
    void SuspendTracks() override;
    void ResumeTracks() override;

    // A surface whose fader law is in decibels answers true and converts linear gain itself.
    virtual bool CanRepresentLinearGain();
    virtual float LinearGainToFader(float gain);
    virtual float FaderToLinearGain(float fader);

    // Through the current client; the fader and knob results are clamped to 0..1.
    float LevelToFader(float level);
    float FaderToLevel(float fader);
    float PanToKnob(float pan);
    float KnobToPan(float knob);
    float ClientParamToSurfaceParam(SurroundParameter parameter, float value);
    float SurfaceParamToClientParam(SurroundParameter parameter, float value);
    static float LinearGainToDecibels(float gain);
    static float DecibelsToLinearGain(float decibels);

    // Any thread: the receive threads read it while the host sets it.
    Client* GetClient() const { return mClient.load(std::memory_order_acquire); }
    bool OwnsClient() const { return mOwnsClient; }
    std::uint32_t SuspendCount() const { return mSuspendCount; }
    Synchronizable& DeviceLock() { return *mLock; }

    GenericDevice(const GenericDevice&) = delete;
    GenericDevice& operator=(const GenericDevice&) = delete;

protected:
    static float Clamp01(float value);
    // Detach, then Attach(this): the client hears of every refresh.
    void ReattachClient();

    std::atomic<Client*> mClient;
    bool mOwnsClient = false;
    std::uint32_t mSuspendCount = 0;
    Synchronizable* mLock;
};

class DeviceBase : public GenericDevice
{
public:
    DeviceBase();
    ~DeviceBase() override;

    // Host thread.
    void RefreshTracks(bool full) override;
    void SetClient(Client* client, bool ownsClient) override;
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
    // Updates the bank display at once; the strips follow at the next RefreshTracks.
    void SetBankTrackOffset(unsigned offset) override;
    std::uint32_t GetBankTrackOffset() override;
    bool CanShowTimecode() override;
    void ShowTimecode(
        std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames) override;
    void Reset() override;

    // By strip, without the window test.
    void DoUpdateMute(std::uint32_t strip, bool on);
    void DoUpdateSolo(std::uint32_t strip, bool on);
    void DoUpdateRecordArm(std::uint32_t strip, bool on);
    void DoUpdateSelect(std::uint32_t strip, bool on);
    void DoUpdateLabel(std::uint32_t strip, const char* text);
    void DoUpdateLevel(std::uint32_t strip, float level);
    void DoUpdatePan(std::uint32_t strip, float pan);
    void DoUpdatePanXY(std::uint32_t strip, float x, float y);
    void DoUpdateSurroundParam(std::uint32_t strip, SurroundParameter parameter, float value);
    void DoUpdateMasterLevel(float level);
    void DoUpdateRecord(bool on);
    void DoUpdatePlay(bool on);
    void DoUpdatePause(bool on);
    void DoUpdateStop(bool on);
    void DoUpdateFastForward(bool on);
    void DoUpdateRewind(bool on);
    void ClearTransport();

    // Surface to client, called by the surface's decoder on its input thread (or on the host's
    // thread for deferred events) with strip numbers. Under the device lock; dropped while
    // suspended. echo: also update the surface and transmit.
    void ReceivedButton(DeviceButton button, bool pressed);
    void ReceivedTrackButton(std::uint32_t strip, TrackButton button, bool pressed);
    void ReceivedTouch(std::uint32_t strip, bool touched);
    void ReceivedMasterTouch(bool touched);
    void ReceivedScrubOnce(ScrubParameter parameter, bool forward);
    void ReceivedMuteExplicit(std::uint32_t strip, bool on, bool echo);
    void ReceivedSoloExplicit(std::uint32_t strip, bool on, bool echo);
    void ReceivedRecordArmExplicit(std::uint32_t strip, bool on, bool echo);
    void ReceivedSelectExplicit(std::uint32_t strip, bool on, bool echo);
    void ReceivedMuteToggle(std::uint32_t strip, bool echo);
    void ReceivedSoloToggle(std::uint32_t strip, bool echo);
    void ReceivedRecordArmToggle(std::uint32_t strip, bool echo);
    void ReceivedSelectToggle(std::uint32_t strip, bool echo);
    void ReceivedLevel(std::uint32_t strip, float fader, bool echo);
    void ReceivedMasterLevel(float fader, bool echo);
    void ReceivedPan(std::uint32_t strip, float knob, bool echo);
    // delta: relative knob turns; one step moves the knob by 0.2875 of its travel.
    void ReceivedPanDelta(std::uint32_t strip, float delta, bool echo);
    // x and y in the host's pan units.
    void ReceivedPanXY(std::uint32_t strip, float x, float y, bool echo);
    void ReceivedPanXYDelta(std::uint32_t strip, float dx, float dy, bool echo);
    void ReceivedRecord(bool echo);
    void ReceivedPlay(bool echo);
    void ReceivedPause(bool echo);
    void ReceivedStop(bool echo);
    void ReceivedFastForward(bool echo);
    void ReceivedRewind(bool echo);
    // Passes the strip unchanged, without the lock or the suspension test.
    void ReceivedSurroundParam(std::uint32_t strip, SurroundParameter parameter, float value);

    std::uint32_t ShownStripCount() const { return mShownStripCount; }
    bool DefersReceivedEvents() const { return mDeferReceivedEvents.load(std::memory_order_acquire); }

    static constexpr float kKnobStep = 0.2875f;

protected:
    // Change the surface only; a concrete surface queues protocol messages for Transmit().
    virtual void UpdateMute(std::uint32_t strip, bool on) = 0;
    virtual void UpdateSolo(std::uint32_t strip, bool on) = 0;
    virtual void UpdateRecordArm(std::uint32_t strip, bool on);
    virtual void UpdateSelect(std::uint32_t strip, bool on);
    virtual void UpdateLabel(std::uint32_t strip, const char* text);
    virtual void UpdateLevel(std::uint32_t strip, float fader) = 0;
    virtual void UpdatePan(std::uint32_t strip, float knob) = 0;
    virtual void UpdatePanXY(std::uint32_t strip, float xKnob, float yKnob);
    virtual void UpdateSurroundParam(std::uint32_t strip, SurroundParameter parameter, float value);
    virtual void UpdateMasterLevel(float fader) = 0;
    virtual void UpdateRecord(bool on) = 0;
    virtual void UpdatePlay(bool on) = 0;
    virtual void UpdatePause(bool on) = 0;
    virtual void UpdateStop(bool on) = 0;
    virtual void UpdateFastForward(bool on) = 0;
    virtual void UpdateRewind(bool on) = 0;
    virtual void UpdateTrackBankOffset(unsigned offset) = 0;
    // Sends what the updates queued.
    virtual void Transmit() = 0;
    virtual void ClearTrackLabelDisplay();
    virtual void UpdateTrackLabel(std::uint32_t strip, const char* text);
    virtual void TracksRefreshing(unsigned stripCount);
    virtual void TracksRefreshed();
    virtual void ResetTrack(std::uint32_t strip);

    // The strip showing track; false when the track is outside the shown window.
    bool StripForTrack(TrackIndex track, std::uint32_t& strip) const;
    void TransmitUnlessBatching();

    std::uint32_t mBatchDepth = 0;
    std::uint32_t mShownStripCount = 0;
    std::uint32_t mBankOffset = 0;
    // Read on the receive thread, which may run before the host has set the client.
    std::atomic<bool> mDeferReceivedEvents { false };

private:
    void TransportLights(void (DeviceBase::*light)(bool), bool on);
    void ReceivedTransport(void (Client::*handle)(), void (DeviceBase::*light)(bool), bool echo);
};

} // namespace QZControlSurface
