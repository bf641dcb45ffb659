#include "CSampleCache.h"

#include "CacheBlockSupport.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CCacheRequestThread.h"
#include "CRWLock.h"
#include "CRecursiveMutex.h"
#include "CSRSampleCache.h"

#include <CoreFoundation/CFPreferences.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace loop
{

namespace scinternal
{

// One block: a data source's frames from a start frame, in the data source's format. Holds its
// data source while it is keyed.
class sampleCacheEntry : public CRWLock, public CRenderListedBlock
{
public:
    explicit sampleCacheEntry(std::uint32_t capacity)
    {
        m_allocation = cachesupport::allocatePageAligned(capacity, m_data);
    }
    ~sampleCacheEntry() noexcept(false) override { std::free(m_allocation); }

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
    sampleCacheEntry* m_prev = nullptr;
    sampleCacheEntry* m_next = nullptr;
};

} // namespace scinternal

CSampleCache* CSampleCache::instance()
{
    static CSampleCache* const cache = [] {
        auto* made = new CSampleCache(configurationFromPreferences());
        made->retain(); // never released: the cache lives as long as the process
        return made;
    }();
    return cache;
}

CSampleCache::Configuration CSampleCache::configurationFromPreferences()
{
    const Configuration defaults;
    Configuration configuration;
    configuration.blockSizeInBytes
        = cachesupport::integerPreference(
              CFSTR("Disk I/O Sample Cache Buffer Size KB"), 64, defaults.blockSizeInBytes / 1024)
        * 1024;
    configuration.blockCount = cachesupport::integerPreference(
        CFSTR("Disk I/O Sample Cache Buffer Count"), 20, defaults.blockCount);
    return configuration;
}

CSampleCache::CSampleCache(const Configuration& configuration)
    : m_lock(new rurize::CRecursiveMutex)
    , m_blockCount(std::max<std::uint32_t>(configuration.blockCount, 1))
    , m_blockSize(configuration.blockSizeInBytes)
    , m_renderIndex(m_blockCount)
{
    pthread_mutex_init(&m_requestMutex, nullptr);
    pthread_cond_init(&m_requestCondition, nullptr);
    rurize::CSharedObjectRef<CSampleCacheRequestThread> worker(new CSampleCacheRequestThread(this));
    m_threads.push_back(worker);
    worker->startWithPriorityOffset(0.05, 10);
}

CSampleCache::~CSampleCache() noexcept(false)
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
    m_threads.clear();
}

std::int64_t CSampleCache::framesPerBlock(const IFileData& data) const
{
    return m_blockSize / std::max<UInt32>(data.format().mBytesPerFrame, 1);
}

std::int64_t CSampleCache::read(
    IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags)
{
    if (flags & kNonBlocking)
        return fetchNonBlocking(data, static_cast<char*>(buffer), startFrame, frameCount);
    // The converting cache keeps what it converts: its source reads are not cached twice.
    if (CSRSampleCache::isFilling(data, startFrame))
        return data->readUncached(startFrame, frameCount, buffer);
    return fetch(true, data, static_cast<char*>(buffer), startFrame, frameCount, flags);
}

