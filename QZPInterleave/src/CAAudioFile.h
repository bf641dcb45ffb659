#pragma once
// An ExtAudioFile with its file and client formats and layouts. Every failing call throws
// CAXException with the operation's text and the platform status. One thread at a time.

#include "CAAudioChannelLayout.h"
#include "CAStreamBasicDescription.h"

#include <AudioToolbox/ExtendedAudioFile.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/FileRefs.h>

class CAAudioFile
{
public:
    CAAudioFile() = default;
    virtual ~CAAudioFile();
    CAAudioFile(const CAAudioFile&) = delete;
    CAAudioFile& operator=(const CAAudioFile&) = delete;

    // Opens for reading; "locate audio file" when the path names no file.
    void Open(const char* path);
    void Open(const FSRef& file);
    // Creates name in parentDir, replacing a file of that name; layout may be null.
    void CreateNew(const FSRef& parentDir, CFStringRef name, AudioFileTypeID fileType,
        const AudioStreamBasicDescription& dataFormat, const AudioChannelLayout* layout);
    const CAStreamBasicDescription& GetFileDataFormat();
    void SetClientFormat(
        const CAStreamBasicDescription& format, const CAAudioChannelLayout* layout = nullptr);
    void SetClientChannelLayout(const CAAudioChannelLayout& layout);
    // ioFrames: frames asked for in, frames delivered out (0 at the end).
    void Read(UInt32& ioFrames, AudioBufferList* ioData);
    void Write(UInt32 frames, const AudioBufferList* data);
    void Close();
    bool IsOpen() const { return mExtAF != nullptr; }

private:
    ExtAudioFileRef mExtAF = nullptr;
    CAStreamBasicDescription mFileDataFormat;
    CAAudioChannelLayout mFileChannelLayout;
    CAStreamBasicDescription mClientDataFormat;
    CAAudioChannelLayout mClientChannelLayout;
};
