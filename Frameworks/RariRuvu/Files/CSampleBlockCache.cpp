/*
 * Serves ranges of frames by walking them block by block: a cursor splits the range, a lookup or a
 * fill supplies the block, and the cursor copies from it under the block's own read lock. Blocking
 * reads and prefetches look up and fill under m_lock but copy after letting it go. Render reads
 * use the published index instead, try each lock once and count a failure as a miss. Dropping a
 * file's blocks takes them out of the index and the recency list before waiting for their readers.
 */
#include "CSampleBlockCache.h"

#include "CacheBlockSupport.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CRecursiveMutex.h"

#include <mach/mach_time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

namespace loop
{

namespace blockcacheinternal
{

CSampleBlock::CSampleBlock(std::uint32_t capacity)
    : m_capacity(capacity)
{
    // Mapped on its own: the blocks of a removed file are given back to the system at once.
    m_allocation = cachesupport::mapPageAligned(capacity, m_data);
}

CSampleBlock::~CSampleBlock() noexcept(false)
{
    cachesupport::releaseMappedPageAligned(m_allocation, m_capacity);
}

} // namespace blockcacheinternal

namespace
{

// Where a read stands: the block it has reached, the place in it and the frames delivered.
struct ReadCursor {
    // Rounds the start down to its block: with 1000 frames per block, start 2500 gives blockStart
    // 2000 and inBlock 500. perBlock must be above 0 and startFrame not negative.
    ReadCursor(bool deliver, char* destination, std::int64_t startFrame, std::int64_t frameCount,
        std::int64_t perBlock, std::int64_t bytesPerFrame) noexcept
        : deliver(deliver)
        , destination(destination)
        , frameCount(frameCount)
        , perBlock(perBlock)
        , bytesPerFrame(bytesPerFrame)
        , blockStart(startFrame / perBlock * perBlock)
        , inBlock(startFrame - blockStart)
    {
    }

    bool wantsMore() const noexcept { return delivered < frameCount; }

    // Takes what the read-locked block holds for the read and lets go of its read lock; false
    // when the read ends with this block (past its frames, or a short last block).
    bool copyFrom(blockcacheinternal::CSampleBlock& block) noexcept
    {
        const std::int64_t filled = block.m_framesFilled;
        // Met when the read starts beyond the frames of a short block; nothing is added to
        // delivered.
        if (inBlock >= filled) {
            block.unlockRead();
            return false;
        }
        // For 700 frames from 2500 in blocks of 1000, the first block gives min(700, 500) = 500
        // and the next min(200, 1000) = 200.
        const std::int64_t n = std::min(frameCount - delivered, filled - inBlock);
        if (deliver) {
            std::memcpy(destination, block.m_data + inBlock * bytesPerFrame, std::size_t(n * bytesPerFrame));
            destination += n * bytesPerFrame;
        }
        delivered += n;
        block.unlockRead();
        // A partly filled block marks the end of the source, so the block after it is not looked
        // up.
        if (filled < perBlock)
            return false;
        blockStart += perBlock;
        inBlock = 0;
        return true;
    }

