/*
 * Decides where a container's chunks go relative to its audio and writes the file out that way.
 * placeAroundAudio keeps the audio at its offset, placePacked computes a new one from the chunks
 * that go before it; both yield chunk indexes for either side of the audio. writeLayout then
 * writes everything front to back through one LayoutSink. The sizes planned by footprint must
 * match the bytes writeChunk emits, since the audio's offset and the size in the container header
 * are settled before the first write.
 */
#include "AudioFileLayout.h"

#include "AudioFileIO.h"

#include <AudioToolbox/AudioFile.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <unordered_set>

namespace audiotoolbox
{

namespace
{

constexpr std::uint64_t kPageSize = 4096;
constexpr std::uint64_t k32BitLimit = 0xFFFFFFFFull;
constexpr std::size_t kCopyBufferSize = 1 << 20;
constexpr std::size_t kMaxCopyPerCall = 1u << 30;

// Bytes the chunk takes up in the file: with an 8-byte header and padding, a 5-byte body takes 8 +
// 5 + 1 = 14.
std::uint64_t footprint(const ContainerLayout& layout, const AudioFileChunk& chunk)
{
    return layout.chunkHeaderSize + chunk.size + (layout.padsOddChunks && (chunk.size & 1) ? 1 : 0);
}

// Whether slack bytes can be one filler chunk (or nothing).
bool fillerFits(const ContainerLayout& layout, std::uint64_t slack)
{
    // With 8-byte headers a gap of 1 to 7 bytes has no room for a filler. In a padded layout a gap
    // of 13 fails too: the 5-byte body would need a pad byte beyond it.
    return slack == 0 || (slack >= layout.chunkHeaderSize && (!layout.padsOddChunks || !(slack & 1)));
}

std::uint64_t audioHeaderSize(const ContainerLayout& layout, const AudioData& audio)
{
    // The prefix is part of the audio chunk's body, between the chunk header and the first audio
    // byte.
    return layout.chunkHeaderSize + audio.prefix.size();
}

// Fills the space from the container header to regionEnd with the chunks that belong before the
// audio, in order; those that do not fit follow it, unless they may not. Chunks of one ID keep
// their order, which is what their indexes as user data mean: once one of them follows the
// audio, so do the later ones.
bool fillBefore(
    const ContainerLayout& layout, const ChunkList& chunks, std::uint64_t regionEnd, ChunkPlacement& out)
{
    out.before.clear();
    out.after.clear();
    const std::uint64_t start = layout.headerSize;
    if (regionEnd < start || !fillerFits(layout, regionEnd - start))
        return false;
    std::unordered_set<std::uint32_t> following;
    std::uint64_t pos = start;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i == chunks.audioPosition())
            continue;
        const AudioFileChunk& chunk = chunks[i];
        const bool free = !chunk.afterAudio && !following.contains(chunk.id);
        const std::uint64_t need = footprint(layout, chunk);
        // Taking a chunk must leave a gap that a filler can close. With 8-byte headers and 40
        // bytes left, a footprint of 32 is taken and leaves an empty filler, while 36 is refused
        // because 4 bytes would remain.
        if (free && need <= regionEnd - pos && fillerFits(layout, regionEnd - pos - need)) {
            out.before.push_back(i);
            pos += need;
        } else if (free && (layout.mustPrecedeAudio(chunk.id) || layout.audioLast)) {
            // out is only partly filled here, so a placement is usable only after true.
            return false;
        } else {
            out.after.push_back(i);
            following.insert(chunk.id);
        }
    }
    return true;
}

// Writes a new layout of a file sequentially; the first failure is kept and later writes only
// count their bytes.
class LayoutSink
{
public:
    explicit LayoutSink(int fd)
        : m_fd(fd)
    {
    }
    OSStatus status() const { return m_status; }
    std::uint64_t position() const { return m_pos; }

    void write(const void* data, std::size_t size)
    {
        if (m_status == noErr)
            m_status = writeExactly(m_fd, data, size, m_pos);
        // Advances after a failure too, so the filler size that writeLayout derives from
        // position() stays in range until it checks status().
        m_pos += size;
    }
    void zeros(std::uint64_t count)
    {
        static const std::uint8_t kZeros[4096] = {};
        while (count > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros));
            write(kZeros, n);
            count -= n;
        }
    }
    void skip(std::uint64_t count) { m_pos += count; }

    // Copies in the kernel where it can (a clone on file systems that share extents).
    void copy(int source, std::uint64_t sourceOffset, std::uint64_t count)
    {
        while (m_status == noErr && count > 0) {
            auto in = static_cast<loff_t>(sourceOffset);
            auto out = static_cast<loff_t>(m_pos);
            const ssize_t n = ::copy_file_range(source, &in, m_fd, &out,
                static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxCopyPerCall)), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Whether the call is unsupported for these files or copied nothing, plain reads
                // and writes take over the remaining bytes and either finish or set the status.
                copyByReading(source, sourceOffset, count);
                return;
            }
            sourceOffset += static_cast<std::uint64_t>(n);
            m_pos += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
        }
        m_pos += count;
    }

private:
    void copyByReading(int source, std::uint64_t sourceOffset, std::uint64_t count)
    {
        std::vector<std::uint8_t> buffer(
            static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyBufferSize)));
        while (m_status == noErr && count > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
            if ((m_status = readExactly(source, sourceOffset, buffer.data(), want)) != noErr)
                break;
            write(buffer.data(), want);
            sourceOffset += want;
            count -= want;
        }
        // Adds what a failure left undone, so position() grows by the full count either way.
        m_pos += count;
    }

    int m_fd;
    std::uint64_t m_pos = 0;
    OSStatus m_status = noErr;
};

