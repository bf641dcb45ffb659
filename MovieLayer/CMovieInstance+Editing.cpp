// Track copies, sections and flattening of a movie instance.

#include "CMovieInstance.h"
#include "StatusErrors.h"

#include "CException.h"
#include "CHandle.h"
#include "CIOStreamDataHandler.h"
#include "MovieToolbox.h"

#include <CoreFoundation/FileReplacement.h>
#include <QuickTime/MovieEditing.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace rurize
{

namespace
{

// Statuses are 16-bit: sign-extended into the exception's error.
SInt32 status16(OSErr status)
{
    return SInt32(SInt16(status));
}

// Every branch gives a nonzero status, even for an error of 0 or one not listed, so the result
// cannot pass for noErr. A read-only volume (EROFS), for instance, is reported as -54, the same as
// a refused permission.
OSErr errnoStatus(int error)
{
    switch (error) {
    case ENOENT:
        return fnfErr;
    case EACCES:
    case EPERM:
    case EROFS:
        return OSErr(-54); // permission
    case ENOSPC:
        return OSErr(-34); // disk full
    default:
        return ioErr;
    }
}

} // namespace

// The copy is built from the outside in: an empty track with the source's dimensions, then its
// settings, then a media of the same type, and last the segment. srcIn and srcOut count in the
// time scale of the source's movie, dstIn in that of m_movie, which owns the returned track.
Track CMovieInstance::copyTrack(Track srcTrack, Handle dataRef, OSType dataRefType, TimeValue srcIn,
    TimeValue srcOut, TimeValue dstIn, bool editMedia)
{
    Fixed width = 0, height = 0;
    GetTrackDimensions(srcTrack, &width, &height);
    Track destTrack = NewMovieTrack(m_movie, width, height, 256);
    if (!destTrack)
        raiseNullPointer("destTrack");
    OSErr status = CopyTrackSettings(srcTrack, destTrack);
    if (status != noErr)
        raiseFormattedStatus(status16(status), "CopyTrackSettings failed - status: %d", int(status));
    Media sourceMedia = GetTrackMedia(srcTrack);
    if (!sourceMedia)
        raiseNullPointer("sourceMedia");
    // The new media takes the source media's scale, so sample durations carry over without being
    // rescaled.
    const TimeScale scale = GetMediaTimeScale(sourceMedia);
    OSType mediaType = 0;
    GetMediaHandlerDescription(sourceMedia, &mediaType, nullptr, nullptr);
    Media destMedia = NewTrackMedia(destTrack, mediaType, scale, dataRef, dataRefType);
    if (!destMedia)
        raiseNullPointer("destMedia");
    // -1 stands for the end of the source track in movie time. With an offset of 100 and a
    // duration of 500, srcOut becomes 600, and a srcIn of 100 then inserts 500 units.
    if (srcOut == -1)
        srcOut = GetTrackOffset(srcTrack) + GetTrackDuration(srcTrack);
    // Inside an edit session InsertTrackSegment copies the sample data into destMedia's own
    // storage. Without one the new track only refers to the data where the source keeps it.
    if (editMedia) {
        status = BeginMediaEdits(destMedia);
        if (status != noErr)
            raiseFormattedStatus(status16(status), "BeginMediaEdits failed: %d", int(status));
    }
    status = InsertTrackSegment(srcTrack, destTrack, srcIn, srcOut - srcIn, dstIn);
    if (status != noErr)
        raiseFormattedStatus(status16(status), "InsertTrackSegment failed: %d", int(status));
    if (editMedia) {
        status = EndMediaEdits(destMedia);
        if (status != noErr)
            CParamException(status16(status), "error: ").raise();
    }
    return destTrack;
}

void CMovieInstance::flattenToFile(const CURLRef& file, SInt32 flattenFlags)
{
    if (!file)
        CSharedObjectRefBase::throwNullReference();
    const CStringRef path = file->getPath(CURL::kPOSIXPathStyle);
    if (!path)
        raiseNullPointer("path");
    startMovieLayer();
    // The new file is written unnamed beside the target and takes its name only when the whole
    // movie is in it: a failed flatten leaves the old file whole.
    filereplace::Replacement replacement(path->getCString());
    if (replacement.error() != 0) {
        const OSErr status = errnoStatus(replacement.error());
        raiseFormattedStatus(status16(status), "FlattenMovieDataToDataRef, status=%d\n", int(status));
    }
    // The helper's file may have no name: the stream handler reaches it through its descriptor.
    const std::string descriptorPath = "/proc/self/fd/" + std::to_string(replacement.fd());
    // The data reference holds the path as a C string, so its size includes the terminating zero.
    const CHandleRef dataRef(new CHandle(Size(descriptorPath.size() + 1)));
    std::memcpy(*dataRef->getHandle(), descriptorPath.c_str(), descriptorPath.size() + 1);
    // The toolbox hands back a movie opened on the new file. Only the file is wanted, so that
    // movie is disposed of at once; success is judged by the two status calls, not by this result.
    Movie returned = FlattenMovieDataToDataRef(m_movie, flattenFlags, dataRef->getHandle(), 'cios', 'TVOD',
        -1, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile);
    if (returned)
        DisposeMovie(returned);
    OSErr status = GetMoviesError();
    if (status == noErr)
        status = OSErr(GetMovieStatus(m_movie, nullptr));
    if (status != noErr)
        raiseFormattedStatus(status16(status), "FlattenMovieDataToDataRef, status=%d\n", int(status));
    // Reached only when both the toolbox and the movie report noErr. The outcome carries an errno,
    // hence the mapping before it is raised.
    const filereplace::Outcome outcome = replacement.commit();
    if (!outcome.saved()) {
        status = errnoStatus(outcome.error);
        raiseFormattedStatus(status16(status), "FlattenMovieDataToDataRef, status=%d\n", int(status));
    }
    try {
        setFileTypeAndCreator(*file, 'MooV', 0);
    } catch (const CException&) {
        // The Finder codes are a courtesy; the movie is saved.
    }
}

// The section is cut through the movie's own selection, which is saved first and put back
// afterwards, so the caller finds the selection as it was.
CMovieInstanceRef CMovieInstance::copySection(const CTimeCode& start, const CTimeCode& duration)
{
    if (start.m_rate.isUnknown() || duration.m_rate.isUnknown())
        CParamException("bad frame rate").raise();
    TimeValue savedTime = 0, savedDuration = 0;
    GetMovieSelection(m_movie, &savedTime, &savedDuration);
    const TimeScale scale = GetMovieTimeScale(m_movie);
    // Fractions of a time unit are dropped: at scale 600, 2.5 seconds is 1500, and 1.001 seconds
    // (600.6) is 600.
    SetMovieSelection(m_movie, TimeValue(std::trunc(double(scale) * start.getSeconds())),
        TimeValue(std::trunc(duration.getSeconds() * double(scale))));
    Movie copy = CopyMovieSelection(m_movie);
    SetMovieSelection(m_movie, savedTime, savedDuration);
    CMovieInstanceRef section(new CMovieInstance(copy, false));
    // The selection copy brings the media over; settings and user data are transferred separately,
    // with 'rplc' replacing what the copy already has.
    CopyMovieSettings(m_movie, copy);
    CopyMovieUserData(m_movie, copy, 'rplc');
    return section;
}

} // namespace rurize
