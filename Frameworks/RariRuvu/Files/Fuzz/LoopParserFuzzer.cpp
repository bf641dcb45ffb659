// libFuzzer target: any bytes as an audio file given to the loop layer: IFile::create picks the
// parser by extension (chosen here from the file's magic), then every part of the description is
// parsed, one mask at a time and then all at once. Only the parsers' own exceptions may leave.
// The input is shaped as FuzzFileShape says, so the file may be sparse.

#include "CException.h"
#include "CURL.h"
#include "IFile.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFURL.h>
#include <FuzzScratchFile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const char* extensionFor(const std::uint8_t* data, std::size_t size)
{
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0)
        return ".wav";
    if (size >= 4 && std::memcmp(data, "caff", 4) == 0)
        return ".caf";
    if (size >= 4 && std::memcmp(data, ".snd", 4) == 0)
        return ".au";
    return ".aif";
}

CURLRef urlFor(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    return url ? CURLRef(url.get()) : CURLRef();
}

constexpr std::uint16_t kMasks[] = { loop::kParseBasicInfo, loop::kParseTransients, loop::kParseTextInfo,
    loop::kParseFormatInfo, loop::kParseLength, loop::kParseCategories, loop::kParseHasTransients,
    loop::kParseTakes, loop::kParsePath, loop::kParseMarkers };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lwtest::FuzzFileShape shape;
    if (!lwtest::FuzzFileShape::read(data, size, shape))
        return 0;
    const std::string path
        = lwtest::writeFuzzScratchFile(std::string("input") + extensionFor(shape.data, shape.size), shape)
              .string();
    if (path.empty())
        return 0;
    const CURLRef url = urlFor(path);
    if (!url)
        return 0;
    loop::IFileRef file;
    try {
        file = loop::IFile::create(url, false, false);
    } catch (const rurize::CException&) {
    }
    std::remove(path.c_str()); // the parser keeps the file open
    if (!file)
        return 0;
    const loop::IFileParserRef parser = file->parser();
    for (const std::uint16_t mask : kMasks) {
        try {
            parser->reparse(mask);
        } catch (const rurize::CException&) {
        }
    }
    try {
        parser->reparse(loop::kParseAll);
    } catch (const rurize::CException&) {
    }
    // The audio through the data source the factory attached, at the file's start and end.
    try {
        const loop::IFileContextRef context
            = file->fileData()->createContext(loop::IFileData::kConvertingContext);
        AudioStreamBasicDescription format;
        context->getFormat(format);
        if (format.mChannelsPerFrame > 64)
            return 0;
        std::vector<float> frames(std::size_t(format.mChannelsPerFrame) * 1024);
        context->readFrames(0, 1024, frames.data(), true);
        context->readFrames(
            std::max<std::int64_t>(context->lengthInFrames() - 100, 0), 1024, frames.data(), true);
    } catch (const rurize::CException&) {
    }
    return 0;
}
