/*
 * Opens a movie, starts one audio extraction on it and presents the result as a file of float
 * frames with a known length. Construction fixes the format, the channel layout and the length in
 * that order, since each step uses the one before. Ordinary reads and prefetches go to the sample
 * cache; readUncached goes past it to the extraction itself. The extraction has a single read
 * position, so seeking, pulling and the bookkeeping of m_position happen together under
 * m_extractionMutex.
 */
#include "CQTFileData.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CFileContext.h"
#include "CMemoryFileContext.h"
#include "CMovieAudioExtractor.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "MovieSearchMask.h"
#include "MovieTrackChannels.h"

#include "MixerAPI.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace loop
{

CQTFileData::CQTFileData(const CURLRef& url, std::uint32_t trackIndex, bool singleChannel)
    : IFileData(url)
    , m_extractionMutex(new rurize::CMutex())
    , m_trackIndex(trackIndex)
    , m_singleChannel(singleChannel)
{
    if (!url)
        rurize::raiseNullPointer("url");
    m_movie
        = rurize::CMovieInstanceRef(new rurize::CMovieInstance(url, false, LoopSearchFileTypeMask(), false));
    // Needs m_movie, and sets the format and length that reads rely on.
    setUpExtraction();
    m_sampleCache = CSampleCache::instance();
}

CQTFileData::~CQTFileData() noexcept(false)
{
    // The caches were given this object's address, so they must forget it while the object still
    // exists.
    CSRSampleCache::instance()->forgetFile(this);
    if (m_sampleCache)
        m_sampleCache->forgetFile(this);
    // Ends before m_movie is released, as members go only after this body. A failure is printed,
    // not raised, so the rest of the destruction carries on.
    if (m_extraction) {
        const OSStatus status = MovieAudioExtractionEnd(m_extraction);
        m_extraction = nullptr;
        if (status != noErr)
            std::fprintf(stderr, "error: Could not end movie audio extraction (%d)\n", int(status));
    }
}

void CQTFileData::endExtraction()
{
    if (!m_extraction)
        return;
    const OSStatus status = MovieAudioExtractionEnd(m_extraction);
    // Cleared before the status is looked at, so a raise cannot leave an ended session to be ended
    // again.
    m_extraction = nullptr;
    if (status != noErr)
        raiseStatus(status, "Could not end movie audio extraction");
}

// Asks the extraction what it would deliver, then sets the same rate and channel count back as
// interleaved 32-bit float. For a single track, the format comes from that track and a discrete
// layout selects its channels.
void CQTFileData::setUpExtraction()
{
    endExtraction();
    // No valid frame equals -1, so the first read after a set-up always positions the extraction.
    m_position = -1;
    OSStatus status = MovieAudioExtractionBegin(m_movie->getMovie(), 0, &m_extraction);
    if (status != noErr) {
        m_extraction = nullptr;
        raiseStatus(status, "Could not begin movie audio extraction");
    }
    const Boolean discrete = true;
    if ((status = MovieAudioExtractionSetProperty(m_extraction, 'xmov', 'disc', sizeof discrete, &discrete))
        != noErr)
        raiseStatus(status, "Could not set discrete channel mapping");
    AudioStreamBasicDescription source {};
    // The extraction's own format describes all sound tracks together, so a single track is asked
    // directly; the movie counts tracks from 1, m_trackIndex from 0.
    if (m_singleChannel) {
        if (!m_movie->getAudioTrackFormat(m_trackIndex + 1, source))
            raiseStatus(kQTMovieAudioExtractionErr, "Could not get source sample format");
    } else if ((status = MovieAudioExtractionGetProperty(
                    m_extraction, 'xaud', 'asbd', sizeof source, &source, nullptr))
        != noErr) {
        raiseStatus(status, "Could not get source sample format");
    }
    ByteCount layoutSize = 0;
    if ((status = MovieAudioExtractionGetPropertyInfo(
             m_extraction, 'xaud', 'clay', nullptr, &layoutSize, nullptr))
        != noErr)
        raiseStatus(status, "Could not get channel layout property information");
    std::vector<std::uint8_t> layout(layoutSize);
    if ((status = MovieAudioExtractionGetProperty(
             m_extraction, 'xaud', 'clay', layoutSize, layout.data(), nullptr))
        != noErr)
        raiseStatus(status, "Could not get channel layout");
    AudioStreamBasicDescription format {};
    status = QZStreamFormatBuildDescription(
        source.mChannelsPerFrame, source.mSampleRate, kQZSamplesAreFloat, false, true, 32, &format);
    if (status == noErr)
        status = MovieAudioExtractionSetProperty(m_extraction, 'xaud', 'asbd', sizeof format, &format);
    if (status != noErr)
        raiseStatus(status, "Could not set source sample format");
    // This replaces the layout read above, which covers every track. It goes both to the
    // extraction and into m_channelLayout, so the two agree.
    if (m_singleChannel)
        layout = discreteChannelsLayout(
            firstDiscreteChannelOfTrack(*m_movie, m_trackIndex), source.mChannelsPerFrame);
    if ((status = MovieAudioExtractionSetProperty(m_extraction, 'xaud', 'clay', layout.size(), layout.data()))
        != noErr)
        raiseStatus(status, "Could not set channel layout");
    m_channelLayout = rurize::CAudioChannelLayout::createFromLayout(
        reinterpret_cast<const AudioChannelLayout*>(layout.data()), UInt32(layout.size()));
    setFormat(format);
    Movie movie = m_movie->getMovie();
    // With the time scale equal to the sample rate, durations count frames: 10 seconds at 44100 Hz
    // are 441000. A negative duration becomes length 0.
    SetMovieTimeScale(movie, TimeScale(format.mSampleRate));
    setLengthInFrames(std::max<TimeValue>(rurize::movieSoundDuration(movie), 0));
}

IFileContextRef CQTFileData::createContext(std::uint32_t kind)
{
    if (kind == kMemoryContext)
        return IFileContextRef(new CMemoryFileContext(IFileDataRef(this)));
    return IFileContextRef(new CFileContext(IFileDataRef(this)));
}

// Negative arguments give -1, a start at or past the end gives 0, and a read across the end is
// cut: with 1000 frames, 200 from frame 900 become 100.
std::int64_t CQTFileData::readFrames(
    std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    if (startFrame >= lengthInFrames())
        return 0;
    return m_sampleCache->read(this, startFrame, std::min(frameCount, lengthInFrames() - startFrame), buffer,
        wait ? 0u : std::uint32_t(kReadNoWait));
}

void CQTFileData::prefetch(
    std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    m_sampleCache->prefetch(this, startFrame, frameCount, flags, deadline);
}

// Call with m_extractionMutex held. Consecutive reads skip the positioning: after 512 frames from
// 0, m_position is 512 and a read from there goes straight on.
void CQTFileData::seek(std::int64_t startFrame)
{
    if (startFrame == m_position)
        return;
    TimeRecord time {};
    // The 64-bit frame number is split into the time value's two 32-bit halves.
    time.value.lo = UInt32(std::uint64_t(startFrame));
    time.value.hi = SInt32(startFrame >> 32);
    time.scale = TimeScale(format().mSampleRate);
    const OSStatus status = MovieAudioExtractionSetProperty(m_extraction, 'xmov', 'time', sizeof time, &time);
    if (status != noErr)
        raiseStatus(status, "Error from MovieAudioExtractionSetProperty: %d", int(status));
    // Recorded only after success, so a failed positioning is tried again by the next read.
    m_position = startFrame;
    ++m_seekCount;
}

std::int64_t CQTFileData::readUncached(std::int64_t startFrame, std::int64_t frameCount, void* buffer)
{
    if (startFrame < 0 || frameCount < 0)
        return -1;
    // Unlocks on every way out, including when seek raises.
    struct Held {
        rurize::CMutex& mutex;
        explicit Held(rurize::CMutex& m)
            : mutex(m)
        {
            mutex.lock();
        }
        ~Held() { mutex.unlock(); }
    } held(*m_extractionMutex);
    seek(startFrame);
    // The floor of 1 avoids a division by zero. The cap keeps the byte size within 32 bits: at 8
    // bytes per frame, at most 536870911 frames are asked for, and the caller gets a shorter
    // count.
    const UInt32 bytesPerFrame = std::max<UInt32>(format().mBytesPerFrame, 1);
    const UInt32 frames
        = UInt32(std::min<std::int64_t>(frameCount, std::numeric_limits<UInt32>::max() / bytesPerFrame));
    AudioBufferList list {};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = format().mChannelsPerFrame;
    list.mBuffers[0].mDataByteSize = frames * bytesPerFrame;
    list.mBuffers[0].mData = buffer;
    // Goes in as the number wanted and comes back as the number delivered; the position advances
    // by the latter, so a short read still leaves it right.
    UInt32 delivered = frames;
    UInt32 flags = 0;
    if (MovieAudioExtractionFillBuffer(m_extraction, &delivered, &list, &flags) != noErr)
        return -1;
    m_position += delivered;
    return delivered;
}

} // namespace loop
