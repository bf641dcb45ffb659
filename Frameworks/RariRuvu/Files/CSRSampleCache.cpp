/*
 * Serves audio file frames as 32-bit float at the engine's sample rate from a cache of fixed-size
 * blocks, filling a missing block through an AudioConverter. A blocking read goes through fetch,
 * which locks a converter state and passes convertBlock to the base class's fetchBlocks; convert
 * then fills one block, and supplyInput feeds it source frames. Non-blocking reads take no
 * converter state here. Files forgotten while the cache is locked go onto a lock-free list that
 * updateLRU empties under m_lock. A change of engine rate drops the indexed blocks, since their
 * frames are at the old rate.
 */
#include "CSRSampleCache.h"

#include "CacheBlockSupport.h"

#include "MixerAPI.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CSampleCache.h"
#include "DecodedAudioBudget.h"

#include <CoreFoundation/CFPreferences.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <ostream>
#include <sys/mman.h>
#include <sys/sysctl.h>

namespace loop
{

CSRSampleCache* CSRSampleCache::instance()
{
    static CSRSampleCache* const cache = [] {
        auto* made = new CSRSampleCache(configurationFromPreferences(machineMemoryBytes()));
        made->retain(); // never released: the cache lives as long as the process
        return made;
    }();
    return cache;
}

std::uint64_t CSRSampleCache::machineMemoryBytes()
{
    std::uint64_t bytes = 0;
    std::size_t size = sizeof bytes;
    if (sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0 || size != sizeof bytes)
        return 0;
    return bytes;
}

CSRSampleCache::Configuration CSRSampleCache::configurationFromPreferences(std::uint64_t memoryBytes)
{
    // More than 4 GiB of memory affords larger blocks.
    const std::uint32_t defaultKB = memoryBytes > (std::uint64_t(4) << 30) ? 768 : 512;
    Configuration configuration;
    configuration.blockSizeInBytes
        = cachesupport::integerPreference(CFSTR("Disk I/O Buffer Size KB"), 64, defaultKB) * 1024;
    // By default the blocks take what the sample cache leaves of the decoded-audio budget.
    const CSampleCache::Configuration samples = CSampleCache::configurationFromPreferences();
    const std::uint64_t sampleBytes = std::uint64_t(samples.blockSizeInBytes) * samples.blockCount;
    // The comparison keeps the unsigned subtraction from wrapping when the sample cache alone
    // takes the whole budget.
    const std::uint64_t left
        = decodedaudio::kBudgetBytes > sampleBytes ? decodedaudio::kBudgetBytes - sampleBytes : 0;
    const auto budgetCount
        = std::uint32_t(std::max<std::uint64_t>(left / configuration.blockSizeInBytes, kMinimumBlockCount));
    configuration.blockCount
        = cachesupport::integerPreference(CFSTR("Disk I/O Buffer Count"), kMinimumBlockCount, budgetCount);
    return configuration;
}

CSRSampleCache::CSRSampleCache(const Configuration& configuration)
    : CSampleBlockCache(configuration.blockCount, configuration.blockSizeInBytes)
{
    startRequestThread();
}

CSRSampleCache::~CSRSampleCache() noexcept(false)
{
    // The request thread ends before the list is freed. Nodes still queued are freed without a
    // purge.
    stopRequestThread();
    for (PurgeNode* node = m_purgeList.exchange(nullptr); node != nullptr;) {
        const std::unique_ptr<PurgeNode> owned(node);
        node = node->next;
    }
}

std::int64_t CSRSampleCache::framesPerBlock(const IFileData& data) const
{
    // Four bytes per float sample: a 524288-byte block holds 65536 stereo frames. The maximum of 1
    // avoids a division by zero for a format without channels.
    return blockSize() / (4 * std::max<UInt32>(data.format().mChannelsPerFrame, 1));
}

std::int64_t CSRSampleCache::read(
    IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags)
{
    if (flags & kNonBlocking)
        return fetchNonBlocking(data, static_cast<char*>(buffer), startFrame, frameCount,
            framesPerBlock(*data), 4 * std::int64_t(data->format().mChannelsPerFrame));
    return fetch(true, data, static_cast<char*>(buffer), startFrame, frameCount, flags);
}

void CSRSampleCache::forgetFile(IFileData* data)
{
    if (m_lock->tryLock()) {
        try {
            purge(data);
        } catch (...) {
            m_lock->unlock();
            throw;
        }
        m_lock->unlock();
        return;
    }
    // A fill holds the cache: the blocks go at the next updateLRU.
    auto* node = new PurgeNode { data, m_purgeList.load(std::memory_order_relaxed) };
    // A failed exchange stores the current head in node->next, so the empty body just tries again.
    // The release order makes the node's fields visible to the acquire exchange in purgePending.
    while (!m_purgeList.compare_exchange_weak(
        node->next, node, std::memory_order_release, std::memory_order_relaxed)) { }
}

void CSRSampleCache::purge(const IFileData* data)
{
    std::vector<IFileDataRef> released;
    dropBlocks(data, released);
}

void CSRSampleCache::purgePending()
{
    // Takes the whole list at once; files forgotten from here on wait for the next call. The
    // caller holds m_lock, as purge needs.
    PurgeNode* node = m_purgeList.exchange(nullptr, std::memory_order_acquire);
    while (node != nullptr) {
        const std::unique_ptr<PurgeNode> owned(node);
        node = node->next;
        purge(owned->data);
    }
}

void CSRSampleCache::setEngineSampleRate(double rate)
{
    if (rate == 0 || rate == engineSampleRate())
        return;
    rurize::CAutoMutex guard(m_lock);
    std::vector<IFileDataRef> released;
    // Dropping and the new rate happen under one lock, so a holder of m_lock does not see blocks
    // of the old rate indexed under the new one.
    dropIndexedBlocks(released);
    m_engineRate.store(rate, std::memory_order_release);
}

AudioStreamBasicDescription CSRSampleCache::formatFor(const IFileData& data) const
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(
        data.format().mChannelsPerFrame, engineSampleRate(), kQZSamplesAreFloat, false, true, 32, &format);
    return format;
}

