#pragma once
// One video frame's audio in the output device's format, read out piecewise by the audio output.
// The device's pull thread fills it and the audio render thread reads it; the sound-ready mark
// orders the two. Counts are sample frames, not bytes.

#include <CoreAudio/CoreAudioTypes.h>
#include <Foundation/Object.h>

#include <atomic>
#include <cstdint>
#include <memory>

class ZRKNAudioBuffer : public Foundation::Object
{
public:
    // A buffer of maxSamples in format, zeroed and holding maxSamples; null (with a level-0
    // message) when its memory cannot be had.
    static std::shared_ptr<ZRKNAudioBuffer> audioBufferForFormat(
        const AudioStreamBasicDescription* format, std::uint32_t maxSamples);
    ~ZRKNAudioBuffer() override;

    // Render thread: no allocation. Copies up to sampleCount of this frame's unread samples to
    // frame targetStartSample of target and answers in samplesCopied how many were consumed; a
    // target that does not match or fit receives nothing, yet the samples are consumed.
    void copyNextToExternalBufferList(AudioBufferList* target, std::uint32_t targetStartSample,
        std::uint32_t sampleCount, std::uint32_t* samplesCopied);
    // Answers how many of the unread samples were skipped (at most n).
    std::uint32_t skipSamples(std::uint32_t n);
    // Starts a new frame of n samples; an n beyond the capacity keeps the previous length.
    void prepareForNextVideoFrameWithSampleCount(std::uint32_t n);

    bool isPCM() const;
    bool isInterleaved() const;
    std::uint32_t numberInterleavedChannels() const;
    std::uint32_t numberChannelStreams() const;
    std::uint32_t numberChannels() const;
    std::uint32_t sampleWordSize() const;
    std::uint64_t framesToBytes(std::uint64_t frames) const;
    std::uint32_t bytesToFrames(std::uint32_t bytes) const;

    // Owned by the buffer.
    AudioBufferList* bufferList() const { return m_bufferList; }
    const AudioStreamBasicDescription& audioFormat() const { return m_audioFormat; }
    std::uint32_t nextSampleToOutput() const { return m_nextSampleToOutput; }
    std::uint32_t samplesThisVideoFrame() const { return m_samplesThisVideoFrame; }
    bool bufferIsSilent() const { return m_bufferIsSilent; }
    void setBufferIsSilent(bool silent) { m_bufferIsSilent = silent; }

    // Pull thread: set once this frame's sound and silent flag are written, cleared before the
    // frame is prepared again. Render thread: reads or skips into the frame only while it is set.
    void setSoundReady(bool ready) { m_soundReady.store(ready, std::memory_order_release); }
    bool soundReady() const { return m_soundReady.load(std::memory_order_acquire); }

protected:
    ZRKNAudioBuffer() = default;

private:
    bool initAudioBufferForFormat(const AudioStreamBasicDescription& format, std::uint32_t maxSamples);
    void freeBufferList();

    AudioStreamBasicDescription m_audioFormat {};
    AudioBufferList* m_bufferList = nullptr;
    std::uint32_t m_nextSampleToOutput = 0;
    std::uint32_t m_samplesThisVideoFrame = 0;
    bool m_bufferIsSilent = false;
    std::atomic<bool> m_soundReady = false;
};
