/*
 * Presents an original file with edits applied, as an ordered map of containers that each cover a
 * range of frames and read them from a segment. Reads and prefetches look up the first container
 * by its end frame and walk on from there under the map's read lock. A client edits a copy:
 * copySegmentMap hands one out, replaceSegments changes it without locking, and setSegmentMap
 * swaps it in under the write lock. Installing a map updates the length, drops this data's cached
 * samples and raises the change count.
 */
#include "CEditedFileData.h"

#include "CAutoRWLock.h"
#include "CException.h"
#include "CFileContext.h"
#include "CFileSegment.h"
#include "CMemoryFileContext.h"
#include "COriginalFileSegment.h"
#include "CSRSampleCache.h"
#include "MixerAPI.h"

#include <algorithm>

namespace loop
{

namespace
{

std::int64_t mapEnd(const SegmentMap& map)
{
    return map.empty() ? 0 : map.back()->endFrame();
}

} // namespace

CEditedFileData::CEditedFileData(const IFileDataRef& original)
    : IFileData(original ? original->getURL() : CURLRef())
    , m_original(original)
    , m_mapLock(new CRWLock())
    , m_link(std::make_shared<SegmentParentLink>())
{
    if (!m_original)
        rurize::CNullPointerException("Error: original data is null!").raise();
    // Segments are given this shared link rather than the data's own address, so the destructor
    // can cut them all off at once by clearing parent.
    m_link->parent = this;
    AudioStreamBasicDescription originalFormat {};
    m_original->getFormat(originalFormat);
    QZStreamFormatBuildDescription(originalFormat.mChannelsPerFrame, originalFormat.mSampleRate,
        kQZSamplesAreFloat, false, true, 32, &m_editedFormat);
    setFormat(m_editedFormat);
    resetSegmentMap();
}

CEditedFileData::~CEditedFileData() noexcept(false)
{
    // Segments that outlive this data (in a client's copy of the map) no longer reach it.
    {
        std::lock_guard<std::mutex> hold(m_link->mutex);
        m_link->parent = nullptr;
    }
    CSRSampleCache::instance()->forgetFile(this);
}

IFileContextRef CEditedFileData::createContext(std::uint32_t kind)
{
    if (kind == kMemoryContext)
        return IFileContextRef(new CMemoryFileContext(IFileDataRef(this)));
    return IFileContextRef(new CFileContext(IFileDataRef(this)));
}

std::int64_t CEditedFileData::readFrames(
    std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    const std::int64_t bytesPerFrame = m_editedFormat.mBytesPerFrame;
    const CAutoRWLock hold(m_mapLock, wait ? CAutoRWLock::kRead : CAutoRWLock::kTryRead);
    // Without wait, a writer holding the map makes the read answer 0 frames at once instead of
    // blocking the caller.
    if (hold.heldMode() == 0)
        return 0;
    std::size_t at = findSegmentContainer(m_map, startFrame);
    if (frameCount == 0 || at == m_map.size())
        return 0;
    auto* into = static_cast<char*>(buffer);
    std::int64_t total = 0;
    for (; at < m_map.size() && frameCount > 0; ++at) {
        CSegmentContainer& container = *m_map[at];
        // Clipped to the container's end: with containers ending at 100 and 300, a read of 50
        // frames from 80 takes 20 from the first and 30 from the second.
        const std::int64_t n = std::min(frameCount, container.endFrame() - startFrame);
        const std::int64_t got = container.readFrames(startFrame, n, into, wait);
        if (got < 0)
            return 0;
        total += got;
        frameCount -= got;
        startFrame += got;
        into += got * bytesPerFrame;
        // After a short read startFrame is still inside this container, so going on would ask the
        // next one for frames before its start.
        if (got < n)
            break;
    }
    return total;
}

void CEditedFileData::prefetch(
    std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    // Waits for the lock whatever the flags, unlike readFrames, which can be told not to.
    const CAutoRWLock hold(m_mapLock, CAutoRWLock::kRead);
    std::size_t at = findSegmentContainer(m_map, startFrame);
    for (; frameCount > 0 && at < m_map.size(); ++at) {
        CSegmentContainer& container = *m_map[at];
        const std::int64_t n = std::min(frameCount, container.endFrame() - startFrame);
        container.prefetch(startFrame, n, flags, deadline);
        frameCount -= n;
        startFrame += n;
    }
}

std::int64_t CEditedFileData::readUncached(std::int64_t, std::int64_t, void*)
{
    rurize::CParamException("This method should not be called.").raise();
    return 0;
}

// Searches this data's own map without taking the lock; the index means something only while the
// map stays unchanged.
std::size_t CEditedFileData::findSegmentContainer(std::int64_t frame) const
{
    return findSegmentContainer(m_map, frame);
}

void CEditedFileData::copySegmentMap(SegmentMap* map) const
{
    if (!map)
        rurize::CParamException("CEditedFileData::copySegmentMap handed a NULL map ptr.").raise();
    const CAutoRWLock hold(m_mapLock, CAutoRWLock::kRead);
    copySegmentContainers(*map, m_map);
}

void CEditedFileData::setSegmentMap(const SegmentMap* map)
{
    // The new map is made, and the one replaced goes, outside the lock readers wait on.
    SegmentMap copies = map ? SegmentMap() : originalMap();
    if (map)
        copySegmentContainers(copies, *map);
    // Declared after copies, so it is destroyed first: the old map, which the swap leaves in
    // copies, is released once the lock is free.
    const CAutoRWLock hold(m_mapLock, CAutoRWLock::kWrite);
    m_map.swap(copies);
    if (!map)
        m_changeCount.fetch_add(1, std::memory_order_acq_rel); // a reset counts once more
    segmentMapChanged();
}

void CEditedFileData::updateSegmentContexts(double& sampleRate)
{
    const CAutoRWLock hold(m_mapLock, CAutoRWLock::kRead);
    // Containers without a segment, or with one of another type, fail the cast and are passed
    // over.
    for (const CSegmentContainerRef& container : m_map)
        if (auto* original = dynamic_cast<COriginalFileSegment*>(container->segment().get()))
            original->updateContexts(sampleRate);
}

std::int64_t CEditedFileData::lastAudibleFrame(CSegmentContainer& container, std::int64_t fromFrame)
{
    return container.segment() ? container.segment()->lastAudibleFrame(container, fromFrame) : 0;
}

// Finds the first container that ends after frame, which needs the map sorted by end frame. With
// ends at 100 and 300, frame 99 gives 0, frame 100 gives 1, and 300 or more gives 2, the map's
// size.
std::size_t CEditedFileData::findSegmentContainer(const SegmentMap& map, std::int64_t frame)
{
    const auto found = std::upper_bound(map.begin(), map.end(), frame,
        [](std::int64_t f, const CSegmentContainerRef& c) { return f < c->endFrame(); });
    return std::size_t(found - map.begin());
}

// Makes frame a container boundary and returns the index of the container that starts there, or
// the map's size at or past the end. Splitting 0 to 100 at 30 puts a 30-frame copy in front and
// trims the existing container to 70 frames from 30. That container is changed in place, so the
// map must not be one that readers are using.
std::size_t CEditedFileData::splitSegmentMap(SegmentMap& map, std::int64_t frame)
{
    const std::size_t at = findSegmentContainer(map, frame);
    if (at == map.size())
        return at;
    CSegmentContainerRef c = map[at];
    const std::int64_t offset = frame - c->startFrame();
    const std::int64_t rest = c->endFrame() - frame;
    if (offset <= 0)
        return at;
    CSegmentContainerRef a(new CSegmentContainer(*c));
    a->changeLength(-rest);
    c->changeLength(-offset);
    c->offsetStartFrame(offset);
    map.insert(map.begin() + std::ptrdiff_t(at), a);
    return at + 1;
}

// Puts container at its own start frame in place of replacedLength frames and moves what follows
// by the difference. A replacedLength of 0 inserts, an empty container only deletes, and a start
// at the map's end appends. In a map of 100 frames, 50 frames at 20 replacing 30 cut out 20 to 50,
// and the rest moves from 50 to 70.
void CEditedFileData::replaceSegments(
    SegmentMap& map, const CSegmentContainerRef& container, std::int64_t replacedLength)
{
    if (!container)
        rurize::CNullPointerException("Error: container is null!").raise();
    const std::int64_t start = container->startFrame();
    if (start < 0 || replacedLength < 0 || start > mapEnd(map))
        rurize::CParamException("CEditedFileData::replaceSegments start %lld is beyond the map's end %lld",
            static_cast<long long>(start), static_cast<long long>(mapEnd(map)))
            .raise();
    const std::size_t from = splitSegmentMap(map, start);
    // Never cuts before start, so the index in from stays valid.
    const std::size_t to = splitSegmentMap(map, start + replacedLength);
    map.erase(map.begin() + std::ptrdiff_t(from), map.begin() + std::ptrdiff_t(to));
    const std::int64_t delta = container->length() - replacedLength;
    if (delta != 0)
        for (std::size_t i = from; i < map.size(); ++i) {
            // Start and frame offset move together here because the frames change place;
            // splitSegmentMap moves the start alone, as its frames stay where they were. This
            // comes before the insertion, or the new container would be shifted too.
            map[i]->offsetStartFrame(delta);
            map[i]->offsetFrameOffset(delta);
        }
    if (container->length() > 0)
        map.insert(map.begin() + std::ptrdiff_t(from), container);
    if (const CFileSegmentRef& segment = container->segment())
        segment->notifyParentOfChange();
}

void CEditedFileData::copySegmentContainers(SegmentMap& destination, const SegmentMap& source)
{
    // Built aside and swapped in at the end, so an exception while copying leaves destination as
    // it was, and source may be the same map.
    SegmentMap copies;
    copies.reserve(source.size());
    for (const CSegmentContainerRef& container : source)
        copies.push_back(CSegmentContainerRef(new CSegmentContainer(*container)));
    destination.swap(copies);
}

SegmentMap CEditedFileData::originalMap() const
{
    const CFileSegmentRef segment(new COriginalFileSegment(m_link, m_original));
    return { CSegmentContainerRef(new CSegmentContainer(segment, 0, m_original->lengthInFrames())) };
}

// Takes no lock itself and, unlike segmentMapChanged, leaves the sample cache alone.
void CEditedFileData::resetSegmentMap()
{
    m_map = originalMap();
    setLengthInFrames(m_original->lengthInFrames());
    m_changeCount.fetch_add(1, std::memory_order_acq_rel);
}

void CEditedFileData::segmentMapChanged()
{
    setLengthInFrames(mapEnd(m_map));
    CSRSampleCache::instance()->forgetFile(this);
    // Raised last, so a reader that sees the new count through an acquiring load also sees the new
    // length and map.
    m_changeCount.fetch_add(1, std::memory_order_acq_rel);
}

void CEditedFileData::noteSegmentChange()
{
    // The map changed is a client's, not this data's: its length stays; readers reload.
    CSRSampleCache::instance()->forgetFile(this);
    m_changeCount.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace loop
