// The movie exports' questions about a target: whether its format can carry sound, whether it is
// a DV stream, and whether a movie file can take a new sound track in place.
#include "ExportManager.h"
#include "ExportSession.h"

#include <CException.h>
#include <CMovieInstance.h>
#include <CQTRawWriter.h>
#include <CQTWriter.h>
#include <CURL.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreServices/FileRefs.h>
#include <LoopModelDocument.h>
#include <MixerAPI.h>
#include <MovieSearchMask.h>
#include <QTSoundDescV2.h>

#include <QuickTime/MovieEditing.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/Movies.h>
#include <VideoSection.h>
#include <VideoSource.h>

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{

constexpr OSType kDVStreamFileType = 'dvc!';
// Active, data references not resolved, no dialog for the unresolved ones.
constexpr SInt32 kUpdateOpenFlags = 7;
constexpr OSType kNewMovieCreator = 'TVOD';
constexpr ScriptCode kCurrentScript = -2;
// The movie's user-data item that names the project its sound came from (UTF-8).
constexpr OSType kProjectLinkType = 'qzpl';

// A sticky movie-toolbox error becomes the result of an export that went well otherwise.
std::int32_t withStickyError(std::int32_t result)
{
    if (const OSErr sticky = GetMoviesStickyError(); result == 0 && sticky != noErr) {
        std::printf("Sonavex Pro QuickTime Error: %d\n", int(sticky));
        return sticky;
    }
    return result;
}

} // namespace

bool ExportManager::getQTFormatCanHaveAudio(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension != QLatin1String("m2v") && extension != QLatin1String("mp4");
}

bool ExportManager::getOriginalIsDVStream(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray utf8 = path.toUtf8();
    // HFS type codes live in the Finder information attribute here; a DV file made elsewhere
    // carries none, so its content is asked too.
    return FSHFSTypeOfFile(utf8.constData()) == kDVStreamFileType || QTFileIsRawDVStream(utf8.constData());
}

bool ExportManager::canUpdateQTFile(const QString& path, std::uint32_t /*trackIndex*/)
{
    if (path.isEmpty())
        return false;
    try {
        const rurize::CMovieInstanceRef movie(
            new rurize::CMovieInstance(exportsession::fileURL(path), false, kUpdateOpenFlags, false));
        // With two sound tracks or more the export could not tell which one to replace.
        if (!movie->getMovie() || movie->getAudioTrackCount() >= 2)
            return false;
        // Trial sound media, on a new track: our edit model gives a track one media for life, so
        // a new track asks the same of the movie as new media on the chosen one would. The opened
        // movie is never stored: nothing of the trial reaches the file.
        Track track = NewMovieTrack(movie->getMovie(), 0, 0, 256);
        Media media = track ? NewTrackMedia(track, 'soun', 48000, nullptr, 0) : nullptr;
        const bool canEdit = media && BeginMediaEdits(media) == noErr;
        if (canEdit)
            EndMediaEdits(media);
        if (track)
            DisposeMovieTrack(track);
        return canEdit;
    } catch (const rurize::CException&) {
        return false;
    }
}

// ---- movie export

std::int32_t ExportManager::doQTExportFromFile(const QString& moviePath, VideoSection* section,
    const QString& target, LoopModel* model, double lengthInBeats, const AudioStreamBasicDescription& format,
    bool withMovieAudio, bool flattenMovie, std::uint32_t trackIndex)
{
    (void)withMovieAudio, (void)flattenMovie;
    Session session(*this, model);
    if (!model || !m_configuration || target.isEmpty())
        return kExportFailed;
    if (section && QFileInfo(target).absoluteFilePath() == QFileInfo(moviePath).absoluteFilePath())
        return updateMovieInPlace(session, target, model, lengthInBeats, format, trackIndex);
    double length = 0.0;
    if (!setUpMovieExport(model, format, lengthInBeats, length))
        return kExportFailed;

    rurize::CMovieInstanceRef source;
    if (section) {
        try {
            source = rurize::CMovieInstanceRef(new rurize::CMovieInstance(
                exportsession::fileURL(moviePath), false, SInt32(LoopSearchFileTypeMask()), false));
        } catch (const rurize::CException&) {
            return kExportFailed;
        }
        if (!source->getMovie())
            return kExportFailed;
    }
    return writeMovieThroughStorage(session, source.get(), target, model, length, format, trackIndex, false);
}

