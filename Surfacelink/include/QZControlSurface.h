#pragma once
// The control-surface library's host interface: the device the host drives, the client the host
// implements, and the exported attach, detach, refresh, suspend and resume functions.
//
// Host track numbers are 0-based indices into the host's track list; strips are 0-based channel
// strips of one surface; fader and knob positions run from 0.0 to 1.0 on the surface's scale;
// levels, pans and surround values are the host's own units, converted only through the client.

#include <cstdint>

namespace QZControlSurface
{

using TrackIndex = std::uint32_t;

// The surround-panner values a device refreshes and resets (2 to 6).
enum SurroundParameter : std::int32_t {
    SurroundRotation = 2,
    SurroundWidth = 3,
    SurroundCollapse = 4,
    SurroundCenterBias = 5,
    SurroundLFEBalance = 6,
};

// What one step of a wheel means.
enum ScrubParameter : std::int32_t {
    ScrubWheel = 1,
    ScrubShuttle = 2,
    ScrubZoomHorizontal = 3,
    ScrubZoomVertical = 4,
};

// A surface button bound neither to a strip nor to the transport; the surfaces number them from 1.
enum DeviceButton : std::int32_t {
    DeviceButtonNone = 0,
};

enum TrackButton : std::int32_t {
    TrackButtonSelect = 1,
    TrackButtonRecordArm = 2,
    TrackButtonKnobPush = 3,
};

class Device;

// What the host implements and hands to a device. Called on the host's thread, or on the
// surface's input thread for surface events unless ShouldDeferReceivedEvents() answers true.
class Client
{
public:
    Client();

    virtual void Attaching();
    virtual void Attached();
    virtual void Detaching();
    virtual void Detached();
    virtual ~Client();

    virtual float PanToKnob(float pan);
    virtual float KnobToPan(float knob);
    virtual float LevelToFader(float level);
    virtual float FaderToLevel(float fader);
    virtual float LevelToLinearGain(float level);
    virtual float LinearGainToLevel(float gain);
    virtual float ClientParamToSurfaceParam(SurroundParameter parameter, float value);
    virtual float SurfaceParamToClientParam(SurroundParameter parameter, float value);

    virtual float GetMasterLevel() = 0;
    virtual void SetMasterLevel(float level) = 0;
    virtual std::uint32_t CountTracks() = 0;
    // Fill buffer (capacity bytes) with a zero-terminated text; false when there is none.
    virtual bool GetTrackLabel(TrackIndex track, char* buffer, int capacity);
    virtual bool GetTrackUID(TrackIndex track, char* buffer, int capacity);
    virtual float GetTrackLevel(TrackIndex track) = 0;
    virtual void SetTrackLevel(TrackIndex track, float level) = 0;
    virtual float GetTrackPan(TrackIndex track) = 0;
    virtual void SetTrackPan(TrackIndex track, float pan) = 0;
    virtual void GetTrackPanXY(TrackIndex track, float& x, float& y);
    virtual void SetTrackPanXY(TrackIndex track, float x, float y);
    virtual float GetTrackSurroundParam(TrackIndex track, SurroundParameter parameter);
    virtual void SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value);
    virtual bool GetTrackMute(TrackIndex track) = 0;
    virtual void SetTrackMute(TrackIndex track, bool on) = 0;
    virtual bool GetTrackSolo(TrackIndex track) = 0;
    virtual void SetTrackSolo(TrackIndex track, bool on) = 0;
    virtual bool GetTrackRecordArm(TrackIndex track);
    virtual void SetTrackRecordArm(TrackIndex track, bool on);
    virtual bool GetTrackSelect(TrackIndex track);
    virtual void SetTrackSelect(TrackIndex track, bool on);
    virtual void HandleRecord();
    virtual void HandlePlay() = 0;
    virtual void HandlePause() = 0;
    virtual void HandleStop() = 0;
    virtual void HandleFastForward() = 0;
    virtual void HandleRewind() = 0;
    virtual void HandleScrubOnce(bool forward);
    virtual void HandleScrubOnce(ScrubParameter parameter, bool forward);
    // True: surface events are queued and the client hears DeferredEventsPending() on the input
    // thread; it then calls the device's ReceiveDeferredEvents() on its own thread.
    virtual bool ShouldDeferReceivedEvents();
    virtual void DeferredEventsPending();
    virtual void HandleButton(DeviceButton button, bool pressed) = 0;
    virtual void HandleTrackButton(TrackIndex track, TrackButton button, bool pressed) = 0;
    virtual void HandleMasterTouch(bool touched) = 0;
    virtual void HandleTrackTouch(TrackIndex track, bool touched) = 0;
    virtual bool SupportsSurroundParam(SurroundParameter parameter);
    virtual bool SupportsScrubParam(ScrubParameter parameter);
    virtual bool SupportsRecordArmLight();
    virtual bool SupportsTrackSelectLight();
    virtual bool SupportsTrackUIDs();
    // The block of bytes the host keeps for the surface: its size, with data pointing at it (the
    // bytes stay the host's).
    virtual std::uint32_t GetControlSurfaceData(void*& data);
    // A new block for the host to keep (size 0: none).
    virtual void SetControlSurfaceData(const void* data, unsigned size);

