/*
 * Reads frames of a linear PCM file from a given position, in a sample format the client chooses.
 * The constructor takes the file's format, data size and data offset, then sets a first client
 * format through setClientFormat, which builds the converter to match and may be called again to
 * change it. read fills the caller's memory directly when both sides are 32-bit float of the same
 * shape, and otherwise stages the file's bytes in a buffer and converts them.
 */
#include "CCoreAudioFileReader.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CString.h"

#if __has_include(<CoreServices/FileRefs.h>)
#include <CoreServices/FileRefs.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

namespace loop
{

namespace
{

// Looks at the sample type only; read compares channels, rate and interleaving itself and treats
// byte order as a swap.
bool isFloat32(const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat)
        && f.mBitsPerChannel == 32;
}

} // namespace

CCoreAudioFileReader::CCoreAudioFileReader(const CURLRef& url)
{
    if (!url)
        rurize::raiseNullPointer("url");
    FSRef ref;
    if (!CFURLGetFSRef(url->getCFURL(), &ref))
        rurize::CParamException("Could not get reference for URL %s.", urlTextOf(url).c_str()).raise();
    OSStatus status = AudioFileOpen(&ref, kAudioFileReadPermission, 0, &m_audioFile);
    if (status != noErr) {
        m_audioFile = nullptr;
        raiseStatus(status, "Opening audio file %s failed.", urlTextOf(url).c_str());
    }
    // No destructor runs when a constructor throws, so the handler below has to close what was
    // opened.
    try {
        UInt32 size = sizeof m_fileFormat;
        status = AudioFileGetProperty(m_audioFile, kAudioFilePropertyDataFormat, &size, &m_fileFormat);
        if (status != noErr)
            raiseStatus(status, "Failed to get file description.");
        // A format without a fixed frame size gives no length: rejected with the other non-PCM data.
        if (m_fileFormat.mFormatID != kAudioFormatLinearPCM || m_fileFormat.mBytesPerFrame == 0)
            rurize::CParamException("Only linear PCM audio data is currently supported.").raise();
        UInt64 byteCount = 0;
        size = sizeof byteCount;
        status = AudioFileGetProperty(m_audioFile, kAudioFilePropertyAudioDataByteCount, &size, &byteCount);
        if (status != noErr)
            raiseStatus(status, "Failed to get audio data size.");
        SInt64 offset = 0;
        size = sizeof offset;
        status = AudioFileGetProperty(m_audioFile, kAudioFilePropertyDataOffset, &size, &offset);
        if (status != noErr)
            raiseStatus(status, "Failed to get audio data offset.");
        m_dataByteCount = byteCount;
        m_dataOffset = static_cast<std::uint64_t>(offset);
        // Whole frames only: 1003 bytes of 4-byte frames make 250, and the last 3 bytes are not
        // counted.
        m_lengthInFrames = byteCount / m_fileFormat.mBytesPerFrame;

        // Until the client sets another format, samples come out little-endian with the file's own
        // depth, channels and rate.
        AudioStreamBasicDescription client = m_fileFormat;
        client.mFormatFlags &= ~UInt32(kAudioFormatFlagIsBigEndian);
        setClientFormat(client);
    } catch (...) {
        close();
        throw;
    }
}

CCoreAudioFileReader::~CCoreAudioFileReader() noexcept(false)
{
    close();
}

// Each handle is nulled once it is released, so a second call does nothing, and a constructor that
// failed early can call this with no converter made.
void CCoreAudioFileReader::close() noexcept
{
    if (m_converter)
        AudioConverterDispose(m_converter);
    m_converter = nullptr;
    if (m_audioFile)
        AudioFileClose(m_audioFile);
    m_audioFile = nullptr;
}

void CCoreAudioFileReader::setClientFormat(const AudioStreamBasicDescription& format)
{
    m_clientFormat = format;
    if (m_converter)
        AudioConverterDispose(m_converter);
    // Nulled at once, so that a failure below cannot leave a disposed converter for close to
    // dispose again.
    m_converter = nullptr;
    const OSStatus status = AudioConverterNew(&m_fileFormat, &m_clientFormat, &m_converter);
    if (status != noErr) {
        m_converter = nullptr;
        raiseStatus(status, "Failed to create audio converter.");
    }
}

// Returns the frames delivered, which can be fewer than asked: in a file of 1000 frames, 512 asked
// at frame 900 are cut to 100. The destination must have room for the frames in the client's
// format.
std::uint32_t CCoreAudioFileReader::read(std::int64_t startFrame, std::int64_t frameCount, void* destination)
{
    auto frames = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frameCount) & 0xFFFFFFFFu);
    if (frames == 0)
        return 0;
    // No more than the file holds: the converting path stages them.
    if (startFrame >= 0 && std::uint64_t(startFrame) < m_lengthInFrames)
        frames = std::uint32_t(std::min<std::uint64_t>(frames, m_lengthInFrames - std::uint64_t(startFrame)));
    // Straight float path: only where the samples need at most a byte swap. The system's callers
    // use the file's channel count; a client that differs in layout goes through the converter.
    const bool direct = isFloat32(m_fileFormat) && isFloat32(m_clientFormat)
        && m_fileFormat.mChannelsPerFrame == m_clientFormat.mChannelsPerFrame
        && !(m_clientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved)
        && m_fileFormat.mSampleRate == m_clientFormat.mSampleRate;
    if (direct) {
        // A packet of linear PCM is one frame, so frame positions and counts serve as packet ones.
        UInt32 packets = frames, bytes = 0;
        const OSStatus status
            = AudioFileReadPackets(m_audioFile, false, &bytes, nullptr, startFrame, &packets, destination);
        if (status != noErr)
            raiseStatus(status, "Failed to read audio file data.");
        // The exclusive or leaves the flag set only when one side is big-endian and the other is
        // not. The samples are then swapped in place, counted by the packets that arrived and not
        // by those asked for.
        if ((m_fileFormat.mFormatFlags ^ m_clientFormat.mFormatFlags) & kAudioFormatFlagIsBigEndian) {
            auto* words = static_cast<std::uint32_t*>(destination);
            const std::size_t count = std::size_t(packets) * m_clientFormat.mChannelsPerFrame;
            for (std::size_t i = 0; i < count; ++i)
                words[i] = __builtin_bswap32(words[i]);
        }
        return packets;
    }

    // Kept between reads: block loops read the same count again and again.
    std::vector<std::uint8_t>& buffer = m_stagingBuffer;
    // Grown and never shrunk, so bytes of earlier reads may follow this one's; the sizes below
    // come from the packet count for that reason.
    if (buffer.size() < std::size_t(frames) * m_fileFormat.mBytesPerFrame)
        buffer.resize(std::size_t(frames) * m_fileFormat.mBytesPerFrame);
    UInt32 packets = frames, bytes = 0;
    OSStatus status
        = AudioFileReadPackets(m_audioFile, false, &bytes, nullptr, startFrame, &packets, buffer.data());
    if (status != noErr)
        raiseStatus(status, "Failed to read audio file data.");
    // Nothing was delivered, so there is nothing to convert.
    if (packets == 0)
        return 0;
    // Input and output differ in frame size: 100 frames of packed 24-bit stereo go in as 600 bytes
    // and come out as 800 bytes of 32-bit samples.
    UInt32 outBytes = packets * m_clientFormat.mBytesPerFrame;
    status = AudioConverterConvertBuffer(
        m_converter, packets * m_fileFormat.mBytesPerFrame, buffer.data(), &outBytes, destination);
    if (status != noErr)
        raiseStatus(status, "Failed to convert audio file data.");
    return packets;
}

} // namespace loop
