/*
 * Owns or borrows one QuickTime movie and answers questions about its tracks through Movie Toolbox
 * calls. The URL constructor tries NewMovieFromProperties first and, unless the open was cancelled
 * or a data reference stayed unresolved, falls back to openFile, which the FSSpec constructor uses
 * directly. The queries test m_movie before they use it, so a null movie yields a default answer;
 * the private audioTrack leaves that test to its callers. Track indexes start at 1, and a null
 * track ends a search. The movie must be disposed of before its file is closed and its offscreen
 * world released.
 */
#include "CMovieInstance.h"
#include "StatusErrors.h"

#include "CException.h"
#include "CHandle.h"
#include "MovieToolbox.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreServices/FileRefs.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace rurize
{

namespace
{

// Type 1 with the status as error and "error: " before the text.
bool fsSpecOfURL(CFURLRef url, FSSpec& spec)
{
    FSRef ref;
    // CFURLGetFSRef needs an existing file, so false also covers a URL whose file is not there;
    // the URL constructor relies on that to raise its CFileException.
    if (!url || !CFURLGetFSRef(url, &ref))
        return false;
    return FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr) == noErr;
}

// A null track, a track without media and media without a handler all end in the same raise, so
// callers may use the result unchecked.
MediaHandler handlerOf(Track track)
{
    Media media = track ? GetTrackMedia(track) : nullptr;
    MediaHandler handler = media ? GetMediaHandler(media) : nullptr;
    if (!handler)
        raiseNullPointer("mhlr");
    return handler;
}

bool isMPEGMedia(Track track)
{
    Boolean isMPEG = false;
    // A failed query counts as not MPEG; only handlerOf can raise here.
    return MediaHasCharacteristic(handlerOf(track), 'mpeg', &isMPEG) == noErr && isMPEG;
}

} // namespace

CMovieInstance::CMovieInstance(const CURLRef& url, bool disableMarkers, SInt32 flags, bool preservePitch)
{
    if (!url)
        raiseNullPointer("url");
    // m_url keeps the caller's URL as given, while the movie is opened through the copy with
    // aliases resolved.
    m_url = CURLRef(new CURL(*url));
    const CURLRef resolved(CURL::createResolvingAlias(url->getPath(CURL::kPOSIXPathStyle)));
    enterMovies();
    try {
        Handle dataRef = nullptr;
        OSType dataRefType = 0;
        OSStatus status = QTNewDataReferenceFromCFURL(resolved->getCFURL(), 0, &dataRef, &dataRefType);
        if (status != noErr)
            raiseFormattedStatus(status, "QTNewDataReferenceFromCFURL failed %d", int(status));
        // The record only carries the handle into the property list. dataRef stays this function's
        // own and is disposed of right after the call, whether or not that succeeded.
        DataReferenceRecord reference { dataRefType, dataRef };
        Boolean dontResolve = (flags & newMovieDontResolveDataRefs) != 0;
        Boolean dontAsk = (flags & newMovieDontAskUnresolvedDataRefs) != 0;
        Boolean active = (flags & newMovieActive) != 0;
        Boolean pitch = preservePitch;
        QTNewMoviePropertyElement properties[] = {
            { 'dloc', 'dref', sizeof reference, &reference, -9465 },
            { 'mins', 'rdrn', sizeof dontResolve, &dontResolve, -9465 },
            { 'mins', 'aurn', sizeof dontAsk, &dontAsk, -9465 },
            { 'mprp', 'actv', sizeof active, &active, -9465 },
            { 'audi', 'aucp', sizeof pitch, &pitch, -9465 },
        };
        status = NewMovieFromProperties(5, properties, 0, nullptr, &m_movie);
        DisposeHandle(dataRef);
        if (status != noErr) {
            // Cleared before the raise so that the catch block below does not dispose of whatever
            // a failed call left here.
            m_movie = nullptr;
            raiseFormattedStatus(status, "NewMovieFromProperties failed %d", int(status));
        }
        if (disableMarkers)
            disableMarkerTracks();
        // All three bits together ask for an active movie with nothing resolved and no dialog.
        // Missing media is then not reported by the open, so the tracks are checked here and the
        // bad ones disabled.
        if ((flags & 7) == 7)
            disableUnresolvedTracks();
    } catch (const CException& exception) {
        const SInt32 error = exception.getError();
        // Cancelling (-128) or an unresolved reference is final: opening the same movie by file
        // would only meet it again. With all three flags set, a movie that already exists is kept
        // if disabling tracks removed the problem.
        if (error == -128 || error == couldNotResolveDataRef) {
            if ((flags & 7) == 7 && m_movie && disableUnresolvedTracks())
                return;
            if (m_movie)
                DisposeMovie(m_movie);
            // A constructor that throws never runs its destructor, so the movie has to be released
            // here before the exception goes on.
            m_movie = nullptr;
            exception.raise();
        }
        if (m_movie)
            DisposeMovie(m_movie);
        // openFile disposes of any non-null m_movie when it fails, so a stale pointer here would
        // be disposed of twice.
        m_movie = nullptr;
        FSSpec spec;
        if (!fsSpecOfURL(resolved->getCFURL(), spec)) {
            CFileException failure(CFileException::kOpen);
            failure.appendMessage("%s", url->getString(false)->getUTF8String());
            failure.raise();
        }
        // Second attempt, through the file itself. Whatever openFile raises leaves the constructor
        // in place of the first exception.
        openFile(spec, disableMarkers, SInt16(flags));
        if ((flags & 7) == 7)
            disableUnresolvedTracks();
    }
}

