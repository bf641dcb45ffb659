/*
 * Joins the client's tracks, master level and transport to a EuCon surface through one library
 * node and its processors. Host changes enter through the Update methods, which scale a value and
 * pass it to a strip. Surface changes enter as primitive callbacks, are packed into self-contained
 * records, and run at once or wait in a queue for ReceiveDeferredEvents. Only the device in
 * sActiveDevice runs the library, and a new one first makes the old one let go. mStripLock covers
 * changes to the strip list, which the library's thread depends on, and mDeferralLock covers the
 * queue.
 */
#include "QZEuConDevice.h"

#include "QZEuConPresence.h"
#include "QZEuConProcessors.h"
#include "QZEuConText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace QZControlSurface
{

namespace
{

// Label and UID buffers, in bytes from the client and in wide characters for the surface.
constexpr int kLabelCapacity = 32;
constexpr int kTrackLabelCapacity = 64;
constexpr int kUIDCapacity = 64;

tEuString uidOfTrack(Client& client, TrackIndex track)
{
    char buffer[kUIDCapacity] = {};
    if (!client.GetTrackUID(track, buffer, kUIDCapacity))
        return tEuString();
    // Set by hand, so the conversion stops inside the buffer even if the client filled all 64
    // bytes.
    buffer[kUIDCapacity - 1] = '\0';
    return tEuString(buffer, kUIDCapacity);
}

} // namespace

// Leaves the device inert, with no node and mActive false, when the library is missing or does not
// start. The order counts: the earlier device lets go before the library is initialized again,
// mNode and mActive are set before SetupEuConDevices, which returns early without them, and the
// node is attached last, once its first processors are registered.
EuConDevice::EuConDevice()
    : mDeferralLock(std::make_unique<Synchronizable>())
{
    mLibraryPresent = isEuconPresent();
    if (!mLibraryPresent)
        return;
    if (sActiveDevice)
        sActiveDevice->SurrenderActive();
    if (EuCon::Ops().initialize(2, 25) != 0)
        return;
    sActiveDevice = this;
    mNode = std::make_unique<ExNode>();
    mNode->SetApp(this);
    mActive = true;
    mNode->Freeze();
    SetupEuConDevices();
    // With UIDs the strips come later, matched in UpdateEuConDevices; without them the list starts
    // empty and TracksRefreshing rebuilds it when the count differs.
    if (!GetClient()->SupportsTrackUIDs())
        SetupEuConTrackProcessors(0);
    SetUpMasterTrackProcessor();
    mNode->Thaw();
    mNode->Attach(tEuString());
}

EuConDevice::~EuConDevice()
{
    SurrenderActive();
}

bool EuConDevice::isEuconPresent()
{
    return IsEuconPresent();
}

float EuConDevice::DecibelsToFader(float decibels)
{
    return EuCon::DecibelsToFader(decibels);
}
float EuConDevice::FaderToDecibels(float position)
{
    return EuCon::FaderToDecibels(position);
}

// Clears the caller's pointer under mStripLock, because ReceiveEvent compares event sources with
// these members on the library's thread. Unregistering and dropping stored events come before the
// delete, so no record keeps a pointer to freed memory. Needs a live mNode; a null processor is
// accepted.
template <class Processor> void EuConDevice::Discard(Processor*& processor)
{
    if (!processor)
        return;
    Processor* const gone = processor;
    {
        const std::lock_guard<std::mutex> hold(mStripLock);
        processor = nullptr;
    }
    mNode->UnregisterProcessor(*gone);
    DropEventsFor(gone);
    delete gone;
}

// Processors go first, while the node exists, then the node, and the library is shut down last,
// because the wrappers' destructors still call into it. A second run changes nothing: the null
// node and the cleared mActive skip both blocks, as when the destructor follows a takeover by a
// newer device.
void EuConDevice::SurrenderActive()
{
    if (mNode) {
        mNode->Freeze();
        Discard(mMasterStrip);
        Discard(mCommand);
        Discard(mTransport);
        Discard(mEditController);
        Discard(mMarker);
        DumpTrackProcessors();
        mNode->Thaw();
        mNode->Detach();
        mNode.reset();
    }
    if (mLibraryPresent && mActive) {
        EuCon::Ops().destroy();
        mActive = false;
    }
    if (sActiveDevice == this)
        sActiveDevice = nullptr;
}

void EuConDevice::SetupEuConDevices()
{
    if (!mActive || !mNode)
        return;
    if (!mCommand) {
        mCommand = new ExProcessorCommand(this);
        mNode->RegisterProcessor(*mCommand);
    }
    if (!mTransport) {
        mTransport = new ExProcessorTransport(this);
        mNode->RegisterProcessor(*mTransport);
    }
    if (!mEditController) {
        mEditController = new ExProcessorEditController(this);
        mNode->RegisterProcessor(*mEditController);
    }
    if (!mMarker && GetClient()->SupportsTrackUIDs()) {
        mMarker = new ExProcessorMarker(this);
        mNode->RegisterProcessor(*mMarker);
    }
}

void EuConDevice::SetUpMasterTrackProcessor()
{
    if (mMasterStrip || !mNode)
        return;
    const tEuString master("Master", kLabelCapacity);
    mMasterStrip = new ExProcessorChannelStrip(master, master, 0, true, this);
    mNode->RegisterProcessor(*mMasterStrip);
}

// Empties the list in one swap and notes the old addresses in mRetiredStrips, so ReceiveEvent
// drops what a strip still sends while it is taken down. Those addresses are only compared, never
// dereferenced. Unregistering and deleting run without mStripLock.
void EuConDevice::DumpTrackProcessors()
{
    std::vector<ExProcessorChannelStrip*> gone;
    {
        const std::lock_guard<std::mutex> hold(mStripLock);
        gone.swap(mTrackStrips);
        mRetiredStrips.insert(gone.begin(), gone.end());
    }
    for (ExProcessorChannelStrip* strip : gone) {
        if (mNode)
            mNode->UnregisterProcessor(*strip);
        DropEventsFor(strip);
        delete strip;
    }
}

// Rebuilds the track strips from nothing, for clients without track UIDs. New strips gather in a
// local list and are published by one swap, so mTrackStrips never holds a half-built set.
void EuConDevice::SetupEuConTrackProcessors(unsigned count)
{
    DumpTrackProcessors();
    if (!mNode)
        return;
    std::vector<ExProcessorChannelStrip*> made;
    made.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        char label[kLabelCapacity] = " ";
        tEuString name;
        if (GetClient()->GetTrackLabel(i, label, kLabelCapacity)) {
            label[kLabelCapacity - 1] = '\0';
            name = tEuString(label, kLabelCapacity);
        }
        auto* strip = new ExProcessorChannelStrip(name, tEuString(), int(i) + 1, false, this);
        mNode->RegisterProcessor(*strip);
        made.push_back(strip);
    }
    // A new strip can be allocated at the address of a deleted one. Were that address left in
    // mRetiredStrips, ReceiveEvent would throw away the new strip's events.
    const std::lock_guard<std::mutex> hold(mStripLock);
    for (const ExProcessorChannelStrip* strip : made)
        mRetiredStrips.erase(strip);
    mTrackStrips.swap(made);
}