namespace
{

// The conversion in progress on this thread: its data source and source frame.
struct FillRecord {
    const IFileData* data = nullptr;
    std::int64_t sourceFrame = -1;
};
thread_local FillRecord t_fill;

} // namespace

// True only inside the readFrames call that supplyInput makes on this thread for the same data and
// frame; it lets code below that call recognise the fill's own request.
bool CSRSampleCache::isFilling(const IFileData* data, std::int64_t sourceFrame) noexcept
{
    return t_fill.data != nullptr && t_fill.data == data && t_fill.sourceFrame == sourceFrame;
}

CSRSampleCache::ConverterState::~ConverterState()
{
    if (converter)
        AudioConverterDispose(converter);
}

// Returns a state whose mutex is already locked; the caller must unlock it. A busy state is
// skipped, not waited for, so the number of states per key grows to the conversions that ran at
// once.
CSRSampleCache::ConverterState* CSRSampleCache::lockConverterState(const IFileData& data)
{
    AudioStreamBasicDescription source;
    data.getFormat(source);
    const double engineRate = engineSampleRate();
    // The key is the raw bytes of the source format plus the engine rate, so a rate change leads
    // to other converters.
    const std::pair<std::string, double> key(
        std::string(reinterpret_cast<const char*>(&source), sizeof source), engineRate);
    {
        const std::lock_guard<std::mutex> guard(m_statesLock);
        for (const auto& state : m_states[key])
            if (state->mutex.try_lock())
                return state.get();
    }
    auto state = std::make_unique<ConverterState>();
    state->destination = formatFor(data);
    state->destination.mSampleRate = engineRate;
    OSStatus status = AudioConverterNew(&source, &state->destination, &state->converter);
    if (status != noErr) {
        state->converter = nullptr;
        raiseStatus(status, "Could not create audio converter.");
    }
    const UInt32 quality = kAudioConverterQuality_Min;
    AudioConverterSetProperty(
        state->converter, kAudioConverterSampleRateConverterQuality, sizeof quality, &quality);
    // With this method the converter expects real leading frames in its input; convert starts
    // reading prime.leadingFrames early to supply them.
    const UInt32 method = kConverterPrimeMethod_Pre;
    AudioConverterSetProperty(state->converter, kAudioConverterPrimeMethod, sizeof method, &method);
    UInt32 size = sizeof state->prime;
    if (AudioConverterGetProperty(state->converter, kAudioConverterPrimeInfo, &size, &state->prime) != noErr)
        state->prime = {};
    // Locked before it joins m_states, or another thread could take it first.
    state->mutex.lock();
    ConverterState* made = state.get();
    const std::lock_guard<std::mutex> guard(m_statesLock);
    try {
        m_states[key].push_back(std::move(state));
    } catch (...) {
        // Destroying a locked mutex is undefined, and the state may die as the exception leaves.
        made->mutex.unlock();
        throw;
    }
    return made;
}

