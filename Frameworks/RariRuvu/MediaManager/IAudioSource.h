#pragma once
// loop::IAudioSource: an audio media source as the playback feeders, the document model and the
// waveform code reach it: format and length, the data source and a reading context, typed access
// to the file's loop description, and the source type, offline, edited and extraction states.
// State changes happen on the main thread; readers keep counted references to the context and
// data they were handed, so a replaced context is never freed under them.

#include "CBextChunk.h"
#include "CiXMLMetadata.h"
#include "IFile.h"
#include "IFileContext.h"
#include "IFileData.h"
#include "IFileParser.h"
#include "IMediaSource.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace loop
{

class IAudioSource : public IMediaSource
{
public:
    enum : std::uint8_t { kSourceTypeLoop = 0, kSourceTypeOneShot = 1, kSourceTypeExtractedFromMovie = 2 };

    ~IAudioSource() noexcept(false) override;

    virtual void makeEditable() = 0;
    virtual void commitChanges() = 0;
    // Made on first use: memory-resident for loops, converting (streaming) otherwise.
    virtual IFileContextRef getFileContext() = 0;
    // The context made so far, if any; never makes one (a loop's decodes its whole file).
    virtual IFileContextRef fileContextIfMade() = 0;
    virtual IFileDataRef getFileData() = 0;
    virtual IFileRef getIFile() = 0;
    virtual IFileParserRef getParser() = 0;
    virtual std::uint32_t numberOfChannels() = 0;
    virtual std::uint32_t bitDepth() = 0;
    virtual std::int64_t lengthInFrames() = 0;
    virtual double lengthInSeconds() = 0;
    virtual double sampleRate() = 0;
    virtual std::int32_t numberOfTakes() = 0;
    // -1 for a negative index; the file length past the last take.
    virtual std::int64_t startOfTakeInFrames(std::int32_t index) = 0;
    virtual double startOfTakeInSeconds(std::int32_t index) = 0;
    // The file actually read (the work file of an extraction).
    virtual CURLRef uncompressedURL() = 0;
    virtual std::int32_t trackIndex() = 0;
    virtual std::int16_t midiRootNote() = 0;
    virtual void setMidiRootNote(std::int16_t note) = 0;
    virtual std::int32_t markerCount() = 0;
    virtual void getMarkers(std::vector<MarkerInfo>& out) = 0;
    virtual void setMarkers(const std::vector<MarkerInfo>& markers) = 0;
    virtual void getTextInfo(TextInfo& out) = 0;
    // False for parsers other than the WAV parser.
    virtual bool getBextChunk(CBextChunk& out) = 0;
    // Empty for parsers that read no iXML.
    virtual CiXMLMetadataRef getIXMLMetadata() = 0;
    virtual void getTimeSignature(std::int16_t& numerator, std::int16_t& denominator) = 0;
    virtual void setTimeSignature(std::int16_t numerator, std::int16_t denominator) = 0;
    virtual void getFormatInfo(FormatInfo& out) = 0;
    virtual void setFormatInfo(const FormatInfo& info) = 0;
    virtual void getCategory(CategoryPair& out) = 0;
    virtual void setCategory(const CategoryPair& category) = 0;
    virtual void getGenre(TextField& out) = 0;
    // At most 49 bytes of genre are kept.
    virtual void setGenre(const char* genre) = 0;
    virtual std::uint8_t sourceType() = 0;
    virtual void setSourceType(std::uint8_t type) = 0;
    virtual bool isFromMovie() = 0;
    // Whether the waveform is built over time rather than at once.
    virtual bool shouldBuildPeaksWithTimer() = 0;
    virtual bool canBeLooped() = 0;
    virtual bool makeMemoryResident() = 0;
    virtual bool hasFormatInfo() = 0;
    // Both answer the file that was installed before.
    virtual IFileRef reloadWithURL(const CURLRef& url) = 0;
    virtual IFileRef reloadWithFile(const IFileRef& file) = 0;
    virtual void setAudioBeingExtracted(bool extracting) = 0;
    virtual void setBackingURL(const CURLRef& url) = 0;
    virtual bool hasBackingURL() = 0;
    virtual void setURLDroppingBackingURL(const CURLRef& url) = 0;
    virtual void attachBackingFile(const CURLRef& url) = 0;
    virtual bool readAsSeparateTracks() = 0;
    virtual void updateSegmentContexts(double* value) = 0;
};

using IAudioSourceRef = rurize::CSharedObjectRef<IAudioSource>;

} // namespace loop