// Returns the first match or -1. It takes no lock itself, because UpdateEuConDevices also calls it
// while holding mStripLock, and a std::mutex must not be locked twice by one thread.
int EuConDevice::indexOfChannelStripProcessorWithUID(const tEuString& uid) const
{
    for (std::size_t i = 0; i < mTrackStrips.size(); ++i)
        if (mTrackStrips[i]->GetSimplePersistenceID() == uid)
            return int(i);
    return -1;
}

// Matches strips to tracks by UID, so a track that moves keeps its strip. It makes strips for new
// UIDs, removes those whose UID is gone, then swaps the rest into track order and renumbers them.
// With strips A, B, C and tracks C, A, D, the first pass appends D, the second drops B, leaving A,
// C, D, and the third swaps the first two to give C, A, D, numbered 1 to 3.
void EuConDevice::UpdateEuConDevices(unsigned count)
{
    if (!mActive || !mNode)
        return;
    mNode->Freeze();
    std::vector<tEuString> uids;
    uids.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        uids.push_back(uidOfTrack(*GetClient(), i));
        if (indexOfChannelStripProcessorWithUID(uids.back()) < 0) {
            auto* strip = new ExProcessorChannelStrip(tEuString(), uids.back(), int(i) + 1, false, this);
            mNode->RegisterProcessor(*strip);
            const std::lock_guard<std::mutex> hold(mStripLock);
            mRetiredStrips.erase(strip);
            mTrackStrips.push_back(strip);
        }
    }
    // Every strip whose UID no track has goes, also when repeated UIDs make the counts agree.
    std::vector<ExProcessorChannelStrip*> gone;
    {
        const std::lock_guard<std::mutex> hold(mStripLock);
        for (auto it = mTrackStrips.begin(); it != mTrackStrips.end();) {
            if (std::find(uids.begin(), uids.end(), (*it)->GetSimplePersistenceID()) != uids.end()) {
                ++it;
                continue;
            }
            gone.push_back(*it);
            // Retiring and unlisting share one hold of the lock. Once it is released, ReceiveEvent
            // rejects the strip's events, and the deletion below can go ahead.
            mRetiredStrips.insert(*it);
            it = mTrackStrips.erase(it);
        }
        // Ordering: a strip already placed for an earlier track stays; repeated or missing UIDs
        // leave fewer strips than tracks, and the pass never reaches past the list.
        for (unsigned i = 0; i < count && i < mTrackStrips.size(); ++i) {
            const tEuString& uid = uids[i];
            if (mTrackStrips[i]->GetSimplePersistenceID() != uid) {
                const int found = indexOfChannelStripProcessorWithUID(uid);
                // Only a later position is swapped in: those before i are settled, and the -1 of a
                // failed search fails the same test.
                if (found > int(i))
                    std::swap(mTrackStrips[i], mTrackStrips[std::size_t(found)]);
            }
        }
    }
    // Unlisted first: no handler of the library's thread is inside a strip that goes.
    for (ExProcessorChannelStrip* strip : gone) {
        mNode->UnregisterProcessor(*strip);
        DropEventsFor(strip);
        delete strip;
    }
    for (unsigned i = 0; i < count && i < mTrackStrips.size(); ++i)
        mTrackStrips[i]->UpdateChannelNumber(int(i) + 1);
    mNode->Thaw();
}

