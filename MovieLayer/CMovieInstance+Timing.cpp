// Timecode records and the facts of a movie's pictures.

#include "CException.h"
#include "CHandle.h"
#include "CMovieInstance.h"
#include "MovieSampleFacts.h"

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <vector>

namespace rurize
{

namespace
{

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

} // namespace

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
    if (GetImageDescriptionExtension(reinterpret_cast<ImageDescriptionHandle>(description), &extension, long(type), 1)
            != noErr
        || !extension)
        return {};
    const Size size = GetHandleSize(extension);
    std::vector<UInt8> bytes(*extension, *extension + std::max<Size>(size, 0));
    DisposeHandle(extension);
    return bytes;
}

} // namespace

SInt32 CMovieInstance::getFieldDominanceFromDescription()
{
    Media media = firstVideoMedia();
    if (!media)
        return 100;
    const CHandle description(0);
    GetMediaSampleDescription(media, 1, description.getHandle());
    if (description.getSize() < Size(sizeof(ImageDescription)))
        return 100;
    const std::vector<UInt8> field = extensionOf(description.getHandle(), 'fiel');
    if (field.size() < 2 || field[0] == 0)
        return 100;
    if (field[0] == 1)
        return 1;
    // Details 6 (bottom field first in time) and 9 (bottom field displayed first) are the order
    // a bottom-first DV header reports.
    return field[1] == 9 || field[1] == 6 ? 2 : 3;
}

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
    const OSType codec = reinterpret_cast<const ImageDescription*>(*description.getHandle())->cType;
    if (codec == 'dv5n' || codec == 'dvc ')
        return ratio > 1.0 ? 1.125 : 0.84375;
    if (codec == 'dv5p' || codec == 'dvcp')
        return ratio > 0.8 ? 0.9375 : 0.703125;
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
        SInt32 own = value;
        const std::vector<UInt8> colour = description.getSize() >= Size(sizeof(ImageDescription))
            ? extensionOf(description.getHandle(), 'colr')
            : std::vector<UInt8>();
        if (colour.size() >= 6 && bigEndian(colour.data(), 4) == 'nclc' && bigEndian(colour.data() + 4, 2) == 1)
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
    ByteCount size = 0;
    if (GetMediaSample2(media, nullptr, 0, &size, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr)
        != noErr)
        return 100;
    // A sample too short for the header never has its bytes read.
    if (size < 457)
        return 100;
    if (size > kLargestDVFrame)
        return 100;
    std::vector<UInt8> frame(size);
    if (GetMediaSample2(media, frame.data(), size, &size, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr,
            nullptr)
        != noErr)
        return 100;
    return fieldDominanceOfDVFrame(frame.data(), std::min<size_t>(size, frame.size()));
}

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
            || GetMediaSample2(media, nullptr, 0, &size, decodeTime, nullptr, &duration, nullptr, nullptr, nullptr, 1,
                   nullptr, nullptr)
                != noErr)
            break;
        total.add(size, duration);
    }
    return total.bitsPerSecond(GetMediaTimeScale(media));
}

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
    record.value.lo = UInt32(UInt64(value) & 0xffffffffu);
    record.value.hi = SInt32(value >> 32);
    record.scale = scale;
    record.base = nullptr;
    return record;
}

TimeCodeDef CMovieInstance::makeTimeCodeDef(const CTimeCode& given, SInt32* frameCounter)
{
    CTimeCode tc = given;
    if (tc.m_rate.isNonStandard()) {
        tc = CTimeCode(CRate::kFramesOnly, false);
        tc.setSeconds(given.getSeconds(), false);
    }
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

void CMovieInstance::getVideoCodec(OSType& codecType, OSType& vendor, CodecQ& temporalQuality, CodecQ& spatialQuality)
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
