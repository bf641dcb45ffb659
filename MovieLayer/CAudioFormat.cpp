/*
 * Holds the description of a linear PCM format as plain values and turns it into the forms other
 * code needs: a Core Audio stream description, a line of text and a QuickTime sound description.
 * set replaces the whole record at once and picks a default channel layout, so a special layout
 * tag has to be set after it. getASBD feeds createSoundDescription, and the readable strings come
 * from asking QuickTime about such a temporary description. The text form survives a round trip
 * through toString and fromString except for byte order, which it does not carry.
 */
#include "CAudioFormat.h"

#include "CAudioChannelLayout.h"

#include "CException.h"
#include "CString.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <CoreFoundation/CFScoped.h>

namespace rurize
{

// An empty record marked as not valid. The other constructor runs this one first, because set
// starts from a copy of the current fields.
CAudioFormat::CAudioFormat() noexcept
    : m_sampleRate(0.0)
    , m_channels(0)
    , m_bitsPerSample(0)
    , m_framesPerBuffer(0)
    , m_isFloat(false)
    , m_channelLayoutTag(0)
    , m_isBigEndian(false)
    , m_isValid(false)
{
}

CAudioFormat::CAudioFormat(Float64 sampleRate, UInt32 channels, SInt32 bitsPerSample, SInt32 framesPerBuffer,
    bool isFloat, bool isBigEndian)
    : CAudioFormat()
{
    set(sampleRate, channels, bitsPerSample, framesPerBuffer, isFloat, isBigEndian);
}

AudioChannelLayoutTag CAudioFormat::defaultTagForChannels(UInt32 channels) noexcept
{
    switch (channels) {
    case 1:
        return kAudioChannelLayoutTag_Mono;
    case 2:
        return kAudioChannelLayoutTag_Stereo;
    case 3:
        return kAudioChannelLayoutTag_MPEG_3_0_A;
    case 4:
        return kAudioChannelLayoutTag_MPEG_4_0_A;
    case 5:
        return kAudioChannelLayoutTag_MPEG_5_0_A;
    case 6:
        return kAudioChannelLayoutTag_MPEG_5_1_A;
    default:
        // Adds the count in the low 16 bits of the tag, so 8 channels give the discrete tag plus
        // 8.
        return kAudioChannelLayoutTag_DiscreteInOrder + (channels & 0xFFFF);
    }
}

void CAudioFormat::set(Float64 sampleRate, UInt32 channels, SInt32 bitsPerSample, SInt32 framesPerBuffer,
    bool isFloat, bool isBigEndian)
{
    // Built aside so that a rejected format leaves this record as it was.
    CAudioFormat next(*this);
    next.m_sampleRate = sampleRate;
    next.m_channels = channels;
    next.m_bitsPerSample = bitsPerSample;
    next.m_framesPerBuffer = framesPerBuffer;
    next.m_isFloat = isFloat;
    next.m_isBigEndian = isBigEndian;
    next.m_isValid = true;
    // Raised while only the copy has changed; a 16-bit float request leaves the old format in
    // force.
    if (isFloat && bitsPerSample < 32)
        CParamException("Can't set floating point format and sample-size > 32 bits").raise();
    // Replaces any tag chosen earlier, even when the channel count stays the same.
    next.m_channelLayoutTag = defaultTagForChannels(channels);
    *this = next;
}

void CAudioFormat::clear() noexcept
{
    m_sampleRate = 0.0;
    m_channels = 0;
    m_bitsPerSample = 0;
    m_framesPerBuffer = 0;
    m_isFloat = false;
    m_isValid = false;
}

void CAudioFormat::setChannelLayoutTag(AudioChannelLayoutTag tag) noexcept
{
    const UInt32 tagChannels = AudioChannelLayoutTag_GetNumberOfChannels(tag);
    // A tag that carries a channel count decides m_channels too, so the two cannot disagree. One
    // without a count takes the current channels instead: the bare discrete tag on an 8-channel
    // format becomes that tag plus 8.
    if (tagChannels != 0) {
        m_channelLayoutTag = tag;
        m_channels = tagChannels;
    } else {
        m_channelLayoutTag = tag + (m_channels & 0xFFFF);
    }
}

UInt32 CAudioFormat::getBytesPerFrame() const noexcept
{
    // Each sample is rounded up to whole bytes: 20 bits in stereo is (20 + 7) / 8 = 3 bytes, times
    // 2 channels, so 6.
    return UInt32((m_bitsPerSample + 7) / 8) * m_channels;
}

AudioStreamBasicDescription CAudioFormat::getASBD() const noexcept
{
    AudioStreamBasicDescription asbd;
    // Clears the reserved field too, which Core Audio expects to be zero.
    std::memset(&asbd, 0, sizeof asbd);
    asbd.mSampleRate = m_sampleRate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFormatFlags = kAudioFormatFlagIsPacked;
    if (m_isBigEndian)
        asbd.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    // Integer samples are described as signed at every size, 8 bits included.
    asbd.mFormatFlags |= m_isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
    asbd.mBytesPerPacket = getBytesPerFrame();
    // Uncompressed sound has one frame in a packet, which is why bytes per packet and bytes per
    // frame are equal.
    asbd.mFramesPerPacket = 1;
    asbd.mBytesPerFrame = getBytesPerFrame();
    asbd.mChannelsPerFrame = m_channels;
    asbd.mBitsPerChannel = UInt32(m_bitsPerSample);
    return asbd;
}

CStringRef CAudioFormat::toString() const
{
    // fromString finds no number in this word and so leaves its record invalid, which carries the
    // state across.
    if (!m_isValid)
        return CStringRef(new CString("NONE", kCFStringEncodingASCII));
    // Default 16-bit stereo at 44100 Hz with one-second buffers reads "44100.000000 2 16 44100 N
    // 6619138".
    return CString::createWithFormat("%lf %d %d %d %c %d", m_sampleRate, int(m_channels),
        int(m_bitsPerSample), int(m_framesPerBuffer), m_isFloat ? 'Y' : 'N', int(m_channelLayoutTag));
}

void CAudioFormat::fromString(const CDataValueRef& value)
{
    // Cleared first, so every early exit below, by return or by exception, leaves the record
    // marked invalid.
    m_isValid = false;
    if (value.isNull())
        raiseNullPointer("string");
    const CStringRef text(value);
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;
    int framesPerBuffer = 0;
    char kind = 0;
    int tag = 0;
    // The result is the number of fields read. The first four are required; the float mark and the
    // layout tag may be missing, which means integer samples and the default layout.
    const int fields = std::sscanf(text->getCString(), "%lf %d %d %d %c %d", &sampleRate, &channels, &bits,
        &framesPerBuffer, &kind, &tag);
    // Stored text is outside input: negative counts would turn into huge unsigned sizes.
    if (fields < 4 || channels < 0 || bits < 0)
        return;
    // A float text with fewer than 32 bits is refused like any other such format.
    set(sampleRate, UInt32(channels), bits, framesPerBuffer, fields >= 5 && kind == 'Y', false);
    // Must follow set, which has just put the default tag for the channel count in place.
    if (fields >= 6)
        m_channelLayoutTag = AudioChannelLayoutTag(tag);
}

namespace
{

[[noreturn]] void raiseCreateFailed(OSStatus status)
{
    const std::string message = "error: QTSoundDescriptionCreate failed: " + std::to_string(status);
    CParamException(status, message.c_str()).raise();
}

// Makes a temporary sound description, asks QuickTime for one of its texts and disposes of the
// description before looking at the result, so no path after the query leaks it. A missing text
// gives a null reference, while a failure to create the description raises.
CStringRef descriptionText(const CAudioFormat& format, QTPropertyID property)
{
    const SoundDescriptionHandle description = format.createSoundDescription();
    CFStringRef text = nullptr;
    const OSStatus status
        = QTSoundDescriptionGetProperty(description, 'audi', property, sizeof text, &text, nullptr);
    DisposeHandle(reinterpret_cast<Handle>(description));
    if (status != noErr || !text)
        return CStringRef();
    // The property call hands over a string the caller has to release; held takes on that duty
    // until the function returns.
    const CFScoped<CFStringRef> held(text);
    return CStringRef(new CString(text));
}

} // namespace

// The caller owns the returned handle and must free it with DisposeHandle, as descriptionText
// does. The description is created without a layout, which is then added as a property.
SoundDescriptionHandle CAudioFormat::createSoundDescription() const
{
    const AudioStreamBasicDescription format = getASBD();
    SoundDescriptionHandle description = nullptr;
    OSStatus status = QTSoundDescriptionCreate(&format, nullptr, 0, nullptr, 0, 'mvlo', &description);
    if (status != noErr)
        raiseCreateFailed(status);
    // The handle is a raw resource, and both building the layout and the status check can throw,
    // so it is disposed of here before the exception goes on.
    try {
        const CAudioChannelLayoutRef layout = CAudioChannelLayout::createFromTag(m_channelLayoutTag);
        status = QTSoundDescriptionSetProperty(
            description, 'sdes', 'clay', layout->getSize(), layout->getLayout());
        if (status != noErr)
            raiseCreateFailed(status);
    } catch (...) {
        DisposeHandle(reinterpret_cast<Handle>(description));
        throw;
    }
    return description;
}

CStringRef CAudioFormat::getChannelLayoutString() const
{
    return descriptionText(*this, 'lstr');
}

CStringRef CAudioFormat::getSummaryString() const
{
    return descriptionText(*this, 'asum');
}

} // namespace rurize
