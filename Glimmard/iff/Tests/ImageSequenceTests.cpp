// The image library's entry points over Cineon and DPX frame files: result codes, descriptions,
// the caller's row pitch, the all-fields flag, decoding into an image, and writing frames back.

#include "CineonFixtures.h"
#include "HeaderDictionary.h"
#include "ImageSequence.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include "CFTestObjects.h"

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

using cftest::fileURL;
using cftest::newDictionary;
using cftest::Owned;

// Owned hands out a pointer to const, which is cast away along with the type. Use it only on
// dictionaries made by newDictionary; ownership stays with o.
CFMutableDictionaryRef mutableOf(const Owned& o)
{
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(o.get()));
}

// A missing key and a value that is no number both give nullopt, so comparing with an expected
// optional covers absence as well. Numbers are converted to double whatever type they are stored
// in, so ints and floats compare alike.
std::optional<double> number(CFDictionaryRef d, const char* key)
{
    Owned k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    const void* v = CFDictionaryGetValue(d, k.get());
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID())
        return std::nullopt;
    double value = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &value);
    return value;
}

// Follows the same rule as number(), for strings. The text is copied out, so it stays valid when
// the dictionary goes. The buffer takes up to 511 bytes of UTF-8 and a terminator.
std::optional<std::string> text(CFDictionaryRef d, CFStringRef key)
{
    const void* v = CFDictionaryGetValue(d, key);
    if (!v || CFGetTypeID(v) != CFStringGetTypeID())
        return std::nullopt;
    char buffer[512] = {};
    CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return std::string(buffer);
}

std::optional<std::string> text(CFDictionaryRef d, const char* key)
{
    Owned k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    return text(d, static_cast<CFStringRef>(k.get()));
}

// CFNumberCreate copies the value, so the address of the parameter is enough. An entry already
// under the key is replaced.
void setInt(CFMutableDictionaryRef d, const char* key, int value)
{
    Owned k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    Owned n(CFNumberCreate(nullptr, kCFNumberIntType, &value));
    CFDictionarySetValue(d, k.get(), n.get());
}

void setFloat(CFMutableDictionaryRef d, const char* key, float value)
{
    Owned k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    Owned n(CFNumberCreate(nullptr, kCFNumberFloatType, &value));
    CFDictionarySetValue(d, k.get(), n.get());
}

// Distinct 10-bit codes for each pixel of a frame.
std::vector<uint32_t> frameWords(uint32_t width, uint32_t height)
{
    std::vector<uint32_t> words(size_t(width) * height);
    // Pixel 1 gets the codes 37, 91 and 13, and pixel 28 starts with 1036 - 1024 = 12. The factors
    // are odd, so a component runs through all 1024 codes before it repeats, and a pixel or row
    // taken from the wrong place shows.
    for (size_t i = 0; i < words.size(); ++i)
        words[i]
            = fixtures::word10(uint32_t(i * 37 % 1024), uint32_t(i * 91 % 1024), uint32_t(i * 13 % 1024));
    return words;
}

// The file makers are public because the lambdas in the case tables call them through an
// ImageSequenceTest reference, and a test class derived from this one may not reach protected
// members that way.
class ImageSequenceTest : public testing::Test
{
public:
    std::string path(const std::string& name) const { return (m_scratch / name).string(); }

    // The name is fixed, so a second call in the same test overwrites the first frame.
    std::string cineonFile(uint32_t width = 3, uint32_t height = 2)
    {
        const std::string p = path("frame.cin");
        fixtures::writeCineon(
            p, fixtures::cineonHeader(width, height), fixtures::wordBytes(frameWords(width, height)));
        return p;
    }