CMovieInstance::CMovieInstance(const FSSpec& spec, bool disableMarkers, SInt16 flags)
{
    openFile(spec, disableMarkers, flags);
}

// With borrowed false the instance takes the movie over, and the caller must not dispose of it as
// well.
CMovieInstance::CMovieInstance(Movie movie, bool borrowed) noexcept
    : m_movie(movie)
    , m_borrowed(borrowed)
{
}

CMovieInstance::CMovieInstance(bool preservePitch)
{
    enterMovies();
    Boolean active = true;
    Boolean pitch = preservePitch;
    QTNewMoviePropertyElement properties[] = {
        { 'mprp', 'actv', sizeof active, &active, -9465 },
        { 'audi', 'aucp', sizeof pitch, &pitch, -9465 },
    };
    // Failure is not raised; the instance simply holds no movie, so a caller that needs one must
    // check getMovie().
    if (NewMovieFromProperties(2, properties, 0, nullptr, &m_movie) != noErr)
        m_movie = nullptr;
}

// The movie goes before the file it reads from. m_offscreen is a member and is released after this
// body, so the graphics world outlives an owned movie. A borrowed instance never opened a file, so
// it has nothing to close.
CMovieInstance::~CMovieInstance() noexcept(false)
{
    if (!m_borrowed) {
        if (m_movie)
            DisposeMovie(m_movie);
        if (m_fileRefNum != -1)
            CloseMovieFile(m_fileRefNum);
    }
    m_movie = nullptr;
}

