// Encoded audio copied from one file into a new one as it is stored: packets, packet table, magic
// cookie and compression name, never decoded.

#include "AudioFileUtilities.h"
#include "CCoreAudioFileWriter.h"
#include "SavedAudioCheck.h"

#include <AudioToolbox/AudioFileCompressionName.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace loop
{

void CCoreAudioFileWriter::copyEncodedAudio(const CURLRef& sourceURL)
{
    if (!sourceURL)
        rurize::raiseNullPointer("sourceURL");
    AudioFileID source = nullptr;
    const OSStatus status = AudioFileOpenURL(sourceURL->getCFURL(), kAudioFileReadPermission, 0, &source);
    if (status != noErr)
        raiseStatus(status, "Failed to open the audio file to copy.");
    const std::unique_ptr<OpaqueAudioFileID, OSStatus (*)(AudioFileID)> held(source, AudioFileClose);
    copyEncodedAudio(source);
}

void CCoreAudioFileWriter::copyEncodedAudio(AudioFileID source)
{
    if (!source)
        rurize::raiseNullPointer("source");
    AudioStreamBasicDescription theirs {}, ours {};
    UInt32 size = sizeof theirs;
    OSStatus status = AudioFileGetProperty(source, kAudioFilePropertyDataFormat, &size, &theirs);
    if (status == noErr) {
        size = sizeof ours;
        status = AudioFileGetProperty(m_audioFile, kAudioFilePropertyDataFormat, &size, &ours);
    }
    if (status != noErr)
        raiseStatus(status, "Failed to get file description.");
    // Packets mean the same only in the same format (an encoded format's flags are its codec's).
    const bool same = theirs.mSampleRate == ours.mSampleRate && theirs.mFormatID == ours.mFormatID
        && theirs.mFormatFlags == ours.mFormatFlags && theirs.mBytesPerPacket == ours.mBytesPerPacket
        && theirs.mFramesPerPacket == ours.mFramesPerPacket
        && theirs.mChannelsPerFrame == ours.mChannelsPerFrame;
    if (!same)
        raiseStatus(kAudioFileUnsupportedDataFormatError, "The audio to copy is not in the file's format.");

    UInt64 total = 0, bytesOfAudio = 0;
    UInt32 maximum = 0;
    size = sizeof total;
    status = AudioFileGetProperty(source, kAudioFilePropertyAudioDataPacketCount, &size, &total);
    if (status == noErr) {
        size = sizeof maximum;
        status = AudioFileGetProperty(source, kAudioFilePropertyMaximumPacketSize, &size, &maximum);
    }
    if (status == noErr) {
        size = sizeof bytesOfAudio;
        status = AudioFileGetProperty(source, kAudioFilePropertyAudioDataByteCount, &size, &bytesOfAudio);
    }
    // No packet is larger than the audio that holds it, whatever size the format claims for one:
    // the copy's buffer follows what the file holds.
    maximum = UInt32(std::min<UInt64>(maximum, bytesOfAudio));
    if (status != noErr)
        raiseStatus(status, "Could not get packet count");
    // Packets of varying size without the table that tells where each one ends, or a codec's
    // packets without the cookie it decodes them with, would make a file nothing plays; bytes the
    // header does not account for would be left behind.
    checkPacketsCanBeCopied(source);
    checkEveryByteIsAccountedFor(source);

    // The cookie first: it describes the packets that follow it.
    UInt32 cookieSize = 0;
    if (AudioFileGetPropertyInfo(source, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) == noErr) {
        std::vector<std::uint8_t> cookie(std::max<UInt32>(cookieSize, 1));
        status = AudioFileGetProperty(source, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data());
        if (status == noErr)
            status = AudioFileSetProperty(
                m_audioFile, kAudioFilePropertyMagicCookieData, cookieSize, cookie.data());
        if (status != noErr)
            raiseStatus(status, "Failed to copy the codec's magic cookie.");
    }
    UInt32 nameSize = 0;
    if (AudioFileGetPropertyInfo(source, kAudioFilePropertyCompressionName, &nameSize, nullptr) == noErr) {
        char name[256];
        nameSize = sizeof name;
        if (AudioFileGetProperty(source, kAudioFilePropertyCompressionName, &nameSize, name) == noErr)
            AudioFileSetProperty(m_audioFile, kAudioFilePropertyCompressionName, nameSize, name);
    }
    // Blocks of about kCopyBlockBytes, whole packets, no more than there are; a larger packet goes
    // alone.
    constexpr UInt32 kCopyBlockBytes = 1u << 18;
    const auto packetsPerBlock = UInt32(
        std::max<UInt64>(1, std::min<UInt64>(kCopyBlockBytes / std::max<UInt32>(maximum, 1), total)));
    std::vector<std::uint8_t> block(std::size_t(packetsPerBlock) * std::max<UInt32>(maximum, 1));
    std::vector<AudioStreamPacketDescription> descriptions(packetsPerBlock);
    UInt64 copied = 0;
    while (copied < total) {
        UInt32 packets = packetsPerBlock;
        UInt32 bytes = UInt32(std::min<std::size_t>(block.size(), 0xFFFFFFFFu));
        status = AudioFileReadPackets(
            source, false, &bytes, descriptions.data(), SInt64(copied), &packets, block.data());
        if (status != noErr)
            raiseStatus(status, "Failed to read audio file data.");
        if (packets == 0)
            break;
        UInt32 written = packets;
        status = AudioFileWritePackets(
            m_audioFile, false, bytes, descriptions.data(), SInt64(copied), &written, block.data());
        if (status != noErr || written != packets)
            raiseStatus(status != noErr ? status : OSStatus(kAudioFileUnspecifiedError),
                "Failed to write audio file data.");
        copied += packets;
    }
    if (copied != total)
        raiseStatus(kAudioFileInvalidFileError, "The audio ended before its stated length.");

    AudioFilePacketTableInfo table {};
    size = sizeof table;
    if (AudioFileGetProperty(source, kAudioFilePropertyPacketTableInfo, &size, &table) == noErr) {
        status = AudioFileSetProperty(m_audioFile, kAudioFilePropertyPacketTableInfo, sizeof table, &table);
        if (status != noErr)
            raiseStatus(status, "Failed to copy the packet table.");
    }
}

} // namespace loop
