/*
 * Answers the toolbox calls that open a movie and ask about its tracks, media, samples, data
 * references, user data and timecode. Opening goes from openMovieAtPath to readMovieAtPath, which
 * describes the demuxer's streams as tracks and, for MOV or MP4, lays the stored box tree over
 * them. Track and media handles are addresses of pointers inside records the MovieBody owns, so
 * they end with DisposeMovie. Where a track has an edit model, the duration and sample-time calls
 * ask it before the demuxer's figures. Errors are kept per thread, with a sticky first one for the
 * process.
 */
#include "MovieEditingPrivate.h"

#include <CoreFoundation/RegularFile.h>
#include <QuickTime/MP3InfoFrame.h>

extern "C" {
#include <libavutil/dict.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace
{

thread_local OSErr t_moviesError = noErr;
// The first error since it was last cleared, of any thread.
std::atomic<OSErr> g_stickyMoviesError { noErr };

// Movie files opened through OpenMovieFile, by reference number: their paths.
std::mutex g_movieFilesLock;
// Holds just the path: no descriptor stays open between OpenMovieFile and CloseMovieFile, and
// NewMovieFromFile opens the file anew. The map and the next number are guarded by
// g_movieFilesLock.
std::map<short, std::string> g_movieFiles;
short g_nextMovieFile = 1;

// The handle holds a path as bytes. strnlen stops at the first zero or at the handle's end, so a
// handle without a terminator is not read past its size. A null or emptied handle gives an empty
// path.
std::string pathOfDataRef(Handle dataRef)
{
    if (!dataRef || !*dataRef)
        return {};
    const Size size = GetHandleSize(dataRef);
    return std::string(*dataRef, strnlen(*dataRef, size_t(size)));
}

OSType mediaTypeOfStream(const AVStream* stream)
{
    const AVCodecParameters* parameters = stream->codecpar;
    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        return 'soun';
    case AVMEDIA_TYPE_VIDEO:
        return 'vide';
    case AVMEDIA_TYPE_SUBTITLE:
        return parameters->codec_id == AV_CODEC_ID_EIA_608 ? 'clcp' : 'text';
    case AVMEDIA_TYPE_DATA:
        // The codec type does not tell data streams apart, so the stored four-character tag
        // decides; a tag not listed here leaves 'data'.
        if (parameters->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            return 'tmcd';
        // The demuxer hands a chapter track over as data.
        if (parameters->codec_tag == MKTAG('t', 'e', 'x', 't')
            || parameters->codec_tag == MKTAG('t', 'x', '3', 'g'))
            return 'text';
        return 'data';
    default:
        return 'data';
    }
}

bool isMPEGContainer(const AVInputFormat* format)
{
    const std::string name = format->name;
    return name == "mpeg" || name == "mpegts" || name == "mpegvideo" || name == "mpeg1video"
        || name == "mpeg2video";
}

// The QuickTime and MPEG-4 demuxer has a comma-separated list as its name, so this looks for a
// part of it where isMPEGContainer compares whole names.
bool isMovieContainer(const AVInputFormat* format)
{
    return std::strstr(format->name, "mov") != nullptr;
}

// Track and media durations come from the stream, else the container.
void describeTrack(MovieTrack& track, AVFormatContext* format)
{
    const AVStream* stream = track.stream();
    const AVCodecParameters* parameters = stream->codecpar;
    track.mediaType = mediaTypeOfStream(stream);
    // A MOV or MP4 track without the enabled flag loses its default disposition in the demuxer.
    if (isMovieContainer(format->iformat))
        track.enabled = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
    if (track.mediaType == 'vide') {
        // Fixed is 16.16, so 1920 pixels become 0x07800000. For a MOV or MP4 the stored header
        // size may replace this in applyStoredTracks.
        track.width = Fixed(parameters->width) << 16;
        track.height = Fixed(parameters->height) << 16;
    }
    // Sound is timed in samples, whatever the stream's time base. Other media take the time base's
    // denominator when the numerator is 1 and the denominator fits 31 bits, else they keep the
    // default of 600.
    if (track.mediaType == 'soun' && parameters->sample_rate > 0)
        track.mediaTimeScale = parameters->sample_rate;
    else if (stream->time_base.num == 1 && stream->time_base.den > 0 && stream->time_base.den <= 0x7fffffff)
        track.mediaTimeScale = stream->time_base.den;
    // Must follow the choice of mediaTimeScale, which both rescales use. A container length of 10
    // s counts 10000000 microseconds and becomes 480000 at a scale of 48000. With neither length
    // known the duration stays 0.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        track.mediaDuration
            = av_rescale_q(stream->duration, stream->time_base, AVRational { 1, track.mediaTimeScale });
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        track.mediaDuration
            = av_rescale_q(format->duration, AV_TIME_BASE_Q, AVRational { 1, track.mediaTimeScale });
    // Sound is counted in packets, so a sample lasts one codec frame, such as 1024 units for AAC;
    // a frame size of 0 leaves 1 unit per sample.
    if (track.mediaType == 'soun' && parameters->frame_size > 0)
        track.sampleDuration = parameters->frame_size;
    if (const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "timecode", nullptr, 0)) {
        track.timecode = entry->value;
        // The average rate wins; r_frame_rate stands in where the average is unknown.
        // TCGetTimeCodeAtTime refuses a rate that is still not positive.
        track.timecodeRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    }
    if (const AVDictionaryEntry* reel = av_dict_get(stream->metadata, "reel_name", nullptr, 0);
        reel && track.mediaType == 'tmcd') {
        const std::string name = reel->value;
        track.sourceReference.items.push_back({ 'name', std::vector<UInt8>(name.begin(), name.end()) });
    }
}

// A bare MP3 file's demuxer guesses its length from the frame count alone; the info frame says
// what a decoder delivers once the encoder's delay and padding are dropped.
void readMP3Length(MovieTrack& track, const std::string& path)
{
    const int fd = regularfile::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    std::uint8_t head[10] = {};
    std::uint8_t frame[512] = {};
    // The first ten bytes are where an ID3v2 header would stand; mp3ID3v2TagSize turns them into
    // the offset at which the first frame is read. From then on got counts frame bytes, or is -1
    // for a file under ten bytes.
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got == ssize_t(sizeof head))
        got = ::pread(fd, frame, sizeof frame, off_t(mp3ID3v2TagSize(head, sizeof head)));
    else
        got = -1;
    ::close(fd);
    if (got < 0)
        return;
    const std::int64_t samples = mp3InfoFrameSamples(frame, std::size_t(got));
    // The count is in samples at the stream's rate, so it serves as a duration just when the media
    // scale is that same rate. Otherwise, or with no count, the demuxer's estimate stands.
    if (samples > 0 && track.mediaTimeScale == track.stream()->codecpar->sample_rate)
        track.mediaDuration = samples;
}