// State of one conversion, passed to supplyInput as its context. position runs on from the lead-in
// fill to the block fill, so the source is read without a gap.
struct CSRSampleCache::FillInput {
    IFileData* data;
    char* buffer;
    std::int64_t bufferFrames;
    std::int64_t position; // source frame; negative while priming before frame 0
    UInt32 sourceBytesPerFrame;
    UInt32 channels;
};

OSStatus CSRSampleCache::supplyInput(
    AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**, void* context)
{
    auto* in = static_cast<FillInput*>(context);
    const std::int64_t n = std::min<std::int64_t>(*packets, in->bufferFrames);
    std::int64_t silence = 0;
    if (in->position < 0) {
        // Frames before the start of the file are zeros: at position -16 with n = 100, 16 silent
        // frames come first and 84 are read from frame 0.
        silence = std::min(-in->position, n);
        std::memset(in->buffer, 0, std::size_t(silence * in->sourceBytesPerFrame));
        in->position += silence;
    }
    const std::int64_t wanted = n - silence;
    std::int64_t read = 0;
    if (wanted > 0) {
        t_fill = FillRecord { in->data, in->position };
        try {
            read = in->data->readFrames(
                in->position, wanted, in->buffer + silence * in->sourceBytesPerFrame, true);
        } catch (...) {
            // The record must not outlast the read, or isFilling would answer true for a later,
            // unrelated request.
            t_fill = FillRecord {};
            throw;
        }
        t_fill = FillRecord {};
    }
    // Whatever readFrames answers, the clamp keeps the sizes below within the buffer.
    read = std::clamp<std::int64_t>(read, 0, wanted);
    std::int64_t delivered = read + silence;
    if (read == 0 && wanted > 0 && in->position < in->data->lengthInFrames()) {
        // A failed read inside the data is silence, so the block keeps its length.
        std::memset(
            in->buffer + silence * in->sourceBytesPerFrame, 0, std::size_t(wanted * in->sourceBytesPerFrame));
        delivered = n;
    }
    in->position += read;
    list->mNumberBuffers = 1;
    list->mBuffers[0].mNumberChannels = in->channels;
    list->mBuffers[0].mDataByteSize = UInt32(delivered * in->sourceBytesPerFrame);
    list->mBuffers[0].mData = in->buffer;
    *packets = UInt32(delivered);
    // Zero packets with noErr tell the converter that the input has ended.
    return noErr;
}

