#pragma once
// ExportManager: the export controller. It renders the bound model offline through the engine
// (manual pull, the middleman thread's ticks run by the exporting thread) and writes the result
// into audio files: the main output bus into one file or one mono file per channel (mixed
// export), or each exported row into files of its own, captured by recorder inserts (row
// export). Every file is written unnamed and takes its path only when the whole render has
// succeeded: a failed or cancelled export leaves what stood at its paths as it was.
//
// Main thread: the exports pump the application's events at each progress report. The cancel
// flag may be set from any thread; exportIsInProgress is read by the middleman tick.

#include <IEngineRecorder.h>
#include <IFileWriter.h>

#include <CoreAudio/CoreAudioTypes.h>
#include <QuickTime/Movies.h>

#include <Foundation/Object.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class Configuration;
class LoopModel;
class LoopRow;
class MiddleMan;
class VideoSection;

namespace rurize
{
class CMovieInstance;
}

namespace loop
{
class CCoreAudioFileWriter;
class CQTWriter;
using CQTWriterRef = rurize::CSharedObjectRef<CQTWriter>;
} // namespace loop

// Posted with the controller as object on every setExportInProgress.
extern const QString kExportInProgressNotification;

class ExportManager : public Foundation::Object
{
public:
    // Result codes of every export operation.
    enum : std::int32_t {
        kExportOK = 0,
        kExportFailed = 1000000,
        kExportTargetNotReplaced = 1000002,
        kExportMovieNotCopied = 1000003,
        kExportMovieError = 1000005,
        kExportMovieNotUpdatable = 1000007,
        kExportCancelled = 1000008,
        kExportFileFailed = 1000009,
    };
    // Gain-reduction modes ("Export Style").
    enum : std::int32_t {
        kGainReductionNone = 1,
        kGainReductionMinimum = 2,
        kGainReductionNormalize = 3,
    };

    // The loop description the files carry.
    struct ExportData {
        bool isOneShot = false;
        std::int32_t rootKey = 0;
        std::int16_t timeSignatureNumerator = 4;
        std::int16_t timeSignatureDenominator = 4;
        std::int32_t numberOfBeats = 0;
    };

    struct FileWriterData {
        loop::IFileWriterRef fileWriter;
        // The format of the blocks delivered to it: the canonical export format.
        AudioStreamBasicDescription format {};
    };
    // Carries rendered blocks to the files of one capture (the mixed export's, or one row's).
    struct RecordCallback {
        ExportManager* owner = nullptr;
        std::vector<FileWriterData> fileWriterData;
        // Frames: where the next block goes in the files.
        std::uint32_t framePosition = 0;
        // The first channel taken from an interleaved block.
        std::uint32_t baseJack = 0;
        std::uint32_t numJacks = 2;
        // A block could not be written (a full disk): the files are short, the export fails.
        bool writeFailed = false;
    };

    ExportManager();
    ~ExportManager() override;

    // Neither is retained.
    void setMiddleMan(MiddleMan* middleMan) { m_middleMan = middleMan; }
    void setConfiguration(Configuration* configuration) { m_configuration = configuration; }
    MiddleMan* middleMan() const { return m_middleMan; }
    Configuration* configuration() const { return m_configuration; }

    // ---- state
    // Any thread (the tick asks).
    bool exportIsInProgress() const { return m_inProgress.load(std::memory_order_acquire); }
    // Posts kExportInProgressNotification each time.
    void setExportInProgress(bool inProgress);
    // Beats: where the running export's range ends; no section sounds from it on, so a tail holds
    // only what rings on. Infinite when no export runs. Any thread (the tick asks).
    double exportEndBeat() const { return m_exportEndBeat.load(std::memory_order_acquire); }
    void setExportInProgressForTesting(bool inProgress)
    {
        m_inProgress.store(inProgress, std::memory_order_release);
    }
    // Any thread.
    bool exportCancelled() const;
    void setExportCancelled(bool cancelled);
    void cancelExport() { setExportCancelled(true); }
    // The paths of the last mixed or row export, kept after it (also after a failure or a cancel).
    const QStringList& exportedFiles() const { return m_exportedFiles; }
    void clearExportedFiles() { m_exportedFiles.clear(); }
    void addExportedFile(const QString& path) { m_exportedFiles.push_back(path); }
    // Frames from the export's first frame: the last frame above -96 dB of an export with a tail,
    // else every frame written.
    std::int64_t getLastExportFrameCount() const { return m_lastExportedFrameCount; }

