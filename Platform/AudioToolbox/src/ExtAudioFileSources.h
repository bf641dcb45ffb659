#pragma once
// Where ExtAudioFile's reads come from: the file's audio as linear PCM in decodedFormat(),
// from an exact frame position. Linear PCM is read straight from the AudioFile; u-law, A-law
// and IMA4 packets from the AudioFile are decoded by libavcodec; everything else is demuxed
// and decoded by FFmpeg from the file at the path, opened once (only when it is a regular file)
// and held until the source goes. FFmpeg is loaded when the first decoder is made.

#include <AudioToolbox/AudioFile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace audiotoolbox
{

class ExtAudioSource
{
public:
    virtual ~ExtAudioSource() = default;
    // Interleaved linear PCM, one buffer.
    const AudioStreamBasicDescription& decodedFormat() const { return m_decoded; }
    // Length in frames of the file's rate.
    virtual OSStatus lengthFrames(std::int64_t& out) = 0;
    // Frames of the file's rate; a position past the end makes reads answer 0 frames.
    virtual OSStatus seek(std::int64_t frame) = 0;
    // Up to ioFrames frames into out; ioFrames becomes the count delivered, 0 at the end.
    virtual OSStatus read(std::uint32_t& ioFrames, void* out) = 0;

protected:
    AudioStreamBasicDescription m_decoded {};
};

// Linear PCM of an AudioFileID (not owned).
OSStatus makePcmSource(
    AudioFileID file, const AudioStreamBasicDescription& fileFormat, std::unique_ptr<ExtAudioSource>& out);
// u-law, A-law or IMA4 packets of an AudioFileID (not owned).
OSStatus makePacketDecoderSource(
    AudioFileID file, const AudioStreamBasicDescription& fileFormat, std::unique_ptr<ExtAudioSource>& out);
bool packetDecoderHandles(const AudioStreamBasicDescription& fileFormat);
// A file FFmpeg demuxes. fileFormat receives the stream's format as the AudioFile service would
// report it. validFrames >= 0 limits the length (a packet table's count); -1 means none.
OSStatus makeStreamDecoderSource(const std::string& path, std::int64_t validFrames,
    AudioStreamBasicDescription& fileFormat, std::unique_ptr<ExtAudioSource>& out);

} // namespace audiotoolbox
