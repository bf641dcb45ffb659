/*
 * Fronts a core audio source, m_peer, for the application: most queries forward to it, while
 * peaks, markers, the iXML document, display names and a small sample cache are kept here.
 * initWithAudioSourceRef hands out the peer's existing front or makes one and then finishes its
 * set-up. Renaming, reloading and restoring a URL change the peer and queue an update that fetches
 * the iXML document again on a later turn of the loop. While audio is being extracted the front
 * holds itself alive until the end notification, which brings it online or removes its peer from
 * the registry. The document count governs timed peak building.
 */
#include "AudioSource.h"

#include "AudioFileKinds.h"

#include "CCoreAudioFileParser.h"
#include "CEditedFileData.h"
#include "CFileAudioSource.h"
#include "CMediaManager.h"
#include "CallCore.h"
#include "LocalizedString.h"
#include "NodeTypesHelper.h"
#include "PeaksManager.h"
#include "PeriodicAudioExtractor.h"
#include "PreferenceKeys.h"
#include "TimeMapper.h"
#include "TimelineMarker.h"
#include "VideoSource.h"

#include <CException.h>
#include <CStringBridge.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>
#include <Foundation/UserDefaults.h>
#include <Tessakit/DEZedViewModule.h>
#include <mach/mach_time.h>

#include <initializer_list>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

#include <Foundation/FileManager.h>
#include <Foundation/FilePathText.h>

const QString AudioWaveformDidChangeNotification = QStringLiteral("Audio Waveform Did Change");
const QString EndedDecompressionNotification = QStringLiteral("Ended Decompression");
const QString DidReconnectAudioSourceNotification = QStringLiteral("Did Reconnect Audio Source");

