#include "AudioFileChunks.h"

#include "AudioFileContainer.h"
#include "AudioFileIO.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>
#include <new>
#include <unordered_set>

namespace audiotoolbox
{

namespace
{

// A file with more top-level chunks than this is not an audio file we trust.
constexpr std::size_t kMaxChunkCount = 100000;

// Chunk IDs are four printable characters; anything else is bytes no chunk accounts for.
bool isChunkID(std::uint32_t id)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (const std::uint32_t c = (id >> shift) & 0xFF; c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// The walk reads the file's bytes a window at a time: the headers of the small chunks that sit
// together come with one read instead of one each.
class HeaderWindow
{
public:
    HeaderWindow(int fd, std::uint64_t end)
        : m_fd(fd)
        , m_end(end)
    {
    }

    // size bytes at pos, which lie before the end the walk was given. A window the file no
    // longer fills (cut short under us) falls back to reading just those bytes.
    OSStatus read(std::uint64_t pos, std::uint8_t* out, std::size_t size)
    {
        if (pos < m_start || pos + size > m_start + m_length) {
            m_start = pos;
            m_length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof m_bytes, m_end - pos));
            if (m_length < size || readExactly(m_fd, pos, m_bytes, m_length) != noErr) {
                m_length = 0;
                return readExactly(m_fd, pos, out, size);
            }
        }
        std::copy_n(m_bytes + (pos - m_start), size, out);
        return noErr;
    }

private:
    int m_fd;
    std::uint64_t m_end;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    std::uint8_t m_bytes[512];
};

} // namespace