void CSampleCache::prefetch(IFileData* data, std::int64_t startFrame, std::int64_t frameCount,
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

void CSampleCache::forgetFile(IFileData* data)
{
    std::vector<IFileDataRef> released;
    rurize::CAutoMutex guard(m_lock);
    auto it = m_index.lower_bound(Key(data, std::numeric_limits<std::int64_t>::min()));
    while (it != m_index.end() && it->first.first == data) {
        Entry* block = it->second;
        it = m_index.erase(it);
        unlink(block);
        block->lockWrite();
        released.push_back(std::move(block->m_sourceRef));
        discard(block);
    }
    // Retired blocks of this data source lose their key, so no render read matches them.
    for (Entry* block : m_retired) {
        if (block->m_source == data) {
            block->lockWrite();
            block->resetKey();
            released.push_back(std::move(block->m_sourceRef));
            block->unlockWrite();
        }
    }
}

void CSampleCache::clearRequests()
{
    std::deque<Request> dropped;
    pthread_mutex_lock(&m_requestMutex);
    dropped.swap(m_requests);
    pthread_mutex_unlock(&m_requestMutex);
}

void CSampleCache::serviceRequestsNow()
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

void CSampleCache::preRender() noexcept
{
    m_renderIndex.adopt();
}

void CSampleCache::postRender() noexcept
{
    m_renderIndex.finishCycle();
}

void CSampleCache::updateLRU(bool force)
{
    rurize::CAutoMutex guard(m_lock);
    if (m_renderIndex.publish(m_index, force))
        deleteUnreachableRetiredBlocks();
}

std::size_t CSampleCache::cachedBlocks()
{
    rurize::CAutoMutex guard(m_lock);
    return m_index.size();
}

CSampleCache::Statistics CSampleCache::statistics() const noexcept
{
    const std::int32_t renderReads = m_renderCounters.reads.load();
    return Statistics { m_hits.load() + m_renderCounters.hits.load(),
        m_misses.load() + m_renderCounters.misses.load(), m_reads.load() + renderReads,
        m_nonBlockingReads.load() + renderReads, m_prefetches.load(), m_unusedFills.load() };
}

std::int64_t CSampleCache::fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
    std::int64_t frameCount, std::uint32_t flags)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const std::int64_t perBlock = framesPerBlock(*data);
    const std::int64_t bytesPerFrame = data->format().mBytesPerFrame;
    if (perBlock <= 0)
        return 0;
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
                    filled = data->readUncached(blockStart, perBlock, block->m_data);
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

std::int64_t CSampleCache::fetchNonBlocking(
    IFileData* data, char* destination, std::int64_t startFrame, std::int64_t frameCount) noexcept
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const std::int64_t perBlock = framesPerBlock(*data);
    const std::int64_t bytesPerFrame = data->format().mBytesPerFrame;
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

CSampleCache::Entry* CSampleCache::takeFreeBlock()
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

void CSampleCache::discard(Entry* block)
{
    block->resetKey();
    IFileDataRef released = std::move(block->m_sourceRef);
    block->unlockWrite();
    if (m_renderIndex.mayBeListed(*block))
        m_retired.push_back(block);
    else
        destroyBlock(block);
}

void CSampleCache::destroyBlock(Entry* block)
{
    // A blocking reader that found the block before it was retired may still be copying from it.
    block->lockWrite();
    block->unlockWrite();
    const IFileDataRef released = std::move(block->m_sourceRef);
    delete block;
    --m_allocatedBlocks;
}

void CSampleCache::deleteUnreachableRetiredBlocks()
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

void CSampleCache::unlink(Entry* block)
{
    cachesupport::unlinkFromRecency(block, m_mru, m_lru);
}

void CSampleCache::linkAtMRU(Entry* block)
{
    cachesupport::linkAsMostRecent(block, m_mru, m_lru);
}

bool CSampleCache::waitForRequest(Request& request)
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

void CSampleCache::serviceRequest(const Request& request)
{
    if (request.deadline != 0 && request.deadline < mach_absolute_time())
        return;
    fetch(false, request.data.get(), nullptr, request.startFrame, request.frameCount, request.flags);
}

std::ostream& CSampleCache::dumpLRU(std::ostream& stream)
{
    rurize::CAutoMutex guard(m_lock);
    stream << "LRU list\n";
    stream << "MRU " << static_cast<const void*>(m_mru) << '\n';
    stream << "LRU " << static_cast<const void*>(m_lru) << '\n';
    for (const Entry* block = m_mru; block != nullptr; block = block->m_next) {
        stream << "entry " << static_cast<const void*>(block) << " file URL "
               << (block->m_source ? urlTextOf(block->m_source->getURL()) : std::string()) << " offset "
               << std::hex << block->m_startFrame << std::dec << " buffer "
               << static_cast<const void*>(block->m_allocation) << " access time " << std::hex
               << block->m_accessTime << std::dec << '\n';
    }
    return stream;
}

} // namespace loop
