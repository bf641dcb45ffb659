#pragma once
// loop::CSRSampleCache: the process-wide cache of any data source's audio converted to the
// playback engine's rate, as 32-bit native float, interleaved, in blocks of equal size in bytes.
// Reading contexts at the engine rate read through it, so the render thread never resamples.
// The block-cache pattern of CSampleCache; start frames and counts are engine-rate frames.

#include "CMutex.h"
#include "CRenderBlockIndex.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "IFileData.h"

#include <AudioToolbox/AudioConverter.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

namespace loop
{

namespace srscinternal
{
class srSampleCacheEntry;
}
template <class Cache> class CCacheRequestThread;
class CSRSampleCache;
using CSRSampleCacheRequestThread = CCacheRequestThread<CSRSampleCache>;

class CSRSampleCache : public rurize::CSharedObject
{
public:
    enum : std::uint32_t {
        kNonBlocking = IFileData::kReadNoWait,
        kPrefetchNow = IFileData::kPrefetchNow,
    };
    struct Configuration {
        std::uint32_t blockSizeInBytes = 786432;
        std::uint32_t blockCount = 400;
    };
    struct Statistics {
        std::int32_t hits, misses, reads, nonBlockingReads, prefetches, unusedFills;
    };

    static CSRSampleCache* instance();
    // "Disk I/O Buffer Size KB" (above 63; by default 768 with more than 4 GiB of memory, else
    // 512) and "Disk I/O Buffer Count" (above 19; 400).
    static Configuration configurationFromPreferences(std::uint64_t memoryBytes);
    // "hw.memsize"; 0 when the query fails.
    static std::uint64_t machineMemoryBytes();

    explicit CSRSampleCache(const Configuration& configuration);
    ~CSRSampleCache() noexcept(false) override;
    CSRSampleCache(const CSRSampleCache&) = delete;
    CSRSampleCache& operator=(const CSRSampleCache&) = delete;

    // As CSampleCache::read, in engine-rate frames. Raises "Could not create audio converter." or
    // "Could not convert audio data." when conversion fails; the block is then not cached.
    std::int64_t read(
        IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags);
    void prefetch(IFileData* data, std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline);
    // The cache's description of data: 32-bit float, interleaved, data's channels, engine rate.
    AudioStreamBasicDescription formatFor(const IFileData& data) const;
    // Another rate than the current one (and not 0) drops every block.
    void setEngineSampleRate(double rate);
    double engineSampleRate() const { return m_engineRate.load(std::memory_order_acquire); }
    // Drops data's blocks now, or at the next updateLRU when a fill holds the cache: never waits.
    void forgetFile(IFileData* data);
    void clearRequests();
    void serviceRequestsNow();
    void preRender() noexcept;
    void postRender() noexcept;
    void updateLRU(bool force);
    std::ostream& dump(std::ostream& stream);

    // True on the thread that is converting data from sourceFrame: its own source reads pass by
    // the other caches.
    static bool isFilling(const IFileData* data, std::int64_t sourceFrame) noexcept;

    std::uint32_t blockSize() const { return m_blockSize; }
    std::uint32_t blockCount() const { return m_blockCount; }
    std::int64_t framesPerBlock(const IFileData& data) const;
    std::size_t cachedBlocks();
    Statistics statistics() const noexcept;
    std::int32_t renderMisses() const noexcept { return m_renderMisses.load(std::memory_order_relaxed); }

private:
    friend class CCacheRequestThread<CSRSampleCache>;
    using Entry = srscinternal::srSampleCacheEntry;
    using Key = std::pair<const IFileData*, std::int64_t>;
    struct Request {
        IFileDataRef data;
        std::int64_t startFrame;
        std::int64_t frameCount;
        std::uint32_t flags;
        std::uint64_t postTime;
        std::uint64_t deadline;
    };
    struct ConverterState {
        AudioConverterRef converter = nullptr;
        AudioConverterPrimeInfo prime {};
        AudioStreamBasicDescription destination {};
        std::mutex mutex; // held by one reader for its whole read
        ~ConverterState();
    };
    struct PurgeNode {
        IFileData* data;
        PurgeNode* next;
    };
    struct FillInput;

    ConverterState* lockConverterState(const IFileData& data);
    std::int64_t fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
        std::int64_t frameCount, std::uint32_t flags);
    std::int64_t fetchNonBlocking(
        IFileData* data, char* destination, std::int64_t startFrame, std::int64_t frameCount) noexcept;
    std::int64_t convert(IFileData* data, ConverterState& state, Entry* block, std::int64_t framesWanted);
    static OSStatus supplyInput(AudioConverterRef, UInt32* packets, AudioBufferList* list,
        AudioStreamPacketDescription**, void* context);
    void purge(const IFileData* data);
    void purgePending();
    Entry* takeFreeBlock();
    void discard(Entry* block);
    void destroyBlock(Entry* block);
    void deleteUnreachableRetiredBlocks();
    void unlink(Entry* block);
    void linkAtMRU(Entry* block);
    bool waitForRequest(Request& request);
    void serviceRequest(const Request& request);

    rurize::CMutexRef m_lock; // recursive, as the sample cache's
    std::uint32_t m_blockCount;
    std::uint32_t m_blockSize;
    std::atomic<double> m_engineRate { 48000.0 };
    std::map<Key, Entry*> m_index;
    Entry* m_mru = nullptr;
    Entry* m_lru = nullptr;
    std::vector<Entry*> m_retired;
    std::uint32_t m_allocatedBlocks = 0;
    std::vector<char> m_sourceBuffer; // under m_lock: fills run one at a time
    std::vector<char> m_leadInBuffer; // under m_lock: converted frames before a block, dropped
    // Looked up and added under m_statesLock only; a state is then used under its own mutex.
    std::mutex m_statesLock;
    std::map<std::pair<std::string, double>, std::vector<std::unique_ptr<ConverterState>>> m_states;
    std::atomic<PurgeNode*> m_purgeList { nullptr };
    std::atomic<std::int32_t> m_hits { 0 }, m_misses { 0 }, m_reads { 0 }, m_nonBlockingReads { 0 },
        m_prefetches { 0 }, m_unusedFills { 0 };
    pthread_mutex_t m_requestMutex;
    pthread_cond_t m_requestCondition;
    std::deque<Request> m_requests;
    std::vector<rurize::CSharedObjectRef<CSRSampleCacheRequestThread>> m_threads;
    bool m_running = true;
    std::atomic<std::int32_t> m_renderMisses { 0 };
    struct RenderCounters {
        std::atomic<std::int32_t> hits { 0 }, misses { 0 }, reads { 0 };
    } m_renderCounters;
    CRenderBlockIndex<Key, Entry> m_renderIndex;
};

} // namespace loop
