#pragma once
// The bodies behind Movie, Track, Media and MediaHandler: a movie is one demuxer context over a
// local file, a track one of its streams. The handles the calls pass are the addresses of each
// record's own pointer, so a Movie is a MovieType** as declared.

#include "MovieBoxes.h"
#include "MovieInput.h"

#include <QuickTime/MovieReading.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>
#include <vector>

struct MovieTrack;

// Key/value metadata items of a movie or track (MovieMetaData.cpp); read on first use.
struct MetaDataItems;

// A track's data reference: the movie's own file, or another local file (its path; unresolved
// when it is missing), or a location that names no local file (unresolved).
struct MovieDataReference {
    bool self = true;
    bool unresolved = false;
    std::string path;
    std::string location; // as stored, where it names no local file
};

// The user data items of a track, as stored; a UserData handle points at `self`.
struct MovieUserData {
    MovieUserData* self = this;
    std::vector<StoredUserDataItem> items;
};

// Where sample bytes are kept: a local file, or memory of the movie layer's own. Samples added to
// a file gather in `pending` and go out in large writes; appends to the file's end with nothing
// else appended between them share one 'mdat' box, whose size is set when it closes.
struct SampleStore {
    std::string path; // empty: memory
    std::vector<UInt8> memory;
    int fd = -1; // open for appending while samples are added
    std::vector<UInt8> pending; // the file's bytes from pendingOffset on, not yet written
    SInt64 pendingOffset = 0;
    SInt64 boxStart = -1; // the open box's header; -1: none
    SInt64 end = 0; // the file's end once pending is written
    bool ownsEnd = false; // the last to append to its file in this process; guarded by the appenders' lock
    SampleStore() = default;
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;
    ~SampleStore();
};

// Writes the samples a store holds back, so that its file can be read; false on a write error.
bool writePendingSamples(SampleStore& store);
// Writes them and sets the size of the store's open box; false on a write error.
bool closeSampleBox(SampleStore& store);

// A run of samples of equal size and duration, one after another in their store.
struct SampleRun {
    std::shared_ptr<SampleStore> store;
    SInt64 offset = 0; // of the first sample's bytes in the store
    UInt32 sampleSize = 0; // bytes of each sample
    SInt64 count = 0;
    SInt64 durationPerSample = 1; // media units
    // Display time minus decode time of each sample (media units): frames stored out of display
    // order show later than they decode.
    SInt64 displayOffset = 0;
    UInt32 descriptionIndex = 1; // from 1
    bool sync = true;
};

// A media of the edit model: its samples, their stored descriptions (as a movie file holds them,
// big-endian) and where new samples go.
struct EditMedia {
    std::vector<SampleRun> runs;
    std::vector<std::vector<UInt8>> descriptions;
    // The codec parameters of the stream each description was read from, by description (from
    // 0); null where the caller made the description. Decoders of compressed samples start here.
    std::vector<std::shared_ptr<const AVCodecParameters>> codecs;
    SInt64 duration = 0; // media units, the sum of the runs
    std::shared_ptr<SampleStore> newSamples; // made on the first added sample
    std::string primaryPath; // the file of its first data reference; empty: none
    std::string dataRefPath; // empty: the movie's default, else memory
    bool hasDataRef = false;
    bool editing = false;
    std::vector<UInt8> nextTextSampleBoxes; // boxes the next text sample carries after its text
};

// One entry of a track's edit list: the movie time span [trackStart, trackStart + duration)
// plays the media from mediaTime (-1: nothing plays).
struct EditSegment {
    SInt64 duration = 0; // movie units
    SInt64 mediaTime = 0; // media units
};

// The tracks of the same movie one track refers to with one kind of reference ('tmcd': its
// timecode, 'chap': its chapters), in reference index order.
struct TrackReferences {
    OSType type = 0;
    std::vector<MovieTrack*> tracks;
};

struct MovieBody {
    MovieBody* self = this; // the master pointer a Movie handle points at
    AVFormatContext* format = nullptr;
    std::string path;
    std::vector<std::unique_ptr<MovieTrack>> tracks;
    TimeScale timeScale = 600;
    bool active = false;
    bool mpegContainer = false;
    std::shared_ptr<struct MovieDrawing> drawing; // made by the first drawing call
    MovieUserData userData;
    TimeValue posterTime = 0; // movie units
    TimeValue selectionTime = 0;
    TimeValue selectionDuration = 0;
    std::string defaultDataRefPath; // new movies: where media without a reference write
    bool hasDefaultDataRef = false;
    std::shared_ptr<MetaDataItems> metadata;
    ~MovieBody();
};

