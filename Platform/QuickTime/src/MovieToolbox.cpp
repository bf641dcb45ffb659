// Entering and leaving the movie toolbox.

#include "ImageCodecsPrivate.h"
#include "MovieInput.h"

#include <AudioToolbox/FFmpegLogLevel.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/MovieEditing.h>
#include <QuickTime/Movies.h>

#include <atomic>
#include <new>

namespace
{

std::atomic<long> g_depth { 0 };

} // namespace

extern "C" {

OSErr EnterMovies(void)
{
    // Each registration is whole or absent, so an entry that runs out of memory is simply tried
    // again by the next; it is not entered and needs no ExitMovies.
    try {
        // The process's one level for FFmpeg, before the first registration's codec calls.
        ffmpegfile::setProcessLogLevel();
        QTRegisterFileDataHandler();
        quicktime::registerImageCodecs();
        // After the platform codecs, so that the default '2vuy' decompressor stays theirs.
        QTRegisterTwoVuyScaler();
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    g_depth.fetch_add(1);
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

const char* QTMovieFormatWhitelist()
{
    // QuickTime and MPEG-4, DV, AVI, Matroska, MPEG program and transport streams and elementary
    // video, and the audio containers. Never a demuxer that opens other files: HLS, DASH, concat
    // lists, image sequences.
    return "mov,mp4,m4a,3gp,3g2,mj2,dv,avi,matroska,webm,mpeg,mpegts,mpegvideo,m4v,h264,hevc,"
           "mp3,aac,ac3,eac3,wav,w64,aiff,caf,au,flac,ogg";
}
