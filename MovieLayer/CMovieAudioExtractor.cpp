/*
 * Delivers decoded sound of a movie as sample frames from a chosen start. Construction settles the
 * output format and, if asked, a single sound track; the extraction session begins with the first
 * read that needs it. read copies from one cached block and has fillBlock fetch the next when a
 * frame lies outside it, so consecutive reads run on without repositioning. A movie without sound
 * yields zeros and no session.
 */
#include "CMovieAudioExtractor.h"

#include "CException.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace rurize
{

namespace
{

[[noreturn]] void raiseStatus(OSStatus status, const char* text)
{
    const std::string message = std::string("error: ") + text;
    CParamException(status, message.c_str()).raise();
}

[[noreturn]] void raiseSetProperty(OSStatus status)
{
    char text[96];
    std::snprintf(text, sizeof text, "Error from MovieAudioExtractionSetProperty: %d", int(status));
    raiseStatus(status, text);
}

} // namespace

// Finds where the last enabled audible track ends, in movie time units: a track at offset 100
// lasting 500 and one at 0 lasting 550 give 600. The start value -1 tells "no such track" from "a
// track of length 0"; the former falls back to the movie's duration.
TimeValue movieSoundDuration(Movie movie)
{
    if (!movie)
        return 0;
    const long flags = movieTrackCharacteristic | movieTrackEnabledOnly;
    TimeValue longest = -1;
    for (long i = 1; Track track = GetMovieIndTrackType(movie, i, 'ears', flags); ++i)
        longest = std::max(longest, TimeValue(GetTrackOffset(track) + GetTrackDuration(track)));
    return longest >= 0 ? longest : GetMovieDuration(movie);
}

CMovieAudioExtractor::CMovieAudioExtractor(const CMovieInstanceRef& movie, const CAudioFormat& format)
    : m_movie(movie)
    , m_format(format)
{
    if (!m_movie)
        raiseNullPointer("movie");
    setUp();
}

CMovieAudioExtractor::CMovieAudioExtractor(const CURLRef& url, const CAudioFormat& format)
    : m_movie(new CMovieInstance(url, true, 5, false))
    , m_format(format)
{
    setUp();
}

CMovieAudioExtractor::CMovieAudioExtractor(const CURLRef& url, const CAudioFormat& format, UInt32 audioTrack)
    : m_movie(new CMovieInstance(url, true, 5, false))
    , m_format(format)
{
    // Done before setUp, so that setUp examines the movie with the other sound tracks already
    // disabled.
    selectAudioTrack(audioTrack);
    setUp();
}

void CMovieAudioExtractor::selectAudioTrack(UInt32 audioTrack)
{
    Movie movie = m_movie->getMovie();
    const long flags = movieTrackCharacteristic | movieTrackEnabledOnly;
    // The number counts enabled audible tracks from 1, so 0 or a number beyond the last one
    // raises.
    Track chosen
        = movie && audioTrack > 0 ? GetMovieIndTrackType(movie, long(audioTrack), 'ears', flags) : nullptr;
    if (!chosen)
        CParamException("CMovieAudioExtractor::CMovieAudioExtractor no such sound track").raise();
    // The extraction mixes every enabled sound track; this movie is ours alone, so the others
    // stay disabled for its whole life.
    const long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        if (track && track != chosen) {
            OSType type = 0;
            GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
            if (type == 'soun')
                SetTrackEnabled(track, false);
        }
    }
    m_audioTrack = chosen;
}

CMovieAudioExtractor::~CMovieAudioExtractor() noexcept(false)
{
    if (m_extraction)
        MovieAudioExtractionEnd(m_extraction);
}

void CMovieAudioExtractor::setUp()
{
    m_noAudio = !m_movie->hasAudio();
    // A valid format from the caller is kept, and without sound no format is derived.
    if (m_format.isValid() || m_noAudio)
        return;
    AudioStreamBasicDescription track {};
    if (!m_movie->getAudioTrackFormat(1, track))
        CParamException("CMovieAudioExtractor::CMovieAudioExtractor could not get ASBD for track").raise();
    // Linear PCM keeps its own sample width; for a compressed track 16 bits are used.
    const SInt32 bits = track.mFormatID == kAudioFormatLinearPCM ? SInt32(track.mBitsPerChannel) : 16;
    const Float64 rate = Float64(float(track.mSampleRate));
    m_format.set(rate, track.mChannelsPerFrame, bits, SInt32(rate), false, false);
}

UInt32 CMovieAudioExtractor::bytesPerFrame() const
{
    // Bits are rounded up to whole bytes: 16-bit stereo gives 2 × 2 = 4, and 20-bit stereo 3 × 2 =
    // 6.
    return UInt32((m_format.getBitsPerSample() + 7) / 8) * m_format.getChannels();
}

SInt64 CMovieAudioExtractor::getDuration()
{
    Movie movie = m_movie->getMovie();
    if (!movie)
        return 0;
    const TimeScale saved = GetMovieTimeScale(movie);
    // With the sample rate as time scale, movie times count sample frames: 10 seconds at 48000
    // give 480000. The movie may be shared with the caller, so its own scale is put back
    // afterwards.
    SetMovieTimeScale(movie, TimeScale(m_format.getSampleRate()));
    const SInt64 duration = m_audioTrack
        ? SInt64(GetTrackOffset(m_audioTrack)) + SInt64(GetTrackDuration(m_audioTrack))
        : SInt64(movieSoundDuration(movie));
    SetMovieTimeScale(movie, saved);
    return duration;
}

