// Decompression sequences: each frame is decoded (libavcodec) or read as uncompressed pixels,
// its source rectangle scaled (libswscale) to the rectangle the matrix maps it onto, in the
// port's pixel format, and the part inside the port and the mask copied into the port.

#include "ImageCodecsPrivate.h"
#include "QuickDrawPrivate.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickTimeComponents.h>
#include <QuickTime/TimeBases.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// A frame waiting for its display time.
struct TimedFrame {
    // An own copy of the frame, so the caller may reuse its buffer as soon as
    // DecompressSequenceFrameWhen returns.
    std::vector<UInt8> data;
    ICMCompletionProcRecord completion {};
    // Null means the frame has no display time and is drawn as soon as the worker reaches it; time
    // and scale are then not used for waiting.
    TimeBase base = nullptr;
    TimeValue64 time = 0;
    TimeScale scale = 0;
};

struct DSequence {
    ImageDescriptionHandle desc = nullptr; // our own copy
    CGrafPtr port = nullptr;
    Rect srcRect {};
    MatrixRecord matrix {};
    CodecQ accuracy = codecNormalQuality;
    bool hasMask = false;
    Rect mask {};
    long flags = 0;
    // Null for uncompressed pixel formats. drawFrame chooses its path by this pointer, and frame
    // and packet are set only along with it.
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    OSErr codecRefusal = noErr; // the given decompressor's answer to the preflight

    std::mutex drawLock; // one frame at a time, whichever thread draws it
    // The worker that draws timed frames, started by the first one.
    std::mutex queueLock;
    // Signalled when a frame is queued and when the sequence ends. It is used with queueLock,
    // which also guards queue, stopping and generation.
    std::condition_variable queued;
    std::deque<TimedFrame> queue;
    std::thread worker;
    bool stopping = false;
    // The worker notes this number when it takes a frame and compares it before drawing. A frame
    // taken at 3 is dropped if a flush has made it 4 in the meantime.
    unsigned generation = 0; // grows with every flush
    Boolean cancelWait = false; // atomic; ends the worker's current wait

    // The caller must hold queueLock. Clearing the queue handles the waiting frames, while the new
    // generation and cancelWait reach the one frame the worker has already taken out.
    void dropQueued()
    {
        queue.clear();
        ++generation;
        // Atomic because the worker's wait on the time base watches this flag without holding
        // queueLock.
        __atomic_store_n(&cancelWait, Boolean(true), __ATOMIC_RELEASE);
    }

    ~DSequence()
    {
        // A sequence that never received a timed frame has no thread, so there is nothing to stop.
        if (worker.joinable()) {
            {
                std::lock_guard hold(queueLock);
                stopping = true;
                dropQueued();
            }
            // The worker can be asleep in two places: on the condition variable for lack of
            // frames, or on a time base for a display time. Each needs its own wake-up, and
            // stopping and cancelWait must be set before either.
            queued.notify_all();
            TimeBaseWakeWaiters();
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach(); // ended from its own completion
            else
                worker.join();
        }
        // These calls accept null pointers, so sequences without a decoder and those abandoned
        // halfway through DecompressSequenceBeginS can be destroyed the same way.
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        if (desc)
            DisposeHandle(reinterpret_cast<Handle>(desc));
    }
};

// Guards the map and the number counter, not the contents of a sequence. It must not be held while
// foreign code runs or while a worker is being joined.
std::mutex g_lock;
std::map<ImageSequence, std::unique_ptr<DSequence>> g_sequences;
// Apart from the compression sequences' numbers, which count up from 1.
ImageSequence g_next = ImageSequence(1) << 40;

// The returned pointer is not owned by the caller and the lock is already released, so it is valid
// only until endDecompressionSequence removes this id. Unknown ids give null, which the callers
// turn into paramErr.
DSequence* sequenceOf(ImageSequence id)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_sequences.find(id);
    return found == g_sequences.end() ? nullptr : found->second.get();
}

// A packed plane of pixels: format, first pixel, stride, size.
struct Plane {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    // Borrowed: it points into the caller's frame data or into a buffer of drawFrame, either of
    // which must live until drawPlane returns.
    const uint8_t* pixels = nullptr;
    int stride = 0;
    int width = 0, height = 0;
};

