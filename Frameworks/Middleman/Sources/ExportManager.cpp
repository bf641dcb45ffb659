/*
 * Prepares audio exports from a loop model: it checks free disk space, works out lengths, gains,
 * file names and formats, writes file metadata, and switches the playback engine between real-time
 * and export operation. Most methods read the model without changing it and answer a null model
 * with a neutral value such as 0, true or an empty list. Sizes and formats take their sample rate
 * from the configuration. The engine calls have an order: set up for export, preroll, then return
 * to real time. The progress flag, the cancel flag and the running frame count are the state kept
 * between calls.
 */
#include "ExportManager.h"

#include "Configuration.h"
#include "MiddleMan.h"
#include "MiddleManSequencer.h"
#include "MiddlemanThread.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CCoreAudioFileWriter.h>
#include <EngineDecibels.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <ILoopFileUtilities.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <OutputBus.h>
#include <RowInstance.h>
#include <ZodiZerivazeriz.h>

#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFTimeZone.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <MixerAPI.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

// Posted both when an export begins and when it ends, with the manager as its object, so an
// observer has to read the progress flag to tell which happened.
const QString kExportInProgressNotification = QStringLiteral("ExportInProgressNotification");

namespace
{

constexpr auto kSourcePath = "Frameworks/Middleman/ExportManager";
// Row parameters.
constexpr std::uint32_t kVolumeParameter = 0;
constexpr std::uint32_t kMuteParameter = 2;
constexpr std::uint32_t kSoloParameter = 3;

// Switch parameters are held as floats, and any nonzero value counts as on.
bool isSet(LoopRow& row, std::uint32_t parameter)
{
    return row.parameterValue(parameter) != 0.0f;
}

} // namespace

ExportManager::ExportManager() = default;
ExportManager::~ExportManager() = default;

// The flag is stored before the notification goes out, so an observer that reads it in response
// finds the new value.
void ExportManager::setExportInProgress(bool inProgress)
{
    m_inProgress.store(inProgress, std::memory_order_release);
    Foundation::NotificationCenter::defaultCenter().postNotificationName(kExportInProgressNotification, this);
}

// Takes the same lock as setExportCancelled, so one thread can request a cancel while another
// polls for it.
bool ExportManager::exportCancelled() const
{
    const std::lock_guard<std::mutex> guard(m_cancelLock);
    return m_cancelManualPull;
}

void ExportManager::setExportCancelled(bool cancelled)
{
    const std::lock_guard<std::mutex> guard(m_cancelLock);
    m_cancelManualPull = cancelled;
}

// The bound 6 must match the number of table entries. Channel 3 gives "LFE"; channel 6 and above
// give an empty string, which fileNameForLoopRow treats as no suffix.
QString ExportManager::getSuffixForChannel(std::uint32_t channel)
{
    static const char* const suffixes[] = { "L", "R", "C", "LFE", "Ls", "Rs" };
    return channel < 6 ? QString::fromLatin1(suffixes[channel]) : QString();
}

// ---- gain

void ExportManager::setGainReductionMode(std::int32_t mode)
{
    // The modes are checked, never stored: every export runs without gain reduction.
    LWParameterAssertInFile(mode != kGainReductionMinimum, kSourcePath);
    LWParameterAssertInFile(mode != kGainReductionNormalize, kSourcePath);
}

void ExportManager::setUpExportGain()
{
    setGainReductionMode(std::int32_t(ZodiZerivazeriz::intForKey(QStringLiteral("Export Style"))));
}

// Scans the volume envelope for its highest point in decibels and converts that to a linear
// factor. The search starts at 0 dB, so a row with no envelope, or one that stays below 0 dB,
// counts as unity gain.
float ExportManager::computeHighestGainInEnvelope(LoopRow* row)
{
    LWParameterAssertInFile(row != nullptr, kSourcePath);
    if (!row)
        return 1.0f;
    float highestDecibels = 0.0f;
    if (const std::shared_ptr<Envelope> volume = row->envelopeForParameterID(kVolumeParameter))
        for (std::uint32_t i = 0; i < volume->numberOfEnvelopePoints(); ++i)
            if (const auto point = volume->envelopePointAtIndex(i))
                highestDecibels = std::max(highestDecibels, point->value());
    return loop::DBToLinear(highestDecibels);
}

