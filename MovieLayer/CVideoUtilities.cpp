/*
 * Answers questions about a media URL, such as its duration, frame size, pixel aspect and audio
 * format, whatever the URL stands for. getMediaKind sorts the URL by scheme, then by extension and
 * file header; createMedia turns the kind into a CMedia object, and the static queries make such
 * an object for a single question. Some kinds read an opened movie, others read the parameters
 * written in the URL itself. The URL makers further down write those same parameters, so writers
 * and readers must keep the same keys, units and escaping. Makers for two of the kinds are
 * installed from outside through an atomic table.
 */
#include "CVideoUtilities.h"

#include "CBuffer.h"
#include "CException.h"
#include "CIOStreamMode.h"
#include "CInputOutputStream.h"
#include "CRate.h"
#include "CRenderBufferInfo.h"
#include "CSurroundGroupMovieInstance.h"
#include "MovieToolbox.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/RegularFile.h>
#include <CoreFoundation/XDGFolders.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace rurize
{

namespace
{

CStringRef utf8(const char* text)
{
    return CStringRef::fromCString(text, kCFStringEncodingUTF8);
}

// A null extension matches nothing; case is ignored, so "MPG" matches "mpg".
bool extensionIs(const CStringRef& extension, const char* wanted)
{
    return extension && extension->compare(*utf8(wanted), kCFCompareCaseInsensitive) == 0;
}

// Every byte outside the unreserved characters and those in keep, as %XX.
std::string escapedValue(const std::string& value, const char* keep)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Unsigned, so that bytes from 0x80 up give a hex index of 0 to 15 below rather than a
        // negative one.
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        // strchr also finds the terminator of keep, so a zero byte has to be excluded first;
        // otherwise it would pass unescaped.
        if (unreserved || (byte != 0 && std::strchr(keep, c))) {
            out.push_back(c);
        } else {
            // One escape per byte, not per character: "&" becomes %26, and a two-byte UTF-8
            // character such as C3 A9 becomes %C3%A9.
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

// Reads a 64-bit decimal; text that does not start with a number gives 0. The reference must not
// be null.
SInt64 longValue(const CStringRef& text)
{
    return std::strtoll(text->getUTF8String(), nullptr, 10);
}

// The first four bytes, most significant first, spaces for missing ones.
OSType fourCharValue(const CStringRef& text)
{
    const std::string bytes = text->getUTF8String();
    if (bytes.empty())
        return 0;
    // "raw" becomes 'raw ', 0x72617720. Bytes after the fourth are ignored, and empty text has
    // already returned 0, not four spaces.
    OSType code = 0;
    for (std::size_t i = 0; i < 4; ++i)
        code = (code << 8) | static_cast<unsigned char>(i < bytes.size() ? bytes[i] : ' ');
    return code;
}

// The whole regular file, when it holds at most kMaxMetafileBytes.
bool readSmallFile(const std::string& path, std::string& contents)
{
    return regularfile::readAll(path.c_str(), contents, kMaxMetafileBytes);
}

} // namespace

// Returns the "displayName" string of a property list. The bytes can hold any kind of list, so the
// root must prove to be a dictionary and the value a string before either is used as one; anything
// else gives an empty string.
std::string metafileDisplayName(const UInt8* bytes, std::size_t size)
{
    if (!bytes || size == 0 || size > kMaxMetafileBytes)
        return std::string();
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    CFScoped<CFPropertyListRef> list(data.get()
            ? CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr)
            : nullptr);
    if (!list.get() || CFGetTypeID(list.get()) != CFDictionaryGetTypeID())
        return std::string();
    const void* name = CFDictionaryGetValue(static_cast<CFDictionaryRef>(list.get()), CFSTR("displayName"));
    if (!name || CFGetTypeID(name) != CFStringGetTypeID())
        return std::string();
    // The name is borrowed from the list, so its text is copied into the returned string before
    // the list is released.
    return CString(static_cast<CFStringRef>(name)).getUTF8String();
}

// Finds the name in the text of a desktop entry file. Given "[Desktop Entry]" followed by
// "Name=Player" it returns "Player"; without such a line it returns an empty string.
std::string desktopEntryName(const std::string& entry)
{
    std::istringstream lines(entry);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        // getline removes the line feed but leaves the carriage return of a CR LF file, which
        // would spoil the group comparison and end up in the name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Each group header switches the flag on or off, so a Name line in another group, such
            // as a desktop action, is not taken.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // The prefix includes the equals sign, so a localized key such as "Name[de]=" does not
        // match.
        if (inEntry && line.rfind("Name=", 0) == 0)
            return line.substr(5);
    }
    return std::string();
}

// ---- base media

CStringRef CVideoUtilities::CMedia::parameter(const char* name) const
{
    // A missing URL raises here; a caller that can do without the parameter uses
    // optionalParameter, which answers null instead.
    if (!m_url)
        raiseNullPointer("m_url");
    return m_url->getParameter(utf8(name), false);
}

// Answers null for a missing URL, a URL without parameters and a lookup that raises a CException,
// so callers need one test for absence.
CStringRef CVideoUtilities::CMedia::optionalParameter(const char* name) const
{
    try {
        if (m_url && m_url->getParameterString())
            return m_url->getParameter(utf8(name), false);
    } catch (const CException&) {
    }
    return CStringRef();
}

