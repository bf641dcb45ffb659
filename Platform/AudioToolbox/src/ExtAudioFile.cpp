// ExtAudioFile over the AudioFile service, the decoding sources and the AudioConverter.

#include <AudioToolbox/ExtendedAudioFile.h>

#include "AudioFilePath.h"
#include "ExtAudioFileSources.h"
#include "GuardedStatus.h"

#include <CoreAudio/PropertyCopy.h>

#if __has_include(<CoreServices/FileRefs.h>)
#include <CoreServices/FileRefs.h>
#endif

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using audiotoolbox::ExtAudioSource;

// Gives callers frame-based access to audio files in a PCM format they choose, with this struct
// carrying the state of one open file between calls. When reading, a source yields decoded frames,
// supplyInput hands them to the AudioConverter through scratch, and the converter produces client
// frames. When writing, client frames are converted into scratch and go to the AudioFile service
// as packets. Opening or creating settles the file format first; a later change of client format
// replaces the converter and, for reading, repositions the source. An object works in one
// direction, fixed when it is made.
struct OpaqueExtAudioFile {
    ~OpaqueExtAudioFile()
    {
        if (converter)
            AudioConverterDispose(converter);
        source.reset();
        if (file && ownsFile)
            AudioFileClose(file);
    }

    AudioFileID file = nullptr; // null for files only FFmpeg reads
    // Stays false for a wrapped AudioFileID, which its caller must still close; true once this
    // code has opened or created the file itself.
    bool ownsFile = false;
    // Decides which members count: source, seekFrame and clientFramesSinceSeek serve reading,
    // writeFrame serves writing.
    bool writing = false;
    std::string path; // empty when wrapped
    AudioStreamBasicDescription fileFormat {};
    AudioStreamBasicDescription clientFormat {};
    std::vector<std::uint8_t> clientLayout; // empty: the file's layout
    std::unique_ptr<ExtAudioSource> source; // reading only
    AudioConverterRef converter = nullptr; // made on first use
    // Interleaved frames on the file side of the converter: decoded input when reading, converted
    // output when writing. It is a member because the converter still reads from it after
    // supplyInput has returned.
    std::vector<std::uint8_t> scratch;
    // Reading position: the frame of the last seek plus the client frames read since.
    std::int64_t seekFrame = 0;
    // Counted at the client rate, unlike seekFrame, which is in file frames; readPosition brings
    // the two together.
    std::uint64_t clientFramesSinceSeek = 0;
    // Frame at which the next write starts. Files written here are linear PCM, so it also serves
    // as a packet index.
    std::int64_t writeFrame = 0;
};