// Either leaves both m_movie and m_fileRefNum set or, on failure, resets both and rethrows. The
// virtual methods it calls run in this class's version, because construction is still under way.
void CMovieInstance::openFile(const FSSpec& spec, bool disableMarkers, SInt16 flags)
{
    enterMovies();
    try {
        OSErr status = OpenMovieFile(&spec, &m_fileRefNum, 1);
        if (status != noErr) {
            // -1 means no open file, and keeps the catch block from closing a reference that was
            // never opened.
            m_fileRefNum = -1;
            raiseFormattedStatus(status, "Failed to open movie file %d", int(status));
        }
        short resourceID = 0;
        Boolean changed = false;
        status = NewMovieFromFile(&m_movie, m_fileRefNum, &resourceID, nullptr, flags, &changed);
        // NewMovieFromFile can hand back a movie while some of its media is missing. Taking the
        // toolbox error as the status turns that into a failure, and the catch block disposes of
        // the movie.
        if (GetMoviesError() == couldNotResolveDataRef)
            status = couldNotResolveDataRef;
        if (status != noErr)
            raiseFormattedStatus(status, "NewMovieFromFile failed %d", int(status));
        if (disableMarkers)
            disableMarkerTracks();
        attachOffscreen();
    } catch (...) {
        if (m_movie)
            DisposeMovie(m_movie);
        m_movie = nullptr;
        if (m_fileRefNum != -1)
            CloseMovieFile(m_fileRefNum);
        m_fileRefNum = -1;
        throw;
    }
}

// Needs a non-null m_movie. Index 0 is answered here because the toolbox counts from 1; an index
// past the last enabled audible track gives null, which is how the counting loops stop.
Track CMovieInstance::audioTrack(UInt32 n)
{
    return n == 0
        ? nullptr
        : GetMovieIndTrackType(m_movie, long(n), 'ears', movieTrackCharacteristic | movieTrackEnabledOnly);
}

// Disabled timecode tracks count too. A track that exists but has no media or handler raises
// through handlerOf instead of giving the unknown rate.
CTimeCode CMovieInstance::getStartTimeCode()
{
    Track track = m_movie ? GetMovieIndTrackType(m_movie, 1, 'tmcd', movieTrackMediaType) : nullptr;
    if (!track)
        return CTimeCode(CRate::kUnknown, false);
    TimeCodeDef definition {};
    TimeCodeRecord record {};
    long frameNumber = 0;
    // A frame duration of zero would divide by zero below. The rate is scale over duration: 2997
    // over 100 gives 29.97.
    if (TCGetTimeCodeAtTime(handlerOf(track), 0, &frameNumber, &definition, &record, nullptr) != noErr
        || definition.frameDuration <= 0)
        return CTimeCode(CRate::kUnknown, false);
    return CTimeCode(double(definition.fTimeScale) / double(definition.frameDuration), record.t.hours,
        record.t.minutes, record.t.seconds & 0x7f, record.t.frames, (definition.flags & tcDropFrame) != 0);
}

CStringRef CMovieInstance::getTimeCodeSourceName()
{
    if (!m_movie)
        return CStringRef();
    Track track = GetMovieIndTrackType(m_movie, 1, 'tmcd', movieTrackMediaType);
    if (!track)
        return CStringRef();
    Media media = GetTrackMedia(track);
    if (!media)
        return CStringRef();
    const CHandle description(0);
    GetMediaSampleDescription(media, 1, description.getHandle());
    UserData source = nullptr;
    // The name is kept as user data in the timecode sample description, so that description has to
    // be fetched first.
    if (TCGetSourceRef(GetMediaHandler(media), description.getHandle(), &source) != noErr || !source)
        return CStringRef();
    const CHandle text(0);
    if (GetUserDataText(source, text.getHandle(), 'name', 1, 0) != noErr)
        return CStringRef();
    // Handle text has no terminating zero; the string made with the handle's size supplies one for
    // c_str().
    const std::string bytes(*text.getHandle(), size_t(text.getSize()));
    return CStringRef(new CString(bytes.c_str(), kCFStringEncodingMacRoman));
}

CRect CMovieInstance::getNaturalBounds()
{
    // Without a visible track the toolbox has no useful rectangle to give, so the default is
    // chosen before asking.
    if (!hasVideo())
        return CRect(SInt16(320), SInt16(240));
    Rect bounds {};
    GetMovieNaturalBoundsRect(m_movie, &bounds);
    return CRect(bounds);
}

