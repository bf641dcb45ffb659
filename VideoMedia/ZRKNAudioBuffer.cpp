/*
 * Holds the sound that belongs to one video frame and hands it out in pieces of whatever size the
 * output asks for. A buffer is allocated once for a maximum sample count and then reused: prepare
 * sets the frame's count and rewinds the cursor, setSoundReady publishes the filled data, and
 * copying or skipping moves the cursor until the state turns to Played. The cursor and the sound
 * state are atomics, and the state's release stores make the data and cursor written before them
 * visible to a thread that acquires it. Sizes in bytes all derive from the stream format given at
 * creation.
 */
#include "ZRKNAudioBuffer.h"

#include "OutputLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

using videomedia::outputLog;

// Null for a null format and also when an allocation fails, so a returned buffer has memory for
// each of its streams.
std::shared_ptr<ZRKNAudioBuffer> ZRKNAudioBuffer::audioBufferForFormat(
    const AudioStreamBasicDescription* format, std::uint32_t maxSamples)
{
    if (!format)
        return nullptr;
    struct Made : ZRKNAudioBuffer {
    };
    auto buffer = std::make_shared<Made>();
    if (!buffer->initAudioBufferForFormat(*format, maxSamples))
        return nullptr;
    return buffer;
}

ZRKNAudioBuffer::~ZRKNAudioBuffer()
{
    freeBufferList();
}

bool ZRKNAudioBuffer::initAudioBufferForFormat(
    const AudioStreamBasicDescription& format, std::uint32_t maxSamples)
{
    // Stored first, as the stream count and the byte sizes below are computed from it. For 1602
    // frames of 16-bit stereo, interleaved data takes one buffer of 6408 bytes and non-interleaved
    // data two of 3204, because bytes per frame then count a single channel.
    m_audioFormat = format;
    const std::uint32_t streams = numberChannelStreams();
    // On x86-64 each AudioBuffer takes 16 bytes after an 8-byte header; the list is sized for that.
    const std::uint64_t listSize
        = offsetof(AudioBufferList, mBuffers) + std::uint64_t(streams) * sizeof(AudioBuffer);
    if (listSize <= std::numeric_limits<std::uint32_t>::max())
        m_bufferList = static_cast<AudioBufferList*>(std::calloc(1, AudioBufferListByteSize(streams)));
    if (!m_bufferList) {
        outputLog(0,
            "ZRKNAudioBuffer initAudioBufferForFormat: failed to malloc AudioBufferList of size %lld.",
            static_cast<long long>(listSize));
        return false;
    }
    m_bufferList->mNumberBuffers = streams;
    const std::uint64_t dataSize = framesToBytes(maxSamples);
    for (std::uint32_t i = 0; i < streams; ++i) {
        AudioBuffer& buffer = m_bufferList->mBuffers[i];
        // With zero frames one byte is still allocated, since calloc of size 0 may return null and
        // would look like a failure.
        buffer.mNumberChannels = numberInterleavedChannels();
        // The size must fit the buffer's 32-bit byte count.
        void* data = dataSize <= std::numeric_limits<std::uint32_t>::max()
            ? std::calloc(std::max<std::uint64_t>(dataSize, 1), 1)
            : nullptr;
        if (!data) {
            outputLog(0,
                "ZRKNAudioBuffer initAudioBufferForFormat: failed to malloc AudioBuffer data of size %lld.",
                static_cast<long long>(dataSize));
            // The list was zeroed, so the streams not reached yet hold null pointers, which free
            // ignores.
            freeBufferList();
            return false;
        }
        buffer.mData = data;
        buffer.mDataByteSize = std::uint32_t(dataSize);
    }
    // Until prepare sets another count, the whole capacity counts as this frame's sound.
    m_samplesThisVideoFrame = maxSamples;
    return true;
}

void ZRKNAudioBuffer::freeBufferList()
{
    if (!m_bufferList)
        return;
    for (std::uint32_t i = 0; i < m_bufferList->mNumberBuffers; ++i)
        std::free(m_bufferList->mBuffers[i].mData);
    std::free(m_bufferList);
    m_bufferList = nullptr;
}

