#pragma once
// The read side of movies: opening a local file as a movie, its tracks and media, their sound
// descriptions, data references and timecode, and the extraction of a movie's sound as PCM.
// Every container the media libraries demux opens; nothing ever asks the user. Statuses are the
// platform's. A movie and everything reached through it are used by one thread at a time.

#include <AudioUnit/Components.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacTypes.h>
#include <CoreServices/FileRefs.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/Movies.h>
#include <QuickTime/QuickDraw.h>
#include <QuickTime/QuickTimeComponents.h>

extern "C" {

typedef struct TrackRecord** Track;
typedef struct MediaRecord** Media;
typedef SInt32 TimeScale;
typedef struct TimeBaseRecord* TimeBase;
typedef OSType QTPropertyClass;
typedef OSType QTPropertyID;
typedef OSType QTPropertyValueType;
typedef void* QTPropertyValuePtr;
typedef const void* ConstQTPropertyValuePtr;
typedef Handle SampleDescriptionHandle;
typedef struct UserDataRecord** UserData;
typedef struct MovieAudioExtractionRefRecord* MovieAudioExtractionRef;

// A time value in a scale; 24 bytes on x86-64.
typedef struct TimeRecord {
    wide value;
    TimeScale scale;
    TimeBase base;
} TimeRecord;

// A data reference and its kind ('alis', 'url ', 'hndl'); 16 bytes on x86-64.
typedef struct DataReferenceRecord {
    OSType dataRefType;
    Handle dataRef;
} DataReferenceRecord;

typedef struct QTNewMoviePropertyElement {
    QTPropertyClass propClass;
    QTPropertyID propID;
    ByteCount propValueSize;
    QTPropertyValuePtr propValueAddress;
    OSStatus propStatus;
} QTNewMoviePropertyElement;

// A stored sound description: version 0 ends at 36 bytes, version 1 adds four 32-bit words,
// version 2 reads as SoundDescriptionV2. Big-endian in files, native here.
typedef struct SoundDescription {
    SInt32 descSize;
    OSType dataFormat;
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt16 version;
    SInt16 revlevel;
    OSType vendor;
    SInt16 numChannels;
    SInt16 sampleSize;
    SInt16 compressionID;
    SInt16 packetSize;
    UInt32 sampleRate; // 16.16 fixed
} SoundDescription;
typedef SoundDescription** SoundDescriptionHandle;

#pragma pack(push, 2)
typedef struct SoundDescriptionV2 {
    SInt32 descSize;
    OSType dataFormat;
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt16 version; // 2
    SInt16 revlevel;
    OSType vendor;
    SInt16 always3;
    SInt16 always16;
    SInt16 alwaysMinus2;
    SInt16 always0;
    UInt32 always65536;
    UInt32 sizeOfStructOnly;
    Float64 audioSampleRate;
    UInt32 numAudioChannels;
    SInt32 always7F000000;
    UInt32 constBitsPerChannel;
    UInt32 formatSpecificFlags;
    UInt32 constBytesPerAudioPacket;
    UInt32 constLPCMFramesPerAudioPacket;
} SoundDescriptionV2;
#pragma pack(pop)

typedef struct TimeCodeDef {
    SInt32 flags; // tcDropFrame, tc24HourMax, tcNegTimesOK, tcCounter
    TimeScale fTimeScale;
    TimeValue frameDuration;
    UInt8 numFrames;
    UInt8 padding;
} TimeCodeDef;

typedef struct TimeCodeTime {
    UInt8 hours;
    UInt8 minutes;
    UInt8 seconds; // bit 7: negative
    UInt8 frames;
} TimeCodeTime;

typedef union TimeCodeRecord {
    TimeCodeTime t;
    SInt32 c;
} TimeCodeRecord;

enum : OSErr {
    couldNotResolveDataRef = -2000,
    invalidMovie = -2010,
    invalidTrack = -2009,
    invalidMedia = -2008,
    badDataRefIndex = -2050,
    kQTPropertyBadValueSizeErr = -2196,
    kQTMovieAudioExtractionErr = -2197,
    qtParamErr = -50,
    movieNotFoundErr = -43,
    noMediaHandler = -2006,
};

enum {
    newMovieActive = 1 << 0,
    newMovieDontResolveDataRefs = 1 << 1,
    newMovieDontAskUnresolvedDataRefs = 1 << 2,
};

enum {
    movieTrackMediaType = 1 << 0,
    movieTrackCharacteristic = 1 << 1,
    movieTrackEnabledOnly = 1 << 2,
};

enum {
    dataRefSelfReference = 1 << 0,
    dataRefWasNotResolved = 1 << 1,
};

enum {
    tcDropFrame = 1 << 0,
    tc24HourMax = 1 << 1,
    tcNegTimesOK = 1 << 2,
    tcCounter = 1 << 3,
};

enum { kQTMovieAudioExtractionComplete = 1 << 0 };

// Opening and disposing. A data reference made here is a handle holding the file's path.
OSErr QTNewDataReferenceFromCFURL(CFURLRef url, UInt32 flags, Handle* outDataRef, OSType* outDataRefType);
// Input properties: 'dloc'/'dref' (a DataReferenceRecord), 'mins'/'rdrn' and 'aurn', 'mprp'/'actv'
// and 'audi'/'aucp' (one Boolean each). A property whose size is not its record's fails with
// kQTPropertyBadValueSizeErr in its status and in the result.
OSStatus NewMovieFromProperties(ItemCount inputPropertyCount, QTNewMoviePropertyElement* inputProperties,
    ItemCount outputPropertyCount, QTNewMoviePropertyElement* outputProperties, Movie* theMovieOut);
OSErr OpenMovieFile(const FSSpec* fileSpec, short* resRefNum, SInt8 permission);
OSErr NewMovieFromFile(Movie* theMovie, short resRefNum, short* resId, StringPtr resName, short newMovieFlags,
    Boolean* dataRefWasChanged);
OSErr CloseMovieFile(short resRefNum);
void DisposeMovie(Movie theMovie);
OSErr GetMoviesError(void);
ComponentResult GetMovieStatus(Movie theMovie, Track* firstProblemTrack);

// Tracks, counted from 1.
long GetMovieTrackCount(Movie theMovie);
Track GetMovieIndTrack(Movie theMovie, long index);
Track GetMovieIndTrackType(Movie theMovie, long index, OSType trackType, long flags);
Media GetTrackMedia(Track theTrack);
Boolean GetTrackEnabled(Track theTrack);
void SetTrackEnabled(Track theTrack, Boolean isEnabled);
void GetTrackDimensions(Track theTrack, Fixed* width, Fixed* height);
// In the movie's time scale.
TimeValue GetTrackOffset(Track theTrack);
TimeValue GetTrackDuration(Track theTrack);
// The track's user data items as stored in its box tree; none for other containers.
OSErr GetTrackUserData(Track theTrack, UserData* outUserData);
// The index-th (from 1) item of that type, its bytes into a handle the caller made.
OSErr GetUserDataItem(UserData theUserData, void* data, long size, OSType udType, long index);
// The same for a text item; the region is not looked at.
OSErr GetUserDataText(UserData theUserData, Handle data, OSType udType, long index, short itlRegionTag);

// Media.
MediaHandler GetMediaHandler(Media theMedia);
ComponentResult MediaHasCharacteristic(MediaHandler mh, OSType characteristic, Boolean* hasIt);
void GetMediaHandlerDescription(
    Media theMedia, OSType* mediaType, Str255 creatorName, OSType* creatorManufacturer);
TimeScale GetMediaTimeScale(Media theMedia);
TimeValue GetMediaDuration(Media theMedia);
long GetMediaSampleCount(Media theMedia);
// Resizes the caller's handle to the description: for sound, a version-2 description of what its
// decoder delivers; for other media of a MOV or MP4 file, the stored description (its
// fixed fields native, its extensions as stored), counted from 1.
void GetMediaSampleDescription(Media theMedia, long index, SampleDescriptionHandle descH);
// The number of descriptions GetMediaSampleDescription answers (at least 1 for a media).
long GetMediaSampleDescriptionCount(Media theMedia);
void SampleNumToMediaTime(
    Media theMedia, long logicalSampleNum, TimeValue* sampleTime, TimeValue* sampleDuration);
// A reference to a local file is an 'alis' handle holding its path; one that names no local file
// keeps its stored 'url ' text. Attribute bit 1 marks a file that was not there on opening; a
// movie with such a reference opens only with the do-not-resolve flag, else fails with -2000.
OSErr GetMediaDataRefCount(Media theMedia, short* count);
OSErr GetMediaDataRef(
    Media theMedia, short index, Handle* dataRef, OSType* dataRefType, long* dataRefAttributes);
OSErr QTGetDataReferenceFullPathCFString(
    Handle dataRef, OSType dataRefType, long style, CFStringRef* outPath);
OSErr FSResolveAlias(const FSRef* fromFile, Handle alias, FSRef* target, Boolean* wasChanged);

// The movie as a whole.
TimeScale GetMovieTimeScale(Movie theMovie);
void SetMovieTimeScale(Movie theMovie, TimeScale timeScale);
TimeValue GetMovieDuration(Movie theMovie);
void GetMovieNaturalBoundsRect(Movie theMovie, Rect* naturalBounds);
void SetMovieGWorld(Movie theMovie, CGrafPtr port, GDHandle gdh);
Fixed GetMovieRate(Movie theMovie);
// 'audi'/'sasd' (summary stream description), 'audi'/'clay' (summary layout), 'drm '/'prot'.
OSErr QTGetMoviePropertyInfo(Movie theMovie, QTPropertyClass propClass, QTPropertyID propID,
    QTPropertyValueType* outType, ByteCount* outSize, UInt32* outFlags);
OSErr QTGetMovieProperty(Movie theMovie, QTPropertyClass propClass, QTPropertyID propID, ByteCount size,
    QTPropertyValuePtr value, ByteCount* sizeUsed);

// Samples of media the demuxer indexes (not sound), counted from 1 in decode order, times in the
// media's scale from its first sample. GetMediaSample2 answers the one sample that starts at or
// before decodeTime; without dataOut only its size, else its bytes when maxDataSize holds them.
typedef UInt32 MediaSampleFlags;
enum { mediaSampleNotSync = 1 << 0 };
void SampleNumToMediaDecodeTime(Media theMedia, TimeValue64 logicalSampleNum, TimeValue64* sampleDecodeTime,
    TimeValue64* sampleDecodeDuration);
OSErr GetMediaSample2(Media theMedia, UInt8* dataOut, ByteCount maxDataSize, ByteCount* size,
    TimeValue64 decodeTime, TimeValue64* sampleDecodeTime, TimeValue64* decodeDurationPerSample,
    TimeValue64* displayOffset, SampleDescriptionHandle sampleDescriptionH, ItemCount* sampleDescriptionIndex,
    ItemCount maxNumberOfSamples, ItemCount* numberOfSamples, MediaSampleFlags* sampleFlags);

// Timecode media: the timecode at a media time of a 'tmcd' track.
// The source reference of a timecode track: user data whose item 'name' is its reel name; null
// when it has none. It stays the track's.
ComponentResult TCGetSourceRef(MediaHandler mh, Handle tcdH, UserData* srefH);
ComponentResult TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mediaTime, long* frameNum, TimeCodeDef* tcdef,
    TimeCodeRecord* tcrec, UserData* srcRefH);

