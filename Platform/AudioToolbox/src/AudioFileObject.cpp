#include "AudioFileObject.h"

#include "AudioFileIO.h"
#include "AudioFileLayout.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileFormatNotRead.h>
#include <AudioToolbox/AudioFileSaveStatus.h>
#include <CoreFoundation/RegularFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace audiotoolbox
{

namespace
{

constexpr std::uint64_t k32BitLimit = 0xFFFFFFFFull;
constexpr std::size_t kMaxCopyPerCall = 1u << 30;

// Copies the first size bytes of source into destination at the same offsets, in the kernel.
bool cloneWholeFile(int source, int destination, std::uint64_t size)
{
    loff_t in = 0;
    loff_t out = 0;
    while (static_cast<std::uint64_t>(in) < size) {
        const ssize_t n = ::copy_file_range(source, &in, destination, &out,
            static_cast<std::size_t>(
                std::min<std::uint64_t>(size - static_cast<std::uint64_t>(in), kMaxCopyPerCall)),
            0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
    }
    return true;
}

// WAV labels and CAF strings find their marker by ID, and AIFF wants positive unique IDs: when
// the caller's IDs are not unique and positive, the markers are numbered 1, 2, … instead, so
// that no name lands on the wrong marker.
std::vector<AudioFileMarkerData> withUsableIDs(const std::vector<AudioFileMarkerData>& given)
{
    std::vector<AudioFileMarkerData> list = given;
    std::set<std::int32_t> seen;
    bool usable = true;
    for (const auto& m : list)
        usable = usable && m.markerID > 0 && seen.insert(m.markerID).second;
    if (!usable) {
        std::int32_t next = 1;
        for (auto& m : list)
            m.markerID = next++;
    }
    return list;
}

OSStatus statusOf(const filereplace::Outcome& outcome)
{
    if (!outcome.saved())
        return statusForErrno(outcome.error);
    return outcome.notKept != 0 ? OSStatus(kAudioFileSavedNotAllKeptError) : OSStatus(noErr);
}

} // namespace

AudioFileObject::~AudioFileObject()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// ---- Opening, creating, closing ----------------------------------------------------------------

OSStatus AudioFileObject::open(
    const std::string& path, bool writable, std::uint32_t typeHint, std::unique_ptr<AudioFileObject>& out)
{
    if (typeHint == kAudioFileSoundDesigner2Type)
        return kAudioFileUnsupportedFileTypeError;
    std::unique_ptr<AudioFileObject> file(new AudioFileObject);
    file->m_path = path;
    file->m_writable = writable;
    // Only a regular file: a named pipe where a file is expected would block the open for ever.
    file->m_fd = regularfile::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if (file->m_fd < 0)
        return errno == EISDIR || errno == EINVAL ? OSStatus(kAudioFileUnsupportedFileTypeError)
                                                  : statusForErrno(errno);
    if (const OSStatus status = file->parse(); status != noErr)
        return status;
    out = std::move(file);
    return noErr;
}

// The content decides the container, whatever the caller's hint.
OSStatus AudioFileObject::parse()
{
    struct stat st {
    };
    if (::fstat(m_fd, &st) != 0)
        return kAudioFileUnspecifiedError;
    if (!S_ISREG(st.st_mode))
        return kAudioFileUnsupportedFileTypeError;
    m_identity = { st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size) };
    const std::uint64_t fileSize = m_identity.size;
    m_sizeWhenOpened = fileSize;
    std::uint8_t head[12] = {};
    if (fileSize < sizeof head || readExactly(m_fd, 0, head, sizeof head) != noErr)
        return kAudioFileUnsupportedFileTypeError;
    std::uint64_t chunksEnd = fileSize;
    m_container = containerForHeader(head, fileSize, chunksEnd);
    if (!m_container) {
        const bool rf64 = (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0)
            && std::memcmp(head + 8, "WAVE", 4) == 0;
        return rf64 ? OSStatus(kAudioFileRF64NotReadError) : OSStatus(kAudioFileUnsupportedFileTypeError);
    }
    m_declaredSize = m_container->declaredFileSize(head, fileSize);
    m_chunks.setSource(m_fd);
    const ContainerLayout& layout = m_container->layout();
    if (layout.hasChunks())
        if (const OSStatus status = m_chunks.read(layout, layout.headerSize, chunksEnd); status != noErr)
            return status;
    return m_container->readAudio(m_chunks, fileSize, m_audio);
}

OSStatus AudioFileObject::create(const std::string& path, std::uint32_t fileType,
    const AudioStreamBasicDescription& format, std::uint32_t flags, Existing existing,
    std::unique_ptr<AudioFileObject>& out)
{
    const AudioFileContainer* container = containerForFileType(fileType);
    if (!container)
        return kAudioFileUnsupportedFileTypeError;
    std::unique_ptr<AudioFileObject> file(new AudioFileObject);
    file->m_path = path;
    file->m_container = container;
    file->m_writable = true;
    file->m_created = true;
    file->m_dirty = true;
    // The format is checked before anything touches the disk.
    if (const OSStatus status = container->describeAudio(format, file->m_chunks, file->m_audio);
        status != noErr)
        return status;
    const ContainerLayout& layout = container->layout();
    file->m_audio.offset = newFileDataOffset(
        layout, file->m_chunks, file->m_audio, !(flags & kAudioFileFlags_DontPageAlignAudioData));
    ChunkPlacement placement;
    if (!placeAroundAudio(layout, file->m_chunks, file->m_audio, placement))
        return kAudioFileUnspecifiedError;

    // Erasing a named file keeps it whole until the new one is complete: the new content is
    // written unnamed and takes the name at close. A file already unnamed (reached through its
    // descriptor) has nothing to keep and is written in place; with nothing at the path the new
    // file is made there.
    const bool erasing = existing == Existing::kErase;
    if (erasing) {
        struct stat st {
        };
        if (::stat(path.c_str(), &st) != 0)
            existing = Existing::kRefuse;
        else if (S_ISREG(st.st_mode) && st.st_nlink != 0)
            existing = Existing::kReplaceOnClose;
    }
    if (existing == Existing::kRefuse) {
        file->m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_EXCL, 0666);
        // One that appeared meanwhile is kept as any named file is.
        if (file->m_fd < 0 && errno == EEXIST && erasing)
            existing = Existing::kReplaceOnClose;
    }
    if (existing == Existing::kReplaceOnClose) {
        file->m_replacement = std::make_unique<filereplace::Replacement>(path);
        if (const int error = file->m_replacement->error(); error != 0)
            return statusForErrno(error);
        file->m_fd = ::fcntl(file->m_replacement->fd(), F_DUPFD_CLOEXEC, 0);
    } else if (existing == Existing::kErase) {
        file->m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_TRUNC);
    }
    if (file->m_fd < 0)
        return statusForErrno(errno);
    file->m_chunks.setSource(file->m_fd);
    // Written at once, so that the file is a valid empty one even before any audio.
    std::uint64_t fileSize = 0;
    OSStatus status = writeLayout(
        *container, file->m_chunks, file->m_audio, placement, file->m_fd, file->m_fd, true, fileSize);
    if (status == noErr)
        status = container->startWriting(file->m_fd, file->m_audio);
    if (status == noErr && !filereplace::identityOf(file->m_fd, file->m_identity))
        status = statusForErrno(errno);
    if (status != noErr)
        return status;
    file->m_identity.size = fileSize;
    out = std::move(file);
    return noErr;
}