// With UIDs the strips are matched on every call and the payload is sent afterwards. Without them
// the strips are rebuilt only when the count differs, so a call with the same count leaves them
// alone.
void EuConDevice::TracksRefreshing(unsigned count)
{
    if (!mNode)
        return;
    if (GetClient()->SupportsTrackUIDs()) {
        UpdateEuConDevices(count);
        mNode->SendPayloadToSurface();
    } else if (mTrackStrips.size() != count) {
        mNode->Freeze();
        SetupEuConTrackProcessors(count);
        mNode->Thaw();
    }
}

void EuConDevice::RefreshTracks(bool full)
{
    if (mActive)
        DeviceBase::RefreshTracks(full);
}

// Events still queued from the former client's time are discarded before the new client is set, so
// they never reach it. Taking the two locks in the opposite order elsewhere could deadlock.
void EuConDevice::SetClient(Client* client, bool ownsClient)
{
    // The device lock first, as a refresh takes them.
    const SynchronizableScope device(*mLock);
    const SynchronizableScope hold(*mDeferralLock);
    mDeferredEvents.clear();
    DeviceBase::SetClient(client, ownsClient);
}

bool EuConDevice::SupportsTrackLabels()
{
    return true;
}
std::uint32_t EuConDevice::SupportedTrackCount()
{
    return 256;
}
bool EuConDevice::CanShowTimecode()
{
    return true;
}

// Fields are not padded: 1, 2, 3, 4 gives "1:2:3:4". The longest text, with 255 in all four
// fields, has 15 characters and fits the buffer.
void EuConDevice::ShowTimecode(
    std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames)
{
    char text[kTrackLabelCapacity];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d", hours, minutes, seconds, frames);
    if (mTransport)
        mTransport->DawSetPrimaryTimeDisplay(tEuString(text, kTrackLabelCapacity));
}

bool EuConDevice::CanRepresentLinearGain()
{
    return true;
}
// Goes through decibels because the fader scale is linear in them: -96 dB is position 0, 12 dB is
// 1, and a gain of 1, which is 0 dB, lands at 96/108, about 0.889.
float EuConDevice::LinearGainToFader(float gain)
{
    return DecibelsToFader(LinearGainToDecibels(gain));
}
float EuConDevice::FaderToLinearGain(float position)
{
    return DecibelsToLinearGain(FaderToDecibels(position));
}

// ---- Host to surface

ExProcessorChannelStrip* EuConDevice::StripOf(std::uint32_t track) const
{
    // The index counts from 0, one less than the channel number. Null for a track without a strip
    // makes the Update methods ignore the call.
    return track < mTrackStrips.size() ? mTrackStrips[track] : nullptr;
}

