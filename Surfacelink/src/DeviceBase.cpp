/*
 * Translates between the client's track numbers and values and the strips and 0-to-1 controls of a
 * surface. Host calls go from SetTrack methods through StripForTrack to DoUpdate methods, which
 * convert the value, call the matching Update operation of the derived class and transmit. Input
 * goes the other way: Received methods take the device lock, drop the event while suspended, add
 * the bank offset, tell the client and optionally echo the result. RefreshTracks rebuilds the
 * strips from the client and sets how many of them hold a track. The bank offset and that strip
 * count tie both directions together.
 */
#include "QZDeviceBase.h"

#include <algorithm>

namespace QZControlSurface
{

namespace
{

// Both the refresh and the reset of a strip loop over this list, so a parameter added here is
// covered by both, and one left out is touched by neither.
constexpr SurroundParameter kRefreshedSurroundParameters[]
    = { SurroundRotation, SurroundWidth, SurroundCollapse, SurroundCenterBias, SurroundLFEBalance };

// Labels are cut at this many bytes.
constexpr int kLabelBytes = 31;

} // namespace

DeviceBase::DeviceBase() = default;
DeviceBase::~DeviceBase() = default;

// True when the track is on a strip that shows one now. With offset 8 and 8 shown strips, track 10
// gives strip 2, while tracks 7 and 16 are refused. On false, strip is not written.
bool DeviceBase::StripForTrack(TrackIndex track, std::uint32_t& strip) const
{
    // The first test must come first: the values are unsigned, and subtracting a larger offset
    // would wrap around to a huge number.
    if (track < mBankOffset || track - mBankOffset >= mShownStripCount)
        return false;
    strip = track - mBankOffset;
    return true;
}

// While a batch is open the updates gather, and whoever brings the depth back to zero sends them
// together. Nested batches work because the depth is a count and not a flag.
void DeviceBase::TransmitUnlessBatching()
{
    if (mBatchDepth == 0)
        Transmit();
}

// ---- Client side

void DeviceBase::SetClient(Client* client, bool ownsClient)
{
    const SynchronizableScope hold(*mLock);
    // The base class stores the client first, so that GetClient on the next line gives the new
    // one.
    GenericDevice::SetClient(client, ownsClient);
    // Kept in an atomic, so this answer can be read without taking the device lock or calling the
    // client for each event.
    mDeferReceivedEvents.store(GetClient()->ShouldDeferReceivedEvents(), std::memory_order_release);
}

std::uint32_t DeviceBase::GetBankTrackOffset()
{
    const SynchronizableScope hold(*mLock);
    return mBankOffset;
}

// Under the device lock: the surface-to-client operations add the offset on the receive thread.
void DeviceBase::SetBankTrackOffset(unsigned offset)
{
    const SynchronizableScope hold(*mLock);
    // Opens a batch, so anything UpdateTrackBankOffset sends through the batching path goes out
    // once, at the end.
    ++mBatchDepth;
    // Changes only the mapping of strips to tracks. The values on the strips are reread from the
    // client by RefreshTracks, not here.
    mBankOffset = offset;
    try {
        UpdateTrackBankOffset(offset);
    } catch (...) {
        // Closes the batch on failure too. Otherwise the depth would stay above zero and later
        // updates would never be transmitted.
        if (--mBatchDepth == 0)
            Transmit();
        throw;
    }
    if (--mBatchDepth == 0)
        Transmit();
}

// A derived class with a label display must return true here, or RefreshTracks skips the label
// pass.
bool DeviceBase::SupportsTrackLabels()
{
    return false;
}
bool DeviceBase::CanShowTimecode()
{
    return false;
}
void DeviceBase::ShowTimecode(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) { }

// ---- Refresh and reset

void DeviceBase::RefreshTracks(bool full)
{
    const SynchronizableScope hold(*mLock);
    ReattachClient();
    // Read once, so that the whole refresh works with a single track count.
    const std::uint32_t count = GetClient()->CountTracks();
    // Guards the unsigned subtraction when the bank starts past the last track. With 20 tracks and
    // offset 16, 4 are available, so an 8-strip surface fills 4; with offset 24 none are, and no
    // strip is filled.
    const std::uint32_t available = count > mBankOffset ? count - mBankOffset : 0;
    const std::uint32_t n = std::min(SupportedTrackCount(), available);
    // Called before any strip changes, so a derived class can prepare for the number of strips
    // about to be filled.
    TracksRefreshing(n);
    // A full refresh blanks every strip the surface has. A partial one blanks just those that lost
    // their track: going from 8 shown strips to 4 resets strips 4 to 7. This needs the old count,
    // so it has to precede the assignment below.
    if (full)
        Reset();
    else
        for (std::uint32_t s = n; s < mShownStripCount; ++s)
            ResetTrack(s);
    // From here on StripForTrack accepts the new range, and host updates for tracks beyond it are
    // ignored.
    mShownStripCount = n;
    for (std::uint32_t s = 0; s < n; ++s) {
        const TrackIndex t = s + mBankOffset;
        UpdateMute(s, GetClient()->GetTrackMute(t));
        UpdateSolo(s, GetClient()->GetTrackSolo(t));
        UpdateRecordArm(s, GetClient()->GetTrackRecordArm(t));
        UpdateSelect(s, GetClient()->GetTrackSelect(t));
        // The client speaks in its own units; the Update operations expect surface units, so
        // levels, pans and surround values are converted on the way.
        UpdateLevel(s, LevelToFader(GetClient()->GetTrackLevel(t)));
        UpdatePan(s, PanToKnob(GetClient()->GetTrackPan(t)));
        // Zeroed first because a client may leave both untouched, as DefaultClient does.
        float x = 0.0f, y = 0.0f;
        GetClient()->GetTrackPanXY(t, x, y);
        UpdatePanXY(s, PanToKnob(x), PanToKnob(y));
        for (SurroundParameter p : kRefreshedSurroundParameters)
            UpdateSurroundParam(s, p, ClientParamToSurfaceParam(p, GetClient()->GetTrackSurroundParam(t, p)));
    }
    UpdateMasterLevel(LevelToFader(GetClient()->GetMasterLevel()));
    // Reset sets the shown offset to 0, so after a full refresh the real one has to be put back.
    UpdateTrackBankOffset(mBankOffset);
    if (SupportsTrackLabels()) {
        // Labels get a pass of their own, so the display can be cleared once before any of them is
        // written.
        if (full)
            ClearTrackLabelDisplay();
        for (std::uint32_t s = 0; s < n; ++s) {
            // One byte more than the client is told about. Even if it fills all 31 bytes without a
            // terminator, the last byte ends the string.
            char label[kLabelBytes + 1] = {};
            // A client that returns false may still have written something, so the text is emptied
            // and the strip gets a blank label in place of leftovers.
            if (GetClient()->GetTrackLabel(s + mBankOffset, label, kLabelBytes))
                label[kLabelBytes] = '\0';
            else
                label[0] = '\0';
            UpdateTrackLabel(s, label);
        }
    }
    TracksRefreshed();
    TransmitUnlessBatching();
}

// Writes neutral values straight in surface units, with no client conversion: 0.5 is the middle of
// a knob's 0-to-1 travel and 0 the bottom of a fader. It does not transmit; the caller does that
// once for all strips.
void DeviceBase::ResetTrack(std::uint32_t strip)
{
    UpdateMute(strip, false);
    UpdateSolo(strip, false);
    UpdateRecordArm(strip, false);
    UpdateSelect(strip, false);
    UpdateLevel(strip, 0.0f);
    UpdatePan(strip, 0.5f);
    UpdatePanXY(strip, 0.5f, 0.5f);
    for (SurroundParameter p : kRefreshedSurroundParameters)
        UpdateSurroundParam(strip, p, 0.0f);
    UpdateTrackLabel(strip, "");
}

// Blanks the surface and nothing else: the client is not told, and the stored bank offset and
// shown strip count stay as they are.
void DeviceBase::Reset()
{
    // All physical strips, not just the shown ones, so nothing stale remains on strips without a
    // track.
    const std::uint32_t strips = SupportedTrackCount();
    for (std::uint32_t s = 0; s < strips; ++s)
        ResetTrack(s);
    UpdateMasterLevel(0.0f);
    UpdateTrackBankOffset(0);
    ClearTransport();
    TransmitUnlessBatching();
}

// ---- Host to surface

void DeviceBase::SetMasterLevel(float level)
{
    DoUpdateMasterLevel(level);
}

// This and the other per-track setters silently ignore a track that is not on a shown strip. That
// lets a host, or an aggregate of several surfaces, announce every change without knowing the
// bank.
void DeviceBase::SetTrackLevel(TrackIndex track, float level)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdateLevel(strip, level);
}

