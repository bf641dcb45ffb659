#pragma once
// Image descriptions, the pixel-format registry and the image codecs. Codecs run on libavcodec:
// every codec type that the QuickTime tag tables of libavformat name and libavcodec can encode or
// decode has a compressor ('imco') and a decompressor ('imdc') component under the system
// manufacturer 'vrdn', registered on first use. 'yuv2' is our own uncompressed compressor: it
// hands the rows of a '2vuy' pixel map over unchanged. Control threads only.

#include <AudioUnit/Components.h>
#include <CoreFoundation/MacTypes.h>
#include <QuickTime/QuickDraw.h>

#ifdef __cplusplus
extern "C" {
#endif

// A 64-bit quantity as two words, low word first (the x86 layout).
typedef struct wide {
    UInt32 lo;
    SInt32 hi;
} wide;

typedef OSType CodecType;
typedef UInt16 CodecFlags;
typedef UInt32 CodecQ;
typedef Component CodecComponent;
typedef Component CompressorComponent;
typedef Component DecompressorComponent;
typedef long ImageSequence;
typedef OSType ComponentPropertyClass;
typedef OSType ComponentPropertyID;
typedef unsigned long ByteCount;
typedef void* ComponentValuePtr;
typedef const void* ConstComponentValuePtr;

enum {
    codecMinQuality = 0x000,
    codecLowQuality = 0x100,
    codecNormalQuality = 0x200,
    codecHighQuality = 0x300,
    codecMaxQuality = 0x3FF,
    codecLosslessQuality = 0x400
};

enum { compressorComponentType = 'imco', decompressorComponentType = 'imdc' };

// Our own: the '2vuy' scaler, a decompressor component ('imdc' '2vuy' 'Mlvq'). Its selector
// kTwoVuyScalerScaleSelect scales one '2vuy' frame into another of any size (bicubic) and takes
// ten arguments, each in a pointer-sized slot: the source's row bytes, width, height, pixel type
// and base address, then the same five of the target. paramErr for another pixel type, a size
// that is not positive, rows narrower than the frame or a missing address. Every other selector
// is answered by the platform's '2vuy' decompressor. EnterMovies registers it; later calls do
// nothing. The instance is used by one thread at a time.
enum { kTwoVuyScalerManufacturer = 'Mlvq', kTwoVuyScalerScaleSelect = 256 };
void QTRegisterTwoVuyScaler(void);

#define anyCodec ((CodecComponent)0)

enum {
    noCodecErr = -8961,
    codecErr = -8960,
    codecExtensionNotFoundErr = -8966,
    codecBadDataErr = -8969,
    codecSizeErr = -8962,
    kICMImageDescriptionPropertyNotFound = -2196 // our own: an unknown property
};

enum { kQTPropertyClass_ImageDescription = 'idsc', kICMImageDescriptionPropertyID_GammaLevel = 'gama' };

// The public layout: 86 bytes in native byte order (two-byte packing), then the extensions as
// atoms (32-bit big-endian size including the 8-byte header, type, data).
#pragma pack(push, 2)
struct ImageDescription {
    SInt32 idSize; // header and extensions, bytes
    CodecType cType; // 4
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt16 version;
    SInt16 revisionLevel;
    SInt32 vendor; // 20
    CodecQ temporalQuality; // 24
    CodecQ spatialQuality; // 28
    SInt16 width; // 32
    SInt16 height;
    Fixed hRes;
    Fixed vRes;
    SInt32 dataSize;
    SInt16 frameCount;
    Str31 name;
    SInt16 depth;
    SInt16 clutID;
};
#pragma pack(pop)
typedef struct ImageDescription ImageDescription;
typedef ImageDescription* ImageDescriptionPtr;
typedef ImageDescription** ImageDescriptionHandle;

// One pixel format: 100 bytes.
struct ICMPixelFormatInfo {
    SInt32 size; // 100
    UInt32 formatFlags;
    SInt16 bitsPerPixel[14]; // per plane; plane 0 for chunky formats
    Fixed defaultGammaLevel;
    SInt16 horizontalSubsampling[14];
    SInt16 verticalSubsampling[14];
    UInt16 cmpCount;
    UInt16 cmpSize;
};
typedef struct ICMPixelFormatInfo ICMPixelFormatInfo;
typedef ICMPixelFormatInfo* ICMPixelFormatInfoPtr;

enum { kICMPixelFormatIsPlanarMask = 0x0F, kICMPixelFormatHasAlphaChannel = 0x80 };

// Registers or replaces a caller's format; paramErr for a record of another size, a zero depth,
// or a built-in format (32 and the other depth codes, '2vuy', 'r408', 'v408', 'y420', 'RGBA',
// 'b64a', 'yuvs' and the rest of the 16-bit Y'CbCr and RGB formats).
OSErr ICMSetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr info);
// paramErr for an unknown format.
OSErr ICMGetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr info);