std::int32_t ExportManager::doQTExportFromMovie(VideoSection* section, const QString& target,
    LoopModel* model, double lengthInBeats, bool withMovieAudio, bool flattenMovie)
{
    if (!m_configuration)
        return kExportFailed;
    QString moviePath;
    if (section) {
        if (const std::shared_ptr<VideoSource> source = section->videoSource())
            moviePath = source->originalPath();
    }
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(
        2, m_configuration->getExportSampleRate(), kQZSamplesAreSignedInteger, true, true, 16, &format);
    return doQTExportFromFile(
        moviePath, section, target, model, lengthInBeats, format, withMovieAudio, flattenMovie, 0);
}

std::int32_t ExportManager::writeMovieThroughStorage(Session& session, rurize::CMovieInstance* source,
    const QString& target, LoopModel* model, double length, const AudioStreamBasicDescription& format,
    std::uint32_t trackIndex, bool keepOtherAudioTracks)
{
    // The new movie's storage takes the target's path only when the movie is added to it and
    // closed: until then, and after a failure or a cancel, the old file stays.
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    {
        const QByteArray utf8 = target.toUtf8();
        const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(utf8.constData()), CFIndex(utf8.size()), false));
        if (!url || QTNewDataReferenceFromCFURL(url.get(), 0, &dataRef, &dataRefType) != noErr)
            return kExportFailed;
    }
    const std::unique_ptr<std::remove_pointer_t<Handle>, void (*)(Handle)> dataRefHolder(
        dataRef, &DisposeHandle);
    DataHandler storage = nullptr;
    Movie movie = nullptr;
    if (const OSErr status = CreateMovieStorage(dataRef, dataRefType, kNewMovieCreator, kCurrentScript,
            createMovieFileDeleteCurFile, &storage, &movie);
        status != noErr || !movie) {
        // The new file is made in the target's folder: a folder that refuses it keeps the file
        // that stands there from being replaced.
        if (QFileInfo::exists(target))
            return kExportTargetNotReplaced;
        return status != noErr ? std::int32_t(status) : std::int32_t(kExportFailed);
    }
    const rurize::CMovieInstanceRef owner(new rurize::CMovieInstance(movie, false));
    SetMovieTimeScale(movie, TimeScale(format.mSampleRate));
    // A copy of the source: every track but the sound the mix replaces (and, for a copy beside
    // it, the sound tracks after that one). The source is only read; the storage writes the
    // samples the copy uses into the new file.
    std::unique_ptr<loop::CQTSoundDescV2> adopted;
    if (source) {
        Movie from = source->getMovie();
        SetMovieTimeScale(movie, GetMovieTimeScale(from));
        CopyMovieUserData(from, movie, 'rplc');
        std::vector<Track> replaced;
        for (long i = long(trackIndex) + 1;
             Track sound = GetMovieIndTrackType(from, i, 'ears', movieTrackCharacteristic); ++i)
            if (i == long(trackIndex) + 1 || !keepOtherAudioTracks)
                replaced.push_back(sound);
        // The mix keeps the replaced track's description where it holds plain samples.
        if (Track sound
            = GetMovieIndTrackType(from, long(trackIndex) + 1, 'ears', movieTrackCharacteristic)) {
            auto description = reinterpret_cast<SoundDescriptionHandle>(NewHandle(0));
            if (description) {
                GetMediaSampleDescription(
                    GetTrackMedia(sound), 1, reinterpret_cast<SampleDescriptionHandle>(description));
                adopted = std::make_unique<loop::CQTSoundDescV2>();
                // The holder owns the handle from here, whatever init answers.
                if (GetHandleSize(reinterpret_cast<Handle>(description)) == 0) {
                    DisposeHandle(reinterpret_cast<Handle>(description));
                    adopted.reset();
                } else if (adopted->init(description) != noErr || adopted->isEmpty()
                    || adopted->isCompressedFormat()) {
                    adopted.reset();
                }
            }
        }
        try {
            for (long i = 1; i <= GetMovieTrackCount(from); ++i) {
                Track track = GetMovieIndTrack(from, i);
                if (std::find(replaced.begin(), replaced.end(), track) == replaced.end())
                    owner->copyTrack(track, nullptr, 0, 0, -1, 0, false);
            }
        } catch (const rurize::CException&) {
            CloseMovieStorage(storage);
            return kExportMovieNotCopied;
        }
    }

    loop::CQTWriterRef writer(new loop::CQTWriter(movie, format, nullptr, adopted.get()));
    if (const OSErr status = GetMoviesError(); status != noErr) {
        CloseMovieStorage(storage);
        return status == -2048 ? kExportMovieNotUpdatable : kExportFailed;
    }
    std::int32_t result = renderIntoMovieWriter(
        session, std::move(writer), model, length, format.mSampleRate, format.mChannelsPerFrame);
    if (result == kExportOK && GetMoviesError() != noErr)
        result = kExportMovieError;
    result = withStickyError(result);
    // The project the sound came from, for a movie made from one; a link the source carried to
    // another project is stale now.
    if (result == kExportOK) {
        UserData userData = GetMovieUserData(movie);
        while (RemoveUserData(userData, kProjectLinkType, 1) == noErr) { }
        if (const LoopModelDocument* document = model->document();
            document && exportsession::isProjectFile(document->fileName())) {
            const QByteArray name = document->fileName().toUtf8();
            Handle item = NewHandle(Size(name.size()));
            if (item) {
                std::copy(name.begin(), name.end(), *item);
                AddUserData(userData, item, kProjectLinkType);
                DisposeHandle(item);
            }
        }
    }
    if (result == kExportOK && QTFlattenMovieIntoStorage(movie, storage) != noErr)
        result = kExportMovieError;
    if (CloseMovieStorage(storage) != noErr && result == kExportOK)
        result = kExportTargetNotReplaced;
    return result == kExportCancelled ? kExportOK : result;
}

