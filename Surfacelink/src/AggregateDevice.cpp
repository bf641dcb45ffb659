/*
 * Makes several devices work as one wide surface. Connect lays the members side by side, giving
 * each a bank offset equal to the strips before it and an adapter as its client. Track and
 * transport updates go to every member with the track number unchanged, and each member picks out
 * what it shows. Reads and events from the members come back through the adapters to the client
 * the aggregate holds at that moment. The member and adapter lists run in parallel, and an adapter
 * must live as long as its member still points at it.
 */
#include "QZAggregateDevice.h"

namespace QZControlSurface
{

// ---- The adapter

AggregateClientAdapter::AggregateClientAdapter(AggregateDevice* aggregate)
    : mAggregate(aggregate)
{
}
AggregateClientAdapter::~AggregateClientAdapter() = default;

// Looks the client up on each call and keeps no copy, so a new client of the aggregate reaches all
// the adapters at once. The pointer is dereferenced unchecked: the aggregate must have a client
// whenever a member calls in.
Client& AggregateClientAdapter::Target() const
{
    return *mAggregate->GetClient();
}

// The conversions are forwarded too. Without these overrides a member would use the identity
// mappings of the Client base class, and its faders and knobs would disagree with the real
// client's scale.
float AggregateClientAdapter::PanToKnob(float pan)
{
    return Target().PanToKnob(pan);
}
float AggregateClientAdapter::KnobToPan(float knob)
{
    return Target().KnobToPan(knob);
}
float AggregateClientAdapter::LevelToFader(float level)
{
    return Target().LevelToFader(level);
}
float AggregateClientAdapter::FaderToLevel(float fader)
{
    return Target().FaderToLevel(fader);
}
float AggregateClientAdapter::LevelToLinearGain(float level)
{
    return Target().LevelToLinearGain(level);
}
float AggregateClientAdapter::LinearGainToLevel(float gain)
{
    return Target().LinearGainToLevel(gain);
}
float AggregateClientAdapter::ClientParamToSurfaceParam(SurroundParameter parameter, float value)
{
    return Target().ClientParamToSurfaceParam(parameter, value);
}
float AggregateClientAdapter::SurfaceParamToClientParam(SurroundParameter parameter, float value)
{
    return Target().SurfaceParamToClientParam(parameter, value);
}
float AggregateClientAdapter::GetMasterLevel()
{
    return Target().GetMasterLevel();
}
void AggregateClientAdapter::SetMasterLevel(float level)
{
    Target().SetMasterLevel(level);
}
// The count is the client's whole track count, not this member's share. Each member subtracts its
// own bank offset when it works out how many strips to fill.
std::uint32_t AggregateClientAdapter::CountTracks()
{
    return Target().CountTracks();
}
bool AggregateClientAdapter::GetTrackLabel(TrackIndex track, char* buffer, int capacity)
{
    return Target().GetTrackLabel(track, buffer, capacity);
}
bool AggregateClientAdapter::GetTrackUID(TrackIndex track, char* buffer, int capacity)
{
    return Target().GetTrackUID(track, buffer, capacity);
}
// Track indexes pass through unchanged in the per-track calls, because the member has already
// added its own offset. With two 8-strip members at bank 0, strip 2 of the second one arrives here
// as track 10. Adding an offset here would count it twice.
float AggregateClientAdapter::GetTrackLevel(TrackIndex track)
{
    return Target().GetTrackLevel(track);
}
void AggregateClientAdapter::SetTrackLevel(TrackIndex track, float level)
{
    Target().SetTrackLevel(track, level);
}
float AggregateClientAdapter::GetTrackPan(TrackIndex track)
{
    return Target().GetTrackPan(track);
}
void AggregateClientAdapter::SetTrackPan(TrackIndex track, float pan)
{
    Target().SetTrackPan(track, pan);
}
void AggregateClientAdapter::GetTrackPanXY(TrackIndex track, float& x, float& y)
{
    Target().GetTrackPanXY(track, x, y);
}
void AggregateClientAdapter::SetTrackPanXY(TrackIndex track, float x, float y)
{
    Target().SetTrackPanXY(track, x, y);
}
float AggregateClientAdapter::GetTrackSurroundParam(TrackIndex track, SurroundParameter parameter)
{
    return Target().GetTrackSurroundParam(track, parameter);
}
void AggregateClientAdapter::SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value)
{
    Target().SetTrackSurroundParam(track, parameter, value);
}
bool AggregateClientAdapter::GetTrackMute(TrackIndex track)
{
    return Target().GetTrackMute(track);
}
void AggregateClientAdapter::SetTrackMute(TrackIndex track, bool on)
{
    Target().SetTrackMute(track, on);
}
bool AggregateClientAdapter::GetTrackSolo(TrackIndex track)
{
    return Target().GetTrackSolo(track);
}
void AggregateClientAdapter::SetTrackSolo(TrackIndex track, bool on)
{
    Target().SetTrackSolo(track, on);
}
bool AggregateClientAdapter::GetTrackRecordArm(TrackIndex track)
{
    return Target().GetTrackRecordArm(track);
}
void AggregateClientAdapter::SetTrackRecordArm(TrackIndex track, bool on)
{
    Target().SetTrackRecordArm(track, on);
}
bool AggregateClientAdapter::GetTrackSelect(TrackIndex track)
{
    return Target().GetTrackSelect(track);
}
void AggregateClientAdapter::SetTrackSelect(TrackIndex track, bool on)
{
    Target().SetTrackSelect(track, on);
}
void AggregateClientAdapter::HandleRecord()
{
    Target().HandleRecord();
}
void AggregateClientAdapter::HandlePlay()
{
    Target().HandlePlay();
}
void AggregateClientAdapter::HandlePause()
{
    Target().HandlePause();
}
void AggregateClientAdapter::HandleStop()
{
    Target().HandleStop();
}
void AggregateClientAdapter::HandleFastForward()
{
    Target().HandleFastForward();
}
void AggregateClientAdapter::HandleRewind()
{
    Target().HandleRewind();
}
// Only the form with a parameter is forwarded. The target then decides for itself whether to hand
// the wheel on to its simpler HandleScrubOnce(bool), as the Client default does.
void AggregateClientAdapter::HandleScrubOnce(ScrubParameter parameter, bool forward)
{
    Target().HandleScrubOnce(parameter, forward);
}
// A DeviceBase member asks this once, inside its SetClient, and stores the answer. A client that
// changes its mind later is not noticed until SetClient runs again.
bool AggregateClientAdapter::ShouldDeferReceivedEvents()
{
    return Target().ShouldDeferReceivedEvents();
}
void AggregateClientAdapter::DeferredEventsPending()
{
    Target().DeferredEventsPending();
}
void AggregateClientAdapter::HandleButton(DeviceButton button, bool pressed)
{
    Target().HandleButton(button, pressed);
}
void AggregateClientAdapter::HandleTrackButton(TrackIndex track, TrackButton button, bool pressed)
{
    Target().HandleTrackButton(track, button, pressed);
}
void AggregateClientAdapter::HandleMasterTouch(bool touched)
{
    Target().HandleMasterTouch(touched);
}
void AggregateClientAdapter::HandleTrackTouch(TrackIndex track, bool touched)
{
    Target().HandleTrackTouch(track, touched);
}
// The capability answers come from the real client as well, so a member sees the features of the
// host and not the defaults of the adapter's base class.
bool AggregateClientAdapter::SupportsSurroundParam(SurroundParameter parameter)
{
    return Target().SupportsSurroundParam(parameter);
}
bool AggregateClientAdapter::SupportsScrubParam(ScrubParameter parameter)
{
    return Target().SupportsScrubParam(parameter);
}
bool AggregateClientAdapter::SupportsRecordArmLight()
{
    return Target().SupportsRecordArmLight();
}
bool AggregateClientAdapter::SupportsTrackSelectLight()
{
    return Target().SupportsTrackSelectLight();
}
bool AggregateClientAdapter::SupportsTrackUIDs()
{
    return Target().SupportsTrackUIDs();
}
// data is a reference to the caller's pointer, so the target can set it directly. The Client
// default returns 0 and leaves the pointer as it was, so the result has to be looked at before
// data is used.
std::uint32_t AggregateClientAdapter::GetControlSurfaceData(void*& data)
{
    return Target().GetControlSurfaceData(data);
}
void AggregateClientAdapter::SetControlSurfaceData(const void* data, unsigned size)
{
    Target().SetControlSurfaceData(data, size);
}

