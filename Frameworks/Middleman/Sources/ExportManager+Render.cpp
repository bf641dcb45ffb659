// The exports: the mixed export, the row export and the offline render loop they share, with the
// scope that puts playback back however an export ends.
#include "ExportManager.h"
#include "ExportSession.h"

#include "Configuration.h"
#include "MatchMaker.h"
#include "MiddleMan.h"
#include "MiddlemanThread.h"

#include <AudioTrack.h>
#include <CCoreAudioFileWriter.h>
#include <CEngine.h>
#include <CException.h>
#include <CURL.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <OutputBus.h>
#include <RowInstance.h>

#include <AudioToolbox/AudioFile.h>
#include <CAudioChannelLayout.h>
#include <Foundation/AssertionHandler.h>
#include <MixerAPI.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{

constexpr auto kSourcePath = "Frameworks/Middleman/ExportManager";
// Frames asked of the engine in one pull; the sample buffers and the silence used for padding are
// sized from it. At 48 kHz a block lasts about 21 ms.
constexpr std::uint32_t kBlockFrames = 1024;
// Indices for LoopRow::parameterValue; a value other than 0 counts as muted or soloed.
constexpr std::uint32_t kMuteParameter = 2;
constexpr std::uint32_t kSoloParameter = 3;

// Describes the samples as stored in the file. The samples handed to the writer have a format of
// their own, set with setVirtualFormat.
AudioStreamBasicDescription fileFormatFor(std::uint32_t channels, double rate, int bits)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(
        channels, rate, kQZSamplesAreSignedInteger, true, true, UInt32(bits), &format);
    return format;
}

// A new writer at path: written unnamed, it takes the path only when committed.
loop::CCoreAudioFileWriterRef newFileWriter(const QString& path, std::uint32_t fileType,
    const AudioStreamBasicDescription& fileFormat, const AudioStreamBasicDescription& clientFormat,
    std::uint32_t fileChannels)
{
    // A folder standing at the path could not be replaced when the files are committed: refused
    // now, before anything is rendered or any other file takes its path.
    if (QFileInfo(path).isDir())
        rurize::CFileException(rurize::CFileException::kOpen).raise();
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(exportsession::fileURL(path), fileType, fileFormat, true, true));
    try {
        // Six channels alone do not say which speaker each one feeds, so a surround file is tagged
        // with its 5.1 order.
        if (fileChannels == 6)
            writer->setChannelLayout(
                rurize::CAudioChannelLayout::createFromTag(kAudioChannelLayoutTag_MPEG_5_1_A));
        writer->setVirtualFormat(clientFormat);
    } catch (...) {
        // The caller has not received the writer yet and so cannot hand it to the session; a
        // failure during set-up has to give it up here.
        writer->abandon();
        throw;
    }
    return writer;
}

// Watches the application's events during one pass: Escape and Ctrl+"." ask to cancel; other
// keys are dropped; everything else (mouse events among it) goes through.
class CancelKeyFilter : public QObject
{
public:
    bool cancelRequested = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Qt offers a key as ShortcutOverride before it becomes a KeyPress or a shortcut, so that
        // type is caught as well. All three types carry a QKeyEvent, which makes the cast below
        // valid.
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape
            || (key->key() == Qt::Key_Period && (key->modifiers() & Qt::ControlModifier)))
            cancelRequested = true;
        return true;
    }
};

} // namespace

// ---- mixed export

