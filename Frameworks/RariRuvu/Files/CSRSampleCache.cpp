#include "CSRSampleCache.h"

#include "CacheBlockSupport.h"

#include "MixerAPI.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CCacheRequestThread.h"
#include "CRWLock.h"
#include "CRecursiveMutex.h"

#include <CoreFoundation/CFPreferences.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <ostream>
#include <sys/mman.h>
#include <sys/sysctl.h>
#include <thread>
#include <unistd.h>

namespace loop
{

namespace srscinternal
{

// One block: a data source's frames from a start frame, in the data source's format. Holds its
// data source while it is keyed.
class srSampleCacheEntry : public CRWLock, public CRenderListedBlock
{
public:
    explicit srSampleCacheEntry(std::uint32_t capacity)
    {
        m_allocation = cachesupport::allocatePageAligned(capacity, m_data);
    }
    ~srSampleCacheEntry() noexcept(false) override { std::free(m_allocation); }

    // Under the cache's lock; the data source reference goes later, outside the block's lock.
    void resetKey() noexcept
    {
        m_source = nullptr;
        m_startFrame = -1;
        m_framesFilled = 0;
        m_accessTime = 0;
    }

    IFileDataRef m_sourceRef;
    const IFileData* m_source = nullptr;
    std::int64_t m_startFrame = -1;
    std::int64_t m_framesFilled = 0;
    char* m_allocation = nullptr;
    char* m_data = nullptr;
    std::uint64_t m_accessTime = 0;
    srSampleCacheEntry* m_prev = nullptr;
    srSampleCacheEntry* m_next = nullptr;
};

} // namespace srscinternal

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
    configuration.blockCount = cachesupport::integerPreference(CFSTR("Disk I/O Buffer Count"), 20, 400);
    return configuration;
}

CSRSampleCache::CSRSampleCache(const Configuration& configuration)
    : m_lock(new rurize::CRecursiveMutex)
    , m_blockCount(std::max<std::uint32_t>(configuration.blockCount, 1))
    , m_blockSize(configuration.blockSizeInBytes)
    , m_renderIndex(m_blockCount)
{
    pthread_mutex_init(&m_requestMutex, nullptr);
    pthread_cond_init(&m_requestCondition, nullptr);
    rurize::CSharedObjectRef<CSRSampleCacheRequestThread> worker(new CSRSampleCacheRequestThread(this));
    m_threads.push_back(worker);
    worker->startWithPriorityOffset(0.05, 10);
}

CSRSampleCache::~CSRSampleCache() noexcept(false)
{
    pthread_mutex_lock(&m_requestMutex);
    m_running = false;
    pthread_mutex_unlock(&m_requestMutex);
    pthread_cond_broadcast(&m_requestCondition);
    for (auto& thread : m_threads)
        thread->stop(true, 10);
    pthread_cond_destroy(&m_requestCondition);
    pthread_mutex_destroy(&m_requestMutex);
    m_requests.clear();
    std::vector<Entry*> blocks;
    {
        rurize::CAutoMutex guard(m_lock);
        for (auto& [key, block] : m_index)
            blocks.push_back(block);
        blocks.insert(blocks.end(), m_retired.begin(), m_retired.end());
        m_index.clear();
        m_retired.clear();
        m_mru = m_lru = nullptr;
    }
    for (Entry* block : blocks)
        delete block;
    for (PurgeNode* node = m_purgeList.exchange(nullptr); node != nullptr;) {
        const std::unique_ptr<PurgeNode> owned(node);
        node = node->next;
    }
    m_threads.clear();
}

std::int64_t CSRSampleCache::framesPerBlock(const IFileData& data) const
{
    return m_blockSize / (4 * std::max<UInt32>(data.format().mChannelsPerFrame, 1));
}

std::int64_t CSRSampleCache::read(
    IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags)
{
    if (flags & kNonBlocking)
        return fetchNonBlocking(data, static_cast<char*>(buffer), startFrame, frameCount);
    return fetch(true, data, static_cast<char*>(buffer), startFrame, frameCount, flags);
}