void ExportManager::computeExtremePansInEnvelope(LoopRow* row, float* panL, float* panR)
{
    LWParameterAssertInFile(row != nullptr, kSourcePath);
    LWParameterAssertInFile(panL != nullptr, kSourcePath);
    LWParameterAssertInFile(panR != nullptr, kSourcePath);
    if (panL)
        *panL = 1.0f;
    if (panR)
        *panR = 1.0f;
}

// Estimates the worst-case sum of the rows on either side, scales it by the master row's highest
// gain, and returns the change in decibels that brings the peak down to 1.0. Two audible rows at
// unity sum to 2.0, so the factor is 0.5 and the result about -6 dB.
float ExportManager::computeAttenuationFromModel(LoopModel* model) const
{
    if (!model || model->numberOfRows() == 0 || m_gainReductionMode == kGainReductionNone)
        return 0.0f;
    float sumL = 0.0f, sumR = 0.0f;
    bool soloing = false;
    for (std::uint32_t i = 0; i < model->numberOfRows(); ++i) {
        const std::shared_ptr<LoopRow> row = model->rowAtIndex(i);
        if (!row)
            continue;
        const bool solo = isSet(*row, kSoloParameter);
        // The first soloed row throws away what the rows before it added; from then on rows
        // without solo are skipped. This gives the right sum in one pass, wherever the soloed rows
        // sit.
        if (!soloing && solo) {
            sumL = sumR = 0.0f;
            soloing = true;
        } else if (soloing && !solo) {
            continue;
        }
        // Mute is tested after solo, so a row that is both soloed and muted still silences the
        // others while adding nothing itself.
        if (isSet(*row, kMuteParameter))
            continue;
        const float gain = computeHighestGainInEnvelope(row.get());
        float panL = 1.0f, panR = 1.0f;
        computeExtremePansInEnvelope(row.get(), &panL, &panR);
        sumL += gain * panL;
        sumR += gain * panR;
    }
    float peak = std::max(sumL, sumR);
    if (const std::shared_ptr<LoopRow> master = model->masterRow())
        peak *= computeHighestGainInEnvelope(master.get());
    // With no audible row the peak is 0, and leaving here avoids dividing by it.
    if (peak <= 0.0f)
        return 0.0f;
    // Capping the factor at 1.0 means a quiet mix is left alone and not boosted: a peak of 0.5
    // would give 2.0, which becomes 1.0, or 0 dB.
    return loop::LinearToDB(std::min(1.0f, 1.0f / peak));
}

// Same calculation as for the whole model but for one row by itself, ignoring mute, solo and the
// master row.
float ExportManager::computeTrackAttenuation(LoopRow* row) const
{
    LWParameterAssertInFile(row != nullptr, kSourcePath);
    if (!row || m_gainReductionMode == kGainReductionNone)
        return 0.0f;
    const float gain = computeHighestGainInEnvelope(row);
    float panL = 1.0f, panR = 1.0f;
    computeExtremePansInEnvelope(row, &panL, &panR);
    const float peak = std::max(gain * panL, gain * panR);
    return peak > 0.0f ? loop::LinearToDB(std::min(1.0f, 1.0f / peak)) : 0.0f;
}

// ---- silence tracker

void ExportManager::trackLastSignificantFrame(
    const float* samples, const AudioStreamBasicDescription& format, std::int64_t frames)
{
    // Without a tail to watch, or with an empty buffer, the frame count alone moves on. It has to
    // advance on each path, because later buffers take their position from it.
    if (m_tailTimeFrames == 0 || frames <= 0) {
        m_writtenFrames += std::max<std::int64_t>(frames, 0);
        return;
    }
    const std::int64_t start = m_writtenFrames;
    const std::int64_t end = start + frames;
    if (end < m_firstFrameFromTail) {
        m_writtenFrames = end;
        return;
    }
    static const float threshold = loop::DBToLinear(-96.0f);
    const std::uint32_t channels = std::max<std::uint32_t>(format.mChannelsPerFrame, 1);
    // Skips the part of the buffer that lies before the tail. If 900 frames are written, the tail
    // begins at 1000 and 512 frames arrive, the scan starts at index 100.
    const std::int64_t first = start < m_firstFrameFromTail ? m_firstFrameFromTail - start : 0;
    for (std::int64_t frame = first; frame < frames; ++frame) {
        // Samples are read as interleaved floats, so the buffer must hold frames times channels
        // values.
        const float* sample = samples + std::size_t(frame) * channels;
        for (std::uint32_t c = 0; c < channels; ++c)
            if (sample[c] > threshold) {
                // Stored as a position in the whole export, not in this buffer. Later frames
                // overwrite earlier ones, which leaves the last match; one matching channel is
                // enough for a frame.
                m_lastSignificantFrame = start + frame;
                break;
            }
    }
    m_writtenFrames = end;
}