namespace
{

// Above two channels no speaker order is assumed: the count goes into the low 16 bits of the
// Unknown tag, so six channels give 0xFFFF0006, and layoutChannelCount gets 6 back by masking.
UInt32 defaultLayoutTag(UInt32 channels)
{
    if (channels == 1)
        return kAudioChannelLayoutTag_Mono;
    if (channels == 2)
        return kAudioChannelLayoutTag_Stereo;
    return kAudioChannelLayoutTag_Unknown | channels;
}

// Builds a layout header with no channel descriptions. The tag is the first field of
// AudioChannelLayout, so copying it to the start is enough, and the zeroed rest means no bitmap
// and no descriptions.
std::vector<std::uint8_t> tagLayout(UInt32 tag)
{
    std::vector<std::uint8_t> bytes(AudioChannelLayoutByteSize(0), 0);
    std::memcpy(bytes.data(), &tag, sizeof tag);
    return bytes;
}

// The file's layout as stored, else the plain one of its channel count.
std::vector<std::uint8_t> fileLayout(const OpaqueExtAudioFile& x)
{
    if (x.file) {
        UInt32 size = 0, writable = 0;
        if (AudioFileGetPropertyInfo(x.file, kAudioFilePropertyChannelLayout, &size, &writable) == noErr
            && size >= AudioChannelLayoutByteSize(0)) {
            std::vector<std::uint8_t> bytes(size);
            if (AudioFileGetProperty(x.file, kAudioFilePropertyChannelLayout, &size, bytes.data()) == noErr) {
                // The second call may report fewer bytes than were announced, so the vector is cut
                // to what was delivered.
                bytes.resize(size);
                return bytes;
            }
        }
    }
    return tagLayout(defaultLayoutTag(x.fileFormat.mChannelsPerFrame));
}

// A layout set by the client wins. Without one, the file's layout is used only while the channel
// counts agree; a stereo client of a six-channel file gets the plain stereo tag instead.
std::vector<std::uint8_t> clientLayout(const OpaqueExtAudioFile& x)
{
    if (!x.clientLayout.empty())
        return x.clientLayout;
    if (x.clientFormat.mChannelsPerFrame == x.fileFormat.mChannelsPerFrame)
        return fileLayout(x);
    return tagLayout(defaultLayoutTag(x.clientFormat.mChannelsPerFrame));
}

// Channels an AudioChannelLayout describes; 0 when it cannot tell.
UInt32 layoutChannelCount(const void* data, UInt32 size)
{
    if (size < AudioChannelLayoutByteSize(0))
        return 0;
    AudioChannelLayout head;
    // Only the header is copied, since sizeof AudioChannelLayout includes one description that a
    // shorter, valid layout does not have. Copying also avoids relying on the alignment of the
    // caller's bytes.
    std::memcpy(&head, data, AudioChannelLayoutByteSize(0));
    if (head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions) {
        // The header's own description count is believed only if the given bytes are enough to
        // hold that many.
        if (size < AudioChannelLayoutByteSize(head.mNumberChannelDescriptions))
            return 0;
        return head.mNumberChannelDescriptions;
    }
    // Each set bit names one speaker, so a bitmap of 0x3 counts as two channels.
    if (head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap)
        return static_cast<UInt32>(__builtin_popcount(head.mChannelBitmap));
    return head.mChannelLayoutTag & 0xFFFF;
}

// Result is in file frames. With a seek to 1000, a 44100 Hz file and a 48000 Hz client, 480 client
// frames read make 480 * 44100 / 48000 = 441, so the position is 1441. Equal rates skip the
// floating-point step and stay exact, and a client rate of zero or less never reaches the
// division.
std::int64_t readPosition(const OpaqueExtAudioFile& x)
{
    const double fileRate = x.fileFormat.mSampleRate, clientRate = x.clientFormat.mSampleRate;
    if (fileRate == clientRate || clientRate <= 0)
        return x.seekFrame + static_cast<std::int64_t>(x.clientFramesSinceSeek);
    return x.seekFrame + std::llround(double(x.clientFramesSinceSeek) * fileRate / clientRate);
}

// Takes the client format as a parameter and leaves x unchanged, so a new format can be tried
// while the current converter is still in place. The direction follows x.writing: client to file
// for writing, decoded to client for reading, where the source must already exist.
OSStatus makeConverter(
    OpaqueExtAudioFile& x, const AudioStreamBasicDescription& client, AudioConverterRef& out)
{
    if (x.writing) {
        // Written audio is not rate-converted: the tail of a resampler has no call to flush it.
        if (client.mSampleRate != x.fileFormat.mSampleRate)
            return kExtAudioFileError_InvalidDataFormat;
        return AudioConverterNew(&client, &x.fileFormat, &out);
    }
    return AudioConverterNew(&x.source->decodedFormat(), &client, &out);
}

// Keeps an existing converter. The reading setups call this at once, while a file opened for
// writing gets its converter at the first write, when the converter property is read, or when a
// client format is set.
OSStatus ensureConverter(OpaqueExtAudioFile& x)
{
    if (x.converter)
        return noErr;
    return makeConverter(x, x.clientFormat, x.converter);
}

// Input callback that AudioConverterFillComplexBuffer calls during ExtAudioFileRead, with the file
// object as user data. The decoded audio is handled as one frame per packet, so the packets asked
// for are the frames to read. Returning noErr with zero packets tells the converter that the input
// has ended.
OSStatus supplyInput(
    AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData, AudioStreamPacketDescription**, void* user)
{
    auto& x = *static_cast<OpaqueExtAudioFile*>(user);
    const AudioStreamBasicDescription& d = x.source->decodedFormat();
    std::uint32_t frames = *ioPackets;
    try {
        // With 4 bytes per decoded frame, a request for 512 packets needs 2048 bytes. An
        // allocation failure is turned into a status here so that no exception passes through the
        // converter that called this function.
        x.scratch.resize(std::size_t(frames) * d.mBytesPerFrame);
    } catch (const std::bad_alloc&) {
        *ioPackets = 0;
        return memFullErr;
    }
    const OSStatus status = x.source->read(frames, x.scratch.data());
    *ioPackets = status == noErr ? frames : 0;
    ioData->mNumberBuffers = 1;
    ioData->mBuffers[0].mNumberChannels = d.mChannelsPerFrame;
    // The size follows the frames obtained, not those asked for, so a short read near the end does
    // not offer leftover bytes of scratch as audio.
    ioData->mBuffers[0].mDataByteSize = *ioPackets * d.mBytesPerFrame;
    ioData->mBuffers[0].mData = x.scratch.data();
    return status;
}

// Sets up reading of an open AudioFileID; the path, when known, lets FFmpeg read what the
// service's packets cannot give.
OSStatus setUpReading(OpaqueExtAudioFile& x)
{
    UInt32 size = sizeof x.fileFormat;
    if (const OSStatus s = AudioFileGetProperty(x.file, kAudioFilePropertyDataFormat, &size, &x.fileFormat);
        s != noErr)
        return s;
    OSStatus status;
    // The order is from direct to indirect: PCM and formats the packet decoder handles are read
    // through the open file, and the stream decoder, which needs a path, comes last. A wrapped
    // file has no path, so a format that only the stream decoder could read is refused.
    if (x.fileFormat.mFormatID == kAudioFormatLinearPCM) {
        status = audiotoolbox::makePcmSource(x.file, x.fileFormat, x.source);
    } else if (audiotoolbox::packetDecoderHandles(x.fileFormat)) {
        status = audiotoolbox::makePacketDecoderSource(x.file, x.fileFormat, x.source);
    } else if (!x.path.empty()) {
        AudioFilePacketTableInfo table {};
        size = sizeof table;
        // Remains -1 when the file has no packet table or the table gives no positive count of
        // valid frames.
        std::int64_t validFrames = -1;
        if (AudioFileGetProperty(x.file, kAudioFilePropertyPacketTableInfo, &size, &table) == noErr
            && table.mNumberValidFrames > 0)
            validFrames = table.mNumberValidFrames;
        // Receives the decoder's idea of the format and is then dropped; fileFormat keeps what the
        // service reported.
        AudioStreamBasicDescription decoderFormat {};
        status = audiotoolbox::makeStreamDecoderSource(x.path, validFrames, decoderFormat, x.source);
    } else {
        status = kExtAudioFileError_InvalidDataFormat;
    }
    if (status != noErr)
        return status;
    // Until the client sets a format, a PCM file is delivered in its own stored format, and other
    // files in the format their source decodes to.
    x.clientFormat
        = x.fileFormat.mFormatID == kAudioFormatLinearPCM ? x.fileFormat : x.source->decodedFormat();
    // A format the converter cannot take is refused now, not at every read.
    return ensureConverter(x);
}

// Takes ownership so that failure needs no cleanup at the call sites: on an error x is destroyed
// on return, closing a file it owns, and *out keeps the null the caller put there. On success the
// object passes to the client, who frees it with ExtAudioFileDispose.
OSStatus finish(std::unique_ptr<OpaqueExtAudioFile> x, OSStatus status, ExtAudioFileRef* out)
{
    if (status != noErr)
        return status;
    *out = x.release();
    return noErr;
}

OSStatus openPathUnguarded(const std::string& path, ExtAudioFileRef* out)
{
    if (!out)
        return paramErr;
    *out = nullptr;
    auto x = std::unique_ptr<OpaqueExtAudioFile>(new (std::nothrow) OpaqueExtAudioFile);
    if (!x)
        return memFullErr;
    // Must be set before setUpReading, which looks at the path to decide whether the stream
    // decoder can be used.
    x->path = path;
    AudioFileID file = nullptr;
    const OSStatus status = audiotoolbox::audioFileOpenPath(path.c_str(), kAudioFileReadPermission, 0, &file);
    if (status == noErr) {
        x->file = file;
        x->ownsFile = true;
        // Kept as a separate statement: inside the call to finish, x could be moved from before *x
        // was evaluated.
        const OSStatus setUp = setUpReading(*x);
        return finish(std::move(x), setUp, out);
    }
    // Only an unrecognised or unparsable container leads to the second attempt; other failures to
    // open are reported as they are.
    if (status != kAudioFileUnsupportedFileTypeError && status != kAudioFileInvalidFileError)
        return status;
    // A container the service does not know (MPEG-4, MP3): FFmpeg alone reads it.
    if (audiotoolbox::makeStreamDecoderSource(path, -1, x->fileFormat, x->source) != noErr)
        return status;
    x->clientFormat = x->source->decodedFormat();
    const OSStatus converter = ensureConverter(*x);
    return finish(std::move(x), converter, out);
}

using audiotoolbox::guarded;

OSStatus openPath(const std::string& path, ExtAudioFileRef* out)
{
    return guarded([&] { return openPathUnguarded(path, out); });
}

bool pathOfURL(CFURLRef url, std::string& path)
{
    if (!url)
        return false;
    std::vector<UInt8> buffer(4096, 0);
    // Passing true resolves a relative URL against its base. The call fails, and so does the open,
    // when the path does not fit the buffer.
    if (!CFURLGetFileSystemRepresentation(url, true, buffer.data(), static_cast<CFIndex>(buffer.size())))
        return false;
    path = reinterpret_cast<const char*>(buffer.data());
    return true;
}

template <class T> OSStatus copyOut(const T& value, UInt32* ioSize, void* out)
{
    return copyPropertyOut(value, ioSize, out, kExtAudioFileError_InvalidPropertySize);
}

// Answers size and writability without copying a value. It must accept the same properties as
// ExtAudioFileGetProperty and agree with it on sizes, so a new property has to be added to both.
OSStatus propertySize(OpaqueExtAudioFile& x, ExtAudioFilePropertyID id, UInt32& size, bool& writable)
{
    writable = false;
    switch (id) {
    case kExtAudioFileProperty_FileDataFormat:
        size = sizeof(AudioStreamBasicDescription);
        return noErr;
    case kExtAudioFileProperty_ClientDataFormat:
        size = sizeof(AudioStreamBasicDescription);
        writable = true;
        return noErr;
    case kExtAudioFileProperty_FileChannelLayout:
        // Layouts vary in length, so the layout is built just to measure it, by the same function
        // that later supplies the value.
        size = static_cast<UInt32>(fileLayout(x).size());
        writable = x.writing;
        return noErr;
    case kExtAudioFileProperty_ClientChannelLayout:
        size = static_cast<UInt32>(clientLayout(x).size());
        writable = true;
        return noErr;
    case kExtAudioFileProperty_AudioConverter:
        size = sizeof(AudioConverterRef);
        return noErr;
    case kExtAudioFileProperty_AudioFile:
        // Files read by FFmpeg alone have no AudioFileID, so for them this property does not
        // exist.
        if (!x.file)
            return kExtAudioFileError_InvalidProperty;
        size = sizeof(AudioFileID);
        return noErr;
    case kExtAudioFileProperty_FileMaxPacketSize:
    case kExtAudioFileProperty_ClientMaxPacketSize:
        size = sizeof(UInt32);
        return noErr;
    case kExtAudioFileProperty_FileLengthFrames:
        size = sizeof(SInt64);
        return noErr;
    default:
        return kExtAudioFileError_InvalidProperty;
    }
}

} // namespace

