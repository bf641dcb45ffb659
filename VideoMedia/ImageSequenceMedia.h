#pragma once
// ImageSequenceMedia: a numbered image sequence (a folder of still frames sharing a prefix, a
// separator, a frame number and an extension), described by a property-list sidecar of its own.
// Finds a sequence in a folder, names the file of any frame, caches the frame information in the
// sidecar, answers the frame rate and start timecode, and decodes frames. The sidecar and the
// frame files come from outside: every value read from them is checked before use.
// One thread at a time.

#include <Foundation/Object.h>

#include <CoreFoundation/FileReplacement.h>

#include <CoreGraphics/CGImage.h>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class ImageSequenceMedia : public Foundation::Object
{
public:
    // Null when no file exists at the sidecar URL's path. A file that is not a readable property
    // list (or larger than kMaxSidecarBytes) leaves the sequence without a dictionary: every
    // sidecar value then reads as absent and nothing is written.
    static std::shared_ptr<ImageSequenceMedia> initWithURL(const QUrl& sidecarURL);
    // A sequence over an already parsed sidecar; nothing is read.
    ImageSequenceMedia(const QUrl& sidecarURL, std::optional<QVariantMap> dictionary);

    static constexpr std::size_t kMaxSidecarBytes = std::size_t(1) << 20;
    // The sidecar's dictionary, when the bytes hold a property-list dictionary of at most
    // kMaxSidecarBytes.
    static std::optional<QVariantMap> parseSidecar(const QByteArray& bytes);

    // ---- names
    // Splits one file name (its extension removed) into a prefix and a frame number at the
    // separator; a null or empty separator splits at the trailing digits.
    static bool getPrefix(
        QString* prefix, QString* number, const QString& separator, const QString& fileName);
    // The last maxDigits digits of number, left-padded with zeros to minDigits.
    static QString formatFrameNumber(std::uint64_t number, int minDigits, int maxDigits);
    // One of the sidecar formats ("%@-%@", "%@_%@", "%@ %@", "%@.%@", "%@%@", "%@[%@]", each with
    // an optional third "%@" for the suffix) filled in order; nothing for any other format.
    static std::optional<QString> fillFormat(
        const QString& format, const QString& prefix, const QString& number, const QString& suffix);
    // Integer value of sidecar text: leading spaces, a sign and digits, saturated to 32 bits;
    // numbers as they are, clamped; 0 for anything else.
    static std::int32_t intValue(const QVariant& value);
    // The sidecar folder by default: the user's cache folder.
    static std::string defaultSidecarFolder();

    // ---- discovery
    // Finds the sequence in the folder, writes its sidecar into sidecarFolder (mode 0600, under
    // a name no other file had) and answers its "imagesequence" URL; an empty URL when the folder
    // holds no sequence or the sidecar cannot be written.
    static QUrl createImageSequenceURL(const QUrl& folderURL, const std::string& sidecarFolder);
    static QUrl createImageSequenceURL(const QUrl& folderURL);
    // The folder's names sorted case-insensitively, ties in byte order.
    static std::vector<std::string> sortedListing(const std::filesystem::path& folder);
    // Answers the user default "frameRate", snapped; 30000/1001 when it is absent or not a
    // finite positive number.
    static double defaultRate();
    // 29.97, 23.976 and 59.94 (within 0.01) as their exact NTSC values; any other rate as it is.
    static double snapRate(double rate);

    // ---- sidecar values
    const QUrl& url() const { return m_imageSequenceURL; }
    const std::optional<QVariantMap>& dictionary() const { return m_imageSequenceDictionary; }
    // Writes the dictionary over the sidecar, keeping the file it replaces whole on failure.
    bool writeFile();
    QString location() const { return text("location"); }
    QString prefix() const { return text("prefix"); }
    QString suffix() const { return text("suffix"); }
    QString format() const { return text("format"); }
    QString pathExtention() const { return text("extension"); }
    QString firstFrame() const { return text("firstFrame"); }
    QString lastFrame() const { return text("lastFrame"); }
    QString displayName() const { return text("displayName"); }
    QString startTimeCodeString() const { return text("startTimeCode"); }
    QString directoryPath() const { return location(); }
    QString displayPath() const;
    // lastFrame − firstFrame + 1; 0 when the last frame lies below the first.
    std::uint32_t frameCount() const;
    int fieldOrder() const;
    void setFieldOrder(int fieldOrder);
    bool hasAudio() const;
    QUrl audioFileURL() const;
    void setAudioFileURL(const QUrl& url);
    void setFrameRate(double rate);
    // The file URL of the frame; empty when the sidecar's values cannot name one (a format
    // outside the table, a name leaving the location, a missing location or extension).
    QUrl fileURLForFrame(std::uint32_t frame) const;
    void setExpectedPixelFormat(std::int32_t format) { m_expectedPixelFormat = format; }

    // ---- frame information
    // The cached frame information, read from the first frame (and stored in the sidecar) on
    // first use; empty when the first frame cannot be read.
    std::optional<QVariantMap> readImageInfo();
    std::uint32_t width();
    std::uint32_t height();
    std::uint32_t rowBytes();
    std::uint32_t bytesPerComponent();
    std::uint32_t numberOfComponents();
    std::int32_t pixelFormat();
    bool useJQ();
    bool isNativePixelFormat(std::int32_t format);

    // ---- time
    // The sidecar's rate, else the first frame's header rate (then stored snapped), else
    // defaultRate; a rate that is not finite and positive counts as absent.
    double frameRate(double defaultRate);
    double durationInSeconds();
    // The start frame number from the first frame's header timecode; -1 when unknown.
    std::int64_t startTimeCode(bool* dropFrame);

    // ---- decoding
    // A new image the caller releases; null when the frame cannot be read.
    CGImageRef decodeFrameNumber(std::uint32_t frame, float gamma);
    // Decodes the frame into the caller's bytes (height rows of destinationRowBytes) in the
    // expected pixel format. false, with the bytes untouched, when the frame cannot be read, its
    // size differs from the cached information, or no conversion leads to the expected format.
    bool decodeFrameNumber(
        std::uint32_t frame, void* destination, std::uint32_t destinationRowBytes, float gamma);

private:
    // Writes the dictionary as an XML property list over path through the save helper;
    // expected, when given, is the file that must still be there (and becomes the new one).
    static bool writeSidecar(const std::string& path, const QVariantMap& dictionary,
        std::optional<filereplace::Identity>& expected);
    QString text(const char* key) const;
    QVariantMap imageInfoOrEmpty();
    std::int64_t infoValue(const char* key);

    QUrl m_imageSequenceURL;
    std::optional<QVariantMap> m_imageSequenceDictionary;
    // The sidecar file this sequence read or last wrote: a save replaces only that file.
    std::optional<filereplace::Identity> m_identity;
    std::int32_t m_expectedPixelFormat = 0;
};