std::int32_t ExportManager::doMixedExportTo(const QString& path, LoopModel* model, double startBeat,
    double lengthInBeats, int bitWidth, bool dualMono, std::uint32_t fileType, const ExportData& data)
{
    // Constructed before the checks, so its destructor runs on every return below, the early ones
    // included.
    Session session(*this, model);
    clearExportedFiles();
    if (path.isEmpty() || !model || !m_configuration)
        return kExportFailed;
    // Without an engine nothing can be rendered: no file is made.
    if (!dynamic_cast<loop::CEngine*>(m_configuration->getEngine().get()))
        return kExportFailed;
    // A width of 0 selects 16 bits.
    if (bitWidth == 0)
        bitWidth = 16;

    const std::shared_ptr<OutputBus> bus = model->outputBusAtIndex(0);
    // A missing bus, or one without channels, is treated as stereo.
    const std::uint32_t busChannels
        = bus && bus->numberOfChannels() > 0 ? std::uint32_t(bus->numberOfChannels()) : 2;
    // A six-channel bus gives one six-channel file, or six one-channel files with dualMono. A mono
    // bus gives a one-channel file either way.
    const std::uint32_t fileChannels = busChannels == 1 || dualMono ? 1 : busChannels;
    const double rate = m_configuration->getExportSampleRate();
    const AudioStreamBasicDescription fileFormat = fileFormatFor(fileChannels, rate, bitWidth);
    const AudioStreamBasicDescription clientFormat
        = canonicalExportFormatForChannels(dualMono ? 1 : busChannels);

    QStringList paths;
    if (!dualMono) {
        paths.push_back(path);
    } else {
        // With dualMono the files go into a folder named after the target. For "/out/mix.v2.wav"
        // the folder is "/out/mix.v2", and each file in it is "mix.v2.", the channel's suffix and
        // ".wav"; completeBaseName cuts at the last dot only.
        const QFileInfo info(path);
        const QString folder = info.path() + QLatin1Char('/') + info.completeBaseName();
        session.makeFolder(folder);
        for (std::uint32_t c = 0; c < busChannels; ++c)
            paths.push_back(folder + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.')
                + getSuffixForChannel(c) + QLatin1Char('.') + info.suffix());
    }

    std::vector<loop::IFileWriterRef> writers;
    const LoopModelDocument* document = model->document();
    const QString projectFile = document ? document->fileName() : QString();
    try {
        for (const QString& file : paths) {
            const loop::CCoreAudioFileWriterRef writer
                = newFileWriter(file, fileType, fileFormat, clientFormat, fileChannels);
            // Handed to the session before the metadata is written, so a writer whose later steps
            // throw is already known to it.
            session.addFile(writer, file);
            if (fileType == kAudioFileWAVEType)
                setBWFMetadataForFile(*writer, model);
            addExportedFile(file);
            // The source path is written only when the document's file is a project file; a model
            // without a document leaves projectFile empty.
            if (exportsession::isProjectFile(projectFile)) {
                const QByteArray utf8 = projectFile.toUtf8();
                writer->writeSourcePath(
                    rurize::CStringRef::fromCString(utf8.constData(), kCFStringEncodingUTF8));
            }
            writer->writeApplicationSignature();
            writers.push_back(loop::IFileWriterRef(writer));
        }
    } catch (const rurize::CException&) {
        // No file has been committed yet, so none of them has taken its path.
        return kExportFileFailed;
    }

    tickleMovieAudio(model);
    std::int32_t result
        = mixedExportCore(writers, session, model, startBeat, lengthInBeats, dualMono, data, false);
    writers.clear();
    // Only a complete render is committed. After a failure or a cancel the new files never take
    // their paths, and older files there stay.
    if (result == kExportOK && !session.commitFiles())
        result = kExportFileFailed;
    // A cancel is reported as success, so callers cannot tell the two apart by the result. The
    // change has to come after the commit test, or a cancelled render would be committed.
    if (result == kExportCancelled)
        result = kExportOK;
    tickleMovieAudio(model);
    return result;
}

std::int32_t ExportManager::doMixedExportToFileWriter(const loop::IFileWriterRef& writer, LoopModel* model,
    double startBeat, double lengthInBeats, int bitWidth, bool dualMono, const ExportData& data)
{
    // The writer belongs to the caller: it is not added to the session and not committed here.
    // bitWidth has no effect, since the writer already has its format. Unlike doMixedExportTo,
    // this returns kExportCancelled unchanged.
    Session session(*this, model);
    (void)bitWidth;
    if (!writer)
        return kExportFileFailed;
    if (!model || !m_configuration)
        return kExportFailed;
    return mixedExportCore({ writer }, session, model, startBeat, lengthInBeats, dualMono, data, true);
}