extern "C" {

OSStatus ExtAudioFileOpenURL(CFURLRef inURL, ExtAudioFileRef* outExtAudioFile)
{
    std::string path;
    if (!outExtAudioFile || !pathOfURL(inURL, path))
        return paramErr;
    return openPath(path, outExtAudioFile);
}

#if __has_include(<CoreServices/FileRefs.h>)
OSStatus ExtAudioFileOpen(const FSRef* inFSRef, ExtAudioFileRef* outExtAudioFile)
{
    if (!inFSRef || !outExtAudioFile)
        return paramErr;
    std::vector<UInt8> buffer(4096, 0);
    if (const OSStatus s = FSRefMakePath(inFSRef, buffer.data(), static_cast<UInt32>(buffer.size()));
        s != noErr)
        return s;
    return openPath(reinterpret_cast<const char*>(buffer.data()), outExtAudioFile);
}
#endif

// Leaves ownsFile false, so disposing of the wrapper does not close the caller's file.
OSStatus ExtAudioFileWrapAudioFileID(
    AudioFileID inFileID, Boolean inForWriting, ExtAudioFileRef* outExtAudioFile)
{
    if (!inFileID || !outExtAudioFile)
        return paramErr;
    *outExtAudioFile = nullptr;
    auto x = std::unique_ptr<OpaqueExtAudioFile>(new (std::nothrow) OpaqueExtAudioFile);
    if (!x)
        return memFullErr;
    x->file = inFileID;
    if (!inForWriting) {
        const OSStatus setUp = setUpReading(*x);
        return finish(std::move(x), setUp, outExtAudioFile);
    }
    x->writing = true;
    UInt32 size = sizeof x->fileFormat;
    if (const OSStatus s
        = AudioFileGetProperty(inFileID, kAudioFilePropertyDataFormat, &size, &x->fileFormat);
        s != noErr)
        return s;
    // Writing relies on one frame being one packet, which holds for linear PCM: frame counts are
    // passed to the service as packet counts.
    if (x->fileFormat.mFormatID != kAudioFormatLinearPCM)
        return kExtAudioFileError_InvalidDataFormat;
    x->clientFormat = x->fileFormat;
    UInt64 packets = 0;
    size = sizeof packets;
    if (const OSStatus s
        = AudioFileGetProperty(inFileID, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
        s != noErr)
        return s;
    // Writing continues after the existing audio: a file that already holds 1000 packets gets its
    // next frame at 1000.
    x->writeFrame = static_cast<std::int64_t>(packets);
    return finish(std::move(x), noErr, outExtAudioFile);
}

namespace
{
// Shared by both creating calls, which check the pointers and clear the output first. Format and
// layout are checked before the file is created, so a refused request does not erase an existing
// file.
OSStatus createPath(const std::string& path, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inStreamDesc, const AudioChannelLayout* inChannelLayout,
    UInt32 inFlags, ExtAudioFileRef* outExtAudioFile)
{
    if (inStreamDesc->mFormatID != kAudioFormatLinearPCM)
        return kExtAudioFileError_InvalidDataFormat;
    if (inChannelLayout
        && layoutChannelCount(
               inChannelLayout, AudioChannelLayoutByteSize(inChannelLayout->mNumberChannelDescriptions))
            != inStreamDesc->mChannelsPerFrame)
        return kExtAudioFileError_InvalidChannelMap;
    auto x = std::unique_ptr<OpaqueExtAudioFile>(new (std::nothrow) OpaqueExtAudioFile);
    if (!x)
        return memFullErr;
    AudioFileID file = nullptr;
    if (const OSStatus s = audiotoolbox::audioFileCreatePath(path.c_str(), inFileType, inStreamDesc, inFlags,
            (inFlags & kAudioFileFlags_EraseFile) != 0, &file);
        s != noErr)
        return s;
    x->file = file;
    x->ownsFile = true;
    x->writing = true;
    x->path = path;
    UInt32 size = sizeof x->fileFormat;
    // The format is read back from the service, since the conversion must target what the file
    // really holds rather than what was asked for.
    if (const OSStatus s = AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &x->fileFormat);
        s != noErr)
        return s;
    x->clientFormat = x->fileFormat;
    if (inChannelLayout) {
        const UInt32 layoutSize = AudioChannelLayoutByteSize(inChannelLayout->mNumberChannelDescriptions);
        if (const OSStatus s
            = AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, layoutSize, inChannelLayout);
            s != noErr)
            return s;
    }
    return finish(std::move(x), noErr, outExtAudioFile);
}
} // namespace