    QString audioFileExtension() const { return m_audioFileExtension; }
    void setAudioFileExtension(const QString& extension) { m_audioFileExtension = extension; }
    static QString leftChannelSuffix() { return QStringLiteral("L"); }
    static QString rightChannelSuffix() { return QStringLiteral("R"); }
    // "L", "R", "C", "LFE", "Ls", "Rs" for 0 to 5; empty for any other index.
    static QString getSuffixForChannel(std::uint32_t channel);

    // ---- gain
    std::int32_t gainReductionMode() const { return m_gainReductionMode; }
    // Modes 2 and 3 fail a parameter assertion; nothing is stored (every export runs in mode 1).
    void setGainReductionMode(std::int32_t mode);
    // Reads "Export Style".
    void setUpExportGain();
    // Tests set a mode the setter would not store.
    void setStoredGainReductionModeForTesting(std::int32_t mode) { m_gainReductionMode = mode; }
    // Linear gain; at least 1.0 (0 dB).
    static float computeHighestGainInEnvelope(LoopRow* row);
    static void computeExtremePansInEnvelope(LoopRow* row, float* panL, float* panR);
    // Decibels, at most 0.
    float computeAttenuationFromModel(LoopModel* model) const;
    float computeTrackAttenuation(LoopRow* row) const;

    // ---- silence tracker over interleaved 32-bit float blocks of format
    void trackLastSignificantFrame(
        const float* samples, const AudioStreamBasicDescription& format, std::int64_t frames);
    // Frames from the export's first frame.
    void setTailTrackingForTesting(std::int64_t firstFrameFromTail, std::int64_t tailFrames)
    {
        m_firstFrameFromTail = m_lastSignificantFrame = firstFrameFromTail;
        m_tailTimeFrames = tailFrames;
        m_writtenFrames = 0;
    }
    std::int64_t lastSignificantFrame() const { return m_lastSignificantFrame; }
    std::int64_t writtenFrames() const { return m_writtenFrames; }

    // ---- disk space and lengths
    // Bytes; 0 when it cannot be told.
    static double calcFreeDiskSpace(const QString& path, bool deleteLastComponent);
    double calcSpaceNeededForAudio(LoopModel* model, int bitWidth, bool allTracks) const;
    bool haveDiskSpaceForMixExport(LoopModel* model, const QString& path, int bitWidth) const;
    bool haveDiskSpaceForTrackExport(LoopModel* model, const QString& folder, int bitWidth) const;
    // movieBytes: the size of the movie file the sound joins.
    bool haveDiskSpaceForQTExport(LoopModel* model, std::uint64_t movieBytes, const QString& path) const;
    static int channelCountForRow(LoopRow* row);
    // Beats.
    static double computeTracksExportLength(LoopModel* model, bool respectSelection);
    double computeMixExportLength(LoopModel* model, bool respectSelection) const;
    static double trimLengthForEndOfSong(LoopModel* model, double startBeat, double lengthInBeats);

    // ---- naming
    // Bass, "L" gives Bass.L.aif; an empty suffix gives Bass.aif.
    QString fileNameForLoopRow(LoopRow* row, const QString& suffix) const;
    // A row's name as one path component: a slash cannot reach another folder, nor a name of dots
    // the folder itself or its parent.
    static QString fileStemForRow(LoopRow* row);
    QStringList pathsForExportTo(const QString& folder, LoopModel* model, bool dualMono) const;
    static bool haveAllAudioSourcesOnline(LoopModel* model);
    AudioStreamBasicDescription canonicalExportFormatForChannels(std::uint32_t channels) const;