// ---- The aggregate

AggregateDevice::AggregateDevice() = default;

AggregateDevice::~AggregateDevice()
{
    // No member may call an adapter that is about to go.
    for (Device* member : mMembers)
        member->SetClient(nullptr, false);
    // When the members are not owned they live on after the aggregate, already cut off from its
    // adapters by the loop above.
    if (mOwnsMembers)
        for (Device* member : mMembers)
            delete member;
    // The adapters are created in Connect and belong to the aggregate whatever ownsMembers said.
    // They go last, after the final use of any member.
    for (AggregateClientAdapter* adapter : mAdapters)
        delete adapter;
}

// Appends to the members already present, in array order, which is also their left-to-right order
// on the combined surface. Two devices with 8 strips each get offsets 0 and 8 and make a total of
// 16. A count of zero adds no member but still sets the ownership flag.
void AggregateDevice::Connect(Device** devices, unsigned long count, bool ownsMembers)
{
    for (unsigned long i = 0; i < count; ++i) {
        Device* device = devices[i];
        mMembers.push_back(device);
        mAdapters.push_back(new AggregateClientAdapter(this));
        // The adapter is passed as not owned, since the aggregate deletes it itself; a member that
        // also deleted it would free it twice.
        device->SetClient(mAdapters.back(), false);
        // The offset is taken before this device's own strips are added, so it counts only the
        // devices to its left.
        device->SetBankTrackOffset(mStripCount);
        mStripCount += device->SupportedTrackCount();
        // One capable member is enough for the aggregate to report a feature; which members can
        // really use it is settled later, when the call is passed on.
        mSupportsTrackLabels = mSupportsTrackLabels || device->SupportsTrackLabels();
        mCanShowTimecode = mCanShowTimecode || device->CanShowTimecode();
    }
    // One flag covers the whole member list, so the value from the latest call also applies to
    // devices connected earlier.
    mOwnsMembers = ownsMembers;
}