std::int32_t ExportManager::mixedExportCore(const std::vector<loop::IFileWriterRef>& writers,
    Session& session, LoopModel* model, double startBeat, double lengthInBeats, bool dualMono,
    const ExportData& data, bool ignoreMasterGain)
{
    // Renders the main output once and lets pullAudioManually write the bus's jacks to the
    // writers, with no engine recorder involved. The result stays kExportOK until the loop
    // returns, which the last line relies on to recognise an exception.
    std::int32_t result = kExportOK;
    try {
        // Drops a cancel request left from before, which would otherwise end this export at its
        // first block.
        setExportCancelled(false);
        const std::shared_ptr<OutputBus> bus = model->outputBusAtIndex(0);
        const std::uint32_t baseChannel
            = bus && bus->baseChannel() > 0 ? std::uint32_t(bus->baseChannel()) : 0;
        const std::uint32_t busChannels
            = bus && bus->numberOfChannels() > 0 ? std::uint32_t(bus->numberOfChannels()) : 2;
        m_configuration->stopTransport();
        m_configuration->stopPreview();
        setUpExportGain();
        // The guard is needed because front() on an empty vector is undefined; an empty list is
        // refused further down.
        if (!writers.empty())
            setBasicChunkData(data, writers.front());
        const double length = trimLengthForEndOfSong(model, startBeat, lengthInBeats);

        const loop::IEngineRef engineRef = m_configuration->getEngine();
        auto* engine = dynamic_cast<loop::CEngine*>(engineRef.get());
        if (!engine)
            return kExportFailed;
        const double rate = m_configuration->getExportSampleRate();

        // The effects' tail is limited to 30 seconds. A tail of 2.5 s at 44100 Hz gives 110250
        // frames.
        const double tailSeconds = std::min(30.0, engine->getMixTailTime(true));
        m_tailTimeFrames = std::int64_t(tailSeconds * rate);
        // A song exported with a loop range ends at the range's end without a tail. An audio
        // editor model keeps its tail whatever its range.
        if (!model->isAudioEditorModel() && model->loopRangeStart() != model->loopRangeEnd())
            m_tailTimeFrames = 0;

        // rangeEndBeat stays at the end of the music, while endBeat moves on by the tail further
        // down; startBounce needs both.
        const double rangeEndBeat = startBeat + length;
        double endBeat = rangeEndBeat;
        // Counted from the export's first frame, as the written frames and the tracker are.
        const auto endFrame
            = std::int64_t((model->beatsToSeconds(endBeat) - model->beatsToSeconds(startBeat)) * rate);
        // The significant-frame marks start at the end of the music: 8 beats at 120 BPM and 48 kHz
        // last 4 s, so they start at 192000, wherever startBeat lies.
        m_writtenFrames = 0;
        m_lastSignificantFrame = m_firstFrameFromTail = endFrame;

        // In dual mono the writer at index i receives jack baseChannel + i, so there has to be one
        // writer for each bus channel.
        if (dualMono)
            LWParameterAssertInFile(writers.size() == busChannels, kSourcePath);
        if (writers.empty())
            return kExportFileFailed;

        RecordCallback& record = session.newRecord();
        record.baseJack = baseChannel;
        record.numJacks = 2;
        for (const loop::IFileWriterRef& writer : writers) {
            LWParameterAssertInFile(writer, kSourcePath);
            // The canonical format is the default; a Core Audio file writer replaces it with the
            // format it was actually set up to take.
            FileWriterData fileData { writer, canonicalExportFormatForChannels(dualMono ? 1 : busChannels) };
            if (auto* fileWriter = dynamic_cast<loop::CCoreAudioFileWriter*>(writer.get()))
                fileWriter->getVirtualFormat(fileData.format);
            record.fileWriterData.push_back(fileData);
        }
        // The render loop checks writeFailed through this pointer, so the record has to outlive
        // the loop.
        m_callbackStructs.push_back(&record);

        session.enterNonRealTime();
        m_configuration->sendTempoChangeList();
        // The tail is in seconds and the range in beats. At a steady 120 BPM a tail of 3 s adds 6
        // beats.
        if (m_tailTimeFrames > 0)
            endBeat += model->secondsToBeats(tailSeconds, endBeat);
        session.startBounce(*engine, startBeat, rangeEndBeat, endBeat, ignoreMasterGain, !dualMono);
        prerollMiddlemanForExport(model, startBeat);

        result = pullAudioManually(
            startBeat, endBeat + startBeat, rate, model, baseChannel, busChannels, dualMono, &record);
        session.endRender();
        // Falls back to the count of written frames when no significant frame is recorded.
        m_lastExportedFrameCount = m_lastSignificantFrame > 0 ? m_lastSignificantFrame : m_writtenFrames;
        return result;
    } catch (const rurize::CException&) {
    } catch (const Foundation::Exception&) {
    }
    // An exception inside the render loop leaves result at kExportOK, because the assignment never
    // happened, and that must come out as a failure. An error already returned by the loop is
    // kept.
    return result != kExportOK ? result : kExportFailed;
}

// ---- offline render loop

