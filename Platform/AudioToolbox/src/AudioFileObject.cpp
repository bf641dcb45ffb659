#include "AudioFileObject.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audiotoolbox
{

namespace
{

constexpr OSStatus kDuplicateFile = -48; // the file to create exists
constexpr std::uint64_t kPageSize = 4096;
constexpr std::uint64_t k32BitLimit = 0xFFFFFFFFull;
// Internal: a layout that fits only when the audio moves, which an in-place write cannot do.
constexpr OSStatus kLayoutNeedsCopy = 1;

OSStatus statusForErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kAudioFileFileNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kAudioFilePermissionsError;
    case EEXIST:
        return kDuplicateFile;
    default:
        return kAudioFileUnspecifiedError;
    }
}

bool pwriteAll(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Copies the first size bytes of source into destination at the same offsets, in the kernel.
bool cloneWholeFile(int source, int destination, std::uint64_t size)
{
    loff_t in = 0;
    loff_t out = 0;
    while (static_cast<std::uint64_t>(in) < size) {
        const ssize_t n = ::copy_file_range(source, &in, destination, &out,
            static_cast<std::size_t>(
                std::min<std::uint64_t>(size - static_cast<std::uint64_t>(in), 1u << 30)),
            0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
    }
    return true;
}

// Writes a new layout of the file sequentially.
class LayoutSink
{
public:
    LayoutSink(int fd, std::uint64_t start)
        : m_fd(fd)
        , m_pos(start)
    {
    }
    bool ok() const { return m_ok; }
    std::uint64_t position() const { return m_pos; }

    void write(const void* data, std::size_t size)
    {
        if (m_ok && !pwriteAll(m_fd, data, size, m_pos))
            m_ok = false;
        m_pos += size;
    }
    void zeros(std::uint64_t count)
    {
        static const std::uint8_t kZeros[4096] = {};
        while (count > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros));
            write(kZeros, n);
            count -= n;
        }
    }
    void copy(int sourceFd, std::uint64_t sourceOffset, std::uint64_t count)
    {
        while (m_ok && count > 0) {
            auto in = static_cast<loff_t>(sourceOffset);
            auto out = static_cast<loff_t>(m_pos);
            const ssize_t n = ::copy_file_range(sourceFd, &in, m_fd, &out,
                static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 30)), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                copyByReading(sourceFd, sourceOffset, count);
                return;
            }
            sourceOffset += static_cast<std::uint64_t>(n);
            m_pos += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
        }
        if (!m_ok)
            m_pos += count;
    }
    void skip(std::uint64_t count) { m_pos += count; }

private:
    void copyByReading(int sourceFd, std::uint64_t sourceOffset, std::uint64_t count)
    {
        std::vector<std::uint8_t> buffer(1 << 20);
        while (m_ok && count > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
            const ssize_t n = ::pread(sourceFd, buffer.data(), want, static_cast<off_t>(sourceOffset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_ok = false;
                break;
            }
            write(buffer.data(), static_cast<std::size_t>(n));
            sourceOffset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
        }
    }

    int m_fd;
    std::uint64_t m_pos;
    bool m_ok = true;
};

AudioFileKind kindForType(std::uint32_t type, bool& ok)
{
    ok = true;
    switch (type) {
    case kAudioFileAIFFType:
        return AudioFileKind::AIFF;
    case kAudioFileAIFCType:
        return AudioFileKind::AIFC;
    case kAudioFileWAVEType:
        return AudioFileKind::WAVE;
    case kAudioFileCAFType:
        return AudioFileKind::CAF;
    case kAudioFileNextType:
        return AudioFileKind::NeXT;
    default:
        ok = false;
        return AudioFileKind::AIFF;
    }
}

} // namespace

