#pragma once
// Fixtures for the loop-file tests: PCM files written through AudioFile with chosen chunks and
// clicks, their URLs, and transient lists given by frame.

#include "CCAFileData.h"
#include "CException.h"
#include "CFileData.h"
#include "CURL.h"
#include "IFileParser.h"

#include <AudioToolbox/AudioFile.h>
#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace looptest
{

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    UInt32 id;
    Bytes body;
};

// A file URL for path; the caller releases it.
inline CFURLRef createFileURL(const std::string& path)
{
    return CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
}

inline CURLRef fileURLFor(const std::string& path)
{
    const CFScoped<CFURLRef> url(createFileURL(path));
    return CURLRef(url.get());
}

// A mono 16-bit file of the given length with clicks at the given frames and the given chunks
// (as user data, in order).
// The data source the file factory would attach, for parsers made directly; none when neither
// kind opens the file.
inline loop::IFileDataRef fileDataFor(const CURLRef& url)
{
    try {
        return loop::IFileDataRef(new loop::CFileData(url));
    } catch (const rurize::CException&) {
    }
    try {
        return loop::IFileDataRef(new loop::CCAFileData(url));
    } catch (const rurize::CException&) {
    }
    return {};
}

inline void makeFile(const std::string& path, UInt32 type, double rate, UInt32 frames,
    const std::vector<Chunk>& chunks, const std::vector<UInt32>& clicks = {})
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked
        | (type == 'WAVE' ? 0u : UInt32(kAudioFormatFlagIsBigEndian));
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    const CFScoped<CFURLRef> url(createFileURL(path));
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url.get(), type, &f, kAudioFileFlags_EraseFile, &file), noErr);
    Bytes audio(frames * 2, 0);
    for (UInt32 c : clicks) {
        const bool be = type != 'WAVE';
        audio[c * 2 + (be ? 0 : 1)] = 0x70;
    }
    UInt32 packets = frames;
    ASSERT_EQ(
        AudioFileWritePackets(file, false, UInt32(audio.size()), nullptr, 0, &packets, audio.data()), noErr);
    for (const Chunk& c : chunks) {
        UInt32 count = 0;
        AudioFileCountUserData(file, c.id, &count);
        ASSERT_EQ(AudioFileSetUserData(file, c.id, count, UInt32(c.body.size()), c.body.data()), noErr);
    }
    ASSERT_EQ(AudioFileClose(file), noErr);
}

inline std::vector<loop::TransientEntry> transients(std::initializer_list<std::uint32_t> frames)
{
    std::vector<loop::TransientEntry> out;
    for (std::uint32_t f : frames) {
        loop::TransientEntry e;
        e.frame = f;
        out.push_back(e);
    }
    return out;
}

inline std::vector<std::uint32_t> framesOf(const std::vector<loop::TransientEntry>& entries)
{
    std::vector<std::uint32_t> out;
    for (const auto& e : entries)
        out.push_back(e.frame);
    return out;
}

} // namespace looptest
