#pragma once
// loop::CDiskCache: the process-wide cache of raw file bytes under the sample data of
// uncompressed audio files, in equal blocks aligned to the block size.
//
// Three kinds of caller: the render thread (a device's cycle, or an offline pull of a mix; one at
// a time, as CRenderBlockIndex says) reads with flag kNonBlocking and gets only blocks that
// the last adopted publication lists (zero bytes and a counted render miss otherwise); the
// read-ahead queues prefetch requests with deadlines for the worker thread and publishes the
// index once per tick (updateLRU); every other read blocks and fills missing blocks from the disk.
// Offsets and lengths are in bytes; times are host-clock ticks (mach_absolute_time).
//
// A file is known by the number openFile gives, never reused. Its descriptor is open only while
// the file is among the process's recently read ones (COpenFilePool); a fill opens it again by
// its path, and only when the path still names the file first opened, unchanged since.

#include "CCacheBlockPool.h"
#include "CCacheRequestQueue.h"
#include "CMutex.h"
#include "COpenFilePool.h"
#include "CRenderBlockIndex.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "FileIdentity.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace loop
{

namespace dcinternal
{
class diskCacheEntry;
}

class CDiskCache : public rurize::CSharedObject
{
public:
    enum : std::uint32_t {
        kNonBlocking = 1, // read: render thread, present blocks only; fetch: look only
        kPrefetchNow = 2, // requestPrefetch: fill on the calling thread before returning
    };

    // Block size and count; the defaults are those of "Default Values".
    struct Configuration {
        std::uint32_t blockSizeInBytes = 131072;
        std::uint32_t blockCount = 128;
    };

    struct Statistics {
        std::int32_t hits, misses, reads, nonBlockingReads, prefetches, discardedFills;
    };

    // The one cache, made on first call with the preferences' configuration; never null, never
    // destroyed. Any thread, the render thread included (the first call allocates).
    static CDiskCache* instance();
    // "Disk I/O Disk Cache Buffer Size KB" (at least 64) and "Disk I/O Disk Cache Buffer Count"
    // (at least 20); a missing or smaller value gives the default, not the minimum.
    static Configuration configurationFromPreferences();

    // Starts the prefetch worker. Caches other than instance() serve tests and tools.
    explicit CDiskCache(const Configuration& configuration);
    ~CDiskCache() noexcept(false) override;
    CDiskCache(const CDiskCache&) = delete;
    CDiskCache& operator=(const CDiskCache&) = delete;

    // Opens the file (POSIX open) and answers its number, or -1 with errno; nothing is recorded
    // then.
    int openFile(const char* path, int openFlags, std::uint16_t mode);
    // Drops every block of the file and forgets it: 0, or -1 for a number not open. A read of it
    // still running ends short.
    int closeFile(int file);
    // Bytes delivered into destination; -1 for a negative offset. With kNonBlocking (render
    // thread: no lock, no allocation) a missing block ends the read: the rest of destination is
    // zero-filled, and not counted. Otherwise missing blocks are read from the disk; a file that
    // cannot be opened again delivers what came before.
    std::int32_t read(
        int fd, void* destination, std::int64_t offset, std::int32_t length, std::uint32_t flags);
    // Straight from the disk, past the blocks (a reader that keeps what it reads itself): the
    // bytes delivered, fewer at the end of the file or when it cannot be read.
    std::int32_t readUncached(int file, void* destination, std::int64_t offset, std::int32_t length);
    // Whether the file's path names another file now than the one opened (replaced, gone, or
    // written again in place), found when its descriptor was to be opened again.
    bool wasReplaced(int file);
    // Queues a request for the worker, dropped when the worker meets it after deadline (0: none);
    // with kPrefetchNow fills the blocks at once on this thread.
    void requestPrefetch(
        int fd, std::int64_t offset, std::int32_t size, std::uint32_t flags, std::uint64_t deadline);
    void clearRequests();
    // Read-ahead thread: fills the requests queued so far on this thread and waits until the
    // worker has finished the one it took before.
    void serviceRequestsNow();

    // Render thread, start and end of every cycle, offline pulls included: adopts the newest
    // publication. No lock, no allocation.
    void preRender() noexcept;
    void postRender() noexcept;
    // Read-ahead thread: publishes the index unless the render thread has not finished a cycle
    // with the last publication; force publishes anyway.
    void updateLRU(bool force);

    // Statistics, files, blocks and queued requests as text.
    std::ostream& dump(std::ostream& stream);

    std::uint32_t blockSize() const { return m_pool.blockSize(); }
    std::uint32_t blockCount() const { return m_pool.blockCount(); }
    Statistics statistics() const noexcept;
    // Non-blocking reads that met a missing block; the playback engine's feeder takes them.
    std::int32_t renderMisses() const noexcept { return m_renderMisses.load(std::memory_order_relaxed); }
    std::int32_t takeRenderMisses() noexcept { return m_renderMisses.exchange(0, std::memory_order_relaxed); }

private:
    friend class CCacheRequestThread<CDiskCache>;
    using Entry = dcinternal::diskCacheEntry;
    using Key = std::pair<std::int32_t, std::int64_t>; // descriptor, offset of the block's first byte

    enum class Kind { deliver, prefetch };

    struct Request {
        std::int32_t fd;
        std::int64_t offset;
        std::int32_t size;
        std::uint32_t flags;
        std::uint64_t postTime;
        std::uint64_t deadline;
    };

    // One open file: its descriptor is closed while idle, when the pool asks.
    struct FileRecord final : COpenFilePool::Member {
        FileRecord(CDiskCache& owner, std::string path, std::int32_t openFlags, std::uint16_t mode)
            : cache(owner)
            , path(std::move(path))
            , openFlags(openFlags)
            , mode(mode)
        {
        }
        bool closeIfIdle() noexcept override;

        CDiskCache& cache;
        std::string path; // the bytes given, whatever their encoding
        std::int32_t openFlags;
        std::uint16_t mode;
        int fd = -1;
        rurize::FileIdentity identity; // of the file first opened
        bool replaced = false;
    };

    std::int32_t fetch(
        Kind kind, int fd, char* destination, std::int64_t offset, std::int32_t length, std::uint32_t flags);
    std::int32_t fetchNonBlocking(
        int fd, char* destination, std::int64_t offset, std::int32_t length) noexcept;
    // Under m_lock, block write-locked and keyed: reads its bytes from the disk. Sets opened
    // when it opened a descriptor.
    void fill(Entry* block, bool& opened);
    // Under m_lock: the file's descriptor, opened again when it was closed; -1 when it cannot be,
    // or when the path names another file now.
    int descriptorOf(FileRecord& record, bool& opened);
    // Under m_lock, after an open failed for want of descriptors: closes every idle one but
    // record's; true when any closed.
    bool closeIdleDescriptors(const FileRecord* record);

    bool waitForRequest(Request& request, CCacheRequestThread<CDiskCache>& taker);
    void serviceRequest(const Request& request);

    rurize::CMutexRef m_lock;
    CCacheBlockPool<Key, Entry> m_pool;
    std::map<int, std::unique_ptr<FileRecord>> m_files;
    int m_nextFile = 1;

    std::atomic<std::int32_t> m_hits { 0 };
    std::atomic<std::int32_t> m_misses { 0 };
    std::atomic<std::int32_t> m_reads { 0 };
    std::atomic<std::int32_t> m_nonBlockingReads { 0 };
    std::atomic<std::int32_t> m_prefetches { 0 };
    std::atomic<std::int32_t> m_discardedFills { 0 };

    CCacheRequestQueue<CDiskCache, Request> m_requests;

    std::atomic<std::int32_t> m_renderMisses { 0 };
    // Counters of non-blocking reads, written by the render thread alone, one thread at a time (a
    // load and a store, not a locked addition, to keep its reads cheap) and added into
    // statistics().
    struct RenderCounters {
        std::atomic<std::int32_t> hits { 0 }, misses { 0 }, reads { 0 };
    } m_renderCounters;
};

using CDiskCacheRef = rurize::CSharedObjectRef<CDiskCache>;

} // namespace loop
