#include "FFmpegLibraries.h"

#include <AudioToolbox/FFmpegLogLevel.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/macros.h>
}

#include <dlfcn.h>

namespace audiotoolbox
{

namespace
{

// The sonames of the headers' major versions: another major version lays out its structures
// differently.
constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

// Never closed: decoders made from them live until any time.
FFmpegFunctions* load()
{
    void* const avutil = dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
    // The level is the library's, shared by every user in the process (the movie layer links the
    // same libraries): set here, before anyone's first call, it holds for all of them. What a
    // demuxer notes about every file it opens (a chunk it skips) never reaches the terminal;
    // errors and worse do.
    if (avutil)
        if (auto* setLevel
            = reinterpret_cast<decltype(&::av_log_set_level)>(dlsym(avutil, "av_log_set_level")))
            setLevel(AV_LOG_ERROR);
    void* const avcodec = avutil ? dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* const avformat = avcodec ? dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!avformat)
        return nullptr;
    static FFmpegFunctions functions;
    bool complete = true;
#define LW_FFMPEG_RESOLVE(library, name)                                                                     \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                             \
    complete = complete && functions.name != nullptr;
    LW_FFMPEG_FUNCTIONS(LW_FFMPEG_RESOLVE)
#undef LW_FFMPEG_RESOLVE
    return complete ? &functions : nullptr;
}

} // namespace

const FFmpegFunctions* ffmpeg()
{
    static const FFmpegFunctions* const loaded = load();
    return loaded;
}

} // namespace audiotoolbox

namespace ffmpegfile
{

void setProcessLogLevel()
{
    audiotoolbox::ffmpeg();
}

} // namespace ffmpegfile