    const bool deliver;
    char* destination;
    const std::int64_t frameCount;
    const std::int64_t perBlock;
    const std::int64_t bytesPerFrame;
    // Declared before inBlock, whose initializer reads it; members are initialized in declaration
    // order.
    std::int64_t blockStart;
    std::int64_t inBlock;
    std::int64_t delivered = 0;
};

} // namespace

CSampleBlockCache::CSampleBlockCache(std::uint32_t blockCount, std::uint32_t blockSizeInBytes)
    : m_lock(new rurize::CRecursiveMutex)
    , m_pool(std::max<std::uint32_t>(blockCount, 1), blockSizeInBytes)
{
}

CSampleBlockCache::~CSampleBlockCache() noexcept(false)
{
    stopRequestThread();
    m_requests.clear();
    std::vector<Entry*> blocks;
    {
        rurize::CAutoMutex guard(m_lock);
        blocks = m_pool.takeAllBlocks();
    }
    // Deleted after the guard has gone, since a block may hold the last reference to its data
    // source.
    for (Entry* block : blocks)
        delete block;
}

void CSampleBlockCache::startRequestThread()
{
    m_requests.startThread(this);
}

void CSampleBlockCache::stopRequestThread()
{
    m_requests.stop();
}

void CSampleBlockCache::prefetch(IFileData* data, std::int64_t startFrame, std::int64_t frameCount,
    std::uint32_t flags, std::uint64_t deadline)
{
    if (flags & kPrefetchNow) {
        fetch(false, data, nullptr, startFrame, frameCount, flags);
        return;
    }
    // The request holds its own reference, so the data source outlives the wait in the queue. The
    // time taken here is the post time by which the request thread reports progress.
    m_requests.post(
        Request { IFileDataRef(data), startFrame, frameCount, flags, mach_absolute_time(), deadline });
}

void CSampleBlockCache::clearRequests()
{
    m_requests.clear();
}

void CSampleBlockCache::serviceRequestsNow()
{
    m_pool.renderIndex.clearPending();
    // This callback does not look at the deadline, unlike serviceRequest.
    m_requests.serviceNow([this](const Request& request) {
        fetch(false, request.data.get(), nullptr, request.startFrame, request.frameCount, request.flags);
    });
}

void CSampleBlockCache::preRender() noexcept
{
    m_pool.renderIndex.adopt();
}

void CSampleBlockCache::postRender() noexcept
{
    m_pool.renderIndex.finishCycle();
}

void CSampleBlockCache::publishUnderLock(bool force)
{
    m_pool.publish(force);
}

std::size_t CSampleBlockCache::cachedBlocks()
{
    rurize::CAutoMutex guard(m_lock);
    return m_pool.index.size();
}

std::uint64_t CSampleBlockCache::heldBytes()
{
    rurize::CAutoMutex guard(m_lock);
    // Widened before multiplying: 6000 blocks of 786432 bytes make 4718592000, more than 32 bits
    // hold.
    return std::uint64_t(m_pool.allocatedBlocks()) * m_pool.blockSize();
}

CSampleBlockCache::Statistics CSampleBlockCache::statistics() const noexcept
{
    // Loaded once because it goes into both reads and nonBlockingReads. The other counters are
    // loaded one by one, so the totals are no exact snapshot while reads are running.
    const std::int32_t renderReads = m_renderCounters.reads.load();
    return Statistics { m_hits.load() + m_renderCounters.hits.load(),
        m_misses.load() + m_renderCounters.misses.load(), m_reads.load() + renderReads,
        m_nonBlockingReads.load() + renderReads, m_prefetches.load(), m_unusedFills.load() };
}

// Holds m_lock for one block at a time, fill included. Two threads missing the same block
// therefore fill it once: the second finds it in the index.
std::int64_t CSampleBlockCache::fetchBlocks(bool deliver, IFileData* data, char* destination,
    std::int64_t startFrame, std::int64_t frameCount, std::int64_t perBlock, std::int64_t bytesPerFrame,
    FillBlock fill, void* fillContext)
{
    ReadCursor read(deliver, destination, startFrame, frameCount, perBlock, bytesPerFrame);
    std::int32_t hits = 0;
    std::int32_t misses = 0;
    while (read.wantsMore()) {
        const std::int64_t blockStart = read.blockStart;
        Entry* block = nullptr;
        {
            rurize::CAutoMutex guard(m_lock);
            const auto found = m_pool.index.find(Key(data, blockStart));
            if (found != m_pool.index.end()) {
                block = found->second;
                // Locked before m_lock goes: dropping a block needs m_lock and then its write
                // lock, so its frames stay put until copyFrom has finished.
                block->lockRead();
                m_pool.unlink(block);
                m_pool.linkAtMRU(block);
                block->m_accessTime = mach_absolute_time();
                ++hits;
            } else {
                ++misses;
                // The block stays write-locked and out of the index until it is filled, so no
                // other blocking read can find it half done.
                block = m_pool.takeFreeBlock();
                block->m_sourceRef = data;
                block->m_source = data;
                block->m_startFrame = blockStart;
                std::int64_t filled = 0;
                try {
                    filled = fill(fillContext, data, block, perBlock);
                } catch (...) {
                    // Not in the index or the recency list yet, so discarding is all the undoing
                    // needed. The exception skips the counters below.
                    m_pool.discard(block);
                    throw;
                }
                // Keeps copyFrom inside the block even if the filler reports more than it was
                // asked for.
                block->m_framesFilled = std::min(filled, perBlock);
                // Nothing to read from this start: the read ends with what it has, and since no
                // empty block is cached, a later read asks the filler again.
                if (filled <= 0) {
                    m_pool.discard(block);
                    break;
                }
                try {
                    m_pool.index.emplace(Key(data, blockStart), block);
                } catch (...) {
                    m_pool.discard(block);
                    throw;
                }
                m_pool.linkAtMRU(block);
                block->m_accessTime = mach_absolute_time();
                // Readable before the cache lock goes, so it cannot be recycled under this copy.
                block->unlockWrite();
                block->lockRead();
            }
        }
        if (!read.copyFrom(*block))
            break;
    }
    cachesupport::addIfAny(m_hits, hits);
    cachesupport::addIfAny(m_misses, misses);
    // Counted once per call, while hits and misses count blocks: a read over one cached and one
    // missing block adds 1 read, 1 hit and 1 miss.
    if (deliver)
        m_reads.fetch_add(1, std::memory_order_relaxed);
    else
        m_prefetches.fetch_add(1, std::memory_order_relaxed);
    return read.delivered;
}

std::int64_t CSampleBlockCache::fetchNonBlocking(IFileData* data, char* destination, std::int64_t startFrame,
    std::int64_t frameCount, std::int64_t perBlock, std::int64_t bytesPerFrame) noexcept
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    // Leaves before the cursor's constructor divides by perBlock.
    if (perBlock <= 0)
        return 0;
    ReadCursor read(true, destination, startFrame, frameCount, perBlock, bytesPerFrame);
    std::int32_t hits = 0;
    std::int32_t misses = 0;
    while (read.wantsMore()) {
        const std::int64_t blockStart = read.blockStart;
        Entry* block = m_pool.renderIndex.find(Key(data, blockStart));
        // Never waits: a block that is write-locked at this moment counts as missing.
        bool present = block != nullptr && block->tryLockRead();
        // The index may be older than the block: a block re-keyed since is a miss.
        if (present && (block->m_source != data || block->m_startFrame != blockStart)) {
            block->unlockRead();
            present = false;
        }
        if (!present) {
            m_renderMisses.fetch_add(1, std::memory_order_relaxed);
            // copyFrom has already moved destination on, so this clears just the rest: with 500 of
            // 700 frames delivered at 8 bytes each, 1600 bytes. A read ending at a short block
            // does not come here, so the caller must go by the returned count.
            std::memset(read.destination, 0, std::size_t((frameCount - read.delivered) * bytesPerFrame));
            misses = 1;
            break;
        }
        ++hits;
        if (!read.copyFrom(*block))
            break;
    }
    // A plain load and store is enough because render reads come one at a time and nothing else
    // writes these counters.
    const auto bump = [](std::atomic<std::int32_t>& counter, std::int32_t amount) {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    };
    bump(m_renderCounters.hits, hits);
    bump(m_renderCounters.misses, misses);
    bump(m_renderCounters.reads, 1);
    return read.delivered;
}

