/*
 * Gives each private unit class a plain component entry function and queues those functions for
 * in-process registration. An entry passes its parameters and storage unchanged to AUEntry,
 * instantiated for its class, and returns that call's result. QueuePrivateUnits walks one table of
 * entry and subtype pairs, so a new unit needs both an entry and a row there; an entry without a
 * row is not queued by this code. AUSurroundPannerEntry is the one entry in the table that is not
 * defined here.
 */
#include "PrivateUnitEntries.h"

#include "AUBypassThrough.h"
#include "AUDownMixer.h"
#include "AUInlineExport.h"
#include "AUMultiInputBase.h"
#include "AUPassThrough.h"
#include "AUScoper.h"
#include "AUSendSplitter.h"
#include "AUSequenceTime.h"
#include "AUSurroundPanner.h"
#include "AUVolumeLevel.h"
#include "InProcessRegistration.h"

#include <utility>

ComponentResult AUPassThroughEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUPassThrough>(params, storage);
}

ComponentResult AUVolumeLevelEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUVolumeLevel>(params, storage);
}

ComponentResult AUSequenceTimeEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUSequenceTime>(params, storage);
}

ComponentResult AUScoperEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUScoper>(params, storage);
}

ComponentResult AUUnityMixerEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUUnityMixer>(params, storage);
}

ComponentResult AUOutputBusJoinerEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUOutputBusJoiner>(params, storage);
}

ComponentResult AUDownMixerEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUDownMixer>(params, storage);
}

ComponentResult AUBypassThroughEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUBypassThrough>(params, storage);
}

ComponentResult AUSendSplitterEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUSendSplitter>(params, storage);
}

ComponentResult AUInlineExportEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUInlineExport>(params, storage);
}

void QueuePrivateUnits()
{
    // Units are queued in table order. Each subtype is a four-character code in which blanks and
    // punctuation count: 'vol ' without its trailing space would be a different number, and the
    // unit would be queued under that instead.
    const std::pair<ComponentRoutineUPP, OSType> units[] = {
        { AUPassThroughEntry, 'pass' },
        { AUVolumeLevelEntry, 'vol ' },
        { AUSequenceTimeEntry, 'sTim' },
        { AUScoperEntry, 'scop' },
        { AUUnityMixerEntry, 'uniT' },
        { AUOutputBusJoinerEntry, 'objn' },
        { AUDownMixerEntry, 'lrmx' },
        { AUBypassThroughEntry, 'byth' },
        { AUSurroundPannerEntry, 'pan*' },
        { AUSendSplitterEntry, 'tee<' },
        { AUInlineExportEntry, '>exp' },
    };
    for (const auto& [entry, subtype] : units)
        QueueInProcessAudioUnit(entry, subtype);
}
