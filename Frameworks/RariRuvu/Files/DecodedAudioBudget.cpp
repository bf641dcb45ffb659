/*
 * Reports how much decoded audio is in memory and drops one file's blocks by asking the two shared
 * caches and the memory contexts, keeping no figures itself.
 */
#include "DecodedAudioBudget.h"

#include "CMemoryFileContext.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"

namespace loop::decodedaudio
{

std::uint64_t cachedBytes()
{
    return CSampleCache::instance()->heldBytes() + CSRSampleCache::instance()->heldBytes();
}

std::uint64_t wholeFileBytes()
{
    return CMemoryFileContext::bytesHeld();
}

void forgetCachedAudio(IFileData& data)
{
    CSampleCache::instance()->forgetFile(&data);
    CSRSampleCache::instance()->forgetFile(&data);
}

} // namespace loop::decodedaudio
