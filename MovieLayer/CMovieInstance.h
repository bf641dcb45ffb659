#pragma once
// rurize::CMovieInstance: the one wrapper of a QuickTime movie, opened from a URL or a file, made
// empty, or wrapped around a movie someone else made. Its queries read the movie's enabled
// tracks; "the n-th audio track" is the n-th enabled track that is audible, counted from 1.
// One thread at a time; callers serialise access.

#include "CRect.h"
#include "CRenderBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "CTimeCode.h"
#include "CURL.h"

#include <CoreAudio/CoreAudioTypes.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/Movies.h>

#include <map>
#include <string>
#include <vector>

namespace rurize
{

class CMovieInstance;
using CMovieInstanceRef = CSharedObjectRef<CMovieInstance>;

// The 28-byte record of a sound track's basic format.
struct SoundComponentData {
    SInt32 flags;
    OSType format;
    SInt16 numChannels;
    SInt16 sampleSize;
    UInt32 sampleRate; // 16.16 fixed
    SInt32 sampleCount;
    Byte* buffer;
    SInt32 reserved;
};

class CMovieInstance : public CSharedObject
{
public:
    // Flags are new-movie flags: 1 active, 2 do not resolve data references, 4 do not ask.
    // Raises type 1 for a movie that cannot be opened, CFileException (open) naming the URL when
    // no file is there.
    CMovieInstance(const CURLRef& url, bool disableMarkers, SInt32 flags, bool preservePitch);
    CMovieInstance(const FSSpec& spec, bool disableMarkers, SInt16 flags);
    // Wraps movie (may be null). A borrowed movie stays its maker's: it is never disposed of.
    CMovieInstance(Movie movie, bool borrowed) noexcept;
    // A new empty movie of this instance's own; null when the toolbox cannot make one.
    explicit CMovieInstance(bool preservePitch);
    ~CMovieInstance() noexcept(false) override;

    // The wrapped movie, not a new ownership.
    Movie getMovie() const noexcept { return m_movie; }

    // The timecode at the start of the movie's timecode track; the unknown rate, not drop
    // frame, when there is no such track.
    virtual CTimeCode getStartTimeCode();
    // The reel name of the first timecode track; empty when there is none.
    virtual CStringRef getTimeCodeSourceName();
    // The natural bounds; 320 x 240 without an enabled visual track.
    virtual CRect getNaturalBounds();
    // Format and vendor of the first enabled sound track's description; both 0 without one.
    virtual void getAudioCodec(OSType& format, OSType& vendor);
    virtual SInt32 getZero() { return 0; }
    // The index (from 1) of the first text track whose user-data item of that type holds value
    // (type 0: the first text track); 0 when none does.
    virtual SInt32 findTextTrack(OSType userDataType, SInt32 value);
    virtual void disableMarkerTracks();

    // Chapters and links by start time; a chapter's name may be empty.
    using ChapterMap = std::map<CTimeCode, CStringRef>;
    using LinkMap = std::map<CTimeCode, CStringRef>;
    // Tracks are counted from 1 among the tracks of that media type, samples from 0.
    virtual SInt32 getClosedCaptionSampleCount(SInt32 track);
    // Appends the sample's caption words and sets time to its start; a sample index out of range
    // changes nothing. Raises CNullPointerException without the track or its media, type 1 when
    // the sample cannot be read.
    virtual void getClosedCaptionSample(
        SInt32 track, SInt32 sample, CTimeCode& time, std::vector<UInt16>& words);
    virtual SInt32 getTextSampleCount(SInt32 track);
    // The sample's text and start (at time's own rate); false, frame 0 and an empty text when
    // there is no such sample. text is null for a sample of no text.
    virtual bool getTextSample(SInt32 track, SInt32 sample, CTimeCode& time, CStringRef& text);
    // Adds a chapter text track marked 'zbtx' "chap" whose samples go to dataRef. Without links
    // it is disabled and target (else the first video, else sound track) refers to it as its
    // chapters; with links its samples are timed text carrying each link, and it stays enabled.
    // A failure raises type 1 or CNullPointerException and leaves what was built in the movie.
    virtual Track addChapterTrack(
        const ChapterMap& chapters, Handle dataRef, OSType dataRefType, Track target, const LinkMap& links);
    // The movie's key/value metadata (UTF-8), else its enabled video track's, else its enabled
    // sound track's; the first value of a key wins. Raises CParamException when it cannot be read.
    void copyMetadata(std::map<std::string, std::string>& metadata);
    // Adds every metadata item of source to this movie's.
    void copyMetadataFrom(Movie source);
    // tc's seconds times scale, rounded.
    static TimeValue timeCodeToTimeValue(const CTimeCode& tc, TimeScale scale);
    // Disables every enabled track whose media cannot be found; whether any was.
    virtual bool disableUnresolvedTracks();
    virtual void attachOffscreen();
    virtual bool isProtected();
    // Adds to this movie a copy of srcTrack from srcIn to srcOut (the source movie's scale; srcOut
    // -1: the track's end) at dstIn (this movie's scale), on new media of the source's type and
    // scale whose new samples go to dataRef (null: this movie's default). The copy refers to the
    // source's samples. editMedia: inside an edit session of the new media. Raises type 1 with the
    // failing status, CNullPointerException for a track or media that cannot be made.
    virtual Track copyTrack(Track srcTrack, Handle dataRef, OSType dataRefType, TimeValue srcIn,
        TimeValue srcOut, TimeValue dstIn, bool editMedia);
    // Writes the movie and all the samples it uses into one self-contained movie file. The file
    // is replaced only when the whole movie is written (the one save helper); a failure raises
    // type 1 with the status and leaves the old file as it was.
    virtual void flattenToFile(const CURLRef& file, SInt32 flattenFlags);
    // The files the enabled tracks read their media from, each once, in order of appearance.
    virtual std::vector<CURLRef> getReferencedFiles();
    // A one-line summary of the movie's sound; empty when there is none.
    virtual CStringRef getAudioSummary();
    // The format all enabled audio tracks share, else the movie's summary format.
    virtual CSharedObjectRef<CSharedObject> getAudioFormat(AudioStreamBasicDescription& format);

