// libFuzzer target: any bytes as the file of an audio buffer, read to its end in blocks, and as
// the mono files of an interleaving, written beside it and removed.

#include "AudioFileProcessing.h"
#include "CAudioFileBuffer.h"
#include "CException.h"

#include <FuzzInputFile.h>

#include <CoreFoundation/CFURL.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

constexpr std::int64_t kBlockFrames = 4096;

void readEverything(const CURLRef& url)
{
    const loop::IAudioBufferRef buffer(new loop::CAudioFileBuffer(url, false));
    const std::uint32_t bytesPerFrame = buffer->format().mBytesPerFrame;
    if (bytesPerFrame == 0 || bytesPerFrame > (1u << 16))
        return;
    std::vector<std::uint8_t> block(std::size_t(kBlockFrames) * bytesPerFrame);
    for (std::int64_t position = 0; position < buffer->lengthInFrames();) {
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
    const lwtest::FuzzInputFile input(data, size);
    if (!input.url())
        return 0;
    const CURLRef url(input.url());
    const std::filesystem::path output = lwtest::fuzzScratchFolder() / "interleaved.aif";
    try {
        readEverything(url);
    } catch (const rurize::CException&) {
    }
    try {
        interleave(url, output);
    } catch (const rurize::CException&) {
    }
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return 0;
}
