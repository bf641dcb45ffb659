#pragma once
// The mix engine's C interface. Every function returns an OSStatus: 0 on success, -50 for a
// missing out-pointer or a broken precondition; nothing is thrown to the caller.

#include <AudioUnit/Components.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sample types of QZStreamFormatBuildDescription; any other value means unsigned integers.
enum { kQZSamplesAreFloat = 0, kQZSamplesAreSignedInteger = 1 };

// Fills a linear-PCM description. Bytes per frame are bitspersample / 8, times the channel count
// when interleaved. -50 for a NULL format; -10868 when the bits are not whole bytes, or float
// samples are not a multiple of 32 bits; the description is left untouched on failure.
OSStatus QZStreamFormatBuildDescription(UInt32 channels, Float64 samplerate, UInt32 sampletype,
    Boolean bigendian, Boolean interleaved, UInt16 bitspersample, AudioStreamBasicDescription* format);

// Fills the component description of one of the engine's own units: {'aumx', subtype, the
// engine's manufacturer, 0, 0}. -50 for a NULL description.
OSStatus QZGetPrivateAudioUnitDescription(OSType subtype, ComponentDescription* description);

#ifdef __cplusplus
}
#endif
