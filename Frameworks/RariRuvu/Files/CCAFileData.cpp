/*
 * Decodes an audio file to float frames through a list of handles, one claimed by each reading
 * thread, with the sample cache in front. readFrames and prefetch go to the cache; readUncached
 * picks or opens a handle and decodes through it. m_handleLock guards the list, m_claimLock the
 * choice of a handle, each handle's mutex its decoding, and m_identityLock the record of which
 * file is being read. Because closeIfIdle can empty the list between reads, a handle opened later
 * is checked against what the first one recorded.
 */
#include "CCAFileData.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CFileContext.h"
#include "CMemoryFileContext.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"

#include "MixerAPI.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace loop
{

CCAFileThreadData::CCAFileThreadData(const CURLRef& url)
    : mutex(new rurize::CMutex())
    , m_url(url)
{
    const std::string text = urlTextOf(url);
    FSRef ref;
    if (!url || !CFURLGetFSRef(url->getCFURL(), &ref))
        rurize::CParamException("Could not get file reference for URL '%s'.", text.c_str()).raise();
    OSStatus status = noErr;
    // The open, with its retry, runs inside the call so that the identity describes the file
    // really opened; status carries the result out to the check below.
    m_identity = rurize::identityAcrossOpening(fileSystemPathOf(url), [&] {
        status = ExtAudioFileOpen(&ref, &m_file);
        // Out of descriptors: the files nobody reads now give theirs back.
        if (status == tmfoErr && COpenFilePool::shared().closeIdle() > 0)
            status = ExtAudioFileOpen(&ref, &m_file);
    });
    if (status != noErr) {
        m_file = nullptr;
        raiseStatus(status, "Could not open audio file '%s'.", text.c_str());
    }
    try {
        AudioStreamBasicDescription fileFormat {};
        UInt32 size = sizeof fileFormat;
        if ((status
                = ExtAudioFileGetProperty(m_file, kExtAudioFileProperty_FileDataFormat, &size, &fileFormat))
            != noErr)
            raiseStatus(status, "Could not get file sample format.");
        status = QZStreamFormatBuildDescription(fileFormat.mChannelsPerFrame, fileFormat.mSampleRate,
            kQZSamplesAreFloat, false, true, 32, &m_clientFormat);
        if (status == noErr)
            status = ExtAudioFileSetProperty(
                m_file, kExtAudioFileProperty_ClientDataFormat, sizeof m_clientFormat, &m_clientFormat);
        if (status != noErr)
            raiseStatus(status, "Could not set client sample format.");
        SInt64 frames = 0;
        size = sizeof frames;
        if ((status = ExtAudioFileGetProperty(m_file, kExtAudioFileProperty_FileLengthFrames, &size, &frames))
            != noErr)
            raiseStatus(status, "Could not get length in frames.");
        // A negative length counts as empty, which also keeps the unsigned conversion below in
        // range.
        m_lengthInFrames = std::max<SInt64>(frames, 0);
        // A file the service does not open itself (read through FFmpeg) has no AudioFile: its
        // shape is its format and length.
        AudioFileID audioFile = nullptr;
        size = sizeof audioFile;
        if (ExtAudioFileGetProperty(m_file, kExtAudioFileProperty_AudioFile, &size, &audioFile) == noErr
            && audioFile) {
            m_shape = StoredAudioShape::of(audioFile);
        } else {
            m_shape.format = fileFormat;
            m_shape.packets = std::uint64_t(m_lengthInFrames);
        }
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the file is disposed of
        // here.
        ExtAudioFileDispose(m_file);
        m_file = nullptr;
        throw;
    }
}

CCAFileThreadData::~CCAFileThreadData() noexcept(false)
{
    if (!m_file)
        return;
    mutex->lock();
    const OSStatus status = ExtAudioFileDispose(m_file);
    mutex->unlock();
    if (status != noErr)
        std::fprintf(
            stderr, "error: Closing audio file %s failed. (%d)\n", urlTextOf(m_url).c_str(), int(status));
}

std::int64_t CCAFileThreadData::read(
    std::int64_t startFrame, UInt32 frameCount, void* buffer, std::uint64_t bufferBytes)
{
    OSStatus status = ExtAudioFileSeek(m_file, startFrame);
    if (status != noErr)
        raiseStatus(status, "Could not seek.");
    // Cuts the request to what the buffer holds: with 8 bytes per frame, 4096 bytes take 512
    // frames, so a request for 1000 becomes 512. The lower bound of 1 prevents a division by zero.
    frameCount = UInt32(std::min<std::uint64_t>(
        frameCount, bufferBytes / std::max<UInt32>(m_clientFormat.mBytesPerFrame, 1)));
    AudioBufferList list {};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = m_clientFormat.mChannelsPerFrame;
    list.mBuffers[0].mDataByteSize = frameCount * m_clientFormat.mBytesPerFrame;
    list.mBuffers[0].mData = buffer;
    // Goes in as the frames wanted and comes back as the frames delivered, which may be fewer near
    // the end of the file.
    UInt32 frames = frameCount;
    if ((status = ExtAudioFileRead(m_file, &frames, &list)) != noErr)
        raiseStatus(status, "Could not read audio data.");
    return frames;
}

CCAFileData::CCAFileData(const CURLRef& url)
    : IFileData(url)
    , m_sampleCache(CSampleCache::instance())
    , m_handleLock(new CRWLock())
{
    if (!url)
        rurize::raiseNullPointer("url");
    // Opened without an owner: the first thread to call readUncached claims it, so the
    // constructing thread need not be a reader.
    m_handles.emplace_back(new CCAFileThreadData(url));
    const CCAFileThreadData& first = *m_handles.front();
    setFormat(first.clientFormat());
    setLengthInFrames(first.lengthInFrames());
    m_identity = first.identity();
    m_shape = first.shape();
    // Comes last, since the pool may call closeIfIdle once it knows this source.
    COpenFilePool::shared().used(*this);
}

CCAFileData::~CCAFileData() noexcept(false)
{
    // Leaving the pool comes first, so it cannot call closeIfIdle on a source being torn down. The
    // caches then forget the source before its handles go.
    COpenFilePool::shared().leave(*this);
    CSRSampleCache::instance()->forgetFile(this);
    m_sampleCache->forgetFile(this);
    m_handleLock->lockWrite();
    m_handles.clear();
    m_handleLock->unlockWrite();
}

IFileContextRef CCAFileData::createContext(std::uint32_t kind)
{
    // Either context receives a counted reference to this source; any kind but kMemoryContext
    // yields a CFileContext.
    if (kind == kMemoryContext)
        return IFileContextRef(new CMemoryFileContext(IFileDataRef(this)));
    return IFileContextRef(new CFileContext(IFileDataRef(this)));
}

std::int64_t CCAFileData::readFrames(
    std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    if (startFrame >= lengthInFrames())
        return 0;
    // The count is cut at the end of the file: from frame 900 of 1000, a request for 300 becomes
    // 100. The checks above keep the subtraction positive.
    return m_sampleCache->read(this, startFrame, std::min(frameCount, lengthInFrames() - startFrame), buffer,
        wait ? 0u : std::uint32_t(kReadNoWait));
}

void CCAFileData::prefetch(
    std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    m_sampleCache->prefetch(this, startFrame, frameCount, flags, deadline);
}

std::int64_t CCAFileData::readUncached(std::int64_t startFrame, std::int64_t frameCount, void* buffer)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const pthread_t self = pthread_self();
    CCAFileThreadDataRef handle;
    // A read lock is enough, because claiming changes a handle but not the list; m_claimLock keeps
    // claimers apart.
    m_handleLock->lockRead();
    {
        // A handle is claimed as it is chosen, so no two threads choose the same free one.
        const std::lock_guard<std::mutex> claiming(m_claimLock);
        for (const CCAFileThreadDataRef& candidate : m_handles) {
            if (!candidate->userThread.valid || pthread_equal(candidate->userThread.thread, self)) {
                handle = candidate;
                handle->userThread.thread = self;
                handle->userThread.valid = true;
                break;
            }
        }
    }
    m_handleLock->unlockRead();
    if (!handle) {
        // A file already turned down is recognised by its identity, without being opened again.
        if (stillRefused())
            return 0;
        // Opened with no lock held, so other threads go on reading meanwhile. If it is refused,
        // dropping the reference closes it.
        CCAFileThreadDataRef made(new CCAFileThreadData(getURL()));
        if (!decodesThisAudio(*made))
            return 0;
        // Claimed before it enters the list, so no other thread can see it as free.
        made->userThread.thread = self;
        made->userThread.valid = true;
        m_handleLock->lockWrite();
        try {
            m_handles.push_back(made);
        } catch (...) {
            m_handleLock->unlockWrite();
            throw;
        }
        m_handleLock->unlockWrite();
        handle = made;
    }
    // Only this thread decodes through the handle, but holding its mutex also tells closeIfIdle
    // that a read is under way.
    handle->mutex->lock();
    try {
        // The caller's buffer holds frames of this source's format, whatever the handle's.
        const std::uint64_t bytesPerFrame = std::max<UInt32>(format().mBytesPerFrame, 1);
        // Keeps the byte count within 32 bits, as the decoder's buffer size requires: at 8 bytes
        // per frame the most is 536870911 frames.
        const auto wanted = UInt32(std::min<std::uint64_t>(
            std::uint64_t(frameCount), std::numeric_limits<UInt32>::max() / bytesPerFrame));
        const std::int64_t frames = handle->read(startFrame, wanted, buffer, wanted * bytesPerFrame);
        handle->mutex->unlock();
        COpenFilePool::shared().used(*this);
        return frames;
    } catch (...) {
        handle->mutex->unlock();
        throw;
    }
}

