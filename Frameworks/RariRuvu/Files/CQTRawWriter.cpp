/*
 * Writes PCM over the existing sample runs of a sound media through the movie's data handler, then
 * hands whatever is left to the base class to append. The constructor opens the handler for
 * writing and begins media edits; m_ready is set after the last step, and write refuses without
 * it. m_samplesWritten is the cursor both phases advance, and the destructor uses it as the length
 * of the segment that replaces the track's old one.
 */
#include "CQTRawWriter.h"

#include <CoreServices/MacMemory.h>

#include <cstring>

namespace loop
{

// The NoTrack base leaves m_track null, so the base destructor skips its own edit session and
// insertion; the destructor here does both from m_media.
CQTRawWriter::CQTRawWriter(Movie movie, const AudioStreamBasicDescription& trackFormat, Media media,
    const rurize::CSharedObjectRef<rurize::CSharedObject>& keep)
    : CQTWriter(movie, trackFormat, media, NoTrack {})
    , m_keptReference(keep)
{
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    if (!media || GetMovieDefaultDataRef(movie, &dataRef, &dataRefType) != noErr || !dataRef)
        return;
    OSErr status = OSErr(OpenADefaultComponent(dataHandlerComponentType, dataRefType, &m_dataHandler));
    if (status == noErr)
        status = OSErr(DataHSetDataRef(m_dataHandler, dataRef));
    DisposeHandle(dataRef);
    if (status != noErr || DataHOpenForWrite(m_dataHandler) != noErr)
        return;
    // Set before BeginMediaEdits, so that a failure there still gets the handler closed by the
    // destructor.
    m_openForWrite = true;
    if (BeginMediaEdits(media) != noErr)
        return;
    setVirtualFormat(nativeFormat());
    m_ready = true;
}

CQTRawWriter::~CQTRawWriter() noexcept(false)
{
    if (m_ready) {
        EndMediaEdits(m_media);
        // With nothing written the track keeps its old segment.
        if (m_samplesWritten > 0) {
            Track track = GetMediaTrack(m_media);
            DeleteTrackSegment(track, GetTrackOffset(track), GetTrackDuration(track));
            InsertMediaIntoTrack(track, 0, 0, TimeValue(m_samplesWritten), 0x10000);
            SetTrackEnabled(track, true);
        }
    }
    if (m_dataHandler) {
        if (m_openForWrite)
            DataHCloseForWrite(m_dataHandler);
        CloseComponent(m_dataHandler);
    }
    m_keptReference.reset();
}

std::uint32_t CQTRawWriter::write(std::int64_t, std::int64_t frameCount, const void* data)
{
    if (frameCount < 0 || frameCount >= std::int64_t(kFileWriteFailed) || !m_ready)
        return kFileWriteFailed;
    if (frameCount == 0)
        return 0;
    if (!data)
        return kFileWriteFailed;
    const auto* bytes = static_cast<const UInt8*>(converted(frameCount, data));
    const UInt32 bytesPerFrame = m_trackFormat.mBytesPerFrame;
    std::int64_t remaining = frameCount;
    std::uint32_t written = 0;
    wide fileSize {};
    const bool haveSize = DataHGetFileSize64(m_dataHandler, &fileSize) == noErr;
    const SInt64 fileBytes = SInt64(UInt64(UInt32(fileSize.hi)) << 32 | fileSize.lo);
    // In place while the track's own samples go on; each run is checked against what the file
    // holds before anything is written over.
    while (remaining > 0 && haveSize && bytesPerFrame > 0) {
        long offset = -1, size = 0, count = 0, descriptionIndex = 0;
        TimeValue start = 0, duration = 0;
        if (GetMediaSampleReference(m_media, &offset, &size, TimeValue(m_samplesWritten), &start, &duration,
                nullptr, &descriptionIndex, long(remaining), &count, nullptr)
            != noErr)
            break;
        // A run is overwritten only if it starts at the cursor, has one time unit per frame and
        // ends inside the file. With 4 bytes per frame, 1000 frames must report a size of 4000. A
        // run that fails leaves the loop, and the remaining frames are appended.
        if (start != TimeValue(m_samplesWritten) || duration != 1 || count <= 0 || offset < 0
            || SInt64(size) != SInt64(count) * bytesPerFrame || SInt64(offset) + size > fileBytes)
            break;
        wide at { UInt32(UInt64(offset)), SInt32(UInt64(offset) >> 32) };
        if (DataHWrite64(
                m_dataHandler, reinterpret_cast<Ptr>(const_cast<UInt8*>(bytes)), &at, size, nullptr, 0)
            != noErr)
            return kFileWriteFailed;
        m_samplesWritten += UInt32(count);
        written += std::uint32_t(count);
        remaining -= count;
        bytes += size;
    }
    if (remaining > 0) {
        // Appended frames reuse the media's first sample description, fetched once; the base
        // destructor disposes of the handle.
        if (!m_sampleDescription) {
            Handle first = NewHandle(0);
            GetMediaSampleDescription(m_media, 1, first);
            if (GetMoviesError() != noErr || GetHandleSize(first) == 0) {
                DisposeHandle(first);
                return kFileWriteFailed;
            }
            m_sampleDescription = reinterpret_cast<SoundDescriptionHandle>(first);
        }
        if (!appendSamples(remaining, bytes))
            return kFileWriteFailed;
        m_samplesWritten += UInt32(remaining);
        written += std::uint32_t(remaining);
    }
    return written;
}

} // namespace loop