// Prints a summary from the virtual queries, so each kind reports its own values. A 1440 × 1080
// frame with aspect 0.75 prints a display size of 1920 x 1080 and a display aspect of 1.777778.
void CVideoUtilities::CMedia::printStreamAnalysis(std::FILE* file)
{
    const std::string urlText = m_url ? m_url->getString(false)->getUTF8String() : std::string("?");
    std::fprintf(file, "\n\nHigh level stream analysis:%s\n", urlText.c_str());

    CTimeCode start(CRate::kUnknown, false);
    const CTimeCode duration = getDuration(&start);
    std::fprintf(file, "Frame rate: %f, duration :%s, start-time: %s\n", duration.m_rate.getValue(),
        duration.getString()->getUTF8String(), start.getString()->getUTF8String());

    double pixelAspect = pixelAspectRatio();
    const CRect bounds = encodedBounds();
    std::fprintf(file, "Encoded bounds: %d x %d\n", int(bounds.width()), int(bounds.height()));

    // A zero, negative or non-finite aspect (an "emptymedia" URL may carry one) would make the
    // display width unrepresentable.
    if (!std::isfinite(pixelAspect) || pixelAspect <= 0.0)
        pixelAspect = 1.0;
    const double displayWidthValue = bounds.width() / pixelAspect;
    // Converting a double outside the range of int is undefined in C++, so a width that does not
    // fit is printed as 0. A tiny positive aspect can cause this.
    const int displayWidth = std::isfinite(displayWidthValue) && std::fabs(displayWidthValue) < 2147483647.0
        ? int(displayWidthValue)
        : 0;
    // An empty frame has height 0; its aspect is printed as 0 rather than divided out.
    const double displayAspect = bounds.height() != 0 ? double(displayWidth) / bounds.height() : 0.0;
    std::fprintf(file, "Pixel aspect: %f, Will display at bounds: %d x %d, displayAspect: %f\n", pixelAspect,
        displayWidth, int(bounds.height()), displayAspect);

    const CStringRef audio = getAudioDescription();
    if (audio && audio->getLength() > 0)
        std::fprintf(file, "Audio description: %s\n", audio->getUTF8String());
}

CStringRef CVideoUtilities::CMedia::getReelName()
{
    return CStringRef();
}

CRect CVideoUtilities::CMedia::encodedBounds()
{
    return naturalBounds();
}

// 100 stands for unknown. A URL code from 1 to 3 is stored in m_fieldDominance and later calls
// return it without reading the URL; any other code leaves 100, so the URL is read again next
// time.
int CVideoUtilities::CMedia::fieldDominance()
{
    try {
        if (m_fieldDominance == 100 && m_url) {
            const CStringRef value = parameter(MediaURL::kFieldDom);
            if (value) {
                const SInt32 code = value->getIntValue();
                m_fieldDominance = code >= 1 && code <= 3 ? code : 100;
            }
        }
    } catch (const CException&) {
        // A URL that cannot be read counts as unknown and does not fail the query.
        return 100;
    }
    return m_fieldDominance;
}

// The numbers equal kMatrix601 and kMatrix709 of CRenderBufferInfo, and the split at 720 lines is
// the one its constructor uses. An empty frame answers 1.
int CVideoUtilities::CMedia::colorMatrix()
{
    return encodedBounds().height() < 720 ? 1 : 2;
}

bool CVideoUtilities::CMedia::canSave()
{
    return true;
}

bool CVideoUtilities::CMedia::getAudioFormat(AudioStreamBasicDescription&, SInt64& frameCount)
{
    // The count is cleared even though the answer is false, so the caller never reads a stale
    // value from this default.
    frameCount = 0;
    return false;
}

// Adapts the two-argument form, which the kinds override, to a CAudioFormat. When no audio is
// found the caller's format is left as it was.
bool CVideoUtilities::CMedia::getAudioFormat(CAudioFormat& format)
{
    AudioStreamBasicDescription description {};
    SInt64 frameCount = 0;
    const bool found = getAudioFormat(description, frameCount);
    // Bit 0 of the linear PCM flags says floating point and bit 1 big-endian; they are passed on
    // as separate booleans.
    if (found)
        format.set(description.mSampleRate, description.mChannelsPerFrame,
            SInt32(description.mBitsPerChannel), 0, (description.mFormatFlags & 1) != 0,
            (description.mFormatFlags & 2) != 0);
    return found;
}

// Null means no audio; printStreamAnalysis then omits the line.
CStringRef CVideoUtilities::CMedia::getAudioDescription()
{
    CAudioFormat format;
    format.clear();
    if (!getAudioFormat(format))
        return CStringRef();
    return format.getSummaryString();
}

double CVideoUtilities::CMedia::pixelAspectRatio()
{
    const CRect bounds = encodedBounds();
    // The record is built just for its default aspect, which depends on frame size: 720 × 576
    // gives 0.9375, an unlisted size 1. Height comes before width in its arguments.
    const CRenderBufferInfo info(32, bounds.height(), bounds.width(), 0, 0, 0.0f, -1.0f);
    return info.m_pixelAspectRatio;
}

int CVideoUtilities::CMedia::findMarkerTrack(OSType, SInt32)
{
    // Track numbers from findTextTrack and this default share one return value, so -1 is the
    // answer for no marker track.
    return -1;
}

