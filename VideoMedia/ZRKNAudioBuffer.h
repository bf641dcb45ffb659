#pragma once
// One video frame's audio in the output device's format, read out piecewise by the audio output.
// The device's pull thread fills it and the audio render thread reads it; the sound state hands
// it from one to the other. Counts are sample frames, not bytes.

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
    std::uint32_t nextSampleToOutput() const { return m_nextSampleToOutput.load(std::memory_order_relaxed); }
    std::uint32_t samplesThisVideoFrame() const { return m_samplesThisVideoFrame; }
    bool bufferIsSilent() const { return m_bufferIsSilent; }
    void setBufferIsSilent(bool silent) { m_bufferIsSilent = silent; }

    // Who may touch this frame's counts and samples. Filling: the pull thread only. Ready: the
    // sound side only (the render, or the DV pull), which hands the frame back as Played when it
    // has used it up or skipped it. The pull thread refills only a frame that is not Ready, so
    // neither side ever sees the other's half-written counts.
    enum class SoundState : std::uint8_t { Filling, Ready, Played };
    // Pull thread, on a frame that is not Ready.
    void beginFilling() { m_soundState.store(SoundState::Filling, std::memory_order_relaxed); }
    // Pull thread, once the frame's sound and silent flag are written: hands it to the sound side,
    // or straight back as Played when it holds no samples.
    void setSoundReady();
    // Either side; the sound side reads or skips into the frame only while it is Ready.
    bool soundReady() const { return m_soundState.load(std::memory_order_acquire) == SoundState::Ready; }
    // Any thread, for messages: the samples of this frame not yet played.
    std::uint32_t samplesLeft() const;

protected:
    ZRKNAudioBuffer() = default;

private:
    bool initAudioBufferForFormat(const AudioStreamBasicDescription& format, std::uint32_t maxSamples);
    void freeBufferList();
    void copyToExternalBufferList(AudioBufferList* target, std::uint32_t targetStartSample,
        std::uint32_t readFrom, std::uint32_t m) const;
    // Sound side: moves on by n samples and hands a used-up frame back.
    void consume(std::uint32_t n);

    AudioStreamBasicDescription m_audioFormat {};
    AudioBufferList* m_bufferList = nullptr;
    // Atomic only so that messages of the pull thread may read it while the sound side plays.
    std::atomic<std::uint32_t> m_nextSampleToOutput = 0;
    std::uint32_t m_samplesThisVideoFrame = 0;
    bool m_bufferIsSilent = false;
    std::atomic<SoundState> m_soundState = SoundState::Filling;
};
