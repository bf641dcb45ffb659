#pragma once
// The component entries of the engine's private units, each queued for registration under its
// subtype (InProcessRegistration.h).

#include <AudioUnit/Components.h>

ComponentResult AUPassThroughEntry(ComponentParameters* params, Handle storage);
ComponentResult AUVolumeLevelEntry(ComponentParameters* params, Handle storage);
ComponentResult AUSequenceTimeEntry(ComponentParameters* params, Handle storage);
ComponentResult AUScoperEntry(ComponentParameters* params, Handle storage);
ComponentResult AUUnityMixerEntry(ComponentParameters* params, Handle storage);
ComponentResult AUOutputBusJoinerEntry(ComponentParameters* params, Handle storage);
ComponentResult AUDownMixerEntry(ComponentParameters* params, Handle storage);
ComponentResult AUBypassThroughEntry(ComponentParameters* params, Handle storage);
ComponentResult AUSendSplitterEntry(ComponentParameters* params, Handle storage);
ComponentResult AUInlineExportEntry(ComponentParameters* params, Handle storage);

// Queues every unit above; the registration calls it once, before it registers the queue.
void QueuePrivateUnits();
