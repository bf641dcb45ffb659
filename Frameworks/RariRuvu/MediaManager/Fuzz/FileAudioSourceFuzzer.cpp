// libFuzzer target: any bytes as an AIFF, WAV or CAF file (chosen by its first four bytes) made
// into a core audio source, with every answer the source gives about it: format, length, takes,
// markers, text and the iXML family identifier; then the same through its front object: sample
// values, channel names, format name, Broadcast-Wave fields and loop information. The input is
// shaped as FuzzFileShape says, so the file may be sparse.

#include "AudioSource.h"
#include "CException.h"
#include "CFileAudioSource.h"
#include "CNSExceptionBridge.h"
#include "CString.h"
#include "iXMLMetadata.h"

#include <Foundation/Exception.h>
#include <FuzzScratchFile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{

namespace fs = std::filesystem;

// The node type comes from the name: the input is written under one with the right extension.
const char* extensionFor(const std::uint8_t* data, std::size_t size)
{
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0)
        return "wav";
    if (size >= 4 && std::memcmp(data, "caff", 4) == 0)
        return "caf";
    return "aif";
}

void exerciseFront(const loop::IAudioSourceRef& core)
{
    const auto source = AudioSource::initWithAudioSourceRef(core);
    const std::uint32_t channels = source->numberOfChannels();
    const std::int64_t frames = source->lengthInFrames();
    for (std::int64_t frame : { std::int64_t(0), frames / 2, frames - 1, frames, std::int64_t(700) })
        for (std::uint32_t channel = 0; channel < std::min<std::uint32_t>(channels, 8); ++channel)
            (void)source->sampleValueForFrame(frame, channel);
    for (std::uint32_t channel = 0; channel <= std::min<std::uint32_t>(channels, 40); ++channel)
        (void)source->channelIdentifierForChannel(channel);
    (void)source->formatDescription();
    (void)source->bitDepth();
    (void)source->tempo();
    (void)source->key();
    (void)source->timeSignatureString();
    (void)source->genreString();
    (void)source->instrumentString();
    (void)source->title();
    (void)source->startTimecode();
    (void)source->BWFDescription();
    (void)source->BWFOriginationDate();
    (void)source->scale();
    (void)source->hintQuality();
    (void)source->description();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InstallCNSExceptionBridge();
    lwtest::FuzzFileShape shape;
    if (!lwtest::FuzzFileShape::read(data, size, shape))
        return 0;
    const fs::path path
        = lwtest::writeFuzzScratchFile(std::string("input.") + extensionFor(shape.data, shape.size), shape);
    if (path.empty())
        return 0;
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
        exerciseFront(source);
    } catch (const rurize::CException&) {
        // Refusing a bad file is the expected answer.
    } catch (const Foundation::Exception&) {
        // The same refusal, raised through the front's bridge.
    }
    std::error_code ec;
    fs::remove(path, ec);
    return 0;
}
