// libFuzzer target: any bytes as a Cineon or DPX frame file: opened through the handle (the
// magic, the header checks and conversion), every query, the raw header, the image data and a
// decode in every mode, then the whole entry point with every header field into a dictionary and
// a decode into a buffer sized by the description it gave. Buffers follow the header's sizes only once the
// reader has found them inside the file, so a small input never asks for a large allocation.

#include "CineonFile.h"
#include "CineonHeader.h"
#include "DpxHeader.h"
#include "ImageSequence.h"

#include <FuzzScratchFile.h>

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFURL.h>
#include <CoreGraphics/CGImage.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = lwtest::writeFuzzScratchFile("frame", data, size);
    if (path.empty())
        return 0;
    cineonfile file;
    if (file.openForReading(path.c_str()) != kCineonDone)
        return 0;
    (void)file.valid();
    (void)file.width();
    (void)file.height();
    (void)file.logFlag();
    (void)file.frameRate();
    (void)file.keyPrefix();
    (void)file.keyNumber();
    int hours, minutes, seconds, frames;
    file.timecode(&hours, &minutes, &seconds, &frames);
    std::vector<std::uint8_t> raw(kCineonHeaderSize);
    (void)file.rawHeader(raw.data());

    cineonreader* reader
        = file.dpxReader() ? static_cast<cineonreader*>(file.dpxReader()) : file.cineonReader();
    if (reader->checkDataExtent() == kCineonDone) {
        std::vector<std::uint32_t> words(std::size_t(reader->info.width) * reader->info.height);
        (void)reader->readImageData(words.data(), words.size() * 4);
    }
    for (int mode : { kCineonDecodeRaw, kCineonDecodeVideo, kCineonDecodeLog })
        if (CGImageRef image = file.createImage(mode))
            CGImageRelease(image);
    // A short buffer is refused whatever the header says.
    std::vector<std::uint8_t> small(64);
    (void)file.readPixels(small.data(), small.size(), 16, kCineonDecodeRaw);

    const std::string pathText = path.string();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(pathText.data()), CFIndex(pathText.size()), false);
    CFMutableDictionaryRef description = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (url && description && ImageSequenceReadInfo(url, nullptr, description, kCFBooleanTrue) == 0) {
        // Pixels only for frames whose data the file holds, as above.
        if (reader->checkDataExtent() == kCineonDone) {
            std::vector<std::uint8_t> pixels(std::size_t(reader->info.width) * reader->info.height * 8);
            (void)ImageSequenceReadInfo(url, pixels.data(), description, kCFBooleanTrue);
        }
    }
    if (description)
        CFRelease(description);
    if (url)
        CFRelease(url);
    return 0;
}