void DeviceBase::SetTrackPan(TrackIndex track, float pan)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdatePan(strip, pan);
}

void DeviceBase::SetTrackPanXY(TrackIndex track, float x, float y)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdatePanXY(strip, x, y);
}

void DeviceBase::SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdateSurroundParam(strip, parameter, value);
}

void DeviceBase::SetTrackMute(TrackIndex track, bool on)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdateMute(strip, on);
}

void DeviceBase::SetTrackSolo(TrackIndex track, bool on)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdateSolo(strip, on);
}

void DeviceBase::SetTrackRecordArm(TrackIndex track, bool on)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdateRecordArm(strip, on);
}

void DeviceBase::SetTrackSelect(TrackIndex track, bool on)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdateSelect(strip, on);
}

void DeviceBase::SetTrackLabel(TrackIndex track, const char* text)
{
    std::uint32_t strip = 0;
    if (StripForTrack(track, strip))
        DoUpdateLabel(strip, text);
}

void DeviceBase::SetRecord(bool on)
{
    DoUpdateRecord(on);
}
void DeviceBase::SetPlay(bool on)
{
    DoUpdatePlay(on);
}
void DeviceBase::SetPause(bool on)
{
    DoUpdatePause(on);
}
void DeviceBase::SetStop(bool on)
{
    DoUpdateStop(on);
}
void DeviceBase::SetFastForward(bool on)
{
    DoUpdateFastForward(on);
}
void DeviceBase::SetRewind(bool on)
{
    DoUpdateRewind(on);
}

