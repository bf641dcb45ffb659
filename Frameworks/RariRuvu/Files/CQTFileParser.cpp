/*
 * Finds out a movie's sound format, channel layout, length and start time code by opening the
 * movie and a temporary audio extraction, both released when the analysis ends. parse runs that
 * analysis before handing the mask to the base parser, so its results are in place by then. The
 * parsed-parts flag makes it a one-time job. No audio is pulled; the extraction only answers
 * questions and accepts the format and layout chosen here.
 */
#include "CQTFileParser.h"

#include "AudioFileUtilities.h"
#include "CAudioChannelLayout.h"
#include "CException.h"
#include "CMovieAudioExtractor.h"
#include "MovieSearchMask.h"
#include "MovieTrackChannels.h"
#include "TimeCode.h"

#include "MixerAPI.h"

#include <QuickTime/MovieReading.h>

#include <vector>

namespace loop
{

namespace
{

// Ends the session whatever leaves the analysis.
struct ExtractionSession {
    MovieAudioExtractionRef session = nullptr;
    ~ExtractionSession()
    {
        if (session)
            MovieAudioExtractionEnd(session);
    }
};

} // namespace

CQTFileParser::CQTFileParser(const CURLRef& url, std::uint32_t audioTrackIndex, bool singleTrack)
    : IFileParser(url)
    , m_audioTrackIndex(audioTrackIndex)
    , m_singleTrack(singleTrack)
{
}

CQTFileParser::~CQTFileParser() noexcept(false)
{
    m_movie.reset();
}

void CQTFileParser::readFormatInfo()
{
    // The flag is set near the end, so an analysis that raised before that starts afresh at the
    // next call.
    if (m_parsedParts & kParseLength)
        return;
    const rurize::CMovieInstanceRef movie(
        new rurize::CMovieInstance(m_fileURL, false, LoopSearchFileTypeMask(), false));
    // Declared after movie, so on any exit the session ends before the movie it belongs to goes.
    ExtractionSession extraction;
    OSStatus status = MovieAudioExtractionBegin(movie->getMovie(), 0, &extraction.session);
    if (status != noErr) {
        // Nothing was begun, so the destructor must find no session to end.
        extraction.session = nullptr;
        raiseStatus(status, "Could not begin movie audio extraction");
    }
    const Boolean discrete = true;
    if ((status
            = MovieAudioExtractionSetProperty(extraction.session, 'xmov', 'disc', sizeof discrete, &discrete))
        != noErr)
        raiseStatus(status, "Could not set discrete channel mapping");
    AudioStreamBasicDescription mixed {};
    if ((status = MovieAudioExtractionGetProperty(
             extraction.session, 'xaud', 'asbd', sizeof mixed, &mixed, nullptr))
        != noErr)
        raiseStatus(status, "Could not get source sample format");
    ByteCount layoutSize = 0;
    if ((status = MovieAudioExtractionGetPropertyInfo(
             extraction.session, 'xaud', 'clay', nullptr, &layoutSize, nullptr))
        != noErr)
        raiseStatus(status, "Could not get channel layout property information");
    std::vector<std::uint8_t> layout(layoutSize);
    if ((status = MovieAudioExtractionGetProperty(
             extraction.session, 'xaud', 'clay', layoutSize, layout.data(), nullptr))
        != noErr)
        raiseStatus(status, "Could not get channel layout");

    AudioStreamBasicDescription description {};
    // The mixed format covers all sound tracks together; a single track needs its own. The index
    // is 0-based here and 1-based in the movie, hence the + 1.
    if (m_singleTrack) {
        // A track that is not there has no format to report.
        if (!movie->getAudioTrackFormat(m_audioTrackIndex + 1, description))
            raiseStatus(kQTMovieAudioExtractionErr, "Could not get source sample format");
    } else {
        description = mixed;
    }
    FormatInfo info;
    const bool isPCM = description.mFormatID == kAudioFormatLinearPCM;
    // Float is tested first; 2 is left for PCM flagged neither float nor signed. Anything that is
    // not PCM keeps the signed default.
    UInt32 sampleType = kQZSamplesAreSignedInteger;
    if (isPCM && (description.mFormatFlags & kAudioFormatFlagIsFloat))
        sampleType = kQZSamplesAreFloat;
    else if (isPCM && !(description.mFormatFlags & kAudioFormatFlagIsSignedInteger))
        sampleType = 2;
    // PCM keeps its depth and byte order: 24-bit big-endian stays so. For compressed sound both
    // fall to fixed values, so a 48000 Hz stereo AAC track is described as 16-bit little-endian,
    // two channels at 48000.
    const UInt16 bits = isPCM ? UInt16(description.mBitsPerChannel) : 16;
    const Boolean bigEndian = isPCM && (description.mFormatFlags & kAudioFormatFlagIsBigEndian);
    if (QZStreamFormatBuildDescription(description.mChannelsPerFrame, description.mSampleRate, sampleType,
            bigEndian, true, bits, &info.description)
        != noErr)
        raiseParseError();
    // Compressed sound is reported, and delivered, as 16-bit integers.
    if ((status = MovieAudioExtractionSetProperty(
             extraction.session, 'xaud', 'asbd', sizeof info.description, &info.description))
        != noErr)
        raiseStatus(status, "Could not set source sample format");
    if (m_singleTrack) {
        // Every channel of the chosen track, numbered where the track starts among all of them.
        layout = discreteChannelsLayout(
            firstDiscreteChannelOfTrack(*movie, m_audioTrackIndex), description.mChannelsPerFrame);
    }
    if ((status = MovieAudioExtractionSetProperty(
             extraction.session, 'xaud', 'clay', layout.size(), layout.data()))
        != noErr)
        raiseStatus(status, "Could not set channel layout");
    // Ended by hand so that a failure can be raised; the destructor ignores the status. Clearing
    // the session before the check keeps the destructor from ending it twice.
    status = MovieAudioExtractionEnd(extraction.session);
    extraction.session = nullptr;
    if (status != noErr)
        raiseStatus(status, "Could not end audio extraction");

    // The bytes are the single track's layout when one was chosen, otherwise the one the
    // extraction reported.
    info.channelLayout = rurize::CAudioChannelLayout::createFromLayout(
        reinterpret_cast<const AudioChannelLayout*>(layout.data()), UInt32(layout.size()));

    Movie handle = movie->getMovie();
    // Makes the movie's time units equal to frames, so the duration is the length: 2.5 seconds at
    // 48000 Hz give 120000. This must precede the duration query, and a negative answer counts as
    // 0.
    SetMovieTimeScale(handle, TimeScale(info.description.mSampleRate));
    m_lengthInFrames = std::uint64_t(std::max<TimeValue>(rurize::movieSoundDuration(handle), 0));
    if (movie->hasTimeCodeTrack()) {
        // Works on a copy so that the other text fields survive; only the time reference changes.
        TextInfo text = m_textInfo;
        text.timeReference = TimeCode(movie->getStartTimeCode());
        setTextInfo(text);
    }
    m_parsedParts |= kParseLength;
    setFormatInfo(info);
}

void CQTFileParser::readBasicInfo()
{
    estimateNumberOfBeats(0.0);
    setOneShot();
}

// Bit 0x80 asks for the format analysis as well as kParseLength. The base gets the full mask
// either way.
void CQTFileParser::parse(std::uint16_t mask)
{
    if (mask & (kParseLength | 0x80))
        readFormatInfo();
    IFileParser::parse(mask);
}

// Raises instead of answering, so callers cannot use it as a plain query.
bool CQTFileParser::supportsMetadata()
{
    rurize::CParamException("function is not implemented").raise();
}

} // namespace loop