OSStatus ChunkList::read(const ContainerLayout& layout, std::uint64_t start, std::uint64_t end)
{
    const std::uint32_t header = layout.chunkHeaderSize;
    std::uint64_t pos = start;
    bool seenAudio = false;
    bool afterPad = false; // pos follows the pad byte of an odd chunk
    bool cutOff = false; // the walk ended on a chunk that runs past end
    std::uint32_t previousID = 0;
    std::unordered_set<std::uint32_t> describing; // the describing chunks met
    m_walk = {};
    HeaderWindow window(m_fd, end);
    // Whether a chunk header starts at at: a valid ID with its size field within end.
    const auto headerAt = [&](std::uint64_t at, std::uint8_t* out) {
        return at <= end - header && window.read(at, out, header) == noErr && isChunkID(loadBE32(out));
    };
    // The first of each kind is what the file tells.
    const auto note = [](AudioFileByteAccount& finding, AudioFileByteAccount found) {
        if (finding.mDisagreement == kAudioFileAccountsForEveryByte)
            finding = found;
    };
    while (end >= header && pos <= end - header) {
        std::uint8_t h[12];
        if (window.read(pos, h, header) != noErr)
            return kAudioFileInvalidFileError;
        std::uint32_t id = loadBE32(h);
        // A writer that left out the pad byte: the next chunk starts on it.
        if (!isChunkID(id) && afterPad && headerAt(pos - 1, h)) {
            --pos;
            id = loadBE32(h);
            note(m_walk.padByteMissing, { kAudioFilePadByteMissing, previousID, 0, 0, 0, pos, 0, 0 });
        }
        // Zero padding at the end of some files, or bytes no chunk accounts for.
        if (id == 0) {
            note(m_walk.inNoChunk, { kAudioFileBytesInNoChunk, 0, 0, 0, 0, pos, 0, end - pos });
            break;
        }
        const std::uint64_t bodyOffset = pos + header;
        const std::uint64_t available = end - bodyOffset;
        const bool audioID = id == layout.audioChunkID;
        const bool isAudio = audioID && (!seenAudio || layout.lastAudioChunkCounts);
        if (audioID && seenAudio)
            note(m_walk.secondSoundChunk, { kAudioFileSecondSoundChunk, id, 0, 0, 0, pos, 0, 0 });
        if (!audioID && layout.isDescribing(id) && !describing.insert(id).second)
            note(m_walk.secondDescribingChunk, { kAudioFileSecondDescribingChunk, id, 0, 0, 0, pos, 0, 0 });
        // The chunk out of place is the one the container wants where another is.
        if ((seenAudio && layout.mustPrecedeAudio(id))
            || (layout.firstChunkID != 0 && (pos == start) != (id == layout.firstChunkID)))
            note(m_walk.outOfPlace,
                { kAudioFileChunkOutOfPlace, pos == start ? layout.firstChunkID : id, 0, 0, 0, pos, 0, 0 });
        std::uint64_t size = 0;
        if (!layout.loadChunkSize(h + 4, audioID, available, size))
            return kAudioFileInvalidChunkError;
        if (!isChunkID(id))
            note(m_walk.inNoChunk,
                { kAudioFileBytesInNoChunk, 0, 0, 0, 0, pos, 0, header + std::min(size, available) });
        if (id == layout.countedChunkID && size >= 4 && size <= available) {
            // A size that ends the chunk among its own entries would take a chunk from inside it;
            // the count decides when a chunk starts where the entries end.
            std::uint8_t count[4];
            if (window.read(bodyOffset, count, sizeof count) != noErr)
                return kAudioFileInvalidFileError;
            const std::uint64_t needed = 4 + std::uint64_t(layout.load32(count)) * layout.countedEntryBytes;
            const std::uint64_t next = bodyOffset + needed + (layout.padsOddChunks && (needed & 1) ? 1 : 0);
            std::uint8_t following[12];
            if (needed > size && needed <= available && (next >= end || headerAt(next, following))) {
                note(m_walk.sizeDisagrees, { kAudioFileChunkSizeDisagrees, id, 0, 0, 0, pos, size, needed });
                size = needed;
            }
        }
        const bool cutShort = size > available;
        if (cutShort) {
            if (isChunkID(id))
                note(m_walk.pastTheEnd, { kAudioFileChunkPastTheEnd, id, 0, 0, 0, pos, size, available });
            // The audio chunk, or a chunk that describes the audio (a packet table, a cookie), that
            // claims more than the file holds keeps what is there, which is what decoders of the
            // file use. Any other chunk that runs past the end is cut off. Either ends the walk.
            if (!isAudio && !layout.isDescribing(id)) {
                cutOff = true;
                break;
            }
            size = available;
        }
        const std::uint64_t pad = layout.padsOddChunks && (size & 1) ? 1 : 0;
        if (!layout.isFiller(id)) {
            if (m_chunks.size() >= kMaxChunkCount)
                return kAudioFileInvalidChunkError;
            AudioFileChunk chunk;
            chunk.id = id;
            chunk.size = size;
            chunk.sourceOffset = bodyOffset;
            chunk.cutShort = cutShort;
            if (isAudio) {
                seenAudio = true;
                m_audio = m_chunks.size();
            }
            m_chunks.push_back(std::move(chunk));
            indexAppended(m_chunks.size() - 1);
        }
        pos = bodyOffset + size + pad;
        afterPad = pad != 0;
        previousID = id;
    }
    m_walk.padPastTheEnd = pos == end + 1;
    // Fewer bytes than a chunk header are left: no chunk holds them.
    if (pos < end && !cutOff)
        note(m_walk.inNoChunk, { kAudioFileBytesInNoChunk, 0, 0, 0, 0, pos, 0, end - pos });
    if (!seenAudio)
        return kAudioFileInvalidChunkError;
    // Only now is it known which audio chunk holds the audio.
    for (std::size_t i = 0; i < m_chunks.size(); ++i)
        m_chunks[i].afterAudio = i > m_audio;
    return noErr;
}

void ChunkList::indexAppended(std::size_t position)
{
    if (!m_indexValid)
        return;
    auto& positions = m_positions[m_chunks[position].id];
    if (positions.empty())
        m_order.push_back(m_chunks[position].id);
    positions.push_back(position);
}

void ChunkList::ensureIndex() const
{
    if (m_indexValid)
        return;
    m_positions.clear();
    m_order.clear();
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        auto& positions = m_positions[m_chunks[i].id];
        if (positions.empty())
            m_order.push_back(m_chunks[i].id);
        positions.push_back(i);
    }
    m_indexValid = true;
}

AudioFileChunk* ChunkList::find(std::uint32_t id, std::uint32_t index)
{
    return const_cast<AudioFileChunk*>(static_cast<const ChunkList*>(this)->find(id, index));
}

const AudioFileChunk* ChunkList::find(std::uint32_t id, std::uint32_t index) const
{
    ensureIndex();
    const auto found = m_positions.find(id);
    if (found == m_positions.end() || index >= found->second.size())
        return nullptr;
    return &m_chunks[found->second[index]];
}

