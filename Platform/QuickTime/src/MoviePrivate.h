#pragma once
// The bodies behind Movie, Track, Media and MediaHandler: a movie is one demuxer context over a
// local file, a track one of its streams. The handles the calls pass are the addresses of each
// record's own pointer, so a Movie is a MovieType** as declared.

#include <QuickTime/MovieReading.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>
#include <vector>

struct MovieTrack;

struct MovieBody {
    MovieBody* self = this; // the master pointer a Movie handle points at
    AVFormatContext* format = nullptr;
    std::string path;
    std::vector<std::unique_ptr<MovieTrack>> tracks;
    TimeScale timeScale = 600;
    bool active = false;
    bool mpegContainer = false;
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
    AVRational timecodeRate {0, 1};
    AVStream* stream() const { return movie->format->streams[streamIndex]; }
};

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
AudioStreamBasicDescription summaryFormat(const std::vector<MovieTrack*>& soundTracks, bool discrete);
std::vector<MovieTrack*> enabledSoundTracks(MovieBody* movie);