void CMovieAudioExtractor::startExtraction()
{
    // The session stays in a local until its properties are set. A failure ends it and leaves
    // m_extraction empty, so the next read starts afresh.
    MovieAudioExtractionRef extraction = nullptr;
    OSStatus status = MovieAudioExtractionBegin(m_movie->getMovie(), 0, &extraction);
    if (status != noErr) {
        char text[64];
        std::snprintf(text, sizeof text, "Error from MovieAudioExtractionBegin: %d", int(status));
        raiseStatus(status, text);
    }
    try {
        // The low 16 bits are shifted away, so 0x00930002 and 0x00930006 both take this branch.
        if ((m_format.getChannelLayoutTag() >> 16) == 0x93) {
            const Boolean discrete = true;
            if ((status
                    = MovieAudioExtractionSetProperty(extraction, 'xmov', 'disc', sizeof discrete, &discrete))
                != noErr)
                raiseStatus(status, "Could not set discrete channel mapping");
        }
        const AudioStreamBasicDescription format = m_format.getASBD();
        if ((status = MovieAudioExtractionSetProperty(extraction, 'xaud', 'asbd', sizeof format, &format))
            != noErr)
            raiseSetProperty(status);
        AudioChannelLayout layout {};
        layout.mChannelLayoutTag = m_format.getChannelLayoutTag();
        if ((status = MovieAudioExtractionSetProperty(extraction, 'xaud', 'clay', sizeof layout, &layout))
            != noErr)
            raiseSetProperty(status);
    } catch (...) {
        MovieAudioExtractionEnd(extraction);
        throw;
    }
    m_extraction = extraction;
    // A new session has no position yet, so the first fill must set one.
    m_needsSeek = true;
}

void CMovieAudioExtractor::read(const CBufferRef& buffer, SInt64 startFrame, UInt32& frameCount)
{
    if (!buffer)
        raiseNullPointer("buffer");
    if (!m_extraction && !m_noAudio)
        startExtraction();
    // The all-ones count asks for one buffer as the format defines it; frameCount then returns the
    // real number.
    if (frameCount == 0xFFFFFFFFu)
        frameCount = UInt32(std::max<SInt32>(m_format.getFramesPerBuffer(), 0));
    SInt64 frames = frameCount;
    // Computed in 64 bits, and checked before the count is trimmed: the buffer must hold the full
    // request even near the end of the sound.
    const SInt64 required = frames * SInt64(bytesPerFrame());
    if (buffer->getSize() < 0 || buffer->getSize() < required)
        CParamException("Buffer too small for requested frame count").raise();
    UInt8* out = buffer->getData();
    if (m_noAudio) {
        std::memset(out, 0, size_t(required));
        return;
    }
    const SInt64 duration = getDuration();
    if (startFrame > duration) {
        std::memset(out, 0, size_t(required));
        return;
    }
    // With a duration of 1000, a request for 256 frames at 900 is cut to 100, and the rest of the
    // buffer is left as it was.
    if (startFrame + frames > duration) {
        frames = duration - startFrame;
        frameCount = UInt32(frames);
    }
    const UInt32 frameBytes = bytesPerFrame();
    SInt64 done = 0;
    while (done < frames) {
        const SInt64 position = startFrame + done;
        // For a block of 1024 frames at 4096, position 4600 is offset 504, so up to 520 frames are
        // copied before the next fill.
        if (m_blockStart >= 0 && position >= m_blockStart && position < m_blockStart + m_blockFrames) {
            const SInt64 offset = position - m_blockStart;
            const SInt64 take = std::min<SInt64>(m_blockFrames - offset, frames - done);
            std::memcpy(out + done * frameBytes, m_block->getConstData() + offset * frameBytes,
                size_t(take * frameBytes));
            done += take;
            continue;
        }
        fillBlock(position);
        // The extraction ran dry before the computed duration. Stopping here reports the frames
        // copied so far; otherwise the loop would never end.
        if (m_blockFrames == 0) {
            frameCount = UInt32(done);
            return;
        }
    }
}

void CMovieAudioExtractor::fillBlock(SInt64 position)
{
    OSStatus status = noErr;
    // The session runs on by itself, so the time is set only for a jump: after 1024 frames at
    // 4096, a fill at 5120 needs none.
    if (m_needsSeek || position != m_blockStart + SInt64(m_blockFrames)) {
        TimeRecord time {};
        // The 64-bit frame number is split into its low and high 32 bits; the scale makes one unit
        // one frame.
        time.value.lo = UInt32(UInt64(position));
        time.value.hi = SInt32(position >> 32);
        time.scale = TimeScale(m_format.getSampleRate());
        if ((status = MovieAudioExtractionSetProperty(m_extraction, 'xmov', 'time', sizeof time, &time))
            != noErr)
            raiseSetProperty(status);
        m_needsSeek = false;
    }
    // At least one frame is requested, even when the format gives no buffer length.
    const UInt32 blockFrames = UInt32(std::max<SInt32>(m_format.getFramesPerBuffer(), 1));
    const UInt32 frameBytes = bytesPerFrame();
    CBufferRef block(new CBuffer(SInt32(blockFrames * frameBytes), false));
    AudioBufferList list {};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = m_format.getChannels();
    list.mBuffers[0].mDataByteSize = blockFrames * frameBytes;
    list.mBuffers[0].mData = block->getData();
    UInt32 delivered = blockFrames;
    UInt32 flags = 0;
    if ((status = MovieAudioExtractionFillBuffer(m_extraction, &delivered, &list, &flags)) != noErr) {
        char text[64];
        std::snprintf(text, sizeof text, "Error from MovieAudioExtractionFillBuffer: %d", int(status));
        raiseStatus(status, text);
    }
    ++m_fillCount;
    m_block = block;
    m_blockStart = position;
    // This may be less than was asked for; both the cache test in read and the check for a
    // continuous fill rely on the delivered count.
    m_blockFrames = delivered;
}

} // namespace rurize
