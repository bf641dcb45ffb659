#pragma once
// loop::CFileContext: a reading context that converts the data source's frames to the client
// format on the fly through its own converter (rate, sample type, channels, interleaving). A
// client at the engine rate reads the converting cache, which holds the audio resampled to that
// rate, unless the data is at that rate already.
// Reading allocates nothing; with wait false it takes no lock of its own.

#include "IFileData.h"

#include <AudioToolbox/AudioConverter.h>

#include <vector>

namespace loop
{

class CSRSampleCache;

class CFileContext : public IFileContext
{
public:
    // Starts with 32-bit native float, interleaved, at the data's rate and channel count.
    explicit CFileContext(const IFileDataRef& data);
    ~CFileContext() noexcept(false) override;

    // Raises "Could not create audio converter" (and keeps no converter) when it cannot convert.
    void setClientFormat(const AudioStreamBasicDescription& format) override;
    void setChannelMap(const SInt32* map) override;
    // The data's length at the client rate, truncated.
    std::int64_t lengthInFrames() override;
    // A read that does not continue the previous one resets the converter.
    std::int64_t readBuffers(
        std::int64_t startFrame, std::int64_t frameCount, AudioBufferList& buffers, bool wait) override;
    void prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline) override;

    // Converter resets so far, for tests.
    std::uint64_t converterResets() const { return m_converterResets; }
    // Whether the input comes from the converting cache (the client is at the engine rate and the
    // data at another).
    bool readsThroughCache() const { return m_throughCache; }

private:
    static OSStatus supplyInput(AudioConverterRef, UInt32* packets, AudioBufferList* data,
        AudioStreamPacketDescription** descriptions, void* context);
    void disposeConverter();
    // The engine rate can move onto or off the client rate: then the converter is remade.
    void checkEngineRate();
    bool engineRateMoved() const;
    bool wantsCache(double clientRate) const;

    IFileDataRef m_data;
    CSRSampleCache* m_cache;
    AudioConverterRef m_converter = nullptr;
    bool m_throughCache = false;
    AudioStreamBasicDescription m_inputFormat {};
    static constexpr std::int64_t kReadBufferFrames = 8192;
    // Fewer frames when frames are huge: the buffer stays in proportion to real audio.
    static constexpr std::size_t kMaxReadBufferBytes = std::size_t(8) << 20;
    std::int64_t m_readBufferFrames = kReadBufferFrames;
    std::vector<std::uint8_t> m_readBuffer; // m_readBufferFrames of the input format
    bool m_wait = true; // of the read in progress
    std::int64_t m_sourcePosition = 0; // next input frame
    std::int64_t m_clientPosition = 0; // client frame where the last read ended
    std::uint64_t m_converterResets = 0;
};

} // namespace loop
