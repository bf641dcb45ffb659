#pragma once
// The write side of movies: new tracks and media, sample runs added to media, tracks as edit
// lists over the media of any movie (movies opened from files too), selections copied into new
// movies, and flattening into a self-contained movie file.
//
// New samples go to the media's data reference (a local file: 'alis' holding its path, or a
// 'url ' file URL); a media without one writes to its movie's default data reference, and a
// movie without one keeps them in memory. Samples written to a file are appended to it, each run
// in an 'mdat' box of its own so that the file stays a sequence of boxes. Statuses are the
// platform's; GetMoviesError reports the last call's. One thread at a time per movie.

#include <QuickTime/MovieReading.h>

extern "C" {

typedef SInt16 ScriptCode;

enum {
    kQTSoundDescriptionKind_Movie_Version0 = 'mvv0',
    kQTSoundDescriptionKind_Movie_Version1 = 'mvv1',
    kQTSoundDescriptionKind_Movie_Version2 = 'mvv2',
    kQTSoundDescriptionKind_Movie_LowestPossibleVersion = 'mvlo'
};

enum {
    kDataRefFileType = 'alis', // a handle holding a local path
    kDataRefURLType = 'url ', // a handle holding a file URL
};

enum : OSErr {
    mediaEditsNotBegun = -2029, // samples added outside an edit session
    badEditList = -2017,
    dataHandlerNotFound = -2003,
    userDataItemMissing = -2026,
    invalidTime = -2015,
    badTrackIndex = -2028,
};

enum { createMovieFileDontCreateMovie = 1L << 30, createMovieFileDontOpenFile = 1L << 29 };
enum : OSErr { dskFulErr = -34, permErr = -54 };

enum { flattenAddMovieToDataFork = 1L << 0, flattenDontInterleaveFlatten = 1L << 3 };

enum { mediaSampleNotSyncFlag = 1 << 0 };

// Tracks and media. Dimensions are 16.16; volume 256 is full. A track made here has no edits
// until media is inserted into it.
Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, short trackVolume);
void DisposeMovieTrack(Track theTrack);
// dataRef null: the movie's default data reference (see above). The handle stays the caller's.
Media NewTrackMedia(
    Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType);
// Dimensions, enabled state and user data of the track.
OSErr CopyTrackSettings(Track srcTrack, Track dstTrack);
Track GetMediaTrack(Media theMedia);

// Track references: theTrack refers to refTrack, of the same movie, with a kind of reference
// ('tmcd': refTrack holds theTrack's timecode; 'chap': its chapters). Indexes count from 1 within
// one kind. Adding a reference that is there already answers its index. Disposing of a track
// removes the references to it.
OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, long* addedIndex);
OSErr DeleteTrackReference(Track theTrack, OSType refType, long index);
// Null, with GetMoviesError badTrackIndex, when there is no such reference.
Track GetTrackReference(Track theTrack, OSType refType, long index);
long GetTrackReferenceCount(Track theTrack, OSType refType);

OSErr BeginMediaEdits(Media theMedia);
OSErr EndMediaEdits(Media theMedia);
// size bytes from dataIn at inOffset, as numberOfSamples samples of durationPerSample media units
// each (sound: one per frame), described by sampleDescriptionH (stored with the media the first
// time, found again by content after). sampleTime gets the media time of the first sample.
OSErr AddMediaSample(Media theMedia, Handle dataIn, long inOffset, unsigned long size,
    TimeValue durationPerSample, SampleDescriptionHandle sampleDescriptionH, long numberOfSamples,
    short sampleFlags, TimeValue* sampleTime);
// Same, from a pointer.
OSErr AddMediaSample2(Media theMedia, const UInt8* dataIn, ByteCount size, TimeValue64 durationPerSample,
    TimeValue64 decodeTimeOffset, SampleDescriptionHandle sampleDescriptionH, ItemCount numberOfSamples,
    MediaSampleFlags sampleFlags, TimeValue64* sampleDecodeTimeOut);
// trackStart and the result in the movie's scale (-1: the track's end); mediaTime and
// mediaDuration in the media's; rate 16.16 (only 1.0 is taken).
OSErr InsertMediaIntoTrack(
    Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration, Fixed mediaRate);
// srcIn and srcDuration in the source movie's scale, dstIn in the destination's (-1: its end).
// The destination media gets references to the source's samples, not copies of their bytes.
OSErr InsertTrackSegment(
    Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn);
OSErr DeleteTrackSegment(Track theTrack, TimeValue startTime, TimeValue duration);
// The run of equal samples at time, from the sample that holds it, at most maxNumberOfSamples:
// where its bytes lie in its data reference's file (dataOffset, size), its first sample's time,
// each one's duration and its description index. Samples kept in memory have no offset: -1.
OSErr GetMediaSampleReference(Media theMedia, long* dataOffset, long* size, TimeValue time,
    TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle sampleDescriptionH,
    long* sampleDescriptionIndex, long maxNumberOfSamples, long* numberOfSamples, short* sampleFlags);