void CSRSampleCache::prefetch(IFileData* data, std::int64_t startFrame, std::int64_t frameCount,
    std::uint32_t flags, std::uint64_t deadline)
{
    if (flags & kPrefetchNow) {
        fetch(false, data, nullptr, startFrame, frameCount, flags);
        return;
    }
    Request request { IFileDataRef(data), startFrame, frameCount, flags, mach_absolute_time(), deadline };
    pthread_mutex_lock(&m_requestMutex);
    try {
        m_requests.push_back(std::move(request));
    } catch (...) {
        pthread_mutex_unlock(&m_requestMutex);
        throw;
    }
    pthread_mutex_unlock(&m_requestMutex);
    pthread_cond_signal(&m_requestCondition);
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
    while (!m_purgeList.compare_exchange_weak(
        node->next, node, std::memory_order_release, std::memory_order_relaxed)) { }
}

void CSRSampleCache::purge(const IFileData* data)
{
    std::vector<IFileDataRef> released;
    auto it = m_index.lower_bound(Key(data, std::numeric_limits<std::int64_t>::min()));
    while (it != m_index.end() && it->first.first == data) {
        Entry* block = it->second;
        it = m_index.erase(it);
        unlink(block);
        block->lockWrite();
        released.push_back(std::move(block->m_sourceRef));
        discard(block);
    }
    for (Entry* block : m_retired) {
        if (block->m_source == data) {
            block->lockWrite();
            block->resetKey();
            released.push_back(std::move(block->m_sourceRef));
            block->unlockWrite();
        }
    }
}

void CSRSampleCache::purgePending()
{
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
    while (!m_index.empty()) {
        Entry* block = m_index.begin()->second;
        m_index.erase(m_index.begin());
        unlink(block);
        block->lockWrite();
        released.push_back(std::move(block->m_sourceRef));
        discard(block);
    }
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

bool CSRSampleCache::isFilling(const IFileData* data, std::int64_t sourceFrame) noexcept
{
    return t_fill.data != nullptr && t_fill.data == data && t_fill.sourceFrame == sourceFrame;
}

CSRSampleCache::ConverterState::~ConverterState()
{
    if (converter)
        AudioConverterDispose(converter);
}

CSRSampleCache::ConverterState* CSRSampleCache::lockConverterState(const IFileData& data)
{
    AudioStreamBasicDescription source;
    data.getFormat(source);
    const double engineRate = engineSampleRate();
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
    const UInt32 method = kConverterPrimeMethod_Pre;
    AudioConverterSetProperty(state->converter, kAudioConverterPrimeMethod, sizeof method, &method);
    UInt32 size = sizeof state->prime;
    if (AudioConverterGetProperty(state->converter, kAudioConverterPrimeInfo, &size, &state->prime) != noErr)
        state->prime = {};
    state->mutex.lock();
    ConverterState* made = state.get();
    const std::lock_guard<std::mutex> guard(m_statesLock);
    try {
        m_states[key].push_back(std::move(state));
    } catch (...) {
        made->mutex.unlock();
        throw;
    }
    return made;
}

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
            t_fill = FillRecord {};
            throw;
        }
        t_fill = FillRecord {};
    }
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
    return noErr;
}

