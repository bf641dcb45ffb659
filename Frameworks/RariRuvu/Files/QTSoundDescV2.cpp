/*
 * Keeps a QuickTime sound description in one version-2 handle and reads or changes its fields in
 * place. init and initCopy fill the holder, converting older descriptions so that the rest of the
 * class has a single layout to deal with. The accessors and setters reach the fields through v2,
 * which aborts on an empty holder, so one of the two must have succeeded first. The setters for
 * channels and sample format each recompute the packet size from the other's field, so they may be
 * called in either order.
 */
#include "QTSoundDescV2.h"

#include <CoreServices/MacMemory.h>

#include <cstdio>
#include <cstdlib>

namespace loop
{

namespace
{

// These four have the same values as Core Audio's linear PCM format flags and are combined in
// formatSpecificFlags.
constexpr UInt32 kFloatFlag = 1;
constexpr UInt32 kBigEndianFlag = 2;
constexpr UInt32 kSignedFlag = 4;
constexpr UInt32 kPackedFlag = 8;

[[noreturn]] void failAssertion(const char* operation, const char* condition)
{
    std::fprintf(stderr, "CQTSoundDescV2::%s: assertion failed: %s\n", operation, condition);
    // Aborts in every build, unlike assert, so callers may rely on not getting past a failed
    // condition.
    std::abort();
}

Handle asHandle(SoundDescriptionHandle desc)
{
    return reinterpret_cast<Handle>(desc);
}

} // namespace

CQTSoundDescV2::~CQTSoundDescV2()
{
    dispose();
}

void CQTSoundDescV2::dispose() noexcept
{
    if (m_desc)
        DisposeHandle(asHandle(m_desc));
    // Clearing the pointer makes a second call harmless, which the destructor relies on after an
    // earlier dispose.
    m_desc = nullptr;
}

SoundDescriptionV2& CQTSoundDescV2::v2(const char* operation) const
{
    // Both levels are checked, because a handle can exist while its block is gone. The reference
    // returned points into that block and must not outlive the handle.
    if (!m_desc || !*m_desc)
        failAssertion(operation, "_desc != nil");
    return *reinterpret_cast<SoundDescriptionV2*>(*m_desc);
}

OSStatus CQTSoundDescV2::init(SoundDescriptionHandle source)
{
    // A caller may pass the handle this object already holds; disposing of it here would leave
    // source dangling.
    if (source != m_desc)
        dispose();
    if (!source) {
        Handle made = NewHandleClear(sizeof(SoundDescriptionV2));
        if (!made)
            return noErr;
        m_desc = reinterpret_cast<SoundDescriptionHandle>(made);
        SoundDescriptionV2& d = v2("init");
        d.descSize = sizeof(SoundDescriptionV2);
        d.dataFormat = 'lpcm';
        d.dataRefIndex = 0;
        d.version = 2;
        // The fields from here to always65536, and always7F000000 below, have fixed values in a
        // version-2 description; they are not settings.
        d.always3 = 3;
        d.always16 = 16;
        d.alwaysMinus2 = -2;
        d.always0 = 0;
        d.always65536 = 0x10000;
        d.sizeOfStructOnly = sizeof(SoundDescriptionV2);
        d.audioSampleRate = 0.0;
        d.numAudioChannels = 2;
        d.always7F000000 = 0x7F000000;
        d.constBitsPerChannel = 16;
        d.formatSpecificFlags = kBigEndianFlag | kSignedFlag | kPackedFlag;
        // Two channels of 2 bytes each make 4 bytes for the one frame in a packet.
        d.constBytesPerAudioPacket = 4;
        d.constLPCMFramesPerAudioPacket = 1;
        return noErr;
    }
    // The version number alone is not enough: v2 reads the full version-2 structure, so a shorter
    // handle goes through conversion instead of being adopted.
    if ((*source)->version == 2 && GetHandleSize(asHandle(source)) >= Size(sizeof(SoundDescriptionV2))) {
        m_desc = source;
        return noErr;
    }
    SoundDescriptionHandle converted = nullptr;
    const OSStatus status = QTSoundDescriptionConvert(kQTSoundDescriptionKind_Movie_LowestPossibleVersion,
        source, kQTSoundDescriptionKind_Movie_Version2, &converted);
    // Copied by hand so that the new description points at the same data reference whatever the
    // conversion does with this field. It must come before source is disposed of.
    if (status == noErr && converted)
        (*converted)->dataRefIndex = (*source)->dataRefIndex;
    DisposeHandle(asHandle(source));
    // This assignment also replaces the old pointer when source was the holder's own handle, which
    // has just been disposed of.
    m_desc = status == noErr ? converted : nullptr;
    if (status != noErr && converted)
        DisposeHandle(asHandle(converted));
    return status;
}

OSStatus CQTSoundDescV2::initCopy(SoundDescriptionHandle source)
{
    if (!source)
        failAssertion("initCopy", "sdh != nil");
    if (source != m_desc)
        dispose();
    SoundDescriptionHandle converted = nullptr;
    const OSStatus status = QTSoundDescriptionConvert(kQTSoundDescriptionKind_Movie_LowestPossibleVersion,
        source, kQTSoundDescriptionKind_Movie_Version2, &converted);
    if (status == noErr && converted)
        (*converted)->dataRefIndex = (*source)->dataRefIndex;
    // When source is the holder's own handle, its release waits until here, because both the
    // conversion and the dataRefIndex copy read from it.
    if (source == m_desc)
        dispose();
    m_desc = status == noErr ? converted : nullptr;
    return status;
}

Float64 CQTSoundDescV2::sampleRate() const
{
    return v2("sampleRate").audioSampleRate;
}

UInt32 CQTSoundDescV2::sampleSize() const
{
    const SoundDescriptionV2& d = v2("sampleSize");
    // The older field is signed; going through UInt16 first keeps a value with its top bit set
    // from being sign-extended to a huge number.
    return d.dataFormat == 'lpcm' ? d.constBitsPerChannel : UInt32(UInt16(d.always16));
}

UInt32 CQTSoundDescV2::numChannels() const
{
    return v2("numChannels").numAudioChannels;
}

SInt16 CQTSoundDescV2::dataRefIndex() const
{
    return v2("dataRefIndex").dataRefIndex;
}

bool CQTSoundDescV2::isCompressedFormat() const
{
    return v2("isCompressedFormat").dataFormat != 'lpcm';
}

bool CQTSoundDescV2::isFloatFormat() const
{
    const SoundDescriptionV2& d = v2("isFloatFormat");
    return d.dataFormat == 'lpcm' && (d.formatSpecificFlags & kFloatFlag);
}

bool CQTSoundDescV2::isLittleEndianFormat() const
{
    const SoundDescriptionV2& d = v2("isLittleEndianFormat");
    // Compressed data has no byte order to report, so it answers false here, as it does for the
    // float and unsigned questions.
    return d.dataFormat == 'lpcm' && !(d.formatSpecificFlags & kBigEndianFlag);
}

bool CQTSoundDescV2::isUnsignedIntegerFormat() const
{
    const SoundDescriptionV2& d = v2("isUnsignedIntegerFormat");
    return d.dataFormat == 'lpcm' && !(d.formatSpecificFlags & kSignedFlag);
}

OSStatus CQTSoundDescV2::copyConvertToLowestRev(SoundDescriptionHandle* resultHandle) const
{
    const SoundDescriptionV2& d = v2("copyConvertToLowestRev");
    // Requiring a null result on entry keeps an existing handle from being overwritten and lost.
    if (!resultHandle || *resultHandle)
        failAssertion("copyConvertToLowestRev", "*resultHandle == nil");
    const OSStatus status = QTSoundDescriptionConvert(kQTSoundDescriptionKind_Movie_Version2, m_desc,
        kQTSoundDescriptionKind_Movie_LowestPossibleVersion, resultHandle);
    if (status == noErr && *resultHandle)
        (**resultHandle)->dataRefIndex = d.dataRefIndex;
    return status;
}

void CQTSoundDescV2::setSampleRate(Float64 rate)
{
    v2("setSampleRate").audioSampleRate = rate;
}

void CQTSoundDescV2::setNumChannels(UInt32 channels)
{
    SoundDescriptionV2& d = v2("setNumChannels");
    if (d.dataFormat != 'lpcm')
        failAssertion("setNumChannels", "false");
    d.numAudioChannels = channels;
    // Bits are rounded up to whole bytes per sample: 20 bits take 3 bytes, so 6 channels make an
    // 18-byte packet.
    d.constBytesPerAudioPacket = (d.constBitsPerChannel + 7) / 8 * channels;
}

void CQTSoundDescV2::setSampleFormatFloat32(bool bigEndian)
{
    SoundDescriptionV2& d = v2("setSampleFormatFloat32");
    d.constBitsPerChannel = 32;
    // The flags are replaced as a whole, so the signed flag of an earlier integer format does not
    // survive.
    d.formatSpecificFlags = kFloatFlag | kPackedFlag | (bigEndian ? kBigEndianFlag : 0);
    d.constBytesPerAudioPacket = 4 * d.numAudioChannels;
    d.constLPCMFramesPerAudioPacket = 1;
}

void CQTSoundDescV2::setSampleFormatInteger(UInt32 bits, bool isUnsigned, bool bigEndian)
{
    SoundDescriptionV2& d = v2("setSampleFormatInteger");
    d.constBitsPerChannel = bits;
    d.formatSpecificFlags = kPackedFlag | (isUnsigned ? 0 : kSignedFlag) | (bigEndian ? kBigEndianFlag : 0);
    // For signed little-endian 24-bit stereo the flags are 8 | 4 = 12 and the packet is 3 * 2 = 6
    // bytes.
    d.constBytesPerAudioPacket = (bits + 7) / 8 * d.numAudioChannels;
    d.constLPCMFramesPerAudioPacket = 1;
}

void CQTSoundDescV2::setDataRefIndex(SInt16 index)
{
    v2("setDataRefIndex").dataRefIndex = index;
}

} // namespace loop