OSStatus AudioFileObject::close()
{
    OSStatus status = finalize();
    if (m_replacement) {
        if (status == noErr)
            status = checkNewContent(m_fd);
        if (status == noErr)
            status = statusOf(m_replacement->commit());
        m_replacement.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return status;
}

// ---- Chunks as user data -------------------------------------------------------------------------

OSStatus AudioFileObject::changeAllowed() const
{
    return m_writable ? OSStatus(noErr) : OSStatus(kAudioFilePermissionsError);
}

OSStatus AudioFileObject::userDataSize(std::uint32_t id, std::uint32_t index, std::uint64_t& size) const
{
    const AudioFileChunk* c = m_chunks.find(id, index);
    if (!c)
        return kAudioFileInvalidChunkError;
    size = c->size;
    return noErr;
}

OSStatus AudioFileObject::readUserData(
    std::uint32_t id, std::uint32_t index, std::uint32_t& ioSize, void* out) const
{
    const AudioFileChunk* c = m_chunks.find(id, index);
    if (!c)
        return kAudioFileInvalidChunkError;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(ioSize, c->size));
    ioSize = n;
    return n == 0 ? OSStatus(noErr) : m_chunks.head(*c, out, n);
}

OSStatus AudioFileObject::setUserData(
    std::uint32_t id, std::uint32_t index, const void* data, std::uint32_t size)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    const ContainerLayout& layout = m_container->layout();
    if (!layout.hasChunks())
        return kAudioFileOperationNotSupportedError;
    if (layout.isDescribing(id) || layout.isFiller(id))
        return kAudioFileInvalidChunkError;
    if (index > countUserData(id) || (size > 0 && !data))
        return paramErr;
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_chunks.put(id, index, std::vector<std::uint8_t>(p, p + size));
    return noErr;
}

