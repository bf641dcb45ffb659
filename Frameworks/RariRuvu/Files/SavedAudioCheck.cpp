#include "SavedAudioCheck.h"

#include "AudioFileUtilities.h"
#include "CAIFFileParser.h"
#include "CCAFFileParser.h"
#include "CException.h"

#include <AudioToolbox/AudioFileUncountedAudio.h>
#include <AudioToolbox/ExtendedAudioFile.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

namespace loop
{

namespace
{

// Frames decoded at each end of the new file.
constexpr UInt32 kFramesReadAtEachEnd = 1024;

[[noreturn]] void raiseNotKept(const char* format, ...) __attribute__((format(printf, 1, 2)));

void raiseNotKept(const char* format, ...)
{
    char cause[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(cause, sizeof cause, format, arguments);
    va_end(arguments);
    rurize::CParamException(kAudioNotKeptError, cause).raise();
}

// Codecs that cannot decode a packet without the set-up their magic cookie holds.
bool needsCookie(UInt32 formatID)
{
    return formatID == kAudioFormatLossless || formatID == kAudioFormatMPEG4AAC;
}

// What decides how the audio reads: the byte order and sign of linear PCM may change when it is
// written anew, an encoded format's flags are its codec's and may not.
bool sameAudio(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    if (a.mSampleRate != b.mSampleRate || a.mFormatID != b.mFormatID
        || a.mChannelsPerFrame != b.mChannelsPerFrame || a.mFramesPerPacket != b.mFramesPerPacket)
        return false;
    if (a.mFormatID == kAudioFormatLinearPCM)
        return a.mBitsPerChannel == b.mBitsPerChannel
            && (a.mFormatFlags & kAudioFormatFlagIsFloat) == (b.mFormatFlags & kAudioFormatFlagIsFloat);
    return a.mFormatFlags == b.mFormatFlags && a.mBytesPerPacket == b.mBytesPerPacket;
}

template <class T> T property(AudioFileID file, AudioFilePropertyID id)
{
    T value {};
    UInt32 size = sizeof value;
    if (const OSStatus status = AudioFileGetProperty(file, id, &size, &value); status != noErr)
        raiseStatus(status, "Could not get an audio file property.");
    return value;
}

void readPacket(AudioFileID file, UInt64 packet, std::vector<std::uint8_t>& buffer, const char* end)
{
    UInt32 packets = 1;
    UInt32 bytes = UInt32(buffer.size());
    AudioStreamPacketDescription description {};
    if (AudioFileReadPackets(file, false, &bytes, &description, SInt64(packet), &packets, buffer.data())
            != noErr
        || packets != 1)
        raiseNotKept("the new file's %s packet could not be read back", end);
}

// Decodes frames at the start and at the end of the file as the list's data source decodes them
// (its decoder, to 32-bit float), by the URL: the file may have no name to reach it by.
void decodeEnds(const CURLRef& url, std::int64_t lengthInFrames)
{
    ExtAudioFileRef opened = nullptr;
    if (ExtAudioFileOpenURL(url->getCFURL(), &opened) != noErr)
        raiseNotKept("the new file's audio could not be read back");
    const std::unique_ptr<OpaqueExtAudioFile, OSStatus (*)(ExtAudioFileRef)> decoder(
        opened, ExtAudioFileDispose);
    AudioStreamBasicDescription client {};
    UInt32 size = sizeof client;
    SInt64 decodable = 0;
    UInt32 lengthSize = sizeof decodable;
    if (ExtAudioFileGetProperty(opened, kExtAudioFileProperty_FileDataFormat, &size, &client) != noErr
        || ExtAudioFileGetProperty(opened, kExtAudioFileProperty_FileLengthFrames, &lengthSize, &decodable)
            != noErr)
        raiseNotKept("the new file's audio could not be read back");
    const UInt32 channels = client.mChannelsPerFrame;
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    client.mBitsPerChannel = 32;
    client.mFramesPerPacket = 1;
    client.mBytesPerFrame = client.mBytesPerPacket = 4 * channels;
    if (ExtAudioFileSetProperty(opened, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client)
        != noErr)
        raiseNotKept("the new file's audio could not be read back");
    std::vector<float> frames(std::size_t(kFramesReadAtEachEnd) * channels);
    const auto readAt = [&](std::int64_t start) {
        AudioBufferList list { 1, { { channels, UInt32(frames.size() * sizeof(float)), frames.data() } } };
        UInt32 count = kFramesReadAtEachEnd;
        return ExtAudioFileSeek(opened, start) == noErr && ExtAudioFileRead(opened, &count, &list) == noErr
            && count > 0;
    };
    const std::int64_t length = std::min<std::int64_t>(decodable, lengthInFrames);
    if (length <= 0 || !readAt(0))
        raiseNotKept("the new file's first frames could not be read back");
    if (!readAt(std::max<std::int64_t>(length - kFramesReadAtEachEnd, 0)))
        raiseNotKept("the new file's last frames could not be read back");
}

} // namespace

void checkHeaderCountsItsAudio(AudioFileID file)
{
    if (property<UInt64>(file, kAudioFilePropertyUncountedAudioByteCount) > 0)
        raiseNotKept("the file's header does not agree with its audio");
}

void checkPacketsCanBeCopied(AudioFileID file)
{
    const auto format = property<AudioStreamBasicDescription>(file, kAudioFilePropertyDataFormat);
    if (property<UInt64>(file, kAudioFilePropertyAudioDataPacketCount) == 0
        && property<UInt64>(file, kAudioFilePropertyAudioDataByteCount) > 0)
        raiseNotKept("the packet table does not tell the audio's packets apart");
    UInt32 cookieSize = 0;
    if (needsCookie(format.mFormatID)
        && (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) != noErr
            || cookieSize == 0))
        raiseNotKept("the codec's magic cookie is missing");
}

void checkSavedAudio(const CURLRef& url, UInt32 fileType, const AudioStreamBasicDescription& format,
    std::int64_t lengthInFrames)
{
    rurize::CSharedObjectRef<CCoreAudioFileParser> parser;
    try {
        if (fileType == kAudioFileCAFType)
            parser = new CCAFFileParser(url);
        else if (fileType == kAudioFileAIFFType || fileType == kAudioFileAIFCType)
            parser = new CAIFFileParser(url, {});
        else
            parser = new CCoreAudioFileParser(url, {});
        parser->parse(kParseBasicInfo | kParseFormatInfo | kParseLength);
    } catch (const rurize::CException&) {
        raiseNotKept("the new file does not open");
    }
    FormatInfo info;
    parser->getFormatInfo(info);
    if (!sameAudio(info.description, format))
        raiseNotKept("the new file reads as another format");
    const auto length = static_cast<std::int64_t>(parser->lengthInFrames());
    if (length != lengthInFrames)
        raiseNotKept("the new file holds %lld frames instead of %lld", static_cast<long long>(length),
            static_cast<long long>(lengthInFrames));
    const AudioFileID file = parser->audioFile();
    if (!file)
        raiseNotKept("the new file does not open");
    if (property<UInt64>(file, kAudioFilePropertyUncountedAudioByteCount) > 0)
        raiseNotKept("the new file's header does not agree with its audio");
    checkPacketsCanBeCopied(file);
    const auto packets = property<UInt64>(file, kAudioFilePropertyAudioDataPacketCount);
    if (packets > 0) {
        // No packet is larger than the audio that holds it.
        std::vector<std::uint8_t> buffer(
            std::max<UInt64>(std::min<UInt64>(property<UInt32>(file, kAudioFilePropertyMaximumPacketSize),
                                 property<UInt64>(file, kAudioFilePropertyAudioDataByteCount)),
                1));
        readPacket(file, 0, buffer, "first");
        readPacket(file, packets - 1, buffer, "last");
    }
    if (lengthInFrames > 0)
        decodeEnds(url, lengthInFrames);
}

} // namespace loop
