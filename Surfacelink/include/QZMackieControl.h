#pragma once
// The Mackie Control family of MIDI surfaces: one device class for the four models, decoding the
// surface's switches, faders, knobs, touch sensors and jog wheel and encoding the host's lights,
// motor faders, knob rings, strip labels, bank and timecode digits; the Cadentia models, which
// accept a host only after a host-connection exchange; and the four self-registering factories.
//
// Every unit has 8 strips; the two main models also show timecode. Positions run 0.0 to 1.0.

#include "QZMIDIDevice.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace QZControlSurface::Devices
{

// The surface's host-authentication function: four challenge bytes in, four 7-bit response bytes
// out. The surface computes the same function to check the host's answer.
using HostAuthenticationFunction = void (*)(const Byte challenge[4], Byte response[4]);
// Ours, until the surface's own is installed; a real unit refuses it.
void PlaceholderHostAuthentication(const Byte challenge[4], Byte response[4]);
// The function later exchanges use (null: the placeholder); answers the one it replaces.
HostAuthenticationFunction InstallHostAuthentication(HostAuthenticationFunction function);
HostAuthenticationFunction CurrentHostAuthentication();

class MackieControl : public MIDIDevice
{
public:
    static constexpr std::uint8_t kCadentiaControlID = 0x10;
    static constexpr std::uint8_t kCadentiaControlXTID = 0x11;
    static constexpr std::uint8_t kMackieControlID = 0x14;
    static constexpr std::uint8_t kMackieControlXTID = 0x15;

    // Characters of one strip's label.
    static constexpr unsigned TRACK_LABEL_WIDTH = 6;
    // What clears one half of the display: 55 spaces.
    static const char CLEAR_LINE[56];
    // The buttons of the switches that are neither strip nor transport switches, by note number.
    static const std::array<DeviceButton, 128> SWITCH_TO_BUTTON_MAP;

    explicit MackieControl(std::uint8_t deviceID);
    // Disconnects the input first, so no packet is decoded while the device goes.
    ~MackieControl() override;

    bool SupportsTrackLabels() override;
    std::uint32_t SupportedTrackCount() override;
    bool CanShowTimecode() override;
    // Sends at once, with whatever was queued before.
    void ShowTimecode(
        std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames) override;
    bool CanRepresentLinearGain() override;
    float LinearGainToFader(float gain) override;
    float FaderToLinearGain(float fader) override;

    // The fader law, piecewise linear: 0 dB is 0.76, +10 dB is 1.0, -144 dB is 0.01. Below
    // -144 dB (or not a number) the position is 0.0; below 0.01 the level is minus infinity.
    static float DecibelsToFader(float decibels);
    static float FaderToDecibels(float fader);

    std::uint8_t DeviceID() const { return mDeviceID.load(std::memory_order_acquire); }

    // Thread of the packet list. One whole message; a status whose message would run past its end
    // is skipped.
    using MIDIReceiver::HandleCompleteMessage;
    void HandleCompleteMessage(std::uint16_t length, const Byte* bytes) override;

    void UpdateTrackBankOffset(unsigned offset) override;
    void ClearTrackLabelDisplay() override;
    void UpdateTrackLabel(std::uint32_t strip, const char* text) override;

protected:
    using MIDIDevice::UpdateFastForward;
    using MIDIDevice::UpdateLabel;
    using MIDIDevice::UpdateLevel;
    using MIDIDevice::UpdateMasterLevel;
    using MIDIDevice::UpdateMute;
    using MIDIDevice::UpdatePan;
    using MIDIDevice::UpdatePause;
    using MIDIDevice::UpdatePlay;
    using MIDIDevice::UpdateRecord;
    using MIDIDevice::UpdateRecordArm;
    using MIDIDevice::UpdateRewind;
    using MIDIDevice::UpdateSelect;
    using MIDIDevice::UpdateSolo;
    using MIDIDevice::UpdateStop;

    void UpdatePanXY(std::uint32_t strip, float xKnob, float yKnob) override;
    void UpdateSurroundParam(std::uint32_t strip, SurroundParameter parameter, float value) override;

    void UpdateMute(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateSolo(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateRecordArm(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateSelect(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateLabel(std::uint32_t strip, const char* text, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateLevel(std::uint32_t strip, float fader, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdatePan(std::uint32_t strip, float knob, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateMasterLevel(float fader, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateRecord(bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdatePlay(bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdatePause(bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateStop(bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateFastForward(bool on, QZMIDIUtilities::MIDIEventList& events) override;
    void UpdateRewind(bool on, QZMIDIUtilities::MIDIEventList& events) override;

    void SetDeviceID(std::uint8_t id) { mDeviceID.store(id, std::memory_order_release); }

private:
    void DecodeNote(Byte note, bool pressed);
    void QueueLabel(std::uint32_t strip, const char* text, QZMIDIUtilities::MIDIEventList& events);

    std::atomic<std::uint8_t> mDeviceID;
};

// A Mackie Control that first runs the host-connection exchange: the host asks both models, the
// surface answers with a challenge, the host responds, the surface confirms or refuses. Four
// attempts of at most 250 ms each.
class CadentiaControl : public MackieControl
{
public:
    static constexpr int kAttempts = 4;
    static constexpr std::int64_t kAttemptNanos = 250'000'000;

    explicit CadentiaControl(std::uint8_t deviceID);
    ~CadentiaControl() override;

    bool CanShowTimecode() override;
    // The exchange, on the attaching thread; true when the surface confirmed.
    bool Initialize() override;
    // During the exchange every message goes to it and none is decoded.
    void HandleCompleteMessage(std::uint16_t length, const Byte* bytes) override;
    using MackieControl::HandleCompleteMessage;

    bool Confirmed();

private:
    bool HandleExchangeMessage(std::uint16_t length, const Byte* bytes, Byte* response);
    void SendNow(std::uint32_t length, const Byte* bytes);

    Synchronizable mExchangeLock;
    bool mInProgress = false;
    bool mConfirmed = false;
    // The surface confirmed or refused since the attempt began.
    bool mAnswered = false;
};

class MackieFamilyFactory : public MIDIDeviceFactory
{
public:
    bool LooksLikeDevice(MIDIObjectRef object) override;

protected:
    // manufacturers: null-terminated list of needles, any of which the manufacturer must contain.
    MackieFamilyFactory(const char* const* manufacturers, const char* model);

private:
    const char* const* mManufacturers;
    const char* mModel;
};

class CadentiaControlFactory : public MackieFamilyFactory
{
public:
    CadentiaControlFactory();
    const char* GetDeviceClassName() const override;
    Device* Create() override;
};

class CadentiaControlXTFactory : public MackieFamilyFactory
{
public:
    CadentiaControlXTFactory();
    const char* GetDeviceClassName() const override;
    Device* Create() override;
};

class MackieControlFactory : public MackieFamilyFactory
{
public:
    MackieControlFactory();
    const char* GetDeviceClassName() const override;
    Device* Create() override;
};

class MackieControlXTFactory : public MackieFamilyFactory
{
public:
    MackieControlXTFactory();
    const char* GetDeviceClassName() const override;
    Device* Create() override;
};

// Built when the library loads, in this order, each registering itself.
extern CadentiaControlFactory sCadentiaControlFactory;
extern CadentiaControlXTFactory sCadentiaControlXTFactory;
extern MackieControlFactory sMackieControlFactory;
extern MackieControlXTFactory sMackieControlXTFactory;

} // namespace QZControlSurface::Devices