AudioFileObject::~AudioFileObject()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::uint32_t AudioFileObject::fileType() const
{
    switch (m_kind) {
    case AudioFileKind::AIFF:
        return kAudioFileAIFFType;
    case AudioFileKind::AIFC:
        return kAudioFileAIFCType;
    case AudioFileKind::WAVE:
        return kAudioFileWAVEType;
    case AudioFileKind::CAF:
        return kAudioFileCAFType;
    case AudioFileKind::NeXT:
        return kAudioFileNextType;
    }
    return 0;
}

OSStatus AudioFileObject::open(
    const std::string& path, bool writable, std::uint32_t typeHint, std::unique_ptr<AudioFileObject>& out)
{
    if (typeHint == kAudioFileSoundDesigner2Type)
        return kAudioFileUnsupportedFileTypeError;
    std::unique_ptr<AudioFileObject> file(new AudioFileObject);
    file->m_path = path;
    file->m_writable = writable;
    file->m_fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (file->m_fd < 0)
        return statusForErrno(errno);
    if (const OSStatus status = file->parse(typeHint); status != noErr)
        return status;
    out = std::move(file);
    return noErr;
}

OSStatus AudioFileObject::create(const std::string& path, std::uint32_t fileType,
    const AudioStreamBasicDescription& format, std::uint32_t flags, bool eraseExisting,
    std::unique_ptr<AudioFileObject>& out)
{
    bool known = false;
    const AudioFileKind kind = kindForType(fileType, known);
    if (!known)
        return kAudioFileUnsupportedFileTypeError;
    std::unique_ptr<AudioFileObject> file(new AudioFileObject);
    file->m_path = path;
    file->m_kind = kind;
    file->m_writable = true;
    file->m_created = true;
    file->m_dirty = true;
    // The format is checked before anything touches the disk.
    if (const OSStatus status = file->buildFormatChunks(format); status != noErr)
        return status;

    if (kind == AudioFileKind::NeXT) {
        file->m_dataOffset = file->m_audioPrefix.size();
    } else {
        std::uint64_t structural = file->containerHeaderSize();
        for (std::size_t i = 0; i < file->m_audioChunk; ++i) {
            const auto& c = file->m_chunks[i];
            structural += file->chunkHeaderSize() + c.size + (file->padsOddChunks() && (c.size & 1) ? 1 : 0);
        }
        const std::uint64_t audioHeader = file->chunkHeaderSize() + file->m_audioPrefix.size();
        std::uint64_t dataOffset = structural + audioHeader;
        if (!(flags & kAudioFileFlags_DontPageAlignAudioData))
            dataOffset = (structural + file->chunkHeaderSize() + audioHeader + kPageSize - 1) / kPageSize
                * kPageSize;
        file->m_dataOffset = dataOffset;
    }

    const int openFlags = O_RDWR | O_CREAT | O_CLOEXEC | (eraseExisting ? O_TRUNC : O_EXCL);
    file->m_fd = ::open(path.c_str(), openFlags, 0666);
    if (file->m_fd < 0)
        return statusForErrno(errno);
    // Written at once, so that the file is a valid empty one even before any audio.
    if (const OSStatus status = file->writeLayout(file->m_fd, true); status != noErr)
        return status;
    if (kind == AudioFileKind::CAF) {
        // Until it is closed, a CAF file's audio runs to its end: a recording cut short stays readable.
        std::uint8_t unknown[8];
        storeBE64(unknown, ~std::uint64_t(0));
        if (!pwriteAll(file->m_fd, unknown, 8, file->m_dataOffset - file->m_audioPrefix.size() - 8))
            return statusForErrno(errno);
    }
    out = std::move(file);
    return noErr;
}

OSStatus AudioFileObject::close()
{
    const OSStatus status = finalize();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return status;
}

OSStatus AudioFileObject::preadExact(std::uint64_t offset, void* out, std::size_t size) const
{
    auto* p = static_cast<std::uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kAudioFileInvalidFileError;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return noErr;
}

// ---- Chunks ----------------------------------------------------------------------------------

AudioFileChunk* AudioFileObject::findChunk(std::uint32_t id, std::uint32_t index)
{
    for (auto& c : m_chunks)
        if (c.id == id && index-- == 0)
            return &c;
    return nullptr;
}

