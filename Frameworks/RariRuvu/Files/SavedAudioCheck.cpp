/*
 * Checks that an audio file holds the sound it should, and raises kAudioNotKeptError with a
 * readable cause when a check finds that it does not. checkSavedAudio opens a newly written file
 * with the parser for its type, compares format and length with what the caller expects, has the
 * header account for its bytes, then reads packets and decodes frames at both ends. The two other
 * entry points run the byte account and the packet check on a file that is already open. Nothing
 * is returned: coming back without an exception is the success answer.
 */
#include "SavedAudioCheck.h"

#include "AudioFileUtilities.h"
#include "CAIFFileParser.h"
#include "CCAFFileParser.h"
#include "CException.h"

#include <AudioToolbox/AudioFileByteAccount.h>
#include <AudioToolbox/ExtendedAudioFile.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace loop
{

namespace
{

// Frames decoded at each end of the new file.
constexpr UInt32 kFramesReadAtEachEnd = 1024;

// Declared apart from its body to carry the format attribute, which lets the compiler check the
// arguments of each call against its text. Being noreturn, it also ends a branch by itself.
[[noreturn]] void raiseNotKept(const char* format, ...) __attribute__((format(printf, 1, 2)));

void raiseNotKept(const char* format, ...)
{
    // A longer message is cut at 511 characters; vsnprintf still terminates it.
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
    // These must match exactly, the sample rate included; no tolerance is applied.
    if (a.mSampleRate != b.mSampleRate || a.mFormatID != b.mFormatID
        || a.mChannelsPerFrame != b.mChannelsPerFrame || a.mFramesPerPacket != b.mFramesPerPacket)
        return false;
    // Byte order, sign and bytes per packet are left out for PCM. Big-endian 16-bit against
    // little-endian 16-bit passes, while 32-bit float against 32-bit integer fails on the float
    // flag.
    if (a.mFormatID == kAudioFormatLinearPCM)
        return a.mBitsPerChannel == b.mBitsPerChannel
            && (a.mFormatFlags & kAudioFormatFlagIsFloat) == (b.mFormatFlags & kAudioFormatFlagIsFloat);
    return a.mFormatFlags == b.mFormatFlags && a.mBytesPerPacket == b.mBytesPerPacket;
}

std::string chunkName(UInt32 id)
{
    std::string name = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((id >> shift) & 0xFF);
        // Unprintable bytes become '?', so a damaged id cannot put control characters in the
        // message: 0x64617461 gives 'data', and 0x00617461 gives '?ata'. Bytes from 0x80 up fail
        // one of the two bounds whether plain char is signed or not.
        name += c >= 0x20 && c <= 0x7E ? c : '?';
    }
    return name + "'";
}

// "1 byte", "2 bytes".
std::string count(UInt64 n, const char* unit)
{
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// What the byte account found, in words for the user, of the file whose names ("the file",
// "the new file").
[[noreturn]] void raiseNotAccounted(
    const AudioFileByteAccount& a, const AudioStreamBasicDescription& format, const char* whose)
{
    const std::string stated = std::to_string(a.mStated), found = std::to_string(a.mFound);
    // With one frame to a packet the two counts are the same, and "frame" is the plainer word for
    // the user.
    const char* unit = format.mFramesPerPacket == 1 ? "frame" : "packet";
    const std::string name = chunkName(a.mChunkID);
    // Points into name, which therefore has to stay alive until the message is formatted.
    const char* chunk = name.c_str();
    // No case needs a break, since raiseNotKept does not return. The strings made inside its
    // arguments live until it has copied them into its own buffer. Both defaults raise too, so a
    // disagreement or field without its own sentence is still reported as a failure.
    switch (a.mDisagreement) {
    case kAudioFileFormatFieldsDisagree: {
        const std::string channels = count(a.mChannels, "channel");
        switch (a.mField) {
        case kAudioFileFieldSampleSize:
            raiseNotKept("%s's header gives %s-bit samples where each sample takes %s bits", whose,
                stated.c_str(), found.c_str());
        case kAudioFileFieldBytesPerPacket:
            // A found size of 0 stands for packets that vary in size, so there is no right number
            // to quote.
            if (a.mFound == 0)
                raiseNotKept("%s's header gives %s a packet where the packets of its encoding vary in size",
                    whose, count(a.mStated, "byte").c_str());
            // For PCM the packet is one frame, so the message can show the sum behind it: "gives 4
            // bytes a frame where 24-bit samples take 6 for 2 channels".
            if (format.mFormatID == kAudioFormatLinearPCM)
                raiseNotKept("%s's header gives %s a frame where %u-bit samples take %s for %s", whose,
                    count(a.mStated, "byte").c_str(), a.mBitsPerChannel, found.c_str(), channels.c_str());
            raiseNotKept("%s's header gives %s a packet where its encoding takes %s for %s", whose,
                count(a.mStated, "byte").c_str(), found.c_str(), channels.c_str());
        case kAudioFileFieldFramesPerPacket:
            raiseNotKept("%s's header gives %s a packet where its encoding takes %s", whose,
                count(a.mStated, "frame").c_str(), found.c_str());
        case kAudioFileFieldByteRate:
            raiseNotKept("%s's header gives %s a second where its rate and frame size make %s", whose,
                count(a.mStated, "byte").c_str(), found.c_str());
        case kAudioFileFieldChannelMask:
            // Here the stated number counts speakers and the found one counts channels, so each
            // gets its own unit.
            raiseNotKept("%s's header names %s for %s", whose, count(a.mStated, "speaker").c_str(),
                count(a.mFound, "channel").c_str());
        default:
            raiseNotKept("the fields of %s's format do not agree", whose);
        }
    }
    case kAudioFileSecondSoundChunk:
        raiseNotKept("%s holds more than one sound chunk (another at byte %llu)", whose,
            static_cast<unsigned long long>(a.mOffset));
    case kAudioFileSecondDescribingChunk:
        raiseNotKept(
            "%s holds more than one %s chunk (another at byte %llu), each of which may describe its audio",
            whose, chunk, static_cast<unsigned long long>(a.mOffset));
    case kAudioFileChunkOutOfPlace:
        raiseNotKept("%s's %s chunk is not where its format puts it", whose, chunk);
    case kAudioFileChunkPastTheEnd:
        // The number found is how many bytes really follow the chunk's start, which is less than
        // it claims when a copy or download stopped early.
        raiseNotKept("%s's %s chunk claims %s where %s follow it (the file may have been cut short)", whose,
            chunk, count(a.mStated, "byte").c_str(), found.c_str());
    case kAudioFileContainerSizeDisagrees:
        raiseNotKept("%s's header gives its length as %s where it holds %s", whose,
            count(a.mStated, "byte").c_str(), found.c_str());
    case kAudioFilePadByteMissing:
        raiseNotKept("%s's %s chunk is of odd size and has no pad byte after it, so its chunks read two ways",
            whose, chunk);
    case kAudioFileBytesInNoChunk:
        raiseNotKept("%s holds %s in no chunk, at byte %llu", whose, count(a.mFound, "byte").c_str(),
            static_cast<unsigned long long>(a.mOffset));
    case kAudioFileChunkSizeDisagrees:
        raiseNotKept("%s's %s chunk claims %s where its entries take %s", whose, chunk,
            count(a.mStated, "byte").c_str(), found.c_str());
    case kAudioFileSoundNotWholePackets:
        // The order is turned round here: the bytes found come first, and the stated number is
        // what the packets would take.
        raiseNotKept("%s's sound chunk holds %s of audio where its %ss take %s", whose,
            count(a.mFound, "byte").c_str(), unit, stated.c_str());
    case kAudioFileHeaderCountsOtherPackets:
        // A CAF file keeps its packet count in the 'pakt' chunk; for other chunks the message
        // speaks of the header.
        raiseNotKept("%s's %s counts %s where its sound chunk holds %s", whose,
            a.mChunkID == 'pakt' ? "packet table" : "header", count(a.mStated, unit).c_str(), found.c_str());
    case kAudioFileHeaderCountsOtherFrames:
        raiseNotKept("%s's packet table counts %s where its packets hold %s", whose,
            count(a.mStated, "frame").c_str(), found.c_str());
    default:
        raiseNotKept("%s's header does not account for all it holds", whose);
    }
}

// T must be the exact type of the property, as its size is what the call is given. A property that
// cannot be read raises the status error, not the one raiseNotKept uses, so callers can tell an
// unreadable property from audio that was not kept.
template <class T> T property(AudioFileID file, AudioFilePropertyID id)
{
    T value {};
    UInt32 size = sizeof value;
    if (const OSStatus status = AudioFileGetProperty(file, id, &size, &value); status != noErr)
        raiseStatus(status, "Could not get an audio file property.");
    return value;
}

// The buffer must already hold the largest packet the file may have; its size is the limit given
// to the read. end is only the word for the message, "first" or "last".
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
    // Owns the decoder from here on, so the raises below still dispose of it.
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
    // client holds the file's own format at this point. The channel count and sample rate are kept
    // and the rest is overwritten, so the decoder changes only the sample format and does no rate
    // conversion.
    const UInt32 channels = client.mChannelsPerFrame;
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    client.mBitsPerChannel = 32;
    client.mFramesPerPacket = 1;
    // Interleaved floats: 4 bytes for each channel, so a stereo frame and its one-frame packet are
    // both 8 bytes.
    client.mBytesPerFrame = client.mBytesPerPacket = 4 * channels;
    if (ExtAudioFileSetProperty(opened, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client)
        != noErr)
        raiseNotKept("the new file's audio could not be read back");
    std::vector<float> frames(std::size_t(kFramesReadAtEachEnd) * channels);
    const auto readAt = [&](std::int64_t start) {
        // The list is built anew for each read, because a read changes the byte size in it to what
        // was delivered.
        AudioBufferList list { 1, { { channels, UInt32(frames.size() * sizeof(float)), frames.data() } } };
        UInt32 count = kFramesReadAtEachEnd;
        // count goes in as the room available and comes back as the frames read. Fewer than asked
        // for is accepted, as in a short file, but none at all means that this spot does not
        // decode.
        return ExtAudioFileSeek(opened, start) == noErr && ExtAudioFileRead(opened, &count, &list) == noErr
            && count > 0;
    };
    // The smaller length is used, so the read at the end starts where both the decoder and the
    // caller expect audio.
    const std::int64_t length = std::min<std::int64_t>(decodable, lengthInFrames);
    if (length <= 0 || !readAt(0))
        raiseNotKept("the new file's first frames could not be read back");
    // The start is held at 0 for short files: 5000 frames are read at 0 and at 3976, while 300
    // frames are read at 0 both times.
    if (!readAt(std::max<std::int64_t>(length - kFramesReadAtEachEnd, 0)))
        raiseNotKept("the new file's last frames could not be read back");
}

} // namespace

