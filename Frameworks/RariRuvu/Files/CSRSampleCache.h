#pragma once
// loop::CSRSampleCache: the process-wide cache of any data source's audio converted to the
// playback engine's rate, as 32-bit native float, interleaved, in blocks of equal size in bytes.
// Reading contexts at the engine rate read through it, so the render thread never resamples.
// The block-cache pattern of CSampleCache; start frames and counts are engine-rate frames.

#include "CSampleBlockCache.h"

#include <AudioToolbox/AudioConverter.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace loop
{

class CSRSampleCache : public CSampleBlockCache
{
public:
    static constexpr std::uint32_t kMinimumBlockCount = 20;
    struct Configuration {
        std::uint32_t blockSizeInBytes = 786432;
        std::uint32_t blockCount = kMinimumBlockCount;
    };

    static CSRSampleCache* instance();
    // "Disk I/O Buffer Size KB" (above 63; by default 768 with more than 4 GiB of memory, else
    // 512) and "Disk I/O Buffer Count" (above 19; by default as many blocks as the decoded-audio
    // budget holds beside the sample cache's, at least 20).
    static Configuration configurationFromPreferences(std::uint64_t memoryBytes);
    // "hw.memsize"; 0 when the query fails.
    static std::uint64_t machineMemoryBytes();

    explicit CSRSampleCache(const Configuration& configuration);
    ~CSRSampleCache() noexcept(false) override;

    // As CSampleCache::read, in engine-rate frames. Raises "Could not create audio converter." or
    // "Could not convert audio data." when conversion fails; the block is then not cached.
    std::int64_t read(
        IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags);
    // The cache's description of data: 32-bit float, interleaved, data's channels, engine rate.
    AudioStreamBasicDescription formatFor(const IFileData& data) const;
    // Another rate than the current one (and not 0) drops every block.
    void setEngineSampleRate(double rate);
    double engineSampleRate() const { return m_engineRate.load(std::memory_order_acquire); }
    // Drops data's blocks now, or at the next updateLRU when a fill holds the cache: never waits.
    void forgetFile(IFileData* data);
    // Drops the blocks forgotten during a fill, then as CSampleCache::updateLRU.
    void updateLRU(bool force);
    std::ostream& dump(std::ostream& stream);

    // True on the thread that is converting data from sourceFrame: its own source reads pass by
    // the other caches.
    static bool isFilling(const IFileData* data, std::int64_t sourceFrame) noexcept;

    std::int64_t framesPerBlock(const IFileData& data) const;

private:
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
    struct FillContext {
        CSRSampleCache* cache;
        ConverterState* state;
    };

    ConverterState* lockConverterState(const IFileData& data);
    std::int64_t fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
        std::int64_t frameCount, std::uint32_t flags) override;
    // FillBlock with a FillContext.
    static std::int64_t convertBlock(void* context, IFileData* data, Entry* block, std::int64_t frames);
    std::int64_t convert(IFileData* data, ConverterState& state, Entry* block, std::int64_t framesWanted);
    static OSStatus supplyInput(AudioConverterRef, UInt32* packets, AudioBufferList* list,
        AudioStreamPacketDescription**, void* context);
    void purge(const IFileData* data);
    void purgePending();

    std::atomic<double> m_engineRate { 48000.0 };
    std::vector<char> m_sourceBuffer; // under m_lock: fills run one at a time
    std::vector<char> m_leadInBuffer; // under m_lock: converted frames before a block, dropped
    // Looked up and added under m_statesLock only; a state is then used under its own mutex.
    std::mutex m_statesLock;
    std::map<std::pair<std::string, double>, std::vector<std::unique_ptr<ConverterState>>> m_states;
    std::atomic<PurgeNode*> m_purgeList { nullptr };
};

} // namespace loop
