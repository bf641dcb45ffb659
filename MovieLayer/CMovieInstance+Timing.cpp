// Timecode records and the facts of a movie's pictures.

#include "CException.h"
#include "CHandle.h"
#include "CMovieInstance.h"
#include "CRenderBuffer.h"
#include "MovieSampleFacts.h"
#include "MovieToolbox.h"
#include "StatusErrors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <vector>

namespace rurize
{

namespace
{

// A known rate with the time scale and frame duration that express it: scale over frameDuration
// gives the rate back, as 2997 / 125 = 23.976.
struct RateScale {
    double rate;
    TimeScale scale;
    SInt32 frameDuration;
};

// Tried in order; the NTSC rates share 2997 so that their frames are whole time values.
constexpr RateScale kRateScales[] = {
    { 30000.0 / 1001.0, 2997, 100 },
    { 29.97, 2997, 100 },
    { 25.0, 2500, 100 },
    { 24000.0 / 1001.0, 2997, 125 },
    { 23.976, 2997, 125 },
    { 60000.0 / 1001.0, 2997, 50 },
    { 59.94, 2997, 50 },
};

// No DV frame comes near this; a larger first sample is no DV frame.
constexpr ByteCount kLargestDVFrame = 1 << 20;
constexpr long kDataRateSamples = 500;
// Limit per video track on what getDuration counts; the rate of a longer track is judged by its
// beginning.
constexpr long kHistogramSamples = 10000;

// A frame duration in a time scale; keys of equal length in seconds are one key.
struct FrameLength {
    SInt64 duration;
    SInt64 scale;
    double seconds() const { return double(duration) / double(scale); }
};
// Orders by seconds, so 1/25 and 100/2500 both come to 0.04 and share one count, with the pair
// inserted first staying as the key. Scales must be above zero, which countFrame sees to.
struct ShorterFrame {
    bool operator()(const FrameLength& a, const FrameLength& b) const { return a.seconds() < b.seconds(); }
};
using FrameHistogram = std::map<FrameLength, long, ShorterFrame>;

void countFrame(FrameHistogram& histogram, SInt64 duration, SInt64 scale)
{
    // A sample of no length has no rate.
    if (duration > 0 && scale > 0)
        ++histogram[FrameLength { duration, scale }];
}

// False for a null media, a media without a handler or a handler that fails to answer, so callers
// need not check for these.
bool hasCharacteristic(Media media, OSType characteristic)
{
    Boolean has = false;
    MediaHandler handler = media ? GetMediaHandler(media) : nullptr;
    return handler && MediaHasCharacteristic(handler, characteristic, &has) == noErr && has;
}

// True for matrices that do more than move and scale, such as rotation, skew or perspective.
// getVideoRect and getPixelAspectRatio then give a fallback answer.
bool isDistortingMatrix(const MatrixRecord& matrix)
{
    const short type = GetMatrixType(&matrix);
    return type == linearMatrixType || type == linearTranslateMatrixType || type == perspectiveMatrixType;
}

} // namespace

// Null means no movie or no enabled video track, which callers answer with their own default; a
// track that has no media raises instead.
Media CMovieInstance::firstVideoMedia()
{
    if (!m_movie)
        return nullptr;
    Track track = GetMovieIndTrackType(m_movie, 1, 'vide', movieTrackMediaType | movieTrackEnabledOnly);
    if (!track)
        return nullptr;
    Media media = GetTrackMedia(track);
    if (!media)
        CNullPointerException("Error: videoMedia is null!").raise();
    return media;
}

namespace
{

// Puts the bytes together most significant first, whatever the processor's own order: 00 00 00 0B
// gives 11. The caller checks that p holds that many bytes; no more than four fit the result.
UInt32 bigEndian(const UInt8* p, size_t bytes) noexcept
{
    UInt32 value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// The payload of the description's first extension of that type, as stored; empty without one.
std::vector<UInt8> extensionOf(Handle description, OSType type)
{
    Handle extension = nullptr;
    if (GetImageDescriptionExtension(
            reinterpret_cast<ImageDescriptionHandle>(description), &extension, long(type), 1)
            != noErr
        || !extension)
        return {};
    const Size size = GetHandleSize(extension);
    std::vector<UInt8> bytes(*extension, *extension + std::max<Size>(size, 0));
    DisposeHandle(extension);
    return bytes;
}

} // namespace

// Reads the field count and the field order byte from the first sample description. 100 stands for
// not known and sends getFieldDominance on to its next source.
SInt32 CMovieInstance::getFieldDominanceFromDescription()
{
    Media media = firstVideoMedia();
    if (!media)
        return 100;
    const CHandle description(0);
    GetMediaSampleDescription(media, 1, description.getHandle());
    // The handle starts empty and no status is read from the call above, so the size tells whether
    // a full description arrived.
    if (description.getSize() < Size(sizeof(ImageDescription)))
        return 100;
    const std::vector<UInt8> field = extensionOf(description.getHandle(), 'fiel');
    if (field.size() < 2 || field[0] == 0)
        return 100;
    return fieldDominanceOfFieldProperty(field[0], field[1]);
}

// The vertical spacing over the horizontal one, the inverse of the usual width-to-height ratio;
// 0.0 means none is stored. With mapToStandard, known cases are replaced by one of four fixed
// ratios.
double CMovieInstance::getStoredPixelAspectRatio(bool mapToStandard)
{
    Media media = firstVideoMedia();
    if (!media)
        return 0.0;
    const CHandle description(0);
    GetMediaSampleDescription(media, 1, description.getHandle());
    if (description.getSize() < Size(sizeof(ImageDescription)))
        return 0.0;
    const std::vector<UInt8> spacing = extensionOf(description.getHandle(), 'pasp');
    if (spacing.size() < 8)
        return 0.0;
    const UInt32 h = bigEndian(spacing.data(), 4);
    const UInt32 v = bigEndian(spacing.data() + 4, 4);
    if (h == 0)
        return 0.0;
    const double ratio = double(v) / double(h);
    if (!mapToStandard)
        return ratio;
    // For these DV codecs the stored ratio just chooses between two fixed answers. A 'dvc ' movie
    // with spacing 10:11 has 1.1 and gets 1.125; with 40:33 it has 0.825 and gets 0.84375.
    const OSType codec = reinterpret_cast<const ImageDescription*>(*description.getHandle())->cType;
    if (codec == 'dv5n' || codec == 'dvc ')
        return ratio > 1.0 ? 1.125 : 0.84375;
    if (codec == 'dv5p' || codec == 'dvcp')
        return ratio > 0.8 ? 0.9375 : 0.703125;
    // Other codecs are matched by the exact pair, not by the quotient: 11 over 10 is caught here,
    // while 22 over 20 falls through and returns 1.1.
    if (v == 11 && h == 10)
        return 1.125;
    if (v == 33 && h == 40)
        return 0.84375;
    if (v == 54 && h == 59)
        return 0.9375;
    if ((v == 1000 && h == 1419) || (v == 81 && h == 118))
        return 0.703125;
    return ratio;
}

// Gives 2 when the descriptions agree on it, otherwise 2 for pictures at least 720 lines high and
// 1 for lower ones; 0 means no movie or no video track. Unlike firstVideoMedia it takes disabled
// tracks too.
SInt32 CMovieInstance::getColorimetry()
{
    if (!m_movie)
        return 0;
    Track track = GetMovieIndTrackType(m_movie, 1, 'vide', movieTrackMediaType);
    if (!track)
        return 0;
    Media media = GetTrackMedia(track);
    if (!media)
        CNullPointerException("Error: videoMedia is null!").raise();
    SInt32 value = 0;
    bool agreed = true;
    const long count = GetMediaSampleDescriptionCount(media);
    for (long i = 1; i <= count && agreed; ++i) {
        const CHandle description(0);
        GetMediaSampleDescription(media, i, description.getHandle());
        // Starting from value lets a description without a usable tag go along with those before
        // it. A tag that first turns up after an untagged description is a disagreement (value 0,
        // own 2), and the picture height then decides.
        SInt32 own = value;
        const std::vector<UInt8> colour = description.getSize() >= Size(sizeof(ImageDescription))
            ? extensionOf(description.getHandle(), 'colr')
            : std::vector<UInt8>();
        // The payload is the four-character type followed by two-byte codes, the first of them the
        // primaries; six bytes reach just to its end.
        if (colour.size() >= 6 && bigEndian(colour.data(), 4) == 'nclc'
            && bigEndian(colour.data() + 4, 2) == 1)
            own = 2;
        if (i > 1 && own != value)
            agreed = false;
        else
            value = own;
    }
    if (agreed && value != 0)
        return value;
    const CRect bounds = getNaturalBounds();
    return bounds.height() >= 720 ? 2 : 1;
}

SInt32 CMovieInstance::getFieldDominanceFromFrame()
{
    Media media = firstVideoMedia();
    if (!media)
        return 100;
    // The first call has no buffer and just asks for the size, which is checked before the second
    // call reads the sample into a vector of that size.
    ByteCount size = 0;
    if (GetMediaSample2(
            media, nullptr, 0, &size, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr)
        != noErr)
        return 100;
    // A sample too short for the header never has its bytes read.
    if (size < 457)
        return 100;
    if (size > kLargestDVFrame)
        return 100;
    std::vector<UInt8> frame(size);
    if (GetMediaSample2(media, frame.data(), size, &size, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
            nullptr, nullptr)
        != noErr)
        return 100;
    return fieldDominanceOfDVFrame(frame.data(), std::min<size_t>(size, frame.size()));
}

// Averages over the first samples of the track, at most kDataRateSamples. The first sample that
// can't be read ends the sum, and what was added until then gives the answer; without video it is
// 0.
SInt64 CMovieInstance::getVideoDataRate()
{
    Media media = firstVideoMedia();
    if (!media)
        return 0;
    const long samples = std::min(GetMediaSampleCount(media), kDataRateSamples);
    CDataRateTotal total;
    for (long n = 1; n <= samples; ++n) {
        TimeValue64 decodeTime = -1;
        SampleNumToMediaDecodeTime(media, n, &decodeTime, nullptr);
        ByteCount size = 0;
        TimeValue64 duration = 0;
        if (decodeTime < 0
            || GetMediaSample2(media, nullptr, 0, &size, decodeTime, nullptr, &duration, nullptr, nullptr,
                   nullptr, 1, nullptr, nullptr)
                != noErr)
            break;
        total.add(size, duration);
    }
    return total.bitsPerSecond(GetMediaTimeScale(media));
}

// Works out the frame rate, expresses the movie's length in it and, when start is given, fills in
// the starting timecode. The rate is the most common frame length of the video tracks; failing
// that, the sound's sample rate; failing that, what getFrameRateFromMedia answers.
CTimeCode CMovieInstance::getDuration(CTimeCode* start)
{
    FrameHistogram histogram;
    if (m_movie) {
        for (long i = 1;; ++i) {
            Track track = GetMovieIndTrack(m_movie, i);
            if (!track)
                break;
            Media media = GetTrackMedia(track);
            if (!media)
                CNullPointerException("Error: theMedia is null!").raise();
            OSType type = 0;
            GetMediaHandlerDescription(media, &type, nullptr, nullptr);
            // The muxed MPEG media answer their rate through the handler, below.
            if (type != 'vide' || hasCharacteristic(media, 'mpeg'))
                continue;
            const long count = std::min(GetMediaSampleCount(media), kHistogramSamples);
            if (count <= 0)
                continue;
            const SInt64 scale = GetMediaTimeScale(media);
            std::vector<SampleReference64Record> references(static_cast<size_t>(count));
            long returned = 0;
            TimeValue64 firstTime = 0;
            const OSErr status
                = GetMediaSampleReferences64(media, 0, &firstTime, references.data(), count, &returned);
            // The reference call refuses media whose display order differs from the decode order,
            // so their display durations are looked up sample by sample.
            if (status == mediaHasDisplayOffsetsErr) {
                for (long n = 1; n <= count; ++n) {
                    TimeValue64 displayTime = 0, displayDuration = 0;
                    SampleNumToMediaDisplayTime(media, n, &displayTime, &displayDuration);
                    countFrame(histogram, displayDuration, scale);
                }
            } else if (status != noErr) {
                raiseStatus(status, "Error from GetMediaSampleReferences64 %d");
            } else {
                for (long r = 0; r < std::min(returned, count); ++r)
                    countFrame(histogram, references[size_t(r)].durationPerSample, scale);
            }
        }
        // Without countable video, a movie with sound is measured in audio samples: at 48000 Hz
        // the key is 1/48000 and the rate comes out as 48000, a size makeTimeRecord has its own
        // case for.
        if (histogram.empty()) {
            Track sound = audioTrack(1);
            AudioStreamBasicDescription format {};
            if (sound && !hasCharacteristic(GetTrackMedia(sound), 'mpeg') && getAudioTrackFormat(1, format))
                countFrame(histogram, 1, SInt64(format.mSampleRate));
        }
    }
    double rate = 0.0;
    if (histogram.empty()) {
        rate = getFrameRateFromMedia();
    } else {
        // The most common length; the shorter one of equal counts.
        auto best = histogram.begin();
        for (auto it = histogram.begin(); it != histogram.end(); ++it)
            if (it->second > best->second)
                best = it;
        rate = double(best->first.scale) / double(best->first.duration);
    }
    // Drop-frame is assumed for 29.97 until a timecode track says otherwise below.
    CTimeCode result(rate, CRate(rate).isEqual(CRate::kNTSC30));
    const TimeScale movieScale = m_movie ? GetMovieTimeScale(m_movie) : 0;
    result.setSeconds(movieScale > 0 ? double(GetMovieDuration(m_movie)) / double(movieScale) : 0.0, false);
    if (!start)
        return result;

    *start = result;
    // From here an early return leaves start at zero in the movie's own rate.
    start->setSeconds(0.0, false);
    Track timecodeTrack = m_movie ? GetMovieIndTrackType(m_movie, 1, 'tmcd', movieTrackMediaType) : nullptr;
    if (!timecodeTrack)
        return result;
    Media timecodeMedia = GetTrackMedia(timecodeTrack);
    MediaHandler handler = timecodeMedia ? GetMediaHandler(timecodeMedia) : nullptr;
    if (!handler)
        CNullPointerException("Error: mhlr is null!").raise();
    long frameNumber = 0;
    TimeCodeDef definition {};
    TimeCodeRecord record {};
    if (TCGetTimeCodeAtTime(handler, 0, &frameNumber, &definition, &record, nullptr) != noErr
        || definition.frameDuration <= 0 || definition.fTimeScale <= 0)
        return result;
    CTimeCode found(double(definition.fTimeScale) / double(definition.frameDuration),
        (definition.flags & tcDropFrame) != 0);
    found.setFrameNumber(frameNumber);
    // Equal rates take the timecode as it is. A whole-number timecode on a fractional movie, 30
    // against 29.97, keeps its frame number, since the frames match one to one. Other rates are
    // converted through seconds.
    if (found.m_rate.isEqual(result.m_rate))
        *start = found;
    else if (double(std::round(float(result.m_rate.getValue()))) == found.m_rate.getValue())
        start->setFrameNumber(found.getFrameNumber());
    else
        start->setSeconds(found.getSeconds(), false);
    // Length and start must be counted the same way, so the result is rebuilt with the start's
    // drop-frame setting. Its frame number is carried over, as the length in frames hasn't
    // changed.
    if (start->m_isDropFrame != result.m_isDropFrame) {
        const SInt64 frames = result.getFrameNumber();
        result = CTimeCode(result.m_rate.getValue(), start->m_isDropFrame);
        result.setFrameNumber(frames);
    }
    return result;
}

// Asks the media handler for the rate, for movies whose samples didn't tell it. A movie without a
// visual or sound track, a media that isn't MPEG and a failed query all give 15.
double CMovieInstance::getFrameRateFromMedia()
{
    constexpr double kNoRate = 15.0;
    if (!m_movie)
        return kNoRate;
    Track track = GetMovieIndTrackType(m_movie, 1, 'eyes', movieTrackCharacteristic);
    if (!track)
        track = GetMovieIndTrackType(m_movie, 1, 'ears', movieTrackCharacteristic);
    if (!track)
        return kNoRate;
    // One task in a throwaway world makes the media handler load what it publishes.
    MatrixRecord matrix;
    GetMovieMatrix(m_movie, &matrix);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetMovieGWorld(m_movie, &port, &device);
    {
        // The movie's own port and device are put back before scratch goes out of scope, so the
        // movie isn't left pointing at a world that may be gone.
        const CRenderBufferRef scratch = CRenderBuffer::create(k32ARGBPixelFormat, 1, 1, 0);
        SetMovieGWorld(m_movie, scratch->getGWorld(nullptr, nullptr, 0, false), nullptr);
        MoviesTask(m_movie, 0);
        SetMovieGWorld(m_movie, port, device);
    }
    // Puts back the matrix saved before the world changed and marks the movie for redrawing, since
    // the task above drew into scratch and not into its real port.
    SetMovieMatrix(m_movie, &matrix);
    UpdateMovie(m_movie);
    InvalidateMovieRegion(m_movie, nullptr);
    Media media = GetTrackMedia(track);
    MediaHandler handler = media ? GetMediaHandler(media) : nullptr;
    if (!handler)
        CNullPointerException("Error: mhlr is null!").raise();
    Boolean isMPEG = false;
    if (MediaHasCharacteristic(handler, 'mpeg', &isMPEG) != noErr || !isMPEG)
        return kNoRate;
    UInt32 rate = 0;
    Size size = sizeof rate;
    if (MediaGetPublicInfo(handler, 'orat', &rate, &size) != noErr || size != sizeof rate || rate == 0)
        return kNoRate;
    // The rate is a 16.16 fixed-point number: 0x00190000 / 65536 = 25.0.
    return double(rate) / 65536.0;
}

namespace
{

// What the walk over the enabled tracks found: video tracks (up to two), another visual track,
// and whether the first video track is rotated or skewed.
struct VisualTracks {
    int videoTracks = 0;
    bool otherVisual = false;
    bool distorted = false;
};

// Disabled tracks don't count. The walk stops as soon as one finding settles the matter, so the
// other fields may be incomplete then; callers treat any one of them as enough.
VisualTracks walkVisualTracks(Movie movie, bool lookAtMatrices, bool ignoreCaptions)
{
    VisualTracks found;
    const long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        if (!track || !GetTrackEnabled(track))
            continue;
        Media media = GetTrackMedia(track);
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        if (type == 'vide') {
            if (++found.videoTracks == 2)
                break;
            MatrixRecord matrix;
            GetTrackMatrix(track, &matrix);
            if (lookAtMatrices && isDistortingMatrix(matrix)) {
                found.distorted = true;
                break;
            }
        } else if (!(ignoreCaptions && type == 'clcp') && hasCharacteristic(media, 'eyes')) {
            found.otherVisual = true;
            break;
        }
    }
    return found;
}

} // namespace

// The encoded size of the picture, for a movie that is one plain video track. Several tracks,
// other visual media or a distorting matrix make it a composition, for which the natural bounds
// are returned.
CRect CMovieInstance::getVideoRect()
{
    if (!m_movie)
        return CRect();
    const VisualTracks walk = walkVisualTracks(m_movie, true, false);
    if (walk.distorted || walk.videoTracks >= 2 || walk.otherVisual)
        return getNaturalBounds();
    Media media = firstVideoMedia();
    if (!media)
        return CRect();
    const long count = GetMediaSampleDescriptionCount(media);
    CRect answer;
    for (long i = 1; i <= count; ++i) {
        const CHandle description(0);
        GetMediaSampleDescription(media, i, description.getHandle());
        SInt32 width = 0, height = 0;
        auto image = reinterpret_cast<ImageDescriptionHandle>(description.getHandle());
        if (ICMImageDescriptionGetProperty(
                image, kQTPropertyClass_ImageDescription, 'encw', 4, &width, nullptr)
                != noErr
            || ICMImageDescriptionGetProperty(
                   image, kQTPropertyClass_ImageDescription, 'ench', 4, &height, nullptr)
                != noErr)
            return getNaturalBounds();
        const CRect rect(SInt16(0), SInt16(0), SInt16(width & 0xffff), SInt16(height & 0xffff));
        // One rectangle has to serve the whole movie, so the first description of a different size
        // leads to the natural bounds.
        if (i == 1)
            answer = rect;
        else if (!(rect.toQDRect().right == answer.toQDRect().right
                     && rect.toQDRect().bottom == answer.toQDRect().bottom))
            return getNaturalBounds();
    }
    return answer;
}

// Tries three sources in order: 1.0 for a rotated or skewed track, the stored ratio unless it is
// 0.0, then the ratio CRenderBufferInfo gives for a frame of the video's size.
double CMovieInstance::getPixelAspectRatio()
{
    Track track = m_movie
        ? GetMovieIndTrackType(m_movie, 1, 'vide', movieTrackMediaType | movieTrackEnabledOnly)
        : nullptr;
    if (track) {
        MatrixRecord matrix;
        GetTrackMatrix(track, &matrix);
        if (isDistortingMatrix(matrix))
            return 1.0;
    }
    const double stored = getStoredPixelAspectRatio(true);
    if (stored != 0.0)
        return stored;
    const CRect rect = getVideoRect();
    return CRenderBufferInfo(k32ARGBPixelFormat, rect.height(), rect.width()).m_pixelAspectRatio;
}

// Says whether the frames can be had in this pixel format. Several video tracks or other visual
// media have to be composed, and then ARGB is the one format accepted. Closed captions are left
// out of that test, and matrices play no part.
bool CMovieInstance::supportsPixelFormat(OSType pixelFormat)
{
    if (!m_movie)
        return false;
    const VisualTracks walk = walkVisualTracks(m_movie, false, true);
    if (walk.videoTracks >= 2 || walk.otherVisual)
        return pixelFormat == k32ARGBPixelFormat;
    Media media = firstVideoMedia();
    if (!media)
        return false;
    bool result = false;
    const long count = GetMediaSampleDescriptionCount(media);
    for (long i = 1; i <= count; ++i) {
        const CHandle description(0);
        GetMediaSampleDescription(media, i, description.getHandle());
        // The codec and vendor fields lie before width in the structure, so a description reaching
        // that far is long enough for the reads below.
        if (description.getSize() < Size(offsetof(ImageDescription, width)))
            continue;
        const auto* image = reinterpret_cast<const ImageDescription*>(*description.getHandle());
        const OSType codec = image->cType;
        ComponentDescription wanted { decompressorComponentType, codec, OSType(image->vendor), 0, 0 };
        if (codec == pixelFormat) {
            result = true;
        } else if (Component decompressor = codec ? findCodecComponent(&wanted) : nullptr) {
            // '2vuy' is accepted for 'ap4h' even when the component doesn't report it.
            if (componentSupportsPixelFormat(decompressor, pixelFormat)
                || (pixelFormat == '2vuy' && codec == 'ap4h'))
                result = true;
            else if (result)
                return false;
        } else {
            result = pixelFormat == k32ARGBPixelFormat || pixelFormat == 'raw ';
        }
    }
    return result;
}

// Sets the movie matrix so that the picture fills destination. insets is not an area of the
// picture but four edge widths to cut off, counted in video pixels.
void CMovieInstance::fitToRect(const CRect& insets, const CRect& destination)
{
    const Rect natural = getNaturalBounds().toQDRect();
    const Rect target = destination.toQDRect();
    MatrixRecord matrix;
    if (insets.isEmpty()) {
        RectMatrix(&matrix, &natural, &target);
    } else {
        // With a 720 by 480 video and insets of 0, 0, 16 and 8, the part kept runs from 0, 0 to
        // 704, 472 and is stretched over the destination; the cut edges land outside it.
        Rect video = getVideoRect().toQDRect();
        RectMatrix(&matrix, &natural, &video);
        const Rect inset = insets.toQDRect();
        video.left = SInt16(video.left + inset.left);
        video.top = SInt16(video.top + inset.top);
        video.right = SInt16(video.right - inset.right);
        video.bottom = SInt16(video.bottom - inset.bottom);
        MatrixRecord toDestination;
        RectMatrix(&toDestination, &video, &target);
        // Natural bounds to the video rectangle first, then its inset part onto the destination.
        ConcatMatrix(&matrix, &toDestination);
        // ConcatMatrix leaves the product in its second argument.
        matrix = toDestination;
    }
    SetMovieMatrix(m_movie, &matrix);
    if (const OSErr status = GetMoviesError(); status != noErr)
        raiseStatus(status, "GetMoviesError = %d");
}

void CMovieInstance::fitToSize(const CRect& insets, SInt16 width, SInt16 height)
{
    fitToRect(insets, CRect(width, height));
}

// Gives frame number times frame duration, in a scale that makes one frame a whole number: frame
// 30 at 29.97 becomes 3000 in a scale of 2997. An unknown rate raises.
TimeRecord CMovieInstance::makeTimeRecord(const CTimeCode& tc)
{
    if (tc.m_rate.isUnknown())
        CParamException("bad frame rate").raise();
    TimeScale scale = 0;
    SInt64 frameDuration = 0;
    for (const RateScale& known : kRateScales) {
        if (tc.m_rate.isEqual(known.rate)) {
            scale = known.scale;
            frameDuration = known.frameDuration;
            break;
        }
    }
    if (frameDuration == 0) {
        const double rate = tc.m_rate.getValue();
        // At rates this high, such as the sample rate of a movie with sound alone, one unit is one
        // frame: 48000 gives scale 48000 and duration 1. Lower rates are scaled by a hundred to
        // keep two decimals, so 12.5 becomes 1250 and 100.
        if (rate > 10000.0) {
            scale = TimeScale(rate);
            frameDuration = 1;
        } else {
            scale = TimeScale(rate * 100.0);
            frameDuration = 100;
        }
    }
    const SInt64 value = tc.getFrameNumber() * frameDuration;
    TimeRecord record {};
    // The 64-bit value is split into halves: 5000000000 gives hi 1 and lo 705032704. The shift
    // carries the sign into hi.
    record.value.lo = UInt32(UInt64(value) & 0xffffffffu);
    record.value.hi = SInt32(value >> 32);
    record.scale = scale;
    record.base = nullptr;
    return record;
}

TimeCodeDef CMovieInstance::makeTimeCodeDef(const CTimeCode& given, SInt32* frameCounter)
{
    CTimeCode tc = given;
    // A non-standard rate is first recounted in kFramesOnly at the same time in seconds, so the
    // definition and the frame counter below both belong to the new rate, not to the one given.
    if (tc.m_rate.isNonStandard()) {
        tc = CTimeCode(CRate::kFramesOnly, false);
        tc.setSeconds(given.getSeconds(), false);
    }
    // The time of frame 1 is the length of one frame, so makeTimeRecord supplies both scale and
    // frame duration: 2997 and 100 at 29.97, for which numFrames rounds to 30.
    CTimeCode oneFrame = tc;
    oneFrame.setFrameNumber(1);
    const TimeRecord record = makeTimeRecord(oneFrame);
    TimeCodeDef definition {};
    definition.flags = tc.m_isDropFrame ? tcDropFrame : 0;
    definition.fTimeScale = record.scale;
    definition.frameDuration = TimeValue(record.value.lo);
    definition.numFrames = UInt8(std::lround(tc.m_rate.getValue()));
    if (frameCounter)
        *frameCounter = SInt32(tc.getFrameNumber());
    return definition;
}

// Looks at the first sample description alone. The outputs are zeroed first, so a movie without
// video leaves them at zero.
void CMovieInstance::getVideoCodec(
    OSType& codecType, OSType& vendor, CodecQ& temporalQuality, CodecQ& spatialQuality)
{
    codecType = 0;
    vendor = 0;
    temporalQuality = 0;
    spatialQuality = 0;
    Media media = firstVideoMedia();
    if (!media)
        return;
    const CHandle description(0);
    GetMediaSampleDescription(media, 1, description.getHandle());
    const Size size = GetHandleSize(description.getHandle());
    // The fixed fields are native once read; a description too short for them counts as none.
    if (size < Size(offsetof(ImageDescription, width)))
        return;
    const auto* image = reinterpret_cast<const ImageDescription*>(*description.getHandle());
    codecType = image->cType;
    vendor = OSType(image->vendor);
    temporalQuality = image->temporalQuality;
    spatialQuality = image->spatialQuality;
}

} // namespace rurize
