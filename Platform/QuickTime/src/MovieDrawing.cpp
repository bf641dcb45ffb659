// Drawing a movie: its time, matrix, play hints and graphics world, and the frame at its time
// decoded into that world's pixels. The decoder has a demuxer of its own, so drawing never moves
// the movie's reading position.

#include "EditedSamples.h"
#include "MovieEditingPrivate.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

struct MovieDrawing {
    MatrixRecord matrix {};
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    long hints = 0;
    TimeValue time = 0;
    TimeValue drawnTime = -1;
    bool needsDrawing = true;
    long framesDrawn = 0;

    // The decoder of the first enabled video track, opened on first draw.
    int streamIndex = -1;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* current = nullptr; // the last frame at or before the last target
    AVFrame* pending = nullptr; // a frame decoded past the last target
    bool haveCurrent = false;
    bool havePending = false;
    bool drained = false;
    SwsContext* scaler = nullptr;
    std::vector<UInt8> clipped;

    // A track the edit model plays: its samples fed from the media's runs, timed in media units.
    const EditMedia* editMedia = nullptr;
    UInt32 editDescription = 0; // the description the decoder was opened for
    std::size_t editRuns = 0; // the media's run count then: an edit since restarts decoding
    SamplePlace editNext {}; // the next sample to send
    bool editMore = false; // editNext names a sample
    std::unique_ptr<SampleStoreReader> editReader;

    MovieDrawing() { SetIdentityMatrix(&matrix); }
    ~MovieDrawing() { closeDecoder(); }

    void closeDecoder()
    {
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&current);
        av_frame_free(&pending);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        movieinput::close(&format);
        streamIndex = -1;
        haveCurrent = havePending = drained = false;
        editMedia = nullptr;
        editDescription = 0;
        editReader.reset();
    }
};