// Knows only the two packed 4:2:2 layouts. The answer sets the range passed to libswscale: video
// range for these, full range for the rest.
bool isYCbCr(AVPixelFormat f)
{
    return f == AV_PIX_FMT_UYVY422 || f == AV_PIX_FMT_YUYV422;
}

// Expects a value already on the 0 to 255 scale: 219.4 gives 219 and 260 gives 255.
UInt8 clampByte(double v)
{
    return UInt8(std::clamp(std::lround(v), 0L, 255L));
}

// Scales src into a packed buffer of width × height in format to.
bool scale(const Plane& src, AVPixelFormat to, int width, int height, bool smooth, bool bt709,
    bool srcFullRange, std::vector<uint8_t>& out, int& outStride)
{
    // Smooth scaling blends neighbouring pixels and rounds accurately, while the other choice
    // picks the nearest source pixel and is cheaper.
    const int flags = smooth ? SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : SWS_POINT;
    SwsContext* sws = sws_getContext(
        src.width, src.height, src.format, width, height, to, flags, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    const int* coefficients = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // The same matrix serves both ends, so converting between two Y'CbCr formats does not shift
    // colours. The input range comes from the caller, the output range from the target format.
    sws_setColorspaceDetails(
        sws, coefficients, srcFullRange ? 1 : 0, coefficients, isYCbCr(to) ? 0 : 1, 0, 1 << 16, 1 << 16);
    // Rounded up to whole bytes: 5 pixels of packed 4:2:2 at 16 bits give a stride of 10.
    outStride = (av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(to)) * width + 7) / 8;
    // The 64 extra bytes are slack behind the last row.
    out.assign(size_t(outStride) * size_t(height) + 64, 0);
    const uint8_t* planes[4] = { src.pixels, nullptr, nullptr, nullptr };
    const int strides[4] = { src.stride, 0, 0, 0 };
    uint8_t* dst[4] = { out.data(), nullptr, nullptr, nullptr };
    const int dstStrides[4] = { outStride, 0, 0, 0 };
    sws_scale(sws, planes, strides, 0, src.height, dst, dstStrides);
    sws_freeContext(sws);
    return true;
}

// ARGB pixels to A, Y' (0-219), Cb, Cr (offset 128) bytes or floats (byte / 255).
void argbToAYCbCr(const uint8_t* argb, uint8_t* out, int width, bool bt709, bool floats)
{
    // The reverse of argbOfAYCbCr, with the same weights. Opaque white has y 1 and no colour
    // difference, so it becomes 255, 219, 128, 128.
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = argb + 4 * x;
        const double r = p[1] / 255.0, g = p[2] / 255.0, b = p[3] / 255.0;
        const double y = kr * r + kg * g + kb * b;
        const double v[4] = { double(p[0]), y * 219.0, (b - y) / (2.0 * (1.0 - kb)) * 224.0 + 128.0,
            (r - y) / (2.0 * (1.0 - kr)) * 224.0 + 128.0 };
        for (int c = 0; c < 4; ++c) {
            // Floats hold the byte value divided by 255, unrounded but still clamped: luma 219 is
            // stored as about 0.859. The copy by memcpy makes no demand on the alignment of out.
            if (floats) {
                const float f = float(std::clamp(v[c], 0.0, 255.0) / 255.0);
                std::memcpy(out + 16 * x + 4 * c, &f, sizeof f);
            } else {
                out[4 * x + c] = clampByte(v[c]);
            }
        }
    }
}

// Follows the same 'rowb' rule as DecompressImage, and the two must stay in step: drawFrame checks
// the data size with this stride and may then hand the same data to DecompressImage, which works
// out its own.
long strideOf(ImageDescriptionHandle desc, int bitsPerPixel)
{
    long stride = (long((**desc).width) * bitsPerPixel + 7) / 8;
    Handle rowb = nullptr;
    if (GetImageDescriptionExtension(desc, &rowb, 'rowb', 1) == noErr) {
        if (GetHandleSize(rowb) == 4) {
            const auto* p = reinterpret_cast<const UInt8*>(*rowb);
            const long given = long(p[0]) << 24 | long(p[1]) << 16 | long(p[2]) << 8 | p[3];
            if (given >= stride)
                stride = given;
        }
        DisposeHandle(rowb);
    }
    return stride;
}