    // ---- movie targets
    // False for an empty path and for the extensions "m2v" and "mp4" (any case); true otherwise,
    // also without an extension.
    static bool getQTFormatCanHaveAudio(const QString& path);
    // A DV stream: the Finder type 'dvc!', or content that probes as raw DV.
    static bool getOriginalIsDVStream(const QString& path);
    // Whether the movie at path can take the export's sound on the audio track at trackIndex
    // (from 0), or on a new one: false when it cannot be opened or has two sound tracks or more.
    static bool canUpdateQTFile(const QString& path, std::uint32_t trackIndex);

    // ---- metadata
    // The 84-byte basic loop record; nothing for a writer of another kind.
    static void setBasicChunkData(const ExportData& data, const loop::IFileWriterRef& writer);
    // Broadcast-Wave values from the model and its document; nothing when there are none.
    static void setBWFMetadataForFile(loop::CCoreAudioFileWriter& writer, LoopModel* model);

    // ---- exports. Bits 0 means 16. fileType: 'AIFF', 'AIFC', 'WAVE' or 'caff'.
    // Main output bus 0 into path, or with dualMono into path-without-extension/<name>.<suffix>.<ext>.
    std::int32_t doMixedExportTo(const QString& path, LoopModel* model, double startBeat,
        double lengthInBeats, int bitWidth, bool dualMono, std::uint32_t fileType, const ExportData& data);
    // Into a writer of the caller's, which the caller closes.
    std::int32_t doMixedExportToFileWriter(const loop::IFileWriterRef& writer, LoopModel* model,
        double startBeat, double lengthInBeats, int bitWidth, bool dualMono, const ExportData& data);
    // Each exported row into folder/<name>.<ext>, or with multipleMono folder/<name>/<name>.<suffix>.<ext>.
    std::int32_t doTrackExportTo(const QString& folder, LoopModel* model, double startBeat,
        double lengthInBeats, int bitWidth, bool multipleMono, std::uint32_t fileType,
        const ExportData& data);

    // The model's mix from beat 0 as the sound track of a movie, in format (the track's samples),
    // at target, which takes the path only when the movie is whole. With a section: a copy of
    // moviePath (the section's movie) whose sound tracks give way to the mix, or, when target is
    // moviePath, that movie's sound track at trackIndex (from 0) written over in place, which
    // only a plain PCM track of format's rate, channels and sample size long enough for the mix
    // allows (else, and for a DV stream, kExportMovieNotUpdatable). Without a section: a movie of
    // the sound alone. withMovieAudio and flattenMovie have no effect.
    std::int32_t doQTExportFromFile(const QString& moviePath, VideoSection* section, const QString& target,
        LoopModel* model, double lengthInBeats, const AudioStreamBasicDescription& format,
        bool withMovieAudio, bool flattenMovie, std::uint32_t trackIndex);

    // doQTExportFromFile for the movie that section's video source plays (none: a movie of the
    // sound alone), with its first sound track as 2 channels of 16-bit big-endian samples at the
    // export rate.
    std::int32_t doQTExportFromMovie(VideoSection* section, const QString& target, LoopModel* model,
        double lengthInBeats, bool withMovieAudio, bool flattenMovie);

    // The model's mix as a new sound track (2 channels, 16 bits, at the export rate) of a movie the
    // caller holds open, which it stores; lengthInBeats is not trimmed. The render's result
    // (kExportCancelled too).
    std::int32_t doExportIntoMovie(Movie movie, LoopModel* model, double lengthInBeats);

    // The receiver of recorder blocks (the thread of the pull).
    void recordCallback(RecordCallback* record, const void* samples, std::int32_t bytes);