// A new description of the pixel map: cType its pixel format, its size, depth, 72 dpi. paramErr
// for a null pixel map or out-pointer, memFullErr when the handle cannot be made.
OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh);
// Appends a copy of the extension's bytes as an atom of type idType.
OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, long idType);
// A new handle with the data of the index-th (from 1) extension of type idType (0: any type);
// codecExtensionNotFoundErr when there is none. Extensions that run past the handle end the walk.
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index);
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, long idType, long* count);
// Removes every extension of type idType.
OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, long idType, long index);
// Class 'idsc': 'gama' (Fixed), 'pasp' (horizontal and vertical spacing, 32-bit each) and 'fiel'
// (field count, detail), each stored as the extension of its type and set as well as read; 'encw'
// and 'ench' read only. An absent extension answers its error; other classes or properties
// kICMImageDescriptionPropertyNotFound; a value of another size paramErr.
OSStatus ICMImageDescriptionGetProperty(ImageDescriptionHandle desc, ComponentPropertyClass propClass,
    ComponentPropertyID propID, ByteCount propValueSize, ComponentValuePtr propValueAddress,
    ByteCount* sizeOut);
OSStatus ICMImageDescriptionSetProperty(ImageDescriptionHandle desc, ComponentPropertyClass propClass,
    ComponentPropertyID propID, ByteCount propValueSize, ConstComponentValuePtr propValueAddress);

struct CodecInfo {
    Str31 typeName;
    SInt16 version;
    SInt16 revisionLevel;
    SInt32 vendor;
    SInt32 decompressFlags;
    SInt32 compressFlags;
    SInt32 formatFlags;
    UInt8 compressionAccuracy;
    UInt8 decompressionAccuracy;
    UInt16 compressionSpeed;
    UInt16 decompressionSpeed;
    UInt8 compressionLevel;
    UInt8 resvd;
    SInt16 minimumHeight;
    SInt16 minimumWidth;
    SInt16 decompressPipelineLatency;
    SInt16 compressPipelineLatency;
    SInt32 privateData;
};
typedef struct CodecInfo CodecInfo;

// The compressor and decompressor of cType (either out-pointer may be null); specCodec, when
// given, must be one of them. noCodecErr when neither exists.
OSErr FindCodec(CodecType cType, CodecComponent specCodec, CompressorComponent* compressor,
    DecompressorComponent* decompressor);
OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent codec);
// The codec's name as a Pascal string; an empty one for an unknown type.
OSErr GetCompressionName(OSType compressionType, Str255 compressionName);

// A compression sequence of cType over frames of src's srcRect. Every frame is a key frame when
// keyFrameRate is 1. Spatial quality q sets the quantiser scale 31^(1 − q / 1023): 31 at
// codecMinQuality, 1 at codecMaxQuality and above; one encoder thread. desc, when given, is resized and
// filled with the sequence's description. noCodecErr for a type without compressor, paramErr for a source
// format the codec cannot take.
// DV types ('dvc ', 'dvcp', 'dvpp', 'dv5n', 'dv5p', 'dvh5', 'dvh6', 'dvhp'): the sampling is fixed by
// the type and the profile by it and the rectangle's size; the rectangle may start one row above
// the pixel map, which must then have a row of memory there (a buffer's spare row).
OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle prev, const Rect* srcRect,
    const Rect* prevRect, short colorDepth, CodecType cType, CompressorComponent codec, CodecQ spatialQuality,
    CodecQ temporalQuality, long keyFrameRate, CTabHandle ctable, CodecFlags flags,
    ImageDescriptionHandle desc);
// Compresses one frame. *dataSize answers the frame's size; the frame is written to data only
// when that is at most the capacity the caller gave in *dataSize on entry (a capacity of 0 or
// less means the caller's buffer holds GetCSequenceMaxCompressionSize bytes). A frame that does
// not fit leaves data untouched: compare the answer with the capacity.
OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags flags,
    Ptr data, long* dataSize, UInt8* similarity, void* asyncCompletionProc);
OSErr GetCSequenceMaxCompressionSize(ImageSequence seqID, PixMapHandle src, long* size);
// For the DV types, their frame size: 120000 'dvc ', 144000 'dvcp' and 'dvpp', 240000 'dv5n' and
// 'dvhp', 288000 'dv5p', 480000 'dvh6', 576000 'dvh5'.
OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, short colorDepth, CodecQ quality,
    CodecType cType, CompressorComponent codec, long* size);
OSErr CDSequenceEnd(ImageSequence seqID);

// Draws uncompressed pixels (the description's cType a pixel format: '2vuy', 'r408', 'r4fl', 32,
// 'RGBA', 'yuvs', 24) into the 32-bit ARGB pixel map dst, srcRect scaled to dstRect, within mask.
// Row stride from the 'rowb' extension, else the format's packed stride; Y'CbCr matrix from the
// 'colr' extension (BT.709 for nclc matrix 1, else BT.601). data must hold height rows of that
// stride. paramErr for a rectangle outside either frame; noCodecErr for another type.
OSErr DecompressImage(Ptr data, ImageDescriptionHandle desc, PixMapHandle dst, const Rect* srcRect,
    const Rect* dstRect, short mode, RgnHandle mask);

