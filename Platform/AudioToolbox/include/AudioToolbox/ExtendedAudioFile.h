#pragma once
// ExtAudioFile: an audio file read and written in a linear-PCM client format of the caller's
// choice. Reading decodes the file's data (linear PCM, u-law, A-law and IMA4 through the
// AudioFile service; AAC, MP3 and ALAC in CAF, MPEG-4 and MP3 files through FFmpeg) and
// converts it with an AudioConverter. Writing accepts linear-PCM files at the client's rate.
// Frame positions (seek, tell, length) count frames of the file's own sample rate.
// An ExtAudioFileRef is used by one thread at a time.

#include <AudioToolbox/AudioConverter.h>
#include <AudioToolbox/AudioFile.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueExtAudioFile* ExtAudioFileRef;
typedef UInt32 ExtAudioFilePropertyID;

enum {
    kExtAudioFileProperty_FileDataFormat = 'ffmt', // AudioStreamBasicDescription
    kExtAudioFileProperty_FileChannelLayout = 'fclo', // AudioChannelLayout; settable while writing
    kExtAudioFileProperty_ClientDataFormat = 'cfmt', // AudioStreamBasicDescription, linear PCM; settable
    kExtAudioFileProperty_ClientChannelLayout = 'cclo', // AudioChannelLayout; settable
    kExtAudioFileProperty_AudioConverter = 'acnv', // AudioConverterRef, owned by the ExtAudioFile
    kExtAudioFileProperty_AudioFile = 'afil', // AudioFileID, owned by the ExtAudioFile unless wrapped
    kExtAudioFileProperty_FileMaxPacketSize = 'fmps', // UInt32
    kExtAudioFileProperty_ClientMaxPacketSize = 'cmps', // UInt32
    kExtAudioFileProperty_FileLengthFrames = '#frm' // SInt64
};

enum {
    kExtAudioFileError_InvalidProperty = -66561,
    kExtAudioFileError_InvalidPropertySize = -66562,
    kExtAudioFileError_NonPCMClientFormat = -66563,
    kExtAudioFileError_InvalidChannelMap = -66564,
    kExtAudioFileError_InvalidOperationOrder = -66565,
    kExtAudioFileError_InvalidDataFormat = -66566,
    kExtAudioFileError_MaxPacketSizeUnknown = -66567,
    kExtAudioFileError_InvalidSeek = -66568,
    kExtAudioFileError_AsyncWriteTooLarge = -66569,
    kExtAudioFileError_AsyncWriteBufferOverflow = -66570
};

// Opens for reading. Files the AudioFile service does not open (MPEG-4, MP3) are read through
// FFmpeg; their kExtAudioFileProperty_AudioFile answers kExtAudioFileError_InvalidProperty.
OSStatus ExtAudioFileOpenURL(CFURLRef inURL, ExtAudioFileRef* outExtAudioFile);
#if __has_include(<CoreServices/FileRefs.h>)
OSStatus ExtAudioFileOpen(const FSRef* inFSRef, ExtAudioFileRef* outExtAudioFile);
#endif
// Reads or writes an AudioFileID that stays the caller's: disposing leaves it open. Writing
// starts at the end of the file's audio. Variable-rate compressed data cannot be read this way.
OSStatus ExtAudioFileWrapAudioFileID(
    AudioFileID inFileID, Boolean inForWriting, ExtAudioFileRef* outExtAudioFile);
// Creates a linear-PCM file for writing; inFlags are AudioFileFlags. inChannelLayout may be NULL.
OSStatus ExtAudioFileCreateWithURL(CFURLRef inURL, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inStreamDesc, const AudioChannelLayout* inChannelLayout,
    UInt32 inFlags, ExtAudioFileRef* outExtAudioFile);
#if __has_include(<CoreServices/FileRefs.h>)
// Creates a linear-PCM file named inFileName (a name, not a path) in the folder inParentDir,
// replacing the content of a file of that name. inChannelLayout may be NULL.
OSStatus ExtAudioFileCreateNew(const FSRef* inParentDir, CFStringRef inFileName, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inStreamDesc, const AudioChannelLayout* inChannelLayout,
    ExtAudioFileRef* outExtAudioFile);
#endif
// Closes a file this ExtAudioFile opened or created (writing what is pending) and frees it.
OSStatus ExtAudioFileDispose(ExtAudioFileRef inExtAudioFile);

// Reads up to *ioNumberFrames client frames; on return the count read, 0 at the end of the file.
// Each buffer's mDataByteSize becomes the bytes delivered.
OSStatus ExtAudioFileRead(ExtAudioFileRef inExtAudioFile, UInt32* ioNumberFrames, AudioBufferList* ioData);
OSStatus ExtAudioFileWrite(
    ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames, const AudioBufferList* ioData);
// Positions are frames of the file's sample rate. Reading: the next read starts at that frame
// exactly. Writing: a frame at most the current length.
OSStatus ExtAudioFileSeek(ExtAudioFileRef inExtAudioFile, SInt64 inFrameOffset);
OSStatus ExtAudioFileTell(ExtAudioFileRef inExtAudioFile, SInt64* outFrameOffset);

OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
    UInt32* outSize, Boolean* outWritable);
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
    UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
    UInt32 inPropertyDataSize, const void* inPropertyData);

#ifdef __cplusplus
}
#endif
