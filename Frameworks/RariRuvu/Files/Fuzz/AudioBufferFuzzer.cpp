// libFuzzer target: any bytes as the file of an audio buffer, read in blocks to its end (or a
// bounded number of frames), and as the mono files of an interleaving, written beside it and
// removed. The input is shaped as FuzzFileShape says, so the file may be sparse; files of a hole
// over kLargestInterleavedHole are read but not interleaved: the interleaving copies the hole whole.

#include "AudioFileProcessing.h"
#include "CAudioFileBuffer.h"
#include "CException.h"

#include <FuzzInputFile.h>

#include <CoreFoundation/CFURL.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

constexpr std::int64_t kBlockFrames = 4096;
constexpr std::int64_t kMaxFrames = 1 << 20;
constexpr std::uint64_t kLargestInterleavedHole = 1u << 20;

void readEverything(const CURLRef& url)
{
    const loop::IAudioBufferRef buffer(new loop::CAudioFileBuffer(url, false));
    const std::uint32_t bytesPerFrame = buffer->format().mBytesPerFrame;
    if (bytesPerFrame == 0 || bytesPerFrame > (1u << 16))
        return;
    std::vector<std::uint8_t> block(std::size_t(kBlockFrames) * bytesPerFrame);
    for (std::int64_t position = 0; position < std::min(buffer->lengthInFrames(), kMaxFrames);) {
        const std::int64_t got = buffer->read(position, kBlockFrames, block.data());
        if (got <= 0 || got > kBlockFrames)
            break;
        position += got;
    }
}

void interleave(const CURLRef& url, const std::filesystem::path& output)
{
    const CFURLRef made = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(output.c_str()), CFIndex(output.string().size()), false);
    const CURLRef destination(made);
    CFRelease(made);
    loop::interleaveMonoFiles({ url, url }, destination).reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lwtest::FuzzFileShape shape;
    if (!lwtest::FuzzFileShape::read(data, size, shape))
        return 0;
    const lwtest::FuzzInputFile input(shape);
    if (!input.url())
        return 0;
    const CURLRef url(input.url());
    const std::filesystem::path output = lwtest::fuzzScratchFolder() / "interleaved.aif";
    try {
        readEverything(url);
    } catch (const rurize::CException&) {
    }
    if (shape.hole <= kLargestInterleavedHole) {
        try {
            interleave(url, output);
        } catch (const rurize::CException&) {
        }
    }
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return 0;
}
