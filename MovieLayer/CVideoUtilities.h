#pragma once
// rurize::CVideoUtilities: the media kinds of the video side and the factory that picks one for a
// URL, plus the URLs that describe media by parameters alone.

#include "CAudioFormat.h"
#include "CMovieInstance.h"
#include "CRect.h"
#include "CSharedObject.h"
#include "CString.h"
#include "CTimeCode.h"
#include "CURL.h"

#include <cstdio>
#include <map>
#include <string>

namespace rurize
{

// URL vocabulary shared by the media kinds and the movie layer.
namespace MediaURL
{
inline constexpr const char* kSchemeFile = "file";
inline constexpr const char* kSchemeSurroundGroup = "cmpmf";
inline constexpr const char* kSchemeImageSequence = "imagesequence";
inline constexpr const char* kSchemeFaux = "faux";
inline constexpr const char* kSchemeEmptyMedia = "emptymedia";
inline constexpr const char* kSchemeMediaServer = "mediaserver";

inline constexpr const char* kAppSignature = "appSignature";
inline constexpr const char* kPID = "pid";
inline constexpr const char* kItemName = "itemname";
inline constexpr const char* kFrameRate = "framerate";
inline constexpr const char* kIn = "in";
inline constexpr const char* kOut = "out";
inline constexpr const char* kDisplayName = "displayName";
inline constexpr const char* kNativeCodec = "nativeCodec";
inline constexpr const char* kNativeCodecMfr = "nativeCodecMfr";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
inline constexpr const char* kStartTC = "startTC";
inline constexpr const char* kDuration = "duration";
inline constexpr const char* kFieldDom = "fieldDom";
inline constexpr const char* kPixelAspect = "pixelAspect";
inline constexpr const char* kChannelLayout = "channelLayout";
inline constexpr const char* kSampleRate = "sampleRate";

inline constexpr const char* kMetafileType = "metafile-type";
inline constexpr const char* kMetafileImageSequence = "imagesequence";
inline constexpr const char* kMetafileSurroundGroup = "surround-group";
} // namespace MediaURL

class CVideoUtilities
{
public:
    enum MediaKind : int {
        kMediaKindQuickTime = 1,
        kMediaKindMediaServer = 2,
        kMediaKindSurroundGroup = 3,
        kMediaKindMPEG2Program = 4,
        kMediaKindAC3 = 5,
        kMediaKindEmpty = 6,
        kMediaKindMPEG2Video = 7,
        kMediaKindEmptyWithParameters = 8,
        kMediaKindImageSequence = 9,
        kMediaKindKinetra = 10,
        kMediaKindFaux = 100,
    };

    // Field dominance: 1 progressive, 2 upper field first, 3 lower field first, 100 unknown.
    // Colour matrix: 1 standard definition, 2 high definition, 0 unknown.

    // One piece of video or audio media named by a URL. Kinds report failures by throwing.
    class CMedia : public CSharedObject
    {
    public:
        ~CMedia() noexcept(false) override = default;

        virtual void printStreamAnalysis(std::FILE* file);
        // The duration at the media's frame rate; the start timecode is stored when start is set.
        virtual CTimeCode getDuration(CTimeCode* start) = 0;
        virtual CStringRef getReelName();
        virtual bool isNativePixelFormat(OSType pixelFormat) = 0;
        virtual CRect naturalBounds() = 0;
        virtual CRect encodedBounds();
        virtual int fieldDominance();
        virtual int colorMatrix();
        virtual bool canSave();
        // Not filled when the answer is false; frameCount is in audio frames.
        virtual bool getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount);
        bool getAudioFormat(CAudioFormat& format);
        virtual CStringRef getAudioDescription();
        // Encoded width over display width.
        virtual double pixelAspectRatio();
        virtual int findMarkerTrack(OSType userDataType, SInt32 value);
        virtual int markerCount(int trackNumber);
        virtual void getMarker(int trackNumber, int markerIndex, CTimeCode& time, CStringRef& name);
        virtual void copyMetadata(std::map<std::string, std::string>& metadata);
        virtual bool hasVideo();
        virtual bool hasAudio();

        const CURLRef& getURL() const { return m_url; }
        void setURL(const CURLRef& url) { m_url = url; }

