#pragma once
// The FFmpeg calls the decoding sources make, loaded when a file first needs a decoder: a process
// that reads and writes only linear PCM never loads the libraries (about 130 shared objects with
// their dependencies). The libraries are those of the major versions the headers describe.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace audiotoolbox
{

// library (avutil, avcodec, avformat), function
#define LW_FFMPEG_FUNCTIONS(X)                                                                               \
    X(avutil, av_channel_layout_default)                                                                     \
    X(avutil, av_dict_free)                                                                                  \
    X(avutil, av_dict_set)                                                                                   \
    X(avutil, av_frame_alloc)                                                                                \
    X(avutil, av_frame_free)                                                                                 \
    X(avutil, av_frame_unref)                                                                                \
    X(avutil, av_free)                                                                                       \
    X(avutil, av_get_bytes_per_sample)                                                                       \
    X(avutil, av_get_packed_sample_fmt)                                                                      \
    X(avutil, av_malloc)                                                                                     \
    X(avutil, av_sample_fmt_is_planar)                                                                       \
    X(avcodec, av_new_packet)                                                                                \
    X(avcodec, av_packet_alloc)                                                                              \
    X(avcodec, av_packet_free)                                                                               \
    X(avcodec, av_packet_unref)                                                                              \
    X(avcodec, avcodec_alloc_context3)                                                                       \
    X(avcodec, avcodec_find_decoder)                                                                         \
    X(avcodec, avcodec_flush_buffers)                                                                        \
    X(avcodec, avcodec_free_context)                                                                         \
    X(avcodec, avcodec_open2)                                                                                \
    X(avcodec, avcodec_parameters_to_context)                                                                \
    X(avcodec, avcodec_receive_frame)                                                                        \
    X(avcodec, avcodec_send_packet)                                                                          \
    X(avformat, av_find_best_stream)                                                                         \
    X(avformat, av_read_frame)                                                                               \
    X(avformat, avformat_alloc_context)                                                                      \
    X(avformat, avformat_close_input)                                                                        \
    X(avformat, avformat_find_stream_info)                                                                   \
    X(avformat, avformat_open_input)                                                                         \
    X(avformat, avio_alloc_context)                                                                          \
    X(avformat, avio_context_free)

struct FFmpegFunctions {
#define LW_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    LW_FFMPEG_FUNCTIONS(LW_FFMPEG_MEMBER)
#undef LW_FFMPEG_MEMBER
};

// Loads the libraries on the first call, from any thread; later calls answer the same. Null when
// a library or one of its functions is missing: no file then needs a decoder that works.
const FFmpegFunctions* ffmpeg();

} // namespace audiotoolbox