// Decompression sequences: frames of one description (a codec's, or uncompressed pixels) drawn
// into a port of any pixel format of the registry, srcRect mapped through the matrix (scale and
// translation), within the mask's bounding box. Smooth (bilinear, area-weighted at a reduction)
// at codecHighQuality accuracy and above, else nearest pixels.
struct MatrixRecord {
    Fixed matrix[3][3]; // rows (a, b, u), (c, d, v), (tx, ty, w); x' = a x + c y + tx
};
typedef struct MatrixRecord MatrixRecord;
typedef MatrixRecord* MatrixRecordPtr;
void SetIdentityMatrix(MatrixRecord* matrix);
// The matrix that maps srcRect onto dstRect; false when srcRect is empty.
Boolean RectMatrix(MatrixRecord* matrix, const Rect* srcRect, const Rect* dstRect);
// b becomes a followed by b.
void ConcatMatrix(const MatrixRecord* a, MatrixRecord* b);

// A frame's completion: called with the frame's status, flags (codecCompletionDest once it is
// drawn) and refCon, on the sequence's worker thread.
typedef void (*ICMCompletionProcPtr)(OSErr result, short flags, long refcon);
typedef ICMCompletionProcPtr ICMCompletionUPP;
struct ICMCompletionProcRecord {
    ICMCompletionUPP completionProc;
    long completionRefCon;
};
typedef struct ICMCompletionProcRecord ICMCompletionProcRecord;
typedef ICMCompletionProcRecord* ICMCompletionProcRecordPtr;
enum { codecCompletionSource = 1 << 0, codecCompletionDest = 1 << 1 };

struct TimeBaseRecord;
// When a frame is to be seen: value (the low 32 bits are read) in scale on base. recordSize
// is the bytes the caller filled; at least through recordSize.
struct ICMFrameTimeRecord {
    wide value;
    long scale;
    struct TimeBaseRecord* base;
    long duration;
    Fixed rate;
    long recordSize;
    long frameNumber;
    long flags;
    wide virtualStartTime;
    long virtualDuration;
};
typedef struct ICMFrameTimeRecord ICMFrameTimeRecord;
typedef ICMFrameTimeRecord* ICMFrameTimePtr;
typedef ICMFrameTimeRecord ICMFrameTime;

enum { codecFlagUseImageBuffer = 1 << 0 };
// paramErr for a missing description, port or out-pointer; noCodecErr when the description's type
// has no decompressor and is no pixel format; cDepthErr for a port format the sequence cannot
// write. data may be null (no frame yet).
OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr data, long dataSize,
    CGrafPtr port, GDHandle gdh, const Rect* srcRect, MatrixRecordPtr matrix, short mode, RgnHandle mask,
    CodecFlags flags, CodecQ accuracy, DecompressorComponent codec);
// Decodes one frame of dataSize bytes and draws it. codecBadDataErr for data the codec rejects;
// paramErr for an unknown sequence or too few bytes of uncompressed pixels.
OSErr DecompressSequenceFrameS(ImageSequence seqID, Ptr data, long dataSize, CodecFlags inFlags,
    CodecFlags* outFlags, ICMCompletionProcRecordPtr asyncCompletionProc);
// Queues a copy of the frame; the sequence's worker draws it once frameTime's base reaches its
// time (at once without a frame time or base) and then calls the completion, frames in order.
// paramErr for an unknown sequence, no data, or a frame-time record smaller than the fields read;
// memFullErr when the copy cannot be made.
OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, long dataSize, CodecFlags inFlags,
    CodecFlags* outFlags, ICMCompletionProcRecordPtr asyncCompletionProc, const ICMFrameTime* frameTime);
// Our own: an observer of the frames sequences draw into a port (a video output's world). It is
// called on the drawing thread after each frame with the draw's status and the frame's display
// time and scale (0 for a frame drawn at once), and answers the status the frame reports. A null
// proc removes the port's observer; removing waits for a call in progress.
typedef OSErr (*QTPortDrawnProcPtr)(
    CGrafPtr port, OSErr status, SInt64 displayTime, long scale, void* refCon);
void QTSetPortDrawnProc(CGrafPtr port, QTPortDrawnProcPtr proc, void* refCon);
// Drops the frames not yet drawn, without their completions.
OSErr CDSequenceFlush(ImageSequence seqID);
// A null rectangle is the whole frame.
OSErr SetDSequenceSrcRect(ImageSequence seqID, const Rect* srcRect);
OSErr SetDSequenceMatrix(ImageSequence seqID, MatrixRecordPtr matrix);
OSErr SetDSequenceAccuracy(ImageSequence seqID, CodecQ accuracy);
OSErr SetDSequenceMask(ImageSequence seqID, RgnHandle mask);
OSErr SetDSequenceFlags(ImageSequence seqID, long flags, long flagsMask);

#ifdef __cplusplus
}
#endif
