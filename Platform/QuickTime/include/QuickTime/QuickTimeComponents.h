#pragma once
// The calls of QuickTime's component kinds that our code makes or implements: data handlers,
// media handlers, image codecs, and component properties. Each call dispatches its selector to
// the instance through CallComponentDispatch. In the block, argument 0 is the instance itself,
// followed by the call's own arguments in order, each in its own pointer-sized slot (a Boolean
// too); a component reads them with componentdispatch::argument.

#include <AudioUnit/Components.h>
#include <CoreFoundation/MacTypes.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/Movies.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef ComponentInstance DataHandler;
typedef ComponentInstance MediaHandler;
typedef struct OpaqueIdleManager* IdleManager;
typedef SInt32 TimeValue;
typedef SInt64 TimeValue64;

// Called when a read or write is complete: the buffer, the caller's reference constant, the result.
typedef void (*DataHCompletionProcPtr)(Ptr request, long refcon, OSErr err);
typedef DataHCompletionProcPtr DataHCompletionUPP;
#define NewDataHCompletionUPP(userRoutine) ((DataHCompletionUPP)(userRoutine))
#define DisposeDataHCompletionUPP(userUPP) ((void)(userUPP))

typedef struct DataHScheduleRecord {
    struct TimeRecord* timeNeededBy;
    long extendedID;
    long extendedVers;
    Fixed priority;
} DataHScheduleRecord;
typedef DataHScheduleRecord* DataHSchedulePtr;

enum { dataHandlerComponentType = 'dhlr', mediaHandlerComponentType = 'mhlr' };

// canUseDataRef answers.
enum {
    kDataHCanRead = 1L << 0,
    kDataHSpecialRead = 1L << 1,
    kDataHSpecialReadFile = 1L << 2,
    kDataHCanWrite = 1L << 3,
    kDataHSpecialWrite = 1L << 4
};
// Movie usage flags.
enum { kDataHMovieUsageDoAppendMDAT = 1L << 0 };
// Temporary data-reference capabilities.
enum { kDataHTempUseSameDirectory = 1L << 0, kDataHTempUseSameVolume = 1L << 1 };
// createFile's flag word of the movie calls: delete the current file, no resource fork.
enum { createMovieFileDeleteCurFile = 1L << 31, createMovieFileDontCreateResFile = 1L << 28 };

enum {
    kDataHGetDataSelect = 0x0002,
    kDataHPutDataSelect = 0x0003,
    kDataHFlushDataSelect = 0x0004,
    kDataHOpenForWriteSelect = 0x0005,
    kDataHCloseForWriteSelect = 0x0006,
    kDataHOpenForReadSelect = 0x0008,
    kDataHCloseForReadSelect = 0x0009,
    kDataHSetDataRefSelect = 0x000A,
    kDataHGetDataRefSelect = 0x000B,
    kDataHCompareDataRefSelect = 0x000C,
    kDataHTaskSelect = 0x000D,
    kDataHScheduleDataSelect = 0x000E,
    kDataHFinishDataSelect = 0x000F,
    kDataHGetFileSizeSelect = 0x0012,
    kDataHCanUseDataRefSelect = 0x0013,
    kDataHWriteSelect = 0x0015,
    kDataHPreextendSelect = 0x0016,
    kDataHSetFileSizeSelect = 0x0017,
    kDataHCreateFileSelect = 0x0019,
    kDataHGetPreferredBlockSizeSelect = 0x001A,
    kDataHGetScheduleAheadTimeSelect = 0x001E,
    kDataHAddMovieSelect = 0x0022,
    kDataHSetMacOSFileTypeSelect = 0x002B,
    kDataHGetInfoFlagsSelect = 0x002D,
    kDataHScheduleData64Select = 0x002E,
    kDataHWrite64Select = 0x002F,
    kDataHGetFileSize64Select = 0x0030,
    kDataHPreextend64Select = 0x0031,
    kDataHSetFileSize64Select = 0x0032,
    kDataHAppend64Select = 0x0034,
    kDataHSetIdleManagerSelect = 0x0044,
    kDataHDeleteFileSelect = 0x0045,
    kDataHSetMovieUsageFlagsSelect = 0x0046,
    kDataHUseTemporaryDataRefSelect = 0x0047,
    kDataHGetTemporaryDataRefCapabilitiesSelect = 0x0048,
    kDataHRenameFileSelect = 0x0049
};

ComponentResult DataHGetData(DataHandler dh, Handle h, long hOffset, long offset, long size);
ComponentResult DataHPutData(DataHandler dh, Handle h, long hOffset, long* offset, long size);
ComponentResult DataHFlushData(DataHandler dh);
ComponentResult DataHOpenForWrite(DataHandler dh);
ComponentResult DataHCloseForWrite(DataHandler dh);
ComponentResult DataHOpenForRead(DataHandler dh);
ComponentResult DataHCloseForRead(DataHandler dh);
ComponentResult DataHSetDataRef(DataHandler dh, Handle dataRef);
ComponentResult DataHGetDataRef(DataHandler dh, Handle* dataRef);
ComponentResult DataHCompareDataRef(DataHandler dh, Handle dataRef, Boolean* equal);
ComponentResult DataHTask(DataHandler dh);
ComponentResult DataHScheduleData(DataHandler dh, Ptr placeToPutDataPtr, long fileOffset, long dataSize,
    long refCon, DataHSchedulePtr scheduleRec, DataHCompletionUPP completionRtn);