namespace
{

const QString kIXMLMetadataKey = QStringLiteral("iXMLMetadata");
const QString kProjectPackageExtension = QStringLiteral("qzap");

// Trailing slashes are cut first, so "/a/Song.qzap/" gives "Song.qzap" and not an empty name. The
// root "/" is left whole and gives an empty string.
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withoutExtension(const QString& name)
{
    // A dot at position 0 doesn't start an extension, so ".hidden" keeps its full name; "a.b.wav"
    // loses just the last part and becomes "a.b".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Leaves the slashes unescaped so the result still reads as a path. This is the form m_projectPath
// is kept in; unescapedProjectPath() undoes it.
QString escapedPath(const QString& path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// The Finder type code of the file; 0 when it has none.
UInt32 finderType(const QString& path)
{
    NodeTypesHelper::FileInfo info {};
    bool isDirectory = false;
    if (!NodeTypesHelper::getItemAttributes(
            Foundation::fileSystemBytesOfPath(path).constData(), &info, &isDirectory))
        return 0;
    return info.fileType;
}

bool hasExtension(const QString& extension, std::initializer_list<const char*> extensions)
{
    for (const char* e : extensions)
        if (extension.compare(QLatin1String(e), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A name is the only type a file carries here, so the compressed form's ".aifc" counts as AIFF too.
constexpr std::initializer_list<const char*> kAIFFExtensions { "aiff", "aif", "aifc" };
constexpr std::initializer_list<const char*> kWAVEExtensions { "wave", "wav" };
constexpr std::initializer_list<const char*> kCAFExtensions { "caf" };

bool isFileOfKind(const QString& path, std::initializer_list<const char*> extensions, UInt32 typeCode)
{
    // The name is tried first, so the file's attributes are read just when the extension doesn't
    // settle the question.
    return hasExtension(QFileInfo(path).suffix(), extensions) || finderType(path) == typeCode;
}

// Host-clock ticks per second, from the host's timebase, taken once per process.
double ticksPerSecond()
{
    static const double ticks = [] {
        mach_timebase_info_data_t timebase {};
        if (mach_timebase_info(&timebase) != 0 || timebase.numer == 0)
            return 1e9;
        // The timebase gives nanoseconds per tick as numer / denom, hence the inverse here: 125 /
        // 3 makes 3 * 1e9 / 125 = 24,000,000 ticks per second. If the timebase can't be had, one
        // tick is taken as one nanosecond.
        return double(timebase.denom) * 1e9 / double(timebase.numer);
    }();
    return ticks;
}

// The registry's source for the file at path; none when the registry does not hold it. Keys
// are compared as paths: a package may be registered with or without a trailing slash.
loop::IMediaSourceRef registeredSource(const QString& path)
{
    if (!loop::gCMediaManager)
        return {};
    const QString wanted = QDir::cleanPath(path);
    // A walk over the entries rather than a lookup by key, since the comparison is on cleaned
    // paths. Entries without a URL are skipped.
    for (auto entry = loop::gCMediaManager->begin(); entry != loop::gCMediaManager->end(); ++entry) {
        const CURLRef& key = entry->first.url;
        if (key && QDir::cleanPath(Foundation::pathOfFileURL(Foundation::toQUrl(key->getCFURL()))) == wanted)
            return loop::CMediaManager::entrySource(entry);
    }
    return {};
}

} // namespace

AudioSource::AudioSource(const loop::IAudioSourceRef& source)
    : MediaSource(loop::IMediaSourceRef(source))
    , m_peer(source)
{
}

// Keeps one front per peer where it can: if the peer already knows an AudioSource that can still
// be shared, that one is returned with its markers, peaks and document count intact. Otherwise a
// new one is made.
std::shared_ptr<AudioSource> AudioSource::initWithAudioSourceRef(const loop::IAudioSourceRef& source)
{
    if (source) {
        if (auto* front = source->getObjectiveCObject())
            if (auto* audio = dynamic_cast<AudioSource*>(front))
                if (auto shared = audio->sharedAs<AudioSource>())
                    return shared;
    }
    // Gives make_shared a public constructor to call.
    struct Made : AudioSource {
        explicit Made(const loop::IAudioSourceRef& s)
            : AudioSource(s)
        {
        }
    };
    registerArchivedClass();
    auto made = std::make_shared<Made>(source);
    // Runs after make_shared and not in the constructor, because waitForExtraction() needs a
    // shared pointer to this object, which doesn't exist until construction is over.
    made->finishInitialisation();
    return made;
}

void AudioSource::registerArchivedClass()
{
    // The static initialiser makes the registration happen once per process, however many sources
    // are made.
    static const bool once = [] {
        Foundation::KeyedUnarchiver::registerClassFactory(QStringLiteral("AudioSource"),
            [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef { return initWithCoder(coder); });
        return true;
    }();
    (void)once;
}

QStringList AudioSource::archiveSuperclassNames() const
{
    return { QStringLiteral("MediaSource"), QStringLiteral("NSObject") };
}

void AudioSource::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // What is archived is the file URL alone, so a source whose user-visible path differs from its
    // real file, as inside a project package, can't be restored from it. That case goes to the
    // assertion handler, and nothing is written if the handler returns.
    if (userFilePath() != filePath()) {
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("Invalid parameter not satisfying: %1")
                .arg(QStringLiteral("[[self userFilePath] isEqualToString:[self filePath]]")));
        return;
    }
    coder.encodeValue(QVariant(fileURL()));
}

// Restores a source from its URL by asking the registry to find or create the core object, so
// decoding a file that is already registered can lead back to the existing front. A URL that isn't
// a local file throws; a missing registry or a source that isn't audio gives null.
std::shared_ptr<AudioSource> AudioSource::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    const QUrl url = coder.decodeValue().toUrl();
    if (!url.isLocalFile())
        throw Foundation::Exception(Foundation::NSInvalidUnarchiveOperationException,
            QStringLiteral("an audio source needs a file URL"));
    if (!loop::gCMediaManager)
        return nullptr;
    const loop::IMediaSourceRef core
        = CallCore([&] { return loop::gCMediaManager->findOrCreate(MediaSourceCoreURL(url), {}, false); });
    const loop::IAudioSourceRef audio(dynamic_cast<loop::IAudioSource*>(core.get()));
    if (!audio)
        return nullptr;
    auto source = initWithAudioSourceRef(audio);
    // The front may be one that already existed, with samples cached earlier, so the cache is
    // emptied.
    source->sampleValuesDidChange();
    return source;
}

// Completes a new front. The order matters: the time mapper exists before the marker container
// built on it, and both before loadSyncPoints(), which uses them.
void AudioSource::finishInitialisation()
{
    m_cachedSamplesRange = {};
    m_cachedNumberOfChannels = 0;
    CallCore([&] { m_peaksManager = std::make_shared<PeaksManager>(this); });

    // With no factory installed, mapper and container stay null; loadSyncPoints() then returns at
    // once and addMarker() does nothing.
    if (auto factory = AudioSourceTimeBaseFactoryInstalled()) {
        m_timeMapperForAudioSource = factory->makeTimeMapper(tempo(), float(sampleRate()));
        m_syncPointMarkers = factory->makeMarkerContainer(m_timeMapperForAudioSource);
    }
    CallCore([&] { loadSyncPoints(); });

    auto& center = Foundation::NotificationCenter::defaultCenter();
    // The block captures a bare this, so the destructor has to remove the observer.
    center.addObserver(
        this, AudioWaveformDidChangeNotification, nullptr, [this](const auto&) { sampleValuesDidChange(); });

    // An extraction may already be running when the front is made; its end must be awaited here
    // too, not just when checkIfExtracting() starts one.
    if (CallCore([&] { return m_peer->isAudioBeingExtracted(); }))
        waitForExtraction();

    setIXMLMetadata(fetchiXMLMetadata());
}

// Turns the markers stored in the file into TimelineMarker objects in the container. A source
// without a parser simply has none.
void AudioSource::loadSyncPoints()
{
    if (!m_syncPointMarkers)
        return;
    const loop::IFileParserRef parser = m_peer->getParser();
    if (!parser)
        return;
    parser->parse(loop::kParseMarkers);
    std::vector<loop::MarkerInfo> entries;
    parser->getMarkers(entries);
    for (const loop::MarkerInfo& entry : entries) {
        const auto type = std::uint8_t(entry.type);
        auto marker = std::make_shared<TimelineMarker>(type);
        marker->setMarkerContainer(m_syncPointMarkers->markerContainer());
        marker->setMarkerUnit(1); // seconds
        // The file's frame number is unsigned, so it is capped at the largest signed 64-bit value;
        // otherwise a huge number would turn into a negative position.
        const auto frame
            = std::int64_t(std::min<std::uint64_t>(entry.frame, std::numeric_limits<std::int64_t>::max()));
        marker->setPositionInSeconds(
            m_timeMapperForAudioSource ? m_timeMapperForAudioSource->framesToSeconds(frame) : 0.0);
        marker->setDuration(0.0);
        marker->setMarkerType(type);
        marker->setTitle(NSStringFromCStringRef(entry.name));
        // Keeps the marker's ID from the file with the core marker, so the two can still be
        // matched.
        if (const loop::CTimelineMarkerRef peer = marker->markerRef())
            peer->setFileMarkerID(entry.markerID);
        m_syncPointMarkers->addMarker(marker);
    }
}

// Observers go early because their blocks hold a bare this. Peak building is stopped before the
// manager is let go, since the manager was given this object's address and other owners might
// still hold it.
AudioSource::~AudioSource()
{
    VideoSource::removeAudioSourceFromCache(*this);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_iXML.reset();
    if (m_peaksManager)
        m_peaksManager->stopPeriodicPeakBuilding();
    m_peaksManager.reset();
    m_syncPointMarkers.reset();
    m_timeMapperForAudioSource.reset();
}

loop::IAudioSourceRef AudioSource::sourceRef() const
{
    return m_peer;
}

bool AudioSource::offline() const
{
    return CallCore([&] { return m_peer->isOffline(); });
}

std::int64_t AudioSource::lengthInFrames() const
{
    return CallCore([&] { return m_peer->lengthInFrames(); });
}

double AudioSource::lengthInSeconds() const
{
    return CallCore([&] { return m_peer->lengthInSeconds(); });
}

double AudioSource::sampleRate() const
{
    return CallCore([&] { return m_peer->sampleRate(); });
}

std::uint32_t AudioSource::numberOfChannels() const
{
    return CallCore([&] { return m_peer->numberOfChannels(); });
}

std::int32_t AudioSource::numberOfTakes() const
{
    return CallCore([&] { return m_peer->numberOfTakes(); });
}

std::int64_t AudioSource::startOfTakeInFrames(std::int32_t take) const
{
    return CallCore([&] { return m_peer->startOfTakeInFrames(take); });
}

double AudioSource::startOfTakeInSeconds(std::int32_t take) const
{
    return CallCore([&] { return m_peer->startOfTakeInSeconds(take); });
}

std::uint32_t AudioSource::trackIndex() const
{
    return CallCore([&] { return std::uint32_t(m_peer->trackIndex()); });
}

std::uint8_t AudioSource::sourceType() const
{
    return CallCore([&] { return m_peer->sourceType(); });
}

bool AudioSource::isFromMovie() const
{
    return CallCore([&] { return m_peer->isFromMovie(); });
}

bool AudioSource::canBeLooped() const
{
    return CallCore([&] { return m_peer->canBeLooped(); });
}

bool AudioSource::shouldBuildPeaksWithTimer() const
{
    return CallCore([&] { return m_peer->shouldBuildPeaksWithTimer(); });
}

bool AudioSource::hasBackingFile() const
{
    return CallCore([&] { return m_peer->hasBackingURL(); });
}

loop::IFileRef AudioSource::iFileRef() const
{
    return m_peer->getIFile();
}

QUrl AudioSource::uncompressedURL() const
{
    return CallCore([&] {
        const CURLRef url = m_peer->uncompressedURL();
        // Raised inside the CallCore block, so a missing URL takes the same route as an error from
        // the peer.
        if (!url)
            rurize::raiseNullPointer("uncompressedURL");
        return Foundation::toQUrl(url->getCFURL());
    });
}

void AudioSource::setUncompressedURL(const QUrl& url)
{
    m_peer->setURL(MediaSourceCoreURL(url));
}

void AudioSource::makeEditable()
{
    CallCore([&] { m_peer->makeEditable(); });
}

bool AudioSource::hasEditableFileData() const
{
    const loop::IFileDataRef data = m_peer->getFileData();
    if (!data)
        rurize::CSharedObjectRefBase::throwNullReference();
    return data->isEdited();
}

// Returns the peer's file data as edited data, or null if it isn't edited and make is false. With
// make set, the peer is made editable and its file data fetched again, because the data fetched
// before isn't of the edited kind.
loop::CEditedFileDataRef AudioSource::editableFileDataMakeEditableIfNecessary(bool make)
{
    const auto edited = [&] {
        const loop::IFileDataRef data = m_peer->getFileData();
        return loop::CEditedFileDataRef(dynamic_cast<loop::CEditedFileData*>(data.get()));
    };
    loop::CEditedFileDataRef editedData = edited();
    if (editedData || !make)
        return editedData;
    m_peer->makeEditable();
    editedData = edited();
    // Still no edited data after makeEditable() breaks the caller's expectation; if the handler
    // returns, the caller gets null.
    if (!editedData)
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("Invalid parameter not satisfying: %1")
                .arg(QStringLiteral("editedFileData != NULL")));
    return editedData;
}

void AudioSource::commitChanges()
{
    CallCore([&] { m_peer->commitChanges(); });
}

std::uint64_t AudioSource::prefetchDeadline(double expirationSeconds)
{
    const double ticks = expirationSeconds > 0.0 ? expirationSeconds * ticksPerSecond() : 0.0;
    const double deadline = double(mach_absolute_time()) + ticks;
    constexpr double kMax = double(std::numeric_limits<std::uint64_t>::max());
    // The largest 64-bit value rounds up to 2^64 as a double, so reaching it means the result no
    // longer fits. It is capped, since converting such a double to an integer is undefined.
    return deadline >= kMax ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(deadline);
}

void AudioSource::prefetchFrom(std::int64_t startFrame, std::int64_t frameCount)
{
    CallCore([&] {
        const loop::IFileContextRef context = m_peer->getFileContext();
        if (!context)
            rurize::raiseNullPointer("fileContext");
        // The last argument is 0 here, where the overload with an expiration passes a deadline in
        // host ticks.
        context->prefetch(startFrame, frameCount, 0, 0);
    });
}

void AudioSource::prefetchFrom(std::int64_t startFrame, std::int64_t frameCount, double expirationSeconds)
{
    CallCore([&] {
        const loop::IFileContextRef context = m_peer->getFileContext();
        if (!context)
            rurize::raiseNullPointer("fileContext");
        context->prefetch(startFrame, frameCount, 0, prefetchDeadline(expirationSeconds));
    });
}

void AudioSource::setEscapedProjectPath(const QString& path)
{
    m_projectPath = path;
    // Path and names shown to the user derive from the project path, so what was cached under the
    // old one has to go.
    clearCachedURLState();
}

QString AudioSource::unescapedProjectPath() const
{
    // Null means the source belongs to no project. userFilePath() and fileString() test for null,
    // not for empty, so the distinction must survive this function.
    if (m_projectPath.isNull())
        return {};
    return QUrl::fromPercentEncoding(m_projectPath.toUtf8());
}

QString AudioSource::userFilePath() const
{
    const QString project = unescapedProjectPath();
    return project.isNull() ? filePath() : project;
}

QString AudioSource::displayName()
{
    return Foundation::displayedPath(QFileInfo(userFilePath()).fileName());
}

// Gives the name for display, cached separately with and without extension. In a project both come
// from the package's name, with no track number. Otherwise the name with extension is left to
// MediaSource, and the one without is built here.
QString AudioSource::fileString(bool withExtension)
{
    auto& display = stringForDisplay();
    auto& noExtension = stringForDisplayNoExtension();
    const QString project = unescapedProjectPath();
    if (!project.isNull()) {
        if (!display)
            display = lastPathComponent(project);
        if (!noExtension)
            noExtension = withoutExtension(lastPathComponent(project));
        return withExtension ? *display : *noExtension;
    }
    if (withExtension)
        return MediaSource::fileString(true);
    if (noExtension)
        return *noExtension;
    // The name without extension is cut from the full one, so that must be present before it is
    // dereferenced below.
    if (!display)
        makeStringForDisplay();
    QString name = withoutExtension(lastPathComponent(*display));
    const std::uint32_t track = trackIndex();
    // The first track goes unnumbered unless the flag asks for it; later tracks get a number in
    // any case. Track indices start at 0 and the shown number at 1, so index 1 appears as 2.
    if (m_includeTrackNumberInDisplayName || track != 0) {
        const QString format = LocalizedString::forKeyFromBundleForClass(
            QStringLiteral("ClipNameWithTrackNumberFormat"), kRariRuvuBundleIdentifier);
        CFStringRef cfFormat = Foundation::createCFString(format);
        CFStringRef cfName = Foundation::createCFString(name);
        const rurize::CStringRef formatted
            = rurize::CString::createWithFormat(cfFormat, cfName, int(track + 1));
        CFRelease(cfName);
        CFRelease(cfFormat);
        name = NSStringFromCStringRef(formatted);
    }
    noExtension = name;
    return name;
}

void AudioSource::setIncludeTrackNumberInDisplayName(bool include)
{
    if (include == m_includeTrackNumberInDisplayName)
        return;
    m_includeTrackNumberInDisplayName = include;
    // A different name has a different width, so the stored label width is reset along with the
    // name. fileString() adds the number just to the name without extension, hence the other one
    // stays.
    setLabelWidth(-1.0f);
    stringForDisplayNoExtension().reset();
}

std::int64_t AudioSource::fileLengthInBytes() const
{
    const QString project = unescapedProjectPath();
    // A project package is a folder, so its size is the sum of the files in it at any depth,
    // hidden ones included and links followed. Any other source reports the size of its own file,
    // or 0 if the attributes can't be read.
    if (!project.isNull() && QFileInfo(project).suffix() == kProjectPackageExtension) {
        std::int64_t total = 0;
        QDirIterator it(project, QDir::Files | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
        return total;
    }
    const auto attributes = Foundation::FileManager::defaultManager().fileAttributesAtPath(filePath(), true);
    return attributes ? std::int64_t(attributes->value(Foundation::NSFileSize).toULongLong()) : 0;
}

QString AudioSource::description() const
{
    // Indexed by the peer's source type: 0, 1 and 2 have names, and a higher value prints as
    // "(null)".
    static const char* const kTypeNames[] = { "loop", "one shot", "extracted from movie" };
    const std::uint8_t type = sourceType();
    const QString typeName = type < 3 ? QString::fromLatin1(kTypeNames[type]) : QStringLiteral("(null)");
    const QString project = m_projectPath.isNull() ? QStringLiteral("(null)") : m_projectPath;
    return QStringLiteral("<%1> fileURL=%2\nuserFilePath=%3\nescapedProjectPath=%4\noffline=%5 source "
                          "type=%6 channels=%7 rate=%8 frames=%9 seconds=%10")
        .arg(QString::asprintf("%p", static_cast<const void*>(this)), fileURL().path(), userFilePath(),
            project, offline() ? QStringLiteral("yes") : QStringLiteral("no"), typeName)
        .arg(int(numberOfChannels()))
        .arg(QString::asprintf("%f", sampleRate()))
        .arg(qlonglong(lengthInFrames()))
        .arg(QString::asprintf("%f", lengthInSeconds()));
}

bool AudioSource::isFileAIFF(const QString& path)
{
    return isFileOfKind(path, kAIFFExtensions, 'AIFF');
}

bool AudioSource::isFileWAVE(const QString& path)
{
    return isFileOfKind(path, kWAVEExtensions, 'WAVE');
}

bool AudioSource::isFileCAF(const QString& path)
{
    return isFileOfKind(path, kCAFExtensions, 'caff');
}

bool IsFileAIFFWAVEOrCAF(const QString& path)
{
    const QString extension = QFileInfo(path).suffix();
    if (hasExtension(extension, kAIFFExtensions) || hasExtension(extension, kWAVEExtensions)
        || hasExtension(extension, kCAFExtensions))
        return true;
    // Fetched once for all three comparisons, which calling the three separate tests would repeat
    // for a file that matches none of them.
    const UInt32 type = finderType(path);
    return type == 'AIFF' || type == 'WAVE' || type == 'caff';
}

// Asks the core whether the file must be decompressed before use. For an audio project the
// question is put for one file inside the package; a package with a Metadata entry needs none.
bool AudioSource::requiresDecompression(const QString& path, std::uint32_t trackIndex)
{
    if (path.isNull())
        return false;
    QString target = path;
    if (NodeTypesHelper::getNodeType(path.toStdString()) == kNodeTypeAudioProject) {
        const QDir package(path);
        if (package.exists(QStringLiteral("Metadata")) || package.exists(QStringLiteral("Metadata~")))
            return false;
        QStringList items;
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            items.append(package.relativeFilePath(it.next()));
        // Directory order isn't fixed, so the paths are sorted to make the choice of file
        // repeatable. The first one whose name isn't hidden, doesn't end in .qzmp and isn't
        // render.mov is taken; if none is left, the package path itself is asked about.
        items.sort();
        for (const QString& item : items) {
            const QString name = lastPathComponent(item);
            if (name.startsWith(QLatin1Char('.')) || QFileInfo(name).suffix() == QStringLiteral("qzmp")
                || name == QStringLiteral("render.mov"))
                continue;
            target = package.filePath(item);
            break;
        }
    }
    return loop::CFileAudioSource::requiresDecompression(
        MediaSourceCoreURL(Foundation::fileURLOfPath(target)), std::int32_t(trackIndex));
}

// The order of the tests decides: a project source is refused even if it can be looped, and one
// that can be looped is accepted whatever its length. For the rest, length counts: with a
// threshold of 10, a source of 10 seconds passes and one of 10.5 does not.
bool AudioSource::canBeMadeLoopable() const
{
    if (isFromProject())
        return false;
    if (canBeLooped())
        return true;
    if (isFromMovie())
        return false;
    const float threshold
        = Foundation::UserDefaults::standardUserDefaults().floatForKey(kOneShotDeniedThresholdKey);
    return double(threshold) >= lengthInSeconds();
}

void AudioSource::setSourceType(std::uint8_t type)
{
    CallCore([&] {
        m_peer->setSourceType(type);
        const float threshold
            = Foundation::UserDefaults::standardUserDefaults().floatForKey(kOneShotDeniedThresholdKey);
        // The type is read back from the peer after being set. A loop longer than the threshold is
        // not left as a loop but given the extracted-from-movie type: with a threshold of 10,
        // asking for a loop of 12 seconds ends that way.
        if (m_peer->sourceType() == loop::IAudioSource::kSourceTypeLoop
            && m_peer->lengthInSeconds() > double(threshold))
            m_peer->setSourceType(loop::IAudioSource::kSourceTypeExtractedFromMovie);
    });
}

// Switches the source to a loop and has the peer load it into memory. The peer is set directly,
// without the length rule of setSourceType(), so a long source that canBeLooped() accepts stays a
// loop.
bool AudioSource::makeLoopable()
{
    const std::uint8_t previous = sourceType();
    if (canBeMadeLoopable()) {
        const bool resident = CallCore([&] {
            m_peer->setSourceType(loop::IAudioSource::kSourceTypeLoop);
            return m_peer->makeMemoryResident();
        });
        if (resident)
            return true;
    }
    // Reached when the source doesn't qualify or couldn't be made resident; the earlier type is
    // put back so a failed attempt leaves no loop type behind.
    CallCore([&] { m_peer->setSourceType(previous); });
    return false;
}

void AudioSource::incrementDocumentCount()
{
    // The first document starts the building of unfinished peaks; further ones just raise the
    // count.
    if (m_documentCount == 0 && m_peaksManager && shouldBuildPeaksWithTimer()) {
        if (!m_peaksManager->peaksBuildingIsDone()) {
            // For this type the partly built table is discarded before building starts.
            if (sourceType() == loop::IAudioSource::kSourceTypeExtractedFromMovie)
                m_peaksManager->invalidatePeaksTable();
            m_peaksManager->startPeriodicPeakBuilding();
        }
    }
    ++m_documentCount;
}

void AudioSource::decrementDocumentCount()
{
    // The count stops at 0, so one call too many can't make it wrap or go negative. At 0 no
    // document needs the peaks, and the timer is stopped.
    if (m_documentCount > 0)
        --m_documentCount;
    if (m_documentCount == 0 && m_peaksManager)
        m_peaksManager->stopPeriodicPeakBuilding();
}

// Takes the source offline or back online and keeps peak building in step. Going online is refused
// with false while extraction is still running. The result is the peer's own answer.
bool AudioSource::setOffline(bool goOffline)
{
    if (!goOffline && isAudioBeingExtracted())
        return false;
    const bool changed = CallCore([&] { return m_peer->setOffline(goOffline); });
    if (goOffline) {
        if (m_peaksManager)
            m_peaksManager->stopPeriodicPeakBuilding();
        return changed;
    }
    // The date is noted before setModDate() refreshes it: comparing the two shows whether the file
    // was altered while the source was offline.
    const std::optional<QDateTime> before = modDate();
    if (changed)
        setModDate();
    if (before != modDate()) {
        // Peaks computed from the earlier contents no longer apply, so a new manager replaces the
        // old one.
        m_peaksManager = std::make_shared<PeaksManager>(this);
        if (shouldBuildPeaksWithTimer() && m_documentCount != 0)
            m_peaksManager->startPeriodicPeakBuilding();
    } else if (m_peaksManager) {
        // The file is unchanged, so finished peaks are kept. An unfinished table of this type is
        // built afresh, whatever the document count; other sources resume where they stopped,
        // provided some document uses them.
        if (sourceType() == loop::IAudioSource::kSourceTypeExtractedFromMovie
            && !m_peaksManager->peaksBuildingIsDone()) {
            m_peaksManager->invalidatePeaksTable();
            m_peaksManager->startPeriodicPeakBuilding();
        } else if (shouldBuildPeaksWithTimer() && m_documentCount != 0) {
            m_peaksManager->resumePeriodicPeakBuilding();
        }
    }
    return changed;
}

void AudioSource::waitForExtraction()
{
    // A deliberate hold on itself: without it the front could be destroyed with its last owner,
    // and the end notification would find nobody. extractionCompleted() releases the hold, so that
    // notification must come for the object to be freed.
    m_retainedForExtraction = sharedAs<AudioSource>();
    Foundation::NotificationCenter::defaultCenter().addObserver(this, EndedDecompressionNotification, nullptr,
        [this](const Foundation::Notification& note) { extractionCompleted(note); });
}

void AudioSource::checkIfExtracting()
{
    // Extraction concerns a source that is offline and has no backing file yet; any other returns
    // at once.
    if (!offline() || hasBackingFile())
        return;
    const CURLRef url = MediaSourceCoreURL(fileURL());
    if (!loop::CFileAudioSource::requiresDecompression(url, std::int32_t(trackIndex()))
        || !loop::gCMediaManager)
        return;
    loop::gCMediaManager->startExtractionForSource(url, m_peer);
    // The start may not have taken effect, so the peer is asked. The wait is entered just when
    // extraction is really running, as otherwise the hold on itself would last.
    if (m_peer->isAudioBeingExtracted()) {
        if (m_peaksManager)
            m_peaksManager->invalidate();
        waitForExtraction();
    }
}

void AudioSource::extractionCompleted(const Foundation::Notification& note)
{
    const std::shared_ptr<PeriodicAudioExtractor> extractor = note.sender<PeriodicAudioExtractor>();
    // The observer was registered without a sender, so the end of other sources' extractions
    // arrives here too. Those are ignored, and the hold and the observer stay in place.
    if (!extractor || extractor->extractedSource().get() != m_peer.get())
        return;
    // Whatever happens below, the extra hold goes at the next turn of the loop, not under us.
    const std::shared_ptr<AudioSource> retained = std::move(m_retainedForExtraction);
    // Each wait registers anew, so the observer is removed here; otherwise a later extraction
    // would be handled twice.
    Foundation::NotificationCenter::defaultCenter().removeObserver(
        this, EndedDecompressionNotification, nullptr);
    // A cancelled extraction leaves no usable audio: the source is taken out of the registry and
    // no reconnect notice is sent.
    if (extractor->cancelled()) {
        if (loop::gCMediaManager)
            loop::gCMediaManager->remove(m_peer, true);
    } else {
        // By this time the peer must no longer report extraction, since setOffline(false) would
        // return early.
        setOffline(false);
        makeStringForDisplay();
        if (m_documentCount != 0 && m_peaksManager)
            m_peaksManager->invalidate();
        Foundation::NotificationCenter::defaultCenter().postNotification(
            Foundation::Notification(DidReconnectAudioSourceNotification, sharedAs<AudioSource>()));
    }
    if (retained)
        Foundation::performAfterDelay([retained] {}, 0.0);
}

// Points the source at a new place. A project package, a source already in a project and a plain
// file each find their target differently; MediaSource then does the actual renaming.
void AudioSource::renameWithURL(const QUrl& url)
{
    QUrl target = url;
    const QString newPath = Foundation::pathOfFileURL(url);
    if (QFileInfo(newPath).suffix() == kProjectPackageExtension) {
        m_projectPath = escapedPath(newPath);
        // The package must already be registered, otherwise this throws. Its source supplies the
        // real audio URL and the source type, and is then removed from the registry, so that this
        // source can take over the URL below.
        const loop::IAudioSourceRef packageAudio(
            dynamic_cast<loop::IAudioSource*>(registeredSource(newPath).get()));
        if (!packageAudio)
            throw Foundation::Exception(QStringLiteral("NULLSOURCE"), QString());
        const CURLRef packageURL = packageAudio->getURL();
        target = packageURL ? Foundation::toQUrl(packageURL->getCFURL()) : QUrl();
        setSourceType(packageAudio->sourceType());
        loop::gCMediaManager->remove(loop::IMediaSourceRef(packageAudio));
    } else if (isFromProject()) {
        const QString oldProject = unescapedProjectPath();
        m_projectPath = escapedPath(newPath);
        // The audio lies inside the package, so it moves along with it: a.aif in a package renamed
        // to /Music/New becomes /Music/New/a.aif. If the project path is the file itself, the
        // given URL is used unchanged.
        if (oldProject != filePath())
            target = Foundation::fileURLOfPath(newPath + QLatin1Char('/') + lastPathComponent(filePath()));
    }
    MediaSource::renameWithURL(target);
    // Follows the renaming because it looks at the file now in place, which may need extraction.
    checkIfExtracting();
    queueUpdateAfterSourceChange();
}

loop::IFileRef AudioSource::reloadWithURL(const QUrl& url)
{
    loop::IFileRef previous;
    bool reloaded = false;
    CallCore([&] {
        previous = m_peer->reloadWithURL(MediaSourceCoreURL(url));
        // Set once the peer's call has come back, so the modification date is refreshed just for a
        // reload that went through. The previous file goes to the caller.
        reloaded = true;
    });
    if (reloaded)
        setModDate();
    queueUpdateAfterSourceChange();
    return previous;
}

loop::IFileRef AudioSource::reloadWithFile(const loop::IFileRef& file)
{
    // Announces the change of the iXML document to observers. Each announcement must be closed by
    // its counterpart, which is why the catch block closes it too before passing the exception on.
    willChangeValueForKey(kIXMLMetadataKey);
    loop::IFileRef previous;
    try {
        previous = CallCore([&] { return m_peer->reloadWithFile(file); });
    } catch (...) {
        didChangeValueForKey(kIXMLMetadataKey);
        throw;
    }
    setModDate();
    didChangeValueForKey(kIXMLMetadataKey);
    queueUpdateAfterSourceChange();
    return previous;
}

void AudioSource::restoreOfflineURL(const QUrl& url)
{
    CallCore([&] { m_peer->setURLDroppingBackingURL(MediaSourceCoreURL(url)); });
    queueUpdateAfterSourceChange();
    clearCachedURLState();
}

void AudioSource::queueUpdateAfterSourceChange()
{
    // Held weakly so the queued block doesn't prolong the object's life: if the source is gone by
    // the next turn of the loop, the update is dropped.
    const std::weak_ptr<AudioSource> weak = sharedAs<AudioSource>();
    Foundation::performAfterDelay(
        [weak] {
            if (auto source = weak.lock())
                source->updateAfterSourceChange();
        },
        0.0);
}

void AudioSource::updateAfterSourceChange()
{
    // The document is replaced before the notification goes out, so observers that read it see the
    // new one.
    setIXMLMetadata(fetchiXMLMetadata());
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        DEZedSelectedObjectsChangedNotification, this);
}

void AudioSource::addMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    if (m_syncPointMarkers)
        m_syncPointMarkers->addMarker(marker);
}

void AudioSource::setMarkers(const std::shared_ptr<SyncPointContainer>& markers)
{
    // A null container is reported and the present one kept, so existing markers aren't lost.
    if (!markers) {
        Foundation::AssertionHandler::currentHandler().handleFailure(
            __FILE__, __LINE__, QStringLiteral("the pointer to set the markers is invalid"));
        return;
    }
    m_syncPointMarkers = markers;
}

void AudioSource::sampleValuesDidChange()
{
    // An empty range contains no frame, so the next sampleValueForFrame() reads afresh. The sample
    // block itself keeps its memory for reuse.
    m_cachedSamplesRange = {};
    m_cachedNumberOfChannels = 0;
}

// Returns one sample, reading a window of kCachedFrames frames around it when it isn't cached, so
// that neighbouring requests need no file access. A frame the file doesn't hold gives 0, as does
// an invalid channel once the assertion handler returns.
float AudioSource::sampleValueForFrame(std::int64_t frame, std::uint32_t channelIndex)
{
    const auto inCache = [&] {
        return frame >= m_cachedSamplesRange.start
            && frame - m_cachedSamplesRange.start < m_cachedSamplesRange.length;
    };
    const auto channelIsInvalid = [&] {
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("[AudioSources ampleValueForFrame: channelIndex:] - channelIndex is invalid"));
        return 0.0f;
    };
    if (!inCache()) {
        const std::uint32_t channels = m_peer->numberOfChannels();
        if (channelIndex >= channels)
            return channelIsInvalid();
        std::int64_t start = 0;
        std::int64_t end = kCachedFrames;
        // The window is centred on the frame, except near the beginning, where it starts at 0. If
        // kCachedFrames were 1000, frame 5000 would load 4500 to 5500, and frame 300 would load 0
        // to 1000.
        if (frame > kCachedFrames / 2) {
            start = frame - kCachedFrames / 2;
            end = frame + kCachedFrames / 2;
        }
        const std::int64_t length = m_peer->lengthInFrames();
        // Shortened at the end of the file: with a window from 4500 to 5500 and a length of 5200,
        // 700 frames are asked for. The count is zero or negative when the window starts at or
        // past the end, and the read is then skipped.
        const std::int64_t count = length < end ? length - start : kCachedFrames;

        const loop::IFileDataRef data = m_peer->getFileData();
        if (!data)
            rurize::raiseNullPointer("fileData");
        const loop::IFileContextRef context = data->createContext(0);
        if (!context)
            rurize::raiseNullPointer("fileContext");
        AudioStreamBasicDescription format {};
        context->getFormat(format);
        // The index computed at the end assumes interleaved floats, one per channel, so any other
        // layout raises instead of yielding meaningless values.
        if (format.mChannelsPerFrame != channels || format.mBytesPerFrame != channels * sizeof(float))
            rurize::CParamException(
                "sample values need interleaved 32-bit floats of %u channels", unsigned(channels))
                .raise();
        // A reload may have widened the frame: the block always holds a full window.
        const std::size_t needed = std::size_t(kCachedFrames) * channels;
        if (m_cachedSamples.size() < needed)
            m_cachedSamples.resize(needed);

        // The range is set empty before reading, so if the read throws, the half-filled block
        // isn't taken for valid samples.
        m_cachedSamplesRange = { start, 0 };
        m_cachedNumberOfChannels = channels;
        if (count > 0) {
            const std::int64_t read = context->readFrames(start, count, m_cachedSamples.data(), true);
            // A failed read (-1) brings nothing; never more than was asked for.
            m_cachedSamplesRange.length = std::clamp<std::int64_t>(read, 0, count);
        }
        if (!inCache())
            return 0.0f; // a frame the file does not hold
    }
    // On a cache hit the peer wasn't asked, so the channel is checked against the count the block
    // was read with; the index below relies on that same count.
    if (channelIndex >= m_cachedNumberOfChannels)
        return channelIsInvalid();
    // Samples lie frame by frame: in stereo with the window starting at 4500, channel 1 of frame
    // 5000 is at 1 + 2 * 500 = 1001.
    return m_cachedSamples[std::size_t(channelIndex)
        + std::size_t(m_cachedNumberOfChannels) * std::size_t(frame - m_cachedSamplesRange.start)];
}

void AudioSource::setIXMLMetadata(const rurize::CXMLServiceRef& document)
{
    m_iXML = document;
}

rurize::CXMLServiceRef AudioSource::fetchiXMLMetadata() const
{
    return CallCore([&] {
        const loop::IFileParserRef parser = m_peer->getParser();
        // The cast gives null for another kind of parser and for no parser at all; in both cases
        // the answer is an empty reference, which the iXML queries accept.
        auto* reader = dynamic_cast<loop::CCoreAudioFileParser*>(parser.get());
        if (!reader)
            return rurize::CXMLServiceRef();
        reader->parse(loop::kParseTextInfo); // the iXML chunk is read with the texts, once
        const loop::CiXMLMetadataRef metadata = reader->iXMLMetadata();
        return metadata ? metadata->document() : rurize::CXMLServiceRef();
    });
}