// ---- disk space and lengths

double ExportManager::calcFreeDiskSpace(const QString& path, bool deleteLastComponent)
{
    if (path.isEmpty())
        return 0.0;
    // For a path naming a file that may not exist yet, the folder holding it is measured instead.
    const QString where = deleteLastComponent ? QFileInfo(path).path() : path;
    // 64-bit block size times available blocks: large volumes do not overflow.
    return double(loop::ILoopFileUtilities::current()->calculateFreeDiskSpace(where.toStdString()));
}

// Output buses report their own channel count, so the cast is valid only after the isOutputBus
// check. Other rows count as 6 channels with a surround panner and 2 without.
int ExportManager::channelCountForRow(LoopRow* row)
{
    if (!row)
        return 0;
    if (row->isOutputBus())
        return static_cast<OutputBus*>(row)->numberOfChannels();
    return row->surroundPannerMode() ? 6 : 2;
}

// Estimates bytes as seconds times channels times bytes per sample times rate, adding up the
// channels of the rows to be exported. Two stereo rows of 60 seconds at 24 bits and 44100 Hz need
// 60 * 4 * 3 * 44100 = 31,752,000 bytes. Without a configuration the rate, and so the result, is
// 0.
double ExportManager::calcSpaceNeededForAudio(LoopModel* model, int bitWidth, bool allTracks) const
{
    if (!model || model->numberOfRows() == 0 || !model->mainSequence())
        return 0.0;
    const double seconds = model->beatsToSeconds(model->mainSequence()->audibleDuration());
    // An empty selection means the whole model, the same convention the path list and the online
    // check follow.
    const bool everyRow = allTracks || !model->firstSelectedRow();
    double channels = 0.0;
    for (std::uint32_t i = 0; i < model->numberOfRows(); ++i)
        if (const auto row = model->rowAtIndex(i); row && (everyRow || row->selected()))
            channels += channelCountForRow(row.get());
    const double rate = m_configuration ? m_configuration->getExportSampleRate() : 0.0;
    return seconds * channels * double(bitWidth / 8) * rate;
}

// Sizes a single file with the first output bus's channels, or stereo if there is no bus, plus a
// margin of 1,000,000 bytes. A 60-second stereo mix at 24 bits and 44100 Hz needs 15,876,000 +
// 1,000,000 bytes.
bool ExportManager::haveDiskSpaceForMixExport(LoopModel* model, const QString& path, int bitWidth) const
{
    const double free = calcFreeDiskSpace(path, true);
    // A reading of zero, which an empty path also gives, does not block the export.
    if (free == 0.0)
        return true;
    if (!model || !model->mainSequence())
        return true;
    const auto bus = model->outputBusAtIndex(0);
    const double channels = bus ? std::max(bus->numberOfChannels(), 0) : 2.0;
    const double rate = m_configuration ? m_configuration->getExportSampleRate() : 0.0;
    const double seconds = model->beatsToSeconds(model->mainSequence()->audibleDuration());
    return free >= channels * double(bitWidth / 8) * seconds * rate + 1'000'000.0;
}

// The path is already a folder, so no component is stripped, and the estimate covers the selected
// rows if there are any.
bool ExportManager::haveDiskSpaceForTrackExport(LoopModel* model, const QString& folder, int bitWidth) const
{
    const double free = calcFreeDiskSpace(folder, false);
    if (free == 0.0)
        return true;
    return free >= calcSpaceNeededForAudio(model, bitWidth, false) + 1'000'000.0;
}