int CVideoUtilities::CMedia::markerCount(int)
{
    return 0;
}

void CVideoUtilities::CMedia::getMarker(int, int, CTimeCode&, CStringRef&) { }

void CVideoUtilities::CMedia::copyMetadata(std::map<std::string, std::string>&) { }

bool CVideoUtilities::CMedia::hasVideo()
{
    return true;
}

bool CVideoUtilities::CMedia::hasAudio()
{
    return false;
}

// ---- movie kinds

CVideoUtilities::CQuickTimeMedia::CQuickTimeMedia(const CURLRef& url)
    : CMedia(url)
{
    if (!url)
        raiseNullPointer("url");
    // A surround-group URL names a description file rather than a movie, so it needs the class
    // that assembles the members. The other URLs are opened directly.
    const CStringRef scheme = url->getScheme();
    if (scheme && *scheme == *utf8(MediaURL::kSchemeSurroundGroup))
        m_movie = CMovieInstanceRef(new CSurroundGroupMovieInstance(url));
    else
        m_movie = CMovieInstanceRef(new CMovieInstance(url, true, 5, false));
}

CTimeCode CVideoUtilities::CQuickTimeMedia::getDuration(CTimeCode* start)
{
    return m_movie->getDuration(start);
}

CStringRef CVideoUtilities::CQuickTimeMedia::getReelName()
{
    return m_movie->getTimeCodeSourceName();
}

bool CVideoUtilities::CQuickTimeMedia::isNativePixelFormat(OSType pixelFormat)
{
    return m_movie->supportsPixelFormat(pixelFormat);
}

CRect CVideoUtilities::CQuickTimeMedia::naturalBounds()
{
    return m_movie->getNaturalBounds();
}

CRect CVideoUtilities::CQuickTimeMedia::encodedBounds()
{
    // Differs from naturalBounds here: the video rectangle comes from the movie's own query,
    // whereas the base class treats the two as equal.
    return m_movie->getVideoRect();
}

int CVideoUtilities::CQuickTimeMedia::fieldDominance()
{
    // A valid code in the URL overrides the movie. The movie's answer is stored in the same field,
    // so it is asked once unless it too answers 100.
    if (CMedia::fieldDominance() == 100)
        m_fieldDominance = m_movie->getFieldDominance();
    return m_fieldDominance;
}

int CVideoUtilities::CQuickTimeMedia::colorMatrix()
{
    return m_movie->getColorimetry();
}

// Describes all audio tracks as one stream: channels are added up and the latest track end becomes
// the frame count. Six mono tracks give 6 channels. The remaining fields come from track 1, and
// tracks whose format cannot be read are skipped.
bool CVideoUtilities::CQuickTimeMedia::getAudioFormat(
    AudioStreamBasicDescription& description, SInt64& frameCount)
{
    const SInt32 trackCount = m_movie->getAudioTrackCount();
    UInt32 totalChannels = 0;
    UInt64 longest = 0;
    bool found = false;
    for (SInt32 track = 1; track <= trackCount; ++track) {
        AudioStreamBasicDescription format {};
        if (!m_movie->getAudioTrackFormat(UInt32(track), format))
            continue;
        totalChannels += format.mChannelsPerFrame;
        SInt64 end = 0;
        if (m_movie->getAudioTrackEndTime(UInt32(track), end) && UInt64(end) > longest)
            longest = UInt64(end);
        found = true;
        if (track == 1)
            description = format;
    }
    frameCount = SInt64(longest);
    // Set after the loop because copying track 1's format into description also writes that
    // track's own channel count.
    description.mChannelsPerFrame = totalChannels;
    return found;
}

CStringRef CVideoUtilities::CQuickTimeMedia::getAudioDescription()
{
    return m_movie->getAudioSummary();
}

double CVideoUtilities::CQuickTimeMedia::pixelAspectRatio()
{
    return m_movie->getPixelAspectRatio();
}

int CVideoUtilities::CQuickTimeMedia::findMarkerTrack(OSType userDataType, SInt32 value)
{
    return m_movie->findTextTrack(userDataType, value);
}

int CVideoUtilities::CQuickTimeMedia::markerCount(int trackNumber)
{
    return m_movie->getTextSampleCount(trackNumber);
}

void CVideoUtilities::CQuickTimeMedia::getMarker(
    int trackNumber, int markerIndex, CTimeCode& time, CStringRef& name)
{
    m_movie->getTextSample(trackNumber, markerIndex, time, name);
}

void CVideoUtilities::CQuickTimeMedia::copyMetadata(std::map<std::string, std::string>& metadata)
{
    m_movie->copyMetadata(metadata);
}

bool CVideoUtilities::CQuickTimeMedia::hasVideo()
{
    return m_movie->hasVideo();
}

bool CVideoUtilities::CQuickTimeMedia::hasAudio()
{
    return m_movie->hasAudio();
}

// Opens the file through a nested CQuickTimeMedia and remembers which stream kind the header test
// found.
CVideoUtilities::CMPEG2Media::CMPEG2Media(const CURLRef& url, int streamKind)
    : CMedia(url)
    , m_media(new CQuickTimeMedia(url))
    , m_streamKind(streamKind)
{
}

// ---- fixed kinds