// Movies.
void GetMovieSelection(Movie theMovie, TimeValue* selectionTime, TimeValue* selectionDuration);
void SetMovieSelection(Movie theMovie, TimeValue selectionTime, TimeValue selectionDuration);
// A new movie (the caller disposes of it) holding the selection of every track.
Movie CopyMovieSelection(Movie theMovie);
// Time scale and matrix.
OSErr CopyMovieSettings(Movie srcMovie, Movie dstMovie);
// copyRule 'rplc' replaces the destination's items; anything else appends to them.
OSErr CopyMovieUserData(Movie srcMovie, Movie dstMovie, OSType copyRule);
UserData GetMovieUserData(Movie theMovie);
OSErr AddUserData(UserData theUserData, Handle data, OSType udType);
long CountUserDataType(UserData theUserData, OSType udType);
// The index-th item of udType, counted from 1; userDataItemMissing when there is none.
OSErr RemoveUserData(UserData theUserData, OSType udType, long index);
// Movies opened from a file answer that file ('alis'); new ones none (null, type 0).
OSErr GetMovieDefaultDataRef(Movie theMovie, Handle* dataRef, OSType* dataRefType);
OSErr SetMovieDefaultDataRef(Movie theMovie, Handle dataRef, OSType dataRefType);

// Writes the movie and every sample its tracks use into a new self-contained movie file through
// the data handler of dataRefType ('dhlr' of that subtype): the samples first, in one 'mdat'
// (a 64-bit one past 4 GiB), then the movie box, with the tracks' references and the movie's and
// tracks' user data. A video track that names no timecode track is written as referring to the
// movie's first timecode track, so that readers give the video that timecode. createMovieFileFlags:
// createMovieFileDeleteCurFile empties an existing file first. Answers no movie; GetMoviesError tells whether
// it worked.
Movie FlattenMovieDataToDataRef(Movie theMovie, long movieFlattenFlags, Handle dataRef, OSType dataRefType,
    OSType creator, ScriptCode scriptTag, long createMovieFileFlags);

// Our own: registers the data handler of local files ('dhlr' for 'alis' and 'url ' data
// references). EnterMovies calls it; later calls do nothing.
void QTRegisterFileDataHandler(void);

// Movie storage: a movie file made whole. CreateMovieStorage answers a new empty movie and the
// storage for the file dataRef names; createMovieFileDeleteCurFile lets it replace a file that is
// there (without it such a file is dupFNErr). AddMovieToStorage writes the movie, with every sample
// it uses, and CloseMovieStorage then puts the file in place in one rename (the one save helper):
// until then, and when the movie was not added or could not be written, the old file stays whole.
// Errors also go to GetMoviesError and, when they are the first since the last clear, to the sticky
// error, which is kept per process.
enum : OSErr { dupFNErr = -48 };
Movie NewMovie(long flags);
OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, ScriptCode scriptTag,
    long createMovieFileFlags, DataHandler* outDataHandler, Movie* newmovie);
OSErr AddMovieToStorage(Movie theMovie, DataHandler dh);
// Our own: as AddMovieToStorage, but every sample is copied into the file, as a flatten does, so
// that it stands alone.
OSErr QTFlattenMovieIntoStorage(Movie theMovie, DataHandler dh);
OSErr CloseMovieStorage(DataHandler dh);
OSErr GetMoviesStickyError(void);
void ClearMoviesStickyError(void);

// User data of the caller's own; text items hold their bytes as given.
OSErr NewUserData(UserData* theUserData);
OSErr DisposeUserData(UserData theUserData);
OSErr AddUserDataText(UserData theUserData, Handle data, OSType udType, long index, short itlRegionTag);

// A timecode media's description: 38 bytes, its fields native here. The timecode definition's
// fields are spelled out: the platform's TimeCodeDef is padded to 16 bytes.
#pragma pack(push, 2)
typedef struct TimeCodeDescription {
    SInt32 descSize;
    OSType dataFormat; // 'tmcd'
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt32 flags;
    SInt32 timeCodeFlags; // tcDropFrame, ...
    TimeScale fTimeScale;
    TimeValue frameDuration;
    UInt8 numFrames;
    UInt8 padding;
    SInt32 srcRef[1]; // the source reference as stored ('name' box), else 0
} TimeCodeDescription;
#pragma pack(pop)
typedef TimeCodeDescription** TimeCodeDescriptionHandle;
// Records the 'name' item of srefH (null: none) as the reel name of the timecode media mh and in
// the description tcdH, which grows to hold it as a 'name' box in place of srcRef.
ComponentResult TCSetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData srefH);
}
