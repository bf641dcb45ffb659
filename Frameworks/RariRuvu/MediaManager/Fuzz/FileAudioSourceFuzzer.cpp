// libFuzzer target: any bytes as an AIFF, WAV or CAF file (chosen by its first four bytes) made
// into a core audio source, with every answer the source gives about it: format, length, takes,
// markers, text and the iXML family identifier.

#include "CException.h"
#include "CFileAudioSource.h"
#include "CString.h"
#include "iXMLMetadata.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// The node type comes from the name: the input is written under one with the right extension,
// in a folder of this process removed at exit.
struct InputFolder {
    fs::path path;
    InputFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lw-fuzz-source-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~InputFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

const char* extensionFor(const std::uint8_t* data, std::size_t size)
{
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0)
        return "wav";
    if (size >= 4 && std::memcmp(data, "caff", 4) == 0)
        return "caf";
    return "aif";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static InputFolder folder;
    if (folder.path.empty())
        return 0;
    const fs::path path = folder.path / (std::string("input.") + extensionFor(data, size));
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
        std::fclose(f);
        if (!written)
            return 0;
    }
    try {
        const CURLRef url(new CURL(rurize::CStringRef::fromCString(path.c_str(), kCFStringEncodingUTF8),
            CURL::kPOSIXPathStyle, false));
        const loop::IAudioSourceRef source
            = loop::CFileAudioSource::create(url, 0, false, false, false, false);
        source->numberOfChannels();
        source->bitDepth();
        source->lengthInSeconds();
        source->lengthInBeats();
        for (std::int32_t take = -1, count = source->numberOfTakes(); take <= count && take < 64; ++take)
            source->startOfTakeInSeconds(take);
        std::vector<loop::MarkerInfo> markers;
        source->getMarkers(markers);
        loop::TextInfo text;
        source->getTextInfo(text);
        source->shouldBuildPeaksWithTimer();
        if (const loop::CiXMLMetadataRef ixml = source->getIXMLMetadata())
            iXMLMetadata::iXMLFamilyUID(ixml->document());
    } catch (const rurize::CException&) {
        // Refusing a bad file is the expected answer.
    }
    std::error_code ec;
    fs::remove(path, ec);
    return 0;
}
