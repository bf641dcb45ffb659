#pragma once
// The top-level chunks of an open audio file in their order, indexed by chunk ID, and the file
// their bodies are read from until they are loaded. Every lookup goes through the index, so a
// file of many chunks costs time in proportion to its chunks.

#include <AudioToolbox/AudioFileByteAccount.h>
#include <CoreAudio/CoreAudioTypes.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace audiotoolbox
{

struct ContainerLayout;

// The largest bodies read whole into memory. A chunk's size is what its header claims, and a
// sparse file holds any size it claims as holes: only a cap by kind keeps a few bytes on disk from
// asking for gigabytes. A larger body is refused with kAudioFileInvalidChunkError.
constexpr std::uint64_t kMaxFormatChunkBytes = 18 + 0xFFFF + 64; // 'fmt ' with the largest extension
constexpr std::uint64_t kMaxCommonChunkBytes = 512; // COMM with a compression name
constexpr std::uint64_t kMaxMetadataChunkBytes = 16u << 20; // texts, info dictionaries, markers, layouts
constexpr std::uint64_t kMaxPacketTableBytes = 64u << 20; // 'pakt' of a long variable-rate file
// Chunks kept in memory across a save that writes over them (those after the audio).
constexpr std::uint64_t kMaxLoadedChunkBytes = 64u << 20;

struct AudioFileChunk {
    std::uint32_t id = 0;
    std::uint64_t size = 0; // body bytes, without header and pad byte
    std::uint64_t sourceOffset = 0; // body offset in the opened file while not loaded
    bool loaded = false;
    bool afterAudio = false; // the chunk follows the audio chunk
    bool cutShort = false; // its header claims more than the file holds: size is what it holds
    std::vector<std::uint8_t> body; // when loaded
};

// What the walk of a file's chunks found that no chunk accounts for, the first of each kind
// (mDisagreement 0: none), so that the file can tell whether its header accounts for every byte.
struct ChunkWalk {
    AudioFileByteAccount secondSoundChunk {};
    AudioFileByteAccount secondDescribingChunk {};
    AudioFileByteAccount outOfPlace {}; // a chunk before the audio, or first, found elsewhere
    AudioFileByteAccount pastTheEnd {}; // a chunk that claims more than the file holds
    AudioFileByteAccount inNoChunk {}; // bytes where a chunk header must start and none does
    AudioFileByteAccount sizeDisagrees {}; // a counted chunk whose size ends among its entries
    AudioFileByteAccount padByteMissing {}; // a chunk that starts on the pad byte of the one before
    // The walk ended at the end it was given, or one past it where the last chunk's pad byte lies.
    bool padPastTheEnd = false;
};

class ChunkList
{
public:
    // The file that bodies not loaded yet are read from (not owned).
    void setSource(int fd) { m_fd = fd; }

    // Walks the chunks of a container from offset start to offset end of the source, leaving
    // out filler. A chunk that runs past end ends the walk: the audio chunk and the chunks that
    // describe the audio keep the bytes there are, any other is cut off. So does a zero ID; another
    // ID that is no four printable characters is walked over by its size. A chunk starts on the pad
    // byte of the chunk before when a writer left that out. A chunk never comes from inside
    // another: a counted chunk (ContainerLayout) whose size claims less than its count needs ends
    // where its entries do. What the walk steps over or ends on is noted in walk().
    OSStatus read(const ContainerLayout& layout, std::uint64_t start, std::uint64_t end);
    const ChunkWalk& walk() const { return m_walk; }

    std::size_t size() const { return m_chunks.size(); }
    AudioFileChunk& operator[](std::size_t position) { return m_chunks[position]; }
    const AudioFileChunk& operator[](std::size_t position) const { return m_chunks[position]; }
    std::size_t positionOf(const AudioFileChunk& chunk) const
    {
        return static_cast<std::size_t>(&chunk - m_chunks.data());
    }

    // The chunk that holds the audio.
    std::size_t audioPosition() const { return m_audio; }
    AudioFileChunk& audio() { return m_chunks[m_audio]; }
    const AudioFileChunk& audio() const { return m_chunks[m_audio]; }

    // The index-th chunk with this ID (0 the first), or null.
    AudioFileChunk* find(std::uint32_t id, std::uint32_t index = 0);
    const AudioFileChunk* find(std::uint32_t id, std::uint32_t index = 0) const;
    std::uint32_t count(std::uint32_t id) const;
    // Each chunk ID once, in chunk order.
    const std::vector<std::uint32_t>& ids() const;

    // A new last chunk with this body. audio: it holds the audio.
    void append(std::uint32_t id, std::vector<std::uint8_t> body, bool audio = false);
    // A new chunk with this body right before the audio chunk.
    void insertBeforeAudio(std::uint32_t id, std::vector<std::uint8_t> body);
    // Replaces the body of the index-th chunk with this ID, or appends one when there is none.
    void put(std::uint32_t id, std::uint32_t index, std::vector<std::uint8_t> body);
    void replaceBody(AudioFileChunk& chunk, std::vector<std::uint8_t> body);
    // Removes the index-th chunk with this ID, when there is one.
    void remove(std::uint32_t id, std::uint32_t index);
    // Removes every chunk with this ID, in one pass over the chunks.
    void removeAll(std::uint32_t id);
    void erase(std::size_t position);

    // Whether a chunk was added, changed or removed since clearChanged().
    bool changed() const { return m_changed; }
    void clearChanged() { m_changed = false; }

    // Bytes of the source file outside the chunks, such as a header.
    OSStatus readSource(std::uint64_t offset, void* out, std::size_t size) const;
    // The whole body, as loaded or from the source; kAudioFileInvalidChunkError when it is larger
    // than maxBytes, memFullErr when there is no memory for it.
    OSStatus body(const AudioFileChunk& chunk, std::vector<std::uint8_t>& out, std::uint64_t maxBytes) const;
    // The first size bytes of the body (the caller checks that it has them).
    OSStatus head(const AudioFileChunk& chunk, void* out, std::size_t size) const;
    // Keeps the body in memory, so that it can be changed or survive the audio being written;
    // refused as body() refuses.
    OSStatus load(AudioFileChunk& chunk, std::uint64_t maxBytes);
    OSStatus loadAfterAudio();

private:
    void indexAppended(std::size_t position);
    void ensureIndex() const;

    std::vector<AudioFileChunk> m_chunks;
    std::size_t m_audio = 0;
    ChunkWalk m_walk;
    int m_fd = -1;
    bool m_changed = false;
    // Positions by ID, and the IDs in order; rebuilt after a chunk is inserted or removed.
    mutable std::unordered_map<std::uint32_t, std::vector<std::size_t>> m_positions;
    mutable std::vector<std::uint32_t> m_order;
    mutable bool m_indexValid = true;
};

} // namespace audiotoolbox