// Where the matrix (scale and translation only) puts the source rectangle.
void mapRect(const MatrixRecord& matrix, const Rect& src, long& left, long& top, long& right, long& bottom)
{
    // The entries are 16.16 fixed point, so 65536 is 1.0. With a scale of 32768 and a translation
    // of 10 × 65536, source columns 0 to 320 map to 10 to 170.
    const double a = matrix.matrix[0][0] / 65536.0, dScale = matrix.matrix[1][1] / 65536.0;
    const double tx = matrix.matrix[2][0] / 65536.0, ty = matrix.matrix[2][1] / 65536.0;
    left = std::lround(a * src.left + tx), right = std::lround(a * src.right + tx);
    top = std::lround(dScale * src.top + ty), bottom = std::lround(dScale * src.bottom + ty);
    // A negative scale reverses the edges. They are put back in order because the width and height
    // below are computed as right minus left and bottom minus top.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
}

// Draws the plane of the source rectangle through the matrix into the port, within the mask.
OSErr drawPlane(DSequence& s, const Rect& src, const Plane& plane, bool fullRange, bool bt709)
{
    long left = 0, top = 0, right = 0, bottom = 0;
    mapRect(s.matrix, src, left, top, right, bottom);
    OpaqueGrafPtr& world = *s.port;
    const PixMap& pm = world.pixMap;
    // A PixMap without a pixel format is identified by its depth, so a depth of 32 reads as format
    // code 32, which is k32ARGBPixelFormat.
    const OSType portFormat = pm.pixelFormat ? pm.pixelFormat : OSType(pm.pixelSize);
    const AVPixelFormat portAv = quicktime::avFormatOfPixelFormat(portFormat);
    // libswscale is not asked to write these two. The image is scaled as ARGB and converted row by
    // row during the copy.
    const bool ycbcrPort = portFormat == 'r408' || portFormat == 'r4fl';
    if (portAv == AV_PIX_FMT_NONE && !ycbcrPort)
        return cDepthErr;
    // A 4:2:2 port is written in whole pairs.
    const bool pairs = portAv == AV_PIX_FMT_UYVY422 || portAv == AV_PIX_FMT_YUYV422;
    // Two pixels share one Cb and Cr, so the image has to begin on an even column: a left edge of
    // 7 becomes 6 and the width grows by one.
    if (pairs)
        left &= ~1L;
    const int width = int(right - left), height = int(bottom - top);
    // A matrix that shrinks the image to nothing is not an error; there is simply nothing to draw.
    if (width <= 0 || height <= 0)
        return noErr;

    std::vector<uint8_t> scaled;
    int scaledStride = 0;
    // The accuracy setting has just two effects here: codecHighQuality and above scale smoothly,
    // anything lower picks the nearest pixel.
    const bool smooth = s.accuracy >= codecHighQuality;
    if (!scale(plane, ycbcrPort ? AV_PIX_FMT_ARGB : portAv, width, height, smooth, bt709, fullRange, scaled,
            scaledStride))
        return memFullErr;
    // Bytes per pixel in the port, not in the scaled buffer. For an 'r4fl' port these differ: 16
    // in the port against 4 for the ARGB in scaled.
    const int pixelBytes = portFormat == 'r4fl' ? 16 : ycbcrPort ? 4 : scaledStride / width;

    // The visible part: inside the port and the mask.
    long visLeft = std::max<long>(left, pm.bounds.left), visTop = std::max<long>(top, pm.bounds.top);
    long visRight = std::min<long>(right, pm.bounds.right),
         visBottom = std::min<long>(bottom, pm.bounds.bottom);
    if (s.hasMask) {
        visLeft = std::max<long>(visLeft, s.mask.left), visTop = std::max<long>(visTop, s.mask.top);
        visRight = std::min<long>(visRight, s.mask.right),
        visBottom = std::min<long>(visBottom, s.mask.bottom);
    }
    // Edges cut by the port or the mask can fall inside a pair, so they move outward to even
    // columns: a mask from 7 to 13 draws 6 to 14. The right edge stops at the port's last even
    // column.
    if (pairs) {
        visLeft &= ~1L;
        visRight = std::min<long>(visRight + (visRight & 1), pm.bounds.right & ~1L);
    }
    if (visLeft >= visRight || visTop >= visBottom)
        return noErr;
    std::vector<uint8_t> converted(size_t(visRight - visLeft) * size_t(pixelBytes));
    for (long y = visTop; y < visBottom; ++y) {
        // The source position is counted from the mapped rectangle's corner, the target position
        // from the port's bounds, which need not start at 0. With left 4 and visLeft 10 the row
        // starts 6 pixels in, 24 bytes for ARGB.
        const uint8_t* from = scaled.data() + size_t(y - top) * size_t(scaledStride)
            + size_t(visLeft - left) * size_t(ycbcrPort ? 4 : pixelBytes);
        uint8_t* to = reinterpret_cast<uint8_t*>(pm.baseAddr) + (y - pm.bounds.top) * world.rowBytes
            + (visLeft - pm.bounds.left) * pixelBytes;
        if (ycbcrPort) {
            argbToAYCbCr(from, converted.data(), int(visRight - visLeft), bt709, portFormat == 'r4fl');
            from = converted.data();
        }
        std::memcpy(to, from, size_t(visRight - visLeft) * size_t(pixelBytes));
    }
    return noErr;
}

