#pragma once
// AudioSource: the front object of one audio media source (an audio file, or a movie's sound
// track) as the document model, the preview and the tagging window hold it. It wraps a core
// loop::IAudioSource (its peer), owns the waveform overview (PeaksManager), keeps the file's
// sync points as timeline markers, answers single sample values through a small cache, knows
// whether the file lives in a project package, decides whether a file may become a loop, and
// presents the file's loop information, format, texts, Broadcast-Wave and iXML fields.
//
// Main thread, except the prefetch calls (any thread: they touch only the peer's reading
// context). Methods that call the peer go through the exception bridge (a type-0 core
// exception gives the documented default) unless their comment says the core exception passes.

#include "AudioSourceTimeBase.h"
#include "CBextChunk.h"
#include "IAudioSource.h"
#include "MediaSource.h"

#include <Foundation/KeyedArchiver.h>

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <DEZedTimecode.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace loop
{
class CEditedFileData;
using CEditedFileDataRef = rurize::CSharedObjectRef<CEditedFileData>;
} // namespace loop

class PeaksManager;
class TimeMapper;
class TimelineMarker;

namespace Foundation
{
class KeyedArchiver;
class KeyedUnarchiver;
class Notification;
} // namespace Foundation

// Posted with the source as object when what it presents has changed (names, iXML).
// Posted (by the waveform code) when audio samples changed: sample-value caches empty.
extern const QString AudioWaveformDidChangeNotification; // "Audio Waveform Did Change"
extern const QString EndedDecompressionNotification; // "Ended Decompression"
extern const QString DidReconnectAudioSourceNotification; // "Did Reconnect Audio Source"

class AudioSource : public MediaSource, public Foundation::Coding
{
public:
    struct FrameRange {
        std::int64_t start = 0;
        std::int64_t length = 0; // frames
    };
    struct TimeSignature {
        std::int16_t numerator = 4;
        std::int16_t denominator = 4;
    };
    using Genre = loop::TextField;
    using Instrument = loop::CategoryPair; // type, then subtype

    // Frames held by the sample-value cache around the last requested frame.
    static constexpr std::int64_t kCachedFrames = 600;

    // The front object of a core source: the one it already has, else a new one. Raises the
    // null-reference error (through the bridge) for an empty reference.
    static std::shared_ptr<AudioSource> initWithAudioSourceRef(const loop::IAudioSourceRef& source);
    ~AudioSource() override;

    // Archiving: the file URL only. A source inside a project package cannot be archived (an
    // assertion failure). Decoding answers the registry's source for the URL, with an empty
    // sample-value cache; null without a registry.
    static void registerArchivedClass(); // idempotent; run by every source
    QString archiveClassName() const override { return QStringLiteral("AudioSource"); }
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<AudioSource> initWithCoder(Foundation::KeyedUnarchiver& coder);

    // Empty when the peer is not an audio source.
    loop::IAudioSourceRef sourceRef() const;
    PeaksManager* peaksManager() const { return m_peaksManager.get(); }

    // Forwarded to the peer.
    bool offline() const;
    std::int64_t lengthInFrames() const;
    double lengthInSeconds() const;
    double sampleRate() const;
    std::uint32_t numberOfChannels() const;
    std::int32_t numberOfTakes() const;
    std::int64_t startOfTakeInFrames(std::int32_t take) const;
    double startOfTakeInSeconds(std::int32_t take) const;
    std::uint32_t trackIndex() const;
    std::uint8_t sourceType() const;
    bool isFromMovie() const;
    bool canBeLooped() const;
    bool shouldBuildPeaksWithTimer() const;
    bool hasBackingFile() const;
    // Core exceptions pass.
    loop::IFileRef iFileRef() const;
    QUrl uncompressedURL() const;
    // Core exceptions pass; an empty URL clears.
    void setUncompressedURL(const QUrl& url);
    void makeEditable();
    void commitChanges();
    // Whether the file data is edited data. Core exceptions pass; no file data raises the
    // null-reference failure.
    bool hasEditableFileData() const;
    // The edited file data; when it is not edited yet, made editable first if make is true, else
    // empty. Core exceptions pass.
    loop::CEditedFileDataRef editableFileDataMakeEditableIfNecessary(bool make);
    // Frames from startFrame; the deadline is none, or now plus expirationSeconds.
    void prefetchFrom(std::int64_t startFrame, std::int64_t frameCount);
    void prefetchFrom(std::int64_t startFrame, std::int64_t frameCount, double expirationSeconds);
    // The host-clock deadline expirationSeconds from now.
    static std::uint64_t prefetchDeadline(double expirationSeconds);

    // Project packages: the package path is kept percent-escaped (UTF-8).
    void setEscapedProjectPath(const QString& path);
    QString escapedProjectPath() const { return m_projectPath; }
    QString unescapedProjectPath() const override;
    bool isFromProject() const { return !unescapedProjectPath().isNull(); }
    QString userFilePath() const;
    QString displayName() override;
    QString fileString(bool withExtension) override;
    void setIncludeTrackNumberInDisplayName(bool include);
    bool includeTrackNumberInDisplayName() const { return m_includeTrackNumberInDisplayName; }
    // The section the source was made for: opaque here, not owned.
    void setSourceClip(Foundation::Object* clip) { m_sourceClip = clip; }
    Foundation::Object* sourceClip() const { return m_sourceClip; }
    // A project package counts every file in it.
    std::int64_t fileLengthInBytes() const;
    QString description() const override;