void ZRKNAudioBuffer::copyNextToExternalBufferList(AudioBufferList* target, std::uint32_t targetStartSample,
    std::uint32_t sampleCount, std::uint32_t* samplesCopied)
{
    // Gives at most what is left: with 1602 samples, 1500 of them used, a request for 512 copies
    // 102. The caller learns this through samplesCopied and has to get the rest elsewhere.
    const std::uint32_t m = std::min(sampleCount, samplesLeft());
    if (samplesCopied)
        *samplesCopied = m;
    if (m == 0)
        return;
    copyToExternalBufferList(target, targetStartSample, nextSampleToOutput(), m);
    // Consumed whether or not the target took them, so the output stays in step with the
    // pictures; only after the copy, as a used-up frame goes back to the pull thread.
    consume(m);
}

// Leaves the cursor alone and copies nothing if the target does not match. The caller must keep
// readFrom + m within the frame's count, as the source range is not checked here.
void ZRKNAudioBuffer::copyToExternalBufferList(
    AudioBufferList* target, std::uint32_t targetStartSample, std::uint32_t readFrom, std::uint32_t m) const
{
    const std::uint32_t sourceBuffers = m_bufferList ? m_bufferList->mNumberBuffers : 0;
    if (!target || target->mNumberBuffers != sourceBuffers) {
        outputLog(0,
            "ZRKNAudioBuffer copyNextToExternalBufferList: source has %d buffers while the target has %d.  "
            "They need "
            "to match.",
            int(sourceBuffers), target ? int(target->mNumberBuffers) : 0);
        return;
    }
    const std::uint64_t copyBytes = framesToBytes(m);
    const std::uint64_t startByte = framesToBytes(targetStartSample);
    // Every target buffer is checked, not only the first: a shorter later one would be overrun.
    for (std::uint32_t i = 0; i < sourceBuffers; ++i) {
        if (target->mBuffers[i].mDataByteSize < startByte + copyBytes || !target->mBuffers[i].mData) {
            outputLog(0,
                "ZRKNAudioBuffer copyNextToExternalBufferList: target buffer too small.  Requested %lld "
                "bytes "
                "starting at %lld, but only %d long.",
                static_cast<long long>(copyBytes), static_cast<long long>(startByte),
                int(target->mBuffers[i].mDataByteSize));
            return;
        }
    }
    const bool signedOrFloat
        = (m_audioFormat.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsSignedInteger)) != 0;
    // Only a warning: the zeros are sent all the same.
    if (m_bufferIsSilent && !signedOrFloat)
        outputLog(0,
            "ZRKNAudioBuffer copyNextToExternalBufferList: Sending 0 for silence, which isn't right for "
            "unsigned "
            "format.");
    const std::uint64_t readByte = framesToBytes(readFrom);
    for (std::uint32_t i = 0; i < sourceBuffers; ++i) {
        auto* to = static_cast<unsigned char*>(target->mBuffers[i].mData) + startByte;
        if (m_bufferIsSilent)
            std::memset(to, 0, copyBytes);
        else
            std::memcpy(
                to, static_cast<const unsigned char*>(m_bufferList->mBuffers[i].mData) + readByte, copyBytes);
    }
}

// Drops up to n samples without copying and returns how many it dropped; skipping the last one
// marks the frame as played, just as copying does.
std::uint32_t ZRKNAudioBuffer::skipSamples(std::uint32_t n)
{
    const std::uint32_t m = std::min(n, samplesLeft());
    consume(m);
    return m;
}

void ZRKNAudioBuffer::consume(std::uint32_t n)
{
    // Both callers limit n to samplesLeft, so the cursor stops at the frame's count. Only Ready
    // turns into Played; in another state the cursor moves and the state stays.
    const std::uint32_t next = nextSampleToOutput() + n;
    m_nextSampleToOutput.store(next, std::memory_order_relaxed);
    if (next >= m_samplesThisVideoFrame && m_soundState.load(std::memory_order_relaxed) == SoundState::Ready)
        m_soundState.store(SoundState::Played, std::memory_order_release);
}

