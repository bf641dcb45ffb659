#pragma once
// loop::CMemoryFileContext: a reading context that decodes the whole data source into memory
// once, as 32-bit native float, interleaved, at the client's rate, and converts from there. It
// gives direct pointers to frames. The decoded size is bounded: a loop is short. The audio
// starts on a page, so that vector readers of it never split a load across two cache lines.
// Memory contexts of one data source share the audio they decode at the same rate: while any of
// them holds it, another one made or set to that rate takes it instead of decoding the file again.

#include "IFileData.h"

#include <AudioToolbox/AudioConverter.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

namespace loop
{

class CMemoryFileContext : public IFileContext
{
public:
    // Audio that decodes to more bytes than this is refused.
    static constexpr std::uint64_t kMaxBytesInMemory = std::uint64_t(1) << 30;

    // Decodes the whole data source at its own rate and channel count.
    explicit CMemoryFileContext(const IFileDataRef& data);
    ~CMemoryFileContext() noexcept(false) override;

    // Decodes the whole data source again at the format's rate. Raises CParamException "Audio
    // is too long to be held in memory." beyond kMaxBytesInMemory, and "Could not create audio
    // converter" when the client format cannot be made from memory.
    void setClientFormat(const AudioStreamBasicDescription& format) override;
    void setChannelMap(const SInt32* map) override;
    std::int64_t lengthInFrames() override { return m_framesInMemory; }
    // Edited data only: when its audio changed since it was loaded, decodes it again beside the
    // current audio; the reader's next readBuffers or framePointer swaps it in. Not on the
    // render thread.
    void refresh() override;
    // wait changes nothing: the frames are in memory.
    std::int64_t readBuffers(
        std::int64_t startFrame, std::int64_t frameCount, AudioBufferList& buffers, bool wait) override;

    // The decoded frame startFrame (in the memory format), or null for a negative start or
    // count, or a start at or past the end. frameCount is not checked against the length.
    const float* framePointer(std::int64_t startFrame, std::int64_t frameCount);

    // Bytes of decoded audio that memory contexts hold now, shared audio counted once.
    static std::uint64_t bytesHeld() noexcept;
    // The most bytes held at once since resetMostBytesHeld (which starts it at those held now).
    static std::uint64_t mostBytesHeld() noexcept;
    static void resetMostBytesHeld() noexcept;

private:
    // Whole decoded audio in the memory format; never changed once made. Mapped on its own, so
    // that the memory goes back to the system as soon as the last context lets go of it.
    struct Decoded {
        explicit Decoded(std::size_t bytes);
        ~Decoded();
        Decoded(const Decoded&) = delete;
        Decoded& operator=(const Decoded&) = delete;
        float* samples = nullptr; // page-aligned; null for no audio
        std::size_t bytes = 0;
        std::int64_t frames = 0;
    };
    using DecodedRef = std::shared_ptr<const Decoded>;

    static OSStatus supplyInput(AudioConverterRef, UInt32* packets, AudioBufferList* data,
        AudioStreamPacketDescription** descriptions, void* context);
    // The whole data source in the memory format as of changeCount: the audio another context
    // of the data holds, else decoded now.
    DecodedRef load(std::uint32_t changeCount);
    DecodedRef decode();
    // Takes refreshed audio, if any. Render thread too: only try-locks, never allocates or frees.
    void handOver() noexcept;

    IFileDataRef m_data;
    DecodedRef m_audio; // never null once constructed
    std::int64_t m_framesInMemory = 0;
    AudioStreamBasicDescription m_memoryFormat {};
    AudioConverterRef m_converter = nullptr;
    std::int64_t m_readPosition = -1;
    std::uint32_t m_loadedChangeCount = 0;
    std::mutex m_handOverLock; // pending audio, frames and flag; the reader only try-locks it
    DecodedRef m_pendingAudio;
    std::int64_t m_pendingFrames = 0;
    std::atomic<bool> m_pending { false };
};

} // namespace loop
