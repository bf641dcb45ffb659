#pragma once
// rurize::CMovieAudioExtractor: a movie's sound as linear PCM in a format the caller chooses,
// frame-addressed. Reads are served from one block of extracted frames (the format's frames per
// buffer, one second by default); the extraction is repositioned only when a block does not
// follow the last one. One thread at a time.

#include "CAudioFormat.h"
#include "CBuffer.h"
#include "CMovieInstance.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"

#include <QuickTime/MovieReading.h>

namespace rurize
{

class CMovieAudioExtractor;
using CMovieAudioExtractorRef = CSharedObjectRef<CMovieAudioExtractor>;

// How long the movie's sound lasts in its current time scale: the end of its longest enabled
// sound track, which is where an audio extraction of the movie ends. A picture track that runs
// on does not lengthen it. The movie's duration when no sound track is enabled.
TimeValue movieSoundDuration(Movie movie);

class CMovieAudioExtractor : public CSharedObject
{
public:
    // An invalid format is derived from the first audio track: its rate and channels, 16-bit
    // integers for compressed sound, one-second blocks, little-endian.
    CMovieAudioExtractor(const CMovieInstanceRef& movie, const CAudioFormat& format);
    // Opens its own movie: markers disabled, flags 5, pitch not preserved.
    CMovieAudioExtractor(const CURLRef& url, const CAudioFormat& format);
    // Opens its own movie as above and extracts only its audioTrack-th enabled sound track (from
    // 1): the other sound tracks stay disabled in that movie, and the duration is the track's.
    // Raises CParamException when the movie has no such track.
    CMovieAudioExtractor(const CURLRef& url, const CAudioFormat& format, UInt32 audioTrack);
    ~CMovieAudioExtractor() noexcept(false) override;

    // The sound's duration in output frames: the chosen track's, else movieSoundDuration's.
    virtual SInt64 getDuration();
    // Fills buffer with frameCount frames from startFrame on (frameCount 0xFFFFFFFF: one block)
    // and sets frameCount to the frames delivered. A start beyond the duration zero-fills and
    // keeps the count; a read across the end is shortened to it.
    virtual void read(const CBufferRef& buffer, SInt64 startFrame, UInt32& frameCount);

    CAudioFormat getFormat() const { return m_format; }
    // How many blocks were extracted so far.
    UInt32 getFillCount() const noexcept { return m_fillCount; }

private:
    void setUp();
    void selectAudioTrack(UInt32 audioTrack);
    void startExtraction();
    void fillBlock(SInt64 position);
    UInt32 bytesPerFrame() const;

    CMovieInstanceRef m_movie;
    CAudioFormat m_format;
    CBufferRef m_block;
    SInt64 m_blockStart = -1;
    UInt32 m_blockFrames = 0;
    bool m_noAudio = false;
    Track m_audioTrack = nullptr; // the one track extracted; null: the movie's mixed sound
    MovieAudioExtractionRef m_extraction = nullptr;
    bool m_needsSeek = false;
    UInt32 m_fillCount = 0;
};

} // namespace rurize