void EuConDevice::UpdateMute(std::uint32_t track, bool on)
{
    if (auto* strip = StripOf(track))
        strip->DawSetMute(on);
}
void EuConDevice::UpdateSolo(std::uint32_t track, bool on)
{
    if (auto* strip = StripOf(track))
        strip->DawSetSolo(on);
}
void EuConDevice::UpdateRecordArm(std::uint32_t track, bool on)
{
    if (auto* strip = StripOf(track))
        strip->DawSetRecordArm(on);
}
void EuConDevice::UpdateSelect(std::uint32_t track, bool on)
{
    if (auto* strip = StripOf(track))
        strip->DawSetSelect(on);
}
void EuConDevice::UpdateLabel(std::uint32_t track, const char* text)
{
    if (auto* strip = StripOf(track))
        strip->DawSetChannelName(tEuString(text, kLabelCapacity));
}
void EuConDevice::UpdateTrackLabel(std::uint32_t track, const char* text)
{
    if (auto* strip = StripOf(track))
        strip->DawSetChannelName(tEuString(text, kTrackLabelCapacity));
}
void EuConDevice::UpdateLevel(std::uint32_t track, float position)
{
    if (auto* strip = StripOf(track))
        strip->DawSetFader(FaderToDecibels(position));
}
// Maps 0 to 1 onto the surface's -1 to 1, so 0.75 becomes 0.5. ReceivePan scales back, 0.5 * 0.5 +
// 0.5 = 0.75, before KnobToPan.
void EuConDevice::UpdatePan(std::uint32_t track, float pan)
{
    if (auto* strip = StripOf(track))
        strip->DawSetPan(2.0f * pan - 1.0f);
}
void EuConDevice::UpdatePanXY(std::uint32_t track, float x, float y)
{
    if (auto* strip = StripOf(track)) {
        strip->DawSetPanX(2.0f * x - 1.0f);
        strip->DawSetPanY(2.0f * y - 1.0f);
    }
}
void EuConDevice::UpdateSurroundParam(std::uint32_t track, SurroundParameter parameter, float value)
{
    auto* strip = StripOf(track);
    if (!strip)
        return;
    switch (parameter) {
    case SurroundRotation:
        strip->DawSetPanRotation(value);
        break;
    case SurroundWidth:
        strip->DawSetPanWidth(value);
        break;
    case SurroundCollapse:
        strip->DawSetPanCollapse(value);
        break;
    case SurroundCenterBias:
        strip->DawSetPanCenterBias(value);
        break;
    case SurroundLFEBalance:
        strip->DawSetPanLFEBalance(value);
        break;
    default:
        break;
    }
}
void EuConDevice::UpdateMasterLevel(float position)
{
    if (mMasterStrip)
        mMasterStrip->DawSetFader(FaderToDecibels(position));
}

// ---- Surface to client

void EuConDevice::ReceiveLevel(TrackIndex track, float decibels)
{
    GetClient()->SetTrackLevel(track, DecibelsToLinearGain(decibels));
}
void EuConDevice::ReceiveMasterLevel(float decibels)
{
    GetClient()->SetMasterLevel(DecibelsToLinearGain(decibels));
}
void EuConDevice::ReceivePan(TrackIndex track, float value)
{
    GetClient()->SetTrackPan(track, KnobToPan(0.5f * value + 0.5f));
}
void EuConDevice::ReceivePanXY(TrackIndex track, float x, float y)
{
    GetClient()->SetTrackPanXY(track, KnobToPan(0.5f * x + 0.5f), KnobToPan(0.5f * y + 0.5f));
}
void EuConDevice::ReceiveSurroundParam(TrackIndex track, SurroundParameter parameter, float value)
{
    GetClient()->SetTrackSurroundParam(track, parameter, SurfaceParamToClientParam(parameter, value));
}
void EuConDevice::ReceiveMute(TrackIndex track, bool on)
{
    GetClient()->SetTrackMute(track, on);
}
void EuConDevice::ReceiveSolo(TrackIndex track, bool on)
{
    GetClient()->SetTrackSolo(track, on);
}
void EuConDevice::ReceiveRecordArm(TrackIndex track, bool on)
{
    GetClient()->SetTrackRecordArm(track, on);
}
void EuConDevice::ReceiveSelect(TrackIndex track, bool on)
{
    GetClient()->SetTrackSelect(track, on);
}
void EuConDevice::ReceiveTouch(TrackIndex track, bool touched)
{
    GetClient()->HandleTrackTouch(track, touched);
}
void EuConDevice::ReceiveMasterTouch(bool touched)
{
    GetClient()->HandleMasterTouch(touched);
}
void EuConDevice::HandleButton(DeviceButton button, bool pressed)
{
    GetClient()->HandleButton(button, pressed);
}
void EuConDevice::HandleTrackButton(TrackIndex track, TrackButton button, bool pressed)
{
    GetClient()->HandleTrackButton(track, button, pressed);
}
void EuConDevice::HandleScrubOnce(ScrubParameter parameter, bool forward)
{
    GetClient()->HandleScrubOnce(parameter, forward);
}