std::int64_t CSRSampleCache::convert(
    IFileData* data, ConverterState& state, Entry* block, std::int64_t framesWanted)
{
    const double sourceRate = data->sampleRate();
    const double engineRate = state.destination.mSampleRate;
    if (!(sourceRate > 0) || !(engineRate > 0))
        return 0;
    const std::int64_t total = std::int64_t(double(data->lengthInFrames()) * engineRate / sourceRate);
    const std::int64_t frames = std::min(framesWanted, total - block->m_startFrame);
    if (frames <= 0)
        return 0;
    const UInt32 sourceBytesPerFrame = std::max<UInt32>(data->format().mBytesPerFrame, 1);
    m_sourceBuffer.resize(2 * std::size_t(m_blockSize));
    // A block start rarely falls on a whole source frame, and starting from a rounded one would
    // shift the phase at every block boundary. The conversion starts at the latest engine frame
    // at or before the block that does fall on one, and what precedes the block is dropped.
    std::int64_t leadIn = 0;
    if (sourceRate == std::floor(sourceRate) && engineRate == std::floor(engineRate)) {
        const std::int64_t period
            = std::int64_t(engineRate) / std::gcd(std::int64_t(sourceRate), std::int64_t(engineRate));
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
            if (status == noErr && produced < UInt32(leadIn))
                produced = 0;
        }
        if (status == noErr && (leadIn == 0 || produced > 0))
            fillInto(block->m_data, frames);
    } catch (...) {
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

void CSRSampleCache::clearRequests()
{
    std::deque<Request> dropped;
    pthread_mutex_lock(&m_requestMutex);
    dropped.swap(m_requests);
    pthread_mutex_unlock(&m_requestMutex);
}

void CSRSampleCache::serviceRequestsNow()
{
    m_renderIndex.clearPending();
    const std::uint64_t drainStart = mach_absolute_time();
    for (;;) {
        pthread_mutex_lock(&m_requestMutex);
        const bool empty = m_requests.empty();
        Request front = empty ? Request {} : m_requests.front();
        pthread_mutex_unlock(&m_requestMutex);
        if (empty || front.postTime > drainStart)
            break;
        if (front.deadline == 0 || front.deadline >= mach_absolute_time())
            fetch(false, front.data.get(), nullptr, front.startFrame, front.frameCount, front.flags);
        else
            std::this_thread::yield(); // the request thread removes and drops it
    }
    for (auto& thread : m_threads) {
        for (;;) {
            std::uint64_t started = 0;
            std::uint64_t finished = 0;
            thread->progress(started, finished);
            if (started == finished || finished >= drainStart)
                break;
            usleep(1);
        }
    }
}

void CSRSampleCache::preRender() noexcept
{
    m_renderIndex.adopt();
}

void CSRSampleCache::postRender() noexcept
{
    m_renderIndex.finishCycle();
}

void CSRSampleCache::updateLRU(bool force)
{
    rurize::CAutoMutex guard(m_lock);
    purgePending();
    if (m_renderIndex.publish(m_index, force))
        deleteUnreachableRetiredBlocks();
}

std::size_t CSRSampleCache::cachedBlocks()
{
    rurize::CAutoMutex guard(m_lock);
    return m_index.size();
}

CSRSampleCache::Statistics CSRSampleCache::statistics() const noexcept
{
    const std::int32_t renderReads = m_renderCounters.reads.load();
    return Statistics { m_hits.load() + m_renderCounters.hits.load(),
        m_misses.load() + m_renderCounters.misses.load(), m_reads.load() + renderReads,
        m_nonBlockingReads.load() + renderReads, m_prefetches.load(), m_unusedFills.load() };
}

std::int64_t CSRSampleCache::fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
    std::int64_t frameCount, std::uint32_t flags)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const std::int64_t perBlock = framesPerBlock(*data);
    const std::int64_t bytesPerFrame = 4 * std::int64_t(data->format().mChannelsPerFrame);
    if (perBlock <= 0)
        return 0;
    ConverterState* state = lockConverterState(*data);
    const std::unique_lock<std::mutex> holding(state->mutex, std::adopt_lock);
    std::int64_t blockStart = startFrame / perBlock * perBlock;
    std::int64_t inBlock = startFrame - blockStart;
    std::int64_t delivered = 0;
    std::int32_t hits = 0;
    std::int32_t misses = 0;
    while (delivered < frameCount) {
        Entry* block = nullptr;
        {
            rurize::CAutoMutex guard(m_lock);
            const auto found = m_index.find(Key(data, blockStart));
            if (found != m_index.end()) {
                block = found->second;
                block->lockRead();
                unlink(block);
                linkAtMRU(block);
                block->m_accessTime = mach_absolute_time();
                ++hits;
            } else {
                ++misses;
                block = takeFreeBlock();
                block->m_sourceRef = data;
                block->m_source = data;
                block->m_startFrame = blockStart;
                std::int64_t filled = 0;
                try {
                    filled = convert(data, *state, block, perBlock);
                } catch (...) {
                    discard(block);
                    throw;
                }
                block->m_framesFilled = std::min(filled, perBlock);
                if (filled <= 0) {
                    discard(block);
                    break;
                }
                try {
                    m_index.emplace(Key(data, blockStart), block);
                } catch (...) {
                    discard(block);
                    throw;
                }
                linkAtMRU(block);
                block->m_accessTime = mach_absolute_time();
                // Readable before the cache lock goes, so it cannot be recycled under this copy.
                block->unlockWrite();
                block->lockRead();
            }
        }
        const std::int64_t filled = block->m_framesFilled;
        if (inBlock >= filled) {
            block->unlockRead();
            break;
        }
        const std::int64_t n = std::min(frameCount - delivered, filled - inBlock);
        if (deliver) {
            std::memcpy(destination, block->m_data + inBlock * bytesPerFrame, std::size_t(n * bytesPerFrame));
            destination += n * bytesPerFrame;
        }
        delivered += n;
        block->unlockRead();
        if (filled < perBlock)
            break;
        blockStart += perBlock;
        inBlock = 0;
    }
    cachesupport::addIfAny(m_hits, hits);
    cachesupport::addIfAny(m_misses, misses);
    if (deliver)
        m_reads.fetch_add(1, std::memory_order_relaxed);
    else
        m_prefetches.fetch_add(1, std::memory_order_relaxed);
    (void)flags;
    return delivered;
}

