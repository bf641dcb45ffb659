/*
 * Serves the frames of a linear PCM file by turning frame numbers into byte offsets and reading
 * those through the disk cache. The AudioFile calls just supply the format, data offset and packet
 * count, when the object is made and again when a waiting read falls short and the file turns out
 * to be replaced. A Placement pairs the open file with the offset of its audio; readers load the
 * current one atomically, while followReplacement swaps in a new one under a mutex. Left
 * placements stay allocated, so a reader still holding one has a valid pointer.
 */
#include "CFileData.h"

#include "AudioFileUtilities.h"
#include "CDiskCache.h"
#include "CException.h"
#include "CFileContext.h"
#include "CMemoryFileContext.h"
#include "CSRSampleCache.h"

#include <AudioToolbox/AudioFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>

namespace loop
{

namespace
{

// Closes the file when an exception leaves describeFile. Code that closes it by hand, or fails to
// open it, must null the member so that it is not closed here too.
class AudioFileHolder
{
public:
    ~AudioFileHolder()
    {
        if (file)
            AudioFileClose(file);
    }
    AudioFileID file = nullptr;
};

// The disk cache reads at most this many bytes at once.
constexpr std::int64_t kMaxBytesPerRead = std::int64_t(1) << 30;

} // namespace

// Leaves the audio file open: closing it stays with whoever opened it.
CFileData::Description CFileData::describe(AudioFileID audioFile)
{
    Description description;
    AudioStreamBasicDescription& format = description.format;
    UInt32 size = sizeof format;
    OSStatus status = AudioFileGetProperty(audioFile, kAudioFilePropertyDataFormat, &size, &format);
    if (status != noErr)
        raiseStatus(status, "Failed to get file description.");
    // Frames are addressed by bytes: a frame must be whole bytes, one per packet.
    if (format.mFormatID != kAudioFormatLinearPCM || format.mBytesPerFrame == 0
        || format.mFramesPerPacket != 1 || format.mBytesPerPacket != format.mBytesPerFrame)
        rurize::CParamException("Only linear PCM audio data is supported.").raise();
    SInt64 dataOffset = 0;
    // The size is both input and output of each property call, so it is set anew every time.
    size = sizeof dataOffset;
    if ((status = AudioFileGetProperty(audioFile, kAudioFilePropertyDataOffset, &size, &dataOffset)) != noErr)
        raiseStatus(status, "Failed to get data offset.");
    UInt64 packets = 0;
    size = sizeof packets;
    if ((status = AudioFileGetProperty(audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets))
        != noErr)
        raiseStatus(status, "Could not get packet count.");
    description.dataOffset = dataOffset;
    // Capped so that the length times the frame size fits 64 signed bits, which readFrames relies
    // on when it multiplies. With 8-byte frames the cap is 1152921504606846975 frames.
    description.lengthInFrames = static_cast<std::int64_t>(
        std::min<UInt64>(packets, std::numeric_limits<std::int64_t>::max() / format.mBytesPerFrame));
    return description;
}

namespace
{

// The description of the URL's file, opened for it and closed again.
CFileData::Description describeFile(const CURLRef& url)
{
    const std::string text = urlTextOf(url);
    FSRef ref;
    if (!CFURLGetFSRef(url->getCFURL(), &ref))
        rurize::CParamException("Could not get file reference for URL '%s'.", text.c_str()).raise();
    AudioFileHolder audioFile;
    const OSStatus status = AudioFileOpen(&ref, kAudioFileReadPermission, 0, &audioFile.file);
    if (status != noErr) {
        audioFile.file = nullptr;
        raiseStatus(status, "Opening audio file %s failed.", text.c_str());
    }
    const CFileData::Description description = CFileData::describe(audioFile.file);
    // Closed by hand because the holder's destructor would drop the status.
    const OSStatus closed = AudioFileClose(audioFile.file);
    audioFile.file = nullptr;
    if (closed != noErr)
        raiseStatus(closed, "Could not close audio file.");
    return description;
}

} // namespace

CFileData::CFileData(const CURLRef& url)
    : IFileData(url)
{
    if (!url)
        rurize::raiseNullPointer("url");
    adopt(describeFile(url));
}

// The given audio file is used for its description and not kept. The bytes come from a second
// opening by the URL's path, so both arguments must name the same file.
CFileData::CFileData(const CURLRef& url, AudioFileID audioFile)
    : IFileData(url)
{
    if (!url)
        rurize::raiseNullPointer("url");
    if (!audioFile)
        rurize::raiseNullPointer("audioFile");
    adopt(describe(audioFile));
}

void CFileData::adopt(const Description& description)
{
    setFormat(description.format);
    setLengthInFrames(description.lengthInFrames);
    // Needed before place, which opens the file through this cache. If place raises, the
    // destructor does not run, which is why place closes its own file on failure.
    m_diskCache = CDiskCache::instance();
    m_placement.store(place(description.dataOffset), std::memory_order_release);
}

// Opens the file anew and records it with its offset. The object owns each Placement through a
// pointer of its own, so growing the list does not move those that readers hold.
const CFileData::Placement* CFileData::place(std::int64_t dataOffset)
{
    const int file = openCachedFile();
    try {
        m_placements.push_back(std::make_unique<const Placement>(Placement { file, dataOffset }));
    } catch (...) {
        m_diskCache->closeFile(file);
        throw;
    }
    return m_placements.back().get();
}

int CFileData::openCachedFile() const
{
    const std::string path = fileSystemPathOf(getURL());
    const int file = m_diskCache->openFile(path.c_str(), O_RDONLY, 0);
    if (file < 0) {
        // errno is taken at once, before building the message can change it.
        rurize::CException error(4, errno);
        error.appendMessage("Failed to open file '%s'.", path.c_str());
        error.raise();
    }
    return file;
}

CFileData::~CFileData() noexcept(false)
{
    // The sample cache lets go of this object first, while its file is still open.
    CSRSampleCache::instance()->forgetFile(this);
    // Earlier placements were closed as they were left.
    if (const Placement* at = m_placement.load(std::memory_order_acquire))
        m_diskCache->closeFile(at->file);
}

// Answers the placement a short read should be tried on again, or null when there is no usable
// one.
const CFileData::Placement* CFileData::followReplacement(const Placement* at)
{
    if (!m_diskCache->wasReplaced(at->file))
        return nullptr;
    const std::lock_guard<std::mutex> guard(m_replacing);
    // Two readers may fall short on the same placement: the first installs a new one, and the
    // second, once it has the mutex, finds it here and does not open the file again.
    if (const Placement* now = m_placement.load(std::memory_order_acquire); now != at)
        return now; // another reader followed it first
    const Placement* followed = nullptr;
    try {
        const Description now = describeFile(getURL());
        const AudioStreamBasicDescription& was = format();
        // Readers use the format and length without a lock and have sized their requests by them,
        // so neither may change. Just the data offset may differ in the new file.
        if (std::memcmp(&now.format, &was, sizeof was) != 0 || now.lengthInFrames != lengthInFrames())
            return nullptr;
        followed = place(now.dataOffset);
    } catch (const rurize::CException&) {
        return nullptr; // not the same audio, or not readable: the reads stay short
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Published before the old file is closed, so a reader loading the placement from here on gets
    // the open one.
    m_placement.store(followed, std::memory_order_release);
    m_diskCache->closeFile(at->file);
    return followed;
}

IFileContextRef CFileData::createContext(std::uint32_t kind)
{
    // Any other kind gets the converting context.
    if (kind == kMemoryContext)
        return IFileContextRef(new CMemoryFileContext(IFileDataRef(this)));
    return IFileContextRef(new CFileContext(IFileDataRef(this)));
}

std::int64_t CFileData::readFrames(std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    if (startFrame >= lengthInFrames())
        return 0;
    const std::int64_t bytesPerFrame = format().mBytesPerFrame;
    // With 1000 frames in the file, a request for 200 from frame 900 is cut to 100.
    const std::int64_t bytes = std::min(frameCount, lengthInFrames() - startFrame) * bytesPerFrame;
    auto* destination = static_cast<char*>(buffer);
    const Placement* at = m_placement.load(std::memory_order_acquire);
    // A read that must not wait ends here, since following a replacement takes a mutex and opens
    // files.
    if (!wait)
        return readBytes(*at, startFrame, bytes, destination, Way::now) / bytesPerFrame;
    // The converting cache keeps what it is filling: the raw blocks would only be read once.
    const Way way = CSRSampleCache::isFilling(this, startFrame) ? Way::pastTheCache : Way::waiting;
    std::int64_t delivered = readBytes(*at, startFrame, bytes, destination, way);
    // The whole range is read again, not just the missing tail, so that the result does not mix
    // bytes of the old and the new file.
    if (delivered < bytes)
        if (const Placement* now = followReplacement(at))
            delivered = readBytes(*now, startFrame, bytes, destination, way);
    // Counts whole frames: 10 bytes delivered at 4 bytes a frame answer 2.
    return delivered / bytesPerFrame;
}

std::int64_t CFileData::readBytes(
    const Placement& at, std::int64_t startFrame, std::int64_t bytes, char* destination, Way way)
{
    const std::int64_t offset = startFrame * format().mBytesPerFrame + at.dataOffset;
    std::int64_t delivered = 0;
    while (delivered < bytes) {
        // The cache takes 32-bit lengths, so a request of 2.5 GiB goes out as pieces of 1, 1 and
        // 0.5 GiB.
        const auto piece = std::int32_t(std::min(bytes - delivered, kMaxBytesPerRead));
        const std::int32_t got = way == Way::pastTheCache
            ? m_diskCache->readUncached(at.file, destination + delivered, offset + delivered, piece)
            : m_diskCache->read(at.file, destination + delivered, offset + delivered, piece,
                way == Way::now ? std::uint32_t(CDiskCache::kNonBlocking) : 0u);
        // A failed read (-1) delivers nothing, never a huge unsigned count.
        if (got <= 0)
            break;
        delivered += got;
        if (got < piece)
            break;
    }
    return delivered;
}

void CFileData::prefetch(
    std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    if (startFrame < 0 || frameCount <= 0 || startFrame >= lengthInFrames())
        return;
    const std::int64_t bytesPerFrame = format().mBytesPerFrame;
    // The piece limit is applied in frames, so the request ends on a whole frame and fits 32 bits:
    // 6-byte frames allow 178956970 of them, or 1073741820 bytes. Anything beyond that is not
    // requested.
    const std::int64_t bytes
        = std::min({ frameCount, lengthInFrames() - startFrame, kMaxBytesPerRead / bytesPerFrame })
        * bytesPerFrame;
    const Placement* at = m_placement.load(std::memory_order_acquire);
    m_diskCache->requestPrefetch(
        at->file, startFrame * bytesPerFrame + at->dataOffset, std::int32_t(bytes), flags, deadline);
}

} // namespace loop