std::int32_t ExportManager::pullAudioManually(double fromBeat, double toBeat, double sampleRate,
    LoopModel* model, std::uint32_t captureBaseJack, std::uint32_t captureNumJacks, bool captureMultiMono,
    RecordCallback* record)
{
    // Pulls blocks from the engine faster than real time until it has no more, a cancel is seen or
    // a write fails. With a record and a jack count, this loop writes the audio itself. Without
    // them, the recorders attached by the caller write through recordCallback during each pull.
    LoopModelDocument* document = model ? model->document() : nullptr;
    const bool reportProgress = document && document->respondsToSelector(QStringLiteral("updateProgress:"));
    const loop::IEngineRef engineRef = m_configuration ? m_configuration->getEngine() : loop::IEngineRef();
    auto* engine = dynamic_cast<loop::CEngine*>(engineRef.get());
    if (!engine)
        return kExportFailed;
    if (m_middleMan && m_middleMan->thread())
        m_middleMan->thread()->threadRunOnce();

    // Beats counted as half-seconds.
    const double denominator = std::round((toBeat - fromBeat) * sampleRate * 0.5);
    QVariantMap progress;
    QElapsedTimer stopwatch;
    stopwatch.start();
    double nextReportSeconds = 1.0;

    // A block has to be wide enough for both the captured jacks and the main bus. Capturing two
    // jacks from base 2 needs 4 channels even when the main bus is stereo on jacks 0 and 1. The
    // minimum of 1 keeps the buffers from being empty.
    std::uint32_t channels = captureBaseJack + captureNumJacks;
    if (auto* main = dynamic_cast<loop::IEngineOutputBus*>(engine->getMainOutputBus().get()))
        channels = std::max(channels, main->getFirstOutputChannel() + main->getNumChannels());
    channels = std::max<std::uint32_t>(channels, 1);
    // Callers that use recorders pass 0 jacks and a null record; the pulled block is then only
    // scratch space.
    const bool capture = captureNumJacks != 0 && record;
    const bool multiMono = capture && captureMultiMono;
    // Multi-mono uses one single-channel buffer for each channel; otherwise one buffer holds all
    // channels interleaved. Both layouts need the same number of floats in total.
    const std::uint32_t buffers = multiMono ? channels : 1;
    std::vector<float> samples(std::size_t(kBlockFrames) * channels);
    // AudioBufferList ends in an array of variable length, so its storage is sized for the number
    // of buffers and not by sizeof.
    std::vector<std::byte> listBytes(AudioBufferListByteSize(buffers));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());

    std::int32_t result = kExportOK;
    double position = 0.0, tickPosition = 0.0;
    std::int64_t startFrame = 0;
    // The engine's position counts from its own time line and not from the export's start, so the
    // bounce's first frame is kept for subtraction.
    engine->getBounceRange(nullptr, nullptr, &startFrame, nullptr);
    position = tickPosition = double(startFrame);
    m_renderedFrames = 0;
    // Counting from 1 puts the first progress report after 20 blocks and not on the first.
    for (std::uint64_t block = 1;; ++block) {
        if (exportCancelled()) {
            // Seeing the request also clears it, so it cannot cancel the next export.
            setExportCancelled(false);
            result = kExportCancelled;
            break;
        }
        // The list is filled in again before each pull, so a size or pointer changed during a pull
        // cannot carry over.
        list->mNumberBuffers = buffers;
        for (std::uint32_t b = 0; b < buffers; ++b) {
            list->mBuffers[b].mNumberChannels = multiMono ? 1 : channels;
            list->mBuffers[b].mDataByteSize
                = UInt32(kBlockFrames * sizeof(float) * (multiMono ? 1 : channels));
            // Separate mono buffers lie one after another in samples: buffer 2 starts at float
            // 2048. The interleaved buffer starts at 0.
            list->mBuffers[b].mData
                = samples.data() + std::size_t(b) * kBlockFrames * (multiMono ? 1 : channels);
        }
        const double previous = position;
        const bool more = engine->manualPullABuffer(0, &position, list);
        // Only the frames the engine rendered into this block reach the files.
        const auto rendered
            = std::int64_t(std::max(0.0, std::min(double(kBlockFrames), position - previous)));
        // Only the final block can be shortened, to end the file a tail's length after the last
        // significant frame. If the block starts at 100000 with 1024 frames and the target is
        // 100500, 500 frames are written. If the target equals the block's start, nothing is
        // written.
        if (capture && rendered > 0) {
            std::int64_t frames = rendered;
            if (!more) {
                const std::int64_t blockStart = m_writtenFrames;
                const std::int64_t target = m_lastSignificantFrame + m_tailTimeFrames;
                if (m_tailTimeFrames > 0 && blockStart <= target && target < blockStart + rendered)
                    frames = target - blockStart;
            }
            if (frames > 0)
                writeCapturedJackAudio(*list, frames, *record);
        }
        // Reports every 20 blocks, about 0.43 s of audio at 48 kHz. Events are pumped only here,
        // so cancelling by key depends on a document that takes progress reports.
        if (reportProgress && block % 20 == 0) {
            const double fraction = denominator > 0.0 ? position / denominator : 0.0;
            progress.insert(QStringLiteral("percent"), fraction);
            const double elapsed = double(stopwatch.nsecsElapsed()) * 1e-9;
            // An estimate from the first tenth would be too rough, and estimates are renewed at
            // most about once a second. After 12 s at a fraction of 0.25 the estimated total is 48
            // s. The map keeps its entries, so reports in between repeat the last estimate.
            if (fraction > 0.1 && elapsed > nextReportSeconds) {
                progress.insert(QStringLiteral("elapsed time"), elapsed);
                progress.insert(QStringLiteral("estimated total"), elapsed / fraction);
                nextReportSeconds = elapsed + 1.0;
            }
            document->updateProgress(progress);
            if (pumpEventsForCancel()) {
                progress.insert(QStringLiteral("cancel"), true);
                // Escape cancels even when the document does not answer the report.
                setExportCancelled(true);
                // A second report carries the cancel entry to the document; the loop itself stops
                // at the test at its top, before another pull.
                document->updateProgress(progress);
            }
        }
        // Runs the thread's work from here after more than a tenth of a second of rendered audio.
        // At 48 kHz the limit is 4800 frames, which full blocks first pass on the fifth, at 5120.
        if (position - tickPosition > sampleRate * 0.1) {
            if (m_middleMan && m_middleMan->thread())
                m_middleMan->thread()->threadRunOnce();
            tickPosition = position;
        }
        // Counted from the bounce's start; padRecordToRenderedLength fills files up to this
        // length.
        m_renderedFrames = std::int64_t(position) - startFrame;
        // recordCallback cannot throw through the engine, so its failures are collected here. The
        // test comes before the one for the end, so a failure in the last block still counts.
        if (std::any_of(m_callbackStructs.begin(), m_callbackStructs.end(),
                [](const RecordCallback* r) { return r->writeFailed; })) {
            result = kExportFileFailed;
            break;
        }
        if (!more)
            break;
    }
    // The last regular report may be up to 19 blocks old, so a finished render reports 100 percent
    // explicitly.
    if (result == kExportOK && reportProgress) {
        progress.insert(QStringLiteral("percent"), 1.0);
        document->updateProgress(progress);
    }
    return result;
}