void CMovieInstance::getAudioCodec(OSType& format, OSType& vendor)
{
    // Zeroed first so that each early return below already leaves the documented answer. A track
    // without media is different: it raises.
    format = 0;
    vendor = 0;
    Track track = m_movie
        ? GetMovieIndTrackType(m_movie, 1, 'soun', movieTrackMediaType | movieTrackEnabledOnly)
        : nullptr;
    if (!track)
        return;
    Media media = GetTrackMedia(track);
    if (!media)
        raiseNullPointer("audioMedia");
    const CHandle description(0);
    GetMediaSampleDescription(media, 1, description.getHandle());
    // Also catches a failed read, which leaves the handle too short to be looked at as a
    // SoundDescription.
    if (description.getSize() < Size(sizeof(SoundDescription)))
        return;
    const auto* sound = reinterpret_cast<const SoundDescription*>(*description.getHandle());
    format = sound->dataFormat;
    vendor = sound->vendor;
}

// Counts enabled and disabled text tracks alike and ends at the first index with no track. Tracks
// whose user data cannot be read are passed over.
SInt32 CMovieInstance::findTextTrack(OSType userDataType, SInt32 value)
{
    for (long i = 1;; ++i) {
        Track track = m_movie ? GetMovieIndTrackType(m_movie, i, 'text', movieTrackMediaType) : nullptr;
        if (!track)
            return 0;
        if (userDataType == 0)
            return SInt32(i);
        UserData userData = nullptr;
        if (GetTrackUserData(track, &userData) != noErr || !userData)
            continue;
        Handle item = NewHandle(0);
        if (!item)
            continue;
        bool matches = false;
        if (GetUserDataItem(userData, item, 0, userDataType, 1) == noErr) {
            const Size size = GetHandleSize(item);
            // The code may be followed by one extra byte; only the first four are compared, most
            // significant first. The bytes 63 68 61 70 (hex) make 0x63686170, which is 'chap'.
            if (size == 4 || size == 5) {
                const auto* bytes = reinterpret_cast<const UInt8*>(*item);
                const UInt32 stored
                    = UInt32(bytes[0]) << 24 | UInt32(bytes[1]) << 16 | UInt32(bytes[2]) << 8 | bytes[3];
                matches = stored == UInt32(value);
            }
        }
        DisposeHandle(item);
        if (matches)
            return SInt32(i);
    }
}

// Disables at most one track per code, the first that matches. The index is only valid with the
// same lookup findTextTrack uses, media type 'text' without the enabled-only flag; another filter
// would name a different track.
void CMovieInstance::disableMarkerTracks()
{
    for (const OSType code : { OSType('comp'), OSType('chap'), OSType('scor') }) {
        const SInt32 index = findTextTrack('zbtx', SInt32(code));
        if (index != 0)
            SetTrackEnabled(GetMovieIndTrackType(m_movie, index, 'text', movieTrackMediaType), false);
    }
}

// A track is disabled at its first missing reference, and the rest of its references are not read.
// Unreadable references are skipped, not taken as missing. Disabling does not shift the indexes,
// since GetMovieIndTrack counts disabled tracks too.
bool CMovieInstance::disableUnresolvedTracks()
{
    bool disabled = false;
    const long count = m_movie ? GetMovieTrackCount(m_movie) : 0;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(m_movie, i);
        if (!track || !GetTrackEnabled(track))
            continue;
        Media media = GetTrackMedia(track);
        short references = 0;
        if (!media || GetMediaDataRefCount(media, &references) != noErr)
            continue;
        for (short r = 1; r <= references; ++r) {
            Handle dataRef = nullptr;
            OSType type = 0;
            long attributes = 0;
            if (GetMediaDataRef(media, r, &dataRef, &type, &attributes) != noErr)
                continue;
            bool unresolved = (attributes & dataRefWasNotResolved) != 0;
            // A movie opened without resolving may not carry the not-resolved attribute, so an
            // alias is tried here to learn whether its file can be found.
            if (!unresolved && type == 'alis') {
                FSRef target;
                Boolean changed = false;
                unresolved = FSResolveAlias(nullptr, dataRef, &target, &changed) != noErr;
            }
            // GetMediaDataRef returns a copy that the caller owns; it must be released before the
            // break below.
            DisposeHandle(dataRef);
            if (unresolved) {
                SetTrackEnabled(track, false);
                disabled = true;
                break;
            }
        }
    }
    return disabled;
}

