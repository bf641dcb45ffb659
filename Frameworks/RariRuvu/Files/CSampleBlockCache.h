#pragma once
// loop::CSampleBlockCache: what the sample cache and the sample-rate-converting cache share, a
// cache of one data source's frames in blocks of equal size in bytes. It keeps the index, the
// recency list, the blocks retired while the render thread may still reach them, the request
// queue with its thread, the counters and the render thread's lock-free reads. A subclass says
// how many frames a block holds and how a block is filled.
//
// Three kinds of caller: the render thread (a device's cycle, or an offline pull of a mix; one at
// a time, as CRenderBlockIndex says) reads with kNonBlocking and gets only blocks that the
// last adopted publication lists; the read-ahead queues prefetch requests with deadlines for the
// request thread and publishes the index once per tick; every other read waits and fills missing
// blocks. Start frames and counts are frames of the cache's own format; times are host-clock
// ticks.

#include "CCacheBlockPool.h"
#include "CCacheRequestQueue.h"
#include "CMutex.h"
#include "CRWLock.h"
#include "CRenderBlockIndex.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "IFileData.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <utility>
#include <vector>

namespace loop
{

namespace blockcacheinternal
{

// One block: a data source's frames from a start frame. Holds its data source while it is keyed.
class CSampleBlock : public CRWLock, public CRenderListedBlock
{
public:
    explicit CSampleBlock(std::uint32_t capacity);
    ~CSampleBlock() noexcept(false) override;

    // Under the cache's lock; the data source reference goes later, outside the block's lock.
    void resetKey() noexcept
    {
        m_source = nullptr;
        m_startFrame = -1;
        m_framesFilled = 0;
        m_accessTime = 0;
    }
    std::pair<const IFileData*, std::int64_t> key() const noexcept { return { m_source, m_startFrame }; }
    IFileDataRef releaseSource() noexcept { return std::move(m_sourceRef); }

    IFileDataRef m_sourceRef;
    const IFileData* m_source = nullptr;
    std::int64_t m_startFrame = -1;
    std::int64_t m_framesFilled = 0;
    char* m_allocation = nullptr;
    char* m_data = nullptr; // page-aligned
    std::uint64_t m_accessTime = 0;
    std::uint32_t m_capacity;
    CSampleBlock* m_prev = nullptr;
    CSampleBlock* m_next = nullptr;
};

} // namespace blockcacheinternal

class CSampleBlockCache : public rurize::CSharedObject
{
public:
    enum : std::uint32_t {
        kNonBlocking = IFileData::kReadNoWait, // read: render thread, listed blocks only
        kPrefetchNow = IFileData::kPrefetchNow, // prefetch: fill on the calling thread
    };
    struct Statistics {
        std::int32_t hits, misses, reads, nonBlockingReads, prefetches, unusedFills;
    };

    CSampleBlockCache(const CSampleBlockCache&) = delete;
    CSampleBlockCache& operator=(const CSampleBlockCache&) = delete;

    // Queues a request, dropped when the request thread meets it after deadline (0: none); with
    // kPrefetchNow fills the blocks at once on this thread.
    void prefetch(IFileData* data, std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline);
    void clearRequests();
    // Read-ahead thread: fills the requests queued so far on this thread and waits until the
    // request thread has finished the one it took before.
    void serviceRequestsNow();
    // Render thread, start and end of every cycle, offline pulls included. No lock, no
    // allocation.
    void preRender() noexcept;
    void postRender() noexcept;

    std::uint32_t blockSize() const { return m_pool.blockSize(); }
    std::uint32_t blockCount() const { return m_pool.blockCount(); }
    std::size_t cachedBlocks();
    // Bytes of block memory the cache holds now, retired blocks included.
    std::uint64_t heldBytes();
    Statistics statistics() const noexcept;
    std::int32_t renderMisses() const noexcept { return m_renderMisses.load(std::memory_order_relaxed); }

protected:
    using Entry = blockcacheinternal::CSampleBlock;
    using Key = std::pair<const IFileData*, std::int64_t>; // data source, start frame of the block
    // Fills block (keyed, write-locked) with up to frames frames from its start frame; answers
    // how many it filled. Called under the cache's lock.
    using FillBlock = std::int64_t (*)(void* context, IFileData* data, Entry* block, std::int64_t frames);

    // blockCount 0 counts as 1. The subclass starts the request thread once it is whole.
    CSampleBlockCache(std::uint32_t blockCount, std::uint32_t blockSizeInBytes);
    // The subclass stops the request thread first, while it is still whole.
    ~CSampleBlockCache() noexcept(false) override;

    void startRequestThread();
    void stopRequestThread();

    // A blocking read (deliver) or a prefetch; the subclass works out its block geometry and
    // calls fetchBlocks.
    virtual std::int64_t fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
        std::int64_t frameCount, std::uint32_t flags)
        = 0;
    // Frames delivered; -1 for a negative start or count. Missing blocks are filled by fill.
    std::int64_t fetchBlocks(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
        std::int64_t frameCount, std::int64_t framesPerBlock, std::int64_t bytesPerFrame, FillBlock fill,
        void* fillContext);
    // Render thread: no lock, no allocation. A missing block ends the read and the rest of
    // destination is zero-filled, not counted.
    std::int64_t fetchNonBlocking(IFileData* data, char* destination, std::int64_t startFrame,
        std::int64_t frameCount, std::int64_t framesPerBlock, std::int64_t bytesPerFrame) noexcept;
    // Under m_lock: drops every block of data; retired ones lose their key, so no render read
    // matches them. The blocks' data sources move to released, for the caller to let go of
    // when it chooses (their destruction re-enters the cache).
    void dropBlocks(const IFileData* data, std::vector<IFileDataRef>& released);
    // Under m_lock: drops every block of the index, as dropBlocks.
    void dropIndexedBlocks(std::vector<IFileDataRef>& released);
    // Under m_lock: publishes the index unless the render thread has not finished a cycle with
    // the last publication; force publishes anyway.
    void publishUnderLock(bool force);
    // The queued requests, one line each.
    void dumpRequests(std::ostream& stream);

    // Recursive: releasing a block's data source can destroy it, and its destruction forgets its
    // blocks on the same thread.
    rurize::CMutexRef m_lock;
    CCacheBlockPool<Key, Entry> m_pool;

private:
    friend class CCacheRequestThread<CSampleBlockCache>;
    struct Request {
        IFileDataRef data;
        std::int64_t startFrame;
        std::int64_t frameCount;
        std::uint32_t flags;
        std::uint64_t postTime;
        std::uint64_t deadline;
    };

    bool waitForRequest(Request& request, CCacheRequestThread<CSampleBlockCache>& taker);
    void serviceRequest(const Request& request);

    std::atomic<std::int32_t> m_hits { 0 }, m_misses { 0 }, m_reads { 0 }, m_nonBlockingReads { 0 },
        m_prefetches { 0 }, m_unusedFills { 0 };
    CCacheRequestQueue<CSampleBlockCache, Request> m_requests;
    std::atomic<std::int32_t> m_renderMisses { 0 };
    struct RenderCounters {
        std::atomic<std::int32_t> hits { 0 }, misses { 0 }, reads { 0 };
    } m_renderCounters;
};

} // namespace loop
