// libFuzzer target: any bytes as an audio file (AIFF, AIFC, WAVE, CAF, NeXT) read through the
// AudioFile service, and every chunk it finds through the loop-description decoders. The input is
// shaped as FuzzFileShape says, so the file may be sparse.

#include "ZodaMetadataChunks.h"

#include <AudioToolbox/AudioFile.h>
#include <FuzzInputFile.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

constexpr UInt32 kMaximumPacketRead = 16 << 20; // bytes; a packet this large is not read
// Packets read at most: a small sparse file may claim hours of sound.
constexpr SInt64 kMaximumPackets = 1 << 20;

void readEverything(AudioFileID file)
{
    std::vector<std::uint8_t> scratch(1 << 16);
    for (AudioFilePropertyID id : { kAudioFilePropertyDataFormat, kAudioFilePropertyChannelLayout,
             kAudioFilePropertyPacketTableInfo, kAudioFilePropertyAudioDataPacketCount,
             kAudioFilePropertyAudioDataByteCount, kAudioFilePropertyDataOffset, kAudioFilePropertyMarkerList,
             kAudioFilePropertyInfoDictionary, kAudioFilePropertyChunkIDs }) {
        UInt32 size = 0;
        if (AudioFileGetPropertyInfo(file, id, &size, nullptr) != noErr || size > scratch.size())
            continue;
        size = UInt32(scratch.size());
        if (AudioFileGetProperty(file, id, &size, scratch.data()) != noErr)
            continue;
        // What the service hands out is ours to release.
        if (id == kAudioFilePropertyInfoDictionary)
            CFRelease(*reinterpret_cast<CFTypeRef*>(scratch.data()));
        if (id == kAudioFilePropertyMarkerList) {
            auto* list = reinterpret_cast<AudioFileMarkerList*>(scratch.data());
            for (UInt32 i = 0; i < list->mNumberMarkers; ++i)
                if (list->mMarkers[i].mName)
                    CFRelease(list->mMarkers[i].mName);
        }
    }
    // Packets are read as many at a time as the largest one allows into the buffer: the packet
    // call has no buffer size of its own; up to kMaximumPackets.
    UInt32 maximumPacket = 0;
    UInt32 size = sizeof maximumPacket;
    if (AudioFileGetProperty(file, kAudioFilePropertyMaximumPacketSize, &size, &maximumPacket) == noErr
        && maximumPacket > 0 && maximumPacket <= kMaximumPacketRead) {
        if (scratch.size() < maximumPacket)
            scratch.resize(maximumPacket);
        const UInt32 perRead = std::min<UInt32>(256, UInt32(scratch.size() / maximumPacket));
        for (SInt64 packet = 0; packet < kMaximumPackets;) {
            UInt32 packets = perRead, bytes = 0;
            if (AudioFileReadPackets(file, false, &bytes, nullptr, packet, &packets, scratch.data()) != noErr
                || packets == 0)
                break;
            if (packets > perRead || bytes > std::uint64_t(packets) * maximumPacket)
                __builtin_trap(); // a packet larger than the file says its largest is
            packet += packets;
        }
    }
    size = 0;
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyChunkIDs, &size, nullptr) != noErr)
        return;
    std::vector<UInt32> ids(size / 4);
    if (AudioFileGetProperty(file, kAudioFilePropertyChunkIDs, &size, ids.data()) != noErr)
        return;
    for (UInt32 id : ids) {
        UInt32 count = 0;
        AudioFileCountUserData(file, id, &count);
        for (UInt32 index = 0; index < count && index < 64; ++index) {
            UInt32 chunkSize = 0;
            if (AudioFileGetUserDataSize(file, id, index, &chunkSize) != noErr || chunkSize > (1u << 20))
                continue;
            loop::ChunkBytes body(chunkSize);
            if (AudioFileGetUserData(file, id, index, &chunkSize, body.data()) != noErr)
                continue;
            body.resize(chunkSize);
            loop::decodeBasicInfo(body);
            loop::decodeTransients(body, 1u << 20);
            loop::decodeSyncPoints(body);
            loop::Categories categories;
            loop::decodeCategoryChunk(body, categories);
            loop::decodeCollectionChunk(body, categories);
            loop::decodeTakes(body);
            loop::decodeCAFTransients(body, 1u << 20);
            const loop::CAFStrings pairs = loop::decodeCAFStrings(body);
            loop::readBasicInfo(pairs);
            loop::readCategories(pairs, categories);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lwtest::FuzzFileShape shape;
    if (!lwtest::FuzzFileShape::read(data, size, shape))
        return 0;
    const lwtest::FuzzInputFile input(shape);
    AudioFileID file = nullptr;
    if (input.url() && AudioFileOpenURL(input.url(), kAudioFileReadPermission, 0, &file) == noErr) {
        readEverything(file);
        AudioFileClose(file);
    }
    return 0;
}