    void Attach(Device* device);
    void Detach();
    Device* AttachedDevice() const { return mAttachedDevice; }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

protected:
    Device* mAttachedDevice;
};

// What the host drives. Host thread for every operation. Track arguments are host tracks.
class Device
{
public:
    virtual ~Device();
    virtual void RefreshTracks(bool full) = 0;
    // The device deletes client when ownsClient and it is replaced or the device goes; null
    // installs the default client, which answers zero or false to everything.
    virtual void SetClient(Client* client, bool ownsClient) = 0;
    virtual void ReceiveDeferredEvents() = 0;
    virtual void SuspendTracks() = 0;
    virtual void ResumeTracks() = 0;
    virtual void SetMasterLevel(float level) = 0;
    virtual void SetTrackLevel(TrackIndex track, float level) = 0;
    virtual void SetTrackPan(TrackIndex track, float pan) = 0;
    virtual void SetTrackPanXY(TrackIndex track, float x, float y);
    virtual void SetTrackSurroundParam(TrackIndex track, SurroundParameter parameter, float value);
    virtual void SetTrackMute(TrackIndex track, bool on) = 0;
    virtual void SetTrackSolo(TrackIndex track, bool on) = 0;
    virtual void SetTrackRecordArm(TrackIndex track, bool on);
    virtual void SetTrackSelect(TrackIndex track, bool on);
    virtual void SetTrackLabel(TrackIndex track, const char* text);
    virtual void SetRecord(bool on) = 0;
    virtual void SetPlay(bool on) = 0;
    virtual void SetPause(bool on) = 0;
    virtual void SetStop(bool on) = 0;
    virtual void SetFastForward(bool on) = 0;
    virtual void SetRewind(bool on) = 0;
    virtual bool SupportsTrackLabels() = 0;
    virtual std::uint32_t SupportedTrackCount() = 0;
    virtual void SetBankTrackOffset(unsigned offset) = 0;
    virtual std::uint32_t GetBankTrackOffset() = 0;
    virtual bool CanShowTimecode() = 0;
    virtual void ShowTimecode(
        std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames)
        = 0;
    virtual void Reset() = 0;
};

} // namespace QZControlSurface

extern "C" {

// A device returned here belongs to the caller until QZControlSurfaceDetach; a client passed in
// stays the caller's. Null when no surface could be attached. The unique IDs are MIDI object
// unique IDs of the surface's source and destination.
QZControlSurface::Device* QZControlSurfaceAttach(
    QZControlSurface::Client* client, const char* typeName, long inputUniqueID, long outputUniqueID);
QZControlSurface::Device* QZControlSurfaceAttachDefault(QZControlSurface::Client* client);
// Several surfaces as one wide one, all or nothing; count 0 gives a surface of no strips.
QZControlSurface::Device* QZControlSurfaceAttachAggregate(QZControlSurface::Client* client,
    unsigned long count, const char* const typeNames[], const long inputUniqueIDs[],
    const long outputUniqueIDs[]);
// Resets the surface, then deletes the device. Null is ignored.
void QZControlSurfaceDetach(QZControlSurface::Device* device);
void QZControlSurfaceUpdate(QZControlSurface::Device* device);
void QZControlSurfaceSuspend(QZControlSurface::Device* device);
void QZControlSurfaceResume(QZControlSurface::Device* device);
}
