// Code written against the platform includes the framework's umbrella header alone.

#include <AudioToolbox/AudioToolbox.h>

#include <gtest/gtest.h>

// Makes small calls into the graph, converter, format, file and extended-file services, so the
// test builds only if the one include declares them all and passes only if each answers as
// expected.
TEST(AudioToolboxHeader, TheUmbrellaDeclaresEveryPartOfTheFramework)
{
    AUGraph graph = nullptr;
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    EXPECT_EQ(DisposeAUGraph(graph), noErr);

    AudioStreamBasicDescription f {};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    // Eight bytes are one interleaved stereo frame: two channels of 32-bit float.
    f.mBytesPerPacket = f.mBytesPerFrame = 8;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    AudioConverterRef converter = nullptr;
    ASSERT_EQ(AudioConverterNew(&f, &f, &converter), noErr);
    EXPECT_EQ(AudioConverterDispose(converter), noErr);

    AudioChannelLayout stereo {};
    stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    UInt32 channels = 0, size = sizeof channels;
    EXPECT_EQ(AudioFormatGetProperty(
                  kAudioFormatProperty_NumberOfChannelsForLayout, sizeof stereo, &stereo, &size, &channels),
        noErr);
    EXPECT_EQ(channels, 2u);

    // Null references need no file on disk: closing or disposing one must answer paramErr, not
    // crash.
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileClose(file), paramErr);
    ExtAudioFileRef extFile = nullptr;
    EXPECT_EQ(ExtAudioFileDispose(extFile), paramErr);
}
