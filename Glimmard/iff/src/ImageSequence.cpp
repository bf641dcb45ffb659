/*
 * Reads and writes single frames named by a URL, and estimates display gamma from ColorSync
 * profiles. Both reading functions try cineonfile first and fall back to the IFF reader when it
 * cannot open the file or finds it invalid; the writing functions choose the codec from the format
 * argument. On reading, the description dictionary works both ways: it brings the caller's
 * rowBytes in and takes the frame's properties out, so it is read before it is filled. The gamma
 * functions stand apart and narrow down from display to profile to curve bytes.
 */
#include "ImageSequence.h"

#include "CineonFile.h"
#include "HeaderDictionary.h"
#include "IFFImage.h"

#include <ColorSync/ColorSync.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace
{

// The URL's path as a UTF-8 C string; empty (and false) when there is none.
bool filePath(CFURLRef url, std::unique_ptr<char[]>& out)
{
    if (!url)
        return false;
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    if (!path)
        return false;
    const CFIndex size
        = CFStringGetMaximumSizeForEncoding(CFStringGetLength(path), kCFStringEncodingUTF8) + 1;
    bool ok = false;
    // CFStringGetMaximumSizeForEncoding gives kCFNotFound, which is -1, when the size overflows;
    // with the 1 added it arrives here as 0.
    if (size > 0) {
        out.reset(new (std::nothrow) char[size_t(size)]);
        ok = out && CFStringGetCString(path, out.get(), size, kCFStringEncodingUTF8);
    }
    CFRelease(path);
    return ok;
}

void setNumber(CFMutableDictionaryRef dictionary, CFStringRef key, CFNumberType type, const void* value)
{
    // The created reference is released at once, so the dictionary has to retain its values, as
    // one with the standard CFType callbacks does.
    if (CFNumberRef number = CFNumberCreate(nullptr, type, value)) {
        CFDictionarySetValue(dictionary, key, number);
        CFRelease(number);
    }
}

void setInt(CFMutableDictionaryRef dictionary, CFStringRef key, int value)
{
    setNumber(dictionary, key, kCFNumberIntType, &value);
}

void setText(CFMutableDictionaryRef dictionary, CFStringRef key, const char* text)
{
    // Bytes that aren't valid UTF-8, such as a lone 0xE9, fail here and are taken as ISO Latin-1
    // below, where that byte is an e with an acute accent.
    CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    if (!string)
        string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingISOLatin1);
    if (string) {
        CFDictionarySetValue(dictionary, key, string);
        CFRelease(string);
    }
}

// 0 when absent, not a number or not a whole int.
int intValue(CFDictionaryRef dictionary, CFStringRef key)
{
    const void* value = dictionary ? CFDictionaryGetValue(dictionary, key) : nullptr;
    int result = 0;
    // The type is checked before the cast, as a dictionary can hold other objects.
    // CFNumberGetValue returns false for a lossy conversion, so 2.5 gives 0 and callers can't tell
    // it from a missing key.
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()
        || !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &result))
        return 0;
    return result;
}

float floatValue(CFDictionaryRef dictionary, CFStringRef key)
{
    const void* value = dictionary ? CFDictionaryGetValue(dictionary, key) : nullptr;
    float result = 0.0f;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID())
        return 0.0f;
    // A rate that a float holds only approximately (30000/1001 as a double) is still the rate.
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloatType, &result);
    return result;
}

int decodeMode(const cineonfile& file)
{
    return file.logFlag() ? kCineonDecodeLog : kCineonDecodeRaw;
}

