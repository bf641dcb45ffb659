#pragma once
// Colour profiles: a display's profile and the raw bytes of a profile's tagged elements. A profile
// is checked (header and tag table) when it is opened; an element's bytes are handed out as the
// profile holds them, type signature first, for the caller to read.

#include <CoreFoundation/MacTypes.h>

#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueCMProfileRef* CMProfileRef;
typedef int32_t CMError;
typedef uint32_t CMDisplayIDType;

enum {
    cmProfileError = -170, // not a profile, or one whose header or tag table is damaged
    cmElementTagNotFound = -4200,
    cmParameterError = -4211, // a null argument, or a buffer too small for the element
    cmProfileNotFound = -4204, // the display has no profile
};

// Where a profile comes from: a file or bytes in memory (copied).
enum { cmBufferBasedProfile = 3, cmPathBasedProfile = 5 };
typedef struct CMProfileLocation {
    int16_t locType;
    const char* path; // cmPathBasedProfile
    const void* buffer; // cmBufferBasedProfile
    UInt32 size;
} CMProfileLocation;

CMError CMOpenProfile(CMProfileRef* profile, const CMProfileLocation* location);
// The profile of the display: on X11 the root window's _ICC_PROFILE property of screen 0 (the
// display's identifier picks nothing else); cmProfileNotFound without an X server or the property.
CMError CMGetProfileByAVID(CMDisplayIDType displayID, CMProfileRef* profile);
CMError CMProfileElementExists(CMProfileRef profile, OSType tag, Boolean* found);
// With elementData null stores the element's size in bytes; else copies the element into
// elementData, which holds *elementSize bytes, and stores the size copied.
CMError CMGetTaggedElement(CMProfileRef profile, OSType tag, UInt32* elementSize, void* elementData);
CMError CMCloseProfile(CMProfileRef profile);

#ifdef __cplusplus
}
#endif
