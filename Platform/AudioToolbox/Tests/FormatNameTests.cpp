// Format names: one short name per format, never mentioning rate or channels.

#include <AudioToolbox/AudioFormat.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

// Checks the names given for audio formats by building stream descriptions, querying the name
// property and comparing text and status. One test runs a table of formats through both helpers;
// the other calls the property functions directly, so that it can pass wrong sizes.
AudioStreamBasicDescription description(AudioFormatID format, UInt32 flags, UInt32 bits)
{
    // Rate, channels and packet fields stay zero, so a name can depend only on the ID, flags and
    // bits set below.
    AudioStreamBasicDescription d {};
    d.mFormatID = format;
    d.mFormatFlags = flags;
    d.mBitsPerChannel = bits;
    return d;
}

// Returns an empty string on failure, so callers must look at status to tell an error from a name.
std::string nameOf(const AudioStreamBasicDescription& d, OSStatus& status)
{
    CFStringRef name = nullptr;
    UInt32 size = sizeof name;
    status = AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof d, &d, &size, &name);
    if (status != noErr)
        return {};
    EXPECT_EQ(size, sizeof name);
    CFScoped<CFStringRef> owned(name);
    // Holds 127 bytes of UTF-8 plus the terminator; a longer name makes the conversion return
    // false and fails the test.
    char text[128] = {};
    EXPECT_TRUE(CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8));
    return text;
}

TEST(FormatName, EachKnownFormatHasItsNameAndUnknownOnesAnError)
{
    // Lossless carries its source depth in the flags, not the bits: flags 3 with 0 bits gives
    // "from 24-bit source", flags 0 names no depth.
    const struct {
        AudioStreamBasicDescription d;
        const char* name; // null: not nameable
    } cases[] = {
        { description(
              kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian, 16),
            "Linear PCM, 16-bit big-endian signed integer" },
        { description(kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 24),
            "Linear PCM, 24-bit little-endian signed integer" },
        { description(kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 32),
            "Linear PCM, 32-bit little-endian floating point" },
        { description(kAudioFormatLinearPCM, 0, 8), "Linear PCM, 8-bit unsigned integer" },
        { description(kAudioFormatULaw, 0, 8), "\u00B5-law 2:1" },
        { description(kAudioFormatLossless, 3, 0), "Lossless, from 24-bit source" },
        { description(kAudioFormatLossless, 0, 0), "Lossless" },
        { description('zzzz', 0, 16), nullptr },
    };
    for (const auto& c : cases) {
        OSStatus status = noErr;
        const std::string name = nameOf(c.d, status);
        if (c.name) {
            EXPECT_EQ(status, noErr) << c.name;
            EXPECT_EQ(name, c.name);
        } else {
            EXPECT_NE(status, noErr);
        }
    }
}

TEST(FormatName, SizesAreChecked)
{
    const AudioStreamBasicDescription d = description(kAudioFormatULaw, 0, 8);
    UInt32 size = 0;
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_FormatName, sizeof d, &d, &size), noErr);
    EXPECT_EQ(size, sizeof(CFStringRef));
    CFStringRef name = nullptr;
    size = 4; // too small for a pointer
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof d, &d, &size, &name),
        kAudioFormatBadPropertySizeError);
    // A refused call must leave the caller's pointer untouched.
    EXPECT_EQ(name, nullptr);
    // Makes the output size right again, leaving the 20-byte specifier, half of the 40-byte
    // description, as the only error.
    size = sizeof name;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatName, 20, &d, &size, &name),
        kAudioFormatBadSpecifierSizeError);
}

} // namespace