OSStatus AudioFileObject::removeUserData(std::uint32_t id, std::uint32_t index)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    if (m_container->layout().isDescribing(id) || index >= countUserData(id))
        return kAudioFileInvalidChunkError;
    m_chunks.remove(id, index);
    return noErr;
}

OSStatus AudioFileObject::removeAllUserData(std::uint32_t id)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    if (m_container->layout().isDescribing(id))
        return kAudioFileInvalidChunkError;
    m_chunks.removeAll(id);
    return noErr;
}

// ---- Properties kept in chunks ---------------------------------------------------------------

OSStatus AudioFileObject::setInfo(const AudioFileInfoList& entries)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    return m_container->setInfo(m_chunks, entries);
}

OSStatus AudioFileObject::setMarkers(const std::vector<AudioFileMarkerData>& markers)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    return m_container->setMarkers(m_chunks, withUsableIDs(markers));
}

// A file without a stored layout of one or two channels has the plain one.
OSStatus AudioFileObject::channelLayout(std::vector<std::uint8_t>& out) const
{
    if (m_container->channelLayout(m_chunks, m_audio, out) == noErr)
        return noErr;
    const std::uint32_t channels = m_audio.format.mChannelsPerFrame;
    if (channels > 2)
        return kAudioFileUnsupportedPropertyError;
    out.assign(AudioChannelLayoutByteSize(0), 0);
    reinterpret_cast<AudioChannelLayout*>(out.data())->mChannelLayoutTag
        = channels == 1 ? kAudioChannelLayoutTag_Mono : kAudioChannelLayoutTag_Stereo;
    return noErr;
}

OSStatus AudioFileObject::setChannelLayout(const void* data, std::uint32_t size)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    if (!data || size < AudioChannelLayoutByteSize(0))
        return kAudioFileBadPropertySizeError;
    AudioChannelLayout head;
    std::memcpy(&head, data, AudioChannelLayoutByteSize(0));
    if (head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions
        && head.mNumberChannelDescriptions
            > (size - AudioChannelLayoutByteSize(0)) / sizeof(AudioChannelDescription))
        return kAudioFileBadPropertySizeError;
    if (layoutChannelCount(head) != m_audio.format.mChannelsPerFrame)
        return paramErr;
    return m_container->setChannelLayout(m_chunks, m_audio, static_cast<const std::uint8_t*>(data), size);
}

// ---- Audio -----------------------------------------------------------------------------------

std::uint32_t AudioFileObject::maximumPacketSize() const
{
    return m_audio.format.mBytesPerPacket > 0 ? m_audio.format.mBytesPerPacket : m_audio.maximumPacketSize;
}

OSStatus AudioFileObject::readBytes(std::int64_t start, std::uint32_t& ioBytes, void* out)
{
    if (start < 0)
        return kAudioFilePositionError;
    const auto first = static_cast<std::uint64_t>(start);
    if (first >= m_audio.byteCount) {
        ioBytes = 0;
        return kAudioFileEndOfFileError;
    }
    const std::uint64_t wanted = ioBytes;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, m_audio.byteCount - first));
    if (n > 0 && !out)
        return paramErr;
    if (const OSStatus status = readExactly(m_fd, m_audio.offset + first, out, n); status != noErr) {
        ioBytes = 0;
        return status;
    }
    ioBytes = n;
    return n < wanted ? OSStatus(kAudioFileEndOfFileError) : OSStatus(noErr);
}

