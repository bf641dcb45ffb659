#pragma once
// The device for surfaces that speak EuCon. It owns the library's node and the processors that put
// a transport, key commands, a jog wheel, a master strip and one strip per host track on the
// surface. Host values reach the strips through the device model's updates; surface actions come
// back on the library's thread, handled there or queued for the host's thread as the client asks.
// Without the library the device is inert; only one device holds the library at a time.

#include "QZDeviceBase.h"
#include "QZDeviceRegistrar.h"
#include "QZEuConLibrary.h"

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class ExNode;
class ExProcessor;
class ExProcessorChannelStrip;
class ExProcessorCommand;
class ExProcessorTransport;
class ExProcessorEditController;
class ExProcessorMarker;

namespace QZControlSurface
{

// One surface event, with what its handler reads copied out of the library's primitive and data
// when it arrives: those are valid only during the library's call.
struct DeferredPrimitiveCallback {
    ExProcessor* processor = nullptr; // not owned
    std::int32_t event = 0;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::uint16_t index = 0; // the value index
    double value = 0.0; // the primitive's value at index
    std::int32_t step = 0; // the wheel's signed step, for wheel events
};

enum EuConTransportButton : std::int32_t {
    EuConTransportRecord = 1,
    EuConTransportPlay = 2,
    EuConTransportPause = 3,
    EuConTransportStop = 4,
    EuConTransportFastForward = 5,
    EuConTransportRewind = 6,
};

class EuConDevice : public DeviceBase
{
public:
    // Host thread for everything but the receive operations and DeferEvent.
    EuConDevice();
    ~EuConDevice() override;

    void RefreshTracks(bool full) override;
    // Drops the events queued for the old client.
    void SetClient(Client* client, bool ownsClient) override;
    void ReceiveDeferredEvents() override;
    bool SupportsTrackLabels() override;
    std::uint32_t SupportedTrackCount() override;
    bool CanShowTimecode() override;
    void ShowTimecode(
        std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames) override;
    bool CanRepresentLinearGain() override;
    float LinearGainToFader(float gain) override;
    float FaderToLinearGain(float position) override;

    static bool isEuconPresent();
    // The device holding the library, or null.
    static EuConDevice* ActiveDevice() { return sActiveDevice; }
    static float DecibelsToFader(float decibels);
    static float FaderToDecibels(float position);

    // Gives up the library: processors and node go, the library ends.
    void SurrenderActive();
    void SetupEuConDevices();
    void SetUpMasterTrackProcessor();
    void SetupEuConTrackProcessors(unsigned count);
    void UpdateEuConDevices(unsigned count);
    void DumpTrackProcessors();
    // The strip whose persistence ID is uid: its index, or -1.
    int indexOfChannelStripProcessorWithUID(const tEuString& uid) const;

    // Surface to client, at once: no lock, suspension test or bank offset. Levels in dB, pans -1..+1.
    void ReceiveLevel(TrackIndex track, float decibels);
    void ReceiveMasterLevel(float decibels);
    void ReceivePan(TrackIndex track, float value);
    void ReceivePanXY(TrackIndex track, float x, float y);
    void ReceiveSurroundParam(TrackIndex track, SurroundParameter parameter, float value);
    void ReceiveMute(TrackIndex track, bool on);
    void ReceiveSolo(TrackIndex track, bool on);
    void ReceiveRecordArm(TrackIndex track, bool on);
    void ReceiveSelect(TrackIndex track, bool on);
    void ReceiveTouch(TrackIndex track, bool touched);
    void ReceiveMasterTouch(bool touched);
    void HandleButton(DeviceButton button, bool pressed);
    void HandleTrackButton(TrackIndex track, TrackButton button, bool pressed);
    void HandleScrubOnce(ScrubParameter parameter, bool forward);
    // Through the device model's lock; lights nothing.
    void HandleTransport(EuConTransportButton button, bool pressed);

    // Library thread: handles the event at once, or queues it when the client defers.
    void ReceiveEvent(const DeferredPrimitiveCallback& event);
    void DeferEvent(const DeferredPrimitiveCallback& event);
    // The client's data for the surface: its length, data pointing at it (the client's).
    std::uint32_t ReadPayloadFromClient(void*& data);
    void WritePayloadToClient(const void* data, unsigned length);

