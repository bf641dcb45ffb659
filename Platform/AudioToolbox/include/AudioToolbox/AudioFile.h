#pragma once
// The AudioFile service: AIFF, AIFC, WAVE, CAF and NeXT/Sun files, their audio packets, their
// properties and their top-level chunks as user data. Path names are UTF-8.
// An AudioFileID is used by one thread at a time. Changes to a file opened for writing are
// written when it is closed, through a temporary file beside it that replaces it; a created file
// is written in place.

#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#if __has_include(<CoreServices/FileRefs.h>)
#include <CoreServices/FileRefs.h>
#endif
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueAudioFileID* AudioFileID;
typedef UInt32 AudioFileTypeID;
typedef UInt32 AudioFilePropertyID;

enum {
    kAudioFileAIFFType = 'AIFF',
    kAudioFileAIFCType = 'AIFC',
    kAudioFileWAVEType = 'WAVE',
    kAudioFileCAFType = 'caff',
    kAudioFileNextType = 'NeXT',
    kAudioFileSoundDesigner2Type = 'Sd2f' // unsupported: no resource forks here
};

typedef SInt8 AudioFilePermissions;
enum {
    kAudioFileReadPermission = 0x01,
    kAudioFileWritePermission = 0x02,
    kAudioFileReadWritePermission = 0x03
};

typedef UInt32 AudioFileFlags;
enum {
    kAudioFileFlags_EraseFile = 1, // create: replace an existing file, kept whole until close
    kAudioFileFlags_DontPageAlignAudioData = 2 // create: reserve no filler space before the audio
};

enum {
    kAudioFileUnspecifiedError = 'wht?',
    kAudioFileUnsupportedFileTypeError = 'typ?',
    kAudioFileUnsupportedDataFormatError = 'fmt?',
    kAudioFileUnsupportedPropertyError = 'pty?',
    kAudioFileBadPropertySizeError = '!siz',
    kAudioFilePermissionsError = 'prm?',
    kAudioFileNotOptimizedError = 'optm',
    kAudioFileInvalidChunkError = 'chk?',
    kAudioFileDoesNotAllow64BitDataSizeError = 'off8',
    kAudioFileInvalidPacketOffsetError = 'pck?',
    kAudioFileInvalidFileError = 'dta?',
    kAudioFileOperationNotSupportedError = 0x6F703F3F, // 'op??'
    kAudioFileNotOpenError = -38,
    kAudioFileEndOfFileError = -39,
    kAudioFilePositionError = -40,
    kAudioFileFileNotFoundError = -43
};

enum {
    kAudioFilePropertyFileFormat = 'ffmt', // AudioFileTypeID
    kAudioFilePropertyDataFormat = 'dfmt', // AudioStreamBasicDescription
    kAudioFilePropertyChannelLayout = 'cmap', // AudioChannelLayout, settable
    kAudioFilePropertyPacketTableInfo = 'pnfo', // AudioFilePacketTableInfo, files with a packet table
    kAudioFilePropertyAudioDataPacketCount = 'pcnt', // UInt64; settable to fewer packets (trims)
    kAudioFilePropertyAudioDataByteCount = 'bcnt', // UInt64
    kAudioFilePropertyDataOffset = 'doff', // SInt64, byte offset of the audio in the file
    kAudioFilePropertyMaximumPacketSize = 'psze', // UInt32
    // The codec's set-up bytes that the packets need (CAF 'kuki'); 'pty?' when the file has none.
    // Settable on a CAF file being created, before its packets.
    kAudioFilePropertyMagicCookieData = 'mgic',
    kAudioFilePropertyInfoDictionary
    = 'info', // CFDictionaryRef of CFStrings, released by the caller; settable
    kAudioFilePropertyMarkerList = 'mkls', // AudioFileMarkerList; names released by the caller; settable
    kAudioFilePropertyChunkIDs = 'chid' // UInt32 array, each chunk ID once, in file order
};

// Info dictionary keys answered for AIFF, WAVE and CAF files.
#define kAFInfoDictionary_Title "title"
#define kAFInfoDictionary_Artist "artist"
#define kAFInfoDictionary_Copyright "copyright"
#define kAFInfoDictionary_Comments "comments"

typedef struct AudioFilePacketTableInfo {
    SInt64 mNumberValidFrames;
    SInt32 mPrimingFrames;
    SInt32 mRemainderFrames;
} AudioFilePacketTableInfo;

typedef struct AudioFile_SMPTE_Time {
    SInt8 mHours;
    UInt8 mMinutes;
    UInt8 mSeconds;
    UInt8 mFrames;
    UInt32 mSubFrameSampleOffset;
} AudioFile_SMPTE_Time;

typedef struct AudioFileMarker {
    Float64 mFramePosition;
    CFStringRef mName; // may be NULL
    SInt32 mMarkerID;
    AudioFile_SMPTE_Time mSMPTETime;
    UInt32 mType;
    UInt16 mReserved;
    UInt16 mChannel;
} AudioFileMarker;

// Variable length: mNumberMarkers markers follow in place of the one declared.
typedef struct AudioFileMarkerList {
    UInt32 mSMPTE_TimeType;
    UInt32 mNumberMarkers;
    AudioFileMarker mMarkers[1];
} AudioFileMarkerList;