void checkEveryByteIsAccountedFor(AudioFileID file)
{
    const auto account = property<AudioFileByteAccount>(file, kAudioFilePropertyByteAccount);
    // The data format is fetched only for the message, once a disagreement is known.
    if (account.mDisagreement != kAudioFileAccountsForEveryByte)
        raiseNotAccounted(
            account, property<AudioStreamBasicDescription>(file, kAudioFilePropertyDataFormat), "the file");
}

void checkPacketsCanBeCopied(AudioFileID file)
{
    const auto format = property<AudioStreamBasicDescription>(file, kAudioFilePropertyDataFormat);
    // Bytes of audio with no packets counted mean that the packet boundaries are unknown, so
    // nothing could be copied packet by packet. A file with no audio at all passes.
    if (property<UInt64>(file, kAudioFilePropertyAudioDataPacketCount) == 0
        && property<UInt64>(file, kAudioFilePropertyAudioDataByteCount) > 0)
        raiseNotKept("the packet table does not tell the audio's packets apart");
    UInt32 cookieSize = 0;
    // A cookie of size 0 counts as missing, since the codec would have nothing to set itself up
    // with. Formats outside needsCookie are not asked for one.
    if (needsCookie(format.mFormatID)
        && (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) != noErr
            || cookieSize == 0))
        raiseNotKept("the codec's magic cookie is missing");
}