CTimeCode CVideoUtilities::CAC3Media::getDuration(CTimeCode*)
{
    // The length is given as zero frames in a frames-only count; the file is not consulted and the
    // caller's start is not written.
    CTimeCode duration(CRate::kFramesOnly, false);
    duration.setFrameNumber(0);
    return duration;
}

CTimeCode CVideoUtilities::CFauxMedia::getDuration(CTimeCode* start)
{
    CTimeCode duration(CRate::kNTSC30, true);
    // A fixed ten minutes of drop-frame NTSC time starting at zero; no URL is read for it.
    duration.setSeconds(600.0, true);
    if (start) {
        *start = CTimeCode(CRate::kNTSC30, true);
        start->setSeconds(0.0, true);
    }
    return duration;
}

// ---- empty media

CURLRef CVideoUtilities::CEmptyMedia::getURL()
{
    return CURLRef(new CURL(utf8("emptymedia:///emptyfile")));
}

// Both values start at zero and change when the URL has parameters. The start is the key: without
// it the duration parameter is not looked at.
CTimeCode CVideoUtilities::CEmptyMedia::getDuration(CTimeCode* start)
{
    CTimeCode duration(0.0, false);
    CTimeCode startTime(0.0, false);
    try {
        if (m_url && m_url->getParameterString()) {
            const CStringRef startText = parameter(MediaURL::kStartTC);
            if (startText) {
                startTime.setFromArchivedString(startText);
                const CStringRef durationText = parameter(MediaURL::kDuration);
                // This raise is caught just below, so a start without a duration returns that
                // start with a zero duration.
                if (!durationText)
                    raiseNullPointer("duration");
                duration.setFromArchivedString(durationText);
            }
        }
    } catch (const CException&) {
        // What was read before the failure stands.
    }
    if (start)
        *start = startTime;
    return duration;
}

// Either dimension missing gives an empty rectangle, which hasVideo in turn reports as no picture.
CRect CVideoUtilities::CEmptyMedia::encodedBounds()
{
    const CStringRef width = optionalParameter(MediaURL::kWidth);
    const CStringRef height = optionalParameter(MediaURL::kHeight);
    return width && height ? CRect(SInt16(width->getIntValue()), SInt16(height->getIntValue())) : CRect();
}

int CVideoUtilities::CEmptyMedia::fieldDominance()
{
    const CStringRef value = optionalParameter(MediaURL::kFieldDom);
    return value ? value->getIntValue() : 100;
}

double CVideoUtilities::CEmptyMedia::pixelAspectRatio()
{
    const CStringRef value = optionalParameter(MediaURL::kPixelAspect);
    // Square pixels are assumed when the URL is silent, whatever the frame size; the size-based
    // default of the base class is not used here.
    return value ? value->getDoubleValue() : 1.0;
}

bool CVideoUtilities::CEmptyMedia::hasVideo()
{
    const CRect bounds = encodedBounds();
    return bounds.width() != 0 && bounds.height() != 0;
}

// ---- media-server media

CVideoUtilities::CMediaServerMedia::CMediaServerMedia(const CURLRef& url)
    : CMedia(url)
{
    if (!url)
        raiseNullPointer("url");
    const CStringRef path = url->getPath(CURL::kPOSIXPathStyle);
    const std::string pathText = path ? path->getUTF8String() : std::string();
    // The file is opened and closed at once to prove that it can be read, so a bad path fails when
    // the object is made. The queries below use the URL's parameters.
    const int file = regularfile::open(pathText.c_str(), O_RDONLY);
    if (file < 0)
        CParamException("couldn't open Media Server URL File: %s", pathText.c_str()).raise();
    ::close(file);
}

// Raises with the parameter's own name, so the error tells which one the URL lacks.
CStringRef CVideoUtilities::CMediaServerMedia::required(const char* name) const
{
    const CStringRef value = parameter(name);
    if (!value)
        raiseNullPointer(name);
    return value;
}

// The length is the out point minus the in point, so the out point is exclusive: in 0 and out 300
// at 25 frames per second is 300 frames, 12 seconds. Rate, in, out and start must all be present.
CTimeCode CVideoUtilities::CMediaServerMedia::getDuration(CTimeCode* start)
{
    const double rate = required(MediaURL::kFrameRate)->getDoubleValue();
    const SInt64 frames = longValue(required(MediaURL::kOut)) - longValue(required(MediaURL::kIn));
    CTimeCode duration(rate, false);
    duration.setFrameNumber(frames);
    CTimeCode startTime;
    startTime.setFromArchivedString(required(MediaURL::kStartTC));
    // The duration must count frames the way the start does. The drop-frame flag becomes known
    // once the start is parsed, so the duration is made again and its frame number set a second
    // time.
    if (startTime.m_isDropFrame != duration.m_isDropFrame) {
        duration = CTimeCode(rate, startTime.m_isDropFrame);
        duration.setFrameNumber(frames);
    }
    if (start)
        *start = startTime;
    return duration;
}