bool isRegularFile(const std::string& path)
{
    struct stat info {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The empty edits an edit list starts with, in the scale of the edit list (the demuxer starts the
// track's samples after them but times the track from 0).
SInt64 leadingEmptyEdits(const std::vector<StoredEdit>& edits)
{
    std::uint64_t empty = 0;
    for (const StoredEdit& edit : edits) {
        if (edit.mediaTime != -1)
            break;
        // Durations are capped at 32 bits and the sum at 2^40, so a long list of large edits
        // cannot overflow the sum or the cast below. Edits of 600 and 300 with media time -1, then
        // one that plays, give 900; a later empty edit is not counted.
        empty = std::min<std::uint64_t>(
            empty + std::min<std::uint64_t>(edit.duration, 0xffffffffu), 1ull << 40);
    }
    return SInt64(empty);
}

// What the stored box tree says and the demuxer does not: a MOV or MP4 track's stored
// enabled flag, offset, header dimensions, data references, references to other tracks, user
// data and sample descriptions, and the movie's user data. Answers couldNotResolveDataRef when an
// external data reference names no existing local file, invalidMovie for a movie box too large to
// read.
OSErr applyStoredTracks(MovieBody& body)
{
    StoredMovie stored;
    // Having no box tree is no error: the values describeTrack took from the demuxer simply stay.
    switch (readStoredMovieOfFile(body.path, stored)) {
    case StoredMovieRead::kRead:
        break;
    case StoredMovieRead::kNone:
        return noErr;
    case StoredMovieRead::kRefused:
        return invalidMovie;
    }
    body.userData.items = std::move(stored.userData);
    // The file's poster time is in its own header scale and is converted to the movie's: 2500 at
    // 1000 becomes 1500 at 600. The product is formed in 64 bits and the result capped to fit
    // TimeValue.
    if (stored.timeScale > 0)
        body.posterTime = TimeValue(std::min<SInt64>(
            SInt64(stored.posterTime) * body.timeScale / SInt64(stored.timeScale), 0x7fffffff));
    // The pointers stay good because stored.tracks is not resized from here on. emplace keeps the
    // first entry, so of two stored tracks with one ID the first is used.
    std::unordered_map<UInt32, StoredTrack*> byID;
    for (StoredTrack& track : stored.tracks)
        byID.emplace(track.trackID, &track);
    std::unordered_map<UInt32, MovieTrack*> tracksByID;
    // The demuxer puts the file's track ID in the stream's id, which is what joins the two lists.
    // Position would not do, as streams of cover art have been skipped.
    for (const auto& track : body.tracks)
        tracksByID.emplace(UInt32(track->stream()->id), track.get());
    // A missing file is noted but does not stop the loop, so the tracks are filled in full for a
    // caller that opens with dontResolve.
    bool resolved = true;
    for (const auto& track : body.tracks) {
        const auto found = byID.find(UInt32(track->stream()->id));
        if (found == byID.end())
            continue;
        StoredTrack& match = *found->second;
        track->enabled = match.enabled;
        // A header size with a zero side is ignored and the codec's picture size kept.
        if (match.width > 0 && match.height > 0) {
            track->width = match.width;
            track->height = match.height;
        }
        for (const StoredDataReference& reference : match.dataReferences) {
            MovieDataReference made;
            made.self = reference.self;
            if (!reference.self) {
                made.path = localPathOfDataReference(reference, body.path);
                made.unresolved = !isRegularFile(made.path);
                made.location = reference.location;
                resolved = resolved && !made.unresolved;
            }
            track->dataReferences.push_back(std::move(made));
        }
        // A reference to a track the movie does not have (or to itself) is dropped.
        for (const StoredTrackReference& reference : match.references) {
            // The kept targets are plain pointers to records that body.tracks owns, so they hold
            // as long as the movie keeps those tracks.
            TrackReferences kept { reference.type, {} };
            for (UInt32 id : reference.trackIDs) {
                const auto target = tracksByID.find(id);
                if (target != tracksByID.end() && target->second != track.get())
                    kept.tracks.push_back(target->second);
            }
            if (!kept.tracks.empty())
                track->references.push_back(std::move(kept));
        }
        track->userData.items = std::move(match.userData);
        track->storedDescriptions = std::move(match.sampleDescriptions);
        // With a header scale of 0 the pair stays at 0 over 1, so offsetScale does not become a
        // zero divisor.
        if (stored.timeScale > 0) {
            track->offset = leadingEmptyEdits(match.edits);
            track->offsetScale = stored.timeScale;
        }
    }
    return resolved ? OSErr(noErr) : OSErr(couldNotResolveDataRef);
}

// A stored description's leading fields in native order, the rest (extensions) as stored.
void copyStoredDescription(const std::vector<UInt8>& stored, OSType mediaType, Handle into)
{
    static const std::uint8_t kHeader[] = { 4, 4, 4, 2, 2 };
    static const std::uint8_t kImage[] = { 4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 2, 32, 2, 2 };
    // The block may move when it is resized, so *into is read after this.
    SetHandleSize(into, Size(stored.size()));
    if (MemError() != noErr)
        return;
    std::memcpy(*into, stored.data(), stored.size());
    auto* bytes = reinterpret_cast<UInt8*>(*into);
    std::size_t at = 0;
    const bool image = mediaType == 'vide';
    for (std::size_t i = 0; i < (image ? sizeof kImage : sizeof kHeader); ++i) {
        const std::size_t width = image ? kImage[i] : kHeader[i];
        // A description cut short gets its whole fields converted; the loop ends at the first that
        // is not all there.
        if (at + width > stored.size())
            break;
        // Stored numbers are big-endian, so 2- and 4-byte fields are reversed. A field of another
        // width is taken as bytes and stepped over.
        if (width == 2 || width == 4)
            std::reverse(bytes + at, bytes + at + width);
        at += width;
    }
    // The first field is set to the handle's real length, so it agrees with the data whatever size
    // was stored.
    if (stored.size() >= 4) {
        const SInt32 size = SInt32(stored.size());
        std::memcpy(bytes, &size, 4);
    }
}

OSErr readMovieAtPath(const std::string& path, bool dontResolve, Movie* outMovie)
{
    // Held by unique_ptr so that an early return below destroys the body, and its destructor
    // closes the demuxer. release() at the end passes ownership to the Movie handle.
    auto body = std::make_unique<MovieBody>();
    body->path = path;
    if (const int opened = movieinput::open(path, &body->format); opened < 0) {
        // What is missing, or no regular file, is not found; what does not open is no movie.
        const bool missing = opened == AVERROR(ENOENT) || opened == AVERROR(ENOTDIR)
            || opened == AVERROR(EISDIR) || opened == AVERROR(EINVAL) || opened == AVERROR(EACCES)
            || opened == AVERROR(ELOOP) || opened == AVERROR(ENAMETOOLONG);
        return missing ? movieNotFoundErr : invalidMovie;
    }
    if (avformat_find_stream_info(body->format, nullptr) < 0)
        return invalidMovie;
    body->mpegContainer = isMPEGContainer(body->format->iformat);
    for (unsigned i = 0; i < body->format->nb_streams; ++i) {
        // Cover art is a still, not a track. Because of the skip a track's place and its
        // streamIndex can differ: with art as stream 0, stream 1 becomes the first track.
        if (body->format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        auto track = std::make_unique<MovieTrack>();
        track->movie = body.get();
        track->streamIndex = int(i);
        describeTrack(*track, body->format);
        // Just for a bare MP3 file; MP3 sound inside another container keeps the length
        // describeTrack found.
        if (track->mediaType == 'soun' && std::string(body->format->iformat->name) == "mp3")
            readMP3Length(*track, path);
        body->tracks.push_back(std::move(track));
    }
    // A refused movie box fails in either case. An unresolved data reference fails unless the
    // caller asked not to resolve, and then the movie opens with that reference marked.
    if (isMovieContainer(body->format->iformat))
        if (const OSErr stored = applyStoredTracks(*body);
            stored == invalidMovie || (stored != noErr && !dontResolve))
            return stored;
    *outMovie = reinterpret_cast<Movie>(&body.release()->self);
    return noErr;
}

// The first movie call of a process enters the toolbox. An allocation that fails answers
// memFullErr, with no movie.
OSErr openMovieAtPath(const std::string& path, bool dontResolve, Movie* outMovie)
{
    *outMovie = nullptr;
    if (path.empty())
        return movieNotFoundErr;
    if (QTMoviesEnterDepth() == 0)
        if (const OSErr entered = EnterMovies(); entered != noErr)
            return entered;
    try {
        // readMovieAtPath sets *outMovie as its last step, so an exception leaves the null written
        // above.
        return readMovieAtPath(path, dontResolve, outMovie);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

// One test serves both readings of the second argument: a media type, or with
// movieTrackCharacteristic a trait such as 'eyes'. The enabled test comes first and applies to
// both; an unknown trait answers false.
bool trackHas(const MovieTrack& track, OSType typeOrCharacteristic, long flags)
{
    if ((flags & movieTrackEnabledOnly) && !track.enabled)
        return false;
    if (flags & movieTrackCharacteristic) {
        switch (typeOrCharacteristic) {
        case 'eyes':
            return track.mediaType == 'vide';
        case 'ears':
            return track.mediaType == 'soun';
        case 'mpeg':
            return track.movie->mpegContainer;
        default:
            return false;
        }
    }
    return track.mediaType == typeOrCharacteristic;
}

// Narrows a 64-bit time to TimeValue: -5 gives 0, and a value above 0x7fffffff gives 0x7fffffff,
// where a plain cast could turn a long time negative.
TimeValue clampTime(SInt64 value)
{
    return TimeValue(std::clamp<SInt64>(value, 0, 0x7fffffff));
}

} // namespace

// close accepts a null format, as an empty movie has. The tracks are destroyed after this body
// runs, when their streams are already gone, so their destruction must not use stream().
MovieBody::~MovieBody()
{
    movieinput::close(&format);
}

// A Movie is the address of the body's self field, so one dereference gives the body. Null gives
// null; a handle must not be used after DisposeMovie, as self goes with the body.
MovieBody* movieBody(Movie movie)
{
    return movie ? reinterpret_cast<MovieBody*>(*reinterpret_cast<MovieBody**>(movie)) : nullptr;
}

MovieTrack* trackBody(Track track)
{
    return track ? *reinterpret_cast<MovieTrack**>(track) : nullptr;
}

// A media has no record of its own: its handle points at mediaSelf in the same MovieTrack, so
// Track and Media handles differ in address but lead to one track.
MovieTrack* mediaBody(Media media)
{
    return media ? *reinterpret_cast<MovieTrack**>(media) : nullptr;
}

void setMoviesError(OSErr error)
{
    t_moviesError = error;
    OSErr none = noErr;
    // The exchange succeeds just while the sticky value is noErr, so of several errors the first
    // stays until ClearMoviesStickyError, even with threads racing. Success resets the thread's
    // own error but not this one.
    if (error != noErr)
        g_stickyMoviesError.compare_exchange_strong(none, error);
}

// Tracks come in movie order. One without a stream counts just when its edit model plays, since
// there is no demuxer to supply its sound.
std::vector<MovieTrack*> enabledAudioTracks(MovieBody* movie)
{
    std::vector<MovieTrack*> tracks;
    if (movie)
        for (const auto& track : movie->tracks)
            if (track->enabled && track->mediaType == 'soun'
                && (track->streamIndex >= 0 || playsEditModel(*track)))
                tracks.push_back(track.get());
    return tracks;
}

OSErr QTNewDataReferenceFromCFURL(CFURLRef url, UInt32, Handle* outDataRef, OSType* outDataRefType)
{
    if (!url || !outDataRef)
        return paramErr;
    // A path that does not fit in 4096 bytes with its terminator is refused, not cut.
    UInt8 path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
        return paramErr;
    const Size length = Size(std::strlen(reinterpret_cast<const char*>(path)));
    // The extra cleared byte is the terminator. The caller owns the handle.
    Handle handle = NewHandleClear(length + 1);
    if (!handle)
        return memFullErr;
    std::memcpy(*handle, path, size_t(length));
    *outDataRef = handle;
    if (outDataRefType)
        *outDataRefType = 'alis';
    return noErr;
}

OSStatus NewMovieFromProperties(ItemCount inputPropertyCount, QTNewMoviePropertyElement* inputProperties,
    ItemCount, QTNewMoviePropertyElement*, Movie* theMovieOut)
{
    if (!theMovieOut)
        return paramErr;
    *theMovieOut = nullptr;
    std::string path;
    bool active = false;
    bool dontResolve = false;
    bool haveReference = false;
    OSStatus result = noErr;
    // A property of the wrong size does not end the loop, so that later elements get their
    // propStatus too; result then stops the call before a movie is made.
    for (ItemCount i = 0; i < inputPropertyCount; ++i) {
        QTNewMoviePropertyElement& property = inputProperties[i];
        property.propStatus = noErr;
        // A data reference must have the record's size; other properties are taken as one-byte
        // Booleans.
        const ByteCount expected
            = property.propClass == 'dloc' && property.propID == 'dref' ? sizeof(DataReferenceRecord) : 1;
        if (property.propValueSize != expected || !property.propValueAddress) {
            property.propStatus = kQTPropertyBadValueSizeErr;
            result = kQTPropertyBadValueSizeErr;
            continue;
        }
        if (property.propClass == 'dloc' && property.propID == 'dref') {
            const auto* record = static_cast<const DataReferenceRecord*>(property.propValueAddress);
            try {
                path = pathOfDataRef(record->dataRef);
            } catch (const std::bad_alloc&) {
                setMoviesError(memFullErr);
                return memFullErr;
            }
            haveReference = true;
        } else if (property.propClass == 'mprp' && property.propID == 'actv') {
            active = *static_cast<const Boolean*>(property.propValueAddress);
        } else if (property.propClass == 'mins' && property.propID == 'rdrn') {
            dontResolve = *static_cast<const Boolean*>(property.propValueAddress);
        }
    }
    if (result != noErr)
        return result;
    if (!haveReference) {
        // An empty movie: no file, no tracks.
        OSErr status = QTMoviesEnterDepth() == 0 ? EnterMovies() : OSErr(noErr);
        // nothrow turns a failed allocation into null, which is answered as memFullErr below; an
        // error from EnterMovies is kept instead if that came first.
        auto* body = status == noErr ? new (std::nothrow) MovieBody() : nullptr;
        if (!body) {
            status = status == noErr ? OSErr(memFullErr) : status;
            setMoviesError(status);
            return status;
        }
        body->active = active;
        *theMovieOut = reinterpret_cast<Movie>(&body->self);
        return noErr;
    }
    const OSErr status = openMovieAtPath(path, dontResolve, theMovieOut);
    if (status == noErr)
        movieBody(*theMovieOut)->active = active;
    setMoviesError(status);
    return status;
}

OSErr OpenMovieFile(const FSSpec* fileSpec, short* resRefNum, SInt8)
{
    if (!fileSpec || !resRefNum)
        return paramErr;
    const std::string path(reinterpret_cast<const char*>(fileSpec->path));
    struct stat info {
    };
    if (::stat(path.c_str(), &info) != 0)
        return fnfErr;
    const std::lock_guard<std::mutex> lock(g_movieFilesLock);
    *resRefNum = g_nextMovieFile++;
    // After 32767 the counter turns negative and is set back to 1, so reference numbers stay
    // positive.
    if (g_nextMovieFile <= 0)
        g_nextMovieFile = 1;
    g_movieFiles[*resRefNum] = path;
    return noErr;
}

OSErr NewMovieFromFile(Movie* theMovie, short resRefNum, short* resId, StringPtr, short newMovieFlags,
    Boolean* dataRefWasChanged)
{
    if (!theMovie)
        return paramErr;
    *theMovie = nullptr;
    if (resId)
        *resId = 0;
    if (dataRefWasChanged)
        *dataRefWasChanged = false;
    std::string path;
    try {
        // The lock covers just the lookup and the copy of the path; it is released before the file
        // is opened, so a slow open does not hold up other callers.
        const std::lock_guard<std::mutex> lock(g_movieFilesLock);
        const auto found = g_movieFiles.find(resRefNum);
        if (found == g_movieFiles.end())
            return paramErr;
        path = found->second;
    } catch (const std::bad_alloc&) {
        setMoviesError(memFullErr);
        return memFullErr;
    }
    const OSErr status = openMovieAtPath(path, (newMovieFlags & newMovieDontResolveDataRefs) != 0, theMovie);
    if (status == noErr)
        movieBody(*theMovie)->active = (newMovieFlags & newMovieActive) != 0;
    setMoviesError(status);
    return status;
}

// Forgets the number and its path. Movies already made from it go on, as they read through a
// descriptor of their own. An unknown number, or one closed before, gives paramErr.
OSErr CloseMovieFile(short resRefNum)
{
    const std::lock_guard<std::mutex> lock(g_movieFilesLock);
    return g_movieFiles.erase(resRefNum) ? OSErr(noErr) : OSErr(paramErr);
}

void DisposeMovie(Movie theMovie)
{
    // Frees the tracks too, so Track, Media, MediaHandler and UserData handles taken from this
    // movie end with it. A null movie is ignored.
    delete movieBody(theMovie);
}

OSErr GetMoviesError(void)
{
    return t_moviesError;
}

extern "C" OSErr GetMoviesStickyError(void)
{
    return g_stickyMoviesError.load();
}

extern "C" void ClearMoviesStickyError(void)
{
    g_stickyMoviesError.store(noErr);
}

ComponentResult GetMovieStatus(Movie theMovie, Track* firstProblemTrack)
{
    if (firstProblemTrack)
        *firstProblemTrack = nullptr;
    return movieBody(theMovie) ? OSErr(noErr) : OSErr(invalidMovie);
}

long GetMovieTrackCount(Movie theMovie)
{
    const MovieBody* body = movieBody(theMovie);
    return body ? long(body->tracks.size()) : 0;
}

// Indexes count from 1 over the tracks, enabled or not. A null answer comes with invalidTrack in
// GetMoviesError, and success clears that error.
Track GetMovieIndTrack(Movie theMovie, long index)
{
    MovieBody* body = movieBody(theMovie);
    if (!body || index < 1 || index > long(body->tracks.size())) {
        setMoviesError(invalidTrack);
        return nullptr;
    }
    setMoviesError(noErr);
    return reinterpret_cast<Track>(&body->tracks[size_t(index - 1)]->self);
}

Track GetMovieIndTrackType(Movie theMovie, long index, OSType trackType, long flags)
{
    MovieBody* body = movieBody(theMovie);
    if (!body || index < 1)
        return nullptr;
    long seen = 0;
    // seen goes up just for tracks that pass the filter, because && tests that first. With tracks
    // 'vide', 'soun', 'soun', index 2 of 'soun' is the third track.
    for (const auto& track : body->tracks)
        if (trackHas(*track, trackType, flags) && ++seen == index)
            return reinterpret_cast<Track>(&track->self);
    return nullptr;
}

Media GetTrackMedia(Track theTrack)
{
    MovieTrack* track = trackBody(theTrack);
    return track && track->hasMedia ? reinterpret_cast<Media>(&track->mediaSelf) : nullptr;
}

Boolean GetTrackEnabled(Track theTrack)
{
    const MovieTrack* track = trackBody(theTrack);
    return track && track->enabled;
}

void SetTrackEnabled(Track theTrack, Boolean isEnabled)
{
    if (MovieTrack* track = trackBody(theTrack))
        track->enabled = isEnabled;
}

void GetTrackDimensions(Track theTrack, Fixed* width, Fixed* height)
{
    const MovieTrack* track = trackBody(theTrack);
    if (width)
        *width = track ? track->width : 0;
    if (height)
        *height = track ? track->height : 0;
}

TimeValue GetTrackOffset(Track theTrack)
{
    const MovieTrack* track = trackBody(theTrack);
    if (!track)
        return 0;
    return clampTime(track->edit ? editedOffset(*track) : trackOffset(*track));
}

// From the track's offset to its end.
TimeValue GetTrackDuration(Track theTrack)
{
    const MovieTrack* track = trackBody(theTrack);
    if (!track || track->mediaTimeScale <= 0)
        return 0;
    // The offset is taken off because GetMovieDuration adds it back to find the track's end.
    if (track->edit)
        return clampTime(editedDuration(*track) - editedOffset(*track));
    // Media units become movie units: 96000 at 48000 is 2 s, or 1200 at 600.
    return clampTime(av_rescale(track->mediaDuration, track->movie->timeScale, track->mediaTimeScale));
}

// The handle points into the track's own record and is lent, not given: it ends with the track,
// and an empty list still gets a handle.
OSErr GetTrackUserData(Track theTrack, UserData* outUserData)
{
    MovieTrack* track = trackBody(theTrack);
    if (!outUserData)
        return paramErr;
    *outUserData = track ? reinterpret_cast<UserData>(&track->userData.self) : nullptr;
    return track ? OSErr(noErr) : OSErr(invalidTrack);
}

// index counts from 1 among items of udType alone. data is a caller's Handle passed as a plain
// pointer; it is resized to the item, so an empty item leaves it with size 0.
OSErr GetUserDataItem(UserData theUserData, void* data, long, OSType udType, long index)
{
    constexpr OSErr userDataItemNotFound = -2026;
    if (!theUserData || !data || index < 1)
        return paramErr;
    const MovieUserData* userData = *reinterpret_cast<MovieUserData**>(theUserData);
    long seen = 0;
    for (const StoredUserDataItem& item : userData->items) {
        // The order of the tests matters: an item of another type must not advance seen.
        if (item.type != udType || ++seen != index)
            continue;
        auto handle = static_cast<Handle>(data);
        SetHandleSize(handle, Size(item.bytes.size()));
        if (MemError() != noErr)
            return memFullErr;
        if (!item.bytes.empty())
            std::memcpy(*handle, item.bytes.data(), item.bytes.size());
        return noErr;
    }
    return userDataItemNotFound;
}

OSErr GetUserDataText(UserData theUserData, Handle data, OSType udType, long index, short)
{
    return GetUserDataItem(theUserData, data, 0, udType, index);
}

// Unlike a Track or Media, a MediaHandler is the track's own address, not that of a self pointer.
// MediaHasCharacteristic and the TC calls cast it straight back, so it must not go through
// mediaBody.
MediaHandler GetMediaHandler(Media theMedia)
{
    return reinterpret_cast<MediaHandler>(mediaBody(theMedia));
}

ComponentResult MediaHasCharacteristic(MediaHandler mh, OSType characteristic, Boolean* hasIt)
{
    const auto* track = reinterpret_cast<const MovieTrack*>(mh);
    if (!track || !hasIt)
        return paramErr;
    *hasIt = trackHas(*track, characteristic, movieTrackCharacteristic);
    return noErr;
}

void GetMediaHandlerDescription(
    Media theMedia, OSType* mediaType, Str255 creatorName, OSType* creatorManufacturer)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (mediaType)
        *mediaType = track ? track->mediaType : 0;
    if (creatorName)
        creatorName[0] = 0;
    if (creatorManufacturer)
        *creatorManufacturer = 0;
}

TimeScale GetMediaTimeScale(Media theMedia)
{
    const MovieTrack* track = mediaBody(theMedia);
    return track ? track->mediaTimeScale : 0;
}

TimeValue GetMediaDuration(Media theMedia)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (track && track->edit)
        return clampTime(track->edit->duration);
    return track ? clampTime(track->mediaDuration) : 0;
}

long GetMediaSampleCount(Media theMedia)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (!track)
        return 0;
    // A run can hold many samples, so their counts are summed instead of taking the length of the
    // list.
    if (track->edit) {
        SInt64 count = 0;
        for (const SampleRun& run : track->edit->runs)
            count += run.count;
        return long(std::min<SInt64>(count, 0x7fffffff));
    }
    // Indexed media count their samples; sound counts its packets of equal length.
    if (track->mediaType != 'soun') {
        const int indexed = avformat_index_get_entries_count(track->stream());
        if (indexed > 0)
            return indexed;
    }
    // Rounds up so that a short last packet counts: 48000 units in packets of 1024 are 46.875, so
    // 47.
    return long((track->mediaDuration + track->sampleDuration - 1) / track->sampleDuration);
}

void GetMediaSampleDescription(Media theMedia, long index, SampleDescriptionHandle descH)
{
    const MovieTrack* track = mediaBody(theMedia);
    // Just a media without a stream answers here; a file's track that has an edit model goes on to
    // its stored descriptions.
    if (track && track->edit && track->streamIndex < 0) {
        // A new media answers what it stores.
        const auto& descriptions = track->edit->descriptions;
        if (!descH || index < 1 || index > long(descriptions.size())) {
            setMoviesError(badDataRefIndex);
            return;
        }
        Handle native = nativeDescription(descriptions[size_t(index - 1)], track->mediaType);
        if (!native) {
            setMoviesError(memFullErr);
            return;
        }
        SetHandleSize(descH, GetHandleSize(native));
        if (MemError() == noErr)
            std::memcpy(*descH, *native, size_t(GetHandleSize(native)));
        // MemError is read before DisposeHandle, which may set a result of its own. native is ours
        // to free; descH stays the caller's.
        setMoviesError(MemError());
        DisposeHandle(native);
        return;
    }
    const long stored = track ? long(track->storedDescriptions.size()) : 0;
    // Index 1 is valid even with nothing stored, since one description can be made from the
    // stream. GetMediaSampleDescriptionCount must keep to the same range.
    if (!track || !descH || index < 1 || index > std::max(stored, 1L)) {
        setMoviesError(track ? badDataRefIndex : invalidMedia);
        return;
    }
    // Sound answers the description of what its decoder delivers (version 2), whatever variant the
    // writer stored; other media answer the stored description.
    if (track->mediaType != 'soun' && stored > 0) {
        copyStoredDescription(track->storedDescriptions[size_t(index - 1)], track->mediaType, descH);
        setMoviesError(MemError());
        return;
    }
    // Sound may have several stored descriptions and so pass the test above with index 2, but it
    // offers a single one.
    if (index != 1) {
        setMoviesError(badDataRefIndex);
        return;
    }
    if (track->mediaType != 'soun') {
        // With no stored description a minimal one is made: 16 bytes holding its size and the
        // codec tag, the rest zero.
        SetHandleSize(descH, 16);
        std::memset(*descH, 0, 16);
        reinterpret_cast<SInt32*>(*descH)[0] = 16;
        const AVCodecParameters* parameters = track->stream()->codecpar;
        reinterpret_cast<OSType*>(*descH)[1] = parameters->codec_tag;
        setMoviesError(noErr);
        return;
    }
    SoundDescriptionHandle made = soundDescriptionForStream(track->stream()->codecpar);
    if (!made) {
        setMoviesError(memFullErr);
        return;
    }
    const Size size = GetHandleSize(reinterpret_cast<Handle>(made));
    SetHandleSize(descH, size);
    std::memcpy(*descH, *made, size_t(size));
    DisposeHandle(reinterpret_cast<Handle>(made));
    setMoviesError(noErr);
}

long GetMediaSampleDescriptionCount(Media theMedia)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (!track)
        return 0;
    if (track->edit && track->streamIndex < 0)
        return long(track->edit->descriptions.size());
    return track->mediaType == 'soun' ? 1 : std::max(long(track->storedDescriptions.size()), 1L);
}

void SampleNumToMediaTime(
    Media theMedia, long logicalSampleNum, TimeValue* sampleTime, TimeValue* sampleDuration)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (track && track->edit) {
        // Walk the runs to the sample.
        SInt64 before = 0, time = 0;
        // before and time are the samples and the time ahead of the run. With runs of 10 samples
        // of 100 and 5 of 200, sample 12 lies in the second: 1000 + (12 - 1 - 10) * 200 = 1200.
        for (const SampleRun& run : track->edit->runs) {
            if (logicalSampleNum >= 1 && logicalSampleNum - 1 < before + run.count) {
                if (sampleTime)
                    *sampleTime = clampTime(time + (logicalSampleNum - 1 - before) * run.durationPerSample);
                if (sampleDuration)
                    *sampleDuration = clampTime(run.durationPerSample);
                return;
            }
            before += run.count;
            time += run.count * run.durationPerSample;
        }
        if (sampleTime)
            *sampleTime = -1;
        if (sampleDuration)
            *sampleDuration = 0;
        return;
    }
    if (track && (track->mediaType == 'text' || track->mediaType == 'clcp')) {
        // Timed text comes at irregular times: the index knows them.
        TimeValue64 time = -1, duration = 0;
        SampleNumToMediaDecodeTime(theMedia, logicalSampleNum, &time, &duration);
        if (sampleTime)
            *sampleTime = time < 0 ? -1 : clampTime(time);
        if (sampleDuration)
            *sampleDuration = clampTime(duration);
        return;
    }
    // Other media are taken as evenly spaced: sample 3 at 1024 units each starts at 2048. A number
    // below 1 gives -1.
    if (sampleTime)
        *sampleTime
            = track && logicalSampleNum >= 1 ? clampTime((logicalSampleNum - 1) * track->sampleDuration) : -1;
    if (sampleDuration)
        *sampleDuration = track ? clampTime(track->sampleDuration) : 0;
}

