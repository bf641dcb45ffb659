/*
 * Reads a document's settings once, in the constructor, and answers media questions from them. The
 * constructor also builds m_duration, whose rate and drop-frame flag are reused for the start, the
 * marker times and the length of the sound. The other answers ask m_document directly and fall
 * back to neutral values when it is null. The natural size is derived from the encoded size and
 * the pixel aspect ratio.
 */
#include "CKinetraMedia.h"

#include "CRate.h"

#include <Foundation/Bridge.h>

#include <cmath>

namespace rurize
{

namespace
{

// A whole frame count from a number read from the document; one no timecode can hold is 0.
SInt64 wholeFrames(double frames)
{
    // Converting a NaN or out-of-range double to an integer is undefined, hence the test first.
    // The cast drops the fraction: 12.9 gives 12 and -3.7 gives -3.
    return std::isfinite(frames) && std::fabs(frames) < 1.0e15 ? SInt64(frames) : 0;
}

} // namespace

// m_duration begins at the unknown rate, so each early return below leaves it in the state that
// getAudioFormat tests for.
CKinetraMedia::CKinetraMedia(const CURLRef& url)
    : m_duration(CRate::kUnknown, false)
{
    if (url && url->getCFURL())
        m_document = KinetraDocumentInfo::initWithContentsOfURL(Foundation::toQUrl(url->getCFURL()), nullptr);
    if (!m_document)
        return;
    // Only exact nominal rates are mapped: 30 with the NTSC flag becomes kNTSC30, whereas a
    // fractional rate stated by the document passes through unchanged.
    double rate = m_document->frameRate();
    const bool ntsc = m_document->isNTSC();
    if (rate == 30.0)
        rate = ntsc ? CRate::kNTSC30 : 30.0;
    else if (rate == 24.0)
        rate = ntsc ? CRate::kNTSC24 : CRate::k24;
    else if (rate == 60.0)
        rate = ntsc ? CRate::kNTSC60 : 60.0;
    // A rate no timecode can count in leaves the duration unknown, as an unreadable document does.
    if (!std::isfinite(rate) || rate <= 0.0 || rate >= 1.0e6)
        return;
    // The drop-frame flag is inferred from the rate, not read from the document. NTSC 24 counts
    // without dropping.
    const bool dropFrame = CRate(rate).isEqual(CRate::kNTSC30) || CRate(rate).isEqual(CRate::kNTSC60);
    m_duration = CTimeCode(rate, dropFrame);
    m_duration.setFrameNumber(m_document->frames());
}

CTimeCode CKinetraMedia::getDuration(CTimeCode* start)
{
    // The copy gives start the same rate and drop-frame flag as the duration; only its frame
    // number is then replaced.
    if (start) {
        *start = m_duration;
        start->setFrameNumber(m_document ? m_document->startTimecode() : 0);
    }
    return m_duration;
}

CStringRef CKinetraMedia::getReelName()
{
    return CStringRef(new CString(kCFStringEncodingUTF8));
}

CRect CKinetraMedia::encodedBounds()
{
    return m_document ? CRect(SInt16(m_document->width()), SInt16(m_document->height())) : CRect();
}

// Only the width is corrected. An encoded width of 720 with a document ratio of 0.9 is divided by
// 1.125 and gives 640. A result too wide for 16 bits keeps the encoded width.
CRect CKinetraMedia::naturalBounds()
{
    const CRect encoded = encodedBounds();
    const double width = encoded.width() / pixelAspectRatio();
    return CRect(std::fabs(width) < 32768.0 ? SInt16(width) : encoded.width(), encoded.height());
}

// The document's orders 0, 1 and 2 become 1, 2 and 3. No document counts as order 0, and an
// unknown order gives 100.
int CKinetraMedia::fieldDominance()
{
    switch (m_document ? m_document->fieldOrder() : 0) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return 100;
    }
}

// Returns the inverse of the document's ratio, which is why naturalBounds divides by it. Common
// ratios are matched in thousandths and given fixed values: 1.2 yields about 0.84375, not 0.8333.
// Others yield 1 / ratio, so 2.0 gives 0.5.
double CKinetraMedia::pixelAspectRatio()
{
    double ratio = m_document ? m_document->pixelAspectRatio() : 0.0;
    // An unusable ratio from the document counts as none: square pixels.
    if (!std::isfinite(ratio) || ratio <= 0.0)
        ratio = 0.0;
    const double scaled = ratio * 1000.0;
    // Ratios of 1000 or more get n = 0, which matches no case and keeps lround within range.
    const long n = scaled < 1.0e6 ? std::lround(float(scaled)) : 0;
    if (n >= 1200 && n <= 1201)
        return 0.8437500003295898;
    if (n == 900)
        return 1.125;
    if (n >= 1066 && n <= 1067)
        return 0.9375;
    if (n == 1330 || n == 1333)
        return 0.75;
    if (n >= 1419 && n <= 1420)
        return 0.703125;
    return ratio == 0.0 ? 1.0 : 1.0 / ratio;
}

bool CKinetraMedia::getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount)
{
    const double sampleRate = m_document ? m_document->audioSampleRate() : 0.0;
    // Sample sizes no PCM format has are none.
    const int bits = m_document ? m_document->audioBitsPerSample() : 0;
    const CAudioFormat format(sampleRate, m_document ? UInt32(m_document->audioChannels()) : 0,
        bits >= 0 && bits <= 64 ? bits : 0, 0, false, false);
    description = format.getASBD();
    // The unknown rate is tested before the seconds are asked for. Ten seconds at 48000 Hz give
    // 480000 frames. The description is filled in even when the method returns false.
    const double frames = m_duration.m_rate.isUnknown() ? 0.0 : m_duration.getSeconds() * sampleRate;
    // A negative, infinite or NaN length from the document is no sound at all.
    frameCount = std::isfinite(frames) && frames >= 0.0 && frames < 9.2e18 ? SInt64(UInt64(frames)) : 0;
    return hasAudio();
}

int CKinetraMedia::markerCount(int)
{
    return m_document ? int(m_document->markers().size()) : 0;
}

void CKinetraMedia::getMarker(int, int markerIndex, CTimeCode& time, CStringRef& name)
{
    // An index out of range leaves time and name untouched. The track number is ignored, since the
    // markers form a single list.
    if (markerIndex < 0 || markerIndex >= markerCount(1))
        return;
    const KNTimeMarker& marker = *m_document->markers()[std::size_t(markerIndex)];
    const CFScoped<CFStringRef> label(Foundation::createCFString(marker.label()));
    name = CStringRef(new CString(label.get()));
    time = CTimeCode(m_duration.m_rate, m_duration.m_isDropFrame);
    time.setFrameNumber(wholeFrames(marker.time()));
}

bool CKinetraMedia::hasVideo()
{
    return m_document && m_document->hasVideo();
}

bool CKinetraMedia::hasAudio()
{
    return m_document && m_document->hasAudio();
}

void InstallKinetraMedia()
{
    CVideoUtilities::installMediaMaker(CVideoUtilities::kMediaKindKinetra,
        [](const CURLRef& url) -> CVideoUtilities::CMedia* { return new CKinetraMedia(url); });
}

} // namespace rurize
