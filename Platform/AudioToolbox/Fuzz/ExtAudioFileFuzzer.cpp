// libFuzzer target: any bytes as a file read through ExtAudioFile: opened (the AudioFile service,
// or FFmpeg for what the service does not open), its byte account asked of the AudioFile service,
// every frame read in a float client format, a seek, and a read again at another rate. Reads stop
// after a bounded number of frames, so a tiny file that decodes to hours of audio costs bounded
// time. The input is shaped as FuzzFileShape says, so the file may be sparse.

#include <AudioToolbox/AudioFileByteAccount.h>
#include <AudioToolbox/ExtendedAudioFile.h>
#include <FuzzInputFile.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

constexpr UInt32 kBlockFrames = 4096;
constexpr SInt64 kMaxFrames = 1 << 20;
constexpr UInt32 kMaxChannels = 64;

AudioStreamBasicDescription floatClient(double rate, UInt32 channels)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    f.mBytesPerPacket = f.mBytesPerFrame = 4 * channels;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// Reads up to limit frames; a read that delivers more than asked is a fault.
void readFrames(ExtAudioFileRef file, UInt32 channels, SInt64 limit)
{
    std::vector<float> block(std::size_t(kBlockFrames) * channels);
    for (SInt64 done = 0; done < limit;) {
        AudioBufferList list { 1, { { channels, UInt32(block.size() * sizeof(float)), block.data() } } };
        UInt32 frames = UInt32(std::min<SInt64>(kBlockFrames, limit - done));
        const UInt32 asked = frames;
        if (ExtAudioFileRead(file, &frames, &list) != noErr || frames == 0)
            return;
        if (frames > asked || list.mBuffers[0].mDataByteSize > frames * 4 * channels)
            __builtin_trap();
        done += frames;
    }
}

void readEverything(ExtAudioFileRef file)
{
    AudioStreamBasicDescription format {};
    UInt32 size = sizeof format;
    if (ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format) != noErr)
        return;
    SInt64 length = 0;
    size = sizeof length;
    ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &length);
    AudioFileID audioFile = nullptr;
    size = sizeof audioFile;
    if (ExtAudioFileGetProperty(file, kExtAudioFileProperty_AudioFile, &size, &audioFile) == noErr) {
        AudioFileByteAccount account {};
        size = sizeof account;
        AudioFileGetProperty(audioFile, kAudioFilePropertyByteAccount, &size, &account);
    }
    std::vector<std::uint8_t> layout(1024);
    size = UInt32(layout.size());
    ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileChannelLayout, &size, layout.data());

    const UInt32 channels = std::clamp<UInt32>(format.mChannelsPerFrame, 1, kMaxChannels);
    AudioStreamBasicDescription client = floatClient(format.mSampleRate, channels);
    if (ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client)
        != noErr)
        return;
    readFrames(file, channels, kMaxFrames);

    if (ExtAudioFileSeek(file, std::clamp<SInt64>(length / 2, 0, kMaxFrames)) == noErr)
        readFrames(file, channels, kBlockFrames);
    client = floatClient(48000, channels);
    if (ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) == noErr
        && ExtAudioFileSeek(file, 0) == noErr)
        readFrames(file, channels, 4 * kBlockFrames);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lwtest::FuzzFileShape shape;
    if (!lwtest::FuzzFileShape::read(data, size, shape))
        return 0;
    const lwtest::FuzzInputFile input(shape);
    ExtAudioFileRef file = nullptr;
    if (input.url() && ExtAudioFileOpenURL(input.url(), &file) == noErr) {
        readEverything(file);
        ExtAudioFileDispose(file);
    }
    return 0;
}
