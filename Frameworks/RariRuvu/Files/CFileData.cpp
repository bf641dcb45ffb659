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
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace loop
{

namespace
{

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

CFileData::CFileData(const CURLRef& url)
    : IFileData(url)
{
    if (!url)
        rurize::raiseNullPointer("url");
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
    describe(audioFile.file);
    const OSStatus closed = AudioFileClose(audioFile.file);
    audioFile.file = nullptr;
    if (closed != noErr)
        raiseStatus(closed, "Could not close audio file.");
    openDescriptor();
}

CFileData::CFileData(const CURLRef& url, AudioFileID audioFile)
    : IFileData(url)
{
    if (!url)
        rurize::raiseNullPointer("url");
    if (!audioFile)
        rurize::raiseNullPointer("audioFile");
    describe(audioFile);
    openDescriptor();
}

void CFileData::describe(AudioFileID audioFile)
{
    AudioStreamBasicDescription format {};
    UInt32 size = sizeof format;
    OSStatus status = AudioFileGetProperty(audioFile, kAudioFilePropertyDataFormat, &size, &format);
    if (status != noErr)
        raiseStatus(status, "Failed to get file description.");
    // Frames are addressed by bytes: a frame must be whole bytes, one per packet.
    if (format.mFormatID != kAudioFormatLinearPCM || format.mBytesPerFrame == 0
        || format.mFramesPerPacket != 1 || format.mBytesPerPacket != format.mBytesPerFrame)
        rurize::CParamException("Only linear PCM audio data is supported.").raise();
    setFormat(format);
    SInt64 dataOffset = 0;
    size = sizeof dataOffset;
    if ((status = AudioFileGetProperty(audioFile, kAudioFilePropertyDataOffset, &size, &dataOffset)) != noErr)
        raiseStatus(status, "Failed to get data offset.");
    UInt64 packets = 0;
    size = sizeof packets;
    if ((status = AudioFileGetProperty(audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets))
        != noErr)
        raiseStatus(status, "Could not get packet count.");
    m_dataOffset = dataOffset;
    setLengthInFrames(static_cast<std::int64_t>(
        std::min<UInt64>(packets, std::numeric_limits<std::int64_t>::max() / format.mBytesPerFrame)));
}

void CFileData::openDescriptor()
{
    m_diskCache = CDiskCache::instance();
    const std::string path = fileSystemPathOf(getURL());
    m_fd = m_diskCache->openFile(path.c_str(), O_RDONLY, 0);
    if (m_fd < 0) {
        rurize::CException error(4, errno);
        error.appendMessage("Failed to open file '%s'.", path.c_str());
        error.raise();
    }
}

CFileData::~CFileData() noexcept(false)
{
    CSRSampleCache::instance()->forgetFile(this);
    if (m_fd >= 0)
        m_diskCache->closeFile(m_fd);
}

IFileContextRef CFileData::createContext(std::uint32_t kind)
{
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
    std::int64_t bytes = std::min(frameCount, lengthInFrames() - startFrame) * bytesPerFrame;
    std::int64_t offset = startFrame * bytesPerFrame + m_dataOffset;
    auto* destination = static_cast<char*>(buffer);
    std::int64_t delivered = 0;
    if (wait && CSRSampleCache::isFilling(this, startFrame)) {
        // The converting cache keeps the result: the raw blocks would only be read once.
        while (delivered < bytes) {
            const ssize_t got = ::pread(
                m_fd, destination + delivered, std::size_t(bytes - delivered), off_t(offset + delivered));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // a failed read delivers what came before it
            delivered += got;
        }
        return delivered / bytesPerFrame;
    }
    while (bytes > 0) {
        const std::int64_t piece = std::min(bytes, kMaxBytesPerRead);
        const std::int32_t got = m_diskCache->read(m_fd, destination + delivered, offset, std::int32_t(piece),
            wait ? 0u : std::uint32_t(CDiskCache::kNonBlocking));
        // A failed read (-1) delivers nothing, never a huge unsigned count.
        if (got <= 0)
            break;
        delivered += got;
        if (got < piece)
            break;
        offset += got;
        bytes -= got;
    }
    return delivered / bytesPerFrame;
}

void CFileData::prefetch(
    std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    if (startFrame < 0 || frameCount <= 0 || startFrame >= lengthInFrames())
        return;
    const std::int64_t bytesPerFrame = format().mBytesPerFrame;
    const std::int64_t bytes
        = std::min({ frameCount, lengthInFrames() - startFrame, kMaxBytesPerRead / bytesPerFrame })
        * bytesPerFrame;
    m_diskCache->requestPrefetch(
        m_fd, startFrame * bytesPerFrame + m_dataOffset, std::int32_t(bytes), flags, deadline);
}

} // namespace loop
