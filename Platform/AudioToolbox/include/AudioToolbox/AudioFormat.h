#pragma once
// Queries about formats: channel layouts and format names.

#include <CoreAudio/CoreAudioTypes.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 AudioFormatPropertyID;

enum {
    // specifier: AudioChannelLayout; value: UInt32 channel count
    kAudioFormatProperty_NumberOfChannelsForLayout = 'nchm',
    // specifier: AudioChannelLayoutTag; value: AudioChannelLayout with one description per channel
    kAudioFormatProperty_ChannelLayoutForTag = 'cmpl',
    // specifier: AudioChannelBitmap (UInt32); value: AudioChannelLayout with one description per channel
    kAudioFormatProperty_ChannelLayoutForBitmap = 'cmpb',
    // specifier: AudioChannelLayout; value: AudioChannelLayoutTag of an equivalent standard layout
    kAudioFormatProperty_TagForChannelLayout = 'cmpt',
    // specifier: AudioStreamBasicDescription; value: CFStringRef, a short name of the format (the
    // caller releases it). The name leaves out the sample rate and the channel count.
    kAudioFormatProperty_FormatName = 'fnam'
};

enum {
    kAudioFormatUnspecifiedError = 'what',
    kAudioFormatUnsupportedPropertyError = 'prop',
    kAudioFormatBadPropertySizeError = '!siz',
    kAudioFormatBadSpecifierSizeError = '!spc',
    kAudioFormatUnsupportedDataFormatError = 'fmt?',
    kAudioFormatUnknownFormatError = '!fmt'
};

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
    const void* inSpecifier, UInt32* outPropertyDataSize);
OSStatus AudioFormatGetProperty(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
    const void* inSpecifier, UInt32* ioPropertyDataSize, void* outPropertyData);

#ifdef __cplusplus
}
#endif