const AudioFileChunk* AudioFileObject::findChunk(std::uint32_t id, std::uint32_t index) const
{
    for (const auto& c : m_chunks)
        if (c.id == id && index-- == 0)
            return &c;
    return nullptr;
}

OSStatus AudioFileObject::loadBody(const AudioFileChunk& chunk, std::vector<std::uint8_t>& out) const
{
    if (chunk.loaded) {
        out = chunk.body;
        return noErr;
    }
    out.resize(static_cast<std::size_t>(chunk.size));
    return preadExact(chunk.sourceOffset, out.data(), out.size());
}

OSStatus AudioFileObject::loadChunk(AudioFileChunk& chunk)
{
    if (chunk.loaded)
        return noErr;
    std::vector<std::uint8_t> body;
    if (const OSStatus status = loadBody(chunk, body); status != noErr)
        return status;
    chunk.body = std::move(body);
    chunk.loaded = true;
    return noErr;
}

OSStatus AudioFileObject::loadChunksAfterAudio()
{
    for (auto& c : m_chunks)
        if (c.afterAudio)
            if (const OSStatus status = loadChunk(c); status != noErr)
                return status;
    return noErr;
}

void AudioFileObject::putChunk(std::uint32_t id, std::uint32_t index, std::vector<std::uint8_t> body)
{
    m_dirty = true;
    if (AudioFileChunk* c = findChunk(id, index)) {
        c->body = std::move(body);
        c->size = c->body.size();
        c->loaded = true;
        return;
    }
    AudioFileChunk c;
    c.id = id;
    c.body = std::move(body);
    c.size = c.body.size();
    c.loaded = true;
    m_chunks.push_back(std::move(c));
}

void AudioFileObject::eraseChunk(std::uint32_t id, std::uint32_t index)
{
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (m_chunks[i].id != id || index-- != 0)
            continue;
        m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < m_audioChunk)
            --m_audioChunk;
        m_dirty = true;
        return;
    }
}

std::uint32_t AudioFileObject::countUserData(std::uint32_t id) const
{
    return static_cast<std::uint32_t>(std::count_if(
        m_chunks.begin(), m_chunks.end(), [id](const AudioFileChunk& c) { return c.id == id; }));
}

OSStatus AudioFileObject::userDataSize(std::uint32_t id, std::uint32_t index, std::uint64_t& size) const
{
    const AudioFileChunk* c = findChunk(id, index);
    if (!c)
        return kAudioFileInvalidChunkError;
    size = c->size;
    return noErr;
}

OSStatus AudioFileObject::readUserData(
    std::uint32_t id, std::uint32_t index, std::uint32_t& ioSize, void* out) const
{
    const AudioFileChunk* c = findChunk(id, index);
    if (!c)
        return kAudioFileInvalidChunkError;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(ioSize, c->size));
    ioSize = n;
    if (n == 0)
        return noErr;
    if (c->loaded) {
        std::memcpy(out, c->body.data(), n);
        return noErr;
    }
    return preadExact(c->sourceOffset, out, n);
}

OSStatus AudioFileObject::setUserData(
    std::uint32_t id, std::uint32_t index, const void* data, std::uint32_t size)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    if (m_kind == AudioFileKind::NeXT)
        return kAudioFileOperationNotSupportedError;
    if (isStructural(id) || isFiller(id))
        return kAudioFileInvalidChunkError;
    if (index > countUserData(id) || (size > 0 && !data))
        return paramErr;
    const auto* p = static_cast<const std::uint8_t*>(data);
    putChunk(id, index, std::vector<std::uint8_t>(p, p + size));
    return noErr;
}

OSStatus AudioFileObject::removeUserData(std::uint32_t id, std::uint32_t index)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    if (isStructural(id))
        return kAudioFileInvalidChunkError;
    if (index >= countUserData(id))
        return kAudioFileInvalidChunkError;
    eraseChunk(id, index);
    return noErr;
}