std::int64_t CSRSampleCache::fetchNonBlocking(
    IFileData* data, char* destination, std::int64_t startFrame, std::int64_t frameCount) noexcept
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const std::int64_t perBlock = framesPerBlock(*data);
    const std::int64_t bytesPerFrame = 4 * std::int64_t(data->format().mChannelsPerFrame);
    if (perBlock <= 0)
        return 0;
    std::int64_t blockStart = startFrame / perBlock * perBlock;
    std::int64_t inBlock = startFrame - blockStart;
    std::int64_t delivered = 0;
    std::int32_t hits = 0;
    std::int32_t misses = 0;
    while (delivered < frameCount) {
        Entry* block = m_renderIndex.find(Key(data, blockStart));
        bool present = block != nullptr && block->tryLockRead();
        // The index may be older than the block: a block re-keyed since is a miss.
        if (present && (block->m_source != data || block->m_startFrame != blockStart)) {
            block->unlockRead();
            present = false;
        }
        if (!present) {
            m_renderMisses.fetch_add(1, std::memory_order_relaxed);
            std::memset(destination, 0, std::size_t((frameCount - delivered) * bytesPerFrame));
            misses = 1;
            break;
        }
        ++hits;
        const std::int64_t filled = block->m_framesFilled;
        if (inBlock >= filled) {
            block->unlockRead();
            break;
        }
        const std::int64_t n = std::min(frameCount - delivered, filled - inBlock);
        std::memcpy(destination, block->m_data + inBlock * bytesPerFrame, std::size_t(n * bytesPerFrame));
        destination += n * bytesPerFrame;
        delivered += n;
        block->unlockRead();
        if (filled < perBlock)
            break;
        blockStart += perBlock;
        inBlock = 0;
    }
    const auto bump = [](std::atomic<std::int32_t>& counter, std::int32_t amount) {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    };
    bump(m_renderCounters.hits, hits);
    bump(m_renderCounters.misses, misses);
    bump(m_renderCounters.reads, 1);
    return delivered;
}

CSRSampleCache::Entry* CSRSampleCache::takeFreeBlock()
{
    const auto rekey = [](Entry* block) {
        block->lockWrite(); // waits for readers still copying
        block->resetKey();
        block->m_sourceRef.reset(); // may destroy the data source, which forgets its blocks
        return block;
    };
    if (m_index.size() >= m_blockCount && m_lru != nullptr) {
        Entry* victim = m_lru;
        m_index.erase(Key(victim->m_source, victim->m_startFrame));
        unlink(victim);
        if (!m_renderIndex.mayBeListed(*victim))
            return rekey(victim);
        // Still listed for the render thread: it keeps its key and frames until a publication
        // without it has been adopted.
        m_retired.push_back(victim);
    }
    for (auto it = m_retired.begin(); it != m_retired.end(); ++it) {
        Entry* block = *it;
        if (!m_renderIndex.mayBeListed(*block)) {
            m_retired.erase(it);
            return rekey(block);
        }
    }
    if (m_allocatedBlocks < 2 * m_blockCount) {
        Entry* block = new Entry(m_blockSize);
        ++m_allocatedBlocks;
        block->lockWrite();
        return block;
    }
    // At the bound: re-key the oldest retired block; a render read of its old key then misses.
    Entry* block = m_retired.front();
    m_retired.erase(m_retired.begin());
    return rekey(block);
}