OSErr drawFrame(DSequence& s, Ptr data, long dataSize)
{
    const ImageDescription& d = **s.desc;
    const Rect src = s.srcRect;
    // Checked for every frame because SetDSequenceSrcRect stores its rectangle untested. The plane
    // pointers below are computed from it and would leave the image otherwise.
    if (src.left < 0 || src.top < 0 || src.right > d.width || src.bottom > d.height || src.left >= src.right
        || src.top >= src.bottom)
        return paramErr;
    const bool bt709 = quicktime::uses709(s.desc);
    const int srcWidth = src.right - src.left, srcHeight = src.bottom - src.top;

    // The source rectangle as a packed plane.
    Plane plane;
    std::vector<uint8_t> argb;
    bool fullRange = false;
    if (s.decoder) {
        // Releases the previous frame's bytes before the packet is filled again. The data is
        // copied because av_new_packet adds the padding behind it that libavcodec decoders may
        // read.
        av_packet_unref(s.packet);
        if (av_new_packet(s.packet, int(dataSize)) < 0)
            return memFullErr;
        std::memcpy(s.packet->data, data, size_t(dataSize));
        // One packet has to yield one picture at once. A decoder that asks for more input first
        // also ends here with codecBadDataErr.
        if (avcodec_send_packet(s.decoder, s.packet) < 0 || avcodec_receive_frame(s.decoder, s.frame) < 0)
            return codecBadDataErr;
        // The buffers and the source rectangle are based on the description's size, so a picture
        // of another size cannot be converted with them.
        if (s.frame->width != d.width || s.frame->height != d.height)
            return codecBadDataErr;
        const auto format = AVPixelFormat(s.frame->format);
        // Full range is signalled either by the frame's colour range or by the older YUVJ formats,
        // so both are tested.
        const bool full = s.frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P
            || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
        // Video-range Y'CbCr stays Y'CbCr, through packed 4:2:2, without a detour through RGB;
        // anything else goes to ARGB first. Either way planar and subsampled layouts then crop
        // like any other.
        const bool staysYCbCr = layout && !(layout->flags & AV_PIX_FMT_FLAG_RGB) && !full && !(src.left & 1);
        // An odd left edge rules out 4:2:2, since the cropped plane would start in the middle of a
        // pair and swap its Cb and Cr. ARGB can be cropped at any column.
        const AVPixelFormat whole = staysYCbCr ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_ARGB;
        const int pixelBytes = staysYCbCr ? 2 : 4;
        SwsContext* sws = staysYCbCr
            ? sws_getContext(d.width, d.height, format, d.width, d.height, whole,
                SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr)
            : sws_getContext(d.width, d.height, format, d.width, d.height, whole,
                SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!sws)
            return memFullErr;
        // Repacking to 4:2:2 needs no colour matrix. In that case the matrix is applied later,
        // when drawPlane scales into the port's format.
        if (!staysYCbCr) {
            const int* coefficients = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(sws, coefficients, full ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        }
        // Despite its name, the buffer holds either ARGB or packed 4:2:2, and always the whole
        // picture rather than just the source rectangle.
        argb.assign(size_t(d.width) * size_t(d.height) * size_t(pixelBytes), 0);
        uint8_t* out[4] = { argb.data(), nullptr, nullptr, nullptr };
        const int outStrides[4] = { d.width * pixelBytes, 0, 0, 0 };
        sws_scale(sws, s.frame->data, s.frame->linesize, 0, d.height, out, outStrides);
        sws_freeContext(sws);
        // Cropping is only a pointer offset, with the stride still that of the full picture. For
        // top 10, left 4 and width 640 in 4:2:2 it is (6400 + 4) × 2 = 12808 bytes.
        plane = { whole,
            argb.data() + (size_t(src.top) * size_t(d.width) + size_t(src.left)) * size_t(pixelBytes),
            d.width * pixelBytes, srcWidth, srcHeight };
        fullRange = !staysYCbCr;
    } else {
        ICMPixelFormatInfo info {};
        info.size = sizeof info;
        if (ICMGetPixelFormatInfo(d.cType, &info) != noErr)
            return noCodecErr;
        const long stride = strideOf(s.desc, info.bitsPerPixel[0]);
        // The data must cover the full image even when the source rectangle is smaller. This
        // protects the row reads below and in DecompressImage.
        if (dataSize < stride * d.height)
            return paramErr;
        const AVPixelFormat format = quicktime::avFormatOfPixelFormat(d.cType);
        const bool subsampled = info.bitsPerPixel[0] == 16 && (src.left & 1);
        if (format != AV_PIX_FMT_NONE && !subsampled) {
            plane = { format,
                reinterpret_cast<const uint8_t*>(data) + long(src.top) * stride
                    + long(src.left) * info.bitsPerPixel[0] / 8,
                int(stride), srcWidth, srcHeight };
            fullRange = !isYCbCr(format);
        } else {
            // Formats libswscale lacks, and 4:2:2 rectangles that start inside a pair, go
            // through ARGB at their own size.
            argb.assign(size_t(srcWidth) * size_t(srcHeight) * 4, 0);
            GWorldPtr temporary = nullptr;
            const Rect bounds { 0, 0, short(srcHeight), short(srcWidth) };
            if (QTNewGWorldFromPtr(&temporary, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, argb.data(),
                    long(srcWidth) * 4)
                != noErr)
                return memFullErr;
            // Drawn at its own size and without a mask, because drawPlane applies the matrix and
            // the mask afterwards. Doing either here would apply it twice.
            const OSErr err
                = DecompressImage(data, s.desc, GetGWorldPixMap(temporary), &src, &bounds, srcCopy, nullptr);
            // The GWorld only wrapped argb, so the pixels remain available for the plane.
            DisposeGWorld(temporary);
            if (err != noErr)
                return err;
            plane = { AV_PIX_FMT_ARGB, argb.data(), srcWidth * 4, srcWidth, srcHeight };
            fullRange = true;
        }
    }
    return drawPlane(s, src, plane, fullRange, bt709);
}

std::mutex g_drawnLock;
std::map<CGrafPtr, std::pair<QTPortDrawnProcPtr, void*>> g_drawnObservers;

// The status the port's observer makes of a drawn frame's.
OSErr portDrawn(CGrafPtr port, OSErr status, SInt64 displayTime, long scale)
{
    // Held during the observer's call, so once QTSetPortDrawnProc returns, the old procedure is no
    // longer running. For the same reason an observer must not call QTSetPortDrawnProc itself: the
    // mutex is not recursive.
    std::lock_guard hold(g_drawnLock);
    const auto found = g_drawnObservers.find(port);
    return found == g_drawnObservers.end()
        ? status
        : found->second.first(port, status, displayTime, scale, found->second.second);
}

void runWorker(DSequence* s)
{
    for (;;) {
        TimedFrame item;
        unsigned generation;
        {
            std::unique_lock hold(s->queueLock);
            // The condition is tested again after each wake-up, so a spurious one does no harm.
            // Stopping is looked at first and ends the thread even if frames were queued.
            s->queued.wait(hold, [s] { return s->stopping || !s->queue.empty(); });
            if (s->stopping)
                return;
            item = std::move(s->queue.front());
            s->queue.pop_front();
            generation = s->generation;
            // Reset under the same lock that dropQueued runs under. A flush that comes after this
            // frame was taken therefore sets the flag again and is not lost.
            __atomic_store_n(&s->cancelWait, Boolean(false), __ATOMIC_RELEASE);
        }
        // Waits without holding a lock, so that frames can be queued and flushes made meanwhile.
        // If the wait reports false, the frame is skipped.
        if (item.base && !TimeBaseWaitUntil(item.base, item.time, item.scale, &s->cancelWait))
            continue;
        OSErr status;
        {
            std::lock_guard hold(s->queueLock);
            // A flush can arrive just after the wait has ended normally, so the generation is
            // compared once more. After this check a flush no longer stops the frame.
            if (s->stopping || generation != s->generation)
                continue; // flushed while it waited
        }
        {
            // A separate lock from queueLock, so callers can go on queueing while a frame is being
            // decoded and drawn.
            std::lock_guard draw(s->drawLock);
            status = drawFrame(*s, reinterpret_cast<Ptr>(item.data.data()), long(item.data.size()));
        }
        // The observer may replace the status, and the completion receives the replaced one. Both
        // run after drawLock and queueLock are released, so a completion may queue the next frame.
        status = portDrawn(s->port, status, item.time, long(item.scale));
        if (item.completion.completionProc)
            item.completion.completionProc(status, codecCompletionDest, item.completion.completionRefCon);
    }
}

// Asks a decompressor that takes the preflight whether it draws the sequence's mapping.
OSErr preflight(DecompressorComponent codec, ImageSequence seqID, const DSequence& s)
{
    // No decompressor, or one that cannot be opened, counts as agreement. Only an answer from
    // ImageCodecPreDecompress can refuse the sequence.
    ComponentInstance instance = nullptr;
    if (!codec || OpenAComponent(codec, &instance) != noErr || !instance)
        return noErr;
    OSErr status = noErr;
    // The call is optional for a component, so it is asked for first; without it the status stays
    // noErr.
    if (CallComponentCanDo(instance, kImageCodecPreDecompressSelect)) {
        long left = 0, top = 0, right = 0, bottom = 0;
        mapRect(s.matrix, s.srcRect, left, top, right, bottom);
        // Mapped edges are longs but a Rect holds shorts. Clamping turns 40000 into 32767, where a
        // plain conversion would wrap to -25536.
        auto clamp = [](long v) { return short(std::clamp<long>(v, -32768, 32767)); };
        CodecDecompressParams params { seqID, s.desc, s.srcRect, s.port,
            Rect { clamp(top), clamp(left), clamp(bottom), clamp(right) } };
        status = OSErr(ImageCodecPreDecompress(instance, &params));
    }
    CloseComponent(instance);
    return status;
}

} // namespace