// Adds the movie's own bytes to 16-bit audio for all rows, whatever the selection. Unlike the two
// checks above, a free-space reading of zero fails here, because the margin alone exceeds it.
bool ExportManager::haveDiskSpaceForQTExport(
    LoopModel* model, std::uint64_t movieBytes, const QString& path) const
{
    const double free = calcFreeDiskSpace(path, true);
    const double needed = calcSpaceNeededForAudio(model, 16, true) + double(movieBytes) + 1'000'000.0;
    return free > needed;
}

namespace
{

// Beats carried through seconds and back, as the export lengths are.
double throughSeconds(LoopModel& model, double beats)
{
    return model.secondsToBeats(model.beatsToSeconds(beats));
}

} // namespace

// Finds the latest end, in beats, among the rows' last objects. An object at beat 12 lasting 4
// beats gives 16. Rows without objects are passed over, and if nothing qualifies the result is 0.
double ExportManager::computeTracksExportLength(LoopModel* model, bool respectSelection)
{
    if (!model || model->numberOfRows() == 0)
        return 0.0;
    const std::shared_ptr<LoopPattern> main = model->mainSequence();
    if (!main)
        return 0.0;
    const bool onlySelected = respectSelection && model->firstSelectedRow();
    double longest = 0.0;
    for (std::uint32_t i = 0; i < model->numberOfRows(); ++i) {
        if (onlySelected) {
            const auto row = model->rowAtIndex(i);
            if (!row || !row->selected())
                continue;
        }
        // The row index is also used for the instance, so this relies on the main sequence keeping
        // its instances in the same order as the model's rows.
        const std::shared_ptr<RowInstance> instance = main->rowInstanceAtIndex(i);
        if (!instance || instance->count() == 0)
            continue;
        // Only the object with the highest index is examined, so the length is right only while an
        // instance keeps its objects in time order.
        const auto last = instance->objectAtIndex(instance->count() - 1);
        if (!last)
            continue;
        longest = std::max(longest, throughSeconds(*model, last->position() + last->duration()));
    }
    return longest;
}

// Takes the longer of the track length and the sequence's audible duration. The selection affects
// the first of these alone, so selecting a short row cannot make the mix shorter than the audible
// duration.
double ExportManager::computeMixExportLength(LoopModel* model, bool respectSelection) const
{
    if (!model || !m_configuration || !m_configuration->getEngine())
        return 0.0;
    const auto main = model->mainSequence();
    const double audible = main ? throughSeconds(*model, main->audibleDuration()) : 0.0;
    return std::max(computeTracksExportLength(model, respectSelection), audible);
}

// Replaces the given length with the main sequence's duration when the model has an end of song,
// unless looping is on over a non-empty range. Looping from beat 4 to 8 keeps the given length;
// looping with start equal to end does not.
double ExportManager::trimLengthForEndOfSong(LoopModel* model, double, double lengthInBeats)
{
    if (!model || !model->mainSequence())
        return lengthInBeats;
    const bool loopRangeEmpty = model->loopRangeStart() == model->loopRangeEnd();
    if (model->hasEndOfSong() && (!model->loopTransport() || loopRangeEmpty))
        return model->mainSequence()->duration();
    return lengthInBeats;
}

// ---- naming

QString ExportManager::fileStemForRow(LoopRow* row)
{
    // The name becomes a single path component: "Gtr/Amp" turns into "Gtr-Amp", so it cannot
    // create a subfolder.
    QString name = row ? row->name() : QString();
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QChar(0), QLatin1Char('-'));
    // These two names refer to the current and parent folders, so they become "_" and "__".
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.fill(QLatin1Char('_'));
    return name;
}

// Joins stem, optional channel suffix and extension with dots: "Bass" with suffix "L" and
// extension "wav" gives "Bass.L.wav".
QString ExportManager::fileNameForLoopRow(LoopRow* row, const QString& suffix) const
{
    QString name = fileStemForRow(row);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name + QLatin1Char('.') + m_audioFileExtension;
}

