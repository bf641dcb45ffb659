#pragma once
// Files the preview tests play: a sox sine written as AIFF and, when asked, given a loop description.

#include "MiddlemanTestSupport.h"

#include <CCoreAudioFileWriter.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <AudioToolbox/AudioToolbox.h>

#include <optional>
#include <string>

namespace mmtest
{

// seconds of a stereo 440 Hz sine of amplitude (full scale 1), 16-bit 44.1 kHz AIFF, described by
// info if given.
inline std::string sineFile(const lwtest::ScratchDir& scratch, const std::string& name, double seconds,
    const std::optional<loop::BasicInfo>& info, double amplitude = 0.5)
{
    const std::string path = (scratch.path() / name).string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + number(seconds)
        + " sine 440 vol " + number(amplitude) + " 2>&1");
    if (!info)
        return path;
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
    writer->writeBasicInfo(*info);
    return path;
}

// A loop description of beats with root note A.
inline loop::BasicInfo loopInA(std::uint32_t beats)
{
    loop::BasicInfo info;
    info.version = 1;
    info.numberOfBeats = beats;
    info.rootNote = 57;
    info.loopType = loop::BasicInfo::kLoop;
    return info;
}

} // namespace mmtest