void CMovieInstance::attachOffscreen()
{
    // Made once and kept, because the movie only refers to the graphics world and does not keep it
    // alive.
    if (!m_offscreen)
        m_offscreen = CRenderBuffer::create(32, 1, 1, 4);
    if (m_movie)
        SetMovieGWorld(m_movie, m_offscreen->getGWorld(nullptr, nullptr, 0, false), nullptr);
}

bool CMovieInstance::isProtected()
{
    Boolean isProtected = false;
    // A movie that cannot answer the property counts as not protected.
    if (!m_movie
        || QTGetMovieProperty(m_movie, 'drm ', 'prot', sizeof isProtected, &isProtected, nullptr) != noErr)
        return false;
    return isProtected != 0;
}

// Stricter than disableUnresolvedTracks: an unreadable or unresolved reference raises instead of
// being skipped. Since disabled tracks are ignored, calling that method first lets the resolvable
// files be listed.
std::vector<CURLRef> CMovieInstance::getReferencedFiles()
{
    std::vector<CURLRef> files;
    std::set<std::string> seen;
    const long count = m_movie ? GetMovieTrackCount(m_movie) : 0;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(m_movie, i);
        if (!track || !GetTrackEnabled(track))
            continue;
        Media media = GetTrackMedia(track);
        if (!media)
            continue;
        short references = 0;
        if (const OSErr status = GetMediaDataRefCount(media, &references); status != noErr)
            CParamException("GetMediaDataRefCount() error = %d", int(status)).raise();
        for (short r = 1; r <= references; ++r) {
            Handle dataRef = nullptr;
            OSType type = 0;
            long attributes = 0;
            if (const OSErr status = GetMediaDataRef(media, r, &dataRef, &type, &attributes); status != noErr)
                CParamException("GetMediaDataRef() error = %d", int(status)).raise();
            if (attributes & dataRefWasNotResolved) {
                DisposeHandle(dataRef);
                CParamException("Track's media is not resolvable").raise();
            }
            // The movie's own file is not listed, nor is a reference of a type other than alias or
            // URL. Each way out of this loop body disposes of dataRef first.
            if ((attributes & dataRefSelfReference) || (type != 'alis' && type != 'url ')) {
                DisposeHandle(dataRef);
                continue;
            }
            CFStringRef path = nullptr;
            const OSErr status = QTGetDataReferenceFullPathCFString(dataRef, type, 0, &path);
            DisposeHandle(dataRef);
            if (status != noErr)
                CParamException("QTGetDataReferenceFullPathCFString() error = %d", int(status)).raise();
            const CFScoped<CFStringRef> held(path);
            const CStringRef text(new CString(path));
            // The set spots repeats by UTF-8 path while the vector keeps the order of first
            // appearance: two tracks reading /a.mov give one entry.
            if (seen.insert(text->getUTF8String()).second)
                files.push_back(CURLRef(new CURL(text, CURL::kPOSIXPathStyle, false)));
        }
    }
    return files;
}

