#pragma once
// loop::CFileAudioSource: the core audio source of one audio file (or, later, one movie sound
// track): answers format, length and loop information from the file's parser, hands out the data
// source and a reading context, and carries the offline, source-type, edited and extraction
// states. Takes no lock: its state changes on the main thread (see IAudioSource).

#include "IAudioSource.h"
#include "NodeTypesHelper.h"

#include <cstdint>

namespace loop
{

// Edited data (audio that changes while it is read) is built above this layer; it installs how a
// data source is wrapped for editing and how its segments take a value. Nothing installed: a
// source cannot be made editable beyond dropping its context.
struct EditedDataOperations {
    IFileDataRef (*makeEdited)(const IFileDataRef& data) = nullptr;
    void (*updateSegmentContexts)(const IFileDataRef& edited, double* value) = nullptr;
};
void InstallEditedDataOperations(const EditedDataOperations& operations);

class CFileAudioSource : public IAudioSource
{
public:
    static constexpr std::uint32_t kMaxChannels = 32;
    // One shots longer than this build their waveform over time.
    static constexpr double kTimerPeaksThresholdSeconds = 30.0;

    // Movie sound (fromMovie without offline): empty when the track (0-based) has no sound
    // description; a track that must be decompressed first answers the registry's extraction
    // source (offline until its work file is complete), else the track read directly. Raises what
    // the file layer raises for a missing or unreadable file, and "UnsupportedNumberOfChannels"
    // for more than 32 channels of an audio file.
    static IAudioSourceRef create(const CURLRef& url, std::int32_t trackIndex, bool flag, bool offline,
        bool fromMovie, bool readAsSeparateTracks);
    // Whether the movie sound track's format is one the movie data source cannot read directly;
    // false when the format cannot be read at all.
    static bool requiresDecompression(const CURLRef& url, std::int32_t trackIndex);

    CFileAudioSource(const CURLRef& url, std::int32_t trackIndex, bool flag, bool offline, bool fromMovie,
        bool readAsSeparateTracks);
    ~CFileAudioSource() noexcept(false) override;

    double lengthInBeats() override;
    CURLRef getURL() override;
    void setURL(const CURLRef& url) override;
    void rename(const CURLRef& url) override;
    void setUserWord(std::uint32_t word) override { m_userWord = word; }
    void noop() override { }
    void setDontCache(bool dontCache) override { m_dontCache = dontCache; }
    bool dontCache() override { return m_dontCache; }
    std::int32_t mediaSourceType() override { return m_mediaSourceType; }
    bool isOffline() override { return m_offline; }
    bool setOffline(bool offline) override;
    bool isAudioBeingExtracted() override { return m_audioBeingExtracted; }
    void reload() override;

    void makeEditable() override;
    void commitChanges() override;
    IFileContextRef getFileContext() override;
    IFileContextRef fileContextIfMade() override { return m_context; }
    IFileDataRef getFileData() override;
    IFileRef getIFile() override;
    IFileParserRef getParser() override { return m_parser; }
    std::uint32_t numberOfChannels() override;
    std::uint32_t bitDepth() override;
    std::int64_t lengthInFrames() override;
    double lengthInSeconds() override;
    double sampleRate() override;
    std::int32_t numberOfTakes() override;
    std::int64_t startOfTakeInFrames(std::int32_t index) override;
    double startOfTakeInSeconds(std::int32_t index) override;
    CURLRef uncompressedURL() override { return m_url; }
    std::int32_t trackIndex() override { return m_trackIndex; }
    std::int16_t midiRootNote() override { return m_parser->rootNote(); }
    void setMidiRootNote(std::int16_t note) override { m_parser->setRootNote(note); }
    std::int32_t markerCount() override { return std::int32_t(m_parser->markerCount()); }
    void getMarkers(std::vector<MarkerInfo>& out) override { m_parser->getMarkers(out); }
    void setMarkers(const std::vector<MarkerInfo>& markers) override { m_parser->setMarkers(markers); }
    void getTextInfo(TextInfo& out) override { m_parser->getTextInfo(out); }
    bool getBextChunk(CBextChunk& out) override;
    CiXMLMetadataRef getIXMLMetadata() override;
    void getTimeSignature(std::int16_t& numerator, std::int16_t& denominator) override;
    void setTimeSignature(std::int16_t numerator, std::int16_t denominator) override;
    void getFormatInfo(FormatInfo& out) override { m_parser->getFormatInfo(out); }
    void setFormatInfo(const FormatInfo& info) override { m_parser->setFormatInfo(info); }
    void getCategory(CategoryPair& out) override { m_parser->getCategory(out); }
    void setCategory(const CategoryPair& category) override { m_parser->setCategory(category); }
    void getGenre(TextField& out) override { m_parser->getGenre(out); }
    void setGenre(const char* genre) override;
    std::uint8_t sourceType() override { return m_sourceType; }
    void setSourceType(std::uint8_t type) override;
    bool isFromMovie() override { return m_fromMovie; }
    bool shouldBuildPeaksWithTimer() override;
    bool canBeLooped() override { return m_sourceType == kSourceTypeLoop; }
    bool makeMemoryResident() override;
    bool hasFormatInfo() override;
    IFileRef reloadWithURL(const CURLRef& url) override;
    IFileRef reloadWithFile(const IFileRef& file) override;
    void setAudioBeingExtracted(bool extracting) override { m_audioBeingExtracted = extracting; }
    void setBackingURL(const CURLRef& url) override { m_backingURL = url; }
    bool hasBackingURL() override { return bool(m_backingURL); }
    void setURLDroppingBackingURL(const CURLRef& url) override;
    void attachBackingFile(const CURLRef& url) override;
    bool readAsSeparateTracks() override { return m_readAsSeparateTracks; }
    void updateSegmentContexts(double* value) override;

private:
    void readLoopInformation();
    // After a new file: the format for extracted or movie sources, else the type from the file.
    void adoptParserOfNewFile();
    // Installs file, answering the one it replaces; kindURL tells whether it is a movie's sound.
    IFileRef installFile(const IFileRef& file, const CURLRef& kindURL);
    IFileContextRef makeContext(std::uint8_t type);
    const FormatInfo* formatInfo(FormatInfo& storage);

    IFileRef m_file;
    IFileParserRef m_parser;
    IFileContextRef m_context;
    CURLRef m_url;
    std::int32_t m_trackIndex;
    std::uint32_t m_userWord = 0;
    std::uint8_t m_sourceType = kSourceTypeLoop;
    std::int32_t m_mediaSourceType = kAudioMediaSource;
    bool m_offline;
    bool m_dontCache = false;
    bool m_audioBeingExtracted = false;
    CURLRef m_backingURL;
    bool m_fromMovie;
    bool m_readAsSeparateTracks;
};

// The media factory for URLs the registry does not hold. Movies (and any URL with kind 2) become
// video sources (flag: an empty movie). An MP3 file is a movie's sound track 0. An audio project package
// opens through the registry unless offline is asked.
IMediaSourceRef createMediaSource(const CURLRef& url, bool flag, std::int32_t kind, bool offline);
IMediaSourceRef createAudioOrProjectSource(const CURLRef& url, bool flag);
// The same for a URL whose node type the caller has looked up already.
IMediaSourceRef createMediaSourceOfType(
    const CURLRef& url, NodeType type, bool flag, std::int32_t kind, bool offline);

} // namespace loop