    protected:
        CMedia() = default;
        explicit CMedia(const CURLRef& url)
            : m_url(url)
        {
        }
        // The parameter's value; an empty reference when it is missing. Throws when the URL has
        // no parameter string.
        CStringRef parameter(const char* name) const;
        // The same, but an empty reference also without a URL, a parameter string or on failure.
        CStringRef optionalParameter(const char* name) const;

        CURLRef m_url;
        SInt32 m_fieldDominance = 100;
    };
    using CMediaRef = CSharedObjectRef<CMedia>;

    // Answers from a movie the movie layer opens (a surround group for "cmpmf" URLs). A movie
    // here carries no restrictions, so it can always be saved.
    class CQuickTimeMedia : public CMedia
    {
    public:
        explicit CQuickTimeMedia(const CURLRef& url);

        CTimeCode getDuration(CTimeCode* start) override;
        CStringRef getReelName() override;
        bool isNativePixelFormat(OSType pixelFormat) override;
        CRect naturalBounds() override;
        CRect encodedBounds() override;
        int fieldDominance() override;
        int colorMatrix() override;
        // Track 1's description with the channels of every readable sound track, and the
        // latest end among them.
        bool getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount) override;
        CStringRef getAudioDescription() override;
        double pixelAspectRatio() override;
        int findMarkerTrack(OSType userDataType, SInt32 value) override;
        int markerCount(int trackNumber) override;
        void getMarker(int trackNumber, int markerIndex, CTimeCode& time, CStringRef& name) override;
        void copyMetadata(std::map<std::string, std::string>& metadata) override;
        bool hasVideo() override;
        bool hasAudio() override;

