#include "KQSaveController.h"

#include "KQDocument.h"
#include "KQFileList.h"
#include "KQMainBundle.h"
#include "KQTaggerSettings.h"
#include "KQUIController.h"
#include "ui_SaveUI.h"

#include <AudioFileUtilities.h>
#include <AudioSource.h>
#include <AudioSourceTimeBase.h>
#include <CCoreAudioFileParser.h>
#include <CCoreAudioFileWriter.h>
#include <CException.h>
#include <CTimelineMarker.h>
#include <IAudioSource.h>
#include <IFileContext.h>
#include <IFileData.h>
#include <LoopMarkerContainer.h>
#include <SavedAudioCheck.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <AudioToolbox/AudioFileIdentity.h>

#include <AppKit/Alert.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/FileManager.h>
#include <Foundation/NotificationCenter.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <Foundation/FilePathText.h>

namespace
{

KQSaveController::PromptRunner& promptRunner()
{
    static KQSaveController::PromptRunner runner;
    return runner;
}

KQSaveController::SavePanelRunner& savePanelRunner()
{
    static KQSaveController::SavePanelRunner runner;
    return runner;
}

// Frames copied per block on the converting path: large enough that the per-call work of the
// converter and the file is lost in the copy, small enough to stay out of the way of the cache.
constexpr std::int64_t kCopyBlockFrames = 65536;

std::string local(const QString& path)
{
    return Foundation::fileSystemBytesOfPath(path).toStdString();
}

bool isRegularFile(const QString& path)
{
    const auto attributes = Foundation::FileManager::defaultManager().fileAttributesAtPath(path, true);
    return attributes && attributes->value(Foundation::NSFileType) == Foundation::NSFileTypeRegular;
}

// Also a dangling link: its name is taken.
bool exists(const QString& path)
{
    return Foundation::FileManager::defaultManager().fileAttributesAtPath(path, false).has_value();
}

bool writable(const QString& path)
{
    return Foundation::FileManager::defaultManager().isWritableFileAtPath(path);
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

QString baseNameOf(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

QString withExtension(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    const QString name = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.path() + '/' + name + '.' + extension;
}

QString localized(const char* key)
{
    return KQLocalizedString(QString::fromLatin1(key));
}

rurize::CStringRef cfText(const QString& text)
{
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    return rurize::CStringRef(new rurize::CString(utf8.constData(), kCFStringEncodingUTF8));
}

bool isAIFCFile(const QString& path)
{
    const int fd = ::open(local(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char header[12];
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    return got == ssize_t(sizeof header) && std::memcmp(header + 8, "AIFC", 4) == 0;
}

// Audio the writer can keep where it is: the new file stores it as the old one does. Encoded
// audio always is: a new file holds the same packets.
bool audioStaysAsItIs(const KQTaggerSettings& tagger, const AudioStreamBasicDescription& format)
{
    if (tagger.fileFormat() != KQTaggerSettings::kFormatAIFF
        && tagger.fileFormat() != KQTaggerSettings::kFormatCAF)
        return false;
    if (format.mFormatID != kAudioFormatLinearPCM)
        return true;
    return (format.mFormatFlags & kAudioFormatFlagIsBigEndian) || format.mBitsPerChannel <= 8;
}

// The markers of the source's list, with the IDs the file gave them; markers made here take
// the next IDs no other marker has.
// False when the source has no marker list (then the file's markers are left as they are).
bool collectMarkers(const std::shared_ptr<AudioSource>& source, std::vector<loop::MarkerInfo>& markers,
    std::vector<loop::MarkerInfo>& syncPoints)
{
    const auto container = source ? source->markers() : nullptr;
    auto* list = container ? dynamic_cast<LoopMarkerContainer*>(container->markerContainer()) : nullptr;
    if (!list)
        return false;
    std::vector<std::pair<loop::MarkerInfo, bool>> all;
    std::set<std::uint32_t> used;
    for (std::size_t i = 0; i < list->numberOfMarkers(); ++i) {
        const std::shared_ptr<TimelineMarker> marker = list->markerAtIndex(i);
        const loop::CTimelineMarkerRef ref = marker ? marker->markerRef() : loop::CTimelineMarkerRef();
        if (!ref)
            continue;
        loop::MarkerInfo info;
        info.type = ref->markerType() & 0xFF;
        info.frame = std::uint64_t(std::max<std::int64_t>(ref->positionInFrames(), 0));
        info.name = ref->title();
        // An ID the file gave twice is kept once; the second one is made new.
        info.markerID = ref->fileMarkerID();
        if (info.markerID != 0 && info.markerID <= 0x7FFFFFFF && used.insert(info.markerID).second == false)
            info.markerID = 0;
        if (info.markerID > 0x7FFFFFFF)
            info.markerID = 0;
        all.emplace_back(info, info.type == KQTaggerSettings::kSyncPointMarkerType);
    }
    std::uint32_t next = 1;
    for (auto& [info, isSync] : all) {
        if (info.markerID == 0) {
            while (used.count(next))
                ++next;
            info.markerID = next;
            used.insert(next);
        }
        (isSync ? syncPoints : markers).push_back(info);
    }
    return true;
}

// Every tag of the tag set into the parser and the writer.
void writeDescription(KQTaggerSettings& tagger, const loop::IFileParserRef& parser,
    loop::CCoreAudioFileWriter& writer, bool inPlace)
{
    loop::TextInfo text;
    parser->getTextInfo(text);
    text.title = cfText(tagger.fileName());
    text.artist = cfText(tagger.author());
    text.copyright = cfText(tagger.copyright());
    text.comments = cfText(tagger.comment());
    parser->setTextInfo(text);
    writer.writeTextInfo(text);
    const bool aiff = writer.fileType() == kAudioFileAIFFType || writer.fileType() == kAudioFileAIFCType;
    if (inPlace && aiff) {
        // The writer stores texts that have words; a text the user cleared goes from the file.
        const std::pair<UInt32, const rurize::CStringRef*> texts[] = { { 'NAME', &text.title },
            { 'AUTH', &text.artist }, { 'ANNO', &text.comments }, { '(c) ', &text.copyright } };
        for (const auto& [id, value] : texts)
            if (!*value)
                writer.removeChunks(id);
    }

    loop::BasicInfo basic;
    parser->getBasicInfo(basic);
    basic.version = 1;
    const auto document = tagger.document();
    if (document && document->shouldBatchModifyTag(19)) {
        basic.numberOfBeats = std::uint32_t(std::max(tagger.numberOfBeats(), 0));
        parser->setNumberOfBeats(basic.numberOfBeats);
    }
    basic.rootNote = tagger.keyType();
    basic.scaleType = std::uint16_t(tagger.scale());
    basic.timeSignatureNumerator = tagger.timeSignatureTop();
    basic.timeSignatureDenominator = tagger.timeSignatureBottom();
    parser->setTimeSignature(basic.timeSignatureNumerator, basic.timeSignatureDenominator);
    basic.loopType = tagger.taggableFileType();
    std::memset(basic.reserved, 0, sizeof basic.reserved);
    writer.writeBasicInfo(basic);

    const loop::TextField genre = tagger.genreField();
    const loop::CategoryPair category = tagger.categoryFields();
    const loop::TextField collection = tagger.collectionField();
    const loop::TextField theme = tagger.themeField();
    const std::vector<loop::TextField> descriptors = tagger.descriptorFields();
    parser->setGenre(genre);
    parser->setCategory(category);
    parser->setCollection(collection);
    parser->setTheme(theme);
    parser->setDescriptors(descriptors);
    writer.writeCategories(category, genre, collection, theme, descriptors);

    std::vector<loop::TransientEntry> entries;
    for (const KQTransient& t : tagger.transients()) {
        loop::TransientEntry entry;
        entry.frame = std::uint32_t(std::max(t.sample, 0));
        entry.type = std::uint16_t(t.type);
        entries.push_back(entry);
    }
    parser->setTransients(entries);
    parser->setTransientDivision(std::uint16_t(tagger.transientDivision()));
    parser->setTransientDetectionPercent(std::uint32_t(std::max(tagger.transientDetectionPercent(), 0)));
    writer.writeTransients(std::uint16_t(tagger.transientDivision()),
        std::uint16_t(tagger.transientDetectionPercent()), entries);

    std::vector<loop::MarkerInfo> markers, syncPoints;
    const bool hasMarkerList = collectMarkers(tagger.audioSource(), markers, syncPoints);
    if (!markers.empty())
        writer.writeMarkers(markers);
    else if (inPlace && hasMarkerList)
        writer.removeChunks(aiff ? 'MARK' : 'mark');
    if (!syncPoints.empty())
        writer.writeSyncChunk(syncPoints);
    else if (inPlace && hasMarkerList && aiff)
        writer.removeChunks('sync');
}

// Raised where a save finds that another program has changed the file since it was read.
struct ChangedByAnotherProgram {
};

[[noreturn]] void raiseSaveError(const char* message)
{
    rurize::CParamException(message).raise();
}

// The frames of the file's data, read as the writer's file stores them, into the writer; answers
// the frames copied.
std::int64_t copyFrames(const loop::IFileDataRef& data, loop::CCoreAudioFileWriter& writer)
{
    const loop::IFileContextRef context = data->createContext(0);
    if (!context)
        rurize::raiseNullPointer("context");
    AudioStreamBasicDescription client {};
    writer.getFileFormat(client);
    // The context reads 32-bit float unless told otherwise, which rounds 32-bit integers and
    // 64-bit floats: PCM is read as the new file stores it, each sample at its width.
    context->setClientFormat(client);
    context->getFormat(client);
    writer.setVirtualFormat(client);
    const std::int64_t length = context->lengthInFrames();
    std::vector<std::uint8_t> buffer(std::size_t(client.mBytesPerFrame) * kCopyBlockFrames);
    for (std::int64_t position = 0; position < length;) {
        const std::int64_t wanted = std::min(kCopyBlockFrames, length - position);
        const std::int64_t read = context->readFrames(position, wanted, buffer.data(), true);
        if (read <= 0)
            raiseSaveError("The audio ended before its stated length.");
        writer.write(position, read, buffer.data());
        position += read;
    }
    return length;
}

// The file an open AudioFileID reads, as the system tells it now.
std::optional<rurize::FileIdentity> identityOf(AudioFileID file)
{
    AudioFileIdentity identity {};
    UInt32 size = sizeof identity;
    if (!file || AudioFileGetProperty(file, kAudioFilePropertyFileIdentity, &size, &identity) != noErr)
        return std::nullopt;
    return rurize::FileIdentity { identity.mDevice, identity.mInode, identity.mSize,
        identity.mModificationNanos };
}

// Runs use with the file the tags were read from, as the parser holds it open: even when another
// program has removed its name since, it is the file whose audio the tags describe. A file the
// parser opens again must still be that file.
template <class Use>
void withFileAsRead(const KQTaggerSettings& tagger, const loop::IFileParserRef& parser, Use&& use)
{
    auto* held = dynamic_cast<loop::CCoreAudioFileParser*>(parser.get());
    if (!held)
        rurize::raiseNullPointer("parser");
    held->withOpenFile([&](AudioFileID file) {
        if (tagger.fileIdentity() && identityOf(file) != tagger.fileIdentity())
            throw ChangedByAnotherProgram();
        use(file);
    });
}

// ---- Checking the new file -----------------------------------------------------------------------

// Before the new file takes the old one's place, it is opened as the list opens files and must
// read as the audio the save copied (format, length, its first and last packets); otherwise the
// old file stays byte for byte and the alert says why.
void checkBeforeReplacing(loop::CCoreAudioFileWriter& writer, const AudioStreamBasicDescription& format,
    std::int64_t lengthInFrames)
{
    writer.setSaveCheck([type = writer.fileType(), format, lengthInFrames](const CURLRef& written) {
        loop::checkSavedAudio(written, type, format, lengthInFrames);
    });
}

// The cause a refusal names when the save would have changed the audio; empty for other failures.
QString audioNotKeptCause(const rurize::CException& e)
{
    return e.getError() == loop::kAudioNotKeptError ? QString::fromUtf8(e.getMessage()) : QString();
}

} // namespace

KQSaveController::KQSaveController(KQUIController* controller)
    : m_uiController(controller)
{
}

KQSaveController::~KQSaveController()
{
    delete m_form;
}

void KQSaveController::loadForm()
{
    if (m_form)
        return;
    m_form = new QWidget(window());
    Ui::SaveUI form;
    form.setupUi(m_form);
    m_form->hide();
    m_saveSheet = form.SaveSheet;
    m_saveTitle = form.saveTitle;
    m_saveFilePath = form.saveFilePath;
    m_saveProgress = form.saveProgress;
    m_convertPanel = form.ConvertPanel;
    m_convertTitle = form.convertTitle;
    m_convertFilePath = form.convertFilePath;
    m_convertApplyButton = form.convertApplyButton;
    // The form names its texts by their keys in the string table.
    for (QAbstractButton* button : m_convertPanel->findChildren<QAbstractButton*>())
        button->setText(KQLocalizedString(button->text()));
    const std::pair<QPushButton*, int> choices[] = { { form.convertCancelButton, kCancelTag },
        { form.convertKeepButton, kKeepTag }, { form.convertSwitchButton, kSwitchTag } };
    for (const auto& [button, tag] : choices)
        QObject::connect(
            button, &QPushButton::clicked, m_convertPanel, [this, tag = tag] { switchEdit(tag); });
    QObject::connect(
        m_convertApplyButton, &QCheckBox::toggled, m_convertPanel, [this](bool on) { applyEdit(on); });
}

void KQSaveController::setPromptRunner(PromptRunner runner)
{
    promptRunner() = std::move(runner);
}

void KQSaveController::setSavePanelRunner(SavePanelRunner runner)
{
    savePanelRunner() = std::move(runner);
}

QWidget* KQSaveController::window() const
{
    return m_uiController ? m_uiController->mainWindow() : nullptr;
}

// ---- The batch -----------------------------------------------------------------------------------

void KQSaveController::saveSettingsInArray(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers)
{
    if (m_uiController)
        m_uiController->stop();
    m_applyType = int(ZodiZerivazeriz::intForKey("KQ Switch Editing After Converting WAV"));
    // The preference holds an answer to the prompt; "cancelled" is none, and would save nothing.
    if (m_applyType != kConvertAndSwitch && m_applyType != kConvertAndKeep)
        m_applyType = kAsk;
    m_apply = m_applyType != kAsk;
    m_currentlySaving = 1;
    m_totalToSave = static_cast<int>(taggers.size());
    m_filesToSwap.clear();
    showProgressSheet();
    try {
        for (const auto& tagger : taggers) {
            // Cancel ends the batch: no later file is saved, and none asks a question.
            if (m_applyType == kCancelled)
                break;
            if (tagger)
                saveSettings(tagger, tagger->fileLocation());
            ++m_currentlySaving;
            if (m_saveProgress)
                m_saveProgress->setValue(std::min(m_currentlySaving, m_totalToSave));
        }
    } catch (...) {
        endProgressSheet();
        throw;
    }
    endProgressSheet();
    std::shared_ptr<Foundation::Object> document;
    if (m_uiController)
        document = m_uiController->taggingDocument();
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        KQReplaceWAVWithAIFFNotification, document.get(), { { QStringLiteral("Files"), m_filesToSwap } });
}

void KQSaveController::showProgressSheet()
{
    m_progressShown = true;
    // A sheet of the main window: a save without a window shows none.
    if (!window())
        return;
    loadForm();
    m_saveFilePath->clear();
    m_saveProgress->setRange(1, std::max(m_totalToSave, 1));
    m_saveProgress->setValue(1);
    m_saveSheet->show();
}

void KQSaveController::endProgressSheet()
{
    if (m_saveSheet)
        m_saveSheet->hide();
    m_progressShown = false;
}

void KQSaveController::updateProgress(const QString& location)
{
    m_progressTitle
        = localized("SAVE_TITLE").arg(baseNameOf(location)).arg(m_currentlySaving).arg(m_totalToSave);
    m_progressPath = m_uiController ? KQUIController::macPathFromUnixPath(location) : location;
    if (m_saveTitle) {
        m_saveTitle->setText(m_progressTitle);
        m_saveFilePath->setText(m_progressPath);
        m_saveSheet->repaint();
    }
}

// ---- One tag set ---------------------------------------------------------------------------------

bool KQSaveController::saveSettings(const std::shared_ptr<KQTaggerSettings>& tagger, const QString& location)
{
    if (!tagger || !tagger->audioSource()) {
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral("source")));
        return false;
    }
    updateProgress(location);
    m_madeFolder.clear();
    const QString target = convertFilePathForWrite(location);
    const bool saved = m_applyType != kCancelled && !target.isEmpty() && saveOne(tagger, target);
    // A conversion folder made for this file and left empty goes again.
    if (!m_madeFolder.isEmpty() && !saved)
        QDir().rmdir(m_madeFolder);
    m_madeFolder.clear();
    if (!saved)
        return false;
    tagger->updateChangeCount(KQTaggerSettings::kChangeCleared);
    // The list shows the file that holds the edits: an AIFF or CAF file's new file takes its place
    // (the original does not hold them), as does a WAV file's conversion when editing switches.
    if ((m_applyType == kConvertAndSwitch || AudioSource::isFileAIFF(location)
            || AudioSource::isFileCAF(location))
        && target != location)
        m_filesToSwap.append(
            QVariantMap { { QStringLiteral("AIFF"), target }, { QStringLiteral("WAV"), location } });
    return true;
}

bool KQSaveController::saveOne(const std::shared_ptr<KQTaggerSettings>& tagger, const QString& target)
{
    const std::shared_ptr<AudioSource> source = tagger->audioSource();
    const QString location = tagger->fileLocation();
    const auto old = Foundation::FileManager::defaultManager().fileAttributesAtPath(target, true);
    loop::CCoreAudioFileWriterRef writer;
    loop::IFileParserRef parser;
    bool storedOtherwise = false; // the audio is written in another layout than the file's
    try {
        const loop::IAudioSourceRef peer = source->sourceRef();
        parser = peer ? peer->getParser() : loop::IFileParserRef();
        const loop::IFileDataRef data = peer ? peer->getFileData() : loop::IFileDataRef();
        if (!parser || !data)
            rurize::raiseNullPointer("parser");
        // The tags and the audio come from the file as it was read: another program's file that
        // has taken its place since is not overwritten with them.
        if (target == location && tagger->fileIdentity()
            && KQTaggerSettings::identityOfFileAtPath(location) != tagger->fileIdentity())
            throw ChangedByAnotherProgram();
        loop::FormatInfo formatInfo;
        parser->getFormatInfo(formatInfo);
        const AudioStreamBasicDescription& oldFormat = formatInfo.description;
        const CURLRef url = loop::fileURLOfFileSystemPath(local(target), false);
        if (!url)
            raiseSaveError("Failed to create temp file URL.");

        // Replaced, or converted, only when its header accounts for every byte it holds.
        withFileAsRead(*tagger, parser, [](AudioFileID file) { loop::checkEveryByteIsAccountedFor(file); });
        if (target == location && audioStaysAsItIs(*tagger, oldFormat)) {
            // The audio is already stored as the new file would store it: the writer rewrites
            // the file around it, the audio's bytes copied by the kernel, the other chunks kept.
            const UInt32 type = tagger->fileFormat() == KQTaggerSettings::kFormatCAF ? kAudioFileCAFType
                : isAIFCFile(location)                                               ? kAudioFileAIFCType
                                                                                     : kAudioFileAIFFType;
            writer
                = loop::CCoreAudioFileWriterRef(new loop::CCoreAudioFileWriter(url, type, oldFormat, false));
            writeDescription(*tagger, parser, *writer, true);
            checkBeforeReplacing(*writer, oldFormat, static_cast<std::int64_t>(parser->lengthInFrames()));
        } else {
            // Encoded audio is copied packet by packet from the file, never decoded and encoded
            // again (a lossy codec would lose once more). The big-endian and signed flags are
            // linear PCM's: an encoded format's flags are its codec's.
            const bool encoded = oldFormat.mFormatID != kAudioFormatLinearPCM;
            AudioStreamBasicDescription format = oldFormat;
            if (!encoded) {
                format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
                if (!(format.mFormatFlags & kAudioFormatFlagIsFloat))
                    format.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
            }
            storedOtherwise = std::memcmp(&format, &oldFormat, sizeof format) != 0;
            const UInt32 type = tagger->fileFormat() == KQTaggerSettings::kFormatCAF ? kAudioFileCAFType
                                                                                     : kAudioFileAIFCType;
            writer = loop::CCoreAudioFileWriterRef(
                new loop::CCoreAudioFileWriter(url, type, format, true, true));
            writeDescription(*tagger, parser, *writer, false);
            if (formatInfo.channelLayout)
                writer->setChannelLayout(formatInfo.channelLayout);
            writer->writePreservedChunks(parser);
            writer->writeUnrewrittenChunks(parser);
            auto copied = static_cast<std::int64_t>(parser->lengthInFrames());
            // The packets come from the file the tags were read with.
            if (encoded)
                withFileAsRead(*tagger, parser, [&](AudioFileID file) { writer->copyEncodedAudio(file); });
            else
                copied = copyFrames(data, *writer);
            checkBeforeReplacing(*writer, oldFormat, copied);
        }
        // Closing writes what is pending and puts the new file in the target's place.
        writer.reset();
    } catch (const ChangedByAnotherProgram&) {
        if (writer)
            writer->abandon();
        writer.reset();
        reportChangedByAnotherProgram(location);
        return false;
    } catch (const rurize::CException& e) {
        if (writer)
            writer->abandon();
        writer.reset();
        reportSaveFailure(target, location, audioNotKeptCause(e));
        return false;
    } catch (...) {
        if (writer)
            writer->abandon();
        writer.reset();
        throw;
    }
    if (old) {
        // The helper kept mode, owner, group and extended attributes; the date comes back here. Not
        // getting it back leaves a saved file, so it is no failed save.
        QString refusal;
        if (!Foundation::FileManager::defaultManager().setAttributes(
                { { Foundation::NSFileModificationDate, old->value(Foundation::NSFileModificationDate) } },
                target, &refusal))
            qWarning("Saved %s, but its modification date could not be kept (%s)", local(target).c_str(),
                qPrintable(refusal));
    }
    // The source keeps the date its file has now, so the program's own save never reads as a change
    // made by another program.
    source->setModDate();
    if (target == location) {
        tagger->noteFileIdentity();
        // The parser still holds the file that was replaced: its next read opens the saved one.
        if (auto* held = dynamic_cast<loop::CCoreAudioFileParser*>(parser.get()))
            held->closeFile();
    }
    // The source reads its file as stored: once the old file is closed, only a source of the new
    // layout reads the new one.
    if (target == location && storedOtherwise) {
        try {
            source->reloadFile();
        } catch (const Foundation::Exception&) {
            // Saved all the same; the source keeps what it has read.
        }
    }
    return true;
}

void KQSaveController::reportSaveFailure(
    const QString& target, const QString& location, const QString& cause) const
{
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Critical);
    alert.setMessageText(localized("ERROR_SAVE").replace(QStringLiteral("%@"), baseNameOf(target)));
    const QString folder = folderOf(target);
    // A new name (Save As, a conversion) has no file that was left as it was: nothing was written.
    const bool isNew = !exists(target);
    if (!cause.isEmpty()) {
        alert.setInformativeText(
            localized(isNew ? "ERROR_SAVE_AUDIO_NOT_KEPT_NEW" : "ERROR_SAVE_AUDIO_NOT_KEPT")
                .replace(QStringLiteral("%@"), cause));
    } else if (!exists(location)) {
        // The program no longer holds the file open, and its name is gone.
        alert.setInformativeText(localized("ERROR_SAVE_GONE"));
    } else if (writable(folder)) {
        alert.setInformativeText(localized(isNew ? "ERROR_SAVE_UNABLE_NEW" : "ERROR_SAVE_UNABLE"));
    } else {
        // A writable file in a folder that is not: the new file could not be made beside it.
        alert.setInformativeText(
            localized(isNew ? "ERROR_SAVE_FOLDER_UNWRITABLE_NEW" : "ERROR_SAVE_FOLDER_UNWRITABLE")
                .replace(QStringLiteral("%@"), Foundation::displayedPath(folder)));
    }
    alert.addButtonWithTitle(localized("ERROR_OK"));
    alert.runModal();
}

