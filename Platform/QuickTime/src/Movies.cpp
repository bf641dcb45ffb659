#include <QuickTime/Movies.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <sstream>

std::vector<std::string> QTMovieUnfilteredFileTypes()
{
    std::vector<std::string> types;
    void* iterator = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&iterator)) {
        if (!format->extensions)
            continue;
        std::stringstream list(format->extensions);
        std::string extension;
        while (std::getline(list, extension, ',')) {
            std::transform(extension.begin(), extension.end(), extension.begin(),
                [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (!extension.empty())
                types.push_back(extension);
        }
    }
    types.push_back("dv");
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
}

OSErr CanQuickTimeOpenFile(const FSSpec* fileSpec, OSType, OSType, Boolean* outCanOpenWithGraphicsImporter,
    Boolean* outCanOpenAsMovie, Boolean* outPreferGraphicsImporter, UInt32)
{
    if (outCanOpenWithGraphicsImporter)
        *outCanOpenWithGraphicsImporter = false;
    if (outPreferGraphicsImporter)
        *outPreferGraphicsImporter = false;
    if (outCanOpenAsMovie)
        *outCanOpenAsMovie = false;
    if (!fileSpec)
        return paramErr;
    const char* path = reinterpret_cast<const char*>(fileSpec->path);
    const AVOutputFormat* format = av_guess_format(nullptr, path, nullptr);
    if (outCanOpenAsMovie)
        *outCanOpenAsMovie = format && format->video_codec != AV_CODEC_ID_NONE;
    return noErr;
}
