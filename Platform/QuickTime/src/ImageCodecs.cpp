// Image codecs on libavcodec, registered as compressor and decompressor components, and the
// compression sequences that drive them.

#include "ComponentGroup.h"
#include "ImageCodecsPrivate.h"
#include "QuickDrawPrivate.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickTimeComponents.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Builds one table from four-character type to libavcodec codec, registering a compressor or
// decompressor component for each direction a codec supports, and runs compression sequences on
// top of it. Lookups go through entryFor, which builds the table on first use.
// CompressSequenceBegin sets up encoder, scaler and buffers in a Sequence and hands out its id;
// CompressSequenceFrame converts and encodes one picture per call; CDSequenceEnd frees the lot. A
// Sequence without a codec context belongs to the uncompressed 'yuv2' codec, which copies rows.
// The map of sequences and the id counter share one lock.
constexpr OSType kSystemManufacturer = 'vrdn';
constexpr OSType kOwnUncompressed = 'yuv2';

struct CodecEntry {
    AVCodecID id = AV_CODEC_ID_NONE; // AV_CODEC_ID_NONE for our own 'yuv2'
    // Null when the codec has no encoder. FindCodec hands that null on, while the compression
    // calls refuse the type.
    Component compressor = nullptr;
    Component decompressor = nullptr;
    std::string name;
};

ComponentResult maxCompressionSize(ComponentParameters* cp);

// One entry point serves every component registered here. It keeps no storage per instance, so
// open and close have nothing to do; the size query finds its codec from the component's own
// description.
ComponentResult codecEntry(ComponentParameters* cp, Handle)
{
    switch (cp->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
        return noErr;
    case kComponentCanDoSelect:
        return (cp->params[0] >= kComponentCloseSelect && cp->params[0] <= kComponentVersionSelect)
                || cp->params[0] == kImageCodecGetMaxCompressionSizeSelect
                || cp->params[0] == kComponentSetComponentPropertySelect
            ? 1
            : 0;
    case kComponentVersionSelect:
        return 0x00010000;
    case kComponentSetComponentPropertySelect:
        return kQTPropertyNotSupportedErr;
    case kImageCodecGetMaxCompressionSizeSelect:
        return maxCompressionSize(cp);
    default:
        return badComponentSelector;
    }
}

