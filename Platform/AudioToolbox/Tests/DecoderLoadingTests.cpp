// FFmpeg is loaded when a file first needs a decoder, not before: a process that reads only linear
// PCM never maps it. Its own executable, so that nothing else has loaded it.

#include <AudioToolbox/ExtendedAudioFile.h>

#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <link.h>

#include <string>
#include <vector>

namespace
{

bool decoderLibraryLoaded()
{
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && std::string(info->dlpi_name).find("/libavcodec.so") != std::string::npos)
                *static_cast<bool*>(out) = true;
            return 0;
        },
        &found);
    return found;
}

// Opens the stereo file, reads it to its end as float, and answers the frames read.
SInt64 readWhole(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false));
    ExtAudioFileRef file = nullptr;
    EXPECT_EQ(ExtAudioFileOpenURL(url.get(), &file), noErr) << path;
    if (!file)
        return -1;
    AudioStreamBasicDescription client {};
    client.mSampleRate = 44100;
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    client.mFramesPerPacket = 1;
    client.mChannelsPerFrame = 2;
    client.mBitsPerChannel = 32;
    client.mBytesPerFrame = client.mBytesPerPacket = 8;
    EXPECT_EQ(
        ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    std::vector<float> samples(2 * 4096);
    SInt64 total = 0;
    for (;;) {
        AudioBufferList list { 1, { { 2, UInt32(samples.size() * sizeof(float)), samples.data() } } };
        UInt32 frames = 4096;
        if (ExtAudioFileRead(file, &frames, &list) != noErr || frames == 0)
            break;
        total += frames;
    }
    ExtAudioFileDispose(file);
    return total;
}

TEST(DecoderLoading, FFmpegIsLoadedByTheFirstFileThatNeedsADecoder)
{
    const lwtest::ScratchDir dir;
    struct Case {
        const char* name;
        const char* make; // after "sox -n -r 44100 -c 2"
        bool loadedAfter;
    } cases[] = {
        { "pcm16.aif", "-b 16", false },
        { "pcm24.wav", "-b 24", false },
        { "float.caf", "-e floating-point -b 32", false },
        { "ulaw.wav", "-e u-law", true },
        { "stereo.flac", "-b 16", true },
    };
    ASSERT_FALSE(decoderLibraryLoaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        lwtest::commandOutput(
            std::string("sox -n -r 44100 -c 2 ") + c.make + " '" + path + "' synth 0.5 sine 440 2>&1");
        EXPECT_EQ(readWhole(path), 22050);
        EXPECT_EQ(decoderLibraryLoaded(), c.loadedAfter);
    }
}

} // namespace