bool ExportManager::pumpEventsForCancel()
{
    // Gives the application one round of event handling and tells whether a cancel key was pressed
    // in it. Widgets and their events belong to the application's thread, so an export on another
    // thread gets false at once.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    CancelKeyFilter filter;
    app->installEventFilter(&filter);
    // Handlers of other events run inside this call, in the middle of the export. Socket events
    // are left waiting for the normal event loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    app->removeEventFilter(&filter);
    return filter.cancelRequested;
}

void ExportManager::writeCapturedJackAudio(
    const AudioBufferList& buffers, std::int64_t frames, RecordCallback& record)
{
    // Writes one captured block in either of two layouts: an interleaved buffer to a single
    // writer, or separate mono buffers to one writer each. A failed write is thrown, which is
    // possible here because the engine's pull has already returned.
    if (record.fileWriterData.empty() || !record.fileWriterData.front().fileWriter || frames <= 0)
        return;
    const FileWriterData& first = record.fileWriterData.front();
    if (buffers.mNumberBuffers == 1 && record.fileWriterData.size() == 1) {
        const std::uint32_t blockChannels = buffers.mBuffers[0].mNumberChannels;
        const std::uint32_t writerChannels = first.format.mChannelsPerFrame;
        // The writer's channels have to fit into the block after the base jack: a stereo writer at
        // jack 2 needs at least 4 channels.
        LWParameterAssertInFile(blockChannels >= writerChannels + record.baseJack, kSourcePath);
        if (blockChannels < writerChannels + record.baseJack)
            return;
        const auto* block = static_cast<const float*>(buffers.mBuffers[0].mData);
        const float* data = block;
        std::vector<float> picked;
        // With equal widths the check above leaves only base jack 0, so the block can be written
        // as it is. A wider block has the writer's channels copied out: with 4 channels, a stereo
        // writer and base 2, frame 1 takes floats 6 and 7 into places 2 and 3.
        if (blockChannels > writerChannels) {
            picked.resize(std::size_t(frames) * writerChannels);
            for (std::int64_t f = 0; f < frames; ++f)
                std::memcpy(&picked[std::size_t(f) * writerChannels],
                    block + std::size_t(f) * blockChannels + record.baseJack, writerChannels * sizeof(float));
            data = picked.data();
        }
        if (first.fileWriter->write(record.framePosition, frames, data) == loop::kFileWriteFailed)
            rurize::CFileException(rurize::CFileException::kWrite).raise();
        // Advances only after a successful write, as the next block is written at this position.
        record.framePosition += std::uint32_t(frames);
        trackLastSignificantFrame(data, first.format, frames);
        return;
    }
    if (buffers.mNumberBuffers < 2)
        return;
    const float* firstWritten = nullptr;
    for (std::size_t i = 0; i < record.fileWriterData.size(); ++i) {
        // Writer i takes buffer baseJack + i; a writer whose jack lies beyond the block's buffers
        // is skipped.
        const std::size_t buffer = record.baseJack + i;
        if (buffer >= buffers.mNumberBuffers || !record.fileWriterData[i].fileWriter)
            continue;
        const auto* data = static_cast<const float*>(buffers.mBuffers[buffer].mData);
        if (record.fileWriterData[i].fileWriter->write(record.framePosition, frames, data)
            == loop::kFileWriteFailed)
            rurize::CFileException(rurize::CFileException::kWrite).raise();
        // The tracker runs once for each block, on the first channel written, and not once for
        // each file.
        if (!firstWritten)
            firstWritten = data;
    }
    // All the record's files share one position, so it moves only after every writer has had the
    // block.
    record.framePosition += std::uint32_t(frames);
    if (firstWritten)
        trackLastSignificantFrame(firstWritten, first.format, frames);
}

