// Image sequences: frame information, rate and timecode, decoding.

#include "ImageCGAdditions.h"
#include "ImageSequence.h"
#include "ImageSequenceMedia.h"

#include <CJQ16BitConverters.h>
#include <CJQByteReorder.h>
#include <CRate.h>
#include <CTimeCode.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Bridge.h>

#include <QtDebug>

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace
{

const QString kImageDictionary = QStringLiteral("imageDictionary");
const QString kRowBytes = QStringLiteral("rowBytes");
const QString kFrameRate = QStringLiteral("frameRate");

// These are the values compared with the cached "nativeFormat" and with m_expectedPixelFormat.
// They are plain integers, so they can be kept in the sidecar as numbers.
constexpr std::int32_t kFormatARGB32 = 32;
constexpr std::int32_t kFormatB64A = 'b64a';
constexpr std::int32_t kFormatRGBA = 'RGBA';
constexpr std::int32_t kFormatR4FL = 'r4fl';

// Strings and booleans do not count as numbers here. A "frameRate" stored as the text "24" is
// therefore no rate, although intValue() would parse such text.
bool isNumber(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int
        || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
}

// A rate that is not a finite positive number is no rate.
std::optional<double> rateOf(const QVariant& value)
{
    if (!isNumber(value))
        return std::nullopt;
    const double rate = value.toDouble();
    // durationInSeconds() divides by the rate, so zero must not pass. NaN needs the isfinite()
    // test, because NaN <= 0 is false.
    if (!std::isfinite(rate) || rate <= 0)
        return std::nullopt;
    return rate;
}

// Builds the dictionary that ImageSequenceReadInfo takes; an empty map gives an empty one for it
// to fill in. The result is owned by the returned scope object.
CFScoped<CFMutableDictionaryRef> newDescription(const QVariantMap& from)
{
    CFScoped<CFMutableDictionaryRef> description(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (auto it = from.begin(); it != from.end(); ++it) {
        CFScoped<CFStringRef> key(Foundation::createCFString(it.key()));
        CFScoped<CFTypeRef> value(Foundation::createCFValue(it.value()));
        // An entry that has no Core Foundation form is left out, since a dictionary with these
        // callbacks cannot hold null. The dictionary retains what it stores, so the scoped key and
        // value may be released after each pass.
        if (key.get() && value.get())
            CFDictionarySetValue(description.get(), key.get(), value.get());
    }
    return description;
}

CFScoped<CFURLRef> cfURL(const QUrl& url)
{
    return CFScoped<CFURLRef>(Foundation::createCFURL(url));
}

} // namespace

// ---- frame information

std::optional<QVariantMap> ImageSequenceMedia::readImageInfo()
{
    if (!m_imageSequenceDictionary)
        return std::nullopt;
    // A cached map is returned without looking at the disk. It describes the first frame and
    // stands for the whole sequence, so a later change to that frame's file is not noticed here.
    const QVariant cached = m_imageSequenceDictionary->value(kImageDictionary);
    if (cached.typeId() == QMetaType::QVariantMap)
        return cached.toMap();
    try {
        // "firstFrame" is text such as "0001": intValue() makes it 1 and fileURLForFrame() pads it
        // back to "0001".
        const QUrl frameURL = fileURLForFrame(
            std::uint32_t(intValue(m_imageSequenceDictionary->value(QStringLiteral("firstFrame")))));
        if (frameURL.isEmpty()) {
            qWarning("ImageSequence: unable to read Image sequence info");
            return std::nullopt;
        }
        CFScoped<CFMutableDictionaryRef> description = newDescription({});
        QVariantMap info;
        // The null pixel pointer asks for the header alone. A frame this reader does not finish
        // with success is handed to the system's loader below.
        if (ImageSequenceReadInfo(cfURL(frameURL).get(), nullptr, description.get(), kCFBooleanFalse)
            == kImageSequenceDone) {
            info = Foundation::toQVariantMap(description.get());
            // An undefined header rate is no rate at all.
            if (info.contains(kFrameRate) && !rateOf(info.value(kFrameRate)))
                info.remove(kFrameRate);
        } else {
            const QImage picture = ImageCGAdditions::imageWithContentsOfFile(frameURL.toLocalFile());
            if (picture.isNull()) {
                qWarning("ImageSequence: unable to read image at filePath = %s",
                    qUtf8Printable(frameURL.toString()));
                return std::nullopt;
            }
            // The image is created just to measure it: a picture 1920 pixels wide gives 7680 bytes
            // per row and 1 byte per component.
            CGImageRef image
                = ImageCGAdditions::createCGImageWithGamma(picture, ImageSequenceGetDisplayGamma(0));
            if (!image) {
                qWarning("ImageSequence: unable to create cgImage");
                return std::nullopt;
            }
            // No "fileFormat" is stored in this branch. useJQ() tests for that key, so frames of
            // such a sequence go to the system's loader when decoded.
            info.insert(QStringLiteral("width"), qlonglong(CGImageGetWidth(image)));
            info.insert(QStringLiteral("height"), qlonglong(CGImageGetHeight(image)));
            info.insert(kRowBytes, qlonglong(CGImageGetBytesPerRow(image)));
            info.insert(
                QStringLiteral("bytesPerComponent"), qlonglong(CGImageGetBitsPerComponent(image) / 8));
            info.insert(QStringLiteral("componentCount"), 4);
            info.insert(QStringLiteral("nativeFormat"), kFormatARGB32);
            CGImageRelease(image);
        }
        // The information is kept in memory first and then saved. A failed save is only logged,
        // and the caller still gets the answer.
        m_imageSequenceDictionary->insert(kImageDictionary, info);
        writeFile();
        return info;
    } catch (const std::exception&) {
        qWarning("ImageSequence: unable to read Image sequence info");
        return std::nullopt;
    }
}

QVariantMap ImageSequenceMedia::imageInfoOrEmpty()
{
    // When the information cannot be read, the getters below see an empty map and answer 0 or
    // false. A failure is not cached, so the next getter tries the file again.
    return readImageInfo().value_or(QVariantMap());
}

std::int64_t ImageSequenceMedia::infoValue(const char* key)
{
    // A missing key gives an invalid variant, which intValue() turns into 0.
    return intValue(imageInfoOrEmpty().value(QString::fromLatin1(key)));
}

std::uint32_t ImageSequenceMedia::width()
{
    // A negative cached value becomes 0 first; cast directly, -1 would turn into 4294967295.
    return std::uint32_t(std::max<std::int64_t>(infoValue("width"), 0));
}

std::uint32_t ImageSequenceMedia::height()
{
    return std::uint32_t(std::max<std::int64_t>(infoValue("height"), 0));
}

std::uint32_t ImageSequenceMedia::rowBytes()
{
    return std::uint32_t(std::max<std::int64_t>(infoValue("rowBytes"), 0));
}

std::uint32_t ImageSequenceMedia::bytesPerComponent()
{
    return std::uint32_t(std::max<std::int64_t>(infoValue("bytesPerComponent"), 0));
}

std::uint32_t ImageSequenceMedia::numberOfComponents()
{
    return std::uint32_t(std::max<std::int64_t>(infoValue("componentCount"), 0));
}

std::int32_t ImageSequenceMedia::pixelFormat()
{
    // Not raised to 0 like the sizes, because this is a code and not an amount. It is 0 when no
    // format is known.
    return std::int32_t(infoValue("nativeFormat"));
}

bool ImageSequenceMedia::useJQ()
{
    return imageInfoOrEmpty().contains(QStringLiteral("fileFormat"));
}

bool ImageSequenceMedia::isNativePixelFormat(std::int32_t format)
{
    const std::int32_t native = pixelFormat();
    // The two extra pairs are the conversions the buffer version of decodeFrameNumber() performs.
    // Keep both places in step: a pair accepted here without a branch there makes decoding return
    // false.
    return format == native || (format == kFormatR4FL && native == kFormatB64A)
        || (format == kFormatARGB32 && native == kFormatRGBA);
}

// ---- time

double ImageSequenceMedia::frameRate(double defaultRate)
{
    if (!m_imageSequenceDictionary)
        return defaultRate;
    // The sequence's own stored rate comes before the one in the frame header, and the caller's
    // default comes last.
    if (const std::optional<double> stored = rateOf(m_imageSequenceDictionary->value(kFrameRate)))
        return *stored;
    if (const std::optional<QVariantMap> info = readImageInfo())
        if (const std::optional<double> header = rateOf(info->value(kFrameRate))) {
            // Storing the header's rate lets later calls stop at the first test. It also writes
            // the sidecar, so asking for the rate can touch the disk.
            setFrameRate(*header);
            return *header;
        }
    return defaultRate;
}

double ImageSequenceMedia::durationInSeconds()
{
    // 240 frames at 24 frames per second give 10 seconds. defaultRate() is positive and finite, so
    // the division is defined even without a stored rate.
    return double(frameCount()) / frameRate(defaultRate());
}

std::int64_t ImageSequenceMedia::startTimeCode(bool* dropFrame)
{
    if (!m_imageSequenceDictionary)
        return -1;
    const std::optional<QVariantMap> info = readImageInfo();
    if (!info)
        return -1;
    const auto field = [&](const char* key) { return intValue(info->value(QString::fromLatin1(key))); };
    const std::int32_t hours = field("hour"), minutes = field("minute"), seconds = field("second"),
                       frames = field("frame");
    // With no stored or header rate the fallback here is NTSC 30, not the user's default rate.
    // info is a copy, so a rate stored by this call does not disturb it.
    const CRate rate(frameRate(CRate::kNTSC30));
    // Drop-frame counting is decided from the rate alone; no flag from the frame header is
    // consulted.
    const bool drop = rate.isEqual(CRate::kNTSC30) || rate.isEqual(CRate::kNTSC30Rounded)
        || rate.isEqual(CRate::kNTSC60) || rate.isEqual(CRate::kNTSC60Rounded);
    // The flag is set even if -1 is returned further down, but the two early returns above leave
    // it untouched. Callers should initialise it.
    if (dropFrame)
        *dropFrame = drop;
    // Only "frame" has to be present; a missing hour, minute or second counts as 0.
    if (!info->contains(QStringLiteral("frame")))
        return -1;
    // Fields no timecode can hold (from a sidecar's hand-made cache) give no start.
    if (hours < 0 || hours > 99 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || frames < 0
        || frames > int(std::ceil(rate.getValue())))
        return -1;
    return CTimeCode(rate.getValue(), hours, minutes, seconds, frames, drop).getFrameNumber();
}

// ---- decoding

CGImageRef ImageSequenceMedia::decodeFrameNumber(std::uint32_t frame, float gamma)
{
    const QUrl url = fileURLForFrame(frame);
    if (url.isEmpty())
        return nullptr;
    // The gamma is used on the loader's path alone; this decoder is not given it.
    if (useJQ()) {
        CGImageRef image = nullptr;
        if (ImageSequenceDecodeFrame(cfURL(url).get(), &image, nullptr, nullptr) != kImageSequenceDone) {
            // Whatever a failed decode left behind is released here. On success the image passes
            // to the caller, who releases it.
            CGImageRelease(image);
            return nullptr;
        }
        return image;
    }
    const QImage picture = ImageCGAdditions::imageWithContentsOfFile(url.toLocalFile());
    return picture.isNull() ? nullptr : ImageCGAdditions::createCGImageWithGamma(picture, gamma);
}

bool ImageSequenceMedia::decodeFrameNumber(
    std::uint32_t frame, void* destination, std::uint32_t destinationRowBytes, float gamma)
{
    const std::optional<QVariantMap> read = readImageInfo();
    if (!read || !destination)
        return false;
    QVariantMap info = *read;
    const QUrl url = fileURLForFrame(frame);
    if (url.isEmpty())
        return false;
    // These sizes come from the cached information, not from the requested frame, so the frame has
    // to be compared with them before anything is written to destination.
    const std::uint32_t frameWidth = width(), frameHeight = height();
    const std::int32_t native = pixelFormat();
    // The cached "rowBytes" goes to the sidecar with its next write.
    const auto storeRowBytes = [&](qlonglong rowBytes) {
        // info is captured by reference, so a description built from it afterwards carries the new
        // row length to the decoder.
        info.insert(kRowBytes, rowBytes);
        m_imageSequenceDictionary->insert(kImageDictionary, info);
    };

    if (!useJQ()) {
        // An expected format of 0 means that the caller accepts the native one. Pictures of the
        // loader have no conversion to another format.
        if (m_expectedPixelFormat != 0 && m_expectedPixelFormat != native)
            return false;
        const QImage picture = ImageCGAdditions::imageWithContentsOfFile(url.toLocalFile());
        if (picture.isNull()) {
            qWarning("could not read Image Sequence file at path:%s", qUtf8Printable(url.toLocalFile()));
            return false;
        }
        // Every frame is drawn at the size the caller's buffer was made for.
        if (std::uint32_t(picture.width()) != frameWidth || std::uint32_t(picture.height()) != frameHeight)
            return false;
        return ImageCGAdditions::drawTo(picture, destination, destinationRowBytes, gamma);
    }

    CFScoped<CFURLRef> frameURL = cfURL(url);
    // The frame's own size, from its header, before any pixel is decoded.
    {
        // A fresh, empty description keeps cached values from passing for this frame's own. A
        // larger frame would otherwise be written past the end of a buffer made for the cached
        // size.
        CFScoped<CFMutableDictionaryRef> own = newDescription({});
        if (ImageSequenceReadInfo(frameURL.get(), nullptr, own.get(), kCFBooleanFalse) != kImageSequenceDone)
            return false;
        const QVariantMap header = Foundation::toQVariantMap(own.get());
        if (intValue(header.value(QStringLiteral("width"))) != std::int64_t(frameWidth)
            || intValue(header.value(QStringLiteral("height"))) != std::int64_t(frameHeight)) {
            qWarning("ImageSequenceMedia: frame %u is not %ux%u", frame, frameWidth, frameHeight);
            return false;
        }
    }

    if (m_expectedPixelFormat != 0 && m_expectedPixelFormat != native) {
        if (native == kFormatB64A && m_expectedPixelFormat == kFormatR4FL) {
            // The output takes 16 bytes per pixel, twice the decoded 8: 1920 pixels need
            // destination rows of 30720 bytes.
            if (std::size_t(destinationRowBytes) < std::size_t(frameWidth) * 16)
                return false;
            // Only a missing or zero row length is filled in: 2 bytes per component and 1920
            // pixels give 15360. The factor is widened first so that the product is not computed
            // in 32 bits.
            if (intValue(info.value(kRowBytes)) == 0)
                storeRowBytes(qlonglong(bytesPerComponent()) * frameWidth * 4);
            // Decoded pixels are 8 bytes each, rows without padding.
            const std::size_t pitch = std::size_t(frameWidth) * 8;
            std::vector<std::uint8_t> pixels;
            try {
                pixels.resize(pitch * frameHeight);
            } catch (const std::bad_alloc&) {
                return false;
            }
            // A separate copy describes the temporary buffer, so its row length does not replace
            // the cached one.
            QVariantMap plain = info;
            plain.insert(kRowBytes, qlonglong(pitch));
            CFScoped<CFMutableDictionaryRef> description = newDescription(plain);
            if (ImageSequenceReadInfo(frameURL.get(), pixels.data(), description.get(), kCFBooleanFalse)
                != kImageSequenceDone)
                return false;
            Glimmard::CJQ_64ARGBToR4fl(gamma, frameHeight > 576)
                .process(std::int32_t(frameWidth), frameHeight, pixels.data(), std::ptrdiff_t(pitch),
                    destination, std::ptrdiff_t(destinationRowBytes));
            return true;
        }
        if (native == kFormatRGBA && m_expectedPixelFormat == kFormatARGB32) {
            // The frame is decoded straight into the caller's buffer and its bytes are then
            // reordered in place, so both steps must use the same row length.
            storeRowBytes(destinationRowBytes);
            if (bytesPerComponent() > 1)
                std::printf("ImageSequenceMedia: more bytes per component than expected: %d\n",
                    int(bytesPerComponent()));
            CFScoped<CFMutableDictionaryRef> description = newDescription(info);
            if (ImageSequenceReadInfo(frameURL.get(), destination, description.get(), kCFBooleanFalse)
                != kImageSequenceDone)
                return false;
            Glimmard::CJQ_RGBAToARGB().process(std::int32_t(frameWidth), frameHeight, destination,
                std::ptrdiff_t(destinationRowBytes), destination, std::ptrdiff_t(destinationRowBytes));
            return true;
        }
        // No conversion leads from the native format to the expected one.
        return false;
    }

    // The native format is what the caller wants, so the decoder writes to destination directly,
    // with the caller's row length.
    storeRowBytes(destinationRowBytes);
    CFScoped<CFMutableDictionaryRef> description = newDescription(info);
    return ImageSequenceReadInfo(frameURL.get(), destination, description.get(), kCFBooleanFalse)
        == kImageSequenceDone;
}