struct MovieTrack {
    MovieTrack* self = this; // master pointer of the Track handle
    MovieTrack* mediaSelf = this; // master pointer of the Media handle
    MovieBody* movie = nullptr;
    int streamIndex = -1;
    OSType mediaType = 0;
    bool enabled = true;
    Fixed width = 0;
    Fixed height = 0;
    TimeScale mediaTimeScale = 600;
    SInt64 mediaDuration = 0; // in mediaTimeScale
    SInt64 sampleDuration = 1; // in mediaTimeScale
    std::string timecode; // the start timecode of a 'tmcd' track, as hh:mm:ss:ff or hh:mm:ss;ff
    AVRational timecodeRate { 0, 1 };
    // From the stored box tree of a QuickTime or MPEG-4 file; empty for other containers, where
    // the media is in the file itself.
    std::vector<MovieDataReference> dataReferences;
    MovieUserData userData;
    std::vector<TrackReferences> references;
    MovieUserData sourceReference; // a timecode track's reel name, as item 'name'
    std::vector<std::vector<UInt8>> storedDescriptions;
    // Display times of reordered video in the media scale, by decode order; read on first use.
    std::shared_ptr<std::vector<SInt64>> displayTimes;
    // The edit model of a track made by the editing calls, or of a file's track once edited:
    // then it, not the demuxer, answers for the media and the track's timing.
    std::shared_ptr<EditMedia> edit;
    std::vector<EditSegment> segments;
    // Before a file's track starts: the leading empty edits of its stored edit list, in the scale
    // of the file's movie header (the movie's own scale may be changed).
    SInt64 offset = 0;
    SInt64 offsetScale = 1;
    bool edited = false; // its edit list was changed: the edit model, not the demuxer, plays it
    bool hasMedia = true; // false for a new track until NewTrackMedia
    std::shared_ptr<MetaDataItems> metadata;
    AVStream* stream() const { return movie->format->streams[streamIndex]; }
};

// The edit model of a track: made from the demuxer's index the first time a file's track is
// edited or copied from. Null when the track has no media.
EditMedia* editModelOf(MovieTrack* track);

// Whether the edit model answers for what the track plays: a new track, a file's track whose
// edits were changed, or one that starts after the movie (the demuxer would start it at 0).
bool playsEditModel(const MovieTrack& track);
// The linear PCM format of an edit-model sound media (its first description); false for other
// media and compressed sound.
bool editedSoundFormat(const MovieTrack& track, AudioStreamBasicDescription& format);

MovieBody* movieBody(Movie movie);
MovieTrack* trackBody(Track track);
MovieTrack* mediaBody(Media media);
void setMoviesError(OSErr error);

// The sound description of an audio stream (version 2) as a new handle.
SoundDescriptionHandle soundDescriptionForStream(const AVCodecParameters* parameters);
// The format a sound description holds; false for a handle that is no sound description.
bool formatOfSoundDescription(SoundDescriptionHandle desc, AudioStreamBasicDescription& format);
// The layout a summary of channels gets: Mono, Stereo, else discrete in order.
AudioChannelLayoutTag summaryLayoutTag(UInt32 channels);
// The format extraction delivers by default over these enabled sound tracks.
AudioStreamBasicDescription summaryFormat(const std::vector<MovieTrack*>& audioTracks, bool discrete);
std::vector<MovieTrack*> enabledAudioTracks(MovieBody* movie);
// The drawing state of a movie, made on first use.
MovieDrawing& drawingOf(MovieBody* movie);
// Whether the media's frames are stored out of display order.
bool hasDisplayOffsets(const MovieTrack* track);
// A media's sample start times in display order (media scale); empty for media without an index.
std::vector<SInt64> displayStartTimes(MovieTrack* track);
// The display start time (media scale, from the first sample's decode time) of each indexed
// sample, in decode order; empty for media without an index or stored in display order.
std::vector<SInt64> displayTimesInDecodeOrder(MovieTrack* track);
