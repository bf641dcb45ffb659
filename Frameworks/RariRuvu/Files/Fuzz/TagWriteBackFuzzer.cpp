// libFuzzer target: a tag edit saved back into a hostile existing file, as the tagging program
// saves one: the file is parsed, then reopened by the writer, which replaces the texts, removes
// every author chunk, writes the description, markers and sync points, and saves in place. Only
// the readers' and writer's own exceptions may leave, and a failed save leaves the file as it was.
// Encoded audio is first copied into a new file as Save As copies it: packets, packet table,
// magic cookie and compression name, all read from the hostile file. Each save reads its new file
// back before it keeps it, as the tagging program's does.
//
// The input is shaped as FuzzFileShape says: a chunk may claim, and the file may hold, far more
// than was written. Files of a hole over kLargestSavedHole are read but not saved: a save copies
// the hole whole.

#include "CCoreAudioFileWriter.h"
#include "CException.h"
#include "CString.h"
#include "CURL.h"
#include "IFile.h"
#include "SavedAudioCheck.h"

#include <AudioToolbox/AudioFile.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFURL.h>
#include <FuzzScratchFile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

constexpr std::uint64_t kLargestSavedHole = 1u << 20;

struct Kind {
    const char* extension;
    UInt32 fileType;
};

Kind kindOf(const std::uint8_t* data, std::size_t size)
{
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0)
        return { ".wav", kAudioFileWAVEType };
    if (size >= 4 && std::memcmp(data, "caff", 4) == 0)
        return { ".caf", kAudioFileCAFType };
    if (size >= 12 && std::memcmp(data + 8, "AIFC", 4) == 0)
        return { ".aifc", kAudioFileAIFCType };
    return { ".aif", kAudioFileAIFFType };
}

CURLRef urlFor(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    return url ? CURLRef(url.get()) : CURLRef();
}

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

rurize::CStringRef text(const char* s)
{
    return rurize::CStringRef(new rurize::CString(s, kCFStringEncodingUTF8));
}

// The file a save wrote must read as the audio it copied.
void checkBeforeKeeping(
    loop::CCoreAudioFileWriter& writer, const AudioStreamBasicDescription& format, std::int64_t length)
{
    writer.setSaveCheck([type = writer.fileType(), format, length](const CURLRef& written) {
        loop::checkSavedAudio(written, type, format, length);
    });
}

void saveTagEdit(
    const CURLRef& url, UInt32 fileType, const AudioStreamBasicDescription& format, std::int64_t length)
{
    loop::CCoreAudioFileWriterRef writer(new loop::CCoreAudioFileWriter(url, fileType, format, false));
    checkBeforeKeeping(*writer, format, length);
    loop::TextInfo texts;
    texts.title = text("Edited");
    texts.comments = text("a comment with \xC3\xA9");
    writer->writeTextInfo(texts);
    writer->removeChunks('AUTH');
    loop::BasicInfo basic {};
    basic.version = 1;
    basic.numberOfBeats = 8;
    basic.loopType = loop::BasicInfo::kLoop;
    writer->writeBasicInfo(basic);
    std::vector<loop::TransientEntry> transients(3);
    for (std::size_t i = 0; i < transients.size(); ++i)
        transients[i].frame = std::uint32_t(i * 100);
    writer->writeTransients(16, 50, transients);
    std::vector<loop::MarkerInfo> markers(2);
    markers[0].markerID = 1;
    markers[0].frame = 10;
    markers[0].name = text("Start");
    markers[1].markerID = 2;
    markers[1].frame = 20;
    writer->writeMarkers(markers);
    markers[1].type = 7;
    writer->writeSyncChunk(markers);
    writer.reset();
}

void copyEncodedAudio(
    const CURLRef& source, UInt32 fileType, const AudioStreamBasicDescription& format, std::int64_t length)
{
    if (lwtest::fuzzScratchFolder().empty())
        return;
    const std::string path = (lwtest::fuzzScratchFolder() / "copy").string();
    const CURLRef url = urlFor(path);
    if (!url)
        return;
    try {
        loop::CCoreAudioFileWriterRef writer(
            new loop::CCoreAudioFileWriter(url, fileType, format, true, true));
        writer->copyEncodedAudio(source);
        checkBeforeKeeping(*writer, format, length);
        writer.reset();
    } catch (const rurize::CException&) {
    }
    std::remove(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lwtest::FuzzFileShape shape;
    if (!lwtest::FuzzFileShape::read(data, size, shape))
        return 0;
    const Kind kind = kindOf(shape.data, shape.size);
    const std::string path
        = lwtest::writeFuzzScratchFile(std::string("tagged") + kind.extension, shape).string();
    if (path.empty())
        return 0;
    const std::uint64_t hole = shape.hole;
    const CURLRef url = urlFor(path);
    if (!url)
        return 0;
    AudioStreamBasicDescription format {};
    std::int64_t length = 0;
    try {
        const loop::IFileRef file = loop::IFile::create(url, false, false);
        const loop::IFileParserRef parser = file->parser();
        parser->reparse(loop::kParseAll);
        loop::FormatInfo info;
        parser->getFormatInfo(info);
        format = info.description;
        length = static_cast<std::int64_t>(parser->lengthInFrames());
    } catch (const rurize::CException&) {
        return 0;
    }
    if (hole > kLargestSavedHole)
        return 0;
    if (format.mFormatID != kAudioFormatLinearPCM)
        copyEncodedAudio(url, kind.fileType, format, length);
    const std::string before = hole == 0 ? contentsOf(path) : std::string();
    try {
        saveTagEdit(url, kind.fileType, format, length);
    } catch (const rurize::CException&) {
        // A save that failed leaves the file whole.
        if (hole == 0 && contentsOf(path) != before)
            __builtin_trap();
    }
    return 0;
}
