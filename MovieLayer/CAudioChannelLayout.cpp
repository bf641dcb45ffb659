/*
 * Builds channel layouts of variable length, each inside a CBuffer that the object owns, with
 * m_layout pointing into that buffer. The constructors make either a blank layout for a number of
 * channels or the one a sound description stores. The two factory functions first find the number
 * of channels, make a blank layout of that size and then have Core Audio fill it in, so a tag or
 * bitmap ends up as explicit descriptions. Failures of the system calls that decide the size are
 * raised with their status.
 */
#include "CAudioChannelLayout.h"

#include "CException.h"

#include <AudioToolbox/AudioFormat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace rurize
{

namespace
{

[[noreturn]] void raiseFormatStatus(OSStatus status)
{
    const std::string message = "error: AudioFormatGetProperty failed: " + std::to_string(status);
    CParamException(status, message.c_str()).raise();
}

} // namespace

CAudioChannelLayout::CAudioChannelLayout(UInt32 channelCount)
    : m_layout(nullptr)
    , m_size(0)
{
    // Checked by division before the size is computed, since the multiplication could wrap and
    // yield a buffer too small for the loop below. The limit is INT32_MAX because CBuffer takes a
    // signed size.
    if (channelCount > (UInt32(INT32_MAX) - AudioChannelLayoutByteSize(0)) / sizeof(AudioChannelDescription))
        CParamException("CAudioChannelLayout: %u channels is too many", channelCount).raise();
    m_size = AudioChannelLayoutByteSize(channelCount);
    m_storage = new CBuffer(SInt32(m_size), true);
    // The pointer is valid only as long as m_storage holds the buffer.
    m_layout = reinterpret_cast<AudioChannelLayout*>(m_storage->getBufferPtr());
    m_layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    m_layout->mChannelBitmap = 0;
    m_layout->mNumberChannelDescriptions = channelCount;
    // A defined label for each channel, so that the layout is usable even before anyone fills it
    // in.
    for (UInt32 i = 0; i < channelCount; ++i)
        m_layout->mChannelDescriptions[i].mChannelLabel = kAudioChannelLabel_Unknown;
}

CAudioChannelLayout::CAudioChannelLayout(SoundDescriptionHandle description)
    : m_layout(nullptr)
    , m_size(0)
{
    ByteCount size = 0;
    // The fallback is taken when the description has no layout, when the size is too small for
    // even the fixed header, and when it would not fit CBuffer's signed size.
    if (QTSoundDescriptionGetPropertyInfo(description, 'sdes', 'clay', nullptr, &size, nullptr) != noErr
        || size < AudioChannelLayoutByteSize(0) || size > ByteCount(INT32_MAX)) {
        AudioStreamBasicDescription format {};
        const OSStatus status
            = QTSoundDescriptionGetProperty(description, 'sdes', 'asbd', sizeof format, &format, nullptr);
        if (status != noErr) {
            const std::string message
                = "error: QTSoundDescriptionGetProperty failed: " + std::to_string(status);
            CParamException(status, message.c_str()).raise();
        }
        m_size = sizeof(AudioChannelLayout);
        m_storage = new CBuffer(SInt32(m_size), true);
        m_layout = reinterpret_cast<AudioChannelLayout*>(m_storage->getBufferPtr());
        const UInt32 channels = format.mChannelsPerFrame;
        // The low 16 bits of a layout tag hold its channel count, so six channels become the
        // discrete tag with 6 in those bits.
        m_layout->mChannelLayoutTag = channels == 1 ? kAudioChannelLayoutTag_Mono
            : channels == 2                         ? kAudioChannelLayoutTag_Stereo
                                                    : (kAudioChannelLayoutTag_DiscreteInOrder | channels);
        return;
    }
    m_size = UInt32(size);
    m_storage = new CBuffer(SInt32(m_size), true);
    m_layout = reinterpret_cast<AudioChannelLayout*>(m_storage->getBufferPtr());
    // Reads into a buffer of exactly the size reported above. If it fails, the exception leaves
    // the constructor and the m_storage member frees the buffer.
    const OSStatus status
        = QTSoundDescriptionGetProperty(description, 'sdes', 'clay', size, m_layout, nullptr);
    if (status != noErr) {
        const std::string message = "error: QTSoundDescriptionGetProperty failed: " + std::to_string(status);
        CParamException(status, message.c_str()).raise();
    }
}

CAudioChannelLayout::~CAudioChannelLayout() noexcept(false)
{
    m_layout = nullptr;
    m_storage.reset();
}

CAudioChannelLayoutRef CAudioChannelLayout::createFromLayout(
    const AudioChannelLayout* layout, UInt32 layoutByteSize)
{
    // A layout shorter than its fixed header is refused in the same way as a null one, before any
    // field is read.
    if (!layout || layoutByteSize < AudioChannelLayoutByteSize(0))
        raiseNullPointer("layout");
    const UInt32 descriptions = layout->mNumberChannelDescriptions;
    // Never trust the count beyond the bytes the caller has.
    if (descriptions > (layoutByteSize - AudioChannelLayoutByteSize(0)) / sizeof(AudioChannelDescription))
        CParamException(
            "CAudioChannelLayout: %u descriptions do not fit in %u bytes", descriptions, layoutByteSize)
            .raise();
    // With descriptions, the exact size of the used part is passed on. Without them, at most 32
    // bytes, the size of the plain structure with its one built-in description, and never more
    // than the caller has.
    const UInt32 specifierSize
        = descriptions ? AudioChannelLayoutByteSize(descriptions) : std::min<UInt32>(32, layoutByteSize);
    UInt32 channels = 0;
    UInt32 size = sizeof channels;
    const OSStatus status = AudioFormatGetProperty(
        kAudioFormatProperty_NumberOfChannelsForLayout, specifierSize, layout, &size, &channels);
    if (status != noErr)
        raiseFormatStatus(status);

    // Sized by the channel count Core Audio gave, not by the caller's descriptions, which may be
    // zero for a tag or bitmap.
    CAudioChannelLayoutRef result(new CAudioChannelLayout(channels));
    // On the way in this is the room available, which keeps the property calls from writing past
    // the new layout.
    UInt32 outSize = result->m_size;
    if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap) {
        const AudioChannelBitmap bitmap = layout->mChannelBitmap;
        AudioFormatGetProperty(
            kAudioFormatProperty_ChannelLayoutForBitmap, sizeof bitmap, &bitmap, &outSize, result->m_layout);
    } else if (layout->mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelDescriptions) {
        // This property takes the bare tag as its specifier, not the whole layout; the bitmap
        // property likewise takes only the bitmap.
        const AudioChannelLayoutTag tag = layout->mChannelLayoutTag;
        AudioFormatGetProperty(
            kAudioFormatProperty_ChannelLayoutForTag, sizeof tag, &tag, &outSize, result->m_layout);
    } else {
        // The smaller of the two sizes protects both ends: no read past the caller's descriptions
        // and no write past the new buffer.
        std::memcpy(
            result->m_layout, layout, std::min(result->m_size, AudioChannelLayoutByteSize(descriptions)));
    }
    return result;
}

CAudioChannelLayoutRef CAudioChannelLayout::createFromTag(AudioChannelLayoutTag tag)
{
    // These two tags say that the channels are listed elsewhere, so a tag alone gives no count.
    // For others it comes from the tag itself: the stereo tag gives 2 descriptions.
    const UInt32 channels = (tag == kAudioChannelLayoutTag_UseChannelDescriptions
                                || tag == kAudioChannelLayoutTag_UseChannelBitmap)
        ? 0
        : AudioChannelLayoutTag_GetNumberOfChannels(tag);
    CAudioChannelLayoutRef result(new CAudioChannelLayout(channels));
    if (channels == 0)
        return result;
    // In: the bytes the new layout can take; the call overwrites it with the bytes written.
    UInt32 size = result->m_size;
    const OSStatus status = AudioFormatGetProperty(
        kAudioFormatProperty_ChannelLayoutForTag, sizeof tag, &tag, &size, result->m_layout);
    if (status != noErr)
        raiseFormatStatus(status);
    return result;
}

} // namespace rurize
