/*
 * Wraps one ExtAudioFile handle and turns a failing status into a CAXException through check. Open
 * or CreateNew must come first, then the client format, then Read or Write with buffers in that
 * format; Close ends the sequence and reports its status. The client format and layout fields
 * change only after the platform has accepted the new value.
 */
#include "CAAudioFile.h"

#include "CAXException.h"

namespace
{
void check(OSStatus status, const char* operation)
{
    if (status != noErr)
        throw CAXException(operation, status);
}
} // namespace

CAAudioFile::~CAAudioFile()
{
    // A destructor must not throw, so the dispose status is dropped here; call Close to learn
    // whether finishing the file failed.
    if (mExtAF)
        ExtAudioFileDispose(mExtAF);
}

void CAAudioFile::Open(const char* path)
{
    FSRef file;
    check(FSPathMakeRef(reinterpret_cast<const UInt8*>(path), &file, nullptr), "locate audio file");
    Open(file);
}

void CAAudioFile::Open(const FSRef& file)
{
    // Opened into a local first, so that a failure throws with mExtAF still holding the earlier
    // handle.
    ExtAudioFileRef opened = nullptr;
    check(ExtAudioFileOpen(&file, &opened), "ExtAudioFileOpen failed");
    // A slot is reused only after a skipped input was closed; never leak what it held.
    if (mExtAF)
        ExtAudioFileDispose(mExtAF);
    mExtAF = opened;
}

void CAAudioFile::CreateNew(const FSRef& parentDir, CFStringRef name, AudioFileTypeID fileType,
    const AudioStreamBasicDescription& dataFormat, const AudioChannelLayout* layout)
{
    ExtAudioFileRef created = nullptr;
    check(ExtAudioFileCreateNew(&parentDir, name, fileType, &dataFormat, layout, &created),
        "ExtAudioFileCreateNew failed");
    if (mExtAF)
        ExtAudioFileDispose(mExtAF);
    mExtAF = created;
    mFileDataFormat = CAStreamBasicDescription(dataFormat);
}

const CAStreamBasicDescription& CAAudioFile::GetFileDataFormat()
{
    UInt32 size = sizeof(AudioStreamBasicDescription);
    // The call fills the member in place, so a reference returned earlier sees the new values too.
    check(ExtAudioFileGetProperty(mExtAF, kExtAudioFileProperty_FileDataFormat, &size,
              static_cast<AudioStreamBasicDescription*>(&mFileDataFormat)),
        "Couldn't get file's data format");
    return mFileDataFormat;
}

void CAAudioFile::SetClientFormat(const CAStreamBasicDescription& format, const CAAudioChannelLayout* layout)
{
    check(ExtAudioFileSetProperty(mExtAF, kExtAudioFileProperty_ClientDataFormat,
              sizeof(AudioStreamBasicDescription), static_cast<const AudioStreamBasicDescription*>(&format)),
        "Couldn't set client format");
    mClientDataFormat = format;
    if (layout)
        SetClientChannelLayout(*layout);
}

void CAAudioFile::SetClientChannelLayout(const CAAudioChannelLayout& layout)
{
    check(ExtAudioFileSetProperty(
              mExtAF, kExtAudioFileProperty_ClientChannelLayout, layout.Size(), layout.Layout()),
        "Couldn't set client channel layout");
    mClientChannelLayout = layout;
}

void CAAudioFile::Read(UInt32& ioFrames, AudioBufferList* ioData)
{
    check(ExtAudioFileRead(mExtAF, &ioFrames, ioData), "Couldn't read audio file");
}

void CAAudioFile::Write(UInt32 frames, const AudioBufferList* data)
{
    check(ExtAudioFileWrite(mExtAF, frames, data), "Couldn't write audio file");
}

void CAAudioFile::Close()
{
    if (!mExtAF)
        return;
    const OSStatus status = ExtAudioFileDispose(mExtAF);
    // Cleared before the status is checked: when check throws, the destructor then finds null and
    // does not dispose of the same handle twice.
    mExtAF = nullptr;
    check(status, "ExtAudioFileClose failed");
}