uint32_t bigEndian32(const uint8_t* p)
{
    // The casts keep a first byte of 0x80 or more from being shifted into the sign of an int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every key of the description but the pixels.
void describe(const cineonfile& file, CFMutableDictionaryRef description, CFTypeRef allFields);

int32_t readTiledInfo(const char* path, void* pixels, CFMutableDictionaryRef description, int callerRowBytes)
{
    Glimmard::IFFImageReader reader(path);
    if (!reader.isValid())
        return kImageSequenceUnreadable;
    const int width = reader.width(), height = reader.height();
    const size_t rowBytes = reader.rowBytes();
    if (description) {
        setInt(description, CFSTR("fileFormat"), kImageSequenceIFF);
        setInt(description, CFSTR("width"), width);
        setInt(description, CFSTR("height"), height);
        setInt(description, CFSTR("bytesPerComponent"), reader.bytesPerComponent());
        // Replaces the caller's rowBytes with the reader's own; callerRowBytes was taken from the
        // dictionary beforehand.
        setInt(description, CFSTR("rowBytes"), int(rowBytes));
        setInt(description, CFSTR("componentCount"), reader.componentCount());
        const int32_t native = 'RGBA';
        setNumber(description, CFSTR("nativeFormat"), kCFNumberSInt32Type, &native);
    }
    if (pixels) {
        // A negative pitch is no pitch the reader accepts.
        const size_t pitch = callerRowBytes > 0 ? size_t(callerRowBytes) : rowBytes;
        if (callerRowBytes < 0 || pitch < rowBytes)
            return kImageSequenceDecodeFailed;
        reader.readPixels(pixels, pitch);
    }
    return kImageSequenceDone;
}

} // namespace

int32_t ImageSequenceReadInfo(
    CFURLRef url, void* pixels, CFMutableDictionaryRef description, CFTypeRef allFields)
{
    std::unique_ptr<char[]> path;
    if (!filePath(url, path))
        return kImageSequenceNoPath;
    const int callerRowBytes = intValue(description, CFSTR("rowBytes"));

    cineonfile file;
    if (file.openForReading(path.get()) != kCineonDone || !file.valid())
        return readTiledInfo(path.get(), pixels, description, callerRowBytes);
    if (description)
        describe(file, description, allFields);
    if (pixels) {
        const uint32_t width = file.width(), height = file.height();
        // A negative pitch is no pitch the decoder accepts; it fails below.
        const size_t pitch = callerRowBytes != 0 ? size_t(ptrdiff_t(callerRowBytes)) : size_t(width) * 8;
        // Worked out in 128 bits so that it can't wrap. A pitch of -8 has become 2^64 - 8 and,
        // times a height of 2, exceeds SIZE_MAX and is refused before decoding.
        const unsigned __int128 size = (unsigned __int128)pitch * height;
        if (size > SIZE_MAX || file.readPixels(pixels, size_t(size), pitch, decodeMode(file)) != kCineonDone)
            return kImageSequenceDecodeFailed;
    }
    return kImageSequenceDone;
}

namespace
{

void describe(const cineonfile& file, CFMutableDictionaryRef description, CFTypeRef allFields)
{
    int hour = 0, minute = 0, second = 0, frame = 0;
    file.timecode(&hour, &minute, &second, &frame);
    const float rate = file.frameRate();
    const uint32_t width = file.width(), height = file.height();
    setInt(description, CFSTR("fileFormat"), file.fileFormat());
    setInt(description, CFSTR("width"), int(width));
    setInt(description, CFSTR("height"), int(height));
    // Four components of 16 bits make 8 bytes per pixel, so a width of 1920 gives a default
    // rowBytes of 15360.
    setInt(description, CFSTR("bytesPerComponent"), 2);
    setInt(description, CFSTR("componentCount"), 4);
    // A value already there is the pitch the caller asked for and is used for the pixels, so it
    // stays.
    if (!CFDictionaryContainsKey(description, CFSTR("rowBytes")))
        setInt(description, CFSTR("rowBytes"), int(width * 8));
    const int32_t native = 'b64a';
    setNumber(description, CFSTR("nativeFormat"), kCFNumberSInt32Type, &native);
    if (rate != 0.0f)
        setNumber(description, CFSTR("frameRate"), kCFNumberFloatType, &rate);
    // Time code 00:00:00:00 is treated as none, so a frame at exactly that time gets no keys
    // either; one nonzero part writes all four.
    if (hour || minute || second || frame) {
        setInt(description, CFSTR("hour"), hour);
        setInt(description, CFSTR("minute"), minute);
        setInt(description, CFSTR("second"), second);
        setInt(description, CFSTR("frame"), frame);
    }
    setText(description, CFSTR("keyprefix"), file.keyPrefix());
    setText(description, CFSTR("keynumber"), file.keyNumber());
    // Compared by identity with the one shared true object, so a CFNumber of 1 or null does not
    // ask for the header fields.
    if (allFields == kCFBooleanTrue)
        headerToDictionary(file, description);
}

} // namespace

