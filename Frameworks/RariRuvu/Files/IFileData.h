#pragma once
// loop::IFileData: the source of one file's sample frames, from which readers make their own
// reading contexts. Data sources are made by the file factory; the offline one stands in for
// missing media. One thread at a time, except where a source says otherwise.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"
#include "IFileContext.h"

#include <cstdint>
#include <pthread.h>

namespace loop
{

// A thread ID that may not have been set yet.
struct CPThreadID {
    pthread_t thread {};
    bool valid = false;
};

class IFileData : public rurize::CSharedObject
{
public:
    enum ContextKind : std::uint32_t {
        kConvertingContext = 0, // 32-bit native float, interleaved, the data's rate and channels
        kMemoryContext = 1 // the whole audio held in memory as such floats
    };

    // url: empty for the offline source.
    explicit IFileData(const CURLRef& url);
    ~IFileData() noexcept(false) override;

    virtual IFileContextRef createContext(std::uint32_t kind) = 0;
    // At the data's own sample rate.
    virtual std::int64_t lengthInFrames() = 0;
    // Frames in the data's own format from startFrame into destination; answers the frames read.
    // Without blocking a read may answer fewer frames than are there (they are not cached yet).
    virtual std::int64_t readFrames(
        std::int64_t startFrame, std::uint32_t frameCount, void* destination, bool blocking)
        = 0;
    // Asks for frames to be made ready before deadline (host time; 0: none).
    virtual void prefetch(
        std::int64_t startFrame, std::uint32_t frameCount, std::uint32_t flags, std::uint64_t deadline)
        = 0;

    // Whether each reading thread needs state of its own; no for every source but the converting
    // Core Audio one.
    virtual bool needsThreadData() { return false; }
    // Records the calling thread as the source's owner.
    virtual void claimOwnerThread();
    virtual CPThreadID ownerThread() const { return m_ownerThread; }

    const CURLRef& fileURL() const { return m_fileURL; }

private:
    CURLRef m_fileURL;
    CPThreadID m_ownerThread;
};

using IFileDataRef = rurize::CSharedObjectRef<IFileData>;

} // namespace loop