    // A DPX frame at 25 frames per second, timecode 01:02:03:04 and a key number; data cut to
    // dataBytes when given.
    std::string dpxFile(
        uint32_t width = 3, uint32_t height = 2, std::optional<size_t> dataBytes = std::nullopt)
    {
        SMPTE268M_Header_t h = fixtures::dpxHeader(width, height);
        h.tvFrameRate = 25.0f;
        h.timecode = 0x01020304;
        // The sixteen digits start at filmManufacturer and run on through the fields after it: 02,
        // 31, 00, 054321 and 0123. The tests expect them back as the prefix KH054321 and the
        // number 0123+00, so the two leading codes turn into letters. No terminator is copied, as
        // these fields are not C strings.
        std::memcpy(h.filmManufacturer, "0231000543210123", 16);
        std::strcpy(h.project, "Night shoot");
        std::vector<uint8_t> data = fixtures::wordBytes(frameWords(width, height));
        // Only the data changes size; the header still announces the whole frame. A 3 x 2 frame
        // takes 6 * 4 = 24 bytes, so 20 leave out the last pixel.
        if (dataBytes)
            data.resize(*dataBytes);
        const std::string p = path("frame.dpx");
        fixtures::writeDpx(p, h, data, true);
        return p;
    }

protected:
    lwtest::ScratchDir m_scratch;
};

} // namespace

