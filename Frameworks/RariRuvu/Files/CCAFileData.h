#pragma once
// loop::CCAFileData: the data source of a file the extended audio file service decodes
// (compressed or not), delivering 32-bit native float, interleaved, at the file's rate and
// channel count. Each reading thread decodes through a handle of its own, so decoding threads
// never share a seek position: one is opened at construction, more when more threads read. The
// handles close while the file is idle among the process's least recently used files
// (COpenFilePool), and the next read opens one again. A handle opened later decodes only the
// file first read, or one a save put in its place with the same audio (the same format, length
// and encoded size); finding another file there, reads deliver nothing.

#include "CMutex.h"
#include "COpenFilePool.h"
#include "CRWLock.h"
#include "FileIdentity.h"
#include "IFileData.h"

#include <AudioToolbox/ExtendedAudioFile.h>

#include <mutex>
#include <optional>
#include <vector>

namespace loop
{

class CSampleCache;

// One decoding handle of a CCAFileData; once a thread has read through it, it serves that
// thread only. Its mutex serialises reads through it.
class CCAFileThreadData : public rurize::CSharedObject
{
public:
    explicit CCAFileThreadData(const CURLRef& url);
    // Reports a failed disposal on standard error: a destructor cannot raise it.
    ~CCAFileThreadData() noexcept(false) override;

    // Frames the decoder delivers from startFrame into buffer, which holds bufferBytes; raises
    // "Could not seek." or "Could not read audio data.". Hold the mutex.
    std::int64_t read(std::int64_t startFrame, UInt32 frameCount, void* buffer, std::uint64_t bufferBytes);

    CPThreadID userThread; // set once, under the data source's claim lock
    rurize::CMutexRef mutex;
    const AudioStreamBasicDescription& clientFormat() const { return m_clientFormat; }
    std::int64_t lengthInFrames() const { return m_lengthInFrames; }
    const StoredAudioShape& shape() const { return m_shape; }
    // The file opened; none when the path named another file, or changed, during the open.
    const std::optional<rurize::FileIdentity>& identity() const { return m_identity; }

private:
    CURLRef m_url;
    ExtAudioFileRef m_file = nullptr;
    AudioStreamBasicDescription m_clientFormat {};
    std::int64_t m_lengthInFrames = 0;
    StoredAudioShape m_shape;
    std::optional<rurize::FileIdentity> m_identity;
};

using CCAFileThreadDataRef = rurize::CSharedObjectRef<CCAFileThreadData>;

class CCAFileData : public IFileData, private COpenFilePool::Member
{
public:
    explicit CCAFileData(const CURLRef& url);
    ~CCAFileData() noexcept(false) override;

    IFileContextRef createContext(std::uint32_t kind) override;
    // Through the sample cache; a read that may not wait gets only cached frames.
    std::int64_t readFrames(
        std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait) override;
    void prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline) override;
    // Decodes through the calling thread's handle (claiming a free one, or opening one more).
    std::int64_t readUncached(std::int64_t startFrame, std::int64_t frameCount, void* buffer) override;
    bool hasThreadHandles() override { return true; }

    std::size_t handleCount();

private:
    bool closeIfIdle() noexcept override;
    // Whether a handle opened after the first decodes this source's audio, in its format.
    bool decodesThisAudio(const CCAFileThreadData& handle);
    // Whether the path still names the file a handle was last refused for.
    bool stillRefused();

    CSampleCache* m_sampleCache;
    CRWLockRef m_handleLock;
    std::vector<CCAFileThreadDataRef> m_handles; // in creation order
    std::mutex m_claimLock; // held while a handle is chosen and claimed, never during a read

    std::mutex m_identityLock; // guards the three below
    std::optional<rurize::FileIdentity> m_identity; // the file the handles decode
    StoredAudioShape m_shape; // of the audio first read
    std::optional<rurize::FileIdentity> m_refused; // the last file found with other audio
};

} // namespace loop
