/*
 * Supplies the fallback behaviour for both ends of a surface connection. A client derived from
 * Client overrides just what it supports; the rest maps values unchanged, reports empty or zero,
 * or ignores the call. DefaultClient goes further and answers everything neutrally, and
 * TheDefaultClient shares one instance that can stand in where no host is present. Attach and
 * Detach keep the back pointer to the device and call hooks on either side of the change.
 */
#include "QZDeviceBase.h"

#include <cstring>

namespace QZControlSurface
{

Client::Client()
    : mAttachedDevice(nullptr)
{
}
Client::~Client() = default;

// Hooks for derived clients, called by Attach and Detach below. Their place around the pointer
// change decides what GetTrack-style code in them can rely on.
void Client::Attaching() { }
void Client::Attached() { }
void Client::Detaching() { }
void Client::Detached() { }

// The conversions default to identity, which suits a client whose values already use the surface's
// scale. Override them in pairs that undo each other: DeviceBase converts a received fader to a
// level and back again to echo it.
float Client::PanToKnob(float pan)
{
    return pan;
}
float Client::KnobToPan(float knob)
{
    return knob;
}
float Client::LevelToFader(float level)
{
    return level;
}
float Client::FaderToLevel(float fader)
{
    return fader;
}
float Client::LevelToLinearGain(float level)
{
    return level;
}
float Client::LinearGainToLevel(float gain)
{
    return gain;
}
float Client::ClientParamToSurfaceParam(SurroundParameter, float value)
{
    return value;
}
float Client::SurfaceParamToClientParam(SurroundParameter, float value)
{
    return value;
}

// Gives an empty string and the answer "no text" in one step. A null buffer or a capacity of zero
// or less is left untouched, so no byte is written without room for it.
static bool emptyText(char* buffer, int capacity)
{
    if (buffer && capacity > 0)
        buffer[0] = '\0';
    return false;
}

bool Client::GetTrackLabel(TrackIndex, char* buffer, int capacity)
{
    return emptyText(buffer, capacity);
}
bool Client::GetTrackUID(TrackIndex, char* buffer, int capacity)
{
    return emptyText(buffer, capacity);
}

void Client::GetTrackPanXY(TrackIndex, float& x, float& y)
{
    x = 0.0f;
    y = 0.0f;
}
void Client::SetTrackPanXY(TrackIndex, float, float) { }
float Client::GetTrackSurroundParam(TrackIndex, SurroundParameter)
{
    return 0.0f;
}
void Client::SetTrackSurroundParam(TrackIndex, SurroundParameter, float) { }
bool Client::GetTrackRecordArm(TrackIndex)
{
    return false;
}
void Client::SetTrackRecordArm(TrackIndex, bool) { }
bool Client::GetTrackSelect(TrackIndex)
{
    return false;
}
void Client::SetTrackSelect(TrackIndex, bool) { }
void Client::HandleRecord() { }
void Client::HandleScrubOnce(bool) { }
// Lets a client that knows only the wheel override the simpler form. Any other parameter is
// dropped, in agreement with SupportsScrubParam below.
void Client::HandleScrubOnce(ScrubParameter parameter, bool forward)
{
    if (parameter == ScrubWheel)
        HandleScrubOnce(forward);
}
bool Client::ShouldDeferReceivedEvents()
{
    return false;
}
void Client::DeferredEventsPending() { }
bool Client::SupportsSurroundParam(SurroundParameter)
{
    return false;
}
bool Client::SupportsScrubParam(ScrubParameter parameter)
{
    return parameter == ScrubWheel;
}
bool Client::SupportsRecordArmLight()
{
    return false;
}
bool Client::SupportsTrackSelectLight()
{
    return false;
}
bool Client::SupportsTrackUIDs()
{
    return false;
}
std::uint32_t Client::GetControlSurfaceData(void*&)
{
    return 0;
}
void Client::SetControlSurfaceData(const void*, unsigned) { }

// Attaching still sees the previous device pointer, Attached the new one. An earlier device is
// simply replaced, without the detach hooks.
void Client::Attach(Device* device)
{
    Attaching();
    mAttachedDevice = device;
    Attached();
}

// The pointer is still set during Detaching, so last calls to the device belong there; by the time
// Detached runs it is null.
void Client::Detach()
{
    Detaching();
    mAttachedDevice = nullptr;
    Detached();
}

// ---- DefaultClient

float DefaultClient::GetMasterLevel()
{
    return 0.0f;
}
void DefaultClient::SetMasterLevel(float) { }
std::uint32_t DefaultClient::CountTracks()
{
    // With no tracks, a DeviceBase refresh fills no strips and never gets to the per-track
    // getters.
    return 0;
}
float DefaultClient::GetTrackLevel(TrackIndex)
{
    return 0.0f;
}
void DefaultClient::SetTrackLevel(TrackIndex, float) { }
float DefaultClient::GetTrackPan(TrackIndex)
{
    return 0.0f;
}
void DefaultClient::SetTrackPan(TrackIndex, float) { }
// Leaves x and y as the caller set them, so a caller has to initialise both first, as DeviceBase
// does.
void DefaultClient::GetTrackPanXY(TrackIndex, float&, float&) { }
void DefaultClient::SetTrackPanXY(TrackIndex, float, float) { }
float DefaultClient::GetTrackSurroundParam(TrackIndex, SurroundParameter)
{
    return 0.0f;
}
void DefaultClient::SetTrackSurroundParam(TrackIndex, SurroundParameter, float) { }
bool DefaultClient::GetTrackMute(TrackIndex)
{
    return false;
}
void DefaultClient::SetTrackMute(TrackIndex, bool) { }
bool DefaultClient::GetTrackSolo(TrackIndex)
{
    return false;
}
void DefaultClient::SetTrackSolo(TrackIndex, bool) { }
bool DefaultClient::GetTrackRecordArm(TrackIndex)
{
    return false;
}
void DefaultClient::SetTrackRecordArm(TrackIndex, bool) { }
bool DefaultClient::GetTrackSelect(TrackIndex)
{
    return false;
}
void DefaultClient::SetTrackSelect(TrackIndex, bool) { }
void DefaultClient::HandleRecord() { }
void DefaultClient::HandlePlay() { }
void DefaultClient::HandlePause() { }
void DefaultClient::HandleStop() { }
void DefaultClient::HandleFastForward() { }
void DefaultClient::HandleRewind() { }
void DefaultClient::HandleScrubOnce(ScrubParameter, bool) { }
void DefaultClient::HandleButton(DeviceButton, bool) { }
void DefaultClient::HandleTrackButton(TrackIndex, TrackButton, bool) { }
void DefaultClient::HandleMasterTouch(bool) { }
void DefaultClient::HandleTrackTouch(TrackIndex, bool) { }
bool DefaultClient::SupportsSurroundParam(SurroundParameter)
{
    return false;
}
// Refuses even the wheel, which the base class accepts, to match the empty HandleScrubOnce above.
bool DefaultClient::SupportsScrubParam(ScrubParameter)
{
    return false;
}
bool DefaultClient::SupportsRecordArmLight()
{
    return false;
}
bool DefaultClient::SupportsTrackSelectLight()
{
    return false;
}
bool DefaultClient::SupportsTrackUIDs()
{
    return false;
}

DefaultClient& TheDefaultClient()
{
    // Built before the first device and never destroyed, so it outlives every device, static
    // ones included.
    static DefaultClient* const client = new DefaultClient;
    // Initialising a function-local static is thread-safe, so simultaneous first calls still build
    // one object. It is shared by all callers, who must not delete it.
    return *client;
}

// ---- Device defaults

Device::~Device() = default;
// Optional operations of a device: one without the matching display or light can leave them out.
void Device::SetTrackPanXY(TrackIndex, float, float) { }
void Device::SetTrackSurroundParam(TrackIndex, SurroundParameter, float) { }
void Device::SetTrackRecordArm(TrackIndex, bool) { }
void Device::SetTrackSelect(TrackIndex, bool) { }
void Device::SetTrackLabel(TrackIndex, const char*) { }

} // namespace QZControlSurface
