/*
 * Decodes a whole data source into memory and serves reads from there. setClientFormat loads the
 * frames at the client's rate, from a shelf shared by the contexts or by decoding, and builds a
 * converter; readBuffers lets that converter pull frames through supplyInput, while framePointer
 * points straight at them. After an edit, refresh loads the new audio beside the current one and
 * sets m_pending, and the reader's next call swaps it in through handOver. m_handOverLock guards
 * the pending audio, and the reader never waits for it.
 */
#include "CMemoryFileContext.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "MixerAPI.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace loop
{

namespace
{

std::atomic<std::uint64_t> gBytesHeld { 0 };
std::atomic<std::uint64_t> gMostBytesHeld { 0 };

} // namespace

CMemoryFileContext::Decoded::Decoded(std::size_t size)
{
    // mmap refuses a length of 0. samples stays null, which tells the destructor that there is
    // nothing to unmap or to subtract.
    if (size == 0)
        return;
    // Anonymous pages: untouched until the frames arrive.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    samples = static_cast<float*>(mapped);
    bytes = size;
    const std::uint64_t now = gBytesHeld.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // A failed exchange reloads most, so the loop ends once this thread has stored now or another
    // has stored at least as much.
    std::uint64_t most = gMostBytesHeld.load(std::memory_order_relaxed);
    while (most < now && !gMostBytesHeld.compare_exchange_weak(most, now, std::memory_order_relaxed)) { }
}

CMemoryFileContext::Decoded::~Decoded()
{
    if (!samples)
        return;
    munmap(samples, bytes);
    gBytesHeld.fetch_sub(bytes, std::memory_order_relaxed);
}

std::uint64_t CMemoryFileContext::bytesHeld() noexcept
{
    return gBytesHeld.load(std::memory_order_relaxed);
}

std::uint64_t CMemoryFileContext::mostBytesHeld() noexcept
{
    return gMostBytesHeld.load(std::memory_order_relaxed);
}

void CMemoryFileContext::resetMostBytesHeld() noexcept
{
    gMostBytesHeld.store(gBytesHeld.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

CMemoryFileContext::CMemoryFileContext(const IFileDataRef& data)
    : m_data(data)
{
    if (!data)
        rurize::raiseNullPointer("data");
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(
        data->format().mChannelsPerFrame, data->sampleRate(), kQZSamplesAreFloat, false, true, 32, &format);
    setClientFormat(format);
}

CMemoryFileContext::~CMemoryFileContext() noexcept(false)
{
    if (m_converter)
        AudioConverterDispose(m_converter);
}

void CMemoryFileContext::setClientFormat(const AudioStreamBasicDescription& format)
{
    m_memoryFormat = {};
    // Only the rate comes from the client's format; the channel count is the data's own. Other
    // differences, such as sample type or layout, are left to the converter.
    QZStreamFormatBuildDescription(m_data->format().mChannelsPerFrame, format.mSampleRate, kQZSamplesAreFloat,
        false, true, 32, &m_memoryFormat);
    {
        // Audio still pending was decoded at the former rate and must not be swapped in under the
        // new converter.
        const std::lock_guard<std::mutex> guard(m_handOverLock);
        m_pending = false;
        m_pendingAudio.reset();
        m_pendingFrames = 0;
    }
    // Read before the load: if the count moves on during decoding, it differs from the stored one
    // and the next refresh loads again.
    m_loadedChangeCount = m_data->changeCount();
    m_audio = load(m_loadedChangeCount);
    m_framesInMemory = m_audio->frames;
    m_readPosition = -1;
    if (m_converter)
        AudioConverterDispose(m_converter);
    m_converter = nullptr;
    const OSStatus status = AudioConverterNew(&m_memoryFormat, &format, &m_converter);
    if (status != noErr) {
        // Null makes readBuffers return 0 and keeps the destructor from disposing of a converter
        // that was never made.
        m_converter = nullptr;
        raiseStatus(status, "Could not create audio converter");
    }
    m_clientFormat = format;
}

namespace
{

// The decoded audio of every memory context, by data source, rate and change count. An entry
// lives as long as a context holds its audio; a context holds its data source, so a live entry's
// data source is never a new one at a reused address.
struct ShelfEntry {
    const IFileData* data;
    double rate;
    std::uint32_t changeCount;
    // Weak, so the shelf itself keeps no audio in memory.
    std::weak_ptr<const void> audio;
};

std::mutex& shelfLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<ShelfEntry>& shelf()
{
    static std::vector<ShelfEntry> entries;
    return entries;
}

} // namespace

CMemoryFileContext::DecodedRef CMemoryFileContext::load(std::uint32_t changeCount)
{
    const double rate = m_memoryFormat.mSampleRate;
    // Under the shelf lock. A holder may let go of its audio at any moment, without the lock.
    const auto held = [&]() -> DecodedRef {
        // lock() gives either a share of the audio or null, so an entry whose last holder is just
        // letting go counts as a miss.
        for (const ShelfEntry& entry : shelf())
            if (entry.data == m_data.get() && entry.rate == rate && entry.changeCount == changeCount)
                if (std::shared_ptr<const void> audio = entry.audio.lock())
                    return std::static_pointer_cast<const Decoded>(audio);
        return nullptr;
    };
    {
        const std::lock_guard<std::mutex> guard(shelfLock());
        if (DecodedRef audio = held())
            return audio;
    }
    // Decoded without the lock: two contexts that miss at once each decode, and the first to
    // come back is kept.
    DecodedRef made = decode();
    const std::lock_guard<std::mutex> guard(shelfLock());
    // made was declared before this guard, so on an early return its pages are unmapped after the
    // shelf lock is released.
    if (DecodedRef audio = held())
        return audio;
    std::vector<ShelfEntry>& entries = shelf();
    // The one place where entries are removed; without it the shelf would grow with each rate and
    // change ever loaded.
    std::erase_if(entries, [](const ShelfEntry& entry) { return entry.audio.expired(); });
    entries.push_back(ShelfEntry { m_data.get(), rate, changeCount, made });
    return made;
}

CMemoryFileContext::DecodedRef CMemoryFileContext::decode()
{
    const IFileContextRef reader = m_data->createContext(IFileData::kConvertingContext);
    reader->setClientFormat(m_memoryFormat);
    const std::int64_t length = std::max<std::int64_t>(reader->lengthInFrames(), 0);
    const std::uint64_t bytesPerFrame = m_memoryFormat.mBytesPerFrame;
    // Dividing the limit avoids an overflow in length times frame size. For stereo floats, 8 bytes
    // a frame, 2^30 / 8 allows 134217728 frames.
    if (bytesPerFrame == 0 || std::uint64_t(length) > kMaxBytesInMemory / bytesPerFrame)
        rurize::CParamException("Audio is too long to be held in memory.").raise();
    auto made
        = std::make_shared<Decoded>(std::size_t(length) * m_memoryFormat.mChannelsPerFrame * sizeof(float));
    const std::int64_t read = length > 0 ? reader->readFrames(0, length, made->samples, true) : 0;
    // A short read lowers the frame count and a negative result makes it 0; the mapping keeps its
    // full size.
    made->frames = std::clamp<std::int64_t>(read, 0, length);
    return made;
}

void CMemoryFileContext::refresh()
{
    if (!m_data->isEdited())
        return;
    const std::uint32_t count = m_data->changeCount();
    if (count == m_loadedChangeCount)
        return;
    // Stored before the load, so a load that throws is not tried again until the count changes
    // once more.
    m_loadedChangeCount = count;
    DecodedRef audio = load(count);
    // Declared before the guard and so destroyed after it: freeing the old audio does not lengthen
    // the time in which the reader's try_lock fails.
    DecodedRef replaced;
    const std::lock_guard<std::mutex> guard(m_handOverLock);
    replaced = std::move(m_pendingAudio); // released here, never by the reader
    m_pendingFrames = audio->frames;
    m_pendingAudio = std::move(audio);
    m_pending = true;
}

void CMemoryFileContext::handOver() noexcept
{
    if (!m_pending.load(std::memory_order_acquire) || !m_handOverLock.try_lock())
        return; // a busy lock: the next call takes it
    // An exchange: the replaced audio stays pending until the next refresh frees it.
    std::swap(m_audio, m_pendingAudio);
    std::swap(m_framesInMemory, m_pendingFrames);
    m_pending = false;
    m_readPosition = -1;
    m_handOverLock.unlock();
}

// The map needs one entry for each client channel, so 2 channels pass 8 bytes. It belongs to the
// current converter, and setClientFormat makes a new one, so the map has to be set again after it.
void CMemoryFileContext::setChannelMap(const SInt32* map)
{
    if (m_converter)
        AudioConverterSetProperty(m_converter, kAudioConverterChannelMap,
            UInt32(sizeof(SInt32) * m_clientFormat.mChannelsPerFrame), map);
}

std::int64_t CMemoryFileContext::readBuffers(
    std::int64_t startFrame, std::int64_t frameCount, AudioBufferList& buffers, bool wait)
{
    // Comes before the length is used, because the swap can change m_framesInMemory.
    handOver();
    if (startFrame < 0 || frameCount < 0)
        return -1;
    // With 1000 frames in memory, a read of 256 from frame 900 is cut to 100; a start at or past
    // the end gives 0 or less and reads nothing.
    const std::int64_t frames = std::min(frameCount, m_framesInMemory - startFrame);
    if (frames <= 0 || !m_converter)
        return 0;
    m_readPosition = startFrame;
    // In: the frames wanted. Out: the frames the converter made, which is the count returned.
    UInt32 packets = UInt32(std::min<std::int64_t>(frames, std::numeric_limits<UInt32>::max()));
    const OSStatus status
        = AudioConverterFillComplexBuffer(m_converter, supplyInput, this, &packets, &buffers, nullptr);
    if (status != noErr) {
        if (wait) // never print on the render thread
            std::printf("CMemoryFileContext::readBuffers failed with error %d\n", int(status));
        return 0;
    }
    return packets;
}

OSStatus CMemoryFileContext::supplyInput(
    AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**, void* context)
{
    auto* self = static_cast<CMemoryFileContext*>(context);
    // The converter chooses how much it asks for, so the request is cut to what is left; past the
    // last frame this gives 0 frames with noErr.
    const std::int64_t frames
        = std::clamp<std::int64_t>(self->m_framesInMemory - self->m_readPosition, 0, std::int64_t(*packets));
    data->mNumberBuffers = 1;
    data->mBuffers[0].mNumberChannels = self->m_memoryFormat.mChannelsPerFrame;
    data->mBuffers[0].mDataByteSize = UInt32(frames * self->m_memoryFormat.mBytesPerFrame);
    // The decoded audio is shared and never written: the converter only reads it.
    data->mBuffers[0].mData = const_cast<float*>(
        self->m_audio->samples + self->m_readPosition * self->m_memoryFormat.mChannelsPerFrame);
    *packets = UInt32(frames);
    // The converter may call several times during one fill, and each call goes on where the last
    // one stopped.
    self->m_readPosition += frames;
    return noErr;
}

const float* CMemoryFileContext::framePointer(std::int64_t startFrame, std::int64_t frameCount)
{
    handOver();
    if (startFrame < 0 || frameCount < 0 || startFrame >= m_framesInMemory)
        return nullptr;
    // Samples are interleaved, so frame 10 of stereo audio starts at sample 20. The pointer leads
    // into shared audio, which can be freed by a refresh that follows a swap, or by
    // setClientFormat.
    return m_audio->samples + startFrame * m_memoryFormat.mChannelsPerFrame;
}

} // namespace loop
