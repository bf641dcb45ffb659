#pragma once
// loop::CSampleCache: the process-wide cache of decoded audio of the decoding data sources, in
// blocks of equal size in bytes (so a block holds block size / bytes per frame frames), in the
// data source's own format. The block keeping and the callers' threads are CSampleBlockCache's;
// start frames and counts are frames of the data source.

#include "CSampleBlockCache.h"

#include <cstdint>
#include <iosfwd>

namespace loop
{

class CSampleCache : public CSampleBlockCache
{
public:
    struct Configuration {
        std::uint32_t blockSizeInBytes = 65536;
        std::uint32_t blockCount = 100;
    };

    // The one cache, made on first call with the preferences' configuration; never destroyed.
    static CSampleCache* instance();
    // "Disk I/O Sample Cache Buffer Size KB" (above 63) and "Disk I/O Sample Cache Buffer Count"
    // (above 19); a missing or smaller value gives the default.
    static Configuration configurationFromPreferences();

    // Starts the request thread. Caches other than instance() serve tests and tools.
    explicit CSampleCache(const Configuration& configuration);
    ~CSampleCache() noexcept(false) override;

    // Frames delivered into buffer; -1 for a negative start or count. With kNonBlocking (render
    // thread: no lock, no allocation) a missing block ends the read and the rest of buffer is
    // zero-filled, not counted. Otherwise missing blocks are decoded. Errors of the data source
    // propagate.
    std::int64_t read(
        IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags);
    // Drops every block of data (blocks the render thread may still reach lose their key).
    void forgetFile(IFileData* data);
    // Read-ahead thread: publishes the index unless the render thread has not finished a cycle
    // with the last publication; force publishes anyway.
    void updateLRU(bool force);
    // The least-recently-used list as text.
    std::ostream& dumpLRU(std::ostream& stream);

    std::int64_t framesPerBlock(const IFileData& data) const;

private:
    std::int64_t fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
        std::int64_t frameCount, std::uint32_t flags) override;
    static std::int64_t decode(void* context, IFileData* data, Entry* block, std::int64_t frames);
};

} // namespace loop