void CSampleBlockCache::dropBlocks(const IFileData* data, std::vector<IFileDataRef>& released)
{
    // Keys sort by source, then by start frame, so the lowest possible start lands on the first
    // block of data, and its blocks follow one another.
    auto it = m_pool.index.lower_bound(Key(data, std::numeric_limits<std::int64_t>::min()));
    while (it != m_pool.index.end() && it->first.first == data) {
        Entry* block = it->second;
        it = m_pool.index.erase(it);
        m_pool.unlink(block);
        // Waits for readers still copying. They finish without needing m_lock, so holding it here
        // does not block them.
        block->lockWrite();
        // Moved out before the discard, so the reference is not let go while the block and the
        // cache are locked.
        released.push_back(std::move(block->m_sourceRef));
        m_pool.discard(block);
    }
    // Retired blocks stay in their list: they only lose key and source, and are unlocked here
    // instead of being discarded.
    for (Entry* block : m_pool.retired) {
        if (block->m_source == data) {
            block->lockWrite();
            block->resetKey();
            released.push_back(std::move(block->m_sourceRef));
            block->unlockWrite();
        }
    }
}

void CSampleBlockCache::dropIndexedBlocks(std::vector<IFileDataRef>& released)
{
    // Covers indexed blocks only; unlike dropBlocks, it leaves the retired ones with their keys.
    while (!m_pool.index.empty()) {
        Entry* block = m_pool.index.begin()->second;
        m_pool.index.erase(m_pool.index.begin());
        m_pool.unlink(block);
        block->lockWrite();
        released.push_back(std::move(block->m_sourceRef));
        m_pool.discard(block);
    }
}

bool CSampleBlockCache::waitForRequest(Request& request, CCacheRequestThread<CSampleBlockCache>& taker)
{
    return m_requests.wait(request, taker);
}

void CSampleBlockCache::serviceRequest(const Request& request)
{
    // A deadline equal to the current time is still served. A late request returns normally, so
    // the request thread reports it as finished like any other.
    if (request.deadline != 0 && request.deadline < mach_absolute_time())
        return;
    fetch(false, request.data.get(), nullptr, request.startFrame, request.frameCount, request.flags);
}

void CSampleBlockCache::dumpRequests(std::ostream& stream)
{
    m_requests.forEach([&stream](const Request& request) {
        stream << "request file data URL " << urlTextOf(request.data->getURL()) << " offset "
               << request.startFrame << " size " << request.frameCount << " flags " << request.flags << '\n';
    });
}

} // namespace loop