bool quicktime::endDecompressionSequence(ImageSequence seqID)
{
    // Declared before the lock so that it is destroyed after the lock is released. The destructor
    // may join the worker, whose completion may be waiting for g_lock in sequenceOf; joining under
    // the lock would then deadlock.
    std::unique_ptr<DSequence> ended;
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_sequences.find(seqID);
    if (found == g_sequences.end())
        return false;
    ended = std::move(found->second);
    g_sequences.erase(found);
    return true;
}

OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr data, long dataSize,
    CGrafPtr port, GDHandle, const Rect* srcRect, MatrixRecordPtr matrix, short, RgnHandle mask, CodecFlags,
    CodecQ accuracy, DecompressorComponent codec)
{
    if (!seqID || !desc || !*desc
        || GetHandleSize(reinterpret_cast<Handle>(desc)) < long(sizeof(ImageDescription)) || !port)
        return paramErr;
    // The partly built sequence is owned here, so each early return below also frees the decoder
    // objects and the description copied so far.
    auto sequence = std::make_unique<DSequence>();
    const ImageDescription& d = **desc;
    if (d.width <= 0 || d.height <= 0)
        return paramErr;
    ICMPixelFormatInfo info {};
    info.size = sizeof info;
    // Formats that ICMGetPixelFormatInfo knows are plain pixels and get no decoder. Everything
    // else must have a libavcodec decoder or is refused with noCodecErr.
    if (ICMGetPixelFormatInfo(d.cType, &info) != noErr) {
        const AVCodecID id = quicktime::decoderIdOf(d.cType);
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
        if (!codec)
            return noCodecErr;
        sequence->decoder = avcodec_alloc_context3(codec);
        sequence->frame = av_frame_alloc();
        sequence->packet = av_packet_alloc();
        if (!sequence->decoder || !sequence->frame || !sequence->packet)
            return memFullErr;
        sequence->decoder->width = d.width;
        sequence->decoder->height = d.height;
        // libavcodec's frame threading delays output by some frames, whereas drawFrame expects a
        // picture straight after each packet.
        sequence->decoder->thread_count = 1;
        if (avcodec_open2(sequence->decoder, codec, nullptr) < 0)
            return noCodecErr;
    }
    const PixMap& pm = port->pixMap;
    const OSType portFormat = pm.pixelFormat ? pm.pixelFormat : OSType(pm.pixelSize);
    // The same test as in drawPlane, made early so that an unsupported port fails at the start
    // instead of at the first frame.
    if (quicktime::avFormatOfPixelFormat(portFormat) == AV_PIX_FMT_NONE && portFormat != 'r408'
        && portFormat != 'r4fl')
        return cDepthErr;
    // The full handle size is copied, not just sizeof(ImageDescription), because the 'colr' and
    // 'rowb' extensions follow the structure and are read again for each frame.
    const Size descSize = GetHandleSize(reinterpret_cast<Handle>(desc));
    Handle copy = NewHandle(descSize);
    if (!copy)
        return memFullErr;
    std::memcpy(*copy, *desc, size_t(descSize));
    sequence->desc = reinterpret_cast<ImageDescriptionHandle>(copy);
    sequence->port = port;
    sequence->srcRect = srcRect ? *srcRect : Rect { 0, 0, d.height, d.width };
    if (matrix)
        sequence->matrix = *matrix;
    else
        SetIdentityMatrix(&sequence->matrix);
    sequence->accuracy = accuracy;
    if (mask && *mask) {
        sequence->hasMask = true;
        // Only the region's bounding box is kept, so a mask that is not rectangular clips to its
        // enclosing rectangle. The region itself is not needed afterwards.
        sequence->mask = (*mask)->rgnBBox;
    }
    // Moving the unique_ptr into the map leaves the object where it is, so this reference stays
    // good after the move.
    DSequence& s = *sequence;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        *seqID = g_next++;
    }
    // Outside the lock: the decompressor is foreign code.
    s.codecRefusal = preflight(codec, *seqID, s);
    {
        // The sequence enters the map only after the preflight, so a decompressor that uses the id
        // during that call does not find it yet.
        std::lock_guard<std::mutex> hold(g_lock);
        g_sequences.emplace(*seqID, std::move(sequence));
    }
    // A refusal is returned here only if a first frame was supplied. Otherwise the start succeeds
    // and the stored refusal comes back from each later frame call.
    if (data && dataSize > 0)
        return s.codecRefusal != noErr ? s.codecRefusal : drawFrame(s, data, dataSize);
    return noErr;
}