// Decides whether the media can deliver pixelFormat directly: yes when it is the stored codec
// itself, else as the decompressor for that codec answers. If no such component is installed it
// raises instead of answering no.
bool CVideoUtilities::CMediaServerMedia::isNativePixelFormat(OSType pixelFormat)
{
    const CStringRef codecText = parameter(MediaURL::kNativeCodec);
    OSType codec = codecText ? fourCharValue(codecText) : 0;
    // Missing or 'NONE' means uncompressed, which is taken as 32-bit ARGB, format code 32.
    if (!codecText || codec == 'NONE')
        codec = 32;
    const CStringRef manufacturerText = parameter(MediaURL::kNativeCodecMfr);
    const OSType manufacturer = manufacturerText ? fourCharValue(manufacturerText) : 0;

    const CStringRef signature = parameter(MediaURL::kAppSignature);
    // Two applications are refused '2vuy' by signature. This has to come before the equality test,
    // which would say yes when '2vuy' is also the stored codec.
    if (signature && pixelFormat == '2vuy') {
        const std::string text = signature->getUTF8String();
        if (text == "Mlvq" || text == "com.vardane.Framecrest")
            return false;
    }
    if (pixelFormat == codec)
        return true;

    // 'imdc' is the component type of image decompressors. A zero manufacturer matches a component
    // from any maker.
    ComponentDescription description { 'imdc', codec, manufacturer, 0, 0 };
    const Component component = findCodecComponent(&description);
    if (!component) {
        std::fprintf(stderr, "Cant find component for: %s, %s\n",
            codecText ? codecText->getUTF8String() : "NULL",
            manufacturerText ? manufacturerText->getUTF8String() : "NULL");
        raiseNullPointer("c");
    }
    return componentSupportsPixelFormat(component, pixelFormat);
}

CRect CVideoUtilities::CMediaServerMedia::naturalBounds()
{
    return CRect(SInt16(required(MediaURL::kWidth)->getIntValue()),
        SInt16(required(MediaURL::kHeight)->getIntValue()));
}

int CVideoUtilities::CMediaServerMedia::fieldDominance()
{
    const SInt32 code = required(MediaURL::kFieldDom)->getIntValue();
    // The URL may hold any integer; values outside 1 to 3 are reported as 100, unknown, as in the
    // base class.
    return code >= 1 && code <= 3 ? code : 100;
}

// Builds the format from the URL alone, as 16-bit integer samples. Both parameters are optional,
// so a URL without them is reported as stereo at 48000 Hz.
bool CVideoUtilities::CMediaServerMedia::getAudioFormat(AudioStreamBasicDescription& description, SInt64&)
{
    // The layout tag for stereo, 6619138 in decimal. The low 16 bits of a tag hold its channel
    // count, here 2, which is what the mask below extracts.
    AudioChannelLayoutTag tag = (101u << 16) | 2u;
    SInt32 sampleRate = 48000;
    if (const CStringRef value = optionalParameter(MediaURL::kChannelLayout))
        tag = AudioChannelLayoutTag(value->getIntValue());
    if (const CStringRef value = optionalParameter(MediaURL::kSampleRate))
        sampleRate = value->getIntValue();
    CAudioFormat format(double(sampleRate), tag & 0xFFFF, 16, 0, false, false);
    format.setChannelLayoutTag(tag);
    description = format.getASBD();
    return true;
}

double CVideoUtilities::CMediaServerMedia::pixelAspectRatio()
{
    // Without the parameter the frame size decides, and reading that size raises when width or
    // height is missing.
    if (const CStringRef value = optionalParameter(MediaURL::kPixelAspect))
        return value->getDoubleValue();
    return CMedia::pixelAspectRatio();
}

// ---- factory

bool CVideoUtilities::isMPEG2File(const CURLRef& url, int& streamKind)
{
    if (!url)
        raiseNullPointer("url");
    // The extension is tested first, so files with other extensions are never opened here. The
    // header must then agree; streamKind is written just when the answer is true.
    const CStringRef extension = url->getPathExtension();
    if (!extensionIs(extension, "mpeg") && !extensionIs(extension, "mpg") && !extensionIs(extension, "mpv")
        && !extensionIs(extension, "m2v"))
        return false;

    CSharedObjectRef<CInputOutputStream> stream(
        CInputOutputStream::createStream(url, CIOStreamMode(CIOStreamMode::kRead, 0777), false));
    CBufferRef header(new CBuffer(20, true));
    const int count = stream->readData(header);
    const UInt8* bytes = header->getData();
    // The start code takes four bytes. A shorter file cannot be identified and is not treated as
    // MPEG-2.
    if (count < 4)
        return false;
    const UInt32 word
        = (UInt32(bytes[0]) << 24) | (UInt32(bytes[1]) << 16) | (UInt32(bytes[2]) << 8) | bytes[3];
    // 000001BA opens a program-stream pack. The next byte separates the versions: 0x44 begins with
    // the bits 01 of an MPEG-2 pack, while an MPEG-1 pack begins with 0010 and is not matched.
    if (word == 0x000001BA && count >= 5 && bytes[4] == 0x44) {
        streamKind = kMediaKindMPEG2Program;
        return true;
    }
    // 000001B3 is a sequence header, which opens a bare video stream without a program wrapper.
    if (word == 0x000001B3) {
        streamKind = kMediaKindMPEG2Video;
        return true;
    }
    return false;
}

bool CVideoUtilities::isAC3File(const CURLRef& url)
{
    if (!url)
        raiseNullPointer("url");
    // Judged by extension alone; the file is not opened.
    return extensionIs(url->getPathExtension(), "ac3");
}