// One table covers three outcomes: the file is not read and the description stays untouched, the
// frame is described but its pixels cannot be decoded, or the call succeeds. The checks of size,
// pitch and format apply to the second outcome as much as to the third.
TEST_F(ImageSequenceTest, ReadInfoAnswersAndDescribes)
{
    struct Case {
        const char* what;
        std::function<std::string(ImageSequenceTest&)> file; // empty path: no URL
        int callerRowBytes; // 0: none
        bool pixels;
        int32_t result;
        // An empty fileFormat means that the description must come back unchanged. An empty
        // frameRate beside a set fileFormat skips the checks of rate, timecode and key texts,
        // whereas an empty hour beside a set rate demands that the entry is absent.
        std::optional<double> fileFormat, frameRate, hour, minute, second, frame;
        std::optional<std::string> keyprefix, keynumber;
    };
    // A PNG signature followed by zeros: the file exists but is of neither format, which gives the
    // same result as a missing file.
    const auto png = [](ImageSequenceTest& t) {
        const std::string p = t.path("frame.png");
        std::ofstream(p, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(64, '\0');
        return p;
    };
    // Three pixels of 8 bytes need a pitch of 24. A pitch of 8 is therefore accepted while no
    // pixels are asked for and fails once they are; -24 fails although its size would do. Cineon
    // gives a rate of 24, no timecode entries, and key texts that are present but empty.
    const Case cases[] = {
        { "no URL", [](ImageSequenceTest&) { return std::string(); }, 0, false, kImageSequenceNoPath,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt },
        { "no file", [](ImageSequenceTest& t) { return t.path("missing.dpx"); }, 0, false,
            kImageSequenceUnreadable, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt },
        { "a PNG file", png, 0, true, kImageSequenceUnreadable, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "Cineon", [](ImageSequenceTest& t) { return t.cineonFile(); }, 0, true, kImageSequenceDone, 1, 24.0,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "" },
        { "DPX", [](ImageSequenceTest& t) { return t.dpxFile(); }, 0, true, kImageSequenceDone, 0, 25.0, 1, 2,
            3, 4, "KH054321", "0123+00" },
        { "DPX described without pixels", [](ImageSequenceTest& t) { return t.dpxFile(); }, 8, false,
            kImageSequenceDone, 0, 25.0, 1, 2, 3, 4, "KH054321", "0123+00" },
        // A decode that fails is reported, though the frame is described.
        { "a pitch below width x 8", [](ImageSequenceTest& t) { return t.dpxFile(); }, 8, true,
            kImageSequenceDecodeFailed, 0, 25.0, 1, 2, 3, 4, "KH054321", "0123+00" },
        { "a negative pitch", [](ImageSequenceTest& t) { return t.dpxFile(); }, -24, true,
            kImageSequenceDecodeFailed, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt },
        { "data cut short", [](ImageSequenceTest& t) { return t.dpxFile(3, 2, 20); }, 0, true,
            kImageSequenceDecodeFailed, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.file(*this);
        Owned url(file.empty() ? nullptr : fileURL(file));
        Owned description(newDictionary());
        if (c.callerRowBytes)
            setInt(mutableOf(description), "rowBytes", c.callerRowBytes);
        // The fill reads as 0xA5A5 = 42405, so a pixel left unwritten cannot pass for 65535 in the
        // check at the end.
        std::vector<uint8_t> pixels(3 * 2 * 8, 0xA5);
        // Counted after rowBytes is set, since the caller's own entry is part of what has to
        // remain.
        const CFIndex before = CFDictionaryGetCount(static_cast<CFDictionaryRef>(description.get()));
        EXPECT_EQ(ImageSequenceReadInfo(static_cast<CFURLRef>(url.get()), c.pixels ? pixels.data() : nullptr,
                      mutableOf(description), kCFBooleanFalse),
            c.result);
        const auto d = static_cast<CFDictionaryRef>(description.get());
        if (!c.fileFormat) {
            // A file that is not read leaves the description as it was.
            EXPECT_EQ(CFDictionaryGetCount(d), before);
            continue;
        }
        EXPECT_EQ(number(d, "fileFormat"), c.fileFormat);
        EXPECT_EQ(number(d, "width"), 3.0);
        EXPECT_EQ(number(d, "height"), 2.0);
        // The caller's pitch stays in the description even where the decode refused it; without
        // one the pitch is 3 * 8 = 24.
        EXPECT_EQ(number(d, "rowBytes"), c.callerRowBytes ? c.callerRowBytes : 24.0);
        EXPECT_EQ(number(d, "bytesPerComponent"), 2.0);
        EXPECT_EQ(number(d, "componentCount"), 4.0);
        EXPECT_EQ(number(d, "nativeFormat"), double('b64a'));
        if (c.frameRate) {
            EXPECT_EQ(number(d, "frameRate"), c.frameRate);
            EXPECT_EQ(number(d, "hour"), c.hour);
            EXPECT_EQ(number(d, "minute"), c.minute);
            EXPECT_EQ(number(d, "second"), c.second);
            EXPECT_EQ(number(d, "frame"), c.frame);
            EXPECT_EQ(text(d, "keyprefix"), c.keyprefix);
            EXPECT_EQ(text(d, "keynumber"), c.keynumber);
        }
        if (c.result == kImageSequenceDone && c.pixels) {
            // The first word of every pixel is 65535: the whole buffer was written.
            for (size_t p = 0; p < 6; ++p)
                EXPECT_EQ(pixels[p * 8] | pixels[p * 8 + 1] << 8, 65535) << "pixel " << p;
        }
    }
}

TEST_F(ImageSequenceTest, ACallersRowPitchSurvivesAndSpacesTheRows)
{
    // 500 pixels of 8 bytes make 4000 bytes a row, so a pitch of 4096 leaves 96 bytes of padding.
    const Owned url(fileURL(dpxFile(500, 3)));
    const auto u = static_cast<CFURLRef>(url.get());
    // The frame at its own pitch, for reference.
    std::vector<uint8_t> packed(500 * 8 * 3);
    Owned plain(newDictionary());
    ASSERT_EQ(ImageSequenceReadInfo(u, packed.data(), mutableOf(plain), nullptr), kImageSequenceDone);

    Owned description(newDictionary());
    setInt(mutableOf(description), "rowBytes", 4096);
    std::vector<uint8_t> pixels(4096 * 3, 0xA5);
    ASSERT_EQ(ImageSequenceReadInfo(u, pixels.data(), mutableOf(description), nullptr), kImageSequenceDone);
    EXPECT_EQ(number(static_cast<CFDictionaryRef>(description.get()), "rowBytes"), 4096.0);
    // Row 2 starts at byte 8192 in the spaced buffer and at 8000 in the packed one, and the
    // samples must agree. The padding must still hold the fill, after the last row as well.
    for (size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(std::vector<uint8_t>(
                      pixels.begin() + ptrdiff_t(row * 4096), pixels.begin() + ptrdiff_t(row * 4096 + 4000)),
            std::vector<uint8_t>(
                packed.begin() + ptrdiff_t(row * 4000), packed.begin() + ptrdiff_t(row * 4000 + 4000)))
            << "row " << row;
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + ptrdiff_t(row * 4096 + 4000),
                      pixels.begin() + ptrdiff_t(row * 4096 + 4096)),
            std::vector<uint8_t>(96, 0xA5))
            << "padding of row " << row;
    }
}

