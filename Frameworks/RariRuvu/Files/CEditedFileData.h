#pragma once
// loop::CEditedFileData: a non-destructive edit of one audio file. Its frames are stored nowhere:
// a segment map places ranges of segments (the original file's frames) one after another, and
// reads go through it container by container. A new one holds one container over the whole
// original, so it reads like the original converted to 32-bit float.
//
// Threads: readFrames, prefetch, copySegmentMap and updateSegmentContexts take the map's read
// lock (a read that must not wait only tries it and answers 0); setSegmentMap takes the write
// lock. The class-wide map operations take no lock: they work on a map no reader sees.

#include "CRWLock.h"
#include "CSegmentContainer.h"
#include "CString.h"
#include "IFileData.h"

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <memory>

class CTimeCode;

namespace loop
{

struct SegmentParentLink;

class CEditedFileData : public IFileData
{
public:
    explicit CEditedFileData(const IFileDataRef& original);
    ~CEditedFileData() noexcept(false) override;

    IFileContextRef createContext(std::uint32_t kind) override;
    std::int64_t readFrames(
        std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait) override;
    void prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline) override;
    // Raises CParamException "This method should not be called.".
    std::int64_t readUncached(std::int64_t startFrame, std::int64_t frameCount, void* buffer) override;
    bool isEdited() const override { return true; }
    // One more at every change of the map; any thread.
    std::uint32_t changeCount() const override { return m_changeCount.load(std::memory_order_acquire); }

    IFileDataRef originalData() const { return m_original; }
    void setAttachment(const rurize::CSharedObjectRef<rurize::CSharedObject>& object)
    {
        m_attachment = object;
    }
    rurize::CSharedObjectRef<rurize::CSharedObject> attachment() const { return m_attachment; }

    // The position in this data's map of the container holding frame; the end when none does.
    // Takes no lock.
    std::size_t findSegmentContainer(std::int64_t frame) const;
    // The caller's map becomes new containers copied from this data's (sharing the segments).
    void copySegmentMap(SegmentMap* map) const;
    // Installs copies of the map's containers (null: one container over the whole original
    // again), so that editing the caller's map later changes nothing readers see.
    void setSegmentMap(const SegmentMap* map);
    // Makes the segments deliver their frames at sampleRate.
    void updateSegmentContexts(double& sampleRate);
    // Frames from the container's fromFrame to its last frame above -96 dB.
    static std::int64_t lastAudibleFrame(CSegmentContainer& container, std::int64_t fromFrame);

    static std::size_t findSegmentContainer(const SegmentMap& map, std::int64_t frame);
    // Splits the container holding frame so that one starts there; answers its position.
    static std::size_t splitSegmentMap(SegmentMap& map, std::int64_t frame);
    // Puts the container in place of the replacedLength frames at its start frame (length 0
    // inserts; a container of length 0 deletes) and moves the containers after it. A start past
    // the map's end, which would leave a gap, raises CParamException and changes nothing.
    static void replaceSegments(
        SegmentMap& map, const CSegmentContainerRef& container, std::int64_t replacedLength);
    static void copySegmentContainers(SegmentMap& destination, const SegmentMap& source);

    // Writes the map as a movie file at outputURL, replacing a file that is there: one sound track
    // whose edits follow the containers, each either a reference to its source file's samples or
    // its audio decoded to 32-bit float (see the file's comments). With startTimecode, a timecode track
    // of one sample names the start (and timecodeSourceName its reel). A soundMovieURL whose first
    // enabled sound track copies without error stands for the whole map. 0 on success, -1 for an
    // empty map (nothing is made) or an unexpected failure, else the movie toolbox's first error.
    // Takes no lock: the caller keeps the map from changing meanwhile.
    std::int32_t writeReferenceMovie(CFURLRef outputURL, const rurize::CStringRef& timecodeSourceName,
        const CTimeCode* startTimecode, CFURLRef soundMovieURL);

    // A diagnostic entry point for a debugger; it prints and changes nothing.
    void dumpSegmentMap() const { }

    // A map holding this data's segments was changed: one more change. Any thread, no lock.
    void noteSegmentChange();

private:
    friend struct EditedFileDataTestPeer; // holds the map lock in tests
    SegmentMap originalMap() const;
    void resetSegmentMap();
    void segmentMapChanged();

    std::atomic<std::uint32_t> m_changeCount { 0 };
    SegmentMap m_map;
    IFileDataRef m_original;
    AudioStreamBasicDescription m_editedFormat {};
    mutable CRWLockRef m_mapLock;
    rurize::CSharedObjectRef<rurize::CSharedObject> m_attachment;
    std::shared_ptr<SegmentParentLink> m_link;
};

using CEditedFileDataRef = rurize::CSharedObjectRef<CEditedFileData>;

} // namespace loop