void KQSaveController::reportChangedByAnotherProgram(const QString& location)
{
    // Read again first: the alert says that it was only when it was.
    const bool readAgain
        = m_uiController && m_uiController->showFilesChangedOnDisk({ location }, false).contains(location);
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Critical);
    alert.setMessageText(localized("ERROR_SAVE").replace(QStringLiteral("%@"), baseNameOf(location)));
    alert.setInformativeText(localized(readAgain ? "ERROR_SAVE_CHANGED" : "ERROR_SAVE_CHANGED_NOT_READ"));
    alert.addButtonWithTitle(localized("ERROR_OK"));
    alert.runModal();
}

// ---- Target path ---------------------------------------------------------------------------------

QStringList KQSaveController::extensionsWrittenFor(const QString& path)
{
    if (AudioSource::isFileCAF(path))
        return { QStringLiteral("caf") };
    return { QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("aifc") };
}

QString KQSaveController::panelFolderFor(const QString& path)
{
    return path.isEmpty() ? QString() : folderOf(path);
}

QString KQSaveController::convertFilePathForWrite(const QString& path)
{
    const QString base = baseNameOf(path);
    QString target, folder;
    bool converted = false;
    bool namedByLocation = false;
    // A name the user chose in a panel, which asked before it let a file of that name be chosen.
    QString agreed;
    const bool sourceIsAIFF = AudioSource::isFileAIFF(path);
    const bool sourceIsCAF = AudioSource::isFileCAF(path);
    for (;;) {
        if (target.isEmpty() && isRegularFile(path)) {
            if (sourceIsAIFF || sourceIsCAF) {
                target = path;
                folder = folderOf(path);
            } else if (AudioSource::isFileWAVE(path)) {
                folder = folderOf(path) + '/' + localized("CONVERTED_TO_AIFF_FOLDER");
                target = folder + '/' + QFileInfo(path).fileName();
                converted = true;
            }
            if (!target.isEmpty() && !m_saveLocation.isEmpty()) {
                // A name typed with an extension of what is written is the file, kept as typed.
                const QString extension = QFileInfo(m_saveLocation).suffix();
                namedByLocation = extension == QLatin1String("aiff")
                    || extensionsWrittenFor(path).contains(extension, Qt::CaseInsensitive);
                // Into a folder, each file keeps its name and extension (a WAV file's becomes .aiff
                // below): a name without one is a file other programs do not take for audio.
                target = namedByLocation ? m_saveLocation
                                         : QDir::cleanPath(m_saveLocation + '/' + QFileInfo(path).fileName());
                if (namedByLocation)
                    agreed = m_saveLocation;
                folder = folderOf(target);
            }
        }
        if (!target.isEmpty()) {
            const bool hasExtension = !QFileInfo(path).suffix().isEmpty();
            if (sourceIsCAF) {
                // CAF data keeps a CAF name: never under ".aiff", and one is given to a file without any.
                if (!hasExtension || QFileInfo(target).suffix() == QLatin1String("aiff"))
                    target = withExtension(target, QStringLiteral("caf"));
            } else if (!(sourceIsAIFF && hasExtension) && !namedByLocation) {
                target = withExtension(target, QStringLiteral("aiff"));
            }
        }
        bool usable = false;
        if (!target.isEmpty()) {
            if (exists(target))
                usable = isRegularFile(target) && writable(target);
            else
                usable = writable(folder) || (converted && !exists(folder) && writable(folderOf(folder)));
        }
        if (usable) {
            // Another file of the target's name is replaced only with the user's word: a panel's, the
            // conversion prompt's (which says so), or the question's.
            const bool unasked = target != path && target != agreed && exists(target);
            const bool prompted = converted && !gSavingOnClose && !m_apply;
            if (prompted)
                promptEditChangeForAIFF(target);
            else if (unasked && !agreeToReplace(target))
                return {};
            if (!converted)
                return target;
            if ((gSavingOnClose || m_applyType != kCancelled) && !exists(folder)
                && Foundation::FileManager::defaultManager().createDirectoryAtPath(folder, true))
                m_madeFolder = folder;
            return target;
        }
        AppKit::Alert alert;
        alert.setAlertStyle(AppKit::AlertStyle::Critical);
        alert.setMessageText(localized("ERROR_SAVE").replace(QStringLiteral("%@"), base));
        // No target because the file itself is gone: say so, not that its place is unwritable.
        alert.setInformativeText(target.isEmpty() && !exists(path) ? localized("ERROR_SAVE_GONE")
                                                                   : localized("ERROR_SAVE_MESSAGE"));
        alert.addButtonWithTitle(localized("ERROR_SAVE_CHOOSE_ANOTHER"));
        alert.addButtonWithTitle(localized("ERROR_SAVE_TRY_AGAIN"));
        alert.addButtonWithTitle(localized("ERROR_SAVE_CANCEL"));
        const int answer = alert.runModal();
        if (answer == AppKit::AlertSecondButtonReturn)
            continue; // try again
        if (answer != AppKit::AlertFirstButtonReturn) {
            m_applyType = kCancelled;
            return {};
        }
        // Where the file is, or was: a file renamed or removed since has no target to start at.
        const QString start = converted || folder.isEmpty() ? panelFolderFor(path) : folder;
        QString chosen;
        if (savePanelRunner()) {
            chosen = savePanelRunner()(start, base);
        } else {
            // Through the factory, so an installed panel class serves this question too.
            const std::unique_ptr<AppKit::SavePanel> panel = AppKit::PanelFactory::makeSavePanel();
            panel->setAllowedFileTypes(extensionsWrittenFor(path));
            int answer = AppKit::CancelButton;
            QEventLoop loop;
            panel->beginSheetForDirectory(start, base, window(), [&](AppKit::SavePanel&, int returnCode) {
                answer = returnCode;
                loop.quit();
            });
            if (panel->isSheetUp())
                loop.exec();
            if (answer == AppKit::OKButton)
                chosen = panel->filename();
        }
        if (chosen.isEmpty()) {
            m_applyType = kCancelled;
            return {};
        }
        // The panel asked about the name it answered; one made here by adding an extension was not.
        agreed = chosen;
        // A name typed with an extension of what is written is kept as typed, as in Save As.
        if (!extensionsWrittenFor(path).contains(QFileInfo(chosen).suffix(), Qt::CaseInsensitive))
            chosen += QStringLiteral(".aiff");
        target = chosen;
        folder = folderOf(chosen);
        converted = false;
    }
}