std::uint32_t ZRKNAudioBuffer::samplesLeft() const
{
    // The min keeps the unsigned subtraction from wrapping: a cursor of 1602 against a count of
    // 1601 gives 0 and not 4294967295.
    return m_samplesThisVideoFrame - std::min(nextSampleToOutput(), m_samplesThisVideoFrame);
}

void ZRKNAudioBuffer::setSoundReady()
{
    // A frame without samples goes straight to Played, because copyNextToExternalBufferList
    // returns before consume when nothing is left and would not finish it.
    m_soundState.store(
        m_samplesThisVideoFrame ? SoundState::Ready : SoundState::Played, std::memory_order_release);
}

// Call this before filling the buffer and setSoundReady afterwards: the sound state is untouched
// here, the old samples stay in memory, and a silence mark set earlier is cleared.
void ZRKNAudioBuffer::prepareForNextVideoFrameWithSampleCount(std::uint32_t n)
{
    const std::uint32_t capacity = m_bufferList && m_bufferList->mNumberBuffers > 0
        ? bytesToFrames(m_bufferList->mBuffers[0].mDataByteSize)
        : 0;
    // A count beyond capacity is refused and the previous count stays, yet the cursor is still
    // rewound. All streams have the same size, so the first one gives the capacity.
    if (n > capacity)
        outputLog(0,
            "ZRKNAudioBuffer prepareForNextVideoFrameWithSampleCount: attempted to set samples for this "
            "frame to %d, "
            "which is larger than the buffer size of %d samples.",
            int(n), int(capacity));
    else
        m_samplesThisVideoFrame = n;
    m_bufferIsSilent = false;
    m_nextSampleToOutput.store(0, std::memory_order_relaxed);
}

bool ZRKNAudioBuffer::isPCM() const
{
    return m_audioFormat.mFormatID == kAudioFormatLinearPCM;
}

bool ZRKNAudioBuffer::isInterleaved() const
{
    // Formats other than PCM count as interleaved whatever their flags say, which gives them a
    // single stream.
    return !isPCM() || (m_audioFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
}

std::uint32_t ZRKNAudioBuffer::numberInterleavedChannels() const
{
    return isInterleaved() ? m_audioFormat.mChannelsPerFrame : 1;
}

std::uint32_t ZRKNAudioBuffer::numberChannelStreams() const
{
    return isInterleaved() ? 1 : m_audioFormat.mChannelsPerFrame;
}

std::uint32_t ZRKNAudioBuffer::numberChannels() const
{
    return m_audioFormat.mChannelsPerFrame;
}

std::uint32_t ZRKNAudioBuffer::sampleWordSize() const
{
    const std::uint32_t channels = numberInterleavedChannels();
    // Formats with a variable frame size have 0 bytes per frame, so 0 here means that there is no
    // fixed word size. Interleaved 16-bit stereo gives 4 / 2 = 2, non-interleaved 2 / 1 = 2.
    if (m_audioFormat.mBytesPerFrame == 0 || channels == 0)
        return 0;
    return m_audioFormat.mBytesPerFrame / channels;
}

std::uint64_t ZRKNAudioBuffer::framesToBytes(std::uint64_t frames) const
{
    // Computed in 64 bits, so a 32-bit frame count cannot overflow; callers compare the result
    // with 32-bit buffer sizes.
    return frames * m_audioFormat.mBytesPerFrame;
}

std::uint32_t ZRKNAudioBuffer::bytesToFrames(std::uint32_t bytes) const
{
    // Rounds down to whole frames. With 0 bytes per frame the capacity is 0, and prepare then
    // refuses any count above 0.
    return m_audioFormat.mBytesPerFrame == 0 ? 0 : bytes / m_audioFormat.mBytesPerFrame;
}