#define NumBytesToNumAudioFileMarkers(inNumBytes)                                                            \
    ((inNumBytes) < offsetof(AudioFileMarkerList, mMarkers[0])                                               \
            ? 0                                                                                              \
            : ((inNumBytes)-offsetof(AudioFileMarkerList, mMarkers[0])) / sizeof(AudioFileMarker))
#define NumAudioFileMarkersToNumBytes(inNumMarkers)                                                          \
    (offsetof(AudioFileMarkerList, mMarkers) + (inNumMarkers) * sizeof(AudioFileMarker))

// Opening, creating, closing. inFlags of the create calls are AudioFileFlags.
#if __has_include(<CoreFoundation/CFURL.h>)
OSStatus AudioFileOpenURL(CFURLRef inFileRef, AudioFilePermissions inPermissions,
    AudioFileTypeID inFileTypeHint, AudioFileID* outAudioFile);
// Fails when the file exists unless inFlags holds kAudioFileFlags_EraseFile.
OSStatus AudioFileCreateWithURL(CFURLRef inFileRef, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, AudioFileID* outAudioFile);
// A new, empty file that replaces the one at the path (through a symbolic link, the file it
// names) when it is closed; until then, and after a failure, the old file stays whole.
OSStatus AudioFileInitializeWithURL(CFURLRef inFileRef, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, AudioFileID* outAudioFile);
#endif
#if __has_include(<CoreServices/FileRefs.h>)
OSStatus AudioFileOpen(
    const FSRef* inFileRef, SInt8 inPermissions, AudioFileTypeID inFileTypeHint, AudioFileID* outAudioFile);
// Creates inFileName (UTF-8 as it is; a name holding '/' is refused) in the folder inParentRef.
// Fails when the file exists unless inFlags holds kAudioFileFlags_EraseFile. outNewFileRef may be NULL.
OSStatus AudioFileCreate(const FSRef* inParentRef, CFStringRef inFileName, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, FSRef* outNewFileRef,
    AudioFileID* outAudioFile);
// A new, empty file that replaces the one at the path (through a symbolic link, the file it
// names) when it is closed; until then, and after a failure, the old file stays whole.
OSStatus AudioFileInitialize(const FSRef* inFileRef, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, AudioFileID* outAudioFile);
#endif
// Writes what is pending and releases the file, also when that write fails. A file opened for
// writing is saved through a new file that replaces it; AudioFileSaveStatus.h lists the statuses
// of a save that could not keep everything, or found the file changed behind its back.
OSStatus AudioFileClose(AudioFileID inAudioFile);

// Audio data. Reading past the end answers fewer bytes and kAudioFileEndOfFileError, or fewer
// packets and no error.
OSStatus AudioFileReadBytes(
    AudioFileID inAudioFile, Boolean inUseCache, SInt64 inStartingByte, UInt32* ioNumBytes, void* outBuffer);
OSStatus AudioFileReadPackets(AudioFileID inAudioFile, Boolean inUseCache, UInt32* outNumBytes,
    AudioStreamPacketDescription* outPacketDescriptions, SInt64 inStartingPacket, UInt32* ioNumPackets,
    void* outBuffer);
// Packets of a format without a constant size (mBytesPerPacket 0) each need a description of
// their place in inBuffer (and, where the frames per packet vary, their frames); they go into a
// CAF file being created, appended: inStartingPacket is the count written so far. Other packets
// need no descriptions.
OSStatus AudioFileWritePackets(AudioFileID inAudioFile, Boolean inUseCache, UInt32 inNumBytes,
    const AudioStreamPacketDescription* inPacketDescriptions, SInt64 inStartingPacket, UInt32* ioNumPackets,
    const void* inBuffer);

// Properties.
OSStatus AudioFileGetPropertyInfo(
    AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32* outDataSize, UInt32* isWritable);
OSStatus AudioFileGetProperty(
    AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32* ioDataSize, void* outPropertyData);
OSStatus AudioFileSetProperty(
    AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32 inDataSize, const void* inPropertyData);

// User data: the body of a top-level chunk, by chunk ID and index among the chunks with that ID.
// The service writes chunk headers and pad bytes. Setting at index < count replaces, at index ==
// count appends. Chunks that describe the audio (COMM, SSND, FVER, fmt, fact, data, desc, pakt,
// kuki) can be read but not written; filler chunks are never shown.
OSStatus AudioFileCountUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32* outNumberItems);
OSStatus AudioFileGetUserDataSize(
    AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex, UInt32* outUserDataSize);
// Copies at most *ioUserDataSize bytes; *ioUserDataSize becomes the count copied.
OSStatus AudioFileGetUserData(
    AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex, UInt32* ioUserDataSize, void* outUserData);
OSStatus AudioFileSetUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex,
    UInt32 inUserDataSize, const void* inUserData);
OSStatus AudioFileRemoveUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(AudioFilePacketTableInfo) == 16, "packet table info layout");
static_assert(sizeof(AudioFileMarker) == 40, "marker layout");
static_assert(offsetof(AudioFileMarkerList, mMarkers) == 8, "marker list header");
#endif