// Sound descriptions: kinds 'mvv0', 'mvv1' and 'mvv2' (versions 0, 1, 2; the older ones hold
// packed PCM without a layout: 8 and 16 bits, and in version 1 big-endian 24- and 32-bit
// integers and floats; paramErr for a format they cannot hold), and 'mvlo', the lowest version
// that can express the format, which is our choice: version 0 for 8- and 16-bit big-endian
// integer PCM up to 65,535 Hz, else version 2.
// Properties: 'sdes'/'asbd', 'sdes'/'clay', 'audi'/'lstr' and 'audi'/'asum' (CFStrings the caller
// releases). The texts are this system's own.
OSStatus QTSoundDescriptionCreate(const AudioStreamBasicDescription* format, const AudioChannelLayout* layout,
    ByteCount layoutSize, const void* magicCookie, ByteCount magicCookieSize, OSType kind,
    SoundDescriptionHandle* outDesc);
OSStatus QTSoundDescriptionGetPropertyInfo(SoundDescriptionHandle desc, QTPropertyClass propClass,
    QTPropertyID propID, QTPropertyValueType* outType, ByteCount* outSize, UInt32* outFlags);
OSStatus QTSoundDescriptionGetProperty(SoundDescriptionHandle desc, QTPropertyClass propClass,
    QTPropertyID propID, ByteCount size, QTPropertyValuePtr value, ByteCount* sizeUsed);