bool CCAFileData::closeIfIdle() noexcept
{
    // Tried only, under the pool's lock. A handle whose mutex is held is decoding.
    if (!m_handleLock->tryLockWrite())
        return false;
    // Counts the handles locked from the front, so exactly those are unlocked again. With three
    // handles and the second one busy it stops at 1, and nothing is closed.
    std::size_t locked = 0;
    while (locked < m_handles.size() && m_handles[locked]->mutex->tryLock())
        ++locked;
    const bool idle = locked == m_handles.size();
    for (std::size_t i = 0; i < locked; ++i)
        m_handles[i]->mutex->unlock();
    // The list is emptied under the write lock, but the handles are let go after it is released,
    // so disposal does not hold up readers.
    std::vector<CCAFileThreadDataRef> closing;
    if (idle)
        closing.swap(m_handles);
    m_handleLock->unlockWrite();
    // A reader that chose a handle before keeps it until its read ends; the rest close here.
    closing.clear();
    return idle;
}

bool CCAFileData::decodesThisAudio(const CCAFileThreadData& handle)
{
    // The sample cache sizes its blocks by this source's format: a handle delivering any other
    // layout, or another length, is never read.
    const AudioStreamBasicDescription& own = format();
    // The whole format record is compared, which works because both were built by the same
    // constructor steps.
    const bool sameLayout = std::memcmp(&handle.clientFormat(), &own, sizeof own) == 0
        && handle.lengthInFrames() == lengthInFrames();
    const std::lock_guard<std::mutex> guard(m_identityLock);
    if (sameLayout && handle.identity()) {
        if (handle.identity() == m_identity)
            return true;
        // Another file at the path, or this one written again: a save that kept the audio.
        if (handle.shape() == m_shape) {
            // Adopting the new identity lets the next handle on the saved file match at once,
            // without comparing shapes.
            m_identity = handle.identity();
            m_refused.reset();
            return true;
        }
    }
    // For a handle without an identity this stores none, so stillRefused answers false and the
    // next read tries opening again.
    m_refused = handle.identity();
    return false;
}

bool CCAFileData::stillRefused()
{
    // Copied out under the lock, so the file system is asked about the path without holding it.
    std::optional<rurize::FileIdentity> refused;
    {
        const std::lock_guard<std::mutex> guard(m_identityLock);
        refused = m_refused;
    }
    return refused && rurize::FileIdentity::ofPath(fileSystemPathOf(getURL())) == refused;
}

std::size_t CCAFileData::handleCount()
{
    // Counts claimed and free handles alike; the result is 0 after closeIfIdle has emptied the
    // list.
    m_handleLock->lockRead();
    const std::size_t count = m_handles.size();
    m_handleLock->unlockRead();
    return count;
}

} // namespace loop