    bool LibraryPresent() const { return mLibraryPresent; }
    bool IsActive() const { return mActive; }
    ExNode* Node() const { return mNode.get(); }
    const std::vector<ExProcessorChannelStrip*>& TrackStrips() const { return mTrackStrips; }
    ExProcessorChannelStrip* MasterStrip() const { return mMasterStrip; }
    ExProcessorCommand* Command() const { return mCommand; }
    ExProcessorTransport* Transport() const { return mTransport; }
    ExProcessorEditController* EditController() const { return mEditController; }
    ExProcessorMarker* Marker() const { return mMarker; }

protected:
    void UpdateMute(std::uint32_t track, bool on) override;
    void UpdateSolo(std::uint32_t track, bool on) override;
    void UpdateRecordArm(std::uint32_t track, bool on) override;
    void UpdateSelect(std::uint32_t track, bool on) override;
    void UpdateLabel(std::uint32_t track, const char* text) override;
    void UpdateLevel(std::uint32_t track, float position) override;
    void UpdatePan(std::uint32_t track, float pan) override;
    void UpdatePanXY(std::uint32_t track, float x, float y) override;
    void UpdateSurroundParam(std::uint32_t track, SurroundParameter parameter, float value) override;
    void UpdateMasterLevel(float position) override;
    void UpdateRecord(bool) override { }
    void UpdatePlay(bool) override { }
    void UpdatePause(bool) override { }
    void UpdateStop(bool) override { }
    void UpdateFastForward(bool) override { }
    void UpdateRewind(bool) override { }
    void UpdateTrackBankOffset(unsigned) override { }
    void Transmit() override { }
    void UpdateTrackLabel(std::uint32_t track, const char* text) override;
    void TracksRefreshing(unsigned count) override;

private:
    ExProcessorChannelStrip* StripOf(std::uint32_t track) const;
    // Queued events of a processor that is about to go would reach it deleted.
    void DropEventsFor(const EuProcessor* processor);
    template <class Processor> void Discard(Processor*& processor);

    static inline EuConDevice* sActiveDevice = nullptr;

    std::unique_ptr<ExNode> mNode;
    std::unique_ptr<Synchronizable> mDeferralLock;
    std::vector<DeferredPrimitiveCallback> mDeferredEvents;
    // The batch being handed to the host (host thread); between hand-overs its empty room is what
    // the queue gets next.
    std::vector<DeferredPrimitiveCallback> mHandedEvents;
    bool mLibraryPresent = false;
    bool mActive = false;
    // Changed on the host thread under mStripLock; with deferral off, the library's thread handles
    // a track strip's event under it, and only while the strip is still listed.
    std::vector<ExProcessorChannelStrip*> mTrackStrips;
    // The strips this device made and has let go (under mStripLock): an event the library's thread
    // still delivers for one is dropped.
    std::unordered_set<const EuProcessor*> mRetiredStrips;
    std::mutex mStripLock;
    ExProcessorChannelStrip* mMasterStrip = nullptr;
    ExProcessorCommand* mCommand = nullptr;
    ExProcessorTransport* mTransport = nullptr;
    ExProcessorEditController* mEditController = nullptr;
    ExProcessorMarker* mMarker = nullptr;
};

namespace Devices
{

class EuConFactory : public DeviceFactory
{
public:
    const char* GetDeviceClassName() const override;
    Device* Create() override;
};

// Registered after the MIDI factories (MackieFactories.cpp).
extern EuConFactory sEuConFactory;

} // namespace Devices

class EuConDeviceRegistrar
{
public:
    // The device of the EuCon factory registered under typeName; null for any other.
    static Device* CreateSpecificTargetted(const char* typeName);
};

} // namespace QZControlSurface

// The processors' common base: hands each surface event to its processor at once or queues it.
class ExProcessor : public EuProcessor
{
public:
    explicit ExProcessor(QZControlSurface::EuConDevice* device)
        : mDevice(device)
    {
    }

    // Library thread: copies what the handler reads, then handles or queues it.
    void OnPrimitiveCallback(std::int32_t event, std::uint32_t a, std::uint32_t b, std::uint32_t c,
        std::uint32_t d, LWEuObject* primitive, std::uint16_t index, void* data) override;
    // On the library's thread, or the host's for deferred events. Reads only the record.
    virtual void HandlePrimitiveCallback(const QZControlSurface::DeferredPrimitiveCallback& event) = 0;

    static constexpr std::int32_t kValueSetEvent = 43;

protected:
    // Whether an event of control id carries the wheel's words in its data.
    virtual bool CarriesWheelStep(std::uint32_t) const { return false; }

    QZControlSurface::EuConDevice* mDevice; // not owned
};

// The library's node: carries the client's opaque data to and from the surface.
class ExNode : public EuNode
{
public:
    ExNode() = default;
    void SetApp(QZControlSurface::EuConDevice* device) { mDevice = device; }
    void SendPayloadToSurface();
    void GetPayloadFromSurface();
    // Library thread: event 19 asks for the host's data, 26 offers the surface's.
    void OnCallback(std::int32_t event, void* a, void* b, void* c, int& result) override;

    static constexpr std::int32_t kHostDataEvent = 19;
    static constexpr std::int32_t kSurfaceDataEvent = 26;

private:
    void TakeSurfaceData();

    bool mRequesting = false;
    std::unique_ptr<char[]> mHostData; // valid until the next event 19
    QZControlSurface::EuConDevice* mDevice = nullptr;
};

// An empty switch array the surface uses for markers; no keys, no events.
class ExProcessorMarker : public EuProcessor
{
public:
    explicit ExProcessorMarker(QZControlSurface::EuConDevice* device);
    ~ExProcessorMarker() override;

private:
    EuControlSwitchArray mArray;
    [[maybe_unused]] QZControlSurface::EuConDevice* mDevice;
};