OSStatus ExtAudioFileCreateWithURL(CFURLRef inURL, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inStreamDesc, const AudioChannelLayout* inChannelLayout,
    UInt32 inFlags, ExtAudioFileRef* outExtAudioFile)
{
    std::string path;
    if (!inStreamDesc || !outExtAudioFile || !pathOfURL(inURL, path))
        return paramErr;
    *outExtAudioFile = nullptr;
    return createPath(path, inFileType, inStreamDesc, inChannelLayout, inFlags, outExtAudioFile);
}

#if __has_include(<CoreServices/FileRefs.h>)
OSStatus ExtAudioFileCreateNew(const FSRef* inParentDir, CFStringRef inFileName, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inStreamDesc, const AudioChannelLayout* inChannelLayout,
    ExtAudioFileRef* outExtAudioFile)
{
    if (!inParentDir || !inFileName || !inStreamDesc || !outExtAudioFile)
        return paramErr;
    *outExtAudioFile = nullptr;
    std::string name;
    if (!audiotoolbox::utf8FromString(inFileName, name))
        return paramErr;
    // The name is a name, never a path.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return paramErr;
    const std::string path = std::string(reinterpret_cast<const char*>(inParentDir->path)) + "/" + name;
    // This call has no flags parameter, so it passes EraseFile itself: an existing file of that
    // name is replaced.
    return createPath(
        path, inFileType, inStreamDesc, inChannelLayout, kAudioFileFlags_EraseFile, outExtAudioFile);
}
#endif