// The flag is an untyped CF object, and of the values tried only kCFBooleanTrue turns the fields
// on. The number 1 and the string "true" are no error; they yield the short description.
TEST_F(ImageSequenceTest, EveryHeaderFieldOnlyForTheTrueBooleanItself)
{
    const Owned url(fileURL(dpxFile()));
    // CFNumberCreate wants an address, which the static value member supplies without a separate
    // variable.
    const Owned one(CFNumberCreate(nullptr, kCFNumberIntType, &std::integral_constant<int, 1>::value));
    const struct {
        const char* what;
        CFTypeRef flag;
        bool fields;
    } cases[] = {
        { "true", kCFBooleanTrue, true },
        { "false", kCFBooleanFalse, false },
        { "null", nullptr, false },
        { "the number 1", one.get(), false },
        { "a string", CFSTR("true"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Owned description(newDictionary());
        ASSERT_EQ(
            ImageSequenceReadInfo(static_cast<CFURLRef>(url.get()), nullptr, mutableOf(description), c.flag),
            kImageSequenceDone);
        const auto d = static_cast<CFDictionaryRef>(description.get());
        EXPECT_EQ(text(d, kJQPropertyDPXFileInfoProjectKey).has_value(), c.fields);
        EXPECT_EQ(CFDictionaryContainsKey(d, kJQPropertyDPXImageInfoElementsKey), c.fields);
        if (c.fields) {
            EXPECT_EQ(text(d, kJQPropertyDPXFileInfoProjectKey), "Night shoot");
        }
    }
}

// Image, timecode and rate are separate outputs. Cut data still gives the timecode and rate from
// the header, whereas a file that is not read leaves both at the -7 they start with. Cineon yields
// a zero timecode and a rate of 24.
TEST_F(ImageSequenceTest, DecodeFrameGivesTheImageTimecodeAndRate)
{
    struct Case {
        const char* what;
        std::function<std::string(ImageSequenceTest&)> file;
        int32_t result;
        bool image;
        std::vector<int32_t> timecode;
        float rate;
    };
    const Case cases[] = {
        { "DPX", [](ImageSequenceTest& t) { return t.dpxFile(); }, kImageSequenceDone, true, { 1, 2, 3, 4 },
            25.0f },
        { "Cineon", [](ImageSequenceTest& t) { return t.cineonFile(); }, kImageSequenceDone, true,
            { 0, 0, 0, 0 }, 24.0f },
        { "data cut short", [](ImageSequenceTest& t) { return t.dpxFile(3, 2, 20); },
            kImageSequenceDecodeFailed, false, { 1, 2, 3, 4 }, 25.0f },
        { "no file", [](ImageSequenceTest& t) { return t.path("missing.cin"); }, kImageSequenceUnreadable,
            false, { -7, -7, -7, -7 }, -7.0f },
        { "no URL", [](ImageSequenceTest&) { return std::string(); }, kImageSequenceNoPath, false,
            { -7, -7, -7, -7 }, -7.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.file(*this);
        Owned url(file.empty() ? nullptr : fileURL(file));
        // A non-null dummy that the test does not follow: finding nullptr after a failed decode
        // proves that the function cleared it.
        CGImageRef image = reinterpret_cast<CGImageRef>(uintptr_t(1));
        int32_t timecode[4] = { -7, -7, -7, -7 };
        float rate = -7.0f;
        EXPECT_EQ(
            ImageSequenceDecodeFrame(static_cast<CFURLRef>(url.get()), &image, timecode, &rate), c.result);
        EXPECT_EQ(std::vector<int32_t>(timecode, timecode + 4), c.timecode);
        EXPECT_EQ(rate, c.rate);
        if (c.result == kImageSequenceDecodeFailed) {
            EXPECT_EQ(image, nullptr);
        }
        // The caller owns the decoded image and has to release it.
        if (c.image) {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(CGImageGetWidth(image), 3u);
            EXPECT_EQ(CGImageGetHeight(image), 2u);
            EXPECT_EQ(CGImageGetBitsPerComponent(image), 16u);
            CGImageRelease(image);
        }
    }
    // Only the image pointer, as the media call it.
    Owned url(fileURL(dpxFile()));
    CGImageRef image = nullptr;
    ASSERT_EQ(ImageSequenceDecodeFrame(static_cast<CFURLRef>(url.get()), &image, nullptr, nullptr),
        kImageSequenceDone);
    EXPECT_NE(image, nullptr);
    CGImageRelease(image);
}

TEST_F(ImageSequenceTest, WrittenFramesReadBackWithinTheTenBitCoding)
{
    const uint32_t width = 7, height = 3;
    std::vector<uint16_t> pixels(size_t(width) * height * 4);
    // Samples step by 2731 and wrap at 65536: sample 24 is 65544 + 17 - 65536 = 25. The 84 values
    // are distinct and spread over the whole range.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint16_t(i * 2731 + 17);
    struct Case {
        const char* what;
        int32_t format;
        double fileFormat;
        // Tells whether hour and frame are expected back; the Cineon file does not return them
        // although they are passed in.
        bool timecode;
    };
    const Case cases[] = {
        { "DPX", 0, 0, true },
        { "a negative format is DPX", -5, 0, true },
        { "Cineon", 1, 1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name has no extension, so the writer must go by the format argument and the reader
        // by the file's contents.
        const std::string file = path(std::string("written-") + std::to_string(c.format));
        Owned url(fileURL(file));
        Owned description(newDictionary());
        setInt(mutableOf(description), "width", int(width));
        setInt(mutableOf(description), "height", int(height));
        setInt(mutableOf(description), "rowBytes", int(width * 8));
        setFloat(mutableOf(description), "frameRate", 25.0f);
        setInt(mutableOf(description), "hour", 10);
        setInt(mutableOf(description), "minute", 20);
        setInt(mutableOf(description), "second", 30);
        setInt(mutableOf(description), "frame", 12);
        CFDictionarySetValue(
            mutableOf(description), kJQPropertyCineonCommonFilmSlateInfoKey, CFSTR("Take 7"));
        ASSERT_EQ(ImageSequenceWriteInfo(pixels.data(), static_cast<CFURLRef>(url.get()), c.format,
                      static_cast<CFDictionaryRef>(description.get())),
            kImageSequenceDone);

        Owned back(newDictionary());
        std::vector<uint16_t> read(pixels.size());
        ASSERT_EQ(ImageSequenceReadInfo(
                      static_cast<CFURLRef>(url.get()), read.data(), mutableOf(back), kCFBooleanTrue),
            kImageSequenceDone);
        const auto d = static_cast<CFDictionaryRef>(back.get());
        EXPECT_EQ(number(d, "fileFormat"), c.fileFormat);
        EXPECT_EQ(text(d, kJQPropertyCineonCommonFilmSlateInfoKey), "Take 7");
        EXPECT_EQ(number(d, "hour"), c.timecode ? std::optional<double>(10) : std::nullopt);
        EXPECT_EQ(number(d, "frame"), c.timecode ? std::optional<double>(12) : std::nullopt);
        // Every sample comes back as the value its logarithmic 10-bit code stands for.
        for (size_t p = 0; p < size_t(width) * height; ++p) {
            // The first word of a written pixel was arbitrary, 17 for pixel 0, yet it reads back
            // as 65535: its value is not kept.
            EXPECT_EQ(read[p * 4], 65535);
            // Coding to 10 bits loses detail, so the input itself is not the measure. It is
            // encoded and looked up in the log table, and the sample read must match that exactly.
            for (size_t s = 1; s < 4; ++s)
                EXPECT_EQ(read[p * 4 + s], cineonTable10Log()[cineonEncodeLog10(pixels[p * 4 + s])])
                    << "pixel " << p << " sample " << s;
        }
    }
}

TEST_F(ImageSequenceTest, WritersRefuseWhatTheyCannotWrite)
{
    std::vector<uint16_t> pixels(4 * 2 * 4, 1000);
    Owned description(newDictionary());
    setInt(mutableOf(description), "width", 4);
    setInt(mutableOf(description), "height", 2);
    setInt(mutableOf(description), "rowBytes", 32);
    const auto d = static_cast<CFDictionaryRef>(description.get());

    // Format 3 writes nothing and succeeds.
    const std::string three = path("three");
    Owned threeURL(fileURL(three));
    EXPECT_EQ(ImageSequenceWriteInfo(pixels.data(), static_cast<CFURLRef>(threeURL.get()), 3, d),
        kImageSequenceDone);
    EXPECT_FALSE(std::filesystem::exists(three));

    // The parent folders do not exist, and that counts as unwritable; the null URL after it has a
    // code of its own.
    Owned noDirectory(fileURL(path("no/such/folder/frame.dpx")));
    EXPECT_EQ(ImageSequenceWriteInfo(pixels.data(), static_cast<CFURLRef>(noDirectory.get()), 0, d),
        kImageSequenceUnwritable);
    EXPECT_EQ(ImageSequenceWriteInfo(pixels.data(), nullptr, 0, d), kImageSequenceNoPath);

    // An image of 8 bits per component is no frame for Cineon or DPX.
    std::vector<uint8_t> bytes(4 * 2 * 4, 200);
    // The provider uses bytes in place and has no release callback, so the vector keeps ownership
    // and has to outlive the image.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // 4 pixels of 32 bits make 16 bytes a row.
    CGImageRef eightBit = CGImageCreate(4, 2, 8, 32, 16, space, kCGImageAlphaNoneSkipFirst, provider, nullptr,
        false, kCGRenderingIntentDefault);
    // The image holds its own references to the colour space and the provider, so both can be let
    // go here.
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    ASSERT_NE(eightBit, nullptr);
    const int32_t timecode[4] = { 0, 0, 0, 0 };
    Owned eightURL(fileURL(path("eight.dpx")));
    EXPECT_EQ(ImageSequenceWriteFrame(eightBit, static_cast<CFURLRef>(eightURL.get()), 0, timecode, 24.0f),
        kImageSequenceUnwritable);
    CGImageRelease(eightBit);
}

TEST_F(ImageSequenceTest, AnImageWrittenAsDpxKeepsItsTimecodeAndRate)
{
    // The image passes on only pixels. Timecode and rate go to the writer beside it and differ
    // from the source's 01:02:03:04 at 25, so what is read back must be what was passed.
    Owned source(fileURL(dpxFile(5, 4)));
    CGImageRef image = nullptr;
    ASSERT_EQ(ImageSequenceDecodeFrame(static_cast<CFURLRef>(source.get()), &image, nullptr, nullptr),
        kImageSequenceDone);
    ASSERT_NE(image, nullptr);
    Owned target(fileURL(path("image.dpx")));
    // Two-digit parts show whether digits are packed and unpacked alike: 29 is 0x29 as packed
    // decimal digits but 0x1D in binary.
    const int32_t timecode[4] = { 23, 59, 58, 29 };
    EXPECT_EQ(ImageSequenceWriteFrame(image, static_cast<CFURLRef>(target.get()), 0, timecode, 30.0f),
        kImageSequenceDone);
    CGImageRelease(image);
    Owned back(newDictionary());
    ASSERT_EQ(ImageSequenceReadInfo(static_cast<CFURLRef>(target.get()), nullptr, mutableOf(back), nullptr),
        kImageSequenceDone);
    const auto d = static_cast<CFDictionaryRef>(back.get());
    EXPECT_EQ(number(d, "width"), 5.0);
    EXPECT_EQ(number(d, "height"), 4.0);
    EXPECT_EQ(number(d, "frameRate"), 30.0);
    EXPECT_EQ(number(d, "hour"), 23.0);
    EXPECT_EQ(number(d, "minute"), 59.0);
    EXPECT_EQ(number(d, "second"), 58.0);
    EXPECT_EQ(number(d, "frame"), 29.0);
}

// These frames come from another program, so an error that the library's own writer and reader
// share would show up here.
TEST_F(ImageSequenceTest, FramesMadeByAnOutsideConverterReadRight)
{
    struct Case {
        const char* what;
        std::string command; // writes %s
        double fileFormat;
        std::optional<double> frameRate;
        bool linear; // stored as plain codes, which the raw decode gives back as they are
    };
    const Case cases[] = {
        { "DPX",
            "convert -size 6x4 gradient:red-blue -type TrueColor -depth 10 -set dpx:television.frame_rate 25 "
            "'dpx:%s'",
            0, 25.0, true },
        { "Cineon", "convert -size 6x4 gradient:red-blue -type TrueColor -depth 10 'cin:%s'", 1, 24.0,
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(std::string("outside-") + c.what);
        std::string command = c.command;
        // Each command must hold a %s, since replace throws when find returns npos. The file name
        // has no extension; the dpx: and cin: prefixes tell the converter what to write.
        command.replace(command.find("%s"), 2, file);
        lwtest::commandOutput(command + " 2>/dev/null");
        Owned url(fileURL(file));
        Owned description(newDictionary());
        std::vector<uint16_t> pixels(6 * 4 * 4);
        ASSERT_EQ(ImageSequenceReadInfo(static_cast<CFURLRef>(url.get()), pixels.data(),
                      mutableOf(description), kCFBooleanTrue),
            kImageSequenceDone);
        const auto d = static_cast<CFDictionaryRef>(description.get());
        EXPECT_EQ(number(d, "fileFormat"), c.fileFormat);
        EXPECT_EQ(number(d, "width"), 6.0);
        EXPECT_EQ(number(d, "height"), 4.0);
        EXPECT_EQ(number(d, "frameRate"), c.frameRate);
        // A gradient from red to blue, top to bottom: red falls and blue rises down the rows.
        EXPECT_GT(pixels[1], pixels[(3 * 6) * 4 + 1]);
        // A pixel is four words: 65535, then red, green and blue. The last row begins at pixel 3 *
        // 6 = 18, so its red is word 73 and its blue word 75.
        EXPECT_LT(pixels[3], pixels[(3 * 6) * 4 + 3]);
        for (size_t p = 0; p < 24; ++p)
            EXPECT_EQ(pixels[p * 4], 65535);
        // Cineon samples have gone through the log table and cannot be set against the converter's
        // plain codes.
        if (!c.linear)
            continue;
        // The same 10-bit codes as the converter decodes; it takes the codes as linear and would
        // turn them into display values on the way out, which naming them display values prevents.
        const std::vector<uint16_t> theirs = lwtest::samplesOf<uint16_t>(lwtest::commandOutput(
            "convert '" + file + "' -set colorspace sRGB -depth 16 -endian LSB rgb:- 2>/dev/null"));
        // Fatal on a mismatch, because the loop below indexes 24 pixels of three samples; empty
        // output from a failed command stops here.
        ASSERT_EQ(theirs.size(), 6u * 4 * 3);
        // Ours is cut to its top 10 bits, theirs scaled to 0..1023 with rounding: 32800 gives
        // (33554400 + 32767) / 65535 = 512. The offset p * 4 + 1 skips our first word, which
        // theirs lacks. One step of difference is allowed for rounding.
        for (size_t p = 0; p < 24; ++p)
            for (size_t s = 0; s < 3; ++s)
                EXPECT_LE(std::abs(int(pixels[p * 4 + 1 + s] >> 6)
                              - int((theirs[p * 3 + s] * 1023u + 32767) / 65535)),
                    1)
                    << "pixel " << p << " sample " << s;
    }
}