OSErr GetMediaDataRefCount(Media theMedia, short* count)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (!track || !count)
        return invalidMedia;
    // A new media has one data reference. A file's media without a stored list counts as one too,
    // the movie file itself, which is what GetMediaDataRef answers for index 1.
    if (track->streamIndex < 0) {
        *count = 1;
        return noErr;
    }
    *count = short(std::clamp<size_t>(track->dataReferences.size(), 1, 0x7fff));
    return noErr;
}

OSErr GetMediaDataRef(
    Media theMedia, short index, Handle* dataRef, OSType* dataRefType, long* dataRefAttributes)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (!track)
        return invalidMedia;
    // The default for media with no stored references: a reference to the movie itself. The branch
    // below refines it for a new media. It must live to the end of the function, since reference
    // may be bound to it.
    MovieDataReference self;
    if (track->streamIndex < 0 && track->edit) {
        // A new media: its own reference, else its movie's default, else memory (a self reference).
        const EditMedia& media = *track->edit;
        const MovieBody& body = *track->movie;
        const std::string& path = media.hasDataRef ? media.dataRefPath
            : body.hasDefaultDataRef               ? body.defaultDataRefPath
                                                   : body.path;
        // Without a path, or when body.path was the one taken, the media counts as the movie's
        // own; a path from a set or default reference makes it external.
        self.self = path.empty() || (!media.hasDataRef && !body.hasDefaultDataRef);
        self.path = path;
    }
    const size_t count = std::max<size_t>(track->dataReferences.size(), 1);
    if (index < 1 || size_t(index) > count)
        return badDataRefIndex;
    const MovieDataReference& reference
        = track->dataReferences.empty() ? self : track->dataReferences[size_t(index - 1)];
    // A local file is an alias handle holding its path; a location that names none keeps its URL.
    const bool local = reference.self || !reference.path.empty();
    // A self reference without a path falls back on the movie's file; otherwise the local path is
    // preferred and location is what is left.
    const std::string& text = reference.self ? (reference.path.empty() ? track->movie->path : reference.path)
        : local                              ? reference.path
                                             : reference.location;
    if (dataRef) {
        *dataRef = NewHandleClear(Size(text.size() + 1));
        if (!*dataRef)
            return memFullErr;
        // The handle is one byte longer than the text and cleared, so a zero follows it. The
        // caller owns the handle.
        std::memcpy(**dataRef, text.data(), text.size());
    }
    if (dataRefType)
        *dataRefType = local ? OSType('alis') : OSType('url ');
    if (dataRefAttributes)
        *dataRefAttributes = (reference.self ? dataRefSelfReference : 0)
            | (reference.unresolved ? dataRefWasNotResolved : 0);
    return noErr;
}