int32_t ImageSequenceDecodeFrame(CFURLRef url, CGImageRef* image, int32_t timecode[4], float* frameRate)
{
    std::unique_ptr<char[]> path;
    if (!filePath(url, path))
        return kImageSequenceNoPath;
    cineonfile file;
    // The IFF path returns without touching timecode or frameRate, so the caller has to preset
    // them.
    if (file.openForReading(path.get()) != kCineonDone || !file.valid()) {
        Glimmard::IFFImageReader reader(path.get());
        if (!reader.isValid())
            return kImageSequenceUnreadable;
        if (image) {
            *image = reader.createCGImage();
            if (!*image)
                return kImageSequenceDecodeFailed;
        }
        return kImageSequenceDone;
    }
    if (timecode)
        file.timecode(&timecode[0], &timecode[1], &timecode[2], &timecode[3]);
    if (frameRate)
        *frameRate = file.frameRate();
    if (image) {
        *image = file.createImage(decodeMode(file));
        if (!*image)
            return kImageSequenceDecodeFailed;
    }
    return kImageSequenceDone;
}

int32_t ImageSequenceWriteInfo(const void* pixels, CFURLRef url, int32_t format, CFDictionaryRef description)
{
    std::unique_ptr<char[]> path;
    if (!filePath(url, path))
        return kImageSequenceNoPath;
    if (format > kImageSequenceIFF)
        return kImageSequenceDone;
    const int width = intValue(description, CFSTR("width"));
    const int height = intValue(description, CFSTR("height"));
    const int rowBytes = intValue(description, CFSTR("rowBytes"));
    if (format == kImageSequenceIFF) {
        // Missing or non-integer entries were read as 0 and are caught here, before the writer is
        // created.
        if (!pixels || width <= 0 || height <= 0 || rowBytes <= 0)
            return kImageSequenceUnwritable;
        Glimmard::IFFImageWriter writer(path.get());
        return writer.writePixels(
                   pixels, width, height, size_t(rowBytes), intValue(description, CFSTR("bytesPerComponent")))
                == 0
            ? kImageSequenceDone
            : kImageSequenceUnwritable;
    }
    cineonfile file;
    if (file.openForWriting(path.get(), format == kImageSequenceCineon) != kCineonDone)
        return kImageSequenceUnwritable;
    if (width <= 0 || height <= 0 || rowBytes <= 0)
        return kImageSequenceUnwritable;
    // Rate and time code are optional: a missing key passes 0, the value that describe leaves out
    // of its dictionary.
    const uint32_t status = file.encodeFrame(pixels, uint32_t(width), uint32_t(height), size_t(rowBytes),
        floatValue(description, CFSTR("frameRate")), unsigned(intValue(description, CFSTR("hour"))),
        unsigned(intValue(description, CFSTR("minute"))), unsigned(intValue(description, CFSTR("second"))),
        unsigned(intValue(description, CFSTR("frame"))), description);
    return status == kCineonDone ? kImageSequenceDone : kImageSequenceUnwritable;
}

int32_t ImageSequenceWriteFrame(
    CGImageRef image, CFURLRef url, int32_t format, const int32_t timecode[4], float frameRate)
{
    std::unique_ptr<char[]> path;
    if (!filePath(url, path))
        return kImageSequenceNoPath;
    if (format > kImageSequenceIFF)
        return kImageSequenceDone;
    if (format == kImageSequenceIFF) {
        Glimmard::IFFImageWriter writer(path.get());
        return writer.writeCGImage(image) == 0 ? kImageSequenceDone : kImageSequenceUnwritable;
    }
    static const int32_t kNoTimecode[4] = { 0, 0, 0, 0 };
    // Null would be indexed below; all zeros is also what describe takes for no time code.
    if (!timecode)
        timecode = kNoTimecode;
    cineonfile file;
    if (file.openForWriting(path.get(), format == kImageSequenceCineon) != kCineonDone)
        return kImageSequenceUnwritable;
    const uint32_t status = file.writeImage(image, frameRate, unsigned(timecode[0]), unsigned(timecode[1]),
        unsigned(timecode[2]), unsigned(timecode[3]));
    return status == kCineonDone ? kImageSequenceDone : kImageSequenceUnwritable;
}

