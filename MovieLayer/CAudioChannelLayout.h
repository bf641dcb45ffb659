#pragma once
// rurize::CAudioChannelLayout: owns one Core Audio channel layout (a variable-length
// AudioChannelLayout) in a buffer of its own.

#include "CBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreAudio/CoreAudioTypes.h>
#include <QuickTime/MovieReading.h>

namespace rurize
{

class CAudioChannelLayout;
using CAudioChannelLayoutRef = CSharedObjectRef<CAudioChannelLayout>;

class CAudioChannelLayout : public CSharedObject
{
public:
    // Tag 0 (use descriptions), bitmap 0 and channelCount descriptions of unknown label.
    explicit CAudioChannelLayout(UInt32 channelCount);
    // The layout a sound description stores; without one, a 32-byte layout of the default tag of
    // its channel count: Mono, Stereo, else discrete in order. Raises type 1 when the description
    // answers neither.
    explicit CAudioChannelLayout(SoundDescriptionHandle description);
    ~CAudioChannelLayout() noexcept(false) override;

    // A copy of any layout, expanded to one description per channel when it is given by tag or
    // bitmap. layoutByteSize is the byte size of the caller's layout.
    static CAudioChannelLayoutRef createFromLayout(const AudioChannelLayout* layout, UInt32 layoutByteSize);
    // One description per channel of the tag; the tags 0 and bitmap give an empty layout.
    static CAudioChannelLayoutRef createFromTag(AudioChannelLayoutTag tag);

    const AudioChannelLayout* getLayout() const noexcept { return m_layout; }
    AudioChannelLayout* getLayout() noexcept { return m_layout; }
    // Bytes.
    UInt32 getSize() const noexcept { return m_size; }

private:
    AudioChannelLayout* m_layout;
    CBufferRef m_storage;
    UInt32 m_size;
};

} // namespace rurize