void ExportManager::padRecordToRenderedLength(RecordCallback& record)
{
    // Appends silence until the files are as long as the render. A record that already reached
    // that length is left alone, while one that received nothing is filled from frame 0.
    if (record.fileWriterData.empty() || m_renderedFrames <= std::int64_t(record.framePosition))
        return;
    const std::uint32_t channels
        = std::max<std::uint32_t>(record.fileWriterData.front().format.mChannelsPerFrame, 1);
    const std::vector<float> silence(std::size_t(kBlockFrames) * channels, 0.0f);
    while (std::int64_t(record.framePosition) < m_renderedFrames) {
        // The last piece may be short: 48000 missing frames are written as 46 blocks of 1024 and
        // one of 896.
        const std::int64_t frames
            = std::min<std::int64_t>(kBlockFrames, m_renderedFrames - std::int64_t(record.framePosition));
        for (const FileWriterData& file : record.fileWriterData)
            if (file.fileWriter
                && file.fileWriter->write(record.framePosition, frames, silence.data())
                    == loop::kFileWriteFailed)
                rurize::CFileException(rurize::CFileException::kWrite).raise();
        record.framePosition += std::uint32_t(frames);
    }
}

void ExportManager::recordCallback(RecordCallback* record, const void* samples, std::int32_t bytes)
{
    // The engine's recorders deliver a row's samples here during a pull. Each writer receives the
    // same block; where a row has several mono files, the channel map set on each writer picks its
    // channel.
    if (!record || record->fileWriterData.empty() || !record->fileWriterData.front().fileWriter || bytes <= 0)
        return;
    const FileWriterData& first = record->fileWriterData.front();
    // Guards the division below.
    if (first.format.mBytesPerFrame == 0)
        return;
    // After one failure further blocks are ignored until the render loop notices the mark and
    // stops.
    if (record->writeFailed)
        return;
    // Bytes become whole frames: 8192 bytes of stereo float samples, at 8 bytes a frame, are 1024
    // frames.
    const std::int64_t frames = bytes / std::int32_t(first.format.mBytesPerFrame);
    // Called from inside the engine's pull: a failed write is marked for the render loop, which
    // ends the export, and never thrown through the engine.
    try {
        for (const FileWriterData& file : record->fileWriterData)
            if (file.fileWriter
                && file.fileWriter->write(record->framePosition, frames, samples) == loop::kFileWriteFailed)
                record->writeFailed = true;
    } catch (...) {
        record->writeFailed = true;
    }
    if (record->writeFailed)
        return;
    record->framePosition += std::uint32_t(frames);
    trackLastSignificantFrame(static_cast<const float*>(samples), first.format, frames);
}

// ---- row export