    private:
        CMovieInstanceRef m_movie;
    };

    // An MPEG-2 program stream (kind 4, with sound) or video elementary stream (kind 7), read
    // through a movie of the same URL.
    class CMPEG2Media : public CMedia
    {
    public:
        CMPEG2Media(const CURLRef& url, int streamKind);

        CTimeCode getDuration(CTimeCode* start) override { return m_media->getDuration(start); }
        bool isNativePixelFormat(OSType pixelFormat) override
        {
            return pixelFormat == 32 || pixelFormat == '2vuy';
        }
        CRect naturalBounds() override { return m_media->naturalBounds(); }
        CRect encodedBounds() override { return m_media->encodedBounds(); }
        bool hasVideo() override { return true; }
        bool hasAudio() override { return m_streamKind == kMediaKindMPEG2Program; }

    private:
        CSharedObjectRef<CQuickTimeMedia> m_media;
        int m_streamKind;
    };

    // Stands for an AC-3 audio file: sound, no picture, nothing readable.
    class CAC3Media : public CMedia
    {
    public:
        explicit CAC3Media(const CURLRef& url)
            : CMedia(url)
        {
        }
        CTimeCode getDuration(CTimeCode* start) override;
        bool isNativePixelFormat(OSType) override { return true; }
        CRect naturalBounds() override { return CRect(); }
        bool hasVideo() override { return false; }
        bool hasAudio() override { return true; }
    };

    // Fixed placeholder answers: ten minutes of 320 by 240 at 29.97 drop-frame.
    class CFauxMedia : public CMedia
    {
    public:
        CFauxMedia() = default;
        CTimeCode getDuration(CTimeCode* start) override;
        bool isNativePixelFormat(OSType pixelFormat) override { return pixelFormat == 32; }
        CRect naturalBounds() override { return CRect(SInt16(320), SInt16(240)); }
        int fieldDominance() override { return 1; }
    };

    // A placeholder whose properties travel in an "emptymedia" URL; malformed or missing
    // parameters fall back to defaults, never throw.
    class CEmptyMedia : public CMedia
    {
    public:
        CEmptyMedia()
            : CMedia(getURL())
        {
        }
        static CURLRef getURL(); // "emptymedia:///emptyfile"

        CTimeCode getDuration(CTimeCode* start) override;
        bool isNativePixelFormat(OSType) override { return true; }
        CRect naturalBounds() override { return encodedBounds(); }
        CRect encodedBounds() override;
        int fieldDominance() override;
        double pixelAspectRatio() override;
        bool hasVideo() override;
        bool hasAudio() override { return true; }
    };

    // An item served by another application, all of whose properties travel in a "mediaserver"
    // URL naming the server's URL file. Required parameters that are missing throw.
    class CMediaServerMedia : public CMedia
    {
    public:
        // Throws CParamException when the URL's file cannot be opened for reading.
        explicit CMediaServerMedia(const CURLRef& url);

        CTimeCode getDuration(CTimeCode* start) override;
        bool isNativePixelFormat(OSType pixelFormat) override;
        CRect naturalBounds() override;
        int fieldDominance() override;
        // 16-bit integer PCM of the URL's layout and rate (stereo at 48 kHz by default); the
        // frame count is left as it was.
        bool getAudioFormat(AudioStreamBasicDescription& description, SInt64& frameCount) override;
        double pixelAspectRatio() override;
        bool hasAudio() override { return true; }

    private:
        CStringRef required(const char* name) const;
    };

    // ---- factory
    // Throws the null-reference exception for an empty reference.
    static int getMediaKind(const CURLRef& url);
    // A new media (count 0) of the URL's kind, its URL assigned.
    static CMedia* createMedia(const CURLRef& url);
    // Kinds whose classes live above the movie layer (image sequences, project documents) are
    // made by the function that layer installs at start-up; until then createMedia refuses them.
    // Answers the maker it replaces.
    using MediaMaker = CMedia* (*)(const CURLRef& url);
    static MediaMaker installMediaMaker(int kind, MediaMaker maker);
    // An MPEG extension and a pack header (kind 4) or a sequence header (kind 7) in the first
    // bytes; a file that cannot be opened throws.
    static bool isMPEG2File(const CURLRef& url, int& streamKind);
    static bool isAC3File(const CURLRef& url);

    // One answer of the URL's media, made for the call.
    static CTimeCode getDuration(const CURLRef& url, CTimeCode* start);
    static CStringRef getReelName(const CURLRef& url);
    static bool isNativePixelFormat(const CURLRef& url, OSType pixelFormat);
    static CRect getNaturalBounds(const CURLRef& url);
    static int getFieldDominance(const CURLRef& url);
    static double getPixelAspectRatio(const CURLRef& url);
    static bool hasAudio(const CURLRef& url);

    static CURLRef getEmptyMediaURL() { return CEmptyMedia::getURL(); }
    static CURLRef makeEmptyMediaURL(const CURLRef& source);
    static CURLRef makeEmptyMediaURL(const CURLRef& source, long width, long height, double pixelAspect,
        const CTimeCode& start, const CTimeCode& duration, long fieldDominance);

    // The media path and the item name are escaped on their own, so that any character in them
    // reads back whole and leaves the other parameters alone. processID 0 writes the signature.
    static CURLRef makeMediaServerURL(const char* mediaPath, const char* itemName, double frameRate,
        SInt64 lengthInFrames, const char* appSignature, long processID, int width, int height,
        double pixelAspect, const CTimeCode& start, int fieldDominance, OSType nativeCodec,
        const CStringRef& displayName, double sampleRate, int channelLayoutTag,
        OSType nativeCodecManufacturer);
    static CURLRef makeMediaServerURL(const char* mediaPath, const char* itemName, double frameRate,
        long inFrame, long outFrame, const char* appSignature, int width, int height,
        const char* startTimeCode, int fieldDominance, OSType nativeCodec, const CStringRef& displayName,
        double sampleRate, int channelLayoutTag, OSType nativeCodecManufacturer);
    // The "itemname" parameter as it was given to makeMediaServerURL; an empty reference without one.
    static CStringRef getMediaServerItemName(const CURLRef& url);
    static CStringRef getMediaServerDisplayName(const CURLRef& url);
    // The display name of the application whose identifier the "appSignature" parameter holds:
    // the Name= of its desktop entry in the XDG data folders, else the identifier itself.
    static CStringRef getApplicationDisplayName(const CURLRef& url);
    // The "displayName" of the property-list dictionary in the file at the URL; empty otherwise.
    static CStringRef getMetafileDisplayName(const CURLRef& url);

    // Pairs of hexadecimal digits, either case, read as UTF-8 (a last odd digit is ignored);
    // any other character gives an empty string.
    static CStringRef decodeHexString(const CStringRef& hex);
};

using CMediaRef = CVideoUtilities::CMediaRef;

// Larger metafiles and desktop entries are not read.
constexpr std::size_t kMaxMetafileBytes = 1 << 20;
// The "displayName" string of a property-list dictionary; empty for anything else.
std::string metafileDisplayName(const UInt8* bytes, std::size_t size);
// The Name= of a desktop entry's [Desktop Entry] group; empty without one.
std::string desktopEntryName(const std::string& entry);

} // namespace rurize