// Lists the files a track export will write, going through the mixer objects and honouring any
// selection. Dual mono gives two paths per object, inside a subfolder named after it, such as
// Bass/Bass.L.wav. Nothing is created on disk here.
QStringList ExportManager::pathsForExportTo(const QString& folder, LoopModel* model, bool dualMono) const
{
    QStringList paths;
    if (!model)
        return paths;
    const bool onlySelected = bool(model->firstSelectedRow());
    for (std::uint32_t i = 0; i < model->numberOfMixerObjects(); ++i) {
        const std::shared_ptr<LoopRow> row = model->mixerObjectAtIndex(i);
        if (!row || (onlySelected && !row->selected()))
            continue;
        if (!dualMono) {
            paths.push_back(folder + QLatin1Char('/') + fileNameForLoopRow(row.get(), {}));
            continue;
        }
        const QString sub = folder + QLatin1Char('/') + fileStemForRow(row.get()) + QLatin1Char('/');
        paths.push_back(sub + fileNameForLoopRow(row.get(), leftChannelSuffix()));
        paths.push_back(sub + fileNameForLoopRow(row.get(), rightChannelSuffix()));
    }
    return paths;
}

// Stops at the first offline source used by the main sequence, limited to selected rows if there
// are any. Sections without a source do not count as offline, and a missing model or sequence
// gives true.
bool ExportManager::haveAllAudioSourcesOnline(LoopModel* model)
{
    if (!model || !model->mainSequence())
        return true;
    const auto main = model->mainSequence();
    const bool onlySelected = bool(model->firstSelectedRow());
    for (std::uint32_t i = 0; i < main->numberOfRowInstances(); ++i) {
        const auto instance = main->rowInstanceAtIndex(i);
        if (!instance)
            continue;
        if (onlySelected) {
            const auto row = instance->row();
            if (!row || !row->selected())
                continue;
        }
        for (std::uint32_t k = 0; k < instance->count(); ++k)
            if (const auto section = instance->audioSectionAtIndex(k))
                if (AudioSource* source = section->audioSource(); source && source->offline())
                    return false;
    }
    return true;
}

// Describes 32-bit float samples at the export rate. Without a configuration it falls back to
// 44100 Hz, whereas the size estimates use 0 in that case.
AudioStreamBasicDescription ExportManager::canonicalExportFormatForChannels(std::uint32_t channels) const
{
    AudioStreamBasicDescription format {};
    const double rate = m_configuration ? m_configuration->getExportSampleRate() : 44100.0;
    QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, false, true, 32, &format);
    return format;
}

// Reloads the sections of sources that came from a movie; offline ones are left out.
void ExportManager::tickleMovieAudio(LoopModel* model)
{
    if (!model || !m_configuration)
        return;
    const auto sources = model->usedAudioSources();
    if (!sources)
        return;
    for (const auto& source : *sources)
        if (source && source->isFromMovie() && !source->offline())
            m_configuration->reloadSectionsForAudioSource(source.get());
}

// ---- metadata

void ExportManager::setBasicChunkData(const ExportData& data, const loop::IFileWriterRef& writer)
{
    // Basic info can be written only through this writer type; for another type, or a null writer,
    // the call does nothing.
    auto* fileWriter = dynamic_cast<loop::CCoreAudioFileWriter*>(writer.get());
    if (!fileWriter)
        return;
    loop::BasicInfo info {}; // the reserved bytes are zero
    info.version = 1;
    info.scaleType = loop::BasicInfo::kScaleNeither;
    info.timeSignatureNumerator = data.timeSignatureNumerator;
    info.timeSignatureDenominator = data.timeSignatureDenominator;
    // A one-shot has no tempo or pitch to follow, so its beat count and root note are written as 0
    // whatever the export data holds.
    if (data.isOneShot) {
        info.numberOfBeats = 0;
        info.rootNote = 0;
        info.loopType = loop::BasicInfo::kOneShot;
    } else {
        info.numberOfBeats = std::uint32_t(data.numberOfBeats);
        info.rootNote = std::int16_t(std::uint16_t(data.rootKey));
        info.loopType = loop::BasicInfo::kLoop;
    }
    fileWriter->writeBasicInfo(info);
}