void CSRSampleCache::discard(Entry* block)
{
    block->resetKey();
    IFileDataRef released = std::move(block->m_sourceRef);
    block->unlockWrite();
    if (m_renderIndex.mayBeListed(*block))
        m_retired.push_back(block);
    else
        destroyBlock(block);
}

void CSRSampleCache::destroyBlock(Entry* block)
{
    // A blocking reader that found the block before it was retired may still be copying from it.
    block->lockWrite();
    block->unlockWrite();
    const IFileDataRef released = std::move(block->m_sourceRef);
    delete block;
    --m_allocatedBlocks;
}

void CSRSampleCache::deleteUnreachableRetiredBlocks()
{
    // Out of the list before any is destroyed: releasing a data source re-enters forgetFile.
    std::vector<Entry*> unreachable;
    unreachable.reserve(m_retired.size());
    std::uint32_t allocated = m_allocatedBlocks;
    std::erase_if(m_retired, [&](Entry* block) {
        if (allocated <= m_blockCount || m_renderIndex.mayBeListed(*block))
            return false;
        unreachable.push_back(block);
        --allocated;
        return true;
    });
    for (Entry* block : unreachable)
        destroyBlock(block);
}

void CSRSampleCache::unlink(Entry* block)
{
    cachesupport::unlinkFromRecency(block, m_mru, m_lru);
}

void CSRSampleCache::linkAtMRU(Entry* block)
{
    cachesupport::linkAsMostRecent(block, m_mru, m_lru);
}

bool CSRSampleCache::waitForRequest(Request& request)
{
    pthread_mutex_lock(&m_requestMutex);
    while (m_running && m_requests.empty())
        pthread_cond_wait(&m_requestCondition, &m_requestMutex);
    if (!m_running) {
        pthread_mutex_unlock(&m_requestMutex);
        return false;
    }
    request = std::move(m_requests.front());
    m_requests.pop_front();
    pthread_mutex_unlock(&m_requestMutex);
    return true;
}

void CSRSampleCache::serviceRequest(const Request& request)
{
    if (request.deadline != 0 && request.deadline < mach_absolute_time())
        return;
    fetch(false, request.data.get(), nullptr, request.startFrame, request.frameCount, request.flags);
}

std::ostream& CSRSampleCache::dump(std::ostream& stream)
{
    rurize::CAutoMutex guard(m_lock);
    const Statistics s = statistics();
    stream << "hits " << s.hits << ", misses " << s.misses << '\n';
    stream << "reads " << s.reads << ", non-blocking reads " << s.nonBlockingReads << ", prefetches "
           << s.prefetches << ", unused fills " << s.unusedFills << '\n';
    stream << "LRU list\n";
    stream << "MRU " << static_cast<const void*>(m_mru) << '\n';
    stream << "LRU " << static_cast<const void*>(m_lru) << '\n';
    for (const Entry* block = m_mru; block != nullptr; block = block->m_next) {
        stream << "entry " << static_cast<const void*>(block) << " file URL "
               << (block->m_source ? urlTextOf(block->m_source->getURL()) : std::string()) << " offset "
               << block->m_startFrame << " buffer " << static_cast<const void*>(block->m_data)
               << " access time " << block->m_accessTime << '\n';
    }
    stream << "cache request queue\n";
    pthread_mutex_lock(&m_requestMutex);
    try {
        for (const Request& request : m_requests)
            stream << "request file data URL " << urlTextOf(request.data->getURL()) << " offset "
                   << request.startFrame << " size " << request.frameCount << " flags " << request.flags
                   << '\n';
    } catch (...) {
        pthread_mutex_unlock(&m_requestMutex);
        throw;
    }
    pthread_mutex_unlock(&m_requestMutex);
    return stream;
}

} // namespace loop