OSStatus QTSoundDescriptionSetProperty(SoundDescriptionHandle desc, QTPropertyClass propClass,
    QTPropertyID propID, ByteCount size, ConstQTPropertyValuePtr value);
OSStatus QTSoundDescriptionConvert(
    OSType fromKind, SoundDescriptionHandle fromDesc, OSType toKind, SoundDescriptionHandle* toDesc);

// Extraction of a movie's enabled sound tracks as PCM. Properties: 'xmov'/'disc' (Boolean: one
// output channel per source channel, in track order), 'xaud'/'asbd' (the output format; float
// 32, native, non-interleaved at the highest track rate by default), 'xaud'/'clay' (the output
// layout; descriptions with discrete labels pick source channels), 'xmov'/'time' (a TimeRecord:
// the position, exact to the frame).
OSStatus MovieAudioExtractionBegin(Movie m, UInt32 flags, MovieAudioExtractionRef* outSession);
OSStatus MovieAudioExtractionEnd(MovieAudioExtractionRef session);
OSStatus MovieAudioExtractionGetPropertyInfo(MovieAudioExtractionRef session, QTPropertyClass inPropClass,
    QTPropertyID inPropID, QTPropertyValueType* outPropType, ByteCount* outPropValueSize,
    UInt32* outPropertyFlags);
