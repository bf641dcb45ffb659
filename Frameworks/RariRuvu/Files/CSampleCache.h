#pragma once
// loop::CSampleCache: the process-wide cache of decoded audio of the decoding data sources, in
// blocks of equal size in bytes (so a block holds block size / bytes per frame frames).
//
// Three kinds of caller: the render thread reads with kNonBlocking and gets only blocks that the
// last adopted publication lists (silence and a counted render miss otherwise); the read-ahead
// queues prefetch requests with deadlines for the request thread and publishes the index once
// per tick (updateLRU); every other read waits and decodes missing blocks (readUncached). Start
// frames and counts are frames of the data source; times are host-clock ticks.

#include "CMutex.h"
#include "CRenderBlockIndex.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "IFileData.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <pthread.h>
#include <utility>
#include <vector>

namespace loop
{

namespace scinternal
{
class sampleCacheEntry;
}
template <class Cache> class CCacheRequestThread;
class CSampleCache;
using CSampleCacheRequestThread = CCacheRequestThread<CSampleCache>;

class CSampleCache : public rurize::CSharedObject
{
public:
    enum : std::uint32_t {
        kNonBlocking = IFileData::kReadNoWait, // read: render thread, listed blocks only
        kPrefetchNow = IFileData::kPrefetchNow, // prefetch: fill on the calling thread
    };
    struct Configuration {
        std::uint32_t blockSizeInBytes = 65536;
        std::uint32_t blockCount = 100;
    };
    struct Statistics {
        std::int32_t hits, misses, reads, nonBlockingReads, prefetches, unusedFills;
    };

    // The one cache, made on first call with the preferences' configuration; never destroyed.
    static CSampleCache* instance();
    // "Disk I/O Sample Cache Buffer Size KB" (above 63) and "Disk I/O Sample Cache Buffer Count"
    // (above 19); a missing or smaller value gives the default.
    static Configuration configurationFromPreferences();

    // Starts the request thread. Caches other than instance() serve tests and tools.
    explicit CSampleCache(const Configuration& configuration);
    ~CSampleCache() noexcept(false) override;
    CSampleCache(const CSampleCache&) = delete;
    CSampleCache& operator=(const CSampleCache&) = delete;

    // Frames delivered into buffer; -1 for a negative start or count. With kNonBlocking (render
    // thread: no lock, no allocation) a missing block ends the read and the rest of buffer is
    // zero-filled, not counted. Otherwise missing blocks are decoded. Errors of the data source
    // propagate.
    std::int64_t read(
        IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags);
    // Queues a request, dropped when the request thread meets it after deadline (0: none); with
    // kPrefetchNow decodes the blocks at once on this thread.
    void prefetch(IFileData* data, std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline);
    // Drops every block of data (blocks the render thread may still reach lose their key).
    void forgetFile(IFileData* data);
    void clearRequests();
    // Read-ahead thread: fills the requests queued so far on this thread and waits until the
    // request thread has finished the one it took before.
    void serviceRequestsNow();
    // Render thread, start and end of every cycle. No lock, no allocation.
    void preRender() noexcept;
    void postRender() noexcept;
    // Read-ahead thread: publishes the index unless the render thread has not finished a cycle
    // with the last publication; force publishes anyway.
    void updateLRU(bool force);
    // The least-recently-used list as text.
    std::ostream& dumpLRU(std::ostream& stream);

    std::uint32_t blockSize() const { return m_blockSize; }
    std::uint32_t blockCount() const { return m_blockCount; }
    std::int64_t framesPerBlock(const IFileData& data) const;
    std::size_t cachedBlocks();
    Statistics statistics() const noexcept;
    std::int32_t renderMisses() const noexcept { return m_renderMisses.load(std::memory_order_relaxed); }

private:
    friend class CCacheRequestThread<CSampleCache>;
    using Entry = scinternal::sampleCacheEntry;
    using Key = std::pair<const IFileData*, std::int64_t>; // data source, start frame of the block
    struct Request {
        IFileDataRef data;
        std::int64_t startFrame;
        std::int64_t frameCount;
        std::uint32_t flags;
        std::uint64_t postTime;
        std::uint64_t deadline;
    };

    std::int64_t fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
        std::int64_t frameCount, std::uint32_t flags);
    std::int64_t fetchNonBlocking(
        IFileData* data, char* destination, std::int64_t startFrame, std::int64_t frameCount) noexcept;
    Entry* takeFreeBlock();
    void discard(Entry* block);
    void destroyBlock(Entry* block);
    void deleteUnreachableRetiredBlocks();
    void unlink(Entry* block);
    void linkAtMRU(Entry* block);
    bool waitForRequest(Request& request);
    void serviceRequest(const Request& request);

    // Recursive: releasing a block's data source can destroy it, and its destruction forgets its
    // blocks on the same thread.
    rurize::CMutexRef m_lock;
    std::uint32_t m_blockCount;
    std::uint32_t m_blockSize;
    std::map<Key, Entry*> m_index;
    Entry* m_mru = nullptr;
    Entry* m_lru = nullptr;
    // Blocks out of the index that the render side may still reach (see CDiskCache).
    std::vector<Entry*> m_retired;
    std::uint32_t m_allocatedBlocks = 0;
    std::atomic<std::int32_t> m_hits { 0 }, m_misses { 0 }, m_reads { 0 }, m_nonBlockingReads { 0 },
        m_prefetches { 0 }, m_unusedFills { 0 };
    pthread_mutex_t m_requestMutex;
    pthread_cond_t m_requestCondition;
    std::deque<Request> m_requests;
    std::vector<rurize::CSharedObjectRef<CSampleCacheRequestThread>> m_threads;
    bool m_running = true; // under m_requestMutex
    std::atomic<std::int32_t> m_renderMisses { 0 };
    struct RenderCounters {
        std::atomic<std::int32_t> hits { 0 }, misses { 0 }, reads { 0 };
    } m_renderCounters;
    CRenderBlockIndex<Key, Entry> m_renderIndex;
};

} // namespace loop