// Builds a temporary sound description from the movie's channel layout and audio format, then asks
// that description for its summary text.
CStringRef CMovieInstance::getAudioSummary()
{
    ByteCount size = 0;
    if (!m_movie || QTGetMoviePropertyInfo(m_movie, 'audi', 'clay', nullptr, &size, nullptr) != noErr
        || size == 0)
        return CStringRef();
    // A channel layout varies in length, so its size is queried first and the same size goes to
    // both later calls.
    std::vector<UInt8> layout(size);
    if (QTGetMovieProperty(m_movie, 'audi', 'clay', size, layout.data(), nullptr) != noErr)
        return CStringRef();
    AudioStreamBasicDescription format {};
    getAudioFormat(format);
    SoundDescriptionHandle description = nullptr;
    if (QTSoundDescriptionCreate(&format, reinterpret_cast<const AudioChannelLayout*>(layout.data()), size,
            nullptr, 0, 'mvv2', &description)
        != noErr)
        return CStringRef();
    CFStringRef summary = nullptr;
    // The status is not needed: summary stays null on failure and is tested after the description
    // has been released.
    QTSoundDescriptionGetProperty(description, 'audi', 'asum', sizeof summary, &summary, nullptr);
    DisposeHandle(reinterpret_cast<Handle>(description));
    if (!summary)
        return CStringRef();
    const CFScoped<CFStringRef> held(summary);
    return CStringRef(new CString(summary));
}

// The answer comes back through format; the returned reference is always empty. The loop ends at
// the first track whose format cannot be read, so later tracks are not compared.
CSharedObjectRef<CSharedObject> CMovieInstance::getAudioFormat(AudioStreamBasicDescription& format)
{
    AudioStreamBasicDescription first {};
    int distinct = 0;
    for (UInt32 n = 1;; ++n) {
        AudioStreamBasicDescription next {};
        if (!getAudioTrackFormat(n, next))
            break;
        if (distinct == 0) {
            first = next;
            // distinct is 0 for no format, 1 for one shared format and 2 for at least two. Tracks
            // at 48000 and 48000 stay at 1 and yield the first format; 48000 and 44100 reach 2 and
            // yield the movie's summary.
            distinct = 1;
        } else if (std::memcmp(&first, &next, sizeof next) != 0) {
            distinct = 2;
            break;
        }
    }
    if (distinct == 1)
        format = first;
    else if (m_movie)
        QTGetMovieProperty(m_movie, 'audi', 'sasd', sizeof format, &format, nullptr);
    return {};
}

bool CMovieInstance::hasVideo()
{
    // Looks for the visual characteristic, not for 'vide' media, so any enabled track that can be
    // seen counts.
    return m_movie
        && GetMovieIndTrackType(m_movie, 1, 'eyes', movieTrackCharacteristic | movieTrackEnabledOnly);
}

bool CMovieInstance::hasAudio()
{
    return m_movie
        && GetMovieIndTrackType(m_movie, 1, 'ears', movieTrackCharacteristic | movieTrackEnabledOnly);
}

bool CMovieInstance::hasTimeCodeTrack()
{
    return m_movie && GetMovieIndTrackType(m_movie, 1, 'tmcd', movieTrackMediaType);
}

bool CMovieInstance::isPlaying()
{
    // Playing backwards has a negative rate and counts as playing.
    return m_movie && GetMovieRate(m_movie) != 0;
}

SInt32 CMovieInstance::getAudioTrackCount()
{
    // This probe includes disabled tracks, while the count below takes enabled ones only. A
    // disabled MPEG track in first place therefore gives 0 as well.
    Track first = m_movie ? GetMovieIndTrackType(m_movie, 1, 'ears', movieTrackCharacteristic) : nullptr;
    if (!first)
        return 0;
    if (isMPEGMedia(first))
        return 0;
    SInt32 count = 0;
    while (audioTrack(UInt32(count + 1)))
        ++count;
    return count;
}

bool CMovieInstance::getAudioTrackFormat(UInt32 n, AudioStreamBasicDescription& format)
{
    Track track = m_movie ? audioTrack(n) : nullptr;
    if (!track)
        return false;
    const CHandle description(36);
    GetMediaSampleDescription(GetTrackMedia(track), 1, description.getHandle());
    // GetMediaSampleDescription returns no status, so the error must be read before another
    // toolbox call replaces it.
    if (GetMoviesError() != noErr)
        return false;
    return QTSoundDescriptionGetProperty(reinterpret_cast<SoundDescriptionHandle>(description.getHandle()),
               'sdes', 'asbd', sizeof format, &format, nullptr)
        == noErr;
}