double ImageSequenceCurveGamma(const uint8_t* element, size_t size)
{
    if (!element || size < 12)
        return 0.0;
    const uint32_t type = bigEndian32(element);
    if (type == 'para') {
        // The first parameter of every parametric function is its exponent, s15.16.
        if (size < 16)
            return 0.0;
        return double(int32_t(bigEndian32(element + 12))) / 65536.0;
    }
    if (type != 'curv')
        return 0.0;
    const uint64_t count = bigEndian32(element + 8);
    // Keeps entry inside the element: a size of 14 leaves room for one entry, so a count of 2 is
    // refused with 0.
    if (count > (size - 12) / 2)
        return 0.0;
    auto entry = [element](uint64_t i) { return unsigned(element[12 + 2 * i]) << 8 | element[13 + 2 * i]; };
    // A single entry is the exponent itself in unsigned 8.8: 0x0233 is 563, giving about 2.2.
    if (count == 1)
        return entry(0) / 256.0;
    // No entries mean the identity curve, and two are taken as a straight line without looking at
    // them.
    if (count == 0 || count == 2)
        return 1.0;
    double sum = 0.0;
    uint64_t terms = 0;
    // For y = x^g each inner sample gives g = log y / log x, and these are averaged. The ends are
    // left out because log 0 is infinite and log 1 would make the divisor 0. With 3 entries and
    // 16384 in the middle, x is 0.5, y about 0.25 and the gamma about 2.
    for (uint64_t i = 1; i + 1 < count; ++i) {
        const double v = entry(i) / 65535.0;
        // Clipped samples say nothing about the exponent: 0 would make the sum infinite and 1
        // would add a zero term that lowers the average.
        if (v == 0.0 || v == 1.0)
            continue;
        sum += std::log(v) / std::log(double(i) / double(count - 1));
        ++terms;
    }
    return terms ? sum / double(terms) : 1.0;
}

float ImageSequenceRoundGamma(double gamma)
{
    // Adds half a hundredth and truncates: 1.807 becomes 1.812, then 181 and 1.81. Results from
    // 2.16 to 2.24 are then pulled to 2.2, so 2.17 gives 2.2 but 2.25 stays.
    float g = float(std::trunc((gamma + 0.005) * 100.0)) / 100.0f;
    if (g >= 2.16f && g <= 2.24f)
        g = 2.2f;
    return g;
}

float ImageSequenceProfileGamma(CMProfileRef profile)
{
    double gamma = 0.0;
    UInt32 size = 0;
    // The first call with a null buffer only asks for the size, the second copies the curve. Green
    // alone stands for all three channels.
    if (profile && CMGetTaggedElement(profile, 'gTRC', &size, nullptr) == noErr && size > 0) {
        // Rounded up to whole words, as the curve is read in words.
        std::unique_ptr<uint8_t[]> element(new (std::nothrow) uint8_t[(size_t(size) + 3) & ~size_t(3)]);
        if (element && CMGetTaggedElement(profile, 'gTRC', &size, element.get()) == noErr)
            gamma = ImageSequenceCurveGamma(element.get(), size);
    }
    return ImageSequenceRoundGamma(gamma);
}

float ImageSequenceGetDisplayGamma(CGDirectDisplayID display)
{
    CMProfileRef profile = nullptr;
    // The 2.2 default covers just a display without a profile; a profile whose curve can't be read
    // yields 0.
    if (CMGetProfileByAVID(display, &profile) != noErr || !profile)
        return 2.2f;
    const float gamma = ImageSequenceProfileGamma(profile);
    CMCloseProfile(profile);
    return gamma;
}