void AggregateDevice::RefreshTracks(bool full)
{
    // Comes before the members refresh, because they read their values from the aggregate's client
    // through the adapters.
    ReattachClient();
    for (Device* member : mMembers)
        member->RefreshTracks(full);
}

void AggregateDevice::SetClient(Client* client, bool ownsClient)
{
    // The new client has to be in place first. A member's SetClient may question its client
    // straight away, as DeviceBase does about deferring events, and through the adapter that
    // question must reach the new client.
    GenericDevice::SetClient(client, ownsClient);
    // Each member gets back the adapter Connect made for it; the shared index works because both
    // lists grow together.
    for (std::size_t i = 0; i < mMembers.size(); ++i)
        mMembers[i]->SetClient(mAdapters[i], false);
    // A full refresh, since what the strips show came from the previous client.
    RefreshTracks(true);
}

// Moves the whole surface while keeping the members adjacent. For offset 16 and two 8-strip
// members, they start at tracks 16 and 24. The offset is kept only in the members, so with none
// connected the call has no effect.
void AggregateDevice::SetBankTrackOffset(unsigned offset)
{
    unsigned before = 0;
    for (Device* member : mMembers) {
        member->SetBankTrackOffset(offset + before);
        before += member->SupportedTrackCount();
    }
}

std::uint32_t AggregateDevice::GetBankTrackOffset()
{
    // The first member has no strips before it, so its offset is that of the aggregate. An empty
    // aggregate reports 0.
    return mMembers.empty() ? 0 : mMembers.front()->GetBankTrackOffset();
}

std::uint32_t AggregateDevice::SupportedTrackCount()
{
    // The sum gathered in Connect, not a fresh query: a member whose strip count changes
    // afterwards is not reflected here.
    return mStripCount;
}
bool AggregateDevice::SupportsTrackLabels()
{
    return mSupportsTrackLabels;
}
bool AggregateDevice::CanShowTimecode()
{
    return mCanShowTimecode;
}

void AggregateDevice::ShowTimecode(
    std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames)
{
    // Asks every member again, because the aggregate's own answer only says that at least one of
    // them can show timecode.
    for (Device* member : mMembers)
        if (member->CanShowTimecode())
            member->ShowTimecode(hours, minutes, seconds, frames);
}

