// libFuzzer target: any bytes as the audio file under a section. The section writer either writes
// the section's file or throws a CException; when it throws or answers false, nothing bears the
// section file's name.

#include "CSectionWriter.h"

#include <CAudioSection.h>
#include <CEnvelopePoint.h>
#include <CException.h>
#include <CFileAudioSource.h>
#include <CString.h>
#include <CTempoMap.h>
#include <CTimeMapper.h>

#include <FuzzScratchFile.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace
{

CURLRef fileURL(const std::filesystem::path& path)
{
    return CURLRef(new CURL(
        rurize::CStringRef::fromCString(path.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
}

const loop::CLoopModelRef& modelAt120()
{
    static const loop::CLoopModelRef model = [] {
        loop::CTempoMapRef map(new loop::CTempoMap());
        map->appendObject(loop::CSequencedObjectRef(new loop::CEnvelopePoint(0.0, 0, 120.0f)));
        loop::CTimeMapperRef mapper(new loop::CTimeMapper());
        mapper->setTempoMap(loop::CSequenceRef(map));
        loop::CLoopModelRef made(new loop::CLoopModel());
        made->setTimeMapper(mapper);
        return made;
    }();
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path source = lwtest::writeFuzzScratchFile("source.aiff", data, size);
    if (source.empty())
        return 0;
    const std::filesystem::path target = source.parent_path() / "section.aiff";
    std::error_code ec;
    std::filesystem::remove(target, ec);
    bool written = false;
    try {
        const loop::IAudioSourceRef audio
            = loop::CFileAudioSource::create(fileURL(source), 0, false, false, false, false);
        // One beat (0.5 s) from a quarter beat in, as a one-shot: its offset is taken as given.
        loop::CAudioSectionRef section(new loop::CAudioSection(audio, 0.0, 1.0, -1));
        section->setMode(loop::CAudioSection::kModeOneShot);
        section->setOffset(0.25);
        loop::CSectionWriterRef writer(
            new loop::CSectionWriter(section, fileURL(target), modelAt120(), false, 1.0, false, 0.01f));
        written = writer->writeSection();
    } catch (const rurize::CException&) {
        written = false;
    }
    if (!written && std::filesystem::exists(target))
        std::abort(); // a failed section left a file behind
    std::filesystem::remove(target, ec);
    return 0;
}