void writeChunk(const ContainerLayout& layout, const AudioFileChunk& chunk, int source, LayoutSink& sink)
{
    // Holds chunkHeaderSize bytes, which may be 12 at most. For a loaded chunk body.size() has to
    // equal chunk.size, on which the header, the padding and footprint rely.
    std::uint8_t header[12];
    layout.storeChunkHeader(header, chunk.id, chunk.size);
    sink.write(header, layout.chunkHeaderSize);
    if (chunk.loaded)
        sink.write(chunk.body.data(), chunk.body.size());
    else
        sink.copy(source, chunk.sourceOffset, chunk.size);
    if (layout.padsOddChunks && (chunk.size & 1))
        sink.zeros(1);
}

} // namespace

bool placeAroundAudio(
    const ContainerLayout& layout, const ChunkList& chunks, const AudioData& audio, ChunkPlacement& out)
{
    out.dataOffset = audio.offset;
    if (!layout.hasChunks())
        return true; // the header keeps its size
    const std::uint64_t audioHeader = audioHeaderSize(layout, audio);
    // The comparison comes first because the subtraction is unsigned: an offset smaller than the
    // audio's header would wrap to a huge region.
    return audio.offset >= audioHeader && fillBefore(layout, chunks, audio.offset - audioHeader, out);
}

bool placePacked(
    const ContainerLayout& layout, const ChunkList& chunks, const AudioData& audio, ChunkPlacement& out)
{
    if (!layout.hasChunks()) {
        out.dataOffset = audio.prefix.size();
        return true;
    }
    // The region is the sum of the footprints meant to precede the audio, so no gap is left once
    // all are placed. A chunk sent behind the audio because an earlier one of its ID is there was
    // counted too; its space becomes filler.
    std::uint64_t pos = layout.headerSize;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (i != chunks.audioPosition() && !chunks[i].afterAudio)
            pos += footprint(layout, chunks[i]);
    out.dataOffset = pos + audioHeaderSize(layout, audio);
    return fillBefore(layout, chunks, pos, out);
}

// With 8-byte headers and 4090 bytes up to the first audio byte, alignment gives 8192 rather than
// 4096, since a 6-byte gap could not hold a filler.
std::uint64_t newFileDataOffset(
    const ContainerLayout& layout, const ChunkList& chunks, const AudioData& audio, bool pageAlign)
{
    if (!layout.hasChunks())
        return audio.prefix.size();
    std::uint64_t describing = layout.headerSize;
    for (std::size_t i = 0; i < chunks.audioPosition(); ++i)
        describing += footprint(layout, chunks[i]);
    const std::uint64_t audioHeader = audioHeaderSize(layout, audio);
    if (!pageAlign)
        return describing + audioHeader;
    // Room for a filler chunk's header at least, so the audio can sit on the page boundary.
    return (describing + layout.chunkHeaderSize + audioHeader + kPageSize - 1) / kPageSize * kPageSize;
}

OSStatus writeLayout(const AudioFileContainer& container, const ChunkList& chunks, const AudioData& audio,
    const ChunkPlacement& placement, int source, int destination, bool audioInPlace, std::uint64_t& fileSize)
{
    const ContainerLayout& layout = container.layout();
    // The prefix counts towards the chunk's size but lies before dataOffset, so end adds only
    // byteCount. A prefix of 8 with 101 audio bytes makes an odd body of 109 and thus one pad
    // byte.
    const std::uint64_t audioBodySize = audio.prefix.size() + audio.byteCount;
    const bool padAudio = layout.padsOddChunks && (audioBodySize & 1);
    std::uint64_t end = placement.dataOffset + audio.byteCount + (padAudio ? 1 : 0);
    for (std::size_t i : placement.after)
        end += footprint(layout, chunks[i]);
    // Checked before anything is written, so a refused size leaves the destination as it was.
    if (layout.hasChunks() && !layout.hasLargeSizes() && end - 8 > k32BitLimit)
        return kAudioFileDoesNotAllow64BitDataSizeError;

    LayoutSink sink(destination);
    if (layout.hasChunks()) {
        std::uint8_t top[12];
        container.storeHeader(top, end);
        sink.write(top, layout.headerSize);
        for (std::size_t i : placement.before)
            writeChunk(layout, chunks[i], source, sink);
        // Either zero or enough for a filler header, provided the placement comes from a
        // fillBefore that returned true for these same chunks.
        const std::uint64_t slack = placement.dataOffset - audioHeaderSize(layout, audio) - sink.position();
        std::uint8_t header[12];
        if (slack > 0) {
            layout.storeChunkHeader(header, layout.fillerID, slack - layout.chunkHeaderSize);
            sink.write(header, layout.chunkHeaderSize);
            sink.zeros(slack - layout.chunkHeaderSize);
        }
        layout.storeChunkHeader(header, chunks.audio().id, audioBodySize);
        sink.write(header, layout.chunkHeaderSize);
    }
    sink.write(audio.prefix.data(), audio.prefix.size());
    // In place, the destination must already hold the audio at placement.dataOffset; the sink only
    // steps over it.
    if (audioInPlace)
        sink.skip(audio.byteCount);
    else
        sink.copy(source, audio.offset, audio.byteCount);
    if (padAudio)
        sink.zeros(1);
    for (std::size_t i : placement.after)
        writeChunk(layout, chunks[i], source, sink);
    if (sink.status() != noErr)
        return sink.status();
    // Cuts off what a longer file left beyond the new end. This waits until all writes have
    // succeeded, and fileSize is set only if the cut succeeds too.
    if (::ftruncate(destination, static_cast<off_t>(sink.position())) != 0)
        return statusForErrno(errno);
    fileSize = sink.position();
    return noErr;
}

} // namespace audiotoolbox