    // File kinds, by extension or by the Finder type code.
    static bool isFileAIFF(const QString& path);
    static bool isFileWAVE(const QString& path);
    static bool isFileCAF(const QString& path);
    // Core exceptions pass.
    static bool requiresDecompression(const QString& path, std::uint32_t trackIndex);

    bool isLoopingFile() const { return sourceType() == loop::IAudioSource::kSourceTypeLoop; }
    bool canBeMadeLoopable() const;
    // A loop longer than the "One Shot Denied Threshold" becomes type 2.
    void setSourceType(std::uint8_t type);
    bool makeLoopable();

    void incrementDocumentCount();
    void decrementDocumentCount();
    std::uint32_t documentCount() const { return m_documentCount; }

    // True when the peer changed state.
    bool setOffline(bool offline) override;
    // An offline source whose file must first be decompressed starts its extraction and waits,
    // online again when it ends ("Did Reconnect Audio Source"), out of the registry when it was
    // cancelled. Core exceptions pass.
    void checkIfExtracting();
    // Core exceptions pass. A project package the registry does not hold raises "NULLSOURCE".
    void renameWithURL(const QUrl& url) override;
    // Both answer the file installed before.
    loop::IFileRef reloadWithURL(const QUrl& url);
    loop::IFileRef reloadWithFile(const loop::IFileRef& file);
    void restoreOfflineURL(const QUrl& url);
    void updateAfterSourceChange();

    // The file's sync points; null without an installed time-base factory.
    std::shared_ptr<SyncPointContainer> markers() const { return m_syncPointMarkers; }
    void addMarker(const std::shared_ptr<TimelineMarker>& marker);
    void setMarkers(const std::shared_ptr<SyncPointContainer>& markers);
    std::shared_ptr<TimeMapper> timeMapperForAudioSource() const { return m_timeMapperForAudioSource; }

    // One sample of frame (0 to lengthInFrames - 1) and channel (below numberOfChannels); 0.0
    // for a frame the file does not hold or a channel out of range (an assertion failure).
    // Core exceptions pass.
    float sampleValueForFrame(std::int64_t frame, std::uint32_t channelIndex);
    FrameRange cachedSamplesRange() const { return m_cachedSamplesRange; }

    // Loop information.
    std::uint32_t midiRootNote() const;
    QString key() const;
    // Core exceptions pass; null for an unknown scale type.
    QString scale() const;
    TimeSignature timeSignature() const;
    std::int16_t timeSignatureTopNumber() const { return timeSignature().numerator; }
    std::int16_t timeSignatureBottomNumber() const { return timeSignature().denominator; }
    QString timeSignatureString() const;
    // Beats per minute; 120 for a file without length.
    float tempo() const;
    Genre genre() const;
    QString genreString() const;
    Instrument instrument() const;
    QString instrumentTypeString() const;
    QString instrumentSubTypeString() const;
    QString instrumentString() const;
    // Bits: 4 beat count, 2 transients (neither for one-shots), 1 categories. Core exceptions pass.
    std::uint32_t hintQuality() const;

    // Format.
    AudioStreamBasicDescription formatInfo() const;
    // Null for a format the platform cannot name.
    QString formatDescription() const;
    std::uint32_t bitDepth() const;
    double nyquistFrequency() const { return sampleRate() * 0.5; }
    // "" for a channel the layout does not have; null for a label without a short name.
    QString channelIdentifierForChannel(std::uint32_t channel) const;

    // Text record; null (not empty) when the file holds no such text.
    QString title() const;
    QString author() const;
    QString copyright() const;
    QString annotation() const;
    // None while the timecode's rate is unknown.
    std::optional<DEZedTimecode> startTimecode() const;

    // Broadcast-Wave fields; null without a 'bext' chunk.
    QString BWFDescription() const;
    QString BWFOriginator() const;
    QString BWFOriginatorReference() const;
    // None for a date or time that is not valid; local time.
    std::optional<QDateTime> BWFOriginationDate() const;

    // The file's iXML document; observable under "iXMLMetadata".
    rurize::CXMLServiceRef iXMLMetadata() const { return m_iXML; }
    void setIXMLMetadata(const rurize::CXMLServiceRef& document);
    rurize::CXMLServiceRef fetchiXMLMetadata() const;

protected:
    explicit AudioSource(const loop::IAudioSourceRef& source);

private:
    loop::IAudioSourceRef peer() const { return m_peer; }
    void finishInitialisation();
    void loadSyncPoints();
    void sampleValuesDidChange();
    // Holds the source until "Ended Decompression" for its peer arrives.
    void waitForExtraction();
    void extractionCompleted(const Foundation::Notification& note);
    void queueUpdateAfterSourceChange();
    loop::TextInfo textInfo() const;
    bool bextChunk(loop::CBextChunk& chunk) const;

    loop::IAudioSourceRef m_peer;
    std::shared_ptr<PeaksManager> m_peaksManager;
    QString m_projectPath; // null for a plain file
    std::uint32_t m_documentCount = 0;
    bool m_includeTrackNumberInDisplayName = false;
    FrameRange m_cachedSamplesRange;
    std::vector<float> m_cachedSamples; // interleaved frames
    std::uint32_t m_cachedNumberOfChannels = 0;
    Foundation::Object* m_sourceClip = nullptr;
    std::shared_ptr<AudioSource> m_retainedForExtraction;
    std::shared_ptr<SyncPointContainer> m_syncPointMarkers;
    std::shared_ptr<TimeMapper> m_timeMapperForAudioSource;
    rurize::CXMLServiceRef m_iXML;
};