namespace
{

MovieTrack* firstVisualTrack(MovieBody* body)
{
    if (body)
        for (const auto& track : body->tracks)
            if (track->enabled && track->mediaType == 'vide')
                return track.get();
    return nullptr;
}

bool openDecoder(MovieDrawing& d, const MovieTrack* track)
{
    // Tracks made by editing have no stream to decode.
    if (track->streamIndex < 0 || !track->movie->format)
        return false;
    if (d.streamIndex == track->streamIndex && d.codec)
        return true;
    d.closeDecoder();
    if (movieinput::open(track->movie->path, &d.format) < 0)
        return false;
    // The same file: the movie's own probe already knows the stream, so it is probed again only
    // where the container finds its streams while reading.
    const bool probed = d.format->nb_streams == track->movie->format->nb_streams
        || avformat_find_stream_info(d.format, nullptr) >= 0;
    if (!probed || d.format->nb_streams != track->movie->format->nb_streams) {
        d.closeDecoder();
        return false;
    }
    AVStream* stream = d.format->streams[track->streamIndex];
    if (avcodec_parameters_copy(stream->codecpar, track->stream()->codecpar) < 0) {
        d.closeDecoder();
        return false;
    }
    for (unsigned i = 0; i < d.format->nb_streams; ++i)
        d.format->streams[i]->discard = int(i) == track->streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    d.codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    d.packet = av_packet_alloc();
    d.current = av_frame_alloc();
    d.pending = av_frame_alloc();
    if (!d.codec || !d.packet || !d.current || !d.pending
        || avcodec_parameters_to_context(d.codec, stream->codecpar) < 0) {
        d.closeDecoder();
        return false;
    }
    // Slice threads only: frame threads hold frames back, and a grab wants one frame at once.
    d.codec->thread_type = FF_THREAD_SLICE;
    d.codec->thread_count = 0;
    if (avcodec_open2(d.codec, decoder, nullptr) < 0) {
        d.closeDecoder();
        return false;
    }
    d.streamIndex = track->streamIndex;
    return true;
}

SInt64 frameTime(const AVFrame* frame)
{
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

// Leaves in d.current the last frame that starts at or before target (stream time base); the
// first frame when target comes before every frame. Decodes on from the frame before when the
// target is near, else seeks to the key frame before it.
bool decodeAt(MovieDrawing& d, SInt64 target, SInt64 frameSpan)
{
    const AVStream* stream = d.format->streams[d.streamIndex];
    const SInt64 reach
        = std::max<SInt64>(frameSpan * 8, av_rescale_q(1, AVRational { 1, 1 }, stream->time_base));
    if (!d.haveCurrent || target < frameTime(d.current) || target - frameTime(d.current) > reach) {
        if (av_seek_frame(d.format, d.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(d.format, d.streamIndex, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        avcodec_flush_buffers(d.codec);
        d.haveCurrent = d.havePending = d.drained = false;
    }
    for (;;) {
        if (d.haveCurrent && target < frameTime(d.current) + frameSpan)
            return true;
        if (d.havePending) {
            if (frameTime(d.pending) > target && d.haveCurrent)
                return true;
            std::swap(d.current, d.pending);
            d.haveCurrent = true;
            d.havePending = false;
            continue;
        }
        const int received = avcodec_receive_frame(d.codec, d.pending);
        if (received == 0) {
            d.havePending = true;
            continue;
        }
        if (received != AVERROR(EAGAIN) || d.drained)
            return d.haveCurrent;
        const int read = av_read_frame(d.format, d.packet);
        if (read < 0) {
            avcodec_send_packet(d.codec, nullptr);
            d.drained = true;
            continue;
        }
        if (d.packet->stream_index == d.streamIndex)
            avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
    }
}

// Leaves in d.current the frame of the edited track's sample that plays at mediaTime: decoded
// on from the frames before when they lead to it, else from the sync sample before it.
bool decodeEditedAt(MovieDrawing& d, const MovieTrack& track, SInt64 mediaTime)
{
    const EditMedia& media = *track.edit;
    SamplePlace target;
    if (!sampleShownAt(media, mediaTime, target))
        return false;
    // Frames come out of the decoder in display order, timed by their display start.
    const SInt64 shown = displayStartOf(media, target);
    const UInt32 description = media.runs[target.run].descriptionIndex;
    const SamplePlace sync = decodeStartFor(media, target);
    const bool sameDecoder = d.codec && d.editMedia == &media && d.editDescription == description
        && d.editRuns == media.runs.size();
    // Decoding on from where it stands is right while no sync sample lies between it and the
    // target, and the target is not behind it.
    const bool carryOn = sameDecoder && d.haveCurrent && frameTime(d.current) <= shown
        && (!d.editMore || sync.start <= d.editNext.start);
    if (!carryOn) {
        if (!sameDecoder) {
            d.closeDecoder();
            d.codec = openSampleDecoder(media, description, track.mediaType, track.mediaTimeScale);
            d.packet = av_packet_alloc();
            d.current = av_frame_alloc();
            d.pending = av_frame_alloc();
            d.editReader = std::make_unique<SampleStoreReader>();
            if (!d.codec || !d.packet || !d.current || !d.pending) {
                d.closeDecoder();
                return false;
            }
            d.editMedia = &media;
            d.editDescription = description;
            d.editRuns = media.runs.size();
        } else {
            avcodec_flush_buffers(d.codec);
        }
        d.haveCurrent = d.havePending = d.drained = false;
        d.editNext = sync;
        d.editMore = true;
    }
    for (;;) {
        if (d.haveCurrent && frameTime(d.current) >= shown)
            return true;
        if (d.havePending) {
            if (frameTime(d.pending) > shown && d.haveCurrent)
                return true;
            std::swap(d.current, d.pending);
            d.haveCurrent = true;
            d.havePending = false;
            continue;
        }
        const int received = avcodec_receive_frame(d.codec, d.pending);
        if (received == 0) {
            d.havePending = true;
            continue;
        }
        if (received != AVERROR(EAGAIN) || d.drained)
            return d.haveCurrent;
        // The media's samples of another description need another decoder: this one ends there.
        if (!d.editMore || media.runs[d.editNext.run].descriptionIndex != description) {
            avcodec_send_packet(d.codec, nullptr);
            d.drained = true;
            continue;
        }
        if (d.editReader->read(media, d.editNext, d.packet))
            avcodec_send_packet(d.codec, d.packet); // a damaged sample is skipped
        av_packet_unref(d.packet);
        d.editMore = nextSample(media, d.editNext);
    }
}

// The natural bounds carried by the movie matrix (scale and translation).
Rect movieBox(Movie movie, const MatrixRecord& m)
{
    Rect natural {};
    GetMovieNaturalBoundsRect(movie, &natural);
    auto x = [&](double px) {
        return short(std::lround(px * m.matrix[0][0] / 65536.0 + m.matrix[2][0] / 65536.0));
    };
    auto y = [&](double py) {
        return short(std::lround(py * m.matrix[1][1] / 65536.0 + m.matrix[2][1] / 65536.0));
    };
    Rect box {};
    box.left = x(natural.left);
    box.right = x(natural.right);
    box.top = y(natural.top);
    box.bottom = y(natural.bottom);
    return box;
}

void drawFrame(MovieDrawing& d, Movie movie)
{
    PixMapHandle pixels = GetGWorldPixMap(d.port);
    if (!pixels || !*pixels || !(*pixels)->baseAddr)
        return;
    const OSType format = (*pixels)->pixelFormat;
    if (format != '2vuy' && format != k32ARGBPixelFormat)
        return;
    const Rect bounds = (*pixels)->bounds;
    const Rect box = movieBox(movie, d.matrix);
    const int width = box.right - box.left, height = box.bottom - box.top;
    if (width <= 0 || height <= 0)
        return;
    const int left = std::max(box.left, bounds.left), right = std::min(box.right, bounds.right);
    const int top = std::max(box.top, bounds.top), bottom = std::min(box.bottom, bounds.bottom);
    if (left >= right || top >= bottom)
        return;
    const AVFrame* frame = d.current;
    // The high-quality hint picks accurate scaling; a frame drawn at its own size is not scaled.
    const bool scaled = frame->width != width || frame->height != height;
    const int flags = !scaled          ? SWS_POINT
        : (d.hints & hintsHighQuality) ? SWS_BICUBIC | SWS_ACCURATE_RND
                                       : SWS_FAST_BILINEAR;
    const AVPixelFormat target = format == '2vuy' ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_ARGB;
    d.scaler = sws_getCachedContext(d.scaler, frame->width, frame->height, AVPixelFormat(frame->format),
        width, height, target, flags, nullptr, nullptr, nullptr);
    if (!d.scaler)
        return;
    const int bytesPerPixel = format == '2vuy' ? 2 : 4;
    const long rowBytes = GetPixRowBytes(pixels);
    auto* base = reinterpret_cast<UInt8*>((*pixels)->baseAddr);
    const bool inside = left == box.left && right == box.right && top == box.top && bottom == box.bottom;
    if (inside && (format != '2vuy' || (box.left - bounds.left) % 2 == 0)) {
        UInt8* planes[4]
            = { base + long(box.top - bounds.top) * rowBytes + long(box.left - bounds.left) * bytesPerPixel };
        int strides[4] = { int(rowBytes) };
        sws_scale(d.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    } else {
        // Drawn whole aside, then the part inside the world copied.
        const long stride = long(width) * bytesPerPixel;
        d.clipped.resize(size_t(stride) * size_t(height));
        UInt8* planes[4] = { d.clipped.data() };
        int strides[4] = { int(stride) };
        sws_scale(d.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        for (int row = top; row < bottom; ++row)
            std::memcpy(base + long(row - bounds.top) * rowBytes + long(left - bounds.left) * bytesPerPixel,
                d.clipped.data() + long(row - box.top) * stride + long(left - box.left) * bytesPerPixel,
                size_t(right - left) * size_t(bytesPerPixel));
    }
    ++d.framesDrawn;
}

} // namespace

MovieDrawing& drawingOf(MovieBody* movie)
{
    if (!movie->drawing)
        movie->drawing = std::make_shared<MovieDrawing>();
    return *movie->drawing;
}

extern "C" {

void SetMovieGWorld(Movie theMovie, CGrafPtr port, GDHandle gdh)
{
    MovieBody* body = movieBody(theMovie);
    if (!body)
        return;
    MovieDrawing& d = drawingOf(body);
    if (d.port != port)
        d.needsDrawing = true;
    d.port = port;
    d.device = gdh;
}

void GetMovieGWorld(Movie theMovie, CGrafPtr* port, GDHandle* gdh)
{
    MovieBody* body = movieBody(theMovie);
    if (port)
        *port = body ? drawingOf(body).port : nullptr;
    if (gdh)
        *gdh = body ? drawingOf(body).device : nullptr;
}

void MoviesTask(Movie theMovie, long)
{
    MovieBody* body = movieBody(theMovie);
    if (!body)
        return;
    MovieDrawing& d = drawingOf(body);
    if (!d.port || (!d.needsDrawing && d.drawnTime == d.time))
        return;
    d.needsDrawing = false;
    d.drawnTime = d.time;
    MovieTrack* track = firstVisualTrack(body);
    if (track && playsEditModel(*track)) {
        // The edit list names the media time; an empty edit shows nothing.
        SInt64 start = 0;
        for (const EditSegment& segment : track->segments) {
            if (d.time < start + segment.duration) {
                if (segment.mediaTime >= 0
                    && decodeEditedAt(d, *track,
                        segment.mediaTime
                            + av_rescale_rnd(
                                d.time - start, track->mediaTimeScale, body->timeScale, AV_ROUND_DOWN)))
                    drawFrame(d, theMovie);
                break;
            }
            start += segment.duration;
        }
        return;
    }
    if (!track || !openDecoder(d, track))
        return;
    const AVStream* stream = d.format->streams[d.streamIndex];
    // Movie time to media time, then to the stream's time base from its first sample.
    const SInt64 mediaTime = av_rescale_rnd(d.time, track->mediaTimeScale, body->timeScale, AV_ROUND_DOWN);
    const int indexed = avformat_index_get_entries_count(track->stream());
    // Media time 0 is the first frame shown; where frames are stored out of display order, the
    // first decoded comes earlier.
    const bool fromDisplay
        = (indexed <= 0 || hasDisplayOffsets(track)) && stream->start_time != AV_NOPTS_VALUE;
    const SInt64 first = fromDisplay ? stream->start_time
        : indexed > 0                ? avformat_index_get_entry(track->stream(), 0)->timestamp
                                     : 0;
    const SInt64 target = first
        + av_rescale_q_rnd(
            mediaTime, AVRational { 1, track->mediaTimeScale }, stream->time_base, AV_ROUND_DOWN);
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    const SInt64 frameSpan = rate.num > 0 && rate.den > 0
        ? std::max<SInt64>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base))
        : 1;
    if (decodeAt(d, target, frameSpan))
        drawFrame(d, theMovie);
}

OSErr UpdateMovie(Movie theMovie)
{
    MovieBody* body = movieBody(theMovie);
    if (!body)
        return invalidMovie;
    drawingOf(body).needsDrawing = true;
    return noErr;
}

OSErr InvalidateMovieRegion(Movie theMovie, RgnHandle)
{
    return UpdateMovie(theMovie);
}

void SetMovieTimeValue(Movie theMovie, TimeValue newtime)
{
    if (MovieBody* body = movieBody(theMovie))
        drawingOf(body).time = std::max<TimeValue>(0, newtime);
}

TimeValue GetMovieTime(Movie theMovie, TimeRecord* currentTime)
{
    MovieBody* body = movieBody(theMovie);
    const TimeValue time = body ? drawingOf(body).time : 0;
    if (currentTime) {
        *currentTime = TimeRecord {};
        currentTime->value.lo = UInt32(time);
        currentTime->scale = body ? body->timeScale : 0;
    }
    return time;
}

void GetMovieNextInterestingTime(Movie theMovie, short interestingTimeFlags, short numMediaTypes,
    const OSType* whichMediaTypes, TimeValue time, Fixed rate, TimeValue* interestingTime,
    TimeValue* interestingDuration)
{
    if (interestingTime)
        *interestingTime = -1;
    if (interestingDuration)
        *interestingDuration = 0;
    MovieBody* body = movieBody(theMovie);
    if (!body || !(interestingTimeFlags & nextTimeMediaSample) || rate < 0)
        return;
    bool visual = numMediaTypes <= 0 || !whichMediaTypes;
    for (short i = 0; i < numMediaTypes && whichMediaTypes; ++i)
        visual = visual || whichMediaTypes[i] == 'eyes' || whichMediaTypes[i] == 'vide';
    MovieTrack* track = visual ? firstVisualTrack(body) : nullptr;
    if (!track || track->mediaTimeScale <= 0)
        return;
    // Sample starts in movie time, rounded up so that each maps back into its own sample.
    const std::vector<SInt64> starts = displayStartTimes(track);
    const bool edgeOK = (interestingTimeFlags & nextTimeEdgeOK) != 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const SInt64 start = av_rescale_rnd(starts[i], body->timeScale, track->mediaTimeScale, AV_ROUND_UP);
        if (start < time || (start == time && !edgeOK))
            continue;
        if (start > 0x7fffffff)
            return;
        if (interestingTime)
            *interestingTime = TimeValue(start);
        if (interestingDuration) {
            const SInt64 end = i + 1 < starts.size() ? starts[i + 1] : track->mediaDuration;
            *interestingDuration = TimeValue(std::clamp<SInt64>(
                av_rescale_rnd(end, body->timeScale, track->mediaTimeScale, AV_ROUND_UP) - start, 0,
                0x7fffffff));
        }
        return;
    }
}

void SetMoviePlayHints(Movie theMovie, long flags, long flagsMask)
{
    if (MovieBody* body = movieBody(theMovie)) {
        MovieDrawing& d = drawingOf(body);
        d.hints = (d.hints & ~flagsMask) | (flags & flagsMask);
    }
}

void GetMovieMatrix(Movie theMovie, MatrixRecord* matrix)
{
    MovieBody* body = movieBody(theMovie);
    if (!matrix)
        return;
    if (body)
        *matrix = drawingOf(body).matrix;
    else
        SetIdentityMatrix(matrix);
}

void GetMovieBox(Movie theMovie, Rect* boxRect)
{
    if (!boxRect)
        return;
    MovieBody* body = movieBody(theMovie);
    *boxRect = body ? movieBox(theMovie, drawingOf(body).matrix) : Rect {};
}

void SetMovieBox(Movie theMovie, const Rect* boxRect)
{
    MovieBody* body = movieBody(theMovie);
    if (!body || !boxRect) {
        setMoviesError(body ? OSErr(paramErr) : OSErr(invalidMovie));
        return;
    }
    Rect natural {};
    GetMovieNaturalBoundsRect(theMovie, &natural);
    const int naturalWidth = natural.right - natural.left, naturalHeight = natural.bottom - natural.top;
    // Without natural bounds (no picture) only the origin moves.
    const double sx = naturalWidth > 0 ? double(boxRect->right - boxRect->left) / naturalWidth : 1.0;
    const double sy = naturalHeight > 0 ? double(boxRect->bottom - boxRect->top) / naturalHeight : 1.0;
    MatrixRecord m;
    SetIdentityMatrix(&m);
    m.matrix[0][0] = Fixed(std::lround(sx * 65536.0));
    m.matrix[1][1] = Fixed(std::lround(sy * 65536.0));
    m.matrix[2][0] = Fixed(std::lround((boxRect->left - natural.left * sx) * 65536.0));
    m.matrix[2][1] = Fixed(std::lround((boxRect->top - natural.top * sy) * 65536.0));
    SetMovieMatrix(theMovie, &m);
}

void SetMovieMatrix(Movie theMovie, const MatrixRecord* matrix)
{
    MovieBody* body = movieBody(theMovie);
    if (!body) {
        setMoviesError(invalidMovie);
        return;
    }
    MovieDrawing& d = drawingOf(body);
    if (matrix)
        d.matrix = *matrix;
    else
        SetIdentityMatrix(&d.matrix);
    d.needsDrawing = true;
    setMoviesError(noErr);
}

void GetTrackMatrix(Track theTrack, MatrixRecord* matrix)
{
    if (!matrix)
        return;
    SetIdentityMatrix(matrix);
    const MovieTrack* track = trackBody(theTrack);
    if (!track || !track->movie->format || track->streamIndex < 0)
        return;
    size_t size = 0;
    const auto* stored = reinterpret_cast<const SInt32*>(
        av_stream_get_side_data(track->stream(), AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!stored || size < 9 * sizeof(SInt32))
        return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix->matrix[r][c] = stored[r * 3 + c];
}

short GetMatrixType(const MatrixRecord* m)
{
    if (!m)
        return identityMatrixType;
    const bool perspective = m->matrix[0][2] != 0 || m->matrix[1][2] != 0 || m->matrix[2][2] != 0x40000000;
    if (perspective)
        return perspectiveMatrixType;
    const bool translated = m->matrix[2][0] != 0 || m->matrix[2][1] != 0;
    if (m->matrix[0][1] != 0 || m->matrix[1][0] != 0)
        return translated ? linearTranslateMatrixType : linearMatrixType;
    const bool scaled = m->matrix[0][0] != 0x10000 || m->matrix[1][1] != 0x10000;
    if (scaled)
        return translated ? scaleTranslateMatrixType : scaleMatrixType;
    return translated ? translateMatrixType : identityMatrixType;
}

long QTMovieFramesDrawn(Movie theMovie)
{
    MovieBody* body = movieBody(theMovie);
    return body ? drawingOf(body).framesDrawn : 0;
}

} // extern "C"