// The pressed flag is unnamed and unused, so a call acts whatever the flag says. Callers must
// therefore call once per press, not again on release.
void EuConDevice::HandleTransport(EuConTransportButton button, bool)
{
    switch (button) {
    case EuConTransportRecord:
        ReceivedRecord(false);
        break;
    case EuConTransportPlay:
        ReceivedPlay(false);
        break;
    case EuConTransportPause:
        ReceivedPause(false);
        break;
    case EuConTransportStop:
        ReceivedStop(false);
        break;
    case EuConTransportFastForward:
        ReceivedFastForward(false);
        break;
    case EuConTransportRewind:
        ReceivedRewind(false);
        break;
    }
}

// ---- Deferral

void EuConDevice::ReceiveEvent(const DeferredPrimitiveCallback& event)
{
    if (!event.processor)
        return;
    if (mDeferReceivedEvents.load(std::memory_order_acquire)) {
        DeferEvent(event);
        return;
    }
    // At once, on the library's thread, while the host may rebuild the track strips.
    std::unique_lock<std::mutex> hold(mStripLock);
    const EuProcessor* processor = event.processor;
    const bool fixed = processor == mMasterStrip || processor == mCommand || processor == mTransport
        || processor == mEditController;
    if (fixed) {
        // Those live as long as the node; the transport's handler takes the device lock, which
        // the host holds while it refreshes the strips.
        hold.unlock();
    } else if (mRetiredStrips.count(processor) != 0) {
        return; // a strip this device made and has since let go
    }
    // For a track strip the lock stays held through the handler, so the host's thread cannot
    // retire and delete the strip until the handler returns.
    event.processor->HandlePrimitiveCallback(event);
}

// The client is told only when the queue goes from empty to filled, so three events before one
// hand-over give a single notice. The notice is sent after mDeferralLock is released.
void EuConDevice::DeferEvent(const DeferredPrimitiveCallback& event)
{
    bool wasEmpty = false;
    {
        const SynchronizableScope hold(*mDeferralLock);
        wasEmpty = mDeferredEvents.empty();
        mDeferredEvents.push_back(event);
    }
    if (wasEmpty)
        GetClient()->DeferredEventsPending();
}

// Must run before the processor is deleted, as both lists may still point to it. Entries of the
// batch being handed over are blanked, not erased, because ReceiveDeferredEvents walks that list
// by index; entries still queued can be erased under the lock.
void EuConDevice::DropEventsFor(const EuProcessor* processor)
{
    // A handler of the batch being handed over may have refreshed the strips away.
    for (DeferredPrimitiveCallback& event : mHandedEvents)
        if (static_cast<const EuProcessor*>(event.processor) == processor)
            event.processor = nullptr;
    const SynchronizableScope hold(*mDeferralLock);
    std::erase_if(mDeferredEvents, [processor](const DeferredPrimitiveCallback& event) {
        return static_cast<const EuProcessor*>(event.processor) == processor;
    });
}

// Swaps the queue out under the lock and runs the handlers without it, so events that arrive
// meanwhile wait for the next call. The processor is tested just before use, since an earlier
// handler in the batch may have blanked it through DropEventsFor.
void EuConDevice::ReceiveDeferredEvents()
{
    {
        // The queue takes the last batch's room, so the library's thread seldom allocates.
        const SynchronizableScope hold(*mDeferralLock);
        mHandedEvents.swap(mDeferredEvents);
    }
    for (std::size_t i = 0; i < mHandedEvents.size(); ++i)
        if (mHandedEvents[i].processor)
            mHandedEvents[i].processor->HandlePrimitiveCallback(mHandedEvents[i]);
    mHandedEvents.clear();
}