OSStatus MovieAudioExtractionGetProperty(MovieAudioExtractionRef session, QTPropertyClass inPropClass,
    QTPropertyID inPropID, ByteCount inPropValueSize, QTPropertyValuePtr outPropValueAddress,
    ByteCount* outPropValueSizeUsed);
OSStatus MovieAudioExtractionSetProperty(MovieAudioExtractionRef session, QTPropertyClass inPropClass,
    QTPropertyID inPropID, ByteCount inPropValueSize, ConstQTPropertyValuePtr inPropValueAddress);
OSStatus MovieAudioExtractionFillBuffer(
    MovieAudioExtractionRef session, UInt32* ioNumFrames, AudioBufferList* ioData, UInt32* outFlags);
// Sample references of indexed media, one record per sample from the sample at or before time,
// in decode order (22 bytes each). Media with display offsets (frames stored out of display
// order) fail with mediaHasDisplayOffsetsErr; ask SampleNumToMediaDisplayTime instead.
enum { mediaHasDisplayOffsetsErr = -9461 };
#pragma pack(push, 2)
typedef struct SampleReference64Record {
    wide dataOffset;
    UInt32 dataSize;
    TimeValue durationPerSample;
    UInt32 numberOfSamples;
    short sampleFlags;
} SampleReference64Record;
#pragma pack(pop)
typedef SampleReference64Record* SampleReference64Ptr;
OSErr GetMediaSampleReferences64(Media theMedia, TimeValue64 time, TimeValue64* sampleTime,
    SampleReference64Ptr sampleRefs, long maxNumberOfEntries, long* actualNumberOfEntries);
// The display time and duration of a sample counted in decode order (display time = decode time
// plus the sample's display offset; the duration runs to the next sample in display order).
void SampleNumToMediaDisplayTime(Media theMedia, TimeValue64 logicalSampleNum, TimeValue64* sampleDisplayTime,
    TimeValue64* sampleDisplayDuration);
// Public info of a media handler: 'orat' of MPEG media, the frame rate as 16.16 (4 bytes).
ComponentResult MediaGetPublicInfo(MediaHandler mh, OSType infoSelector, void* infoDataPtr, Size* ioDataSize);

// Drawing: the frame at the movie's time is decoded (from the key frame before it) and drawn,
// unscaled by anything but the movie matrix, into the movie's graphics world when MoviesTask
// runs after the time changed or UpdateMovie asked for it. Worlds of '2vuy' or 32-bit ARGB
// pixels are drawn; others are left alone. Nothing is deinterlaced.
enum { nextTimeMediaSample = 1 << 0, nextTimeEdgeOK = 1 << 14 };
enum { hintsHighQuality = 1 << 8, hintsDeinterlaceFields = 1 << 20 };
enum {
    identityMatrixType = 0,
    translateMatrixType = 1,
    scaleMatrixType = 2,
    scaleTranslateMatrixType = 3,
    linearMatrixType = 4,
    linearTranslateMatrixType = 5,
    perspectiveMatrixType = 6,
};
void MoviesTask(Movie theMovie, long maxMilliSecToUseForDrawing);
OSErr UpdateMovie(Movie theMovie);
OSErr InvalidateMovieRegion(Movie theMovie, RgnHandle invalidRgn);
void SetMovieTimeValue(Movie theMovie, TimeValue newtime);
TimeValue GetMovieTime(Movie theMovie, TimeRecord* currentTime);
// The start of the next sample (display order) of the first enabled track of one of the media
// types ('eyes' for any visual track) after time, or at it with nextTimeEdgeOK; −1 when none.
void GetMovieNextInterestingTime(Movie theMovie, short interestingTimeFlags, short numMediaTypes,
    const OSType* whichMediaTypes, TimeValue time, Fixed rate, TimeValue* interestingTime,
    TimeValue* interestingDuration);
// The poster frame's time, in the movie's time scale (it follows a change of scale).
TimeValue GetMoviePosterTime(Movie theMovie);
void SetMoviePosterTime(Movie theMovie, TimeValue posterTime);
// The rectangle the natural bounds are drawn into: the movie matrix's scale and translation.
void GetMovieBox(Movie theMovie, Rect* boxRect);
void SetMovieBox(Movie theMovie, const Rect* boxRect);
void SetMoviePlayHints(Movie theMovie, long flags, long flagsMask);
void GetMovieGWorld(Movie theMovie, CGrafPtr* port, GDHandle* gdh);
void GetMovieMatrix(Movie theMovie, MatrixRecord* matrix);
void SetMovieMatrix(Movie theMovie, const MatrixRecord* matrix);
// A track's matrix: the stored display matrix, else identity.
void GetTrackMatrix(Track theTrack, MatrixRecord* matrix);
short GetMatrixType(const MatrixRecord* m);
// Our own: how many frames MoviesTask has drawn into this movie's worlds.
long QTMovieFramesDrawn(Movie theMovie);
}
