/*
 * Converts blocks of PCM from the caller's virtual format to the track's format and adds them to a
 * sound media. The constructor makes the media, begins the edit session and builds the sample
 * description; write passes its data through converted and then appendSamples. setVirtualFormat
 * picks one of three paths that converted follows: pass through, byte swap or AudioConverter. A
 * null m_media or m_sampleDescription marks a failed construction and makes write refuse. The
 * destructor ends the edits before it inserts the media into the track.
 */
#include "CQTWriter.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "QTSoundDescV2.h"

#include <CoreServices/MacMemory.h>

#include <cmath>
#include <cstring>

namespace loop
{

namespace
{

// Compares field by field and leaves mReserved out, so padding there cannot make equal formats
// differ.
bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags
        && a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket
        && a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame
        && a.mBitsPerChannel == b.mBitsPerChannel;
}

// Whether b is a only a in the other byte order: integer or float linear PCM of whole bytes.
bool onlyByteOrderDiffers(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    // The last test keeps out samples padded in wider containers: packed 24-bit stereo has 24 / 8
    // * 2 = 6 bytes per frame and passes, while 24 bits kept in 4 bytes gives 8 and goes to the
    // converter.
    AudioStreamBasicDescription flipped = a;
    flipped.mFormatFlags ^= kAudioFormatFlagIsBigEndian;
    return a.mFormatID == kAudioFormatLinearPCM && sameFormat(flipped, b) && a.mBitsPerChannel % 8 == 0
        && a.mBitsPerChannel >= 16 && a.mBitsPerChannel <= 64
        && a.mBytesPerFrame == a.mBitsPerChannel / 8 * a.mChannelsPerFrame;
}

// Reverses the bytes of each width-byte sample; a plain loop the compiler vectorises.
template <std::size_t Width> void swapSamples(const UInt8* from, UInt8* to, std::size_t samples)
{
    // For a width of 3, bytes 0, 1, 2 come out as 2, 1, 0. The two buffers must not overlap, since
    // each output byte is written before its mirror byte is read.
    for (std::size_t i = 0; i < samples; ++i)
        for (std::size_t b = 0; b < Width; ++b)
            to[i * Width + b] = from[i * Width + Width - 1 - b];
}

} // namespace