std::uint32_t EuConDevice::ReadPayloadFromClient(void*& data)
{
    return GetClient()->GetControlSurfaceData(data);
}

void EuConDevice::WritePayloadToClient(const void* data, unsigned length)
{
    GetClient()->SetControlSurfaceData(data, length);
}

// ---- Factory and registrar

namespace Devices
{

const char* EuConFactory::GetDeviceClassName() const
{
    return "EuCon";
}

Device* EuConFactory::Create()
{
    return new EuConDevice;
}

} // namespace Devices

Device* EuConDeviceRegistrar::CreateSpecificTargetted(const char* typeName)
{
    auto* factory = dynamic_cast<Devices::EuConFactory*>(DeviceRegistrar::FindFactory(typeName));
    return factory ? factory->Create() : nullptr;
}

} // namespace QZControlSurface

using QZControlSurface::DeferredPrimitiveCallback;

// Packs the change into a record by value. The primitive is read and the wheel step copied here,
// because a deferred event is handled after this call has returned, when the library's pointers
// may no longer hold.
void ExProcessor::OnPrimitiveCallback(std::int32_t event, std::uint32_t a, std::uint32_t b, std::uint32_t c,
    std::uint32_t d, LWEuObject* primitive, std::uint16_t index, void* data)
{
    DeferredPrimitiveCallback record;
    record.processor = this;
    record.event = event;
    record.a = a, record.b = b, record.c = c, record.d = d;
    record.index = index;
    if (primitive)
        record.value = QZControlSurface::EuCon::Ops().valueAt(primitive, index);
    if (data && CarriesWheelStep(b))
        std::memcpy(&record.step, static_cast<const std::int32_t*>(data) + 1, sizeof record.step);
    mDevice->ReceiveEvent(record);
}

// Answers the two payload events and ignores others. Host data is copied into mHostData, since the
// record keeps a pointer to it after this call returns; the copy lasts until the next such event.
// When the payload is empty, missing or too long, the record is left untouched.
void ExNode::OnCallback(std::int32_t event, void* a, void*, void*, int&)
{
    if (!mDevice)
        return;
    if (event == kHostDataEvent) {
        mHostData.reset();
        void* data = nullptr;
        const std::uint32_t length = mDevice->ReadPayloadFromClient(data);
        // The library's record holds a signed 32-bit length.
        if (length == 0 || !data || !a || length > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
            return;
        mHostData = std::make_unique<char[]>(length);
        std::memcpy(mHostData.get(), data, length);
        auto* record = static_cast<LWEuDataRecord*>(a);
        record->length = std::int32_t(length);
        record->data = mHostData.get();
    } else if (event == kSurfaceDataEvent) {
        // Set only around this call, so GetPayloadFromSurface fetches nothing outside a surface
        // data event.
        mRequesting = true;
        TakeSurfaceData();
        mRequesting = false;
    }
}

// Passes the payload on only if the status is 0 and pointer and length agree; length 0 counts as a
// valid, empty payload. The block comes from the library, so the library's deleteArray releases
// it, also when the result was refused. Callers check mDevice first.
void ExNode::TakeSurfaceData()
{
    void* data = nullptr;
    std::int32_t length = 0;
    const auto& ops = QZControlSurface::EuCon::Ops();
    const std::int32_t status = ops.requestDataFromSurfaceNode(Handle(), &data, &length, 0);
    if (status == 0 && length >= 0 && (data || length == 0))
        mDevice->WritePayloadToClient(data, unsigned(length));
    if (data)
        ops.deleteArray(data);
}

void ExNode::GetPayloadFromSurface()
{
    if (mRequesting && mDevice)
        TakeSurfaceData();
}

void ExNode::SendPayloadToSurface()
{
    if (!mDevice)
        return;
    void* data = nullptr;
    std::uint32_t length = mDevice->ReadPayloadFromClient(data);
    // A longer payload is sent as an empty one, since the cast below would otherwise turn its
    // length negative.
    if (length > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
        length = 0, data = nullptr;
    QZControlSurface::EuCon::Ops().sendDataToSurfaceNode(Handle(), data, std::int32_t(length), 0);
}

ExProcessorMarker::ExProcessorMarker(QZControlSurface::EuConDevice* device)
    : mDevice(device)
{
    SetAttribute(17, 6.0);
    AddControl(mArray);
}

ExProcessorMarker::~ExProcessorMarker()
{
    RemoveControl(mArray);
}