OSStatus AudioFileObject::readPackets(std::int64_t start, std::uint32_t& ioPackets, std::uint32_t* outBytes,
    AudioStreamPacketDescription* descriptions, void* out)
{
    const std::uint32_t bpp = m_audio.format.mBytesPerPacket;
    if (start < 0)
        return kAudioFileInvalidPacketOffsetError;
    const auto first = static_cast<std::uint64_t>(start);
    if (bpp == 0 || m_audio.format.mFramesPerPacket == 0) {
        const std::vector<std::uint64_t>& offsets = m_audio.packetOffsets;
        if (offsets.size() < 2)
            return kAudioFileUnsupportedDataFormatError;
        // Variable-rate packets, each described.
        const std::uint64_t total = offsets.size() - 1;
        std::uint64_t n = first >= total ? 0 : std::min<std::uint64_t>(ioPackets, total - first);
        if (n > 0) {
            // No more bytes than a UInt32 can count.
            const auto begin = offsets.begin() + static_cast<std::ptrdiff_t>(first);
            const auto limit = std::upper_bound(begin, offsets.end(), *begin + k32BitLimit);
            n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(limit - begin) - 1);
        }
        const std::uint64_t bytes = n > 0 ? offsets[first + n] - offsets[first] : 0;
        if (bytes > 0 && !out)
            return paramErr;
        if (bytes > 0)
            if (const OSStatus status = readExactly(m_fd, m_audio.offset + offsets[first], out, bytes);
                status != noErr)
                return status;
        for (std::uint64_t i = 0; descriptions && i < n; ++i)
            descriptions[i]
                = AudioStreamPacketDescription { static_cast<SInt64>(offsets[first + i] - offsets[first]),
                      m_audio.packetFrames.empty() ? 0 : m_audio.packetFrames[first + i],
                      static_cast<UInt32>(offsets[first + i + 1] - offsets[first + i]) };
        ioPackets = static_cast<std::uint32_t>(n);
        if (outBytes)
            *outBytes = static_cast<std::uint32_t>(bytes);
        return noErr;
    }
    const std::uint64_t count = packetCount();
    std::uint64_t n = first >= count ? 0 : std::min<std::uint64_t>(ioPackets, count - first);
    n = std::min<std::uint64_t>(n, k32BitLimit / bpp);
    if (n > 0 && !out)
        return paramErr;
    if (n > 0)
        if (const OSStatus status = readExactly(m_fd, m_audio.offset + first * bpp, out, n * bpp);
            status != noErr)
            return status;
    ioPackets = static_cast<std::uint32_t>(n);
    if (outBytes)
        *outBytes = static_cast<std::uint32_t>(n * bpp);
    if (descriptions)
        for (std::uint64_t i = 0; i < n; ++i)
            descriptions[i] = AudioStreamPacketDescription { static_cast<SInt64>(i * bpp), 0, bpp };
    return noErr;
}

OSStatus AudioFileObject::writePackets(std::int64_t start, std::uint32_t& ioPackets, std::uint32_t numBytes,
    const AudioStreamPacketDescription* descriptions, const void* data)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    const std::uint32_t bpp = m_audio.format.mBytesPerPacket;
    if (bpp == 0 || m_audio.format.mFramesPerPacket == 0) {
        if (!m_created || !m_container->layout().hasPacketTable)
            return kAudioFileUnsupportedDataFormatError;
        if (start < 0 || static_cast<std::uint64_t>(start) != m_audio.tablePacketCount)
            return kAudioFileInvalidPacketOffsetError;
        return appendVariablePackets(ioPackets, numBytes, descriptions, data);
    }
    const std::uint64_t count = packetCount();
    if (start < 0 || static_cast<std::uint64_t>(start) > count)
        return kAudioFileInvalidPacketOffsetError;
    const std::uint64_t packets = std::min<std::uint64_t>(ioPackets, numBytes / bpp);
    if (packets > 0 && !data)
        return paramErr;
    const std::uint64_t firstByte = static_cast<std::uint64_t>(start) * bpp;
    const std::uint64_t endByte = firstByte + packets * bpp;
    if (!m_container->layout().hasLargeSizes() && m_audio.offset + endByte + 1 > k32BitLimit)
        return kAudioFileDoesNotAllow64BitDataSizeError;
    // Audio written past the end overwrites what follows it: keep that first.
    if (endByte > m_audio.byteCount && !m_created)
        if (const OSStatus status = m_chunks.loadAfterAudio(); status != noErr)
            return status;
    const OSStatus status
        = writeExactly(m_fd, data, static_cast<std::size_t>(packets * bpp), m_audio.offset + firstByte);
    if (status != noErr) {
        ioPackets = 0;
        return status;
    }
    wroteUpTo(m_audio.offset + endByte);
    if (endByte > m_audio.byteCount) {
        m_audio.byteCount = endByte;
        m_dirty = true;
    }
    ioPackets = static_cast<std::uint32_t>(packets);
    return noErr;
}