bool ExportManager::setUpMovieExport(
    LoopModel* model, const AudioStreamBasicDescription& format, double lengthInBeats, double& length)
{
    if (format.mFormatID != kAudioFormatLinearPCM || format.mChannelsPerFrame == 0
        || format.mSampleRate <= 0.0)
        return false;
    m_configuration->stopTransport();
    m_configuration->stopPreview();
    length = trimLengthForEndOfSong(model, 0.0, lengthInBeats);
    setUpExportGain();
    m_tailTimeFrames = 0;
    ClearMoviesStickyError();
    return true;
}

std::int32_t ExportManager::renderIntoMovieWriter(Session& session, loop::CQTWriterRef writer,
    LoopModel* model, double lengthInBeats, double rate, std::uint32_t channels)
{
    std::int32_t result = kExportFailed;
    try {
        writer->setVirtualFormat(canonicalExportFormatForChannels(channels));
        result
            = renderThroughMasterRecorder(session, loop::IFileWriterRef(writer), model, lengthInBeats, rate);
    } catch (const rurize::CException&) {
    }
    session.endRender();
    // The writer goes before the movie is stored: it places its sound in the track as it goes.
    session.releaseRecords();
    return result;
}

std::int32_t ExportManager::renderThroughMasterRecorder(
    Session& session, const loop::IFileWriterRef& writer, LoopModel* model, double lengthInBeats, double rate)
{
    const loop::IEngineRef engineRef = m_configuration->getEngine();
    auto* engine = dynamic_cast<loop::CEngine*>(engineRef.get());
    if (!engine)
        return kExportFailed;
    RecordCallback& record = session.newRecord();
    AudioStreamBasicDescription blockFormat {};
    if (auto* movieWriter = dynamic_cast<loop::CQTWriter*>(writer.get()))
        movieWriter->getVirtualFormat(blockFormat);
    record.fileWriterData.push_back({ writer, blockFormat });
    m_callbackStructs.push_back(&record);
    if (LoopModelDocument* document = model->document();
        document && document->respondsToSelector(QStringLiteral("updateProgress:")))
        document->updateProgress({ { QStringLiteral("indeterminate"), false } });

    session.enterNonRealTime();
    m_configuration->sendTempoChangeList();
    const loop::IEngineRecorderRef recorder
        = engine->getEngineRecorder(&exportsession::exportRecordCallback, &record, &blockFormat);
    if (!recorder)
        return kExportFailed;
    session.setMasterRecorder(*engine, recorder);
    session.startBounce(*engine, 0.0, lengthInBeats, lengthInBeats, false, true);
    recorder->setGain(computeAttenuationFromModel(model));
    recorder->setStartTime(0.0);
    recorder->startRecording();
    prerollMiddlemanForExport(model, 0.0);
    return pullAudioManually(0.0, lengthInBeats, rate, model, 0, 0, false, nullptr);
}