OSErr DecompressSequenceFrameS(ImageSequence seqID, Ptr data, long dataSize, CodecFlags, CodecFlags* outFlags,
    ICMCompletionProcRecordPtr)
{
    DSequence* s = sequenceOf(seqID);
    if (!s || !data || dataSize <= 0)
        return paramErr;
    if (outFlags)
        *outFlags = 0;
    if (s->codecRefusal != noErr)
        return s->codecRefusal;
    // Waits for a timed frame the worker may be drawing, since both use the same decoder, frame
    // and packet. The frame is drawn before the call returns, and the observer gets 0 for time and
    // scale.
    std::lock_guard draw(s->drawLock);
    return portDrawn(s->port, drawFrame(*s, data, dataSize), 0, 0);
}

void QTSetPortDrawnProc(CGrafPtr port, QTPortDrawnProcPtr proc, void* refCon)
{
    std::lock_guard hold(g_drawnLock);
    // A new procedure replaces the port's earlier one; null removes it, after which the drawing
    // status passes through unchanged.
    if (proc)
        g_drawnObservers[port] = { proc, refCon };
    else
        g_drawnObservers.erase(port);
}

OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, long dataSize, CodecFlags,
    CodecFlags* outFlags, ICMCompletionProcRecordPtr asyncCompletionProc, const ICMFrameTime* frameTime)
{
    DSequence* s = sequenceOf(seqID);
    if (!s || !data || dataSize <= 0)
        return paramErr;
    // The record must reach at least through its recordSize field. The scale is checked only if
    // there is a time base, because it is not used otherwise.
    constexpr long kFieldsRead = long(offsetof(ICMFrameTimeRecord, recordSize) + sizeof(long));
    if (frameTime && (frameTime->recordSize < kFieldsRead || (frameTime->base && frameTime->scale <= 0)))
        return paramErr;
    if (outFlags)
        *outFlags = 0;
    if (s->codecRefusal != noErr)
        return s->codecRefusal;
    TimedFrame item;
    // Copying the frame is the large allocation here, and its failure is reported as memFullErr
    // rather than leaving the function as an exception.
    try {
        item.data.assign(
            reinterpret_cast<const UInt8*>(data), reinterpret_cast<const UInt8*>(data) + dataSize);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    if (asyncCompletionProc)
        item.completion = *asyncCompletionProc;
    if (frameTime && frameTime->base) {
        item.base = frameTime->base;
        item.time = TimeValue64(frameTime->value.lo);
        item.scale = TimeScale(frameTime->scale);
    }
    {
        std::lock_guard hold(s->queueLock);
        // Started under queueLock, so two callers cannot both create a worker. The new thread
        // blocks on that lock until the frame below is in the queue.
        if (!s->worker.joinable()) {
            try {
                s->worker = std::thread(runWorker, s);
            } catch (const std::system_error&) {
                return memFullErr;
            }
        }
        s->queue.push_back(std::move(item));
    }
    s->queued.notify_one();
    // Success means only that the frame was queued. What happens when it is drawn is reported
    // through the observer and the completion.
    return noErr;
}

OSErr CDSequenceFlush(ImageSequence seqID)
{
    DSequence* s = sequenceOf(seqID);
    if (!s)
        return paramErr;
    {
        // The frames are dropped and cancelWait is set before the waiters are woken; in the
        // reverse order the worker could look at the flag too early and go back to sleep.
        std::lock_guard hold(s->queueLock);
        s->dropQueued();
    }
    TimeBaseWakeWaiters();
    return noErr;
}

OSErr SetDSequenceSrcRect(ImageSequence seqID, const Rect* srcRect)
{
    DSequence* s = sequenceOf(seqID);
    if (!s)
        return paramErr;
    // Null selects the whole image. Other rectangles are stored unchecked, and drawFrame answers
    // paramErr if one does not fit.
    s->srcRect = srcRect ? *srcRect : Rect { 0, 0, (**s->desc).height, (**s->desc).width };
    return noErr;
}

OSErr SetDSequenceMatrix(ImageSequence seqID, MatrixRecordPtr matrix)
{
    DSequence* s = sequenceOf(seqID);
    if (!s)
        return paramErr;
    // Null means identity. The preflight is not repeated, so codecRefusal keeps the answer given
    // for the matrix at the start.
    if (matrix)
        s->matrix = *matrix;
    else
        SetIdentityMatrix(&s->matrix);
    return noErr;
}

OSErr SetDSequenceAccuracy(ImageSequence seqID, CodecQ accuracy)
{
    DSequence* s = sequenceOf(seqID);
    if (!s)
        return paramErr;
    s->accuracy = accuracy;
    return noErr;
}

OSErr SetDSequenceMask(ImageSequence seqID, RgnHandle mask)
{
    DSequence* s = sequenceOf(seqID);
    if (!s)
        return paramErr;
    // A null or empty handle removes the mask. A region with an empty bounding box keeps it, and
    // drawPlane then draws nothing and returns noErr.
    s->hasMask = mask && *mask;
    if (s->hasMask)
        s->mask = (*mask)->rgnBBox;
    return noErr;
}

OSErr SetDSequenceFlags(ImageSequence seqID, long flags, long flagsMask)
{
    DSequence* s = sequenceOf(seqID);
    if (!s)
        return paramErr;
    // Only the bits in flagsMask change: stored 0101 with flags 0010 and mask 0011 gives 0110.
    s->flags = (s->flags & ~flagsMask) | (flags & flagsMask);
    return noErr;
}