void checkSavedAudio(const CURLRef& url, UInt32 fileType, const AudioStreamBasicDescription& format,
    std::int64_t lengthInFrames)
{
    rurize::CSharedObjectRef<CCoreAudioFileParser> parser;
    // Construction and parsing share the try block, so a failure in either one gives the same
    // message. Only the library's own exceptions are turned into it.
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
    // The format is compared before the length because a frame count means little if the format is
    // not the expected one.
    parser->getFormatInfo(info);
    if (!sameAudio(info.description, format))
        raiseNotKept("the new file reads as another format");
    const auto length = static_cast<std::int64_t>(parser->lengthInFrames());
    if (length != lengthInFrames)
        raiseNotKept("the new file holds %lld frames instead of %lld", static_cast<long long>(length),
            static_cast<long long>(lengthInFrames));
    // The handle comes from the parser and is not closed here; the parser reference lives to the
    // end of the function, past the last use of the handle.
    const AudioFileID file = parser->audioFile();
    if (!file)
        raiseNotKept("the new file does not open");
    // The same test as checkEveryByteIsAccountedFor, repeated so that the message says "the new
    // file" and uses the format already read.
    if (const auto account = property<AudioFileByteAccount>(file, kAudioFilePropertyByteAccount);
        account.mDisagreement != kAudioFileAccountsForEveryByte)
        raiseNotAccounted(account, info.description, "the new file");
    checkPacketsCanBeCopied(file);
    const auto packets = property<UInt64>(file, kAudioFilePropertyAudioDataPacketCount);
    // Without this test an empty file would ask for packet 0, and packets - 1 would wrap round to
    // a huge number.
    if (packets > 0) {
        // No packet is larger than the audio that holds it.
        std::vector<std::uint8_t> buffer(
            std::max<UInt64>(std::min<UInt64>(property<UInt32>(file, kAudioFilePropertyMaximumPacketSize),
                                 property<UInt64>(file, kAudioFilePropertyAudioDataByteCount)),
                1));
        // One buffer serves both reads. It is at least 1 byte, so it always has storage, and the
        // stated maximum is capped by the audio's size: a maximum of 8192 with 300 bytes of audio
        // makes 300. With a single packet, the same one is read twice.
        readPacket(file, 0, buffer, "first");
        readPacket(file, packets - 1, buffer, "last");
    }
    // An empty file is a valid result and has nothing to decode; decodeEnds would raise on it.
    if (lengthInFrames > 0)
        decodeEnds(url, lengthInFrames);
}

} // namespace loop