void AggregateDevice::ReceiveDeferredEvents()
{
    ApplyToDevices(&Device::ReceiveDeferredEvents);
}
void AggregateDevice::SuspendTracks()
{
    ApplyToDevices(&Device::SuspendTracks);
}
void AggregateDevice::ResumeTracks()
{
    ApplyToDevices(&Device::ResumeTracks);
}
void AggregateDevice::Reset()
{
    ApplyToDevices(&Device::Reset);
}
void AggregateDevice::SetMasterLevel(float level)
{
    ApplyToDevices(&Device::SetMasterLevel, level);
}
// Sent to all members without working out whose track it is. A member built on DeviceBase drops
// tracks outside its shown bank: with banks at 0 and 8, track 10 is ignored by the first and lands
// on strip 2 of the second.
void AggregateDevice::SetTrackLevel(TrackIndex track, float level)
{
    ApplyToDevices(&Device::SetTrackLevel, track, level);
}
void AggregateDevice::SetTrackPan(TrackIndex track, float pan)
{
    ApplyToDevices(&Device::SetTrackPan, track, pan);
}
void AggregateDevice::SetTrackPanXY(TrackIndex track, float x, float y)
{
    ApplyToDevices(&Device::SetTrackPanXY, track, x, y);
}
void AggregateDevice::SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value)
{
    ApplyToDevices(&Device::SetTrackSurroundParam, track, parameter, value);
}
void AggregateDevice::SetTrackMute(TrackIndex track, bool on)
{
    ApplyToDevices(&Device::SetTrackMute, track, on);
}
void AggregateDevice::SetTrackSolo(TrackIndex track, bool on)
{
    ApplyToDevices(&Device::SetTrackSolo, track, on);
}
void AggregateDevice::SetTrackRecordArm(TrackIndex track, bool on)
{
    ApplyToDevices(&Device::SetTrackRecordArm, track, on);
}
void AggregateDevice::SetTrackSelect(TrackIndex track, bool on)
{
    ApplyToDevices(&Device::SetTrackSelect, track, on);
}
void AggregateDevice::SetTrackLabel(TrackIndex track, const char* text)
{
    ApplyToDevices(&Device::SetTrackLabel, track, text);
}
// Transport state has no track, so all the members show it alike.
void AggregateDevice::SetRecord(bool on)
{
    ApplyToDevices(&Device::SetRecord, on);
}
void AggregateDevice::SetPlay(bool on)
{
    ApplyToDevices(&Device::SetPlay, on);
}
void AggregateDevice::SetPause(bool on)
{
    ApplyToDevices(&Device::SetPause, on);
}
void AggregateDevice::SetStop(bool on)
{
    ApplyToDevices(&Device::SetStop, on);
}
void AggregateDevice::SetFastForward(bool on)
{
    ApplyToDevices(&Device::SetFastForward, on);
}
void AggregateDevice::SetRewind(bool on)
{
    ApplyToDevices(&Device::SetRewind, on);
}

// The overloads differ in the signature of the operation, and the compiler picks one from the
// member pointer passed in. Calling through a pointer to a virtual function still dispatches
// virtually, so each member runs its own override. Members are called in connection order, and an
// exception from one keeps the rest from being called.
void AggregateDevice::ApplyToDevices(void (Device::*operation)())
{
    for (Device* member : mMembers)
        (member->*operation)();
}

void AggregateDevice::ApplyToDevices(void (Device::*operation)(bool), bool value)
{
    for (Device* member : mMembers)
        (member->*operation)(value);
}

void AggregateDevice::ApplyToDevices(void (Device::*operation)(float), float value)
{
    for (Device* member : mMembers)
        (member->*operation)(value);
}

void AggregateDevice::ApplyToDevices(
    void (Device::*operation)(TrackIndex, bool), TrackIndex track, bool value)
{
    for (Device* member : mMembers)
        (member->*operation)(track, value);
}

void AggregateDevice::ApplyToDevices(
    void (Device::*operation)(TrackIndex, float), TrackIndex track, float value)
{
    for (Device* member : mMembers)
        (member->*operation)(track, value);
}

void AggregateDevice::ApplyToDevices(
    void (Device::*operation)(TrackIndex, float, float), TrackIndex track, float x, float y)
{
    for (Device* member : mMembers)
        (member->*operation)(track, x, y);
}

void AggregateDevice::ApplyToDevices(void (Device::*operation)(TrackIndex, SurroundParameter, float),
    TrackIndex track, SurroundParameter parameter, float value)
{
    for (Device* member : mMembers)
        (member->*operation)(track, parameter, value);
}

// The same text pointer goes to each member in turn, so it must stay valid until the call returns.
void AggregateDevice::ApplyToDevices(
    void (Device::*operation)(TrackIndex, const char*), TrackIndex track, const char* text)
{
    for (Device* member : mMembers)
        (member->*operation)(track, text);
}

} // namespace QZControlSurface