OSErr QTGetDataReferenceFullPathCFString(Handle dataRef, OSType dataRefType, long, CFStringRef* outPath)
{
    // Only alias handles hold local paths; a URL that named a local file was made one.
    if (!dataRef || !outPath || dataRefType != 'alis')
        return paramErr;
    const std::string path = pathOfDataRef(dataRef);
    *outPath = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    // Bytes that are not valid UTF-8 make no string, which is answered as paramErr. On success the
    // caller releases the string.
    return *outPath ? OSErr(noErr) : OSErr(paramErr);
}

// An alias here is a path in a handle, so resolving it means making an FSRef of that path. target
// is written just on success and may be null, which leaves a test of whether the path resolves.
OSErr FSResolveAlias(const FSRef*, Handle alias, FSRef* target, Boolean* wasChanged)
{
    if (wasChanged)
        *wasChanged = false;
    const std::string path = pathOfDataRef(alias);
    FSRef resolved;
    if (path.empty()
        || FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &resolved, nullptr) != noErr)
        return fnfErr;
    if (target)
        *target = resolved;
    return noErr;
}

TimeScale GetMovieTimeScale(Movie theMovie)
{
    const MovieBody* body = movieBody(theMovie);
    return body ? body->timeScale : 0;
}

void SetMovieTimeScale(Movie theMovie, TimeScale timeScale)
{
    MovieBody* body = movieBody(theMovie);
    if (!body || timeScale <= 0)
        return;
    // Poster time and edit lists are converted while body->timeScale still holds the old scale;
    // setting the new one first would lose what to convert from. 1200 at 600 becomes 2000 at 1000.
    body->posterTime = TimeValue(SInt64(body->posterTime) * timeScale / body->timeScale);
    rescaleEditLists(*body, timeScale);
    body->timeScale = timeScale;
}

