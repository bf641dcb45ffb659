// libFuzzer target: any bytes as a movie, MP3 or MPEG-4 sound file given to the loop layer, the
// branch of IFile::create that the movie parser and its file data serve. The first byte chooses
// the name's extension (.mov, .mp4, .m4a, .mp3); the rest is the file, shaped as FuzzFileShape
// says (so it may be sparse). Every part of the
// description is parsed and the audio read at its start and end. Only the parsers' own exceptions
// may leave.

#include "CException.h"
#include "CURL.h"
#include "IFile.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFURL.h>
#include <FuzzScratchFile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr const char* kExtensions[] = { ".mov", ".mp4", ".m4a", ".mp3" };

CURLRef urlFor(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    return url ? CURLRef(url.get()) : CURLRef();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* extension = kExtensions[data[0] % 4];
    lwtest::FuzzFileShape shape;
    if (!lwtest::FuzzFileShape::read(data + 1, size - 1, shape))
        return 0;
    const std::string path = lwtest::writeFuzzScratchFile(std::string("movie") + extension, shape).string();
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
    if (!file) {
        std::remove(path.c_str());
        return 0;
    }
    try {
        file->parser()->reparse(loop::kParseAll);
    } catch (const rurize::CException&) {
    }
    try {
        const loop::IFileContextRef context
            = file->fileData()->createContext(loop::IFileData::kConvertingContext);
        AudioStreamBasicDescription format;
        context->getFormat(format);
        if (format.mChannelsPerFrame > 0 && format.mChannelsPerFrame <= 64) {
            std::vector<float> frames(std::size_t(format.mChannelsPerFrame) * 1024);
            context->readFrames(0, 1024, frames.data(), true);
            context->readFrames(
                std::max<std::int64_t>(context->lengthInFrames() - 100, 0), 1024, frames.data(), true);
        }
    } catch (const rurize::CException&) {
    }
    file = loop::IFileRef();
    std::remove(path.c_str());
    return 0;
}
