/*
 * Shared parts of reading contexts and data sources: the single-buffer read, which wraps the
 * caller's memory in a buffer list for readBuffers, and the format and owner thread that a source
 * records.
 */
#include "IFileData.h"

#include "CException.h"
#include "CSRSampleCache.h"

#include <algorithm>

namespace loop
{

IFileContext::~IFileContext() noexcept(false) = default;

std::int64_t IFileContext::readFrames(
    std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
{
    const AudioStreamBasicDescription& client = m_clientFormat;
    // The list below has room for one buffer, while non-interleaved audio needs one per channel.
    // Mono passes, since both layouts are then the same.
    if (client.mFormatID == kAudioFormatLinearPCM && client.mChannelsPerFrame > 1
        && (client.mFormatFlags & kAudioFormatFlagIsNonInterleaved))
        rurize::CParamException("Cannot read multiple channels of noninterleaved audio using readFrames")
            .raise();
    AudioBufferList list {};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = client.mChannelsPerFrame;
    // A negative count gives size 0 here but is passed on as it is, so readBuffers can answer -1.
    // For 1024 stereo float frames of 8 bytes the size is 8192.
    list.mBuffers[0].mDataByteSize = UInt32(std::max<std::int64_t>(frameCount, 0) * client.mBytesPerFrame);
    list.mBuffers[0].mData = buffer;
    return readBuffers(startFrame, frameCount, list, wait);
}

IFileData::IFileData(const CURLRef& url)
    : m_fileURL(url)
{
}

IFileData::~IFileData() noexcept(false) = default;

std::int64_t IFileData::readUncached(std::int64_t, std::int64_t, void*)
{
    rurize::CParamException("This method should not be called.").raise();
}

void IFileData::setFormat(const AudioStreamBasicDescription& format)
{
    m_format = format;
    CSRSampleCache::instance();
}

void IFileData::claimForCurrentThread()
{
    m_ownerThread.thread = pthread_self();
    m_ownerThread.valid = true;
}

} // namespace loop