// Each packet lands right after the last one, wherever the caller's buffer holds it; the table
// records its size and frames.
OSStatus AudioFileObject::appendVariablePackets(std::uint32_t& ioPackets, std::uint32_t numBytes,
    const AudioStreamPacketDescription* descriptions, const void* data)
{
    const std::uint32_t count = ioPackets;
    if (count > 0 && (!descriptions || !data))
        return paramErr;
    const bool variableFrames = m_audio.format.mFramesPerPacket == 0;
    const std::uint32_t fixedSize = m_audio.format.mBytesPerPacket;
    for (std::uint32_t i = 0; i < count; ++i) {
        const AudioStreamPacketDescription& d = descriptions[i];
        if (d.mStartOffset < 0 || static_cast<std::uint64_t>(d.mStartOffset) + d.mDataByteSize > numBytes
            || (fixedSize > 0 && d.mDataByteSize != fixedSize)
            || (variableFrames && d.mVariableFramesInPacket == 0))
            return paramErr;
    }
    ioPackets = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < count;) {
        // A run of packets that lie one after the other in the buffer goes in one write.
        std::uint32_t end = i + 1;
        std::uint64_t runBytes = descriptions[i].mDataByteSize;
        while (end < count
            && static_cast<std::uint64_t>(descriptions[end].mStartOffset)
                == static_cast<std::uint64_t>(descriptions[i].mStartOffset) + runBytes) {
            runBytes += descriptions[end].mDataByteSize;
            ++end;
        }
        const std::uint64_t at = m_audio.offset + m_audio.byteCount;
        if (const OSStatus status = writeExactly(
                m_fd, bytes + descriptions[i].mStartOffset, static_cast<std::size_t>(runBytes), at);
            status != noErr)
            return status;
        wroteUpTo(at + runBytes);
        for (; i < end; ++i) {
            const AudioStreamPacketDescription& d = descriptions[i];
            m_audio.byteCount += d.mDataByteSize;
            m_audio.packetOffsets.push_back(m_audio.byteCount);
            if (variableFrames)
                m_audio.packetFrames.push_back(d.mVariableFramesInPacket);
            m_audio.maximumPacketSize = std::max(m_audio.maximumPacketSize, d.mDataByteSize);
            ++m_audio.tablePacketCount;
            ++ioPackets;
        }
        m_audio.packetsWritten = true;
        m_dirty = true;
    }
    return noErr;
}

OSStatus AudioFileObject::setPacketCount(std::uint64_t count)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    const std::uint32_t bpp = m_audio.format.mBytesPerPacket;
    if (bpp == 0)
        return kAudioFileUnsupportedDataFormatError;
    if (count > packetCount())
        return kAudioFileInvalidPacketOffsetError;
    if (count != packetCount()) {
        m_audio.byteCount = count * bpp;
        m_dirty = true;
    }
    return noErr;
}

OSStatus AudioFileObject::setPacketTable(const AudioFilePacketTable& table)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    if (!m_container->layout().hasPacketTable)
        return kAudioFileUnsupportedPropertyError;
    if (table.numberValidFrames < 0 || table.primingFrames < 0 || table.remainderFrames < 0)
        return paramErr;
    m_audio.packetTable = table;
    m_audio.hasPacketTable = true;
    m_audio.packetTableGiven = true;
    m_dirty = true;
    return noErr;
}

OSStatus AudioFileObject::setMagicCookie(const void* data, std::uint32_t size)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    if (size > 0 && !data)
        return paramErr;
    if (!m_created)
        return kAudioFileOperationNotSupportedError;
    const auto* p = static_cast<const std::uint8_t*>(data);
    return m_container->setMagicCookie(m_chunks, std::vector<std::uint8_t>(p, p + size));
}

OSStatus AudioFileObject::setCompressionName(const std::string& name)
{
    if (const OSStatus status = changeAllowed(); status != noErr)
        return status;
    return m_container->setCompressionName(m_chunks, name);
}

// ---- Every byte accounted for ----------------------------------------------------------------