namespace
{

// Goes through UTF-8 so that non-ASCII text survives the conversion.
rurize::CStringRef cstring(const QVariant& value)
{
    const QByteArray utf8 = value.toString().toUtf8();
    return rurize::CStringRef(new rurize::CString(utf8.constData(), kCFStringEncodingUTF8));
}

} // namespace

// Writes a bext chunk holding the start position, the date and any text from the document. Text is
// taken from multitrack documents alone, and no chunk is written when there is neither text nor a
// nonzero start.
void ExportManager::setBWFMetadataForFile(loop::CCoreAudioFileWriter& writer, LoopModel* model)
{
    if (!model)
        return;
    AudioStreamBasicDescription fileFormat {};
    writer.getFileFormat(fileFormat);
    // Turns the start timecode into a sample count at the file's own rate, not the configured one.
    // A negative start becomes 0, since converting it to an unsigned integer would be undefined.
    const double reference = model->startTimecode() * fileFormat.mSampleRate;
    const std::uint64_t timeReference = reference > 0.0 ? std::uint64_t(reference) : 0;

    LoopModelDocument* document = model->document();
    QVariantMap metadata;
    if (document && document->kind() == LoopModelDocument::Kind::Multitrack)
        metadata = document->textualMetadata();
    const QVariant author = metadata.value(QStringLiteral("author"));
    const QVariant annotation = metadata.value(QStringLiteral("annotation"));
    const QVariant reference32 = metadata.value(QStringLiteral("BWFReference"));
    const bool hasText = author.isValid() || annotation.isValid() || reference32.isValid();
    if (!hasText && timeReference == 0)
        return;

    loop::CBextChunk bext;
    bext.allocate();
    // The default originator is used when some other text field is present; a chunk written just
    // for its time reference leaves the originator unset.
    if (hasText) {
        bext.setOriginator(author.isValid() ? cstring(author) : cstring(QStringLiteral("Sonavex Pro")));
        if (annotation.isValid())
            bext.setDescription(cstring(annotation));
        if (reference32.isValid())
            bext.setOriginatorReference(cstring(reference32));
    }
    // The Copy function hands over ownership, so the zone is released here, but only after the
    // date conversion has used it.
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    const CFGregorianDate now = CFAbsoluteTimeGetGregorianDate(CFAbsoluteTimeGetCurrent(), zone);
    if (zone)
        CFRelease(zone);
    if (CFGregorianDateIsValid(now, kCFGregorianAllUnits))
        bext.setOriginationDateTime(now);
    // The chunk stores the 64-bit count as a low and a high half. 50,000 seconds at 96,000 Hz is
    // 4,800,000,000 samples: high 1, low 505,032,704.
    bext.setTimeReference(std::uint32_t(timeReference & 0xFFFFFFFFu), std::uint32_t(timeReference >> 32));
    writer.writeBextChunk(bext);
}

// ---- middleman control

void ExportManager::setUpMiddlemanForExport(LoopModel* model)
{
    if (m_middleMan)
        m_middleMan->postNonRealTime(true, model);
}

// Needs setUpMiddlemanForExport to have taken effect first, as the assertion on non-real-time
// operation checks. The model is made current before the sequencer is prerolled and started.
void ExportManager::prerollMiddlemanForExport(LoopModel* model, double beat)
{
    if (!m_middleMan || !m_middleMan->thread())
        return;
    LWParameterAssertInFile(m_middleMan->thread()->operatingNonRealTime(), kSourcePath);
    if (m_configuration)
        m_configuration->setCurrentModel(model);
    m_middleMan->prerollSequencer(model, beat);
    m_middleMan->postSequencerStart();
    // Holds the caller here until the sequencer stops reporting that it is prerolling, so audio is
    // not pulled before it is ready.
    if (MiddleManSequencer* sequencer = m_middleMan->thread()->sequencer())
        while (sequencer->prerolling()) { }
}

// Undoes the export setup: the stop is posted first, the thread then runs once, and only after
// that is real-time operation requested.
void ExportManager::setUpMiddlemanForRealTime(LoopModel* model)
{
    if (!m_middleMan)
        return;
    m_middleMan->postSequencerStop();
    if (m_middleMan->thread())
        m_middleMan->thread()->threadRunOnce();
    m_middleMan->postNonRealTime(false, model);
}
