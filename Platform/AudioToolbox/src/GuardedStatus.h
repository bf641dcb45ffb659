#pragma once
// The audio-file C calls answer a status: no exception may leave them.

#include <AudioToolbox/AudioFile.h>

#include <new>

namespace audiotoolbox
{

// Runs body; running out of memory answers memFullErr, any other exception an unspecified error.
template <class Body> OSStatus guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (...) {
        return kAudioFileUnspecifiedError;
    }
}

} // namespace audiotoolbox