// For 'avc1' the tag is 0x31637661: its low byte 0x61 ('a') moves to the top, and the result is
// 0x61766331.
OSType typeFromTag(unsigned tag)
{
    // libavformat tags are little-endian: the first character in the low byte.
    return OSType((tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 | (tag >> 16 & 0xFF) << 8 | tag >> 24);
}

// The 'cpix' resource: the pixel formats a codec takes or gives, big-endian.
void publishPixelFormats(Component component, std::initializer_list<OSType> formats)
{
    // Without a component there is nothing to attach the list to. Otherwise each format takes four
    // bytes, so 24 is written as 00 00 00 18 in hex.
    if (!component)
        return;
    std::vector<UInt8> bytes;
    for (OSType f : formats)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(UInt8(f >> shift));
    SetComponentPublicResource(component, 'cpix', 1, bytes.data(), Size(bytes.size()));
}

std::map<OSType, CodecEntry>& codecs()
{
    static std::map<OSType, CodecEntry> table;
    static std::once_flag once;
    // A table that cannot be made whole is made again by the next call (call_once retries after
    // an exception): nothing of the failed attempt stays.
    std::call_once(once, [] {
        quicktime::ComponentGroup group;
        auto add = [&group](OSType type, CodecEntry entry, bool canEncode, bool canDecode) {
            const char* const info = "image codec";
            if (canEncode) {
                ComponentDescription d { compressorComponentType, type, kSystemManufacturer, 0, 0 };
                entry.compressor = group.add(d, codecEntry, entry.name.c_str(), info);
                // The uncompressed codec copies rows without conversion, so it can offer '2vuy'
                // alone. Each format listed for the others needs a case in avFormatOf, or
                // CompressSequenceBegin would refuse what is advertised here.
                if (entry.id == AV_CODEC_ID_NONE)
                    publishPixelFormats(entry.compressor, { '2vuy' });
                else
                    publishPixelFormats(
                        entry.compressor, { k32ARGBPixelFormat, 'RGBA', 24, '24BG', '2vuy', 'yuvs' });
            }
            if (canDecode) {
                ComponentDescription d { decompressorComponentType, type, kSystemManufacturer, 0, 0 };
                entry.decompressor = group.add(d, codecEntry, entry.name.c_str(), info);
                publishPixelFormats(entry.decompressor, { k32ARGBPixelFormat });
            }
            // The map takes a copy, so both component fields must be filled in before this point.
            table.emplace(type, entry);
        };
        try {
            // Goes in first, so that the duplicate check below keeps a libavformat tag of the same
            // type from taking its place.
            add(kOwnUncompressed,
                CodecEntry { AV_CODEC_ID_NONE, nullptr, nullptr, "Component Y'CbCr 8-bit 4:2:2" }, true,
                false);
            // Every tag of the table, each under the first codec it names. The table's entries are
            // (codec id, tag) pairs ending with AV_CODEC_ID_NONE, a layout libavformat has kept
            // since it began; its header only declares the type.
            struct TagEntry {
                AVCodecID id;
                unsigned tag;
            };
            const auto* entries = reinterpret_cast<const TagEntry*>(avformat_get_mov_video_tags());
            for (; entries && entries->id != AV_CODEC_ID_NONE; ++entries) {
                const OSType type = typeFromTag(entries->tag);
                if (table.count(type))
                    continue;
                const AVCodec* encoder = avcodec_find_encoder(entries->id);
                const AVCodec* decoder = avcodec_find_decoder(entries->id);
                // Skipped without claiming the type, so a later entry with the same tag and a
                // usable codec can still take it.
                if (!encoder && !decoder)
                    continue;
                const AVCodecDescriptor* descriptor = avcodec_descriptor_get(entries->id);
                CodecEntry entry { entries->id, nullptr, nullptr,
                    descriptor && descriptor->long_name ? descriptor->long_name
                                                        : avcodec_get_name(entries->id) };
                add(type, entry, encoder != nullptr, decoder != nullptr);
            }
        } catch (...) {
            // The table is static and outlives the failed attempt; entries left in it would make
            // the retry skip their types as duplicates.
            table.clear();
            throw;
        }
        group.keep();
    });
    return table;
}

// The pointer stays good after the call: once built, the table is only searched, and map nodes do
// not move. Null means the type is unknown.
const CodecEntry* entryFor(CodecType type)
{
    auto& table = codecs();
    auto found = table.find(type);
    return found == table.end() ? nullptr : &found->second;
}

AVPixelFormat avFormatOf(OSType pixelFormat)
{
    switch (pixelFormat) {
    case k32ARGBPixelFormat:
        return AV_PIX_FMT_ARGB;
    case 'RGBA':
        return AV_PIX_FMT_RGBA;
    case 24:
        return AV_PIX_FMT_RGB24;
    case '24BG':
        return AV_PIX_FMT_BGR24;
    case '2vuy':
        return AV_PIX_FMT_UYVY422;
    case 'yuvs':
        return AV_PIX_FMT_YUYV422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Spatial quality 0-1023 to a quantiser scale 31-1, evenly in the logarithm.
double qscaleOf(CodecQ quality)
{
    // Quality 0 gives 2^log2(31) = 31 and 1023 gives 2^0 = 1, while 512 lands near 5.6 rather than
    // at the linear middle of 16. Larger values are clamped first, which keeps the scale from
    // falling below 1.
    const double q = std::min<CodecQ>(quality, codecMaxQuality);
    return std::exp2((1.0 - q / double(codecMaxQuality)) * std::log2(31.0));
}

// For 720 by 480 this is 345600 * 16 + 65536 = 5595136 bytes. The size queries report this bound
// and CompressSequenceFrame assumes it when given no capacity, so they must go on sharing it.
long frameBound(long width, long height)
{
    // Room for the densest frame an encoder makes from any source: two 16-bit samples of four
    // components per pixel, and headers.
    return width * height * 16 + 65536;
}

// State of one compression sequence. Size and source format are fixed at the start, because the
// encoder, the scaler and the frame buffer are all set up for them.
struct Sequence {
    OSType type = 0;
    OSType sourceFormat = 0;
    int width = 0;
    int height = 0;
    // Null for the uncompressed codec; CompressSequenceFrame chooses between copying and encoding
    // by this pointer.
    AVCodecContext* context = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Counts the frames sent, in units of the 1/30 second time base.
    int64_t pts = 0;
    bool everyFrameKey = false;

    ~Sequence()
    {
        // Each of these calls accepts null, so a sequence abandoned halfway through
        // CompressSequenceBegin is released correctly too.
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Guards the map and the id counter, not the contents of a Sequence.
std::mutex g_sequencesLock;
std::map<ImageSequence, std::unique_ptr<Sequence>> g_sequences;
// Starts at 1 because CompressSequenceBegin leaves 0 in the caller's id when it fails.
ImageSequence g_nextSequence = 1;

// The lock covers the lookup, not the use of the result: the pointer is good until CDSequenceEnd
// removes the id, so a sequence must not be ended while a call on it is running.
Sequence* sequenceOf(ImageSequence id)
{
    std::lock_guard<std::mutex> hold(g_sequencesLock);
    auto found = g_sequences.find(id);
    return found == g_sequences.end() ? nullptr : found->second.get();
}

// The DV types: the picture's sampling is fixed by the type, the profile by it and the size.
AVPixelFormat dvSamplingOf(CodecType type)
{
    // AV_PIX_FMT_NONE doubles as the answer "not a DV type", which sourceRectFits and
    // CompressSequenceBegin test for. A type added here needs a size in dvFrameSizeOf as well.
    switch (type) {
    case 'dvc ':
    case 'dvpp':
        return AV_PIX_FMT_YUV411P;
    case 'dvcp':
        return AV_PIX_FMT_YUV420P;
    case 'dv5n':
    case 'dv5p':
    case 'dvh5':
    case 'dvh6':
    case 'dvhp':
        return AV_PIX_FMT_YUV422P;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Bytes of one frame of a DV type.
long dvFrameSizeOf(CodecType type)
{
    switch (type) {
    case 'dvc ':
        return 120000;
    case 'dvcp':
    case 'dvpp':
        return 144000;
    case 'dv5n':
    case 'dvhp':
        return 240000;
    case 'dv5p':
        return 288000;
    case 'dvh6':
        return 480000;
    case 'dvh5':
        return 576000;
    default:
        return 0;
    }
}

// The rows of a DV source may start one row above the pixel map: the spare row that a
// 576-line buffer keeps above its picture, so that the upper field lands on an even line.
bool sourceRectFits(const Rect& r, const PixMap& pm, CodecType type)
{
    // With bounds.top at 0, a DV rectangle may run from row -1 to 575 and still be 576 rows high.
    // CompressSequenceFrame then reads one row before baseAddr, so the caller's buffer must really
    // have that row.
    const short firstRow = dvSamplingOf(type) != AV_PIX_FMT_NONE ? short(pm.bounds.top - 1) : pm.bounds.top;
    return r.left >= pm.bounds.left && r.top >= firstRow && r.right <= pm.bounds.right
        && r.bottom <= pm.bounds.bottom;
}

bool sameSize(const Rect& r, int width, int height)
{
    return r.right - r.left == width && r.bottom - r.top == height;
}

void fillDescription(
    ImageDescriptionHandle desc, const Sequence& s, const CodecEntry& entry, CodecQ spatial, CodecQ temporal)
{
    SetHandleSize(reinterpret_cast<Handle>(desc), sizeof(ImageDescription));
    if (MemError() != noErr)
        return;
    // Dereferenced only after the resize, since SetHandleSize can move the block.
    ImageDescription& d = **desc;
    std::memset(&d, 0, sizeof d);
    d.idSize = sizeof(ImageDescription);
    d.cType = s.type;
    d.vendor = SInt32(kSystemManufacturer);
    d.temporalQuality = temporal;
    d.spatialQuality = spatial;
    d.width = SInt16(s.width);
    d.height = SInt16(s.height);
    // 72 dots per inch as a 16.16 fixed-point number, 0x00480000.
    d.hRes = d.vRes = 72 << 16;
    d.frameCount = 1;
    // The name is a Pascal string in a 32-byte field: a length byte and at most 31 characters, so
    // longer codec names are cut.
    const size_t n = std::min<size_t>(entry.name.size(), 31);
    d.name[0] = UInt8(n);
    std::memcpy(d.name + 1, entry.name.data(), n);
    // Follows the format the encoder was given, not the source: an ARGB source encoded without
    // alpha is described as 24. The uncompressed codec has no context and also gets 24.
    d.depth = s.context && av_pix_fmt_desc_get(s.context->pix_fmt)->flags & AV_PIX_FMT_FLAG_ALPHA ? 32 : 24;
    d.clutID = -1;
}

// Bytes of one uncompressed frame of the type, or 0 for a type that is not uncompressed.
long uncompressedFrameSize(OSType type, long width, long height, int sourceBitsPerPixel)
{
    switch (type) {
    case '2vuy':
    case 'yuv2':
    case 'yuvs':
        return width * 2 * height;
    case 'v308':
        return width * 3 * height;
    case 'v408':
    case 'r408':
        return width * 4 * height;
    case 'v210':
        // v210 rows are padded to whole groups of 48 pixels in 128 bytes. A width of 1280 gives
        // (1280 + 47) / 48 = 27 groups, or 3456 bytes a row.
        return (width + 47) / 48 * 128 * height;
    case 'raw ':
        // The only type here whose size depends on the source's depth; at 32 bits a pixel takes 4
        // bytes.
        return width * (sourceBitsPerPixel / 8) * height;
    default:
        return 0;
    }
}

ComponentResult maxCompressionSize(ComponentParameters* cp)
{
    using componentdispatch::argument;
    // Arguments 0, 1, 2 and 5 are read below, so all six must be there before any is fetched.
    if (componentdispatch::argumentCount(cp) < 6)
        return paramErr;
    const auto ci = argument<ComponentInstance>(cp, 0);
    const auto src = argument<PixMapHandle>(cp, 1);
    const auto* srcRect = argument<const Rect*>(cp, 2);
    auto* size = argument<long*>(cp, 5);
    ComponentDescription d {};
    // One entry point serves both component kinds, so the type is checked to turn decompressors
    // away. The subtype is the key into the codec table.
    if (GetComponentInfo(GetComponentFromInstance(ci), &d, nullptr, nullptr, nullptr) != noErr
        || d.componentType != compressorComponentType || !entryFor(d.componentSubType))
        return noCodecErr;
    if (!src || !*src || !size)
        return paramErr;
    const Rect r = srcRect ? *srcRect : (**src).bounds;
    const long width = std::max(0, r.right - r.left), height = std::max(0, r.bottom - r.top);
    // DV frames have a fixed size whatever the rectangle, so this comes before any sum on width
    // and height.
    if (const long dv = dvFrameSizeOf(d.componentSubType)) {
        *size = dv;
        return noErr;
    }
    // Zero means either a compressed type or an empty rectangle; both fall back to frameBound,
    // which is 65536 for 0 by 0.
    const long exact = uncompressedFrameSize(d.componentSubType, width, height, (**src).pixelSize);
    *size = exact > 0 ? exact : frameBound(width, height);
    return noErr;
}

} // namespace

OSErr FindCodec(CodecType cType, CodecComponent specCodec, CompressorComponent* compressor,
    DecompressorComponent* decompressor)
{
    const CodecEntry* entry = entryFor(cType);
    // Both results are cleared before the check, so a failed search leaves no stale component
    // behind. After success one of them may still be null, as the decompressor is for 'yuv2'.
    if (compressor)
        *compressor = nullptr;
    if (decompressor)
        *decompressor = nullptr;
    // A component given by the caller must be one of the two registered for this very type; null
    // accepts either.
    if (!entry || (specCodec && specCodec != entry->compressor && specCodec != entry->decompressor))
        return noCodecErr;
    if (compressor)
        *compressor = entry->compressor;
    if (decompressor)
        *decompressor = entry->decompressor;
    return noErr;
}

OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent codec)
{
    if (!info)
        return paramErr;
    const CodecEntry* entry = entryFor(cType);
    if (!entry || (codec && codec != entry->compressor && codec != entry->decompressor))
        return noCodecErr;
    std::memset(info, 0, sizeof *info);
    const size_t n = std::min<size_t>(entry->name.size(), 31);
    info->typeName[0] = UInt8(n);
    std::memcpy(info->typeName + 1, entry->name.data(), n);
    info->version = 1;
    info->vendor = SInt32(kSystemManufacturer);
    info->compressionAccuracy = info->decompressionAccuracy = 128;
    // Level 0 marks the codec that does not compress at all.
    info->compressionLevel = entry->id == AV_CODEC_ID_NONE ? 0 : 128;
    return noErr;
}

OSErr GetCompressionName(OSType compressionType, Str255 compressionName)
{
    if (!compressionName)
        return paramErr;
    const CodecEntry* entry = entryFor(compressionType);
    // An unknown type is not an error here: it yields an empty string, a length byte of 0, and
    // noErr.
    const size_t n = entry ? std::min<size_t>(entry->name.size(), 255) : 0;
    compressionName[0] = UInt8(n);
    if (n)
        std::memcpy(compressionName + 1, entry->name.data(), n);
    return noErr;
}

OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle, const Rect* srcRect,
    const Rect*, short, CodecType cType, CompressorComponent codec, CodecQ spatialQuality,
    CodecQ temporalQuality, long keyFrameRate, CTabHandle, CodecFlags, ImageDescriptionHandle desc)
{
    // Past this check the id is set to 0 and gets its real value only at the very end, so a caller
    // never sees the id of a sequence that failed to start.
    if (!seqID || !src || !*src)
        return paramErr;
    *seqID = 0;
    const CodecEntry* entry = entryFor(cType);
    if (!entry || !entry->compressor || (codec && codec != entry->compressor))
        return noCodecErr;
    const PixMap& pm = **src;
    const Rect r = srcRect ? *srcRect : pm.bounds;
    // Owned locally until it goes into the map; each early return below frees whatever has been
    // allocated so far.
    auto s = std::make_unique<Sequence>();
    s->type = cType;
    s->sourceFormat = pm.pixelFormat;
    s->width = r.right - r.left;
    s->height = r.bottom - r.top;
    if (s->width <= 0 || s->height <= 0 || !sourceRectFits(r, pm, cType))
        return paramErr;
    // The uncompressed codec needs no encoder or scaler, but it cannot convert either, so the
    // source must already be '2vuy'.
    if (entry->id == AV_CODEC_ID_NONE) {
        if (pm.pixelFormat != '2vuy')
            return paramErr;
    } else {
        const AVPixelFormat sourceFormat = avFormatOf(pm.pixelFormat);
        const AVCodec* encoder = avcodec_find_encoder(entry->id);
        if (sourceFormat == AV_PIX_FMT_NONE || !encoder)
            return paramErr;
        s->context = avcodec_alloc_context3(encoder);
        s->frame = av_frame_alloc();
        s->packet = av_packet_alloc();
        if (!s->context || !s->frame || !s->packet)
            return memFullErr;
        AVCodecContext* c = s->context;
        c->width = s->width;
        c->height = s->height;
        c->time_base = AVRational { 1, 30 };
        // A single thread and no B-frames avoid the delay that frame threading and reordering
        // bring, since the caller expects each frame's data from the same call.
        c->thread_count = 1;
        c->max_b_frames = 0;
        // A rate of 0 or less falls back to a key frame every 12 frames. A rate of 1 also makes
        // CompressSequenceFrame ask for an intra picture each time.
        c->gop_size = keyFrameRate > 0 ? int(keyFrameRate) : 12;
        s->everyFrameKey = keyFrameRate == 1;
        // Picks from the encoder's own list the format that loses least from this source, counting
        // lost alpha as a loss. An encoder without a list is given the source format.
        c->pix_fmt = encoder->pix_fmts
            ? avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, sourceFormat, 1, nullptr)
            : sourceFormat;
        // The choice above follows the source, but a DV type dictates its sampling, so it is
        // overridden.
        if (dvSamplingOf(cType) != AV_PIX_FMT_NONE)
            c->pix_fmt = dvSamplingOf(cType);
        // The J formats are full-range YUV. The range is recorded for the encoder and read again
        // below to set the scaler's output range.
        if (c->pix_fmt == AV_PIX_FMT_YUVJ420P || c->pix_fmt == AV_PIX_FMT_YUVJ422P
            || c->pix_fmt == AV_PIX_FMT_YUVJ444P)
            c->color_range = AVCOL_RANGE_JPEG;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // With the QSCALE flag the encoder works at constant quality, given in lambda units.
        // FF_QP2LAMBDA is 118, so top quality gives 118 and quality 0 gives 31 * 118 = 3658.
        c->global_quality = int(std::lround(FF_QP2LAMBDA * qscaleOf(spatialQuality)));
        if (avcodec_open2(c, encoder, nullptr) < 0)
            return codecErr;
        s->frame->format = c->pix_fmt;
        s->frame->width = c->width;
        s->frame->height = c->height;
        if (av_frame_get_buffer(s->frame, 0) < 0)
            return memFullErr;
        // Source and destination have the same size, so the scaler changes only pixel format,
        // chroma sampling and range.
        s->scaler = sws_getContext(s->width, s->height, sourceFormat, s->width, s->height, c->pix_fmt,
            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!s->scaler)
            return paramErr;
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        const bool fullRange = c->color_range == AVCOL_RANGE_JPEG;
        // YUV sources are taken as video range and RGB as full range. BT.601 coefficients serve
        // both sides, and the last three arguments leave brightness, contrast and saturation
        // unchanged (1 << 16 is 1.0).
        const bool sourceIsYuv = !(av_pix_fmt_desc_get(sourceFormat)->flags & AV_PIX_FMT_FLAG_RGB);
        sws_setColorspaceDetails(s->scaler, coefficients, sourceIsYuv ? 0 : 1, coefficients,
            fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    if (desc && *desc)
        fillDescription(desc, *s, *entry, spatialQuality, temporalQuality);
    // The sequence enters the map only when complete, so no other call can find a half-built one.
    std::lock_guard<std::mutex> hold(g_sequencesLock);
    *seqID = g_nextSequence++;
    g_sequences.emplace(*seqID, std::move(s));
    return noErr;
}

OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags, Ptr data,
    long* dataSize, UInt8* similarity, void*)
{
    Sequence* s = sequenceOf(seqID);
    if (!s || !src || !*src || !data || !dataSize)
        return paramErr;
    const PixMap& pm = **src;
    const Rect r = srcRect ? *srcRect : pm.bounds;
    // The scaler and the encoder's frame were built for one format and size, so a frame that
    // differs in either is refused. The rectangle's position may change from frame to frame.
    if (pm.pixelFormat != s->sourceFormat || !sameSize(r, s->width, s->height)
        || !sourceRectFits(r, pm, s->type) || !pm.baseAddr)
        return paramErr;
    // dataSize works both ways: a positive value on entry is the room at data. With 0 or less, the
    // buffer must hold at least frameBound bytes.
    const long capacity = *dataSize > 0 ? *dataSize : frameBound(s->width, s->height);
    const long stride = GetPixRowBytes(src);
    const int bytesPerPixel = pm.pixelSize / 8;
    // The rectangle is in the coordinates of bounds, which need not start at 0. With bounds.top 10
    // and r.top 12 the first row read is two strides into the buffer.
    const UInt8* first = reinterpret_cast<const UInt8*>(pm.baseAddr) + (r.top - pm.bounds.top) * stride
        + (r.left - pm.bounds.left) * bytesPerPixel;
    if (similarity)
        *similarity = 0;

    if (!s->context) {
        // Our own uncompressed codec: the rows, packed.
        const long rowLength = long(s->width) * bytesPerPixel;
        *dataSize = rowLength * s->height;
        // The size is already stored but nothing is copied, so the caller recognises a short
        // buffer by a dataSize larger than its room. A 720 by 480 '2vuy' frame needs 1440 * 480 =
        // 691200 bytes.
        if (*dataSize > capacity)
            return noErr;
        for (int y = 0; y < s->height; ++y)
            std::memcpy(data + y * rowLength, first + y * stride, size_t(rowLength));
        return noErr;
    }

    // The encoder may still hold a reference to the last picture's buffer. This gives the frame a
    // buffer of its own in that case, so that scaling does not overwrite the encoder's reference.
    if (av_frame_make_writable(s->frame) < 0)
        return memFullErr;
    const uint8_t* planes[1] = { first };
    const int strides[1] = { int(stride) };
    sws_scale(s->scaler, planes, strides, 0, s->height, s->frame->data, s->frame->linesize);
    s->frame->pts = s->pts++;
    s->frame->pict_type = s->everyFrameKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    s->frame->quality = s->context->global_quality;
    if (avcodec_send_frame(s->context, s->frame) < 0)
        return codecErr;
    // One packet is fetched for each frame sent. When none is ready the caller gets noErr with a
    // size of 0, which must not be taken for an empty frame.
    const int received = avcodec_receive_packet(s->context, s->packet);
    if (received == AVERROR(EAGAIN)) {
        // The codec holds this frame back.
        *dataSize = 0;
        return noErr;
    }
    if (received < 0)
        return codecErr;
    // The packet is the encoder's own: it reaches the caller only when it fits.
    *dataSize = s->packet->size;
    if (s->packet->size <= capacity)
        std::memcpy(data, s->packet->data, size_t(s->packet->size));
    // Releases the payload but keeps the packet itself for the next frame.
    av_packet_unref(s->packet);
    return noErr;
}

OSErr GetCSequenceMaxCompressionSize(ImageSequence seqID, PixMapHandle src, long* size)
{
    Sequence* s = sequenceOf(seqID);
    if (!s || !src || !size)
        return paramErr;
    // The sequence already knows its type and size; the pixel map matters only for the
    // uncompressed codec's bytes per pixel.
    if (const long dv = dvFrameSizeOf(s->type))
        *size = dv;
    else
        *size = s->context ? frameBound(s->width, s->height)
                           : long(s->width) * ((**src).pixelSize / 8) * s->height;
    return noErr;
}

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, short, CodecQ, CodecType cType,
    CompressorComponent codec, long* size)
{
    if (!src || !*src || !size)
        return paramErr;
    const CodecEntry* entry = entryFor(cType);
    // A type that can only be decoded has no compressor and is refused like an unknown one.
    if (!entry || !entry->compressor || (codec && codec != entry->compressor))
        return noCodecErr;
    const Rect r = srcRect ? *srcRect : (**src).bounds;
    // An inverted rectangle counts as empty instead of producing a negative size.
    const long width = std::max(0, r.right - r.left), height = std::max(0, r.bottom - r.top);
    if (const long dv = dvFrameSizeOf(cType))
        *size = dv;
    else
        *size = entry->id == AV_CODEC_ID_NONE ? width * ((**src).pixelSize / 8) * height
                                              : frameBound(width, height);
    return noErr;
}

OSErr CDSequenceEnd(ImageSequence seqID)
{
    // Decompression sequences are ended through this same call, so they are tried first; false
    // means the id is not one of theirs.
    if (quicktime::endDecompressionSequence(seqID))
        return noErr;
    // Declared outside the locked block so that the encoder is torn down after the lock is
    // released, without holding up calls on other sequences.
    std::unique_ptr<Sequence> ended;
    {
        std::lock_guard<std::mutex> hold(g_sequencesLock);
        auto found = g_sequences.find(seqID);
        if (found == g_sequences.end())
            return paramErr;
        ended = std::move(found->second);
        g_sequences.erase(found);
    }
    return noErr;
}

void quicktime::registerImageCodecs()
{
    // Registration is a side effect of building the table; once that has succeeded, further calls
    // do nothing.
    codecs();
}

AVPixelFormat quicktime::avFormatOfPixelFormat(OSType pixelFormat)
{
    return avFormatOf(pixelFormat);
}

AVCodecID quicktime::decoderIdOf(CodecType type)
{
    const CodecEntry* entry = entryFor(type);
    // 'yuv2' gives AV_CODEC_ID_NONE just as an unknown type does, since it has no decompressor.
    return entry && entry->decompressor ? entry->id : AV_CODEC_ID_NONE;
}
