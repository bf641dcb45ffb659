/*
 * Pulls a data source's frames through an AudioConverter into the client's buffers. A read sets
 * the input position, then the converter calls back into supplyInput for the input it needs, which
 * comes from the sample cache or straight from the data. That choice, the input format, the
 * converter and the read buffer are made together in setClientFormat and fit each other only as a
 * set. Reads, prefetches and format changes share these plain members without a lock, so calls on
 * one context must not overlap.
 */
#include "CFileContext.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CSRSampleCache.h"
#include "MixerAPI.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace loop
{

CFileContext::CFileContext(const IFileDataRef& data)
    : m_data(data)
    , m_cache(CSRSampleCache::instance())
{
    if (!data)
        rurize::raiseNullPointer("data");
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(
        data->format().mChannelsPerFrame, data->sampleRate(), kQZSamplesAreFloat, false, true, 32, &format);
    setClientFormat(format);
}

CFileContext::~CFileContext() noexcept(false)
{
    disposeConverter();
}

void CFileContext::disposeConverter()
{
    if (m_converter)
        AudioConverterDispose(m_converter);
    // Cleared so that a setClientFormat failing after this leaves nothing for the destructor to
    // dispose a second time.
    m_converter = nullptr;
}

void CFileContext::setClientFormat(const AudioStreamBasicDescription& format)
{
    disposeConverter();
    m_throughCache = false;
    m_clientFormat = format;
    m_data->getFormat(m_inputFormat);
    const AudioStreamBasicDescription cached = m_cache->formatFor(*m_data);
    if (wantsCache(format.mSampleRate)) {
        m_throughCache = true;
        m_inputFormat = cached;
    }
    const OSStatus status = AudioConverterNew(&m_inputFormat, &m_clientFormat, &m_converter);
    if (status != noErr) {
        m_converter = nullptr;
        raiseStatus(status, "Could not create audio converter");
    }
    // The floor of 1 avoids a division by zero. With 8-byte frames the 8 MiB limit would allow
    // 1048576 frames, so 8192 stays the size; with 4096-byte frames it allows 2048.
    const std::size_t bytesPerFrame = std::max<std::size_t>(m_inputFormat.mBytesPerFrame, 1);
    m_readBufferFrames
        = std::clamp<std::int64_t>(std::int64_t(kMaxReadBufferBytes / bytesPerFrame), 1, kReadBufferFrames);
    m_readBuffer.resize(std::size_t(m_readBufferFrames) * bytesPerFrame);
    m_sourcePosition = 0;
    m_clientPosition = 0;
}

bool CFileContext::wantsCache(double clientRate) const
{
    // The cache only resamples: audio already at the client's rate is read from the data source,
    // which has block caches of its own, instead of being copied through the cache's blocks.
    return m_cache->engineSampleRate() == clientRate && m_data->sampleRate() != clientRate;
}

// Compares the choice in force with the one the rates call for now: an engine rate that moves
// without changing the choice costs no new converter.
bool CFileContext::engineRateMoved() const
{
    return wantsCache(m_clientFormat.mSampleRate) != m_throughCache;
}

void CFileContext::checkEngineRate()
{
    // A copy is passed because the parameter is a reference, which would otherwise name the very
    // member setClientFormat assigns.
    if (engineRateMoved())
        setClientFormat(AudioStreamBasicDescription(m_clientFormat));
}

void CFileContext::setChannelMap(const SInt32* map)
{
    if (m_converter)
        AudioConverterSetProperty(m_converter, kAudioConverterChannelMap,
            UInt32(sizeof(SInt32) * m_clientFormat.mChannelsPerFrame), map);
}

std::int64_t CFileContext::lengthInFrames()
{
    const double rate = m_data->sampleRate();
    if (!(rate > 0))
        return 0;
    return static_cast<std::int64_t>(double(m_data->lengthInFrames()) * m_clientFormat.mSampleRate / rate);
}

std::int64_t CFileContext::readBuffers(
    std::int64_t startFrame, std::int64_t frameCount, AudioBufferList& buffers, bool wait)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    if (frameCount == 0)
        return 0;
    if (engineRateMoved()) {
        // Remaking the converter allocates: the render thread gets silence until a waiting read.
        if (!wait)
            return 0;
        setClientFormat(AudioStreamBasicDescription(m_clientFormat));
    }
    if (!m_converter)
        return 0;
    if (startFrame != m_clientPosition) {
        // Input frames count at the data's rate: a converter that changes the rate starts from
        // the input frame at the same time.
        const double ratio = m_inputFormat.mSampleRate / m_clientFormat.mSampleRate;
        // A client at 48000 over input at 44100 gives a ratio of 0.91875, so client frame 1000
        // starts at input frame 918.
        m_sourcePosition = ratio == 1.0 ? startFrame : std::int64_t(std::floor(double(startFrame) * ratio));
        AudioConverterReset(m_converter);
        ++m_converterResets;
    }
    // supplyInput gets just the context pointer, so the caller's choice reaches it through this
    // member.
    m_wait = wait;
    UInt32 packets = UInt32(std::min<std::int64_t>(frameCount, std::numeric_limits<UInt32>::max()));
    const OSStatus status
        = AudioConverterFillComplexBuffer(m_converter, supplyInput, this, &packets, &buffers, nullptr);
    if (status != noErr) {
        if (wait) // never print on the render thread
            std::printf("CFileContext::readBuffers failed with error %d\n", int(status));
        // No valid start frame equals -1, so the next read resets the converter instead of
        // continuing from an unknown state.
        m_clientPosition = -1;
        return 0;
    }
    m_clientPosition = startFrame + packets;
    return packets;
}

OSStatus CFileContext::supplyInput(
    AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**, void* context)
{
    auto* self = static_cast<CFileContext*>(context);
    const std::int64_t wanted = std::min<std::int64_t>(*packets, self->m_readBufferFrames);
    std::int64_t got = self->m_throughCache
        ? self->m_cache->read(self->m_data.get(), self->m_sourcePosition, wanted, self->m_readBuffer.data(),
            self->m_wait ? 0u : std::uint32_t(IFileData::kReadNoWait))
        : self->m_data->readFrames(self->m_sourcePosition, wanted, self->m_readBuffer.data(), self->m_wait);
    // A data source can answer -1, which unclamped would become a huge unsigned byte count.
    got = std::clamp<std::int64_t>(got, 0, wanted);
    data->mNumberBuffers = 1;
    data->mBuffers[0].mNumberChannels = self->m_inputFormat.mChannelsPerFrame;
    data->mBuffers[0].mDataByteSize = UInt32(got * self->m_inputFormat.mBytesPerFrame);
    // Lent, not copied: the next call of this function overwrites these bytes.
    data->mBuffers[0].mData = self->m_readBuffer.data();
    *packets = UInt32(got);
    self->m_sourcePosition += got;
    return noErr;
}

void CFileContext::prefetch(
    std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    // This can remake the converter, which allocates, so prefetch does not belong on the render
    // thread.
    checkEngineRate();
    if (m_throughCache)
        m_cache->prefetch(m_data.get(), startFrame, frameCount, flags, deadline);
    else
        m_data->prefetch(startFrame, frameCount, flags, deadline);
}

} // namespace loop
