/*
 * Caches file bytes in fixed-size blocks keyed by a handle number and an aligned offset, so
 * repeated reads need not go to the disk. Ordinary reads and prefetches share one path that looks
 * up, fills and orders the blocks under the cache lock, then copies under the block's own read
 * lock. Non-blocking reads take no cache lock: they look in a separate render index, try the
 * block's lock and deliver zeros on a miss. A worker thread services queued prefetches.
 * Descriptors may be closed while a file is idle and are reopened on demand, provided the path
 * still leads to the same unchanged file.
 */
#include "CDiskCache.h"

#include "CacheBlockSupport.h"

#include "CAutoMutex.h"
#include "CRWLock.h"

#include <CoreFoundation/CFPreferences.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <ostream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace loop
{

namespace dcinternal
{

// One block: the bytes of one aligned stretch of one file. Its reader/writer lock is held for
// writing while it is filled or re-keyed and for reading while bytes are copied out.
class diskCacheEntry : public CRWLock, public CRenderListedBlock
{
public:
    // The lock length is the capacity less the bytes skipped at the front of the allocation to
    // reach the aligned start.
    explicit diskCacheEntry(std::uint32_t capacity)
        : m_capacity(capacity)
    {
        m_allocation = cachesupport::allocatePageAligned(capacity, m_data);
        m_lockLength = std::uint32_t(capacity - std::size_t(m_data - m_allocation));
    }
    ~diskCacheEntry() noexcept(false) override { std::free(m_allocation); }

    // An offset of -1 matches no lookup, since both fetch paths turn away negative offsets before
    // they compute a block start.
    void resetKey() noexcept
    {
        m_fd = -1;
        m_offset = -1;
        m_validBytes = 0;
        m_accessTime = 0;
    }
    std::pair<std::int32_t, std::int64_t> key() const noexcept { return { m_fd, m_offset }; }
    // A block holds no reference to its file.
    struct NoSource {
    };
    NoSource releaseSource() noexcept { return {}; }

    // The handle that openFile gave out, not the kernel's descriptor, so a block stays valid while
    // the descriptor behind it is closed and reopened.
    std::int32_t m_fd = -1;
    std::int64_t m_offset = -1;
    // Bytes from the start of the block that hold file data. Fewer than the block size means the
    // fill stopped early, and readers take that as the end of the file.
    std::int32_t m_validBytes = 0;
    const std::uint32_t m_capacity;
    // The pointer to free; m_data may lie further in and must not be passed to free.
    char* m_allocation = nullptr;
    std::uint32_t m_lockLength = 0;
    char* m_data = nullptr;
    std::uint64_t m_accessTime = 0;
    diskCacheEntry* m_prev = nullptr;
    // Leads from the most recently used block towards the least recently used one.
    diskCacheEntry* m_next = nullptr;
};

} // namespace dcinternal

// A local static is initialised once even when several threads make the first call together.
CDiskCache* CDiskCache::instance()
{
    static CDiskCache* const cache = [] {
        auto* made = new CDiskCache(configurationFromPreferences());
        made->retain(); // never released: the cache lives as long as the process
        return made;
    }();
    return cache;
}

CDiskCache::Configuration CDiskCache::configurationFromPreferences()
{
    const Configuration defaults;
    Configuration configuration;
    // The preference is in KB and the configuration in bytes, so the default is divided before the
    // lookup and the result multiplied after it: a default of 65536 goes in as 64 and comes back
    // as 65536.
    configuration.blockSizeInBytes
        = cachesupport::integerPreference(
              CFSTR("Disk I/O Disk Cache Buffer Size KB"), 64, defaults.blockSizeInBytes / 1024)
        * 1024;
    configuration.blockCount
        = cachesupport::integerPreference(CFSTR("Disk I/O Disk Cache Buffer Count"), 20, defaults.blockCount);
    return configuration;
}

CDiskCache::CDiskCache(const Configuration& configuration)
    : m_lock(new rurize::CMutex)
    , m_pool(configuration.blockCount, configuration.blockSizeInBytes)
{
    // Started last, when the lock and the pool exist, because the thread may call into fetch at
    // once.
    m_requests.startThread(this);
}

CDiskCache::~CDiskCache() noexcept(false)
{
    // Stopped before the lock is taken, since a request being serviced needs that lock in fetch,
    // and before the blocks it might be using are deleted.
    m_requests.stop();
    rurize::CAutoMutex guard(m_lock);
    for (Entry* block : m_pool.takeAllBlocks())
        delete block;
    for (auto& [file, record] : m_files) {
        // Leaves the shared pool before its descriptor is closed, so the pool can no longer pick a
        // record that is about to go.
        COpenFilePool::shared().leave(*record);
        if (record->fd >= 0)
            ::close(record->fd);
    }
}

// Returns a number of the cache's own, to be used with the other methods here, or -1 with errno
// set. The identity taken now is what later reopenings are compared with.
int CDiskCache::openFile(const char* path, int openFlags, std::uint16_t mode)
{
    int fd = ::open(path, openFlags | O_CLOEXEC, mode);
    // When the process or system has run out of descriptors, closing idle ones may make room, so
    // the open is tried once more, but only if something was closed.
    if (fd < 0 && COpenFilePool::outOfDescriptors(errno) && COpenFilePool::shared().closeIdle() > 0)
        fd = ::open(path, openFlags | O_CLOEXEC, mode);
    const std::optional<rurize::FileIdentity> identity = rurize::FileIdentity::ofDescriptor(fd);
    if (!identity) {
        // Kept aside because close may change errno before the caller sees it.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    int file = -1;
    FileRecord* record = nullptr;
    try {
        rurize::CAutoMutex guard(m_lock);
        file = m_nextFile++;
        auto made = std::make_unique<FileRecord>(*this, path, std::int32_t(openFlags), mode);
        made->fd = fd;
        made->identity = *identity;
        // The record sits behind a unique_ptr, so this address stays good after the move and while
        // the map changes; the shared pool relies on that.
        record = made.get();
        m_files.emplace(file, std::move(made));
        COpenFilePool::shared().touch(*record);
    } catch (...) {
        ::close(fd); // not handed out, so not leaked
        throw;
    }
    // Done once the cache lock is released, because closeIfIdle must get that lock to give up one
    // of this cache's descriptors.
    COpenFilePool::shared().trim();
    return file;
}

// Drops the file's blocks, then its descriptor, then its record. An unknown handle gives -1.
int CDiskCache::closeFile(int file)
{
    rurize::CAutoMutex guard(m_lock);
    const auto found = m_files.find(file);
    if (found == m_files.end())
        return -1;
    // Keys sort by handle, then offset, so the file's blocks are neighbours. For handle 3 the walk
    // starts at (3, 0), goes on to (3, 65536) and ends at the first key of another handle.
    auto it = m_pool.index.lower_bound(Key(file, std::numeric_limits<std::int64_t>::min()));
    while (it != m_pool.index.end() && it->first.first == file) {
        Entry* block = it->second;
        // Erasing yields the next position; the old iterator is not valid afterwards.
        it = m_pool.index.erase(it);
        m_pool.unlink(block);
        // Waits for readers still copying from the block. They copy without the cache lock, so
        // they can finish while it is held here.
        block->lockWrite();
        m_pool.discard(block);
    }
    // A retired block keeps its key for render reads; the file is gone, so its bytes must no
    // longer match any key.
    for (Entry* block : m_pool.retired) {
        if (block->m_fd == file) {
            block->lockWrite();
            block->resetKey();
            block->unlockWrite();
        }
    }
    FileRecord& record = *found->second;
    COpenFilePool::shared().leave(record);
    if (record.fd >= 0)
        ::close(record.fd);
    // Last, because the reference used above points into this entry.
    m_files.erase(found);
    return 0;
}

// Reads straight from the file, leaving the blocks and the statistics alone. A negative offset
// gives -1, an unknown handle or a file that cannot be reopened gives 0, and a short count means
// the end of the file or a failed read.
std::int32_t CDiskCache::readUncached(int file, void* destination, std::int64_t offset, std::int32_t length)
{
    if (offset < 0)
        return -1;
    const auto readAll = [&](int fd) {
        auto* out = static_cast<char*>(destination);
        std::int32_t delivered = 0;
        while (delivered < length) {
            const ssize_t got
                = ::pread(fd, out + delivered, std::size_t(length - delivered), off_t(offset + delivered));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // a failed read delivers what came before it
            delivered += std::int32_t(got);
        }
        return delivered;
    };
    int own = -1;
    bool opened = false;
    {
        rurize::CAutoMutex guard(m_lock);
        const auto found = m_files.find(file);
        const int fd = found == m_files.end() ? -1 : descriptorOf(*found->second, opened);
        if (fd < 0)
            return 0;
        // A descriptor of its own lets the read go on past the lock, whatever closes the file's.
        own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // With no duplicate to be had, the read is done under the cache lock, which keeps the
        // file's own descriptor from being closed meanwhile.
        if (own < 0)
            return readAll(fd);
    }
    if (opened)
        COpenFilePool::shared().trim();
    const std::int32_t delivered = readAll(own);
    ::close(own);
    return delivered;
}

bool CDiskCache::wasReplaced(int file)
{
    rurize::CAutoMutex guard(m_lock);
    const auto found = m_files.find(file);
    return found != m_files.end() && found->second->replaced;
}

// Call with the cache lock held: it changes the record, and the descriptor returned may be closed
// by others once the lock goes. Gives -1 when the file cannot be reached.
int CDiskCache::descriptorOf(FileRecord& record, bool& opened)
{
    if (record.fd >= 0) {
        COpenFilePool::shared().touch(record);
        return record.fd;
    }
    // Nothing here clears this flag, so a file once found replaced is not opened again under this
    // handle.
    if (record.replaced)
        return -1;
    int fd = ::open(record.path.c_str(), record.openFlags | O_CLOEXEC, record.mode);
    if (fd < 0 && COpenFilePool::outOfDescriptors(errno)) {
        // The pool's other members first: this cache's own descriptors are closed here, under
        // its lock, which the pool could only try.
        const bool freed = COpenFilePool::shared().closeIdle(&record) > 0;
        if (closeIdleDescriptors(&record) || freed)
            fd = ::open(record.path.c_str(), record.openFlags | O_CLOEXEC, record.mode);
    }
    // The blocks and the reader's offsets belong to the file first opened, as it was: a file
    // written again in place holds other audio as much as one renamed over it.
    if (fd >= 0 && rurize::FileIdentity::ofDescriptor(fd) != record.identity) {
        ::close(fd);
        fd = -1;
        // A path that no longer exists is final too, whereas other failures to open leave the
        // record to be tried again on the next call.
        record.replaced = true;
    } else if (fd < 0 && errno == ENOENT) {
        record.replaced = true;
    }
    if (fd < 0)
        return -1;
    record.fd = fd;
    // Set only on a real reopening and never cleared here, so a caller can pass one flag through
    // several calls and trim the pool once after unlocking.
    opened = true;
    COpenFilePool::shared().touch(record);
    return fd;
}

// Needs the cache lock. The blocks of the files concerned stay usable, and descriptorOf reopens a
// file when a block is next missing.
bool CDiskCache::closeIdleDescriptors(const FileRecord* keep)
{
    bool closed = false;
    for (auto& [file, record] : m_files) {
        if (record.get() == keep || record->fd < 0)
            continue;
        COpenFilePool::shared().leave(*record);
        ::close(record->fd);
        record->fd = -1;
        closed = true;
    }
    return closed;
}

// Waiting for the cache lock here could deadlock: descriptorOf and closeFile call into the pool
// while they hold it, the opposite order. True means the record holds no descriptor any more, even
// if it had none before.
bool CDiskCache::FileRecord::closeIfIdle() noexcept
{
    // Under the pool's lock: the cache's lock only tried. A fill holding it reads through the
    // descriptor.
    if (!cache.m_lock->tryLock())
        return false;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    cache.m_lock->unlock();
    return true;
}

std::int32_t CDiskCache::read(
    int fd, void* destination, std::int64_t offset, std::int32_t length, std::uint32_t flags)
{
    if (flags & kNonBlocking)
        return fetchNonBlocking(fd, static_cast<char*>(destination), offset, length);
    return fetch(Kind::deliver, fd, static_cast<char*>(destination), offset, length, flags);
}

// With kPrefetchNow the blocks are filled on the calling thread before the return; otherwise the
// request is queued for the worker, stamped with the current time.
void CDiskCache::requestPrefetch(
    int fd, std::int64_t offset, std::int32_t size, std::uint32_t flags, std::uint64_t deadline)
{
    if (flags & kPrefetchNow) {
        fetch(Kind::prefetch, fd, nullptr, offset, size, flags);
        return;
    }
    m_requests.post(Request { fd, offset, size, flags, mach_absolute_time(), deadline });
}

void CDiskCache::clearRequests()
{
    m_requests.clear();
}

// Runs the queued requests on the calling thread. Unlike serviceRequest, the callback makes no
// deadline test.
void CDiskCache::serviceRequestsNow()
{
    m_pool.renderIndex.clearPending();
    m_requests.serviceNow([this](const Request& request) {
        fetch(Kind::prefetch, request.fd, nullptr, request.offset, request.size, request.flags);
    });
}

void CDiskCache::preRender() noexcept
{
    m_pool.renderIndex.adopt();
}

void CDiskCache::postRender() noexcept
{
    m_pool.renderIndex.finishCycle();
}

void CDiskCache::updateLRU(bool force)
{
    rurize::CAutoMutex guard(m_lock);
    m_pool.publish(force);
}

CDiskCache::Statistics CDiskCache::statistics() const noexcept
{
    // Loaded once and added to both totals, as a render read is also a non-blocking one: 5
    // ordinary reads and 3 render reads make 8 reads, 3 of them non-blocking. The counters are
    // loaded one by one, so they need not belong to the same instant.
    const std::int32_t renderReads = m_renderCounters.reads.load();
    return Statistics { m_hits.load() + m_renderCounters.hits.load(),
        m_misses.load() + m_renderCounters.misses.load(), m_reads.load() + renderReads,
        m_nonBlockingReads.load() + renderReads, m_prefetches.load(), m_discardedFills.load() };
}

// Walks the range block by block, taking the cache lock afresh for each, and returns the bytes
// covered. A prefetch does the same work without the copy, so its destination may be null.
std::int32_t CDiskCache::fetch(
    Kind kind, int fd, char* destination, std::int64_t offset, std::int32_t length, std::uint32_t flags)
{
    if (offset < 0)
        return -1;
    // Rounds down to a block boundary. With blocks of 65536, a read of 50000 at 100000 starts in
    // the block at 65536, 34464 bytes in; it takes 31072 bytes there and the other 18928 from the
    // start of the block at 131072.
    std::int64_t blockStart = offset / m_pool.blockSize() * m_pool.blockSize();
    std::int64_t inBlock = offset - blockStart;
    std::int32_t delivered = 0;
    std::int32_t hits = 0;
    std::int32_t misses = 0;
    bool opened = false;
    while (delivered < length) {
        Entry* block = nullptr;
        {
            // Held from the lookup through the fill, so two threads missing the same block cannot
            // both read it from disk.
            rurize::CAutoMutex guard(m_lock);
            const auto found = m_pool.index.find(Key(fd, blockStart));
            if (found != m_pool.index.end()) {
                block = found->second;
                // Taken while the cache lock is still held, so the block cannot be given to
                // another file between the lookup and the copy.
                block->lockRead();
                m_pool.unlink(block);
                m_pool.linkAtMRU(block);
                block->m_accessTime = mach_absolute_time();
                ++hits;
            } else {
                ++misses;
                if (flags & kNonBlocking)
                    break;
                // The block arrives locked for writing, as the unlockWrite below shows, and must
                // be either indexed or discarded on every way out.
                block = m_pool.takeFreeBlock();
                block->m_fd = fd;
                block->m_offset = blockStart;
                // Tells fill how many bytes to read; fill replaces it with the number it got.
                block->m_validBytes = std::int32_t(m_pool.blockSize());
                fill(block, opened);
                // A block without data is not indexed, so a failed read or one past the end is
                // tried afresh next time.
                if (block->m_validBytes <= 0) {
                    m_pool.discard(block);
                    break;
                }
                try {
                    m_pool.index.emplace(Key(fd, blockStart), block);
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
        const std::int32_t valid = block->m_validBytes;
        // The offset lies at or past the data: in a file of 70000 bytes the block at 65536 holds
        // 4464, so a read at 70000 has inBlock 4464 and ends here.
        if (inBlock >= valid) {
            block->unlockRead();
            break;
        }
        const std::int32_t n = std::int32_t(std::min<std::int64_t>(length - delivered, valid - inBlock));
        if (kind == Kind::deliver) {
            std::memcpy(destination, block->m_data + inBlock, std::size_t(n));
            destination += n;
        }
        delivered += n;
        block->unlockRead();
        // A short block is the last one, so the next is not looked for.
        if (valid < std::int32_t(m_pool.blockSize()))
            break;
        blockStart += m_pool.blockSize();
        inBlock = 0;
    }
    if (opened)
        COpenFilePool::shared().trim();
    cachesupport::addIfAny(m_hits, hits);
    cachesupport::addIfAny(m_misses, misses);
    if (kind == Kind::deliver) {
        m_reads.fetch_add(1, std::memory_order_relaxed);
        if (flags & kNonBlocking)
            m_nonBlockingReads.fetch_add(1, std::memory_order_relaxed);
    } else {
        m_prefetches.fetch_add(1, std::memory_order_relaxed);
    }
    return delivered;
}

// For the render thread: waits for no lock and does not touch the disk. Returns the bytes really
// found, leaving out the zeros written after a miss.
std::int32_t CDiskCache::fetchNonBlocking(
    int fd, char* destination, std::int64_t offset, std::int32_t length) noexcept
{
    if (offset < 0)
        return -1;
    std::int64_t blockStart = offset / m_pool.blockSize() * m_pool.blockSize();
    std::int64_t inBlock = offset - blockStart;
    std::int32_t delivered = 0;
    std::int32_t hits = 0;
    std::int32_t misses = 0;
    while (delivered < length) {
        // A block that someone is writing to refuses the lock and counts as missing, where fetch
        // would wait.
        Entry* block = m_pool.renderIndex.find(Key(fd, blockStart));
        bool present = block != nullptr && block->tryLockRead();
        // The index may be older than the block: a block re-keyed since is a miss.
        if (present && (block->m_fd != fd || block->m_offset != blockStart)) {
            block->unlockRead();
            present = false;
        }
        if (!present) {
            m_renderMisses.fetch_add(1, std::memory_order_relaxed);
            // Silences the rest of the request, not just this block. If 100000 bytes are asked for
            // at offset 0 and only the first block of 65536 is there, 65536 is returned and the
            // last 34464 bytes are zero.
            std::memset(destination, 0, std::size_t(length - delivered));
            misses = 1;
            break;
        }
        ++hits;
        const std::int32_t valid = block->m_validBytes;
        if (inBlock >= valid) {
            block->unlockRead();
            break;
        }
        const std::int32_t n = std::int32_t(std::min<std::int64_t>(length - delivered, valid - inBlock));
        std::memcpy(destination, block->m_data + inBlock, std::size_t(n));
        destination += n;
        delivered += n;
        block->unlockRead();
        if (valid < std::int32_t(m_pool.blockSize()))
            break;
        blockStart += m_pool.blockSize();
        inBlock = 0;
    }
    // A separate load and store instead of an atomic add: the counts hold only while one thread at
    // a time makes these reads.
    const auto bump = [](std::atomic<std::int32_t>& counter, std::int32_t amount) {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    };
    bump(m_renderCounters.hits, hits);
    bump(m_renderCounters.misses, misses);
    bump(m_renderCounters.reads, 1);
    return delivered;
}

// Call with the cache lock held and the block locked for writing, its key set and m_validBytes at
// the size wanted. Errors are not reported: they show only as a smaller m_validBytes, 0 if nothing
// could be read.
void CDiskCache::fill(Entry* block, bool& opened)
{
    const auto found = m_files.find(block->m_fd);
    const int fd = found == m_files.end() ? -1 : descriptorOf(*found->second, opened);
    if (fd < 0) {
        block->m_validBytes = 0;
        return;
    }
    const std::int32_t wanted = block->m_validBytes;
    // First the bytes the kernel holds already (another reader's, or kept from before), without
    // waiting for the disk. Where it cannot tell, every byte counts as brought in by this fill.
    std::int32_t resident = 0;
    while (resident < wanted) {
        iovec part { block->m_data + resident, std::size_t(wanted - resident) };
        // RWF_NOWAIT returns early instead of waiting for the disk; an error or zero only ends
        // this first pass, and the loop below fetches the rest.
        const ssize_t got = ::preadv2(fd, &part, 1, off_t(block->m_offset + resident), RWF_NOWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        resident += std::int32_t(got);
    }
    // Carries on where the first pass ended. If 16384 of 65536 bytes were resident, pread brings
    // the other 49152, and only that stretch is later dropped from the kernel's cache.
    std::int32_t total = resident;
    while (total < wanted) {
        const ssize_t got
            = ::pread(fd, block->m_data + total, std::size_t(wanted - total), off_t(block->m_offset + total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += std::int32_t(got);
    }
    block->m_validBytes = total;
    if (total <= 0)
        return;
    // The bytes live here now; the kernel need not keep a second copy of what this fill brought
    // from the disk. What it held before stays: the next reader of the file must not find it cold.
    if (total > resident)
        posix_fadvise(fd, off_t(block->m_offset + resident), off_t(total - resident), POSIX_FADV_DONTNEED);
    // Makes the pages resident. Failures are routine (RLIMIT_MEMLOCK) and harmless: the pages
    // were just written. Their protection is never changed.
    if (mlock(block->m_data, block->m_lockLength) == 0)
        munlock(block->m_data, block->m_lockLength);
}

bool CDiskCache::waitForRequest(Request& request, CCacheRequestThread<CDiskCache>& taker)
{
    return m_requests.wait(request, taker);
}

// Run by the worker. A deadline of 0 means none; a request whose deadline has passed is dropped,
// as its data would come too late.
void CDiskCache::serviceRequest(const Request& request)
{
    if (request.deadline != 0 && request.deadline < mach_absolute_time())
        return;
    fetch(Kind::prefetch, request.fd, nullptr, request.offset, request.size, request.flags);
}

// Holds the cache lock throughout, so the files, the index and the LRU list agree with each other.
// Calling statistics under it is fine, as that takes no lock.
std::ostream& CDiskCache::dump(std::ostream& stream)
{
    rurize::CAutoMutex guard(m_lock);
    const Statistics s = statistics();
    stream << "hits " << s.hits << ", misses " << s.misses << '\n';
    stream << "reads " << s.reads << ", non-blocking reads " << s.nonBlockingReads << ", prefetches "
           << s.prefetches << ", unused fills " << s.discardedFills << '\n';
    for (const auto& [file, record] : m_files) {
        stream << "file descriptor " << file << '\n';
        stream << "\tpath " << record->path << '\n';
        stream << "\tflags " << record->openFlags << '\n';
        stream << "\tmode " << record->mode << '\n';
    }
    // Offsets and access times are printed in hexadecimal, so the block at 65536 shows as offset
    // 10000; std::dec puts the stream back for the numbers that follow.
    const auto blockLine = [&stream](const Entry* block) {
        stream << " fd " << block->m_fd << " offset " << std::hex << block->m_offset << std::dec << " buffer "
               << static_cast<const void*>(block->m_allocation) << " access time " << std::hex
               << block->m_accessTime << std::dec << '\n';
    };
    for (const auto& [key, block] : m_pool.index)
        blockLine(block);
    stream << "LRU list\n"
           << "LRU list\n";
    stream << "MRU " << static_cast<const void*>(m_pool.mru) << '\n';
    stream << "LRU " << static_cast<const void*>(m_pool.lru) << '\n';
    // Same blocks in order of use, newest first, whereas the index above lists them by handle and
    // offset.
    for (const Entry* block = m_pool.mru; block != nullptr; block = block->m_next) {
        stream << "entry " << static_cast<const void*>(block) << " ";
        blockLine(block);
    }
    stream << "cache request queue\n";
    m_requests.forEach([&stream](const Request& request) {
        stream << "request fd " << request.fd << " offset " << request.offset << " size " << request.size
               << " flags " << request.flags << '\n';
    });
    return stream;
}

} // namespace loop