    // ---- middleman control
    void setUpMiddlemanForExport(LoopModel* model);
    void prerollMiddlemanForExport(LoopModel* model, double beat);
    void setUpMiddlemanForRealTime(LoopModel* model);

private:
    class Session;
    friend class Session;

    std::int32_t mixedExportCore(const std::vector<loop::IFileWriterRef>& writers, Session& session,
        LoopModel* model, double startBeat, double lengthInBeats, bool dualMono, const ExportData& data,
        bool ignoreMasterGain);
    // 0, kExportFailed (no engine), kExportCancelled, or kExportFileFailed when a record's write
    // failed.
    std::int32_t pullAudioManually(double fromBeat, double toBeat, double sampleRate, LoopModel* model,
        std::uint32_t captureBaseJack, std::uint32_t captureNumJacks, bool captureMultiMono,
        RecordCallback* record);
    void writeCapturedJackAudio(const AudioBufferList& buffers, std::int64_t frames, RecordCallback& record);
    // What every movie way sets up first; false for a format a sound track cannot take. length:
    // lengthInBeats trimmed to the end of the song.
    bool setUpMovieExport(
        LoopModel* model, const AudioStreamBasicDescription& format, double lengthInBeats, double& length);
    // The section's movie written over in place: its sound track's samples take the mix, or,
    // when they cannot, the movie is written anew through the save helper.
    std::int32_t updateMovieInPlace(Session& session, const QString& path, LoopModel* model,
        double lengthInBeats, const AudioStreamBasicDescription& format, std::uint32_t trackIndex);
    // A new movie at target holding the mix as a new sound track: alone, or with source's tracks
    // but its sound track at trackIndex (and the later ones unless keepOtherAudioTracks).
    std::int32_t writeMovieThroughStorage(Session& session, rurize::CMovieInstance* source,
        const QString& target, LoopModel* model, double length, const AudioStreamBasicDescription& format,
        std::uint32_t trackIndex, bool keepOtherAudioTracks);
    // The movie export's render into writer, which takes blocks of channels and goes before this
    // returns; playback is whole again.
    std::int32_t renderIntoMovieWriter(Session& session, loop::CQTWriterRef writer, LoopModel* model,
        double lengthInBeats, double rate, std::uint32_t channels);
    // The render through the engine's recorder on the main output into writer (ready for blocks).
    std::int32_t renderThroughMasterRecorder(Session& session, const loop::IFileWriterRef& writer,
        LoopModel* model, double lengthInBeats, double rate);
    // Silence to the end of the render in every file of a record its recorder did not fill.
    void padRecordToRenderedLength(RecordCallback& record);
    // One bounded pass of the application's events; answers whether the user asked to cancel.
    bool pumpEventsForCancel();
    void tickleMovieAudio(LoopModel* model);
    bool rowIsExported(LoopModel* model, LoopRow* row, std::uint32_t& audioTrackCounter, bool haveSelection,
        bool haveSolo) const;

    MiddleMan* m_middleMan = nullptr;
    Configuration* m_configuration = nullptr;
    QString m_audioFileExtension = QStringLiteral("aif");
    std::int32_t m_gainReductionMode = kGainReductionNone;
    mutable std::mutex m_cancelLock;
    bool m_cancelManualPull = false;
    std::atomic<bool> m_inProgress { false };
    std::atomic<double> m_exportEndBeat { std::numeric_limits<double>::infinity() };
    std::int64_t m_firstFrameFromTail = 0;
    std::int64_t m_lastSignificantFrame = 0;
    std::int64_t m_tailTimeFrames = 0;
    std::int64_t m_writtenFrames = 0;
    std::int64_t m_lastExportedFrameCount = 0;
    // Frames the last render pulled from the engine.
    std::int64_t m_renderedFrames = 0;
    QStringList m_exportedFiles;
    // The records of the running export (owned by its session).
    std::vector<RecordCallback*> m_callbackStructs;
};