OSStatus ExtAudioFileDispose(ExtAudioFileRef inExtAudioFile)
{
    if (!inExtAudioFile)
        return paramErr;
    OSStatus status = noErr;
    if (inExtAudioFile->file && inExtAudioFile->ownsFile) {
        // Closed here rather than left to the destructor so that the status of the close can reach
        // the caller. Clearing the handle then keeps the destructor from closing it a second time.
        status = AudioFileClose(inExtAudioFile->file);
        inExtAudioFile->file = nullptr;
    }
    delete inExtAudioFile;
    return status;
}

// On return, ioNumberFrames holds the frames delivered, which may be fewer than asked for; zero
// with noErr means the end of the audio.
OSStatus ExtAudioFileRead(ExtAudioFileRef inExtAudioFile, UInt32* ioNumberFrames, AudioBufferList* ioData)
{
    if (!inExtAudioFile || !ioNumberFrames || !ioData)
        return paramErr;
    OpaqueExtAudioFile& x = *inExtAudioFile;
    // Objects made for writing have no source, so reading from them ends here.
    if (!x.source)
        return kExtAudioFileError_InvalidOperationOrder;
    if (const OSStatus s = ensureConverter(x); s != noErr)
        return s;
    UInt32 frames = *ioNumberFrames;
    OSStatus status = noErr;
    if (frames > 0) {
        status = AudioConverterFillComplexBuffer(x.converter, supplyInput, &x, &frames, ioData, nullptr);
    } else {
        // A request for no frames skips the converter but still empties the buffers, so their old
        // sizes are not taken for audio.
        for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b)
            ioData->mBuffers[b].mDataByteSize = 0;
    }
    // Counts frames handed to the client, not frames taken from the source, because the converter
    // may have read ahead. Frames delivered before an error count as well.
    x.clientFramesSinceSeek += frames;
    *ioNumberFrames = frames;
    return status;
}