std::vector<std::uint32_t> AudioFileObject::chunkIDs() const
{
    std::vector<std::uint32_t> ids;
    for (const auto& c : m_chunks)
        if (std::find(ids.begin(), ids.end(), c.id) == ids.end())
            ids.push_back(c.id);
    return ids;
}

// ---- Audio -----------------------------------------------------------------------------------

std::uint64_t AudioFileObject::packetCount() const
{
    if (m_format.mBytesPerPacket > 0)
        return m_dataByteCount / m_format.mBytesPerPacket;
    return m_caffPacketCount;
}

std::uint32_t AudioFileObject::maximumPacketSize() const
{
    return m_format.mBytesPerPacket > 0 ? m_format.mBytesPerPacket : m_maximumPacketSize;
}

OSStatus AudioFileObject::readBytes(std::int64_t start, std::uint32_t& ioBytes, void* out)
{
    if (start < 0)
        return kAudioFilePositionError;
    const auto first = static_cast<std::uint64_t>(start);
    if (first >= m_dataByteCount) {
        ioBytes = 0;
        return kAudioFileEndOfFileError;
    }
    const std::uint64_t wanted = ioBytes;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, m_dataByteCount - first));
    if (n > 0 && !out)
        return paramErr;
    if (const OSStatus status = preadExact(m_dataOffset + first, out, n); status != noErr) {
        ioBytes = 0;
        return status;
    }
    ioBytes = n;
    return n < wanted ? OSStatus(kAudioFileEndOfFileError) : OSStatus(noErr);
}

OSStatus AudioFileObject::readPackets(std::int64_t start, std::uint32_t& ioPackets, std::uint32_t* outBytes,
    AudioStreamPacketDescription* descriptions, void* out)
{
    const std::uint32_t bpp = m_format.mBytesPerPacket;
    if (start < 0)
        return kAudioFileInvalidPacketOffsetError;
    if (bpp == 0 || m_format.mFramesPerPacket == 0) {
        if (m_packetOffsets.size() < 2)
            return kAudioFileUnsupportedDataFormatError;
        // Variable-rate packets, each described.
        const std::uint64_t total = m_packetOffsets.size() - 1;
        const auto first = static_cast<std::uint64_t>(start);
        std::uint64_t n = first >= total ? 0 : std::min<std::uint64_t>(ioPackets, total - first);
        if (n > 0) {
            // No more bytes than a UInt32 can count.
            const auto begin = m_packetOffsets.begin() + static_cast<std::ptrdiff_t>(first);
            const auto limit = std::upper_bound(begin, m_packetOffsets.end(), *begin + k32BitLimit);
            n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(limit - begin) - 1);
        }
        const std::uint64_t bytes = n > 0 ? m_packetOffsets[first + n] - m_packetOffsets[first] : 0;
        if (bytes > 0 && !out)
            return paramErr;
        if (bytes > 0)
            if (const OSStatus status = preadExact(m_dataOffset + m_packetOffsets[first], out, bytes);
                status != noErr)
                return status;
        for (std::uint64_t i = 0; descriptions && i < n; ++i)
            descriptions[i] = AudioStreamPacketDescription { static_cast<SInt64>(m_packetOffsets[first + i]
                                                                 - m_packetOffsets[first]),
                m_packetFrames.empty() ? 0 : m_packetFrames[first + i],
                static_cast<UInt32>(m_packetOffsets[first + i + 1] - m_packetOffsets[first + i]) };
        ioPackets = static_cast<std::uint32_t>(n);
        if (outBytes)
            *outBytes = static_cast<std::uint32_t>(bytes);
        return noErr;
    }
    const std::uint64_t count = packetCount();
    const auto first = static_cast<std::uint64_t>(start);
    std::uint64_t n = first >= count ? 0 : std::min<std::uint64_t>(ioPackets, count - first);
    n = std::min<std::uint64_t>(n, k32BitLimit / bpp);
    if (n > 0 && !out)
        return paramErr;
    if (n > 0)
        if (const OSStatus status = preadExact(m_dataOffset + first * bpp, out, n * bpp); status != noErr)
            return status;
    ioPackets = static_cast<std::uint32_t>(n);
    if (outBytes)
        *outBytes = static_cast<std::uint32_t>(n * bpp);
    if (descriptions)
        for (std::uint64_t i = 0; i < n; ++i)
            descriptions[i] = AudioStreamPacketDescription { static_cast<SInt64>(i * bpp), 0, bpp };
    return noErr;
}