std::uint32_t ChunkList::count(std::uint32_t id) const
{
    ensureIndex();
    const auto found = m_positions.find(id);
    return found == m_positions.end() ? 0 : static_cast<std::uint32_t>(found->second.size());
}

const std::vector<std::uint32_t>& ChunkList::ids() const
{
    ensureIndex();
    return m_order;
}

void ChunkList::append(std::uint32_t id, std::vector<std::uint8_t> body, bool audio)
{
    AudioFileChunk chunk;
    chunk.id = id;
    chunk.size = body.size();
    chunk.body = std::move(body);
    chunk.loaded = true;
    if (audio)
        m_audio = m_chunks.size();
    m_chunks.push_back(std::move(chunk));
    indexAppended(m_chunks.size() - 1);
    m_changed = true;
}

void ChunkList::insertBeforeAudio(std::uint32_t id, std::vector<std::uint8_t> body)
{
    AudioFileChunk chunk;
    chunk.id = id;
    chunk.size = body.size();
    chunk.body = std::move(body);
    chunk.loaded = true;
    m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(m_audio), std::move(chunk));
    ++m_audio;
    m_indexValid = false;
    m_changed = true;
}

void ChunkList::put(std::uint32_t id, std::uint32_t index, std::vector<std::uint8_t> body)
{
    if (AudioFileChunk* chunk = find(id, index))
        replaceBody(*chunk, std::move(body));
    else
        append(id, std::move(body));
}

void ChunkList::replaceBody(AudioFileChunk& chunk, std::vector<std::uint8_t> body)
{
    chunk.body = std::move(body);
    chunk.size = chunk.body.size();
    chunk.loaded = true;
    m_changed = true;
}

void ChunkList::remove(std::uint32_t id, std::uint32_t index)
{
    if (const AudioFileChunk* chunk = find(id, index))
        erase(positionOf(*chunk));
}

void ChunkList::removeAll(std::uint32_t id)
{
    if (count(id) == 0)
        return;
    std::size_t kept = 0;
    std::size_t audio = m_audio;
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (m_chunks[i].id == id && i != m_audio) {
            if (i < m_audio)
                --audio;
            continue;
        }
        if (kept != i)
            m_chunks[kept] = std::move(m_chunks[i]);
        ++kept;
    }
    m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(kept), m_chunks.end());
    m_audio = audio;
    m_indexValid = false;
    m_changed = true;
}

void ChunkList::erase(std::size_t position)
{
    m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(position));
    if (position < m_audio)
        --m_audio;
    m_indexValid = false;
    m_changed = true;
}

OSStatus ChunkList::readSource(std::uint64_t offset, void* out, std::size_t size) const
{
    return readExactly(m_fd, offset, out, size);
}

OSStatus ChunkList::body(
    const AudioFileChunk& chunk, std::vector<std::uint8_t>& out, std::uint64_t maxBytes) const
{
    if (chunk.size > maxBytes)
        return kAudioFileInvalidChunkError;
    try {
        if (chunk.loaded) {
            out = chunk.body;
            return noErr;
        }
        out.resize(static_cast<std::size_t>(chunk.size));
    } catch (const std::bad_alloc&) {
        out.clear();
        return memFullErr;
    }
    return readExactly(m_fd, chunk.sourceOffset, out.data(), out.size());
}

OSStatus ChunkList::head(const AudioFileChunk& chunk, void* out, std::size_t size) const
{
    if (chunk.loaded) {
        std::copy_n(chunk.body.data(), size, static_cast<std::uint8_t*>(out));
        return noErr;
    }
    return readExactly(m_fd, chunk.sourceOffset, out, size);
}

OSStatus ChunkList::load(AudioFileChunk& chunk, std::uint64_t maxBytes)
{
    if (chunk.loaded)
        return noErr;
    std::vector<std::uint8_t> loaded;
    if (const OSStatus status = body(chunk, loaded, maxBytes); status != noErr)
        return status;
    chunk.body = std::move(loaded);
    chunk.loaded = true;
    return noErr;
}

OSStatus ChunkList::loadAfterAudio()
{
    for (auto& chunk : m_chunks)
        if (chunk.afterAudio)
            if (const OSStatus status = load(chunk, kMaxLoadedChunkBytes); status != noErr)
                return status;
    return noErr;
}

} // namespace audiotoolbox