// The schemes are tested before the extension because such URLs may have a path that ends like an
// ordinary movie's. The order of the extension tests matters less, but the MPEG-2 test opens the
// file, so the cheap one precedes it.
int CVideoUtilities::getMediaKind(const CURLRef& url)
{
    if (!url)
        raiseNullPointer("url");
    const CStringRef scheme = url->getScheme();
    const auto schemeIs = [&](const char* wanted) { return scheme && *scheme == *utf8(wanted); };

    if (schemeIs(MediaURL::kSchemeFaux))
        return kMediaKindFaux;
    if (schemeIs(MediaURL::kSchemeEmptyMedia)) {
        // The path, not the parameter string, separates the two kinds. A URL made from "/clip.mov"
        // has a path other than the plain empty one and gets the kind with parameters.
        const CStringRef path = url->getURLPath();
        const CStringRef emptyPath = getEmptyMediaURL()->getURLPath();
        return path && *path == *emptyPath ? kMediaKindEmpty : kMediaKindEmptyWithParameters;
    }
    if (schemeIs(MediaURL::kSchemeMediaServer))
        return kMediaKindMediaServer;
    if (schemeIs(MediaURL::kSchemeSurroundGroup))
        return kMediaKindSurroundGroup;
    if (schemeIs(MediaURL::kSchemeImageSequence))
        return kMediaKindImageSequence;
    // A file without an extension is an ordinary movie: none of the rules below apply to it.
    const CStringRef extension = url->getPathExtension();
    if (!extension || extension->getLength() == 0)
        return kMediaKindQuickTime;
    if (extensionIs(extension, "kntr"))
        return kMediaKindKinetra;
    int streamKind = 0;
    // A file with an MPEG extension but an unrecognized header falls through and is treated as a
    // QuickTime movie.
    if (isMPEG2File(url, streamKind))
        return streamKind;
    if (isAC3File(url))
        return kMediaKindAC3;
    return kMediaKindQuickTime;
}

namespace
{

// Indexed by kind; written at start-up, read by any thread.
std::atomic<CVideoUtilities::MediaMaker> gMediaMakers[CVideoUtilities::kMediaKindFaux + 1];

CVideoUtilities::CMedia* makeInstalledMedia(int kind, const CURLRef& url)
{
    // The kind indexes the table directly and must be in range. With no maker installed the result
    // is null, which createMedia turns into an exception.
    const CVideoUtilities::MediaMaker maker = gMediaMakers[kind].load();
    return maker ? maker(url) : nullptr;
}

} // namespace

// Swaps the maker atomically and returns the previous one, so a caller can put it back.
// createMedia consults the table for image sequences and kMediaKindKinetra; a maker installed for
// another kind is stored but not called.
CVideoUtilities::MediaMaker CVideoUtilities::installMediaMaker(int kind, MediaMaker maker)
{
    // Keeps the index inside the table, which has kMediaKindFaux + 1 entries.
    if (kind < 0 || kind > kMediaKindFaux)
        CParamException("no media kind %d", kind).raise();
    return gMediaMakers[kind].exchange(maker);
}

// Returns a new object that the caller must take over; the queries below do so by wrapping it in a
// CMediaRef.
CVideoUtilities::CMedia* CVideoUtilities::createMedia(const CURLRef& url)
{
    CMedia* media = nullptr;
    const int kind = getMediaKind(url);
    switch (kind) {
    case kMediaKindQuickTime:
    case kMediaKindSurroundGroup:
        media = new CQuickTimeMedia(url);
        break;
    case kMediaKindMPEG2Program:
    case kMediaKindMPEG2Video:
        media = new CMPEG2Media(url, kind);
        break;
    case kMediaKindMediaServer:
        media = new CMediaServerMedia(url);
        break;
    case kMediaKindAC3:
        media = new CAC3Media(url);
        break;
    case kMediaKindEmpty:
    case kMediaKindEmptyWithParameters:
        media = new CEmptyMedia();
        break;
    case kMediaKindFaux:
        media = new CFauxMedia();
        break;
    case kMediaKindImageSequence:
    case kMediaKindKinetra:
        media = makeInstalledMedia(kind, url);
        break;
    default:
        break;
    }
    // Reached with null for a kind the switch does not name, or when the maker is missing or
    // itself returned null.
    if (!media)
        raiseNullPointer("result");
    // The empty and faux kinds are constructed without a URL, so this is where they receive it.
    // Until then CEmptyMedia has no parameters to read.
    media->setURL(url);
    return media;
}

// The temporary reference keeps the media alive until the answer is returned, then drops it. Each
// of these static queries sorts and opens the URL afresh, so for several questions one object from
// createMedia saves work.
CTimeCode CVideoUtilities::getDuration(const CURLRef& url, CTimeCode* start)
{
    return CMediaRef(createMedia(url))->getDuration(start);
}

CStringRef CVideoUtilities::getReelName(const CURLRef& url)
{
    return CMediaRef(createMedia(url))->getReelName();
}

bool CVideoUtilities::isNativePixelFormat(const CURLRef& url, OSType pixelFormat)
{
    return CMediaRef(createMedia(url))->isNativePixelFormat(pixelFormat);
}