bool ExportManager::rowIsExported(
    LoopModel* model, LoopRow* row, std::uint32_t& audioTrackCounter, bool haveSelection, bool haveSolo) const
{
    // Decides whether a row gets files. It has to be called for each row in mixer order with the
    // same counter, because the counter pairs the nth audio track with the nth row instance of the
    // main sequence.
    if (!row)
        return false;
    if (row->isAudioTrack()) {
        // Advanced before any test can reject the row; otherwise the tracks after a skipped one
        // would be matched with the wrong instances.
        const std::uint32_t index = audioTrackCounter++;
        const auto main = model->mainSequence();
        const auto instance = main ? main->rowInstanceAtIndex(index) : nullptr;
        // An audio track with nothing placed in the main sequence gets no file.
        if (!instance || instance->count() == 0)
            return false;
    }
    // A selection narrows the export first; the solo or mute test still applies to the selected
    // rows.
    if (haveSelection && !row->selected())
        return false;
    // Once any row is soloed, solo alone decides: a row both soloed and muted is exported, and an
    // unmuted row without solo is not.
    if (haveSolo)
        return row->parameterValue(kSoloParameter) != 0.0f;
    return row->parameterValue(kMuteParameter) == 0.0f;
}

std::int32_t ExportManager::doTrackExportTo(const QString& folder, LoopModel* model, double startBeat,
    double lengthInBeats, int bitWidth, bool multipleMono, std::uint32_t fileType, const ExportData& data)
{
    // Renders all the rows in a single pass: each exported row gets its own record, files and
    // recorder, and the render loop then drives them together.
    Session session(*this, model);
    clearExportedFiles();
    if (folder.isEmpty() || !model || !m_configuration)
        return kExportFailed;
    std::int32_t result = kExportOK;
    try {
        if (bitWidth == 0)
            bitWidth = 16;
        m_configuration->stopTransport();
        m_configuration->stopPreview();
        const double length = trimLengthForEndOfSong(model, startBeat, lengthInBeats);
        setUpExportGain();
        m_tailTimeFrames = 0;
        session.enterNonRealTime();

        const loop::IEngineRef engineRef = m_configuration->getEngine();
        auto* engine = dynamic_cast<loop::CEngine*>(engineRef.get());
        if (!engine)
            return kExportFailed;
        const double rate = m_configuration->getExportSampleRate();
        // Follows the mixed export's rule for the tail: 30 seconds at most, and none for a song
        // with a loop range.
        const double tailSeconds = std::min(30.0, engine->getMixTailTime(true));
        m_tailTimeFrames = std::int64_t(tailSeconds * rate);
        if (!model->isAudioEditorModel() && model->loopRangeStart() != model->loopRangeEnd())
            m_tailTimeFrames = 0;
        m_configuration->sendTempoChangeList();
        const double endBeat = startBeat + length;
        double rangeEnd = endBeat;
        if (m_tailTimeFrames > 0)
            rangeEnd += model->secondsToBeats(tailSeconds, endBeat);
        m_writtenFrames = 0;
        m_lastSignificantFrame = m_firstFrameFromTail
            = std::int64_t((model->beatsToSeconds(endBeat) - model->beatsToSeconds(startBeat)) * rate);
        session.startBounce(*engine, startBeat, endBeat, rangeEnd, false, true);

        if (model->numberOfMixerObjects() == 0)
            return kExportFailed;
        // Selection and solo are gathered over all rows beforehand, since a solo on the last row
        // already decides whether the first is exported.
        const bool haveSelection = bool(model->firstSelectedMixerObject());
        bool haveSolo = false;
        for (std::uint32_t i = 0; i < model->numberOfMixerObjects(); ++i)
            if (const auto row = model->mixerObjectAtIndex(i);
                row && row->parameterValue(kSoloParameter) != 0.0f)
                haveSolo = true;
        prerollMiddlemanForExport(model, startBeat);
        // From here the list holds only this export's records, which the failure check and the
        // padding go through.
        m_callbackStructs.clear();

        MatchMaker* matchMaker = m_configuration->matchMaker();
        std::uint32_t audioTracks = 0;
        for (std::uint32_t i = 0; i < model->numberOfMixerObjects() && result == kExportOK; ++i) {
            const std::shared_ptr<LoopRow> row = model->mixerObjectAtIndex(i);
            if (!rowIsExported(model, row.get(), audioTracks, haveSelection, haveSolo))
                continue;
            // A row without an engine track still gets its files; having no recorder, they are
            // filled with silence after the render.
            const loop::IEngineTrackBaseRef track
                = matchMaker ? matchMaker->getTrackBaseForRow(std::int32_t(i)) : loop::IEngineTrackBaseRef();
            const bool isBus = row->isOutputBus();
            const int busChannels = isBus ? static_cast<OutputBus*>(row.get())->numberOfChannels() : 0;
            const bool monoBus = isBus && busChannels == 1;
            // A track's width follows its panner: six channels for a surround track, else two.
            const std::uint32_t rowChannels = isBus ? std::uint32_t(std::max(busChannels, 1))
                                                    : std::uint32_t(channelCountForRow(row.get()));
            // A recorder's block is at least stereo, even for a mono bus; the channel map then
            // selects the one channel that belongs in the file.
            const std::uint32_t blockChannels = monoBus ? 2 : std::max<std::uint32_t>(rowChannels, 2);
            const std::uint32_t fileChannels = multipleMono || monoBus ? 1 : rowChannels;
            // Picks the side of the stereo pair a mono bus sits on: base channel 3 gives 1, the
            // second channel, and base channel 4 gives 0.
            const std::uint32_t baseJack = monoBus
                ? std::uint32_t(std::max(static_cast<OutputBus*>(row.get())->baseChannel(), 0)) % 2
                : 0;
            // With multipleMono a surround track gets six files and a stereo one two, while a mono
            // bus always gets one.
            const std::uint32_t fileCount = multipleMono && !monoBus ? blockChannels : 1;

            QString rowFolder = folder;
            if (multipleMono && !monoBus) {
                // Split rows each get a folder of their own; other rows put their file directly
                // into the export folder.
                rowFolder = folder + QLatin1Char('/') + fileStemForRow(row.get());
                session.makeFolder(rowFolder);
            }
            const AudioStreamBasicDescription fileFormat = fileFormatFor(fileChannels, rate, bitWidth);
            const AudioStreamBasicDescription blockFormat = canonicalExportFormatForChannels(blockChannels);

            RecordCallback& record = session.newRecord();
            record.baseJack = baseJack;
            record.numJacks = 2;
            try {
                for (std::uint32_t k = 0; k < fileCount; ++k) {
                    const QString path = rowFolder + QLatin1Char('/')
                        + fileNameForLoopRow(row.get(), fileCount > 1 ? getSuffixForChannel(k) : QString());
                    const loop::CCoreAudioFileWriterRef writer
                        = newFileWriter(path, fileType, fileFormat, blockFormat, fileChannels);
                    session.addFile(writer, path);
                    if (fileType == kAudioFileWAVEType)
                        setBWFMetadataForFile(*writer, model);
                    writer->writeApplicationSignature();
                    addExportedFile(path);
                    setBasicChunkData(data, loop::IFileWriterRef(writer));
                    // Every file of a split row is handed the full block, so file k keeps only
                    // channel k. A mono bus keeps the side found above.
                    if (fileCount > 1)
                        writer->setChannelMap({ SInt32(k) });
                    else if (monoBus)
                        writer->setChannelMap({ SInt32(baseJack) });
                    record.fileWriterData.push_back({ loop::IFileWriterRef(writer), blockFormat });
                }
            } catch (const rurize::CException&) {
                // Ends the row loop through its condition, and the checks below then skip
                // recorder, render and commit.
                result = kExportFileFailed;
            }
            m_callbackStructs.push_back(&record);
            if (track && result == kExportOK) {
                const loop::IEngineRecorderRef recorder
                    = track->getRecorder(&exportsession::exportRecordCallback, &record, &blockFormat);
                if (recorder) {
                    session.addRecorder(track, recorder);
                    recorder->setGain(computeTrackAttenuation(row.get()));
                    recorder->setStartTime(startBeat);
                }
            }
        }

        if (result == kExportOK) {
            prerollMiddlemanForExport(model, startBeat);
            // No jacks are captured: the recorders write the files while the loop pulls.
            result = pullAudioManually(startBeat, endBeat, rate, model, 0, 0, false, nullptr);
        }
        session.endRender();
        // A strip the engine does not walk (a muted track kept by its solo) hands its recorder
        // nothing: its files still get the whole render, as the silence it sounds.
        if (result == kExportOK)
            for (RecordCallback* record : m_callbackStructs)
                padRecordToRenderedLength(*record);
        // Files take their paths only once the whole render has succeeded and the short ones have
        // been padded.
        if (result == kExportOK && !session.commitFiles())
            result = kExportFileFailed;
        // Changed after the commit test, as in the mixed export, so a cancelled export commits
        // nothing and still returns success.
        if (result == kExportCancelled)
            result = kExportOK;
        return result;
    } catch (const rurize::CException&) {
    } catch (const Foundation::Exception&) {
    }
    // An exception during padding or commit arrives with kExportOK, or with kExportOK made from a
    // cancel; both become a failure. A more specific error set earlier is kept.
    return result != kExportOK && result != kExportCancelled ? result : kExportFailed;
}
