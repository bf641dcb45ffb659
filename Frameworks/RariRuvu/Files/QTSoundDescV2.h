#pragma once
// loop::CQTSoundDescV2: one movie sound description, held in its version-2 form, with typed
// access to its fields. A plain value holder: it owns the handle and disposes of it. Calling an
// accessor on an empty holder is a programming error that stops the program.

#include <QuickTime/MovieEditing.h>

namespace loop
{

class CQTSoundDescV2
{
public:
    CQTSoundDescV2() = default;
    ~CQTSoundDescV2();
    CQTSoundDescV2(const CQTSoundDescV2&) = delete;
    CQTSoundDescV2& operator=(const CQTSoundDescV2&) = delete;

    // Without a source: the default description (16-bit big-endian signed stereo, rate 0). A
    // version-2 source is adopted as it is; another is converted and then disposed of. Takes
    // ownership of source either way. Answers the conversion's status; a failed conversion leaves
    // the holder empty.
    OSStatus init(SoundDescriptionHandle source = nullptr);
    // A version-2 copy of source, which stays the caller's.
    OSStatus initCopy(SoundDescriptionHandle source);

    SoundDescriptionHandle handle() const { return m_desc; }
    bool isEmpty() const { return m_desc == nullptr; }

    Float64 sampleRate() const;
    // Bits per channel for linear PCM, else the older sample-size field.
    UInt32 sampleSize() const;
    UInt32 numChannels() const;
    SInt16 dataRefIndex() const;
    bool isCompressedFormat() const;
    bool isFloatFormat() const;
    bool isLittleEndianFormat() const;
    // True for float data too: only signed integers carry the signed flag.
    bool isUnsignedIntegerFormat() const;

    // The description in the lowest version that can express it, as a new handle the caller
    // disposes of; *resultHandle must be null on entry.
    OSStatus copyConvertToLowestRev(SoundDescriptionHandle* resultHandle) const;

    void setSampleRate(Float64 rate);
    // Linear PCM only; bytes per packet follow.
    void setNumChannels(UInt32 channels);
    void setSampleFormatFloat32(bool bigEndian);
    void setSampleFormatInteger(UInt32 bits, bool isUnsigned, bool bigEndian);
    void setDataRefIndex(SInt16 index);

private:
    SoundDescriptionV2& v2(const char* operation) const;
    void dispose() noexcept;

    SoundDescriptionHandle m_desc = nullptr;
};

} // namespace loop