CRect CVideoUtilities::getNaturalBounds(const CURLRef& url)
{
    return CMediaRef(createMedia(url))->naturalBounds();
}

int CVideoUtilities::getFieldDominance(const CURLRef& url)
{
    return CMediaRef(createMedia(url))->fieldDominance();
}

double CVideoUtilities::getPixelAspectRatio(const CURLRef& url)
{
    return CMediaRef(createMedia(url))->pixelAspectRatio();
}

bool CVideoUtilities::hasAudio(const CURLRef& url)
{
    return CMediaRef(createMedia(url))->hasAudio();
}

// ---- URLs that carry media by parameters

CURLRef CVideoUtilities::makeEmptyMediaURL(const CURLRef& source)
{
    if (!source)
        return getEmptyMediaURL();
    const CStringRef path = source->getURLPath();
    const std::string text = std::string("emptymedia://") + (path ? path->getUTF8String() : "");
    return CURLRef(new CURL(utf8(text.c_str())));
}

CURLRef CVideoUtilities::makeEmptyMediaURL(const CURLRef& source, long width, long height, double pixelAspect,
    const CTimeCode& start, const CTimeCode& duration, long fieldDominance)
{
    // The parameters set here are the ones CEmptyMedia reads back. Start and duration belong
    // together, since its getDuration ignores a duration without a start.
    CURLRef url = makeEmptyMediaURL(source);
    url->setParameter(utf8(MediaURL::kWidth), CString::createFromLong(width));
    url->setParameter(utf8(MediaURL::kHeight), CString::createFromLong(height));
    url->setParameter(utf8(MediaURL::kPixelAspect), CString::createFromDouble(pixelAspect, true, -1));
    url->setParameter(utf8(MediaURL::kStartTC), start.getArchivedString());
    url->setParameter(utf8(MediaURL::kDuration), duration.getArchivedString());
    url->setParameter(utf8(MediaURL::kFieldDom), CString::createFromLong(fieldDominance));
    return url;
}

CURLRef CVideoUtilities::makeMediaServerURL(const char* mediaPath, const char* itemName, double frameRate,
    SInt64 lengthInFrames, const char* appSignature, long processID, int width, int height,
    double pixelAspect, const CTimeCode& start, int fieldDominance, OSType nativeCodec,
    const CStringRef& displayName, double sampleRate, int channelLayoutTag, OSType nativeCodecManufacturer)
{
    // The path is escaped once, here; the parameters are escaped as a whole below, so the item
    // name's own escapes keep "&", "=" and "%" inside it after that layer is read off.
    const std::string path = escapedValue(mediaPath ? mediaPath : "", "/");
    // The first parameter identifies the sender: a nonzero process ID is written in place of the
    // signature, so such a URL gives getApplicationDisplayName nothing to look up.
    std::string parameters = processID != 0
        ? std::string(MediaURL::kPID) + "=" + std::to_string(processID)
        : std::string(MediaURL::kAppSignature) + "=" + (appSignature ? appSignature : "");
    const auto add = [&](const char* key, const std::string& value) {
        parameters += std::string("&") + key + "=" + value;
    };
    // Escaped here and again with the whole string: "A&B" becomes "A%26B", then "A%2526B".
    // getParameter takes off the outer layer and getMediaServerItemName the inner one.
    add(MediaURL::kItemName, escapedValue(itemName ? itemName : "", " /"));
    add(MediaURL::kFrameRate, CString::createFromDouble(frameRate, true, -1)->getUTF8String());
    // The range is written as 0 to the length, so the subtraction in
    // CMediaServerMedia::getDuration returns lengthInFrames.
    add(MediaURL::kIn, "0");
    add(MediaURL::kOut, std::to_string(lengthInFrames));
    add(MediaURL::kNativeCodec, CString::createFromFourCharCode(nativeCodec)->getUTF8String());
    add(MediaURL::kNativeCodecMfr,
        nativeCodecManufacturer ? CString::createFromFourCharCode(nativeCodecManufacturer)->getUTF8String()
                                : "");
    // The display name travels as hex digits of its UTF-8 bytes, "AB" as 4142, which no escaping
    // can alter; decodeHexString reverses it. A null or empty name leaves the value empty.
    std::string hex;
    if (displayName) {
        const std::string bytes = displayName->getUTF8String();
        if (!bytes.empty()) {
            CBufferRef buffer(new CBuffer(bytes.data(), SInt32(bytes.size()), true));
            hex = CString::createHexString(buffer)->getUTF8String();
        }
    }
    add(MediaURL::kDisplayName, hex);
    add(MediaURL::kWidth, std::to_string(width));
    add(MediaURL::kHeight, std::to_string(height));
    add(MediaURL::kStartTC, start.getArchivedString()->getUTF8String());
    add(MediaURL::kFieldDom, std::to_string(fieldDominance));
    add(MediaURL::kChannelLayout, std::to_string(channelLayoutTag));
    // A rate that is not finite or does not fit an int becomes 0, because converting it would be
    // undefined. A fraction is cut off: 44100.5 is written as 44100.
    const double truncatedRate
        = std::isfinite(sampleRate) && std::fabs(sampleRate) < 2147483647.0 ? sampleRate : 0.0;
    add(MediaURL::kSampleRate, std::to_string(int(truncatedRate)));
    // Zero means not given. With the parameter left out, the reader falls back on the default for
    // the frame size.
    if (pixelAspect != 0.0) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", pixelAspect);
        add(MediaURL::kPixelAspect, text);
    }
    const CStringRef escaped
        = utf8(parameters.c_str())->createByAddingPercentEscapes(nullptr, nullptr, kCFStringEncodingUTF8);
    const std::string text
        = std::string(MediaURL::kSchemeMediaServer) + "://" + path + ";" + escaped->getUTF8String();
    return CURLRef(new CURL(utf8(text.c_str())));
}