CQTWriter::CQTWriter(
    Movie movie, const AudioStreamBasicDescription& trackFormat, Track track, CQTSoundDescV2* description)
    : m_movie(movie)
    , m_track(track)
    , m_trackFormat(trackFormat)
{
    if (!m_track) {
        m_track = NewMovieTrack(movie, 0, 0, 0x100);
        if (!m_track || GetMoviesError() != noErr)
            return;
    }
    // The time scale is the rounded sample rate, so one frame lasts one media time unit, as
    // appendSamples assumes with its duration of 1.
    m_media = NewTrackMedia(m_track, 'soun', TimeScale(std::lround(trackFormat.mSampleRate)), nullptr, 0);
    if (!m_media || GetMoviesError() != noErr || BeginMediaEdits(m_media) != noErr) {
        // Null tells write and the destructor that no edit session is open.
        m_media = nullptr;
        return;
    }
    CQTSoundDescV2 made;
    CQTSoundDescV2* desc = description;
    if (!desc) {
        made.init();
        desc = &made;
    }
    // Leaves m_sampleDescription null, so write refuses, while the destructor still ends the edit
    // session.
    if (desc->isEmpty())
        return;
    desc->setSampleRate(trackFormat.mSampleRate);
    desc->setNumChannels(trackFormat.mChannelsPerFrame);
    const bool big = (trackFormat.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    if (trackFormat.mFormatID == kAudioFormatLinearPCM) {
        if (trackFormat.mFormatFlags & kAudioFormatFlagIsFloat)
            desc->setSampleFormatFloat32(big);
        else
            desc->setSampleFormatInteger(trackFormat.mBitsPerChannel,
                !(trackFormat.mFormatFlags & kAudioFormatFlagIsSignedInteger), big);
    }
    // By default callers hand over little-endian PCM, which a big-endian track gets byte-swapped.
    if (desc->copyConvertToLowestRev(&m_sampleDescription) == noErr)
        setVirtualFormat(nativeFormat());
}

CQTWriter::CQTWriter(Movie movie, const AudioStreamBasicDescription& trackFormat, Media media, NoTrack)
    : m_movie(movie)
    , m_media(media)
    , m_trackFormat(trackFormat)
{
}

CQTWriter::~CQTWriter() noexcept(false)
{
    if (m_track && m_media) {
        EndMediaEdits(m_media);
        InsertMediaIntoTrack(m_track, 0, 0, GetMediaDuration(m_media), 0x10000);
        SetTrackEnabled(m_track, true);
    }
    if (m_sampleDescription)
        DisposeHandle(reinterpret_cast<Handle>(m_sampleDescription));
    disposeConverter();
}

void CQTWriter::disposeConverter() noexcept
{
    if (m_converter)
        AudioConverterDispose(m_converter);
    m_converter = nullptr;
}

AudioStreamBasicDescription CQTWriter::nativeFormat() const
{
    AudioStreamBasicDescription format = m_trackFormat;
    if (format.mFormatID == kAudioFormatLinearPCM)
        format.mFormatFlags &= ~kAudioFormatFlagIsBigEndian;
    return format;
}

void CQTWriter::setVirtualFormat(const AudioStreamBasicDescription& format)
{
    // All checks and the creation of a new converter come before a member changes, so a throw
    // leaves the former format in force.
    if (format.mSampleRate != m_trackFormat.mSampleRate)
        rurize::CParamException("Virtual sample rate must match file sample rate.").raise();
    if (format.mFormatID != kAudioFormatLinearPCM || format.mBytesPerFrame == 0)
        rurize::CParamException("Virtual sample format must be linear PCM.").raise();
    if (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved)
        rurize::CParamException("Virtual sample format must be interleaved.").raise();
    if (sameFormat(format, m_trackFormat)) {
        disposeConverter();
        m_isConverting = false;
        m_swapsBytes = false;
        m_virtualFormat = format;
        return;
    }
    if (onlyByteOrderDiffers(format, m_trackFormat)) {
        // Native frames into a big-endian track, the usual case: a byte swap, with no converter
        // call and no size query per block.
        disposeConverter();
        m_isConverting = true;
        m_swapsBytes = true;
        m_virtualFormat = format;
        return;
    }
    // Made in a local first: the old converter is disposed of once its replacement exists.
    AudioConverterRef converter = nullptr;
    const OSStatus status = AudioConverterNew(&format, &m_trackFormat, &converter);
    if (status != noErr)
        raiseStatus(status, "Failed to create audio converter.");
    disposeConverter();
    m_converter = converter;
    m_isConverting = true;
    m_swapsBytes = false;
    m_virtualFormat = format;
}

// The result is either data itself or m_buffer, whose contents last until the next call.
const void* CQTWriter::converted(std::int64_t frames, const void* data)
{
    if (!m_isConverting)
        return data;
    const UInt64 bytesIn = UInt64(frames) * m_virtualFormat.mBytesPerFrame;
    // AudioConverter takes 32-bit sizes. At 8 bytes per frame, 536870912 frames make 4294967296
    // bytes, one more than fits.
    if (bytesIn > 0xFFFFFFFFu)
        raiseStatus(paramErr, "Failed to calculate conversion buffer size.");
    if (m_swapsBytes) {
        // Grows but does not shrink, so equal-sized blocks allocate once.
        if (m_buffer.size() < bytesIn)
            m_buffer.resize(std::size_t(bytesIn));
        const auto* from = static_cast<const UInt8*>(data);
        const std::size_t width = m_virtualFormat.mBitsPerChannel / 8;
        const std::size_t samples = std::size_t(bytesIn) / width;
        switch (width) {
        case 2:
            swapSamples<2>(from, m_buffer.data(), samples);
            break;
        case 3:
            swapSamples<3>(from, m_buffer.data(), samples);
            break;
        case 4:
            swapSamples<4>(from, m_buffer.data(), samples);
            break;
        default:
            swapSamples<8>(from, m_buffer.data(), samples);
            break;
        }
        return m_buffer.data();
    }
    UInt32 outSize = UInt32(bytesIn);
    UInt32 propertySize = sizeof outSize;
    // outSize goes in as the input byte count and comes back as the output space needed.
    OSStatus status = AudioConverterGetProperty(
        m_converter, kAudioConverterPropertyCalculateOutputBufferSize, &propertySize, &outSize);
    if (status != noErr)
        raiseStatus(status, "Failed to calculate conversion buffer size.");
    m_buffer.resize(outSize);
    status = AudioConverterConvertBuffer(m_converter, UInt32(bytesIn), data, &outSize, m_buffer.data());
    if (status != noErr)
        raiseStatus(status, "Failed to convert audio file data.");
    return m_buffer.data();
}

bool CQTWriter::appendSamples(std::int64_t frames, const void* data)
{
    // Zero bytes, from no frames or a zero frame size, answer false before the toolbox is called.
    const UInt64 bytes = UInt64(frames) * m_trackFormat.mBytesPerFrame;
    return m_media && m_sampleDescription && bytes > 0
        && AddMediaSample2(m_media, static_cast<const UInt8*>(data), bytes, 1, 0,
               reinterpret_cast<SampleDescriptionHandle>(m_sampleDescription), ItemCount(frames), 0, nullptr)
        == noErr;
}

std::uint32_t CQTWriter::write(std::int64_t, std::int64_t frameCount, const void* data)
{
    // kFileWriteFailed is itself a return value, so a count that reached it could not be told from
    // a failure.
    if (frameCount < 0 || frameCount >= std::int64_t(kFileWriteFailed))
        return kFileWriteFailed;
    if (frameCount == 0)
        return 0;
    if (!m_media || !m_sampleDescription || !data)
        return kFileWriteFailed;
    const void* samples = converted(frameCount, data);
    return appendSamples(frameCount, samples) ? std::uint32_t(frameCount) : kFileWriteFailed;
}

long CQTWriter::sampleDataOffset(TimeValue& mediaTime, long& sampleCount)
{
    long offset = -1, size = 0, count = 0;
    TimeValue start = 0, duration = 0;
    if (!m_media
        || GetMediaSampleReference(m_media, &offset, &size, mediaTime, &start, &duration, nullptr, nullptr,
               sampleCount, &count, nullptr)
            != noErr)
        return -1;
    // The caller's values change only on success.
    mediaTime = start;
    sampleCount = count;
    return offset;
}

} // namespace loop