OSStatus ExtAudioFileWrite(
    ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames, const AudioBufferList* ioData)
{
    if (!inExtAudioFile || (!ioData && inNumberFrames > 0))
        return paramErr;
    OpaqueExtAudioFile& x = *inExtAudioFile;
    if (!x.writing)
        return kExtAudioFileError_InvalidOperationOrder;
    if (inNumberFrames == 0)
        return noErr;
    if (const OSStatus s = ensureConverter(x); s != noErr)
        return s;
    const UInt32 bytesPerFrame = x.fileFormat.mBytesPerFrame;
    try {
        x.scratch.resize(std::size_t(inNumberFrames) * bytesPerFrame);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    // One interleaved buffer in the file's format. The rates are equal, so frames in equal frames
    // out: 100 frames of 16-bit stereo give 100 * 4 = 400 bytes.
    AudioBufferList out { 1,
        { { x.fileFormat.mChannelsPerFrame, inNumberFrames * bytesPerFrame, x.scratch.data() } } };
    if (const OSStatus s = AudioConverterConvertComplexBuffer(x.converter, inNumberFrames, ioData, &out);
        s != noErr)
        return s;
    // In: the packets to write; out: the packets written. The position moves by the second number,
    // and not at all if the write fails.
    UInt32 packets = inNumberFrames;
    const OSStatus status = AudioFileWritePackets(
        x.file, false, inNumberFrames * bytesPerFrame, nullptr, x.writeFrame, &packets, x.scratch.data());
    if (status == noErr)
        x.writeFrame += packets;
    return status;
}

// The offset is in file frames whatever the client rate is.
OSStatus ExtAudioFileSeek(ExtAudioFileRef inExtAudioFile, SInt64 inFrameOffset)
{
    if (!inExtAudioFile)
        return paramErr;
    OpaqueExtAudioFile& x = *inExtAudioFile;
    if (inFrameOffset < 0)
        return kExtAudioFileError_InvalidSeek;
    if (x.writing) {
        UInt64 packets = 0;
        UInt32 size = sizeof packets;
        if (const OSStatus s
            = AudioFileGetProperty(x.file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
            s != noErr)
            return s;
        // An offset equal to the packet count is allowed and means appending; anything beyond it
        // would leave a gap. With 1000 packets, 1000 passes and 1001 is refused.
        if (static_cast<UInt64>(inFrameOffset) > packets)
            return kExtAudioFileError_InvalidSeek;
        x.writeFrame = inFrameOffset;
        return noErr;
    }
    // The source moves first, so if it refuses the offset, the converter and the recorded position
    // stay as they were. Reading objects are handed out only once they have a source, so it is not
    // null here.
    if (const OSStatus s = x.source->seek(inFrameOffset); s != noErr)
        return s;
    // Drops input buffered from the old position, which would otherwise be heard after the seek,
    // and lets a converter that had reached the end of its input start again.
    if (x.converter)
        AudioConverterReset(x.converter);
    x.seekFrame = inFrameOffset;
    x.clientFramesSinceSeek = 0;
    return noErr;
}

// Reports file frames in both directions, so the result can be passed back to ExtAudioFileSeek.
OSStatus ExtAudioFileTell(ExtAudioFileRef inExtAudioFile, SInt64* outFrameOffset)
{
    if (!inExtAudioFile || !outFrameOffset)
        return paramErr;
    *outFrameOffset = inExtAudioFile->writing ? inExtAudioFile->writeFrame : readPosition(*inExtAudioFile);
    return noErr;
}

OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
    UInt32* outSize, Boolean* outWritable)
{
    if (!inExtAudioFile)
        return paramErr;
    UInt32 size = 0;
    bool writable = false;
    if (const OSStatus s = propertySize(*inExtAudioFile, inPropertyID, size, writable); s != noErr)
        return s;
    if (outSize)
        *outSize = size;
    if (outWritable)
        *outWritable = writable;
    return noErr;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
    UInt32* ioPropertyDataSize, void* outPropertyData)
{
    if (!inExtAudioFile || !ioPropertyDataSize || !outPropertyData)
        return paramErr;
    OpaqueExtAudioFile& x = *inExtAudioFile;
    switch (inPropertyID) {
    case kExtAudioFileProperty_FileDataFormat:
        return copyOut(x.fileFormat, ioPropertyDataSize, outPropertyData);
    case kExtAudioFileProperty_ClientDataFormat:
        return copyOut(x.clientFormat, ioPropertyDataSize, outPropertyData);
    case kExtAudioFileProperty_FileChannelLayout:
    case kExtAudioFileProperty_ClientChannelLayout: {
        const std::vector<std::uint8_t> layout
            = inPropertyID == kExtAudioFileProperty_FileChannelLayout ? fileLayout(x) : clientLayout(x);
        return copyPropertyOut(layout.data(), static_cast<UInt32>(layout.size()), ioPropertyDataSize,
            outPropertyData, kExtAudioFileError_InvalidPropertySize);
    }
    case kExtAudioFileProperty_AudioConverter: {
        // Asking for the converter creates it if needed, so a client can configure it before the
        // first write. The object still owns it, and setting the client format disposes of it, so
        // an earlier reference must then be fetched again.
        if (const OSStatus s = ensureConverter(x); s != noErr)
            return s;
        return copyOut(x.converter, ioPropertyDataSize, outPropertyData);
    }
    case kExtAudioFileProperty_AudioFile:
        if (!x.file)
            return kExtAudioFileError_InvalidProperty;
        return copyOut(x.file, ioPropertyDataSize, outPropertyData);
    case kExtAudioFileProperty_FileMaxPacketSize:
        // Zero bytes per packet marks a format with packets of varying size, for which no single
        // number can be given.
        if (x.fileFormat.mBytesPerPacket == 0)
            return kExtAudioFileError_MaxPacketSizeUnknown;
        return copyOut(UInt32(x.fileFormat.mBytesPerPacket), ioPropertyDataSize, outPropertyData);
    case kExtAudioFileProperty_ClientMaxPacketSize:
        return copyOut(UInt32(x.clientFormat.mBytesPerPacket), ioPropertyDataSize, outPropertyData);
    case kExtAudioFileProperty_FileLengthFrames: {
        SInt64 frames = 0;
        // The length is in file frames. While writing it is the current packet count, equal to
        // frames for PCM; while reading it comes from the source.
        if (x.writing) {
            UInt64 packets = 0;
            UInt32 size = sizeof packets;
            if (const OSStatus s
                = AudioFileGetProperty(x.file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
                s != noErr)
                return s;
            frames = static_cast<SInt64>(packets);
        } else if (const OSStatus s = x.source->lengthFrames(frames); s != noErr) {
            return s;
        }
        return copyOut(frames, ioPropertyDataSize, outPropertyData);
    }
    default:
        return kExtAudioFileError_InvalidProperty;
    }
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
    UInt32 inPropertyDataSize, const void* inPropertyData)
{
    if (!inExtAudioFile || !inPropertyData)
        return paramErr;
    OpaqueExtAudioFile& x = *inExtAudioFile;
    switch (inPropertyID) {
    case kExtAudioFileProperty_ClientDataFormat: {
        if (inPropertyDataSize < sizeof(AudioStreamBasicDescription))
            return kExtAudioFileError_InvalidPropertySize;
        AudioStreamBasicDescription client;
        std::memcpy(&client, inPropertyData, sizeof client);
        if (client.mFormatID != kAudioFormatLinearPCM)
            return kExtAudioFileError_NonPCMClientFormat;
        // The new converter is made before anything changes, so a format it refuses leaves the
        // object working with the old one.
        AudioConverterRef converter = nullptr;
        if (const OSStatus s = makeConverter(x, client, converter); s != noErr)
            return s;
        if (!x.writing) {
            // The old converter may hold input already read: start the new one where reading stands.
            const std::int64_t position = readPosition(x);
            if (const OSStatus s = x.source->seek(position); s != noErr) {
                // The new converter is not yet stored in x, so it has to be released here.
                AudioConverterDispose(converter);
                return s;
            }
            // The count so far was in frames of the old client rate, so it is folded into
            // seekFrame and restarts at zero for the new rate.
            x.seekFrame = position;
            x.clientFramesSinceSeek = 0;
        }
        if (x.converter)
            AudioConverterDispose(x.converter);
        x.converter = converter;
        // A stored layout describes the old number of channels; clearing it lets clientLayout fall
        // back to a fitting default.
        if (client.mChannelsPerFrame != x.clientFormat.mChannelsPerFrame)
            x.clientLayout.clear();
        // Assigned last because readPosition above still needs the old client rate to convert the
        // frames already read.
        x.clientFormat = client;
        return noErr;
    }
    case kExtAudioFileProperty_ClientChannelLayout: {
        // An unreadable layout counts as 0 channels and is therefore turned away by the same
        // comparison.
        if (layoutChannelCount(inPropertyData, inPropertyDataSize) != x.clientFormat.mChannelsPerFrame)
            return kExtAudioFileError_InvalidChannelMap;
        const auto* p = static_cast<const std::uint8_t*>(inPropertyData);
        x.clientLayout.assign(p, p + inPropertyDataSize);
        return noErr;
    }
    case kExtAudioFileProperty_FileChannelLayout:
        if (!x.writing)
            return kExtAudioFileError_InvalidOperationOrder;
        if (layoutChannelCount(inPropertyData, inPropertyDataSize) != x.fileFormat.mChannelsPerFrame)
            return kExtAudioFileError_InvalidChannelMap;
        // The service keeps the layout and no copy is held here; fileLayout asks for it again when
        // it is needed.
        return AudioFileSetProperty(
            x.file, kAudioFilePropertyChannelLayout, inPropertyDataSize, inPropertyData);
    // These properties exist but cannot be set, so they get a different error from unknown
    // identifiers.
    case kExtAudioFileProperty_FileDataFormat:
    case kExtAudioFileProperty_AudioConverter:
    case kExtAudioFileProperty_AudioFile:
    case kExtAudioFileProperty_FileMaxPacketSize:
    case kExtAudioFileProperty_ClientMaxPacketSize:
    case kExtAudioFileProperty_FileLengthFrames:
        return kExtAudioFileError_InvalidOperationOrder;
    default:
        return kExtAudioFileError_InvalidProperty;
    }
}

} // extern "C"