// Passes the range on as a length, so inFrame itself is not kept: 100 to 250 is written as in 0,
// out 150. The process ID and aspect are passed as zero, so the signature is written and the
// aspect left out.
CURLRef CVideoUtilities::makeMediaServerURL(const char* mediaPath, const char* itemName, double frameRate,
    long inFrame, long outFrame, const char* appSignature, int width, int height, const char* startTimeCode,
    int fieldDominance, OSType nativeCodec, const CStringRef& displayName, double sampleRate,
    int channelLayoutTag, OSType nativeCodecManufacturer)
{
    CTimeCode start(CRate::kUnknown, false);
    start.setFromArchivedString(startTimeCode);
    return makeMediaServerURL(mediaPath, itemName, frameRate, SInt64(outFrame) - SInt64(inFrame),
        appSignature, 0, width, height, 0.0, start, fieldDominance, nativeCodec, displayName, sampleRate,
        channelLayoutTag, nativeCodecManufacturer);
}

CStringRef CVideoUtilities::getMediaServerItemName(const CURLRef& url)
{
    if (!url)
        raiseNullPointer("url");
    const CStringRef value = url->getParameter(utf8(MediaURL::kItemName), false);
    if (!value)
        return value;
    // Removes the item name's own layer of escapes, the one put on before the parameters were
    // escaped as a whole.
    try {
        return value->createByReplacingPercentEscapes();
    } catch (const CException&) {
        return value; // written before item names carried escapes of their own
    }
}

CStringRef CVideoUtilities::getMediaServerDisplayName(const CURLRef& url)
{
    if (!url)
        raiseNullPointer("url");
    const CStringRef value = url->getParameter(utf8(MediaURL::kDisplayName), false);
    // A missing name and one that is not valid hex both come back as an empty string.
    return value ? decodeHexString(value) : utf8("");
}

// Looks the signature up as the name of a desktop entry and returns that entry's name. When
// nothing usable is found the signature itself is returned; a URL without one gives an empty
// string.
CStringRef CVideoUtilities::getApplicationDisplayName(const CURLRef& url)
{
    if (!url)
        raiseNullPointer("url");
    const CStringRef signature = url->getParameter(utf8(MediaURL::kAppSignature), false);
    if (!signature)
        return utf8("");
    const std::string identifier = signature->getUTF8String();
    // The identifier names a file: it may not leave the applications folder.
    if (identifier.empty() || identifier.front() == '.' || identifier.find('/') != std::string::npos)
        return signature;
    // The user's own data folder is searched first, so an entry there takes precedence over a
    // system-wide one.
    std::vector<std::string> folders { xdg::dataHome() };
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // The standard XDG default, used when the variable is unset or empty.
    std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    // Splits the colon-separated list. Empty and relative items are skipped, so the search does
    // not depend on the current directory.
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(folder);
    for (const std::string& folder : folders) {
        std::string entry;
        if (!readSmallFile(folder + "/applications/" + identifier + ".desktop", entry))
            continue;
        const std::string name = desktopEntryName(entry);
        // An entry without a name does not end the search; the next folder may have a better one.
        if (!name.empty())
            return utf8(name.c_str());
    }
    return signature;
}

CStringRef CVideoUtilities::getMetafileDisplayName(const CURLRef& url)
{
    if (!url)
        raiseNullPointer("url");
    const CStringRef path = url->getPath(CURL::kPOSIXPathStyle);
    std::string contents;
    // A missing path, an unreadable file and one over the size limit all give an empty string, as
    // does a list without a display name.
    if (!path || !readSmallFile(path->getUTF8String(), contents))
        return utf8("");
    const std::string name
        = metafileDisplayName(reinterpret_cast<const UInt8*>(contents.data()), contents.size());
    return utf8(name.c_str());
}

// Turns digit pairs of either case into bytes and reads them as UTF-8: "4142" gives "AB". One
// invalid digit in a pair discards the whole text rather than returning part of it.
CStringRef CVideoUtilities::decodeHexString(const CStringRef& hex)
{
    if (!hex)
        raiseNullPointer("hex");
    const std::string digits = hex->getUTF8String();
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    // Stops before an unpaired last digit, so "414" gives "A" and the final 4 is ignored.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int high = value(digits[i]);
        const int low = value(digits[i + 1]);
        if (high < 0 || low < 0)
            return utf8("");
        bytes.push_back(char(high * 16 + low));
    }
    // Covers empty input and a single digit, neither of which yields a byte to put in a buffer.
    if (bytes.empty())
        return utf8("");
    CBufferRef buffer(new CBuffer(bytes.data(), SInt32(bytes.size()), true));
    return CString::createFromBytes(buffer, CFIndex(bytes.size()), kCFStringEncodingUTF8);
}

} // namespace rurize
