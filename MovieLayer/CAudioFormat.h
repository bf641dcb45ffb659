#pragma once
// rurize::CAudioFormat: a plain linear-PCM format record (rate, channels, sample size, block
// size, float and byte-order flags, channel-layout tag) with a compact text form that callers
// store ("%lf %d %d %d %c %d", or "NONE"), and the QuickTime sound description of the format
// with its descriptive texts. A value: copy it freely.

#include "CSharedObjectRef.h"

#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/MacTypes.h>
#include <QuickTime/MovieReading.h>

namespace rurize
{

class CAudioFormat
{
public:
    // An invalid record.
    CAudioFormat() noexcept;
    // As set; throws for a rejected format.
    CAudioFormat(Float64 sampleRate, UInt32 channels, SInt32 bitsPerSample, SInt32 framesPerBuffer,
        bool isFloat, bool isBigEndian);

    // Stores the fields, makes the record valid and derives the tag from the channel count.
    // Float samples of fewer than 32 bits throw CParamException and leave the record as it was.
    void set(Float64 sampleRate, UInt32 channels, SInt32 bitsPerSample, SInt32 framesPerBuffer, bool isFloat,
        bool isBigEndian);
    // Zeroes everything but the tag and the byte order; the record becomes invalid.
    void clear() noexcept;

    AudioChannelLayoutTag getChannelLayoutTag() const noexcept { return m_channelLayoutTag; }
    // A tag with a channel count sets the record's channels; one without gets the record's count.
    void setChannelLayoutTag(AudioChannelLayoutTag tag) noexcept;

    AudioStreamBasicDescription getASBD() const noexcept;
    // The text form; "NONE" for an invalid record. The byte order is not part of it.
    CStringRef toString() const;
    // Reads the text form from a CString value; fewer than four numbers leave the record invalid.
    // An empty reference throws CNullPointerException.
    void fromString(const CDataValueRef& value);

    // A new sound description of the lowest version that holds the format, with the layout of
    // the record's tag; the caller disposes of it. Raises type 1 "QTSoundDescriptionCreate
    // failed: %d" when it cannot be made.
    SoundDescriptionHandle createSoundDescription() const;
    // The movie layer's texts naming the channels, and the whole format (sample format, channels,
    // rate); empty references when they cannot be read.
    CStringRef getChannelLayoutString() const;
    CStringRef getSummaryString() const;

    // ((bits + 7) / 8) × channels.
    UInt32 getBytesPerFrame() const noexcept;
    static AudioChannelLayoutTag defaultTagForChannels(UInt32 channels) noexcept;

    Float64 getSampleRate() const noexcept { return m_sampleRate; }
    UInt32 getChannels() const noexcept { return m_channels; }
    SInt32 getBitsPerSample() const noexcept { return m_bitsPerSample; }
    SInt32 getFramesPerBuffer() const noexcept { return m_framesPerBuffer; }
    bool isFloat() const noexcept { return m_isFloat; }
    bool isBigEndian() const noexcept { return m_isBigEndian; }
    bool isValid() const noexcept { return m_isValid; }

    bool operator==(const CAudioFormat&) const = default;

private:
    Float64 m_sampleRate;
    UInt32 m_channels;
    SInt32 m_bitsPerSample;
    SInt32 m_framesPerBuffer;
    bool m_isFloat;
    AudioChannelLayoutTag m_channelLayoutTag;
    bool m_isBigEndian;
    bool m_isValid;
};

} // namespace rurize
