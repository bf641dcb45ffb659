#pragma once
// loop::CCAFileData: the data source of a file the extended audio file service decodes
// (compressed or not), delivering 32-bit native float, interleaved, at the file's rate and
// channel count. Each reading thread decodes through a handle of its own, so decoding threads
// never share a seek position: one is opened at construction, more when more threads read. The
// handles close while the file is idle among the process's least recently used files
// (COpenFilePool), and the next read opens one again.

#include "CMutex.h"
#include "COpenFilePool.h"
#include "CRWLock.h"
#include "IFileData.h"

#include <AudioToolbox/ExtendedAudioFile.h>

#include <mutex>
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

    // Frames the decoder delivers from startFrame; raises "Could not seek." or "Could not read
    // audio data.". Hold the mutex.
    std::int64_t read(std::int64_t startFrame, UInt32 frameCount, void* buffer);

    CPThreadID userThread; // set once, under the data source's claim lock
    rurize::CMutexRef mutex;
    const AudioStreamBasicDescription& clientFormat() const { return m_clientFormat; }
    std::int64_t lengthInFrames() const { return m_lengthInFrames; }

private:
    CURLRef m_url;
    ExtAudioFileRef m_file = nullptr;
    AudioStreamBasicDescription m_clientFormat {};
    std::int64_t m_lengthInFrames = 0;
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

    CSampleCache* m_sampleCache;
    CRWLockRef m_handleLock;
    std::vector<CCAFileThreadDataRef> m_handles; // in creation order
    std::mutex m_claimLock; // held while a handle is chosen and claimed, never during a read
};

} // namespace loop