bool KQSaveController::agreeToReplace(const QString& target)
{
    const QFileInfo info(target);
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Warning);
    alert.setMessageText(localized("REPLACE_FILE")
                             .replace(QStringLiteral("%1"), info.fileName())
                             .replace(QStringLiteral("%2"), info.dir().dirName()));
    alert.setInformativeText(localized("REPLACE_FILE_MESSAGE"));
    // Escape answers the second button: it keeps the file.
    alert.addButtonWithTitle(localized("REPLACE_FILE_REPLACE"));
    alert.addButtonWithTitle(localized("REPLACE_FILE_SKIP"));
    alert.addButtonWithTitle(localized("REPLACE_FILE_CANCEL"));
    const int answer = alert.runModal();
    if (answer == AppKit::AlertFirstButtonReturn)
        return true;
    if (answer != AppKit::AlertSecondButtonReturn)
        m_applyType = kCancelled;
    return false;
}

void KQSaveController::promptEditChangeForAIFF(const QString& target)
{
    if (m_apply)
        return;
    // A file of that name is there already (the AIFF file of an earlier conversion, or another
    // file in the folder chosen): the prompt says that it is replaced, and Cancel keeps it.
    const QFileInfo info(target);
    m_promptText = exists(target)
        ? localized("CONVERT_FILE_REPLACING")
              .replace(QStringLiteral("%1"), info.completeBaseName())
              .replace(QStringLiteral("%2"), info.fileName())
        : localized("CONVERT_FILE").replace(QStringLiteral("%@"), info.completeBaseName());
    if (promptRunner()) {
        promptRunner()(*this, target);
        return;
    }
    loadForm();
    m_convertFilePath->setText(KQUIController::macPathFromUnixPath(target));
    m_convertTitle->setText(m_promptText);
    m_convertApplyButton->setChecked(m_apply);
    m_convertPanel->exec();
}

void KQSaveController::switchEdit(int tag)
{
    switch (tag) {
    case kSwitchTag:
        m_applyType = kConvertAndSwitch;
        break;
    case kKeepTag:
        m_applyType = kConvertAndKeep;
        break;
    case kCancelTag:
        m_applyType = kCancelled;
        break;
    default:
        m_applyType = kAsk;
        break;
    }
    if (m_convertPanel && m_convertPanel->isVisible())
        m_convertPanel->done(0);
}

// ---- Attributes ----------------------------------------------------------------------------------

QVariantMap KQSaveController::modifiableAttributesForFileAtPath(const QString& path, bool traverseLink)
{
    const auto attributes
        = Foundation::FileManager::defaultManager().fileAttributesAtPath(path, traverseLink);
    if (!attributes)
        return {};
    QVariantMap out;
    for (const QString& key : { Foundation::NSFilePosixPermissions, Foundation::NSFileOwnerAccountID,
             Foundation::NSFileGroupOwnerAccountID, Foundation::NSFileOwnerAccountName,
             Foundation::NSFileGroupOwnerAccountName, Foundation::NSFileModificationDate })
        if (attributes->contains(key))
            out.insert(key, attributes->value(key));
    return out;
}
