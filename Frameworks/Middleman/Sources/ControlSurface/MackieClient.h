/*
 * Acts as the callback side of the surface library: the Get and Count calls pull values out of the
 * program, while the Set and Handle calls push the user's moves into it. The private helpers each
 * take an action key, most with an argument list or a track. Two atomics hold the state shared
 * between threads, the current plug and the bank offset. MackieCompliantDevice writes both: the
 * plug before it attaches, and the offset when a bank is switched.
 */
#pragma once
// MackieClient: what the surface library asks of the program. Answers questions about tracks and
// turns the surface's moves and presses into the plug's named actions. Called on the library's
// receive thread, or where deferred events are processed.

#include <QZControlSurface.h>

#include <QByteArray>
#include <QVariant>

#include <atomic>

// Only pointers to the plug appear here, so the full type is not needed.
class MackieCompliantDevice;

// The program uses one instance, from MackieCompliantDevice::sharedClient. It stays in place while
// aggregates are detached and attached again, so the pointer given to SetClient keeps its target.
class MackieClient : public QZControlSurface::Client
{
public:
    MackieClient() = default;

    // Not retained; set before every attach.
    void setPlug(MackieCompliantDevice* plug) { m_plug.store(plug); }
    // Null before the first plug is set and again after the current plug's destructor has run, so
    // test the result. Load it once into a local variable and use that, because a second load can
    // give another answer.
    MackieCompliantDevice* plug() const { return m_plug.load(); }
    std::uint32_t bankTrackOffset() const { return m_bankTrackOffset.load(); }
    // Stores the number and nothing more. The device must be told separately, as
    // MackieCompliantDevice::switchBank does with SetBankTrackOffset and RefreshTracks.
    void setBankTrackOffset(std::uint32_t offset) { m_bankTrackOffset.store(offset); }

    float PanToKnob(float pan) override;
    float KnobToPan(float knob) override;
    float LevelToFader(float level) override;
    float FaderToLevel(float fader) override;
    float LevelToLinearGain(float level) override;
    float LinearGainToLevel(float gain) override;
    float ClientParamToSurfaceParam(QZControlSurface::SurroundParameter parameter, float value) override;
    float SurfaceParamToClientParam(QZControlSurface::SurroundParameter parameter, float value) override;
    float GetMasterLevel() override;
    void SetMasterLevel(float level) override;
    std::uint32_t CountTracks() override;
    bool GetTrackLabel(QZControlSurface::TrackIndex track, char* buffer, int capacity) override;
    bool GetTrackUID(QZControlSurface::TrackIndex track, char* buffer, int capacity) override;
    float GetTrackLevel(QZControlSurface::TrackIndex track) override;
    void SetTrackLevel(QZControlSurface::TrackIndex track, float level) override;
    float GetTrackPan(QZControlSurface::TrackIndex track) override;
    void SetTrackPan(QZControlSurface::TrackIndex track, float pan) override;
    void GetTrackPanXY(QZControlSurface::TrackIndex track, float& x, float& y) override;
    void SetTrackPanXY(QZControlSurface::TrackIndex track, float x, float y) override;
    float GetTrackSurroundParam(
        QZControlSurface::TrackIndex track, QZControlSurface::SurroundParameter p) override;
    void SetTrackSurroundParam(
        QZControlSurface::TrackIndex track, QZControlSurface::SurroundParameter p, float value) override;
    bool GetTrackMute(QZControlSurface::TrackIndex track) override;
    void SetTrackMute(QZControlSurface::TrackIndex track, bool on) override;
    bool GetTrackSolo(QZControlSurface::TrackIndex track) override;
    void SetTrackSolo(QZControlSurface::TrackIndex track, bool on) override;
    bool GetTrackRecordArm(QZControlSurface::TrackIndex track) override;
    void SetTrackRecordArm(QZControlSurface::TrackIndex track, bool on) override;
    bool GetTrackSelect(QZControlSurface::TrackIndex track) override;
    void SetTrackSelect(QZControlSurface::TrackIndex track, bool on) override;
    void HandleRecord() override;
    void HandlePlay() override;
    void HandlePause() override;
    void HandleStop() override;
    void HandleFastForward() override;
    void HandleRewind() override;
    void HandleScrubOnce(bool forward) override;
    void HandleScrubOnce(QZControlSurface::ScrubParameter parameter, bool forward) override;
    // Works together with DeferredEventsPending: events that were held back run when
    // MackieCompliantDevice::newDataToProcess calls ReceiveDeferredEvents on the device.
    bool ShouldDeferReceivedEvents() override;
    void DeferredEventsPending() override;
    void HandleButton(QZControlSurface::DeviceButton button, bool pressed) override;
    void HandleTrackButton(
        QZControlSurface::TrackIndex track, QZControlSurface::TrackButton button, bool pressed) override;
    void HandleMasterTouch(bool touched) override;
    void HandleTrackTouch(QZControlSurface::TrackIndex track, bool touched) override;
    bool SupportsSurroundParam(QZControlSurface::SurroundParameter parameter) override;
    bool SupportsScrubParam(QZControlSurface::ScrubParameter parameter) override;
    bool SupportsRecordArmLight() override;
    bool SupportsTrackSelectLight() override;
    bool SupportsTrackUIDs() override;
    // The pointer passed back through data refers to memory this object owns, so the caller must
    // not free it.
    std::uint32_t GetControlSurfaceData(void*& data) override;
    void SetControlSurfaceData(const void* data, unsigned size) override;

    // The action name of a surface button; empty for buttons the program does not use.
    static const char* keyForButton(int button);

private:
    // The plug's counterpart getter of the action's mapping, with the arguments.
    bool ask(const char* key, const QVariantList& arguments, QVariant& answer);
    // Returns nothing, unlike ask, so callers get no answer to act on.
    void invoke(const char* key, const QVariantList& arguments);
    bool getFlag(const char* key, QZControlSurface::TrackIndex track);
    // Takes no target value, unlike the on argument of SetTrackMute and its siblings.
    void toggleFlag(const char* key, QZControlSurface::TrackIndex track);
    bool copyText(const QString& text, char* buffer, int capacity);

    // The atomic protects the pointer, not the life of the object behind it. The plug's destructor
    // therefore detaches the aggregate first and clears this afterwards.
    std::atomic<MackieCompliantDevice*> m_plug { nullptr };
    // Index of the first track on the faders, not a bank number: with 8 faders it goes 0, 8, 16.
    std::atomic<std::uint32_t> m_bankTrackOffset { 0 };
    // The bytes last handed out by GetControlSurfaceData, alive until the next call.
    QByteArray m_dataHandedOut;
};