ComponentResult DataHFinishData(DataHandler dh, Ptr placeToPutDataPtr, Boolean cancel);
ComponentResult DataHGetFileSize(DataHandler dh, long* fileSize);
ComponentResult DataHCanUseDataRef(DataHandler dh, Handle dataRef, long* useFlags);
ComponentResult DataHWrite(
    DataHandler dh, Ptr data, long offset, long size, DataHCompletionUPP completion, long refCon);
ComponentResult DataHPreextend(DataHandler dh, unsigned long maxToAdd, unsigned long* spaceAdded);
ComponentResult DataHSetFileSize(DataHandler dh, long fileSize);
ComponentResult DataHCreateFile(DataHandler dh, OSType creator, Boolean deleteExisting);
ComponentResult DataHGetPreferredBlockSize(DataHandler dh, long* blockSize);
ComponentResult DataHGetScheduleAheadTime(DataHandler dh, long* millisecs);
ComponentResult DataHAddMovie(DataHandler dh, Movie theMovie, short* id);
ComponentResult DataHSetMacOSFileType(DataHandler dh, OSType fileType);
ComponentResult DataHGetInfoFlags(DataHandler dh, UInt32* flags);
ComponentResult DataHScheduleData64(DataHandler dh, Ptr placeToPutDataPtr, const wide* fileOffset,
    long dataSize, long refCon, DataHSchedulePtr scheduleRec, DataHCompletionUPP completionRtn);
ComponentResult DataHWrite64(
    DataHandler dh, Ptr data, const wide* offset, long size, DataHCompletionUPP completion, long refCon);
ComponentResult DataHGetFileSize64(DataHandler dh, wide* fileSize);
ComponentResult DataHPreextend64(DataHandler dh, const wide* maxToAdd, wide* spaceAdded);
ComponentResult DataHSetFileSize64(DataHandler dh, const wide* fileSize);
ComponentResult DataHAppend64(DataHandler dh, void* data, wide* fileOffset, unsigned long size);
ComponentResult DataHSetIdleManager(DataHandler dh, IdleManager im);
ComponentResult DataHDeleteFile(DataHandler dh);
ComponentResult DataHSetMovieUsageFlags(DataHandler dh, long flags);
ComponentResult DataHUseTemporaryDataRef(DataHandler dh, long inFlags);
ComponentResult DataHGetTemporaryDataRefCapabilities(DataHandler dh, long* outUnderstoodFlags);
ComponentResult DataHRenameFile(DataHandler dh, Handle newDataRef);

// Media handlers: the calls a derived media handler takes over from the generic one.
enum {
    kMediaInitializeSelect = 0x0501,
    kMediaIdleSelect = 0x0503,
    kMediaSetGWorldSelect = 0x050C,
    kMediaSetDimensionsSelect = 0x050D,
    kMediaSetClipSelect = 0x050E,
    kMediaSetMatrixSelect = 0x050F,
    kMediaHasCharacteristicSelect = 0x051A,
    kMediaGetNextStepTimeSelect = 0x0522
};
struct MatrixRecord;
typedef struct GetMovieCompleteParams GetMovieCompleteParams;

// Image decompressors: the calls a simple decompressor answers.
enum {
    kImageCodecGetCodecInfoSelect = 0x0000,
    kImageCodecGetCompressionTimeSelect = 0x0001,
    kImageCodecGetMaxCompressionSizeSelect = 0x0002,
    kImageCodecPreCompressSelect = 0x0003,
    kImageCodecBandCompressSelect = 0x0004,
    kImageCodecPreDecompressSelect = 0x0005,
    kImageCodecBandDecompressSelect = 0x0006,
    kImageCodecBusySelect = 0x0007,
    kImageCodecGetCompressedImageSizeSelect = 0x0008,
    kImageCodecGetSimilaritySelect = 0x0009,
    kImageCodecTrimImageSelect = 0x000A
};
// What a decompressor is asked before a sequence draws with it: the frames' description, the
// part of them drawn, the port, and the rectangle of the port that part is mapped onto.
struct CodecDecompressParams {
    ImageSequence sequenceID;
    ImageDescriptionHandle imageDescription;
    Rect srcRect;
    CGrafPtr port;
    Rect dstRect;
};
typedef struct CodecDecompressParams CodecDecompressParams;
// A decompression sequence given a decompressor that can do this call asks it once, as it
// begins; a status other than noErr (noCodecErr: it cannot draw that mapping) is then what every
// frame of the sequence answers, and nothing is drawn.
ComponentResult ImageCodecPreDecompress(ComponentInstance ci, CodecDecompressParams* params);

// The largest frame the compressor makes from srcRect of src: the exact size for uncompressed
// types, the fixed frame of the DV types ('dvc ' 120,000 bytes, 'dvcp' 144,000) whatever the
// picture, otherwise a bound that grows with the picture. noCodecErr for an instance that is no
// compressor of ours, paramErr for a missing pixel map or out-pointer.
ComponentResult ImageCodecGetMaxCompressionSize(
    ComponentInstance ci, PixMapHandle src, const Rect* srcRect, short depth, CodecQ quality, long* size);

// Component properties. Our codec components hold none: every set is refused with
// kQTPropertyNotSupportedErr.
enum { kComponentSetComponentPropertySelect = -12 };
enum { kQTPropertyNotSupportedErr = -2195 };
ComponentResult QTSetComponentProperty(ComponentInstance ci, ComponentPropertyClass inPropClass,
    ComponentPropertyID inPropID, ByteCount inPropValueSize, ConstComponentValuePtr inPropValueAddress);

#ifdef __cplusplus
}
#endif