TimeValue GetMoviePosterTime(Movie theMovie)
{
    const MovieBody* body = movieBody(theMovie);
    return body ? body->posterTime : 0;
}

void SetMoviePosterTime(Movie theMovie, TimeValue posterTime)
{
    if (MovieBody* body = movieBody(theMovie))
        body->posterTime = std::max<TimeValue>(0, posterTime);
}

TimeValue GetMovieDuration(Movie theMovie)
{
    const MovieBody* body = movieBody(theMovie);
    if (!body)
        return 0;
    TimeValue longest = 0;
    for (const auto& track : body->tracks) {
        Track handle = reinterpret_cast<Track>(&track->self);
        // The sum is made in 64 bits, as two times near the limit would overflow TimeValue, then
        // capped. Disabled tracks count too.
        longest = std::max(longest, clampTime(SInt64(GetTrackOffset(handle)) + GetTrackDuration(handle)));
    }
    return longest;
}

void GetMovieNaturalBoundsRect(Movie theMovie, Rect* naturalBounds)
{
    if (!naturalBounds)
        return;
    *naturalBounds = Rect {};
    const MovieBody* body = movieBody(theMovie);
    if (!body)
        return;
    for (const auto& track : body->tracks) {
        if (!track->enabled || track->mediaType != 'vide')
            continue;
        // Track sizes are 16.16, so the shift gives whole pixels; the cap at 0x7fff keeps a huge
        // size from turning negative in a short. The answer is the largest width and the largest
        // height, which may come from different tracks.
        naturalBounds->right
            = std::max<short>(naturalBounds->right, short(std::min(track->width >> 16, 0x7fff)));
        naturalBounds->bottom
            = std::max<short>(naturalBounds->bottom, short(std::min(track->height >> 16, 0x7fff)));
    }
}