OSStatus AudioFileObject::writePackets(
    std::int64_t start, std::uint32_t& ioPackets, std::uint32_t numBytes, const void* data)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    const std::uint32_t bpp = m_format.mBytesPerPacket;
    if (bpp == 0)
        return kAudioFileUnsupportedDataFormatError;
    const std::uint64_t count = packetCount();
    if (start < 0 || static_cast<std::uint64_t>(start) > count)
        return kAudioFileInvalidPacketOffsetError;
    const std::uint64_t packets = std::min<std::uint64_t>(ioPackets, numBytes / bpp);
    if (packets > 0 && !data)
        return paramErr;
    const std::uint64_t firstByte = static_cast<std::uint64_t>(start) * bpp;
    const std::uint64_t endByte = firstByte + packets * bpp;
    if (m_kind != AudioFileKind::CAF && m_dataOffset + endByte + 1 > k32BitLimit)
        return kAudioFileDoesNotAllow64BitDataSizeError;
    if (endByte > m_dataByteCount && !m_created)
        if (const OSStatus status = loadChunksAfterAudio(); status != noErr)
            return status;
    if (!pwriteAll(m_fd, data, static_cast<std::size_t>(packets * bpp), m_dataOffset + firstByte)) {
        ioPackets = 0;
        return statusForErrno(errno);
    }
    if (endByte > m_dataByteCount) {
        m_dataByteCount = endByte;
        m_dirty = true;
    }
    ioPackets = static_cast<std::uint32_t>(packets);
    return noErr;
}

OSStatus AudioFileObject::setPacketCount(std::uint64_t count)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    const std::uint32_t bpp = m_format.mBytesPerPacket;
    if (bpp == 0)
        return kAudioFileUnsupportedDataFormatError;
    if (count > packetCount())
        return kAudioFileInvalidPacketOffsetError;
    if (count != packetCount()) {
        m_dataByteCount = count * bpp;
        m_dirty = true;
    }
    return noErr;
}

OSStatus AudioFileObject::setPacketTable(const AudioFilePacketTable& table)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    if (m_kind != AudioFileKind::CAF)
        return kAudioFileUnsupportedPropertyError;
    if (table.numberValidFrames < 0 || table.primingFrames < 0 || table.remainderFrames < 0)
        return paramErr;
    m_packetTable = table;
    m_hasPacketTable = true;
    m_dirty = true;
    return noErr;
}

// ---- Writing back ----------------------------------------------------------------------------

