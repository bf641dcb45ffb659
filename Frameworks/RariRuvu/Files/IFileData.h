#pragma once
// loop::IFileData: the source of one file's sample frames, from which readers make their own
// reading contexts. Data sources are made by the file factory; the offline one stands in for
// missing media. Reads may come from any thread unless a kind says otherwise; frames are those
// of the stream description getFormat answers, at the data's own rate.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"
#include "IFileContext.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>
#include <pthread.h>

namespace loop
{

// A thread ID that may not have been set yet.
struct CPThreadID {
    virtual ~CPThreadID() = default;
    pthread_t thread {};
    bool valid = false;
};

class IFileData : public rurize::CSharedObject
{
public:
    enum ContextKind : std::uint32_t {
        kConvertingContext = 0, // converts on the fly from the data source
        kMemoryContext = 1 // the whole audio decoded into memory once
    };
    // Flags handed to the caches.
    enum : std::uint32_t {
        kReadNoWait = 1, // reads: render thread, missing frames are silence
        kPrefetchNow = 2, // prefetches: fill on the calling thread instead of queueing
    };

    // url: empty for the offline source.
    explicit IFileData(const CURLRef& url);
    ~IFileData() noexcept(false) override;

    // kMemoryContext gives a memory context, any other kind a converting one.
    virtual IFileContextRef createContext(std::uint32_t kind) = 0;
    // Frames from startFrame into buffer: -1 for a negative start or count, 0 at or past the end,
    // fewer frames at the end. wait is false on the render thread: what is not cached yet is not
    // delivered.
    virtual std::int64_t readFrames(std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
        = 0;
    // Asks for frames to be made ready before deadline (host time; 0: none).
    virtual void prefetch(
        std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
        = 0;
    // The decoding read that fills the sample cache; raises "This method should not be called."
    // for kinds that are not decoded.
    virtual std::int64_t readUncached(std::int64_t startFrame, std::int64_t frameCount, void* buffer);

    // Edited data (audio that changes while it is read) answers true, and counts its changes.
    virtual bool isEdited() const { return false; }
    virtual std::uint32_t changeCount() const { return 0; }

    // Whether each reading thread gets a decoding handle of its own.
    virtual bool hasThreadHandles() { return false; }
    // Records the calling thread as the source's owner.
    virtual void claimForCurrentThread();
    virtual CPThreadID ownerThread() const { return m_ownerThread; }

    std::int64_t lengthInFrames() const { return m_lengthInFrames; }
    void setLengthInFrames(std::int64_t frames) { m_lengthInFrames = frames; }
    void getFormat(AudioStreamBasicDescription& out) const { out = m_format; }
    const AudioStreamBasicDescription& format() const { return m_format; }
    // Also makes sure the converting cache exists, before any reader needs it.
    void setFormat(const AudioStreamBasicDescription& format);
    double sampleRate() const { return m_format.mSampleRate; }
    CURLRef getURL() const { return m_fileURL; }

private:
    CURLRef m_fileURL;
    std::int64_t m_lengthInFrames = 0;
    AudioStreamBasicDescription m_format {};
    CPThreadID m_ownerThread;
};

using IFileDataRef = rurize::CSharedObjectRef<IFileData>;

} // namespace loop