std::int32_t ExportManager::updateMovieInPlace(Session& session, const QString& path, LoopModel* model,
    double lengthInBeats, const AudioStreamBasicDescription& format, std::uint32_t trackIndex)
{
    // A DV stream keeps its sound inside its frames: it can never be written over.
    if (getOriginalIsDVStream(path))
        return kExportMovieNotUpdatable;
    double length = 0.0;
    if (!setUpMovieExport(model, format, lengthInBeats, length))
        return kExportFailed;
    const auto totalFrames = TimeValue(model->beatsToSeconds(length) * format.mSampleRate);

    rurize::CMovieInstanceRef movie;
    try {
        movie = rurize::CMovieInstanceRef(new rurize::CMovieInstance(
            exportsession::fileURL(path), false, SInt32(LoopSearchFileTypeMask()), false));
    } catch (const rurize::CException&) {
        return kExportFailed;
    }
    if (!movie->getMovie())
        return kExportFailed;
    // The samples are written over in place when the track holds plain PCM of the export's own
    // format in this file, enough of it for the whole render. Any other movie is written anew,
    // the mix in place of that track, and takes the path only when whole; so is one that must
    // name its project, since the link could only grow the file's movie box.
    const LoopModelDocument* document = model->document();
    const bool namesProject = document && exportsession::isProjectFile(document->fileName());
    Track track
        = GetMovieIndTrackType(movie->getMovie(), long(trackIndex) + 1, 'ears', movieTrackCharacteristic);
    Media media = track ? GetTrackMedia(track) : nullptr;
    AudioStreamBasicDescription trackFormat {};
    short dataReferences = 0;
    const auto isFloat = [](const AudioStreamBasicDescription& f) {
        return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    };
    if (!media || !movie->getAudioTrackFormat(trackIndex + 1, trackFormat)
        || GetMediaDataRefCount(media, &dataReferences) != noErr || dataReferences != 1
        || trackFormat.mFormatID != kAudioFormatLinearPCM || trackFormat.mSampleRate != format.mSampleRate
        || trackFormat.mChannelsPerFrame != format.mChannelsPerFrame
        || trackFormat.mBitsPerChannel != format.mBitsPerChannel || isFloat(trackFormat) != isFloat(format)
        || GetMediaDuration(media) < totalFrames || namesProject)
        return writeMovieThroughStorage(session, movie.get(), path, model, length, format, trackIndex, true);

    const rurize::CSharedObjectRef<rurize::CSharedObject> keep(movie.get());
    loop::CQTWriterRef writer(new loop::CQTRawWriter(movie->getMovie(), trackFormat, media, keep));
    if (GetMoviesError() != noErr)
        return kExportFailed;
    std::int32_t result = withStickyError(renderIntoMovieWriter(
        session, std::move(writer), model, length, format.mSampleRate, format.mChannelsPerFrame));
    // A link to another project is stale now.
    if (result == kExportOK
        && QTFreeMovieFileUserDataItems(path.toUtf8().constData(), kProjectLinkType) != noErr)
        result = kExportMovieError;
    return result == kExportCancelled ? kExportOK : result;
}

std::int32_t ExportManager::doExportIntoMovie(Movie movie, LoopModel* model, double lengthInBeats)
{
    Session session(*this, model);
    if (!movie || !model || !m_configuration)
        return kExportFailed;
    m_configuration->stopTransport();
    m_configuration->stopPreview();
    setUpExportGain();
    m_tailTimeFrames = 0;
    const double rate = m_configuration->getExportSampleRate();
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(2, rate, kQZSamplesAreSignedInteger, true, true, 16, &format);
    loop::CQTWriterRef writer(new loop::CQTWriter(movie, format));
    if (GetMoviesError() != noErr)
        return kExportFailed;
    return renderIntoMovieWriter(session, std::move(writer), model, lengthInBeats, rate, 2);
}
