// Writes the disk refuses: a write that fails names its reason, and a write that takes no bytes
// (which sets no errno, so an older errno would answer) is a write error. The test executable
// puts its own pwrite in front of the C library's to play the disk.

#include <AudioToolbox/AudioFile.h>

#include "../src/AudioFilePath.h"

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{

// How the next writes fail: with the errno given, or, when it is 0, by taking no bytes while a
// misleading errno is left over from earlier.
std::atomic<int> g_failingWrites { 0 };
std::atomic<int> g_failWith { 0 };

ssize_t playDisk(int fd, const void* data, size_t size, off_t offset)
{
    if (size > 0 && g_failingWrites > 0) {
        --g_failingWrites;
        if (g_failWith != 0) {
            errno = g_failWith;
            return -1;
        }
        errno = ENOENT;
        return 0;
    }
    return ::syscall(SYS_pwrite64, fd, data, size, offset);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return playDisk(fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    return playDisk(fd, data, size, offset);
}

namespace
{

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

AudioStreamBasicDescription stereo16()
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    return f;
}

struct Case {
    const char* name;
    int failWith;
    OSStatus status;
};

const Case kCases[] = {
    { "TakesNoBytes", 0, -20 }, // the classic write error, not the leftover "file not found"
    { "DiskFull", ENOSPC, kAudioFileUnspecifiedError },
    { "NotPermitted", EPERM, kAudioFilePermissionsError },
};

TEST(AudioFileWrite, FailedWriteOfPacketsGivesItsStatus)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        const std::string path = (dir / "f.aiff").string();
        const AudioStreamBasicDescription format = stereo16();
        AudioFileID file = nullptr;
        ASSERT_EQ(audiotoolbox::audioFileCreatePath(path.c_str(), 'AIFF', &format, 0, false, &file), noErr);
        const Bytes audio(400, 7);
        UInt32 packets = 100;
        g_failWith = c.failWith;
        g_failingWrites = 1;
        EXPECT_EQ(AudioFileWritePackets(file, false, 400, nullptr, 0, &packets, audio.data()), c.status);
        EXPECT_EQ(packets, 0u);
        g_failingWrites = 0;
        EXPECT_EQ(AudioFileClose(file), noErr);
    }
}

// The rewrite of an opened file fails while it writes the new layout: the original stays whole
// and nothing is left beside it.
TEST(AudioFileWrite, FailedWriteDuringTheRewriteLeavesTheOriginal)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        const std::string path = (dir / "f.aiff").string();
        const AudioStreamBasicDescription format = stereo16();
        AudioFileID file = nullptr;
        ASSERT_EQ(audiotoolbox::audioFileCreatePath(path.c_str(), 'AIFF', &format, 0, false, &file), noErr);
        const Bytes audio(400, 7);
        UInt32 packets = 100;
        ASSERT_EQ(AudioFileWritePackets(file, false, 400, nullptr, 0, &packets, audio.data()), noErr);
        ASSERT_EQ(AudioFileClose(file), noErr);
        const Bytes before = readFile(path);

        ASSERT_EQ(
            audiotoolbox::audioFileOpenPath(path.c_str(), kAudioFileReadWritePermission, 0, &file), noErr);
        ASSERT_EQ(AudioFileSetUserData(file, 'ZZZZ', 0, 4, "abcd"), noErr);
        g_failWith = c.failWith;
        g_failingWrites = 1;
        EXPECT_EQ(AudioFileClose(file), c.status);
        g_failingWrites = 0;
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

} // namespace
