#pragma once
// Loop files for the document model's tests and benchmarks: a sox tone given a loop description
// of a number of beats, as the tagging window writes it.

#include "CCoreAudioFileWriter.h"

#include <RurizeTestSupport.h>
#include <ToolOutput.h>

#include <AudioToolbox/AudioToolbox.h>

#include <string>

namespace doctest
{

// A 16-bit stereo AIFF file of seconds of tone at 44.1 kHz, described as a loop of beats.
inline void writeLoopFile(const std::string& path, double seconds, std::uint32_t beats)
{
    lwtest::commandOutput(
        "sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine 440 2>&1");
    AudioStreamBasicDescription format {};
    format.mSampleRate = 44100;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags
        = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    format.mBytesPerFrame = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerPacket = 4;
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(lwtest::fileURL(path), kAudioFileAIFFType, format, false));
    loop::BasicInfo info;
    info.version = 1;
    info.numberOfBeats = beats;
    info.loopType = loop::BasicInfo::kLoop;
    writer->writeBasicInfo(info);
}

} // namespace doctest
