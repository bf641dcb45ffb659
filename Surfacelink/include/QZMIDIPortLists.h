#pragma once
// The system's MIDI sources (input ports) and destinations (output ports) as port dictionaries of
// the surface configuration (QZCSConfiguration.h), named for display. The lists are snapshots of
// the endpoints when they were built. Main thread.

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreMIDI/CoreMIDI.h>

#include <string>

// Endpoints of the system's inter-application driver are never listed.
extern const char* const kQZInterApplicationDriverOwner;

class QZMIDIPortLists
{
public:
    QZMIDIPortLists() = default;
    ~QZMIDIPortLists();
    QZMIDIPortLists(const QZMIDIPortLists&) = delete;
    QZMIDIPortLists& operator=(const QZMIDIPortLists&) = delete;

    // Immutable copies of the lists, built first when they are not; the caller releases them.
    // Each entry is a port dictionary with its unique ID, name, owning device's unique ID and,
    // for an offline endpoint, the inactive mark.
    CFScoped<CFArrayRef> inputPorts();
    CFScoped<CFArrayRef> outputPorts();

    // Names followed by the name of the external device the endpoint is connected to.
    bool includeConnectedDeviceNames() const { return m_includeConnectedNames; }
    void setIncludeConnectedDeviceNames(bool include);
    // Also the endpoints of offline devices, which the system's lists leave out.
    bool includeOfflinePorts() const { return m_includeOfflinePorts; }
    void setIncludeOfflinePorts(bool include);

    void invalidateLists();
    void rebuildLists();
    void rebuildNames();

    // The display name of an endpoint: "<device> - <endpoint>", then " (<connected device>)"
    // when connected names are on; empty when the endpoint has no name.
    std::string nameForEndpoint(MIDIEndpointRef endpoint) const;

private:
    CFMutableDictionaryRef createEndpointEntry(MIDIEndpointRef endpoint) const;
    void addEndpoint(MIDIEndpointRef endpoint, CFMutableArrayRef list) const;
    void rebuildNamesInList(CFMutableArrayRef list) const;
    void fillInEndpointName(CFMutableDictionaryRef entry) const;
    MIDIDeviceRef deviceForEndpoint(MIDIEndpointRef endpoint) const;
    std::string namePropertyForObject(MIDIObjectRef object) const;

    CFMutableArrayRef m_inputs = nullptr;
    CFMutableArrayRef m_outputs = nullptr;
    bool m_includeConnectedNames = false;
    bool m_includeOfflinePorts = false;
};