    bool hasVideo();
    bool hasAudio();
    // A movie has a timecode track exactly when it has a track of media type 'tmcd'.
    bool hasTimeCodeTrack();
    bool isPlaying();
    // 0 when the first audible track is MPEG media.
    SInt32 getAudioTrackCount();
    bool getAudioTrackFormat(UInt32 n, AudioStreamBasicDescription& format);
    // End of the n-th audio track in its media's time scale.
    bool getAudioTrackEndTime(UInt32 n, SInt64& end);
    bool isMPEG();
    bool getSoundComponentData(SoundComponentData& data, SInt64& frames);
    bool hasExternalData();

    // Codec type, vendor and the two qualities of the first enabled video track's first
    // description; all 0 without one or when the description is too short to hold them.
    virtual void getVideoCodec(
        OSType& codecType, OSType& vendor, CodecQ& temporalQuality, CodecQ& spatialQuality);

    // The field order the first description's field property gives: 1 progressive, 2 upper field
    // first, 3 lower field first; 100 without the property or when its detail names no order.
    virtual SInt32 getFieldDominanceFromDescription();
    // Height over width of a pixel as the first description stores it; 0.0 when it does not.
    // mapToStandard replaces it by the standard value of its codec or spacing.
    virtual double getStoredPixelAspectRatio(bool mapToStandard);
    // 2 for HD primaries, 1 for SD: from the video descriptions' colour extensions when they
    // agree, else from the frame height.
    virtual SInt32 getColorimetry();
    // The field order the first frame's DV header records (2 upper, 3 lower first); 100 without one.
    virtual SInt32 getFieldDominanceFromFrame();
    // Bits per second over the first enabled video track's first 500 samples; 0 without one.
    virtual SInt64 getVideoDataRate();

    // The movie's length as a timecode at its frame rate: the most common frame duration of the
    // video tracks' first 10000 samples, else the first audio track's sample rate, else what the
    // media handler says. start, when given, gets the timecode track's start at that rate.
    virtual CTimeCode getDuration(CTimeCode* start = nullptr);
    // The frame rate an MPEG media handler publishes; 15.0 for other media or none.
    double getFrameRateFromMedia();
    // The encoded frame size of the first enabled video track's descriptions; the natural bounds
    // when they differ, when a track is rotated or skewed, or with more than one visual track.
    virtual CRect getVideoRect();
    // Height over width of a displayed pixel: 1.0 for a rotated or skewed track, else the stored
    // ratio mapped to its standard value, else the default for the frame size.
    virtual double getPixelAspectRatio();
    // 1 progressive, 2 upper field first, 3 lower field first: from the URL's "fieldDom", the
    // description, the rate and codec, else the pictures. Kept once known.
    virtual SInt32 getFieldDominance();
    // The field order the combing between pairs of neighbouring frames shows: 2 for frames whose
    // top field comes first, 3 for bottom first; 100 when the pairs do not tell. Grabs at most 2 x maxPairs
    // frames and compares at most rowsPerPair rows of each pair. Changes the movie's time and play hints;
    // restores its graphics world.
    virtual SInt32 detectFieldDominance(
        SInt32 rowSubdivisions, SInt32 rowsPerPair, SInt32 minPairs, SInt32 maxPairs);
    // Whether the first enabled video track's frames decode straight into pixelFormat; with more
    // than one visual track, only 32-bit ARGB.
    virtual bool supportsPixelFormat(OSType pixelFormat);
    // Sets the movie matrix so that the natural bounds (insets empty), else the video rectangle
    // less the insets, fill destination. Raises type 1 when the toolbox refuses.
    void fitToRect(const CRect& insets, const CRect& destination);
    void fitToSize(const CRect& insets, SInt16 width, SInt16 height);
    // A new movie of its own holding [start, start + duration) of every track, with this movie's
    // settings and user data. Raises CParamException "bad frame rate" at the unknown rate.
    CMovieInstanceRef copySection(const CTimeCode& start, const CTimeCode& duration);

    // tc's frame number as a time record in the scale its rate uses (2997 for the NTSC rates).
    // Raises CParamException "bad frame rate" at the unknown rate.
    static TimeRecord makeTimeRecord(const CTimeCode& tc);
    // The timecode definition of tc's rate; a non-standard rate counts bare frames at 100.
    // frameCounter, when given, gets tc's frame number.
    static TimeCodeDef makeTimeCodeDef(const CTimeCode& tc, SInt32* frameCounter = nullptr);

private:
    void openFile(const FSSpec& spec, bool disableMarkers, SInt16 flags);
    Track audioTrack(UInt32 n);
    // The media of the first enabled video track; null without one.
    Media firstVideoMedia();

    CURLRef m_url;
    SInt16 m_fileRefNum = -1;
    Movie m_movie = nullptr;
    CRenderBufferRef m_offscreen;
    SInt32 m_fieldDominance = 100;
    bool m_borrowed = false;
};

} // namespace rurize