Fixed GetMovieRate(Movie)
{
    return 0;
}

OSErr QTGetMoviePropertyInfo(Movie theMovie, QTPropertyClass propClass, QTPropertyID propID,
    QTPropertyValueType* outType, ByteCount* outSize, UInt32* outFlags)
{
    MovieBody* body = movieBody(theMovie);
    if (!body)
        return invalidMovie;
    ByteCount size = 0;
    // These sizes must match what QTGetMovieProperty writes. The layout is counted without its
    // channel descriptions, as it answers with a tag alone.
    if (propClass == 'audi' && propID == 'sasd')
        size = sizeof(AudioStreamBasicDescription);
    else if (propClass == 'audi' && propID == 'clay')
        size = offsetof(AudioChannelLayout, mChannelDescriptions);
    else if (propClass == 'drm ' && propID == 'prot')
        size = sizeof(Boolean);
    else
        return kQTPropertyNotSupportedErr;
    if (outType)
        *outType = propID;
    if (outSize)
        *outSize = size;
    if (outFlags)
        *outFlags = 1; // readable
    return noErr;
}

OSErr QTGetMovieProperty(Movie theMovie, QTPropertyClass propClass, QTPropertyID propID, ByteCount size,
    QTPropertyValuePtr value, ByteCount* sizeUsed)
{
    MovieBody* body = movieBody(theMovie);
    if (!body)
        return invalidMovie;
    if (!value)
        return paramErr;
    const std::vector<MovieTrack*> sound = enabledAudioTracks(body);
    if (propClass == 'audi' && propID == 'sasd') {
        if (size < sizeof(AudioStreamBasicDescription))
            return kQTPropertyBadValueSizeErr;
        const AudioStreamBasicDescription format = summaryFormat(sound, false);
        std::memcpy(value, &format, sizeof format);
        if (sizeUsed)
            *sizeUsed = sizeof format;
        return noErr;
    }
    if (propClass == 'audi' && propID == 'clay') {
        const ByteCount layoutSize = offsetof(AudioChannelLayout, mChannelDescriptions);
        if (size < layoutSize)
            return kQTPropertyBadValueSizeErr;
        auto* layout = static_cast<AudioChannelLayout*>(value);
        std::memset(layout, 0, layoutSize);
        // The tag follows the channel count of the summary format, so 'clay' and 'sasd' describe
        // the same sound.
        layout->mChannelLayoutTag = summaryLayoutTag(summaryFormat(sound, false).mChannelsPerFrame);
        if (sizeUsed)
            *sizeUsed = layoutSize;
        return noErr;
    }
    if (propClass == 'drm ' && propID == 'prot') {
        if (size < sizeof(Boolean))
            return kQTPropertyBadValueSizeErr;
        bool isProtected = false;
        for (const auto& track : body->tracks) {
            // A new track has no stream, and stream() would index with -1. Of the rest, one stream
            // with encryption data is enough to call the movie protected, even on a disabled
            // track.
            if (track->streamIndex < 0)
                continue;
            size_t sideSize = 0;
            if (av_stream_get_side_data(track->stream(), AV_PKT_DATA_ENCRYPTION_INIT_INFO, &sideSize))
                isProtected = true;
        }
        *static_cast<Boolean*>(value) = isProtected;
        if (sizeUsed)
            *sizeUsed = sizeof(Boolean);
        return noErr;
    }
    return kQTPropertyNotSupportedErr;
}