// The format first: every count after it is in its packets. Then the chunks as the walk found them
// and the container's size against the file's, the one that says most first: a container that ends
// before the file makes the chunk it cuts seem to run past its end. Last the audio against what the
// header counts.
OSStatus AudioFileObject::byteAccount(AudioFileByteAccount& out) const
{
    out = {};
    if (m_created || !m_container->layout().hasChunks())
        return noErr;
    if (const OSStatus status = m_container->accountForFormat(m_chunks, m_audio, out);
        status != noErr || out.mDisagreement != kAudioFileAccountsForEveryByte)
        return status;
    const ChunkWalk& walk = m_chunks.walk();
    const std::uint64_t fileSize = m_sizeWhenOpened;
    // A size that counts the last chunk's pad byte where the file leaves it out, or the other way
    // round, still accounts for every byte.
    const bool sizeAgrees = m_declaredSize == fileSize
        || (walk.padPastTheEnd && (m_declaredSize + 1 == fileSize || m_declaredSize == fileSize + 1));
    const AudioFileByteAccount containerSize { kAudioFileContainerSizeDisagrees, 0, 0, 0, 0, 0,
        m_declaredSize, fileSize };
    const AudioFileByteAccount* const found[] = { &walk.secondSoundChunk, &walk.secondDescribingChunk,
        &walk.outOfPlace, m_declaredSize < fileSize && !sizeAgrees ? &containerSize : nullptr,
        &walk.pastTheEnd, sizeAgrees ? nullptr : &containerSize, &walk.padByteMissing, &walk.inNoChunk,
        &walk.sizeDisagrees };
    for (const AudioFileByteAccount* finding : found)
        if (finding && finding->mDisagreement != kAudioFileAccountsForEveryByte) {
            out = *finding;
            return noErr;
        }
    return m_container->accountForAudio(m_chunks, m_audio, out);
}

OSStatus AudioFileObject::identity(AudioFileIdentity& out) const
{
    struct stat st {
    };
    if (::fstat(m_fd, &st) != 0)
        return statusForErrno(errno);
    out = { static_cast<UInt64>(st.st_dev), static_cast<UInt64>(st.st_ino), static_cast<SInt64>(st.st_size),
        static_cast<SInt64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
    return noErr;
}

// ---- Writing back ----------------------------------------------------------------------------

OSStatus AudioFileObject::finalize()
{
    if (!isDirty() || !m_writable || m_fd < 0)
        return noErr;
    m_container->updateDescription(m_chunks, m_audio);
    ChunkPlacement placement;
    const bool audioStays = placeAroundAudio(m_container->layout(), m_chunks, m_audio, placement);
    OSStatus status;
    if (m_created && audioStays) {
        std::uint64_t fileSize = 0;
        status = writeLayout(*m_container, m_chunks, m_audio, placement, m_fd, m_fd, true, fileSize);
    } else {
        // An opened file, or chunks that must go before audio that cannot move in place.
        status = saveByReplacement(audioStays, placement);
    }
    m_dirty = false;
    m_chunks.clearChanged();
    return status;
}

// The new layout goes into a file beside the old one that then replaces it, so that a failure
// leaves the original whole.
OSStatus AudioFileObject::saveByReplacement(bool audioStays, const ChunkPlacement& aroundAudio)
{
    // A created file that replaces another is not the one the path names yet: it takes the
    // path whatever is there, as it would have at close.
    filereplace::Replacement replacement(m_path, m_replacement ? nullptr : &m_identity);
    if (replacement.error() != 0)
        return statusForErrno(replacement.error());
    const int temp = replacement.fd();
    std::uint64_t fileSize = 0;
    // The whole file is cloned first and the new layout written over it, keeping the audio where
    // it is: the kernel copies the file in one piece, and on ext4 flushing it to disk then costs
    // half as much as for a file assembled from parts. When the audio must move, it is assembled.
    OSStatus status = kAudioFileUnspecifiedError;
    if (audioStays && cloneWholeFile(m_fd, temp, m_identity.size)) {
        status = writeLayout(*m_container, m_chunks, m_audio, aroundAudio, m_fd, temp, true, fileSize);
    } else if (::ftruncate(temp, 0) != 0) {
        status = statusForErrno(errno);
    } else if (audioStays) {
        status = writeLayout(*m_container, m_chunks, m_audio, aroundAudio, m_fd, temp, false, fileSize);
    } else if (ChunkPlacement packed; placePacked(m_container->layout(), m_chunks, m_audio, packed)) {
        status = writeLayout(*m_container, m_chunks, m_audio, packed, m_fd, temp, false, fileSize);
    }
    if (status == noErr)
        status = checkNewContent(temp);
    if (status != noErr)
        return status;
    const OSStatus saved = statusOf(replacement.commit());
    if (saved == noErr || saved == kAudioFileSavedNotAllKeptError)
        m_replacement.reset(); // its file is superseded by the one just saved
    return saved;
}

// The new content, unnamed until it replaces the file, is reached through the descriptor.
OSStatus AudioFileObject::checkNewContent(int fd) const
{
    return m_saveCheck ? m_saveCheck("/proc/self/fd/" + std::to_string(fd)) : OSStatus(noErr);
}

} // namespace audiotoolbox
