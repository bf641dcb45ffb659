// Entering and leaving the movie toolbox.

#include "ImageCodecsPrivate.h"

#include <QuickTime/ImageCompression.h>
#include <QuickTime/MovieEditing.h>
#include <QuickTime/Movies.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>

namespace
{

std::atomic<long> g_depth { 0 };

} // namespace

extern "C" {

OSErr EnterMovies(void)
{
    if (g_depth.fetch_add(1) == 0)
        av_log_set_level(AV_LOG_QUIET);
    QTRegisterFileDataHandler();
    QTRegisterTwoVuyScaler();
    quicktime::registerImageCodecs();
    return noErr;
}

void ExitMovies(void)
{
    long depth = g_depth.load();
    while (depth > 0 && !g_depth.compare_exchange_weak(depth, depth - 1)) { }
}

} // extern "C"

long QTMoviesEnterDepth()
{
    return g_depth.load();
}

const char* QTMovieProtocolWhitelist()
{
    return "file";
}