std::int64_t CSRSampleCache::convert(
    IFileData* data, ConverterState& state, Entry* block, std::int64_t framesWanted)
{
    const double sourceRate = data->sampleRate();
    const double engineRate = state.destination.mSampleRate;
    // Written as a negation so that NaN is refused as well.
    if (!(sourceRate > 0) || !(engineRate > 0))
        return 0;
    // Length in engine frames: 44100 source frames at 44100 Hz make 48000 at an engine rate of
    // 48000. The last block is cut to what remains.
    const std::int64_t total = std::int64_t(double(data->lengthInFrames()) * engineRate / sourceRate);
    const std::int64_t frames = std::min(framesWanted, total - block->m_startFrame);
    if (frames <= 0)
        return 0;
    const UInt32 sourceBytesPerFrame = std::max<UInt32>(data->format().mBytesPerFrame, 1);
    // This buffer and m_leadInBuffer belong to the cache, not to the converter state, so two
    // conversions must not overlap even when they use different converters.
    m_sourceBuffer.resize(2 * std::size_t(blockSize()));
    // A block start rarely falls on a whole source frame, and starting from a rounded one would
    // shift the phase at every block boundary. The conversion starts at the latest engine frame
    // at or before the block that does fall on one, and what precedes the block is dropped.
    std::int64_t leadIn = 0;
    if (sourceRate == std::floor(sourceRate) && engineRate == std::floor(engineRate)) {
        // From 44100 to 48000 Hz the gcd is 300 and the period 160 engine frames. A block at 65536
        // gets a lead-in of 96 and starts at 65440, which is exactly source frame 60123.
        const std::int64_t period
            = std::int64_t(engineRate) / std::gcd(std::int64_t(sourceRate), std::int64_t(engineRate));
        // With a longer period the lead-in could exceed a block, so the start is truncated to a
        // whole source frame instead.
        if (period <= framesWanted)
            leadIn = block->m_startFrame % period;
    }
    const std::int64_t firstFrame = block->m_startFrame - leadIn;
    FillInput input { data, m_sourceBuffer.data(), std::int64_t(m_sourceBuffer.size() / sourceBytesPerFrame),
        std::int64_t(double(firstFrame) * sourceRate / engineRate) - std::int64_t(state.prime.leadingFrames),
        sourceBytesPerFrame, data->format().mChannelsPerFrame };
    OSStatus status = noErr;
    UInt32 produced = 0;
    const auto fillInto = [&](char* destination, std::int64_t count) {
        AudioBufferList output {};
        output.mNumberBuffers = 1;
        output.mBuffers[0].mNumberChannels = state.destination.mChannelsPerFrame;
        output.mBuffers[0].mDataByteSize = UInt32(count * state.destination.mBytesPerFrame);
        output.mBuffers[0].mData = destination;
        produced = UInt32(count);
        status = AudioConverterFillComplexBuffer(
            state.converter, supplyInput, &input, &produced, &output, nullptr);
    };
    try {
        if (leadIn > 0) {
            m_leadInBuffer.resize(std::size_t(leadIn) * state.destination.mBytesPerFrame);
            fillInto(m_leadInBuffer.data(), leadIn);
            // A short lead-in means the source ended before the block starts, so nothing is
            // produced for it.
            if (status == noErr && produced < UInt32(leadIn))
                produced = 0;
        }
        if (status == noErr && (leadIn == 0 || produced > 0))
            fillInto(block->m_data, frames);
    } catch (...) {
        // The converter goes back to the pool, so it must not keep half-used input.
        AudioConverterReset(state.converter);
        throw;
    }
    // Each block is converted on its own, from its own primed start.
    AudioConverterReset(state.converter);
    if (status != noErr)
        raiseStatus(status, "Could not convert audio data.");
    // Pages in the block's bytes before readers copy them. A failed lock (RLIMIT_MEMLOCK) is
    // routine: the pages were just written. Protections are never changed.
    if (mlock(block->m_data, std::size_t(produced) * state.destination.mBytesPerFrame) == 0)
        munlock(block->m_data, std::size_t(produced) * state.destination.mBytesPerFrame);
    return produced;
}

void CSRSampleCache::updateLRU(bool force)
{
    // The lock covers both steps: purging first means forgotten files' blocks are gone before the
    // index is published.
    rurize::CAutoMutex guard(m_lock);
    purgePending();
    publishUnderLock(force);
}

std::int64_t CSRSampleCache::fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
    std::int64_t frameCount, std::uint32_t)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const std::int64_t perBlock = framesPerBlock(*data);
    if (perBlock <= 0)
        return 0;
    ConverterState* state = lockConverterState(*data);
    // Adopts the mutex lockConverterState locked and frees it on return or throw, so one converter
    // serves the whole fetch.
    const std::unique_lock<std::mutex> holding(state->mutex, std::adopt_lock);
    FillContext context { this, state };
    return fetchBlocks(deliver, data, destination, startFrame, frameCount, perBlock,
        4 * std::int64_t(data->format().mChannelsPerFrame), convertBlock, &context);
}

std::int64_t CSRSampleCache::convertBlock(void* context, IFileData* data, Entry* block, std::int64_t frames)
{
    const auto* fill = static_cast<const FillContext*>(context);
    return fill->cache->convert(data, *fill->state, block, frames);
}

std::ostream& CSRSampleCache::dump(std::ostream& stream)
{
    // Held throughout so that the list and the blocks' sources stay put while they are printed.
    rurize::CAutoMutex guard(m_lock);
    const Statistics s = statistics();
    stream << "hits " << s.hits << ", misses " << s.misses << '\n';
    stream << "reads " << s.reads << ", non-blocking reads " << s.nonBlockingReads << ", prefetches "
           << s.prefetches << ", unused fills " << s.unusedFills << '\n';
    stream << "LRU list\n";
    stream << "MRU " << static_cast<const void*>(m_pool.mru) << '\n';
    stream << "LRU " << static_cast<const void*>(m_pool.lru) << '\n';
    for (const Entry* block = m_pool.mru; block != nullptr; block = block->m_next) {
        stream << "entry " << static_cast<const void*>(block) << " file URL "
               << (block->m_source ? urlTextOf(block->m_source->getURL()) : std::string()) << " offset "
               << block->m_startFrame << " buffer " << static_cast<const void*>(block->m_data)
               << " access time " << block->m_accessTime << '\n';
    }
    stream << "cache request queue\n";
    dumpRequests(stream);
    return stream;
}

} // namespace loop