OSStatus AudioFileObject::finalize()
{
    if (!m_dirty || !m_writable || m_fd < 0)
        return noErr;
    refreshStructuralChunks();
    if (m_created) {
        const OSStatus status = writeLayout(m_fd, true);
        if (status != kLayoutNeedsCopy) {
            m_dirty = false;
            return status;
        }
        // The chunks must go before an audio chunk that cannot move in place: the file is copied.
    }

    // An opened file is rewritten into a temporary file beside it that then replaces it, so that
    // a failure leaves the original whole.
    struct stat st {
    };
    if (fstat(m_fd, &st) != 0)
        return kAudioFileUnspecifiedError;
    // A symbolic link stays one: the file it names is replaced.
    std::string target = m_path;
    if (char* resolved = ::realpath(m_path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    const int tempFd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (tempFd < 0)
        return statusForErrno(errno);
    // The whole file is cloned first and the new layout written over it, keeping the audio where
    // it is: the kernel copies the file in one piece, and on ext4 the replacing rename then costs
    // half as much as for a file assembled from parts. When the audio must move, it is assembled.
    const bool audioStays = writeLayout(-1, true, true) == noErr;
    OSStatus status = audioStays && cloneWholeFile(m_fd, tempFd, static_cast<std::uint64_t>(st.st_size))
        ? writeLayout(tempFd, true)
        : kLayoutNeedsCopy;
    if (status == kLayoutNeedsCopy)
        status = ::ftruncate(tempFd, 0) == 0 ? writeLayout(tempFd, false) : statusForErrno(errno);
    // No fsync: the rename replaces the file only once the new one is complete, which is what a
    // failed or interrupted save needs; a flush to disk here would cost more than the copy itself.
    if (status == noErr && ::fchmod(tempFd, st.st_mode & 07777) != 0)
        status = statusForErrno(errno);
    ::close(tempFd);
    if (status == noErr && ::rename(temp.c_str(), target.c_str()) != 0)
        status = statusForErrno(errno);
    if (status != noErr) {
        ::unlink(temp.c_str());
        return status;
    }
    m_dirty = false;
    return noErr;
}

// Lays the chunks out around the audio: the chunks that belong before the audio fill the space
// before it, the rest of that space becomes one filler chunk, and what does not fit follows the
// audio. The audio keeps its offset; only an opened file whose describing chunks no longer fit
// before it is packed anew (its audio is copied anyway).
OSStatus AudioFileObject::writeLayout(int destination, bool inPlace, bool planOnly)
{
    if (m_kind == AudioFileKind::NeXT) {
        if (planOnly)
            return noErr;
        LayoutSink sink(destination, 0);
        sink.write(m_audioPrefix.data(), m_audioPrefix.size());
        if (!inPlace)
            sink.copy(m_fd, m_dataOffset, m_dataByteCount);
        else
            sink.skip(m_dataByteCount);
        if (!sink.ok() || ::ftruncate(destination, static_cast<off_t>(sink.position())) != 0)
            return statusForErrno(errno);
        return noErr;
    }

    const std::uint64_t header = chunkHeaderSize();
    const bool pads = padsOddChunks();
    auto footprint
        = [&](const AudioFileChunk& c) { return header + c.size + (pads && (c.size & 1) ? 1 : 0); };
    auto mustPrecede
        = [&](std::uint32_t id) { return id == 'COMM' || id == 'FVER' || id == 'fmt ' || id == 'desc'; };
    auto fillerFits
        = [&](std::uint64_t slack) { return slack == 0 || (slack >= header && (!pads || !(slack & 1))); };
    // Readers of CAF files expect the audio chunk last: what does not fit before it moves the audio.
    const bool audioLast = m_kind == AudioFileKind::CAF;

    const std::uint64_t audioHeader = header + m_audioPrefix.size();
    const std::uint64_t start = containerHeaderSize();
    std::vector<std::size_t> before, after;
    std::uint64_t dataOffset = m_dataOffset;
    bool packed = false;

    auto place = [&](std::uint64_t regionEnd) -> bool {
        before.clear();
        after.clear();
        if (regionEnd < start || !fillerFits(regionEnd - start))
            return false;
        std::uint64_t pos = start;
        for (std::size_t i = 0; i < m_chunks.size(); ++i) {
            if (i == m_audioChunk || m_chunks[i].afterAudio)
                continue;
            const std::uint64_t need = footprint(m_chunks[i]);
            if (need <= regionEnd - pos && fillerFits(regionEnd - pos - need)) {
                before.push_back(i);
                pos += need;
            } else if (mustPrecede(m_chunks[i].id) || audioLast) {
                return false;
            } else {
                after.push_back(i);
            }
        }
        for (std::size_t i = 0; i < m_chunks.size(); ++i)
            if (i != m_audioChunk && m_chunks[i].afterAudio)
                after.push_back(i);
        return true;
    };
    if (dataOffset < audioHeader || !place(dataOffset - audioHeader)) {
        if (inPlace)
            return kLayoutNeedsCopy;
        std::uint64_t pos = start;
        for (std::size_t i = 0; i < m_chunks.size(); ++i)
            if (i != m_audioChunk && !m_chunks[i].afterAudio)
                pos += footprint(m_chunks[i]);
        dataOffset = pos + audioHeader;
        packed = place(pos);
        if (!packed)
            return kAudioFileUnspecifiedError;
    }
    if (planOnly)
        return noErr;

    const std::uint64_t audioBodySize = m_audioPrefix.size() + m_dataByteCount;
    std::uint64_t end = dataOffset + m_dataByteCount + (pads && (audioBodySize & 1) ? 1 : 0);
    for (std::size_t i : after)
        end += footprint(m_chunks[i]);
    if (m_kind != AudioFileKind::CAF && end - 8 > k32BitLimit)
        return kAudioFileDoesNotAllow64BitDataSizeError;

    auto chunkHeader = [&](std::uint32_t id, std::uint64_t size, std::uint8_t* out) {
        storeBE32(out, id);
        if (m_kind == AudioFileKind::CAF)
            storeBE64(out + 4, size);
        else if (m_kind == AudioFileKind::WAVE)
            storeLE32(out + 4, static_cast<std::uint32_t>(size));
        else
            storeBE32(out + 4, static_cast<std::uint32_t>(size));
    };
    LayoutSink sink(destination, 0);
    auto writeChunk = [&](const AudioFileChunk& c) {
        std::uint8_t h[12];
        chunkHeader(c.id, c.size, h);
        sink.write(h, header);
        if (c.loaded)
            sink.write(c.body.data(), c.body.size());
        else
            sink.copy(m_fd, c.sourceOffset, c.size);
        if (pads && (c.size & 1))
            sink.zeros(1);
    };

    std::uint8_t top[12];
    if (m_kind == AudioFileKind::CAF) {
        storeBE32(top, 'caff');
        storeBE16(top + 4, 1);
        storeBE16(top + 6, 0);
    } else if (m_kind == AudioFileKind::WAVE) {
        storeBE32(top, 'RIFF');
        storeLE32(top + 4, static_cast<std::uint32_t>(end - 8));
        storeBE32(top + 8, 'WAVE');
    } else {
        storeBE32(top, 'FORM');
        storeBE32(top + 4, static_cast<std::uint32_t>(end - 8));
        storeBE32(top + 8, m_kind == AudioFileKind::AIFC ? 'AIFC' : 'AIFF');
    }
    sink.write(top, start);
    for (std::size_t i : before)
        writeChunk(m_chunks[i]);
    const std::uint64_t slack = dataOffset - audioHeader - sink.position();
    if (slack > 0) {
        std::uint8_t h[12];
        std::uint32_t fillerID = 'FLLR';
        if (m_kind == AudioFileKind::CAF)
            fillerID = 'free';
        else if (m_kind == AudioFileKind::WAVE)
            fillerID = 'JUNK';
        chunkHeader(fillerID, slack - header, h);
        sink.write(h, header);
        sink.zeros(slack - header);
    }
    std::uint8_t h[12];
    chunkHeader(m_chunks[m_audioChunk].id, audioBodySize, h);
    sink.write(h, header);
    sink.write(m_audioPrefix.data(), m_audioPrefix.size());
    if (inPlace)
        sink.skip(m_dataByteCount);
    else
        sink.copy(m_fd, m_dataOffset, m_dataByteCount);
    if (pads && (audioBodySize & 1))
        sink.zeros(1);
    for (std::size_t i : after)
        writeChunk(m_chunks[i]);
    if (!sink.ok())
        return statusForErrno(errno);
    if (::ftruncate(destination, static_cast<off_t>(sink.position())) != 0)
        return statusForErrno(errno);
    return noErr;
}

} // namespace audiotoolbox
