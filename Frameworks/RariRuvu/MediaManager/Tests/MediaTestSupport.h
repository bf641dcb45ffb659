#pragma once
// Fixtures of the media-source tests: files made by sox and ffmpeg, tagged in place by the file
// layer's writer, and a registry that lives for one test.

#include "CCoreAudioFileWriter.h"
#include "CFileAudioSource.h"
#include "CMediaManager.h"
#include "IFile.h"
#include "RurizeTestSupport.h"
#include "ToolOutput.h"

#include <AudioToolbox/AudioFile.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mediatest
{

inline CURLRef fileURL(const std::string& path)
{
    return lwtest::fileURL(path);
}

// A sine of `seconds` made by sox; the extension picks the container.
inline void makeSine(
    const std::string& path, double seconds, int channels = 1, int rate = 8000, int bits = 16)
{
    lwtest::commandOutput("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b "
        + std::to_string(bits) + " '" + path + "' synth " + std::to_string(seconds) + " sine 440");
}

// Writes a loop description into an AIFF, WAV or CAF file in place, through the file layer's writer.
// Beats: a plausible tempo keeps the description valid (4 beats over 2 seconds is 120 BPM).
inline void tagFile(const std::string& path, std::int16_t loopType,
    const std::vector<loop::TakeInfo>& takes = {}, std::uint32_t beats = 4)
{
    const loop::IFileRef file = loop::IFile::create(fileURL(path), false, false);
    loop::FormatInfo format;
    file->parser()->getFormatInfo(format);
    UInt32 type = kAudioFileAIFFType;
    if (path.ends_with(".wav"))
        type = kAudioFileWAVEType;
    else if (path.ends_with(".caf"))
        type = kAudioFileCAFType;
    rurize::CSharedObjectRef<loop::CCoreAudioFileWriter> writer(
        new loop::CCoreAudioFileWriter(fileURL(path), type, format.description, false));
    loop::BasicInfo basic;
    basic.version = 1;
    basic.loopType = loopType;
    basic.numberOfBeats = beats;
    writer->writeBasicInfo(basic);
    if (!takes.empty())
        writer->writeTakes(takes);
    writer.reset();
}

// The one registry a test may make; destroyed with the fixture.
struct RegistryScope {
    loop::CMediaManagerRef registry { new loop::CMediaManager() };
    ~RegistryScope() { registry.reset(); }
};

} // namespace mediatest
