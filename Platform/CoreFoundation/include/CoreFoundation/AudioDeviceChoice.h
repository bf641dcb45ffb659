#pragma once
// The output device the user names in the program's AUDIO_DEVICE variable
// (LOOPWRIGHT_AUDIO_DEVICE): the audio and the MIDI stand-ins both follow it, so that with the
// null device named neither of them tries JACK.

#include <CoreFoundation/ProgramName.h>

#include <cstring>

namespace audiodevice
{

// The UID named ("null", "jack:<server>"); null when none is.
inline const char* wantedUID()
{
    const char* wanted = program::environment("AUDIO_DEVICE");
    return wanted && *wanted ? wanted : nullptr;
}

// Whether the null device is named: nothing of JACK is tried, its MIDI included.
inline bool nullWanted()
{
    const char* wanted = wantedUID();
    return wanted && std::strcmp(wanted, "null") == 0;
}

} // namespace audiodevice