ComponentResult TCGetSourceRef(MediaHandler mh, Handle, UserData* srefH)
{
    auto* track = reinterpret_cast<MovieTrack*>(mh);
    if (!srefH)
        return paramErr;
    *srefH = nullptr;
    if (!track || track->mediaType != 'tmcd')
        return noMediaHandler;
    // A timecode track without a reel name is no error: noErr comes back with a null handle.
    if (!track->sourceReference.items.empty())
        *srefH = reinterpret_cast<UserData>(&track->sourceReference.self);
    return noErr;
}

ComponentResult TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mediaTime, long* frameNum, TimeCodeDef* tcdef,
    TimeCodeRecord* tcrec, UserData* srcRefH)
{
    const auto* track = reinterpret_cast<const MovieTrack*>(mh);
    if (srcRefH)
        *srcRefH = nullptr;
    if (!track || track->mediaType != 'tmcd' || track->timecode.empty() || track->timecodeRate.num <= 0
        || track->timecodeRate.den <= 0)
        return noMediaHandler;
    unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
    char separator = ':';
    // The %c takes the mark before the frames, so both hh:mm:ss:ff and hh:mm:ss;ff give five
    // fields; fewer are refused.
    if (std::sscanf(track->timecode.c_str(), "%u:%u:%u%c%u", &hours, &minutes, &seconds, &separator, &frames)
            != 5
        || hours > 23 || minutes > 59 || seconds > 59)
        return paramErr;
    const bool drop = separator == ';' || separator == ',';
    // Labels count whole frames, so 30000/1001 is taken as 30. The limit of 255 below lets the
    // value fit numFrames, a UInt8.
    const long framesPerSecond = std::lround(av_q2d(track->timecodeRate));
    if (framesPerSecond <= 0 || framesPerSecond > 255 || long(frames) >= framesPerSecond)
        return paramErr;
    // Drop-frame labels skip the first labels of every minute but each tenth.
    const long dropped = drop ? framesPerSecond / 15 : 0;
    // Turns the starting label into a frame number. At 30 drop-frame, 2 labels are skipped in 9
    // minutes of ten, so 01:00:00;00 is 3600 * 30 - 2 * (60 - 6) = 107892.
    const long totalMinutes = long(hours * 60 + minutes);
    long number = (totalMinutes * 60 + long(seconds)) * framesPerSecond + long(frames)
        - dropped * (totalMinutes - totalMinutes / 10);
    // The time since the start is added in frames, rounded to the nearest: at 30000/1001 and a
    // media scale of 30000, a mediaTime of 1001 is 1 frame.
    number += long(av_rescale(
        mediaTime, track->timecodeRate.num, SInt64(track->timecodeRate.den) * track->mediaTimeScale));
    if (frameNum)
        *frameNum = number;
    if (tcdef) {
        *tcdef = TimeCodeDef {};
        tcdef->flags = (drop ? tcDropFrame : 0) | tc24HourMax;
        // The definition carries the exact rate, for instance 30000 units a second and 1001 a
        // frame, while numFrames is the rounded 30.
        tcdef->fTimeScale = track->timecodeRate.num;
        tcdef->frameDuration = track->timecodeRate.den;
        tcdef->numFrames = UInt8(framesPerSecond);
    }
    if (tcrec) {
        long label = number;
        if (dropped) {
            // Puts the skipped labels back to turn a frame number into a label. At 30 a minute
            // that skips has 1798 frames and ten minutes have 17982. Frame 1800 gets 2 added, and
            // 1802 reads as 00:01:00;02. The first minute of ten skips nothing and is longer by
            // dropped, which is why rest is lowered by that before dividing.
            const long perMinute = framesPerSecond * 60 - dropped;
            const long perTenMinutes = framesPerSecond * 600 - dropped * 9;
            const long tens = label / perTenMinutes;
            const long rest = label % perTenMinutes;
            label += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
        }
        tcrec->t.frames = UInt8(label % framesPerSecond);
        label /= framesPerSecond;
        tcrec->t.seconds = UInt8(label % 60);
        label /= 60;
        tcrec->t.minutes = UInt8(label % 60);
        // Hours wrap at 24, in step with the tc24HourMax flag: the frame after the last of hour 23
        // starts again at 0.
        tcrec->t.hours = UInt8((label / 60) % 24);
    }
    return noErr;
}
