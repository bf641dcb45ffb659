#pragma once
// The image library's entry points: describe a Cineon, DPX or tiled frame file, decode its pixels,
// write frame files, and give the display's gamma. Each file function opens the file for this one
// call and closes it before returning; none keeps state.
//
// Decoded Cineon and DPX pixels are 8 bytes each: four host-order 16-bit words, the first 65535,
// then red, green, blue; the first row is the first line stored in the file. The writers take the
// same layout (the first word ignored).

#include <ColorSync/ColorSync.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFURL.h>
#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreGraphics/CGImage.h>

#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// Results of the four file functions.
enum {
    kImageSequenceDone = 0,
    kImageSequenceNoPath = -1, // the URL gives no file-system path
    kImageSequenceUnreadable = -2, // neither a readable Cineon/DPX file nor a readable tiled file
    kImageSequenceUnwritable = -3, // the file cannot be created or written
    kImageSequenceDecodeFailed = -4, // the file is described but its pixels do not decode
};

// File formats ("fileFormat" and the writers' format): any number up to 0 is DPX; above 2 the
// writers write nothing and answer 0.
enum { kImageSequenceDPX = 0, kImageSequenceCineon = 1, kImageSequenceIFF = 2 };

// Fills description ("fileFormat", "width", "height", "bytesPerComponent", "componentCount",
// "nativeFormat", "frameRate", "hour"/"minute"/"second"/"frame", "keyprefix", "keynumber"; "rowBytes"
// only when absent, so a caller's pitch survives) and, when pixels is given, decodes the frame into
// it with the caller's "rowBytes" or else width × 8. Every header field is added when allFields is
// kCFBooleanTrue itself. A decode that fails answers kImageSequenceDecodeFailed.
int32_t ImageSequenceReadInfo(
    CFURLRef url, void* pixels, CFMutableDictionaryRef description, CFTypeRef allFields);
// Stores through each pointer given: a new image the caller releases, the timecode (hour, minute,
// second, frame) and the frame rate. An image that does not decode answers
// kImageSequenceDecodeFailed with a null image.
int32_t ImageSequenceDecodeFrame(CFURLRef url, CGImageRef* image, int32_t timecode[4], float* frameRate);
// Writes one frame file from pixels described by description ("width", "height", "rowBytes",
// "frameRate", the timecode keys and, for Cineon and DPX, the header-field keys).
int32_t ImageSequenceWriteInfo(const void* pixels, CFURLRef url, int32_t format, CFDictionaryRef description);
// As ImageSequenceWriteInfo from an image of 16 bits per component (Cineon and DPX).
int32_t ImageSequenceWriteFrame(
    CGImageRef image, CFURLRef url, int32_t format, const int32_t timecode[4], float frameRate);
// The gamma of the display's profile to two decimals, values near 2.2 as exactly 2.2; 0.0 when the
// profile's green curve cannot be read, 2.2 when the display has no profile.
float ImageSequenceGetDisplayGamma(CGDirectDisplayID display);

#ifdef __cplusplus
}
#endif

// The gamma of a tone curve element ('curv' or 'para', with its 8-byte type header), before
// rounding; 0.0 when it is of another type or its entries do not fit in size bytes.
double ImageSequenceCurveGamma(const uint8_t* element, size_t size);
// The rounding ImageSequenceGetDisplayGamma applies.
float ImageSequenceRoundGamma(double gamma);
// The gamma of a profile's green curve as ImageSequenceGetDisplayGamma reports it.
float ImageSequenceProfileGamma(CMProfileRef profile);
