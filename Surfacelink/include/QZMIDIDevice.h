#pragma once
// A MIDI control surface: a device of the device model that is also a MIDI connection. It
// receives the surface's packets on the MIDI receive thread and decodes them there, or, when the
// client asks for deferral, queues them and decodes them on the host's thread inside
// ReceiveDeferredEvents(). Host updates are collected into one packet list sent by Transmit().
// Factories recognise surfaces among the system's MIDI endpoints; the registrar makes devices.

#include "QZDeviceBase.h"
#include "QZDeviceRegistrar.h"
#include "QZMIDIUtilities.h"

namespace QZControlSurface
{

class MIDIDevice : public DeviceBase, public QZMIDIUtilities::MIDIConnection
{
public:
    MIDIDevice();
    // Disconnects the input first, so no packet arrives while the rest goes.
    ~MIDIDevice() override;

    // ConnectToEndpoints, then Initialize(); false when either fails.
    bool Connect(MIDIEndpointRef source, MIDIEndpointRef destination);
    // Host thread. Drops the deferred packets, then sets the client and takes its deferral answer.
    void SetClient(Client* client, bool ownsClient) override;
    // Host thread: decodes what was deferred, in arrival order.
    void ReceiveDeferredEvents() override;
    // MIDI receive thread.
    void Receive(const MIDIPacketList* list) override;
    // False when the surface refuses the connection.
    virtual bool Initialize();

    std::uint32_t DeferredPacketCount();

protected:
    void UpdateMute(std::uint32_t strip, bool on) override;
    void UpdateSolo(std::uint32_t strip, bool on) override;
    void UpdateRecordArm(std::uint32_t strip, bool on) override;
    void UpdateSelect(std::uint32_t strip, bool on) override;
    void UpdateLabel(std::uint32_t strip, const char* text) override;
    void UpdateLevel(std::uint32_t strip, float fader) override;
    void UpdatePan(std::uint32_t strip, float knob) override;
    void UpdateMasterLevel(float fader) override;
    void UpdateRecord(bool on) override;
    void UpdatePlay(bool on) override;
    void UpdatePause(bool on) override;
    void UpdateStop(bool on) override;
    void UpdateFastForward(bool on) override;
    void UpdateRewind(bool on) override;
    // Sends the transmit list and empties it; a failed send is ignored.
    void Transmit() override;

    // The surface's protocol: queue messages into events.
    virtual void UpdateMute(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdateSolo(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdateRecordArm(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events);
    virtual void UpdateSelect(std::uint32_t strip, bool on, QZMIDIUtilities::MIDIEventList& events);
    virtual void UpdateLabel(std::uint32_t strip, const char* text, QZMIDIUtilities::MIDIEventList& events);
    virtual void UpdateLevel(std::uint32_t strip, float fader, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdatePan(std::uint32_t strip, float knob, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdateMasterLevel(float fader, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdateRecord(bool on, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdatePlay(bool on, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdatePause(bool on, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdateStop(bool on, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdateFastForward(bool on, QZMIDIUtilities::MIDIEventList& events) = 0;
    virtual void UpdateRewind(bool on, QZMIDIUtilities::MIDIEventList& events) = 0;

private:
    void DeferPacketList(const MIDIPacketList* list);

    Synchronizable* mDeferralLock;
    QZMIDIUtilities::MIDIEventList mDeferredPackets;
};

class MIDIDeviceFactory : public DeviceFactory
{
public:
    // True when one of the objects the endpoint's connection property names passes
    // LooksLikeDevice.
    virtual bool LooksLikeDeviceEndpoint(MIDIEndpointRef endpoint);
    // Any MIDI object; by default LooksLikeDeviceNamed of its name.
    virtual bool LooksLikeDevice(MIDIObjectRef object);
    // Case-sensitive substring of the string property; false when it is missing or longer than
    // 1023 bytes of UTF-8.
    static bool StringPropertyContains(MIDIObjectRef object, CFStringRef property, const char* needle);
};

class MIDIDeviceRegistrar
{
public:
    // The input ID must name a source, the output ID a destination. A connected, initialised
    // device the caller owns, or null.
    static Device* CreateSpecificTargetted(
        const char* typeName, MIDIUniqueID inputUniqueID, MIDIUniqueID outputUniqueID);
    static Device* CreateSpecificTargetted(
        const char* typeName, MIDIEndpointRef source, MIDIEndpointRef destination);
    // The first surface a MIDI factory recognises among the system's destinations and sources, in
    // factory registration order; null when none could be made.
    static Device* CreateDefaultMIDI();

private:
    static MIDIDevice* ConnectAndInitialize(
        MIDIDeviceFactory& factory, MIDIEndpointRef source, MIDIEndpointRef destination);
};

} // namespace QZControlSurface