// The DoUpdate methods take a strip that has already been checked and do not test its range again.
// On/off states need no conversion.
void DeviceBase::DoUpdateMute(std::uint32_t strip, bool on)
{
    UpdateMute(strip, on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateSolo(std::uint32_t strip, bool on)
{
    UpdateSolo(strip, on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateRecordArm(std::uint32_t strip, bool on)
{
    UpdateRecordArm(strip, on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateSelect(std::uint32_t strip, bool on)
{
    UpdateSelect(strip, on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateLabel(std::uint32_t strip, const char* text)
{
    // Null text becomes an empty string, so an override of UpdateLabel can count on a valid
    // pointer. A label set by the host comes this way, while a refresh uses UpdateTrackLabel.
    UpdateLabel(strip, text ? text : "");
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateLevel(std::uint32_t strip, float level)
{
    // level is in client units. The input path converts for itself and calls UpdateLevel directly,
    // so no value is converted twice.
    UpdateLevel(strip, LevelToFader(level));
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdatePan(std::uint32_t strip, float pan)
{
    UpdatePan(strip, PanToKnob(pan));
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdatePanXY(std::uint32_t strip, float x, float y)
{
    UpdatePanXY(strip, PanToKnob(x), PanToKnob(y));
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateSurroundParam(std::uint32_t strip, SurroundParameter parameter, float value)
{
    UpdateSurroundParam(strip, parameter, ClientParamToSurfaceParam(parameter, value));
}

void DeviceBase::DoUpdateMasterLevel(float level)
{
    UpdateMasterLevel(LevelToFader(level));
    TransmitUnlessBatching();
}

// The record light is outside the exclusive transport group, so recording and playing can be lit
// together.
void DeviceBase::DoUpdateRecord(bool on)
{
    UpdateRecord(on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdatePause(bool on)
{
    UpdatePause(on);
    TransmitUnlessBatching();
}

// Play, stop, fast forward and rewind are exclusive: one on clears the other three.
void DeviceBase::TransportLights(void (DeviceBase::*light)(bool), bool on)
{
    // The group is cleared first and the chosen light set afterwards; the other order would put it
    // out again. With on false all four end up dark, whichever one was named.
    ClearTransport();
    (this->*light)(on);
}

void DeviceBase::DoUpdatePlay(bool on)
{
    TransportLights(&DeviceBase::UpdatePlay, on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateStop(bool on)
{
    TransportLights(&DeviceBase::UpdateStop, on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateFastForward(bool on)
{
    TransportLights(&DeviceBase::UpdateFastForward, on);
    TransmitUnlessBatching();
}

void DeviceBase::DoUpdateRewind(bool on)
{
    TransportLights(&DeviceBase::UpdateRewind, on);
    TransmitUnlessBatching();
}

// Covers the four exclusive lights and leaves record and pause alone. It only updates; its callers
// transmit.
void DeviceBase::ClearTransport()
{
    UpdatePlay(false);
    UpdateStop(false);
    UpdateFastForward(false);
    UpdateRewind(false);
}

// ---- Surface to client

void DeviceBase::ReceivedButton(DeviceButton button, bool pressed)
{
    // Keeps the bank offset, suspend count and client steady for the whole event. The client is
    // called with the lock held: it may call back into this device, since the lock is recursive,
    // but it must not wait for another thread that needs the same lock.
    const SynchronizableScope hold(*mLock);
    // Events that arrive during a suspension are dropped, not saved for later.
    if (mSuspendCount == 0)
        GetClient()->HandleButton(button, pressed);
}

void DeviceBase::ReceivedTrackButton(std::uint32_t strip, TrackButton button, bool pressed)
{
    const SynchronizableScope hold(*mLock);
    // The reverse of StripForTrack: strip 2 with bank offset 8 is track 10. No upper limit is
    // checked, so a strip without a track gives an index past the client's last one.
    if (mSuspendCount == 0)
        GetClient()->HandleTrackButton(strip + mBankOffset, button, pressed);
}

void DeviceBase::ReceivedTouch(std::uint32_t strip, bool touched)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount == 0)
        GetClient()->HandleTrackTouch(strip + mBankOffset, touched);
}

void DeviceBase::ReceivedMasterTouch(bool touched)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount == 0)
        GetClient()->HandleMasterTouch(touched);
}

void DeviceBase::ReceivedScrubOnce(ScrubParameter parameter, bool forward)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount == 0)
        GetClient()->HandleScrubOnce(parameter, forward);
}

// For controls that report a definite state. The client is told first; echo then sends the same
// state back, for surfaces that do not switch their own light.
void DeviceBase::ReceivedMuteExplicit(std::uint32_t strip, bool on, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    GetClient()->SetTrackMute(strip + mBankOffset, on);
    if (echo) {
        UpdateMute(strip, on);
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedSoloExplicit(std::uint32_t strip, bool on, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    GetClient()->SetTrackSolo(strip + mBankOffset, on);
    if (echo) {
        UpdateSolo(strip, on);
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedRecordArmExplicit(std::uint32_t strip, bool on, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    GetClient()->SetTrackRecordArm(strip + mBankOffset, on);
    if (echo) {
        UpdateRecordArm(strip, on);
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedSelectExplicit(std::uint32_t strip, bool on, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    GetClient()->SetTrackSelect(strip + mBankOffset, on);
    if (echo) {
        UpdateSelect(strip, on);
        TransmitUnlessBatching();
    }
}

// For buttons that only report a press: the new state is the opposite of what the client says now,
// so the client stays the authority even if the light is out of date.
void DeviceBase::ReceivedMuteToggle(std::uint32_t strip, bool echo)
{
    const SynchronizableScope hold(*mLock);
    // The explicit method takes the lock a second time, which works only because it is recursive.
    // Holding it across both keeps other input events from slipping in between reading the state
    // and setting it.
    if (mSuspendCount == 0)
        ReceivedMuteExplicit(strip, !GetClient()->GetTrackMute(strip + mBankOffset), echo);
}

void DeviceBase::ReceivedSoloToggle(std::uint32_t strip, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount == 0)
        ReceivedSoloExplicit(strip, !GetClient()->GetTrackSolo(strip + mBankOffset), echo);
}

void DeviceBase::ReceivedRecordArmToggle(std::uint32_t strip, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount == 0)
        ReceivedRecordArmExplicit(strip, !GetClient()->GetTrackRecordArm(strip + mBankOffset), echo);
}

void DeviceBase::ReceivedSelectToggle(std::uint32_t strip, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount == 0)
        ReceivedSelectExplicit(strip, !GetClient()->GetTrackSelect(strip + mBankOffset), echo);
}

void DeviceBase::ReceivedLevel(std::uint32_t strip, float fader, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    const float level = FaderToLevel(fader);
    GetClient()->SetTrackLevel(strip + mBankOffset, level);
    if (echo) {
        // The echo is converted back from the client's level and not taken from the raw fader, so
        // if the client's conversion rounds or limits, the fader moves to the value really in use.
        UpdateLevel(strip, LevelToFader(level));
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedMasterLevel(float fader, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    const float level = FaderToLevel(fader);
    GetClient()->SetMasterLevel(level);
    if (echo) {
        UpdateMasterLevel(LevelToFader(level));
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedPan(std::uint32_t strip, float knob, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    const float pan = KnobToPan(knob);
    GetClient()->SetTrackPan(strip + mBankOffset, pan);
    if (echo) {
        UpdatePan(strip, PanToKnob(pan));
        TransmitUnlessBatching();
    }
}

// For endless knobs that report movement instead of position. The step is added in knob units, so
// a click turns the knob equally far wherever it stands, even if the client's pan scale is uneven.
void DeviceBase::ReceivedPanDelta(std::uint32_t strip, float delta, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    const TrackIndex track = strip + mBankOffset;
    const float knob = PanToKnob(GetClient()->GetTrackPan(track));
    // Clamped so that turning past an end stays there: 0.98 plus a movement of 0.05 gives 1, not
    // 1.03. The sum is made in double and rounded to float once.
    const float stepped = Clamp01(static_cast<float>(double(knob) + double(delta) * double(kKnobStep)));
    const float pan = KnobToPan(stepped);
    GetClient()->SetTrackPan(track, pan);
    if (echo) {
        UpdatePan(strip, PanToKnob(pan));
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedPanXY(std::uint32_t strip, float x, float y, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    GetClient()->SetTrackPanXY(strip + mBankOffset, x, y);
    if (echo) {
        UpdatePanXY(strip, PanToKnob(x), PanToKnob(y));
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedPanXYDelta(std::uint32_t strip, float dx, float dy, bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    const TrackIndex track = strip + mBankOffset;
    // Both start at zero for clients that do not fill them in.
    float x = 0.0f, y = 0.0f;
    GetClient()->GetTrackPanXY(track, x, y);
    const float kx = PanToKnob(x), ky = PanToKnob(y);
    // Each axis is clamped by itself, so reaching the edge on one does not stop movement on the
    // other.
    const float px = KnobToPan(Clamp01(static_cast<float>(double(kx) + double(dx) * double(kKnobStep))));
    const float py = KnobToPan(Clamp01(static_cast<float>(double(ky) + double(dy) * double(kKnobStep))));
    GetClient()->SetTrackPanXY(track, px, py);
    if (echo) {
        UpdatePanXY(strip, PanToKnob(px), PanToKnob(py));
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedRecord(bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    GetClient()->HandleRecord();
    if (echo) {
        // The echo lights record whatever HandleRecord did; a client that used the press to stop
        // recording corrects it through SetRecord(false).
        UpdateRecord(true);
        TransmitUnlessBatching();
    }
}

// Shared path of play, stop, fast forward and rewind. Both arguments are pointers to members,
// called on the current client and on this device, and virtual functions among them still reach
// their overrides.
void DeviceBase::ReceivedTransport(void (Client::*handle)(), void (DeviceBase::*light)(bool), bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    (GetClient()->*handle)();
    if (echo) {
        // Clearing and relighting happen before the one transmit, so the change goes out together.
        TransportLights(light, true);
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedPlay(bool echo)
{
    ReceivedTransport(&Client::HandlePlay, &DeviceBase::UpdatePlay, echo);
}
void DeviceBase::ReceivedStop(bool echo)
{
    ReceivedTransport(&Client::HandleStop, &DeviceBase::UpdateStop, echo);
}
void DeviceBase::ReceivedFastForward(bool echo)
{
    ReceivedTransport(&Client::HandleFastForward, &DeviceBase::UpdateFastForward, echo);
}
void DeviceBase::ReceivedRewind(bool echo)
{
    ReceivedTransport(&Client::HandleRewind, &DeviceBase::UpdateRewind, echo);
}

void DeviceBase::ReceivedPause(bool echo)
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        return;
    GetClient()->HandlePause();
    if (echo) {
        // Pause has its own light outside the group, so the four others are cleared by hand before
        // it is lit. SetPause from the host, in contrast, changes the pause light alone.
        ClearTransport();
        UpdatePause(true);
        TransmitUnlessBatching();
    }
}

void DeviceBase::ReceivedSurroundParam(std::uint32_t strip, SurroundParameter parameter, float value)
{
    GetClient()->SetTrackSurroundParam(strip, parameter, SurfaceParamToClientParam(parameter, value));
}

// ---- Defaults of the surface operations

void DeviceBase::UpdateRecordArm(std::uint32_t, bool) { }
// A surface without one of these lights or displays needs no override: the shared code above calls
// them regardless and nothing happens.
void DeviceBase::UpdateSelect(std::uint32_t, bool) { }
void DeviceBase::UpdateLabel(std::uint32_t, const char*) { }
void DeviceBase::UpdatePanXY(std::uint32_t, float, float) { }
void DeviceBase::UpdateSurroundParam(std::uint32_t, SurroundParameter, float) { }
void DeviceBase::ClearTrackLabelDisplay() { }
void DeviceBase::UpdateTrackLabel(std::uint32_t, const char*) { }
// The two hooks bracket the strip updates of RefreshTracks. The second runs before the final
// transmit, so what it adds can still go out with the rest.
void DeviceBase::TracksRefreshing(unsigned) { }
void DeviceBase::TracksRefreshed() { }

} // namespace QZControlSurface
