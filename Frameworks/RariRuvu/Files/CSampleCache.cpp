/*
 * Serves reads of decoded audio from equal-sized blocks and fills missing ones from the data
 * source. read picks the path: non-blocking reads go straight to fetchNonBlocking, a source the
 * converting cache is filling from bypasses the blocks, and the rest pass through fetch to
 * fetchBlocks, which gets decode as its callback. forgetFile, updateLRU and dumpLRU work on the
 * shared blocks under m_lock.
 */
#include "CSampleCache.h"

#include "CacheBlockSupport.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CSRSampleCache.h"

#include <CoreFoundation/CFPreferences.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace loop
{

CSampleCache* CSampleCache::instance()
{
    // The initializer runs once even when several threads make the first call together; the others
    // wait for it.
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
    // The preference counts KB: a stored 128 gives 131072 bytes, and the largest accepted value,
    // 65536, gives 67108864, which still fits 32 bits.
    configuration.blockSizeInBytes
        = cachesupport::integerPreference(
              CFSTR("Disk I/O Sample Cache Buffer Size KB"), 64, defaults.blockSizeInBytes / 1024)
        * 1024;
    configuration.blockCount = cachesupport::integerPreference(
        CFSTR("Disk I/O Sample Cache Buffer Count"), 20, defaults.blockCount);
    return configuration;
}

CSampleCache::CSampleCache(const Configuration& configuration)
    : CSampleBlockCache(configuration.blockCount, configuration.blockSizeInBytes)
{
    // fetch is virtual, and a call made during the base constructor would not reach the override
    // here, so the thread starts in this body.
    startRequestThread();
}

CSampleCache::~CSampleCache() noexcept(false)
{
    // Stopped here, while the fetch override still exists, rather than in the base destructor.
    stopRequestThread();
}

std::int64_t CSampleCache::framesPerBlock(const IFileData& data) const
{
    // Rounds down: a 65536-byte block holds 10922 frames of 6 bytes, with 4 bytes left over. A
    // format stating 0 bytes per frame counts as 1, which avoids a division by zero.
    return blockSize() / std::max<UInt32>(data.format().mBytesPerFrame, 1);
}

std::int64_t CSampleCache::read(
    IFileData* data, std::int64_t startFrame, std::int64_t frameCount, void* buffer, std::uint32_t flags)
{
    if (flags & kNonBlocking)
        return fetchNonBlocking(data, static_cast<char*>(buffer), startFrame, frameCount,
            framesPerBlock(*data), data->format().mBytesPerFrame);
    // The converting cache keeps what it converts: its source reads are not cached twice.
    if (CSRSampleCache::isFilling(data, startFrame))
        return data->readUncached(startFrame, frameCount, buffer);
    return fetch(true, data, static_cast<char*>(buffer), startFrame, frameCount, flags);
}

void CSampleCache::forgetFile(IFileData* data)
{
    // Must stay declared above guard, since locals are destroyed in reverse order.
    std::vector<IFileDataRef> released; // let go of after the lock
    rurize::CAutoMutex guard(m_lock);
    dropBlocks(data, released);
}

void CSampleCache::updateLRU(bool force)
{
    rurize::CAutoMutex guard(m_lock);
    publishUnderLock(force);
}

std::int64_t CSampleCache::fetch(bool deliver, IFileData* data, char* destination, std::int64_t startFrame,
    std::int64_t frameCount, std::uint32_t)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const std::int64_t perBlock = framesPerBlock(*data);
    // A frame larger than a block makes perBlock 0.
    if (perBlock <= 0)
        return 0;
    return fetchBlocks(deliver, data, destination, startFrame, frameCount, perBlock,
        data->format().mBytesPerFrame, decode, nullptr);
}

std::int64_t CSampleCache::decode(void*, IFileData* data, Entry* block, std::int64_t frames)
{
    return data->readUncached(block->m_startFrame, frames, block->m_data);
}

std::ostream& CSampleCache::dumpLRU(std::ostream& stream)
{
    rurize::CAutoMutex guard(m_lock);
    stream << "LRU list\n";
    stream << "MRU " << static_cast<const void*>(m_pool.mru) << '\n';
    stream << "LRU " << static_cast<const void*>(m_pool.lru) << '\n';
    // Start frames print in hex without a prefix, so frame 16384 appears as 4000.
    for (const Entry* block = m_pool.mru; block != nullptr; block = block->m_next) {
        stream << "entry " << static_cast<const void*>(block) << " file URL "
               << (block->m_source ? urlTextOf(block->m_source->getURL()) : std::string()) << " offset "
               << std::hex << block->m_startFrame << std::dec << " buffer "
               << static_cast<const void*>(block->m_allocation) << " access time " << std::hex
               << block->m_accessTime << std::dec << '\n';
    }
    return stream;
}

} // namespace loop