bool CMovieInstance::getAudioTrackEndTime(UInt32 n, SInt64& end)
{
    Track track = m_movie ? audioTrack(n) : nullptr;
    if (!track)
        return false;
    const TimeScale saved = GetMovieTimeScale(m_movie);
    // Track offset and duration are given in the movie's scale, so the movie briefly takes the
    // media's scale. An offset of 1 s and a length of 2 s at 48000 give 48000 + 96000 = 144000; at
    // a movie scale of 600 they would give 1800. The old scale must be put back before returning.
    SetMovieTimeScale(m_movie, GetMediaTimeScale(GetTrackMedia(track)));
    end = SInt64(SInt32(UInt32(GetTrackOffset(track)) + UInt32(GetTrackDuration(track))));
    SetMovieTimeScale(m_movie, saved);
    return true;
}

// The first visual track decides; an audible one is asked only when there is none. Disabled tracks
// count.
bool CMovieInstance::isMPEG()
{
    if (!m_movie)
        return false;
    Track track = GetMovieIndTrackType(m_movie, 1, 'eyes', movieTrackCharacteristic);
    if (!track)
        track = GetMovieIndTrackType(m_movie, 1, 'ears', movieTrackCharacteristic);
    return track && isMPEGMedia(track);
}

// Fills format, channels, sample size and rate from the first enabled audio track; the other
// fields of data stay zero. frames is written only on success.
bool CMovieInstance::getSoundComponentData(SoundComponentData& data, SInt64& frames)
{
    std::memset(&data, 0, sizeof data);
    Track track = m_movie ? audioTrack(1) : nullptr;
    if (!track)
        return false;
    Media media = GetTrackMedia(track);
    const CHandle description(36);
    GetMediaSampleDescription(media, 1, description.getHandle());
    if (GetMoviesError() != noErr || description.getSize() < Size(sizeof(SoundDescription)))
        return false;
    TimeValue sampleTime = 0;
    TimeValue sampleDuration = 0;
    SampleNumToMediaTime(media, 1, &sampleTime, &sampleDuration);
    // Takes the first sample's duration for all of them: 300 samples of 1024 units give 307200.
    // The product is formed in 64 bits so that long media does not overflow.
    frames = SInt64(GetMediaSampleCount(media)) * SInt64(sampleDuration);
    // Dereferenced only after the toolbox calls above, because they may move the handle's block
    // and leave an earlier pointer stale.
    const auto* sound = reinterpret_cast<const SoundDescription*>(*description.getHandle());
    data.format = sound->dataFormat;
    data.numChannels = sound->numChannels;
    data.sampleSize = sound->sampleSize;
    data.sampleRate = sound->sampleRate;
    return true;
}

// Looks at disabled tracks too, and any reference outside the movie's own file is enough, whatever
// its type and whether or not it resolves.
bool CMovieInstance::hasExternalData()
{
    const long count = m_movie ? GetMovieTrackCount(m_movie) : 0;
    for (long i = 1; i <= count; ++i) {
        Media media = GetTrackMedia(GetMovieIndTrack(m_movie, i));
        short references = 0;
        if (!media || GetMediaDataRefCount(media, &references) != noErr)
            continue;
        for (short r = 1; r <= references; ++r) {
            long attributes = 0;
            // Passing null for the handle and type asks for the attributes alone, so there is
            // nothing to dispose of.
            if (GetMediaDataRef(media, r, nullptr, nullptr, &attributes) == noErr
                && !(attributes & dataRefSelfReference))
                return true;
        }
    }
    return false;
}

} // namespace rurize
