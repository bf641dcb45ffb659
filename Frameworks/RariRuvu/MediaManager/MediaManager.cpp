/*
 * Turns a file URL into the one front object for that file, and keeps the core registry of sources
 * up to date. A load asks the registry first; each failed attempt goes to the miss handling, which
 * either changes the path and asks for another round, supplies an answer itself, or gives up. What
 * the user picks in the reconnect panel is remembered as a folder mapping and a search folder, so
 * later missing files can be found without asking. Listing, renaming and pruning work on the same
 * registry, and every front object handed out comes from makeWrapper.
 */
#include "MediaManager.h"
#include "PeriodicAudioExtractor.h"

#include "AudioFileUtilities.h"
#include "AudioSource.h"
#include "CFileAudioSource.h"
#include "CMovieInstance.h"
#include "CNSExceptionBridge.h"
#include "CallCore.h"
#include "ILoopFileUtilities.h"
#include "LocalizedString.h"
#include "MovieSearchMask.h"
#include "NodeTypesHelper.h"
#include "VideoSource.h"
#include "ZodiZerivazeriz.h"

#include <CAXException.h>
#include <QZPInterleave.h>

#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <thread>

#include <Foundation/FilePathText.h>

const QString DidReconnectMediaSourceNotification = QStringLiteral("Did Reconnect Media Source");
const QString DidRenameMediaSourceNotification = QStringLiteral("Did Rename Media Source");

namespace
{

std::shared_ptr<MediaManager> gSharedInstance;
// Tells "not made yet" from "already torn down"; with the pointer alone, a late call would quietly
// build a new manager.
bool gSharedInstanceDestroyed = false;
std::shared_ptr<MediaManagerDialogs> gDialogs;
MediaManager::OfflineSourceFactory gOfflineSourceFactory;
// Empty until the first load reads the preference, then kept, so a change to the preference is not
// noticed while the program runs.
std::optional<bool> gLoadLogging;

const QString kLoopLibraryFolder = QStringLiteral("Vardane Vuzev for Sonavex Pro");

// Makes the standard dialogs on first use. Because an empty pointer means "make them",
// setDialogs(nullptr) is enough to bring them back.
MediaManagerDialogs& dialogs()
{
    if (!gDialogs)
        gDialogs = MediaManagerDialogs::makeStandard();
    return *gDialogs;
}

QString localized(const QString& key)
{
    return LocalizedString::forKeyFromBundleForClass(key, kRariRuvuBundleIdentifier);
}

QString pathOf(const QUrl& url)
{
    return Foundation::pathOfFileURL(url);
}

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// cleanPath removes the doubled slash that arises when rest already starts with one: "/Volumes/B"
// and "/Audio/kick.wav" give "/Volumes/B/Audio/kick.wav".
QString joined(const QString& folder, const QString& rest)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + rest);
}

// Decides by node type alone. Movies count as sound here, so an audio hint accepts a movie file
// without opening it.
bool isSoundNodeType(NodeType type)
{
    switch (type) {
    case kNodeTypeAIFF:
    case kNodeTypeWAVE:
    case kNodeTypeMovie:
    case kNodeTypeAU:
    case kNodeTypeSD2:
    case kNodeTypeMP3:
    case kNodeTypeMPEG4Audio:
    case kNodeTypeAudioProject:
    case kNodeTypeProtectedMPEG4Audio:
    case kNodeTypeCAF:
    case kNodeTypeLoop:
        return true;
    default:
        return false;
    }
}

// Hands a failure to the exception bridge: a core exception of a non-zero type reaches the
// caller as the front exception, one of type 0 makes the load answer null; front exceptions pass.
void raiseMiss(std::exception_ptr error)
{
    // Without a stored exception the registry simply had no answer, which is reported as a file
    // that could not be opened.
    if (!error) {
        rurize::CException::raiseAsNSException(
            new rurize::CFileException(rurize::CFileException::kOpen, ENOENT));
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const rurize::CException& e) {
        // The bridge is given a heap copy, because the caught object belongs to the exception_ptr.
        rurize::CException::raiseAsNSException(new rurize::CException(e));
    }
}

} // namespace

// State of one load, carried across its retries. requested stays as the caller gave it, while
// current is the path being tried; the mapping flag and the folder count only ever run down, so
// the automatic lookups come to an end.
struct MediaManager::Load {
    QUrl requested;
    QUrl current;
    std::int32_t hint = 0;
    bool showDialog = false;
    bool createIfEmpty = false;
    bool mappingUntried = false;
    qsizetype searchFoldersLeft = 0;
    loop::IMediaSourceRef answer;
    std::exception_ptr error;
};

MediaManager* MediaManager::sharedMediaManager()
{
    if (!gSharedInstance && !gSharedInstanceDestroyed)
        gSharedInstance = std::make_shared<MediaManager>();
    return gSharedInstance.get();
}

void MediaManager::destroySharedInstance()
{
    // Set before the reset: anything that asks for the shared manager while it is being destroyed
    // then gets null instead of a second instance.
    gSharedInstanceDestroyed = true;
    gSharedInstance.reset();
}

void MediaManager::resetSharedInstanceForTesting()
{
    gSharedInstance.reset();
    gSharedInstanceDestroyed = false;
    // Forgets the cached preference too, so the next load reads it again.
    gLoadLogging.reset();
}

void MediaManager::setDialogs(std::shared_ptr<MediaManagerDialogs> dialogs)
{
    gDialogs = std::move(dialogs);
}

int MediaManager::runAlert(const MediaManagerDialogs::Alert& alert)
{
    return dialogs().runAlert(alert);
}

void MediaManager::setOfflineSourceFactory(OfflineSourceFactory factory)
{
    gOfflineSourceFactory = std::move(factory);
}

MediaManager::MediaManager()
{
    CallCore([&] { m_registry = loop::CMediaManagerRef(new loop::CMediaManager()); });
    MediaSource::registerArchivedClasses();
    InstallPeriodicAudioExtraction();
}

MediaManager::~MediaManager() = default;

void MediaManager::logLoad(const QUrl& url)
{
    if (!gLoadLogging)
        gLoadLogging = Foundation::UserDefaults::standardUserDefaults().boolForKey(
            QStringLiteral("ENABLE_LOAD_LOGGING"));
    if (*gLoadLogging)
        qInfo().noquote()
            << QStringLiteral("About to load file at URL: %1").arg(url.toString(QUrl::FullyEncoded));
}

// Repeats the registry lookup until there is an answer or handleMiss gives up. A URL that is not a
// local file answers null without raising; a missing file normally raises through raiseMiss.
std::shared_ptr<MediaSource> MediaManager::loadWithURL(
    const QUrl& url, bool createIfEmpty, bool showOfflineDialog, std::int32_t hint)
{
    if (!url.isLocalFile())
        return nullptr;
    logLoad(url);

    // A qzap package is first matched against the project path of audio sources already loaded, so
    // opening it again gives the existing front object. The suffix test is case-sensitive.
    if (QFileInfo(url.path()).suffix() == QLatin1String("qzap")) {
        // Only sources that have a front object can belong to an open project.
        for (auto it = m_registry->begin(); it != m_registry->end(); ++it) {
            const auto& source = loop::CMediaManager::entrySource(it);
            auto* audio = source ? dynamic_cast<AudioSource*>(source->getObjectiveCObject()) : nullptr;
            if (audio && audio->unescapedProjectPath() == pathOf(url))
                return audio->sharedAs<AudioSource>();
        }
    }

    Load load;
    load.requested = url;
    load.current = url;
    load.hint = hint;
    load.showDialog = showOfflineDialog;
    load.createIfEmpty = createIfEmpty;
    // Both halves must be known. With one of them empty, the mapping step is skipped.
    load.mappingUntried = !m_reconnectSource.isEmpty() && !m_reconnectDestination.isEmpty();
    load.searchFoldersLeft = m_searchDirectories.size();
    for (;;) {
        // Clears what the previous round left, so that a final failure reports the last attempt
        // and not an earlier one.
        load.answer = loop::IMediaSourceRef();
        load.error = {};
        try {
            // Once a substitute path is being tried, the requested URL goes along as the second
            // argument; on the first round both are the same and it stays null.
            const CURLRef second
                = load.current != load.requested ? MediaSourceCoreURL(load.requested) : CURLRef();
            load.answer = m_registry->findOrCreate(MediaSourceCoreURL(load.current), second, createIfEmpty);
        } catch (const rurize::CException&) {
            load.error = std::current_exception();
        }
        if (load.answer) {
            auto front = makeWrapper(load.answer);
            // Posted only when the file was found at another path. An offline source, or a library
            // file found under its new suffix, leaves through the Answer case and posts nothing.
            if (showOfflineDialog && load.current != load.requested)
                Foundation::NotificationCenter::defaultCenter().postNotification(
                    Foundation::Notification(DidReconnectMediaSourceNotification, front));
            return front;
        }
        switch (handleMiss(load)) {
        case MissOutcome::Retry:
            continue;
        case MissOutcome::Answer:
            return makeWrapper(load.answer);
        case MissOutcome::Fail:
            raiseMiss(load.error);
            // Reached when the bridge did not raise, as with a core exception of type 0.
            return nullptr;
        }
    }
}

// Passes no hint. Since an offline source needs a kind, choosing one in the missing-file alert
// ends this load as a failure.
std::shared_ptr<MediaSource> MediaManager::loadWithURL(const QUrl& url, bool createIfEmpty)
{
    return loadWithURL(url, createIfEmpty, m_offlineSourcesAllowed, kHintNone);
}

std::shared_ptr<MediaSource> MediaManager::loadWithURLWithHint(const QUrl& url, std::int32_t hint)
{
    return loadWithURL(url, false, m_offlineSourcesAllowed, hint);
}

// Only looks; a file that is not registered is neither opened nor searched for, and no dialog
// appears.
std::shared_ptr<MediaSource> MediaManager::registeredSourceWithURL(const QUrl& url)
{
    const loop::IMediaSourceRef found
        = url.isLocalFile() ? m_registry->find(MediaSourceCoreURL(url)) : loop::IMediaSourceRef();
    return found ? makeWrapper(found) : nullptr;
}

// Decides what follows a failed attempt, cheapest remedy first: the library rename, the learnt
// mapping, the search folders, and the user last. Each Retry has put a new path in load.current,
// and the path parts are always taken from load.requested, so substitutions do not pile up.
MediaManager::MissOutcome MediaManager::handleMiss(Load& load)
{
    const QString requestedPath = pathOf(load.requested);
    const QFileInfo requestedInfo(requestedPath);
    // Library sounds asked for as .aiff may be present as .caf in the same folder.
    // completeBaseName drops the last suffix only, so "Kick.v2.aiff" becomes "Kick.v2.caf". A
    // failure here is swallowed, which leaves load.error describing the original miss.
    if (requestedPath.contains(kLoopLibraryFolder) && requestedInfo.suffix() == QLatin1String("aiff")) {
        const QString caf = requestedInfo.path() + QLatin1Char('/') + requestedInfo.completeBaseName()
            + QStringLiteral(".caf");
        try {
            load.answer = m_registry->findOrCreate(MediaSourceCoreURL(Foundation::fileURLOfPath(caf)),
                MediaSourceCoreURL(load.current), load.createIfEmpty);
        } catch (const rurize::CException&) {
        }
        if (load.answer)
            return MissOutcome::Answer;
    }

    // Without dialogs no other folder is tried. The one case that still gets an offline source is
    // a video wanted while an audio project opens with video ignored.
    if (!load.showDialog) {
        if (load.hint == kHintVideo && openingAudioProject() && ignoreVideoWhenOpeningAudioProject())
            return makeOfflineSource(load);
        return MissOutcome::Fail;
    }

    // Tried once per load. With "/Volumes/A" mapped to "/Volumes/B", "/Volumes/A/Audio/kick.wav"
    // becomes "/Volumes/B/Audio/kick.wav"; a path that does not start with the source folder keeps
    // only its file name, giving "/Volumes/B/kick.wav".
    if (load.mappingUntried) {
        load.mappingUntried = false;
        const QString rest = requestedPath.startsWith(m_reconnectSource, Qt::CaseInsensitive)
            ? requestedPath.mid(m_reconnectSource.size())
            : fileNameOf(requestedPath);
        load.current = Foundation::fileURLOfPath(joined(m_reconnectDestination, rest));
        return MissOutcome::Retry;
    }
    if (load.searchFoldersLeft > 0) {
        // Decremented before use as an index, so three folders are tried as 2, 1, 0: the most
        // recently learnt one first.
        --load.searchFoldersLeft;
        load.current = Foundation::fileURLOfPath(
            joined(m_searchDirectories.value(load.searchFoldersLeft), fileNameOf(requestedPath)));
        return MissOutcome::Retry;
    }
    // Comes after the automatic lookups, so files that can be found are still reconnected when the
    // user has chosen to skip the rest.
    if (m_skipAllOnReconnect)
        return makeOfflineSource(load);
    return askUser(load);
}

// Alternates between the alert and the open panel until the user settles on a file, an offline
// source or giving up. A chosen file that then fails to load comes back here through another miss.
MediaManager::MissOutcome MediaManager::askUser(Load& load)
{
    const QString requestedPath = pathOf(load.requested);
    for (;;) {
        const int answer = displayMissingMediaPanel(m_openingProjectRefCount, requestedPath);
        if (answer == -1)
            return makeOfflineSource(load);
        // The alternate button has two meanings, matching its two titles: outside a project
        // opening it abandons the load, and during one it makes this and all later missing files
        // offline until the opening ends.
        if (answer == 0) {
            if (m_openingProjectRefCount < 1)
                return MissOutcome::Fail;
            m_skipAllOnReconnect = true;
            return makeOfflineSource(load);
        }
        MediaManagerDialogs::OpenPanel panel;
        panel.title = fileNameOf(pathOf(load.current));
        panel.startPath = pathOf(load.current);
        std::optional<QString> chosen;
        for (;;) {
            chosen = displayReconnectPanel(panel, requestedPath);
            if (!chosen)
                break;
            // Choosing a folder means "the file of that name in here", so the name is appended
            // before the type is checked.
            if (QFileInfo(*chosen).isDir())
                chosen = joined(*chosen, fileNameOf(requestedPath));
            // An unsuitable choice shows the panel again rather than the alert.
            if (choiceSuitsHint(*chosen, load.hint))
                break;
        }
        if (!chosen)
            continue; // cancelled: back to the alert
        // Must run before load.current is overwritten, since the mapping is learnt from the path
        // tried last to the one chosen.
        updateReconnectPathsWithSourceURL(load.current, *chosen, panel.useThisPath);
        load.current = Foundation::fileURLOfPath(*chosen);
        // The user's choice replaces the remaining guesses: if it fails, the next miss returns to
        // the alert instead of going through older folders.
        load.mappingUntried = false;
        load.searchFoldersLeft = 0;
        return MissOutcome::Retry;
    }
}

// Audio is judged by file type alone. Video needs a movie type and must also open and contain a
// picture; a movie that fails to open counts as unsuitable.
bool MediaManager::choiceSuitsHint(const QString& path, std::int32_t hint) const
{
    if (hint == kHintNone)
        return true;
    const NodeType type = NodeTypesHelper::getNodeType(path.toStdString());
    if (hint == kHintAudio)
        return isSoundNodeType(type);
    if (type != kNodeTypeMovie && type != kNodeTypeMPEGVideo)
        return false;
    // A movie of sound alone is no replacement for a movie.
    try {
        const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(
            MediaSourceCoreURL(Foundation::fileURLOfPath(path)), false, LoopSearchFileTypeMask(), false));
        return movie->hasVideo();
    } catch (const rurize::CException&) {
        return false;
    }
}

MediaManager::MissOutcome MediaManager::makeOfflineSource(Load& load)
{
    if (load.hint == kHintNone)
        return MissOutcome::Fail;
    const std::int32_t kind = load.hint == kHintVideo ? loop::IMediaSource::kVideoMediaSource
                                                      : loop::IMediaSource::kAudioMediaSource;
    // Uses the requested URL and not the last path tried, so the source keeps the location the
    // caller named.
    const CURLRef url = MediaSourceCoreURL(load.requested);
    try {
        load.answer = gOfflineSourceFactory ? gOfflineSourceFactory(url, kind)
                                            : loop::createMediaSource(url, true, kind, true);
        if (load.answer)
            m_registry->add(load.answer);
    } catch (const rurize::CException&) {
        load.error = std::current_exception();
        return MissOutcome::Fail;
    }
    return load.answer ? MissOutcome::Answer : MissOutcome::Fail;
}

// A count below 1 means no project is being opened, and the alternate button then offers to stop;
// otherwise it offers to make all missing files offline. askUser reads the answer by the same
// test, so the two must stay in step.
int MediaManager::displayMissingMediaPanel(std::int32_t count, const QString& path)
{
    MediaManagerDialogs::Alert alert;
    alert.title = localized(QStringLiteral("CantFindFile"));
    alert.message = localized(QStringLiteral("CantOpenFile")).replace(QStringLiteral("%@"), path);
    alert.defaultButton = localized(QStringLiteral("SelectFindFile"));
    alert.alternateButton
        = localized(count < 1 ? QStringLiteral("DontOpenDocument") : QStringLiteral("MakeAllOfflineSources"));
    alert.otherButton = localized(QStringLiteral("MakeOfflineSource"));
    return dialogs().runAlert(alert);
}

std::optional<QString> MediaManager::displayReconnectPanel(
    MediaManagerDialogs::OpenPanel& panel, const QString& path)
{
    panel.checkBoxTitle = localized(QStringLiteral("UseSelectedPath"));
    // Switched on again at each showing, even if the user turned it off before picking an
    // unsuitable file.
    panel.useThisPath = true;
    panel.reconnectText = localized(QStringLiteral("Reconnecting ")) + path;
    return dialogs().runOpenPanel(panel);
}

// Openings may nest, and the skip-all choice lasts until the outermost one ends. A surplus call
// leaves the count at 0.
void MediaManager::endOpeningProject()
{
    if (m_openingProjectRefCount > 0)
        --m_openingProjectRefCount;
    if (m_openingProjectRefCount == 0)
        m_skipAllOnReconnect = false;
}

// Does nothing outside an opening, so the flag cannot be set where no matching end would clear it.
void MediaManager::forceSkipAllMediaReconnection()
{
    if (m_openingProjectRefCount > 0)
        m_skipAllOnReconnect = true;
}

void MediaManager::clearReconnectPaths()
{
    m_reconnectSource.clear();
    m_reconnectDestination.clear();
    m_searchDirectories.clear();
}

// Strips the trailing folders both paths share, leaving the part that moved. From
// "/Volumes/A/Song/Audio/kick.wav" to "/Volumes/B/Backup/Song/Audio/kick.wav", "Audio" and "Song"
// drop out and "/Volumes/A" maps to "/Volumes/B/Backup".
void MediaManager::updateReconnectPathsWithSourceURL(
    const QUrl& oldURL, const QString& newPath, bool useThisPath)
{
    if (!useThisPath)
        return;
    QStringList oldParts = pathOf(oldURL).split(QLatin1Char('/'));
    QStringList newParts = newPath.split(QLatin1Char('/'));
    if (!oldParts.isEmpty())
        oldParts.removeLast(); // the file's name
    // Drop the new file's name, then the folders the two paths end in alike.
    if (!newParts.isEmpty())
        newParts.removeLast();
    while (!oldParts.isEmpty() && !newParts.isEmpty() && oldParts.last() == newParts.last()) {
        oldParts.removeLast();
        newParts.removeLast();
    }
    // If the file was only renamed within its folder, everything matches and both halves end up
    // empty, which loadWithURL treats as no mapping.
    m_reconnectSource = QDir::cleanPath(oldParts.join(QLatin1Char('/')));
    m_reconnectDestination = QDir::cleanPath(newParts.join(QLatin1Char('/')));
    // The chosen file's own folder is kept as well; it helps with files whose old path does not
    // fit the mapping.
    m_searchDirectories.append(QFileInfo(newPath).path());
}

// Keeps to one front object per core source: an existing peer is returned, and a new one is made
// only when there is none to share. A source whose declared type does not match its interface
// falls through to a plain MediaSource.
std::shared_ptr<MediaSource> MediaManager::makeWrapper(const loop::IMediaSourceRef& source)
{
    if (!source)
        return nullptr;
    if (auto* peer = source->getObjectiveCObject())
        if (auto existing = peer->sharedAs<MediaSource>())
            return existing;
    if (source->mediaSourceType() == loop::IMediaSource::kAudioMediaSource) {
        const loop::IAudioSourceRef audio(dynamic_cast<loop::IAudioSource*>(source.get()));
        if (audio)
            return AudioSource::initWithAudioSourceRef(audio);
    }
    if (source->mediaSourceType() == loop::IMediaSource::kVideoMediaSource) {
        const loop::IVideoSourceRef video(dynamic_cast<loop::IVideoSource*>(source.get()));
        if (video)
            return VideoSource::initWithVideoSourceRef(video);
    }
    return std::make_shared<MediaSource>(source);
}

void MediaManager::addSource(const MediaSource& source)
{
    CallCore([&] { m_registry->add(source.sourceRef()); });
}

void MediaManager::remove(const MediaSource& source, bool dontCache)
{
    CallCore([&] { m_registry->remove(source.sourceRef(), dontCache); });
}

// Changes the registry's entry only. Unlike the overload with isReconnecting, it neither takes the
// source offline nor calls renameWithURL.
void MediaManager::renameSource(const std::shared_ptr<MediaSource>& source, const QUrl& url)
{
    if (!source)
        return;
    CallCore([&] { m_registry->rename(source->sourceRef(), MediaSourceCoreURL(url)); });
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(DidRenameMediaSourceNotification, source));
}

void MediaManager::renameSource(
    const std::shared_ptr<MediaSource>& source, const QUrl& url, bool isReconnecting)
{
    if (!source)
        return;
    const auto audio = std::dynamic_pointer_cast<AudioSource>(source);
    // Noted before the rename, because the answer may differ once the source reads another file.
    const bool wasLoopable = audio && audio->canBeLooped() && !audio->isOffline();
    try {
        const bool wasOffline = source->isOffline();
        // The source goes offline and leaves the registry while it still has its old URL, and is
        // added again under the new one.
        source->setOffline(true);
        remove(*source);
        source->renameWithURL(url);
        addSource(*source);
        // Reconnecting brings the source online whatever its state was; a plain rename leaves an
        // offline source offline.
        if (isReconnecting || !wasOffline)
            source->setOffline(false);
    } catch (const Foundation::Exception&) {
        // Registers the source again before passing the failure on; the rename notification is
        // then not posted.
        addSource(*source);
        throw;
    }
    // Restores looping only to a sound that had it and lost it in the rename, and only if its
    // length is within the configured one-shot limit.
    if (wasLoopable && !audio->canBeLooped()
        && audio->lengthInSeconds()
            <= ZodiZerivazeriz::floatForKey(QStringLiteral("One Shot Denied Threshold")))
        audio->makeLoopable();
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(DidRenameMediaSourceNotification, source));
}

bool MediaManager::updateMediaSources()
{
    // Destroying sources can lead back here; the nested call returns at once.
    if (m_updating)
        return false;
    m_updating = true;
    // Candidates are collected first, since removing entries during the walk would disturb the
    // iterator.
    std::vector<loop::IMediaSourceRef> unheld;
    for (auto it = m_registry->begin(); it != m_registry->end(); ++it) {
        const loop::IMediaSourceRef& source = loop::CMediaManager::entrySource(it);
        // Only the registry's entry holds it.
        if (source && !source->getObjectiveCObject() && source->getRefCount() == 1)
            unheld.push_back(source);
    }
    for (const auto& source : unheld)
        CallCore([&] { m_registry->remove(source); });
    unheld.clear(); // destroyed here, still inside the guard
    m_updating = false;
    return false;
}

// Sources that had no front object yet are given one by this walk.
std::vector<std::shared_ptr<MediaSource>> MediaManager::mediaSources()
{
    std::vector<std::shared_ptr<MediaSource>> out;
    for (auto it = m_registry->begin(); it != m_registry->end(); ++it)
        if (auto front = makeWrapper(loop::CMediaManager::entrySource(it)))
            out.push_back(std::move(front));
    return out;
}

std::vector<std::shared_ptr<AudioSource>> MediaManager::audioSources()
{
    std::vector<std::shared_ptr<AudioSource>> out;
    for (auto it = m_registry->begin(); it != m_registry->end(); ++it) {
        const auto& source = loop::CMediaManager::entrySource(it);
        // Both the declared type and the front class must be audio; a source that only got a plain
        // MediaSource is left out.
        if (source && source->mediaSourceType() == loop::IMediaSource::kAudioMediaSource)
            if (auto audio = std::dynamic_pointer_cast<AudioSource>(makeWrapper(source)))
                out.push_back(std::move(audio));
    }
    return out;
}

std::vector<std::shared_ptr<MediaSource>> MediaManager::videoSources()
{
    std::vector<std::shared_ptr<MediaSource>> out;
    for (auto it = m_registry->begin(); it != m_registry->end(); ++it) {
        const auto& source = loop::CMediaManager::entrySource(it);
        if (source && source->mediaSourceType() == loop::IMediaSource::kVideoMediaSource)
            if (auto front = makeWrapper(source))
                out.push_back(std::move(front));
    }
    return out;
}

std::optional<QStringList> MediaManager::relatedFilesForSource(const MediaSource& source)
{
    const auto urls
        = CallCore([&] { return m_registry->relatedFileFinder().relatedFiles(source.sourceRef()); });
    // Nothing means the search has not run yet, which callers can tell from an empty list, where
    // it ran and found no files.
    if (!urls)
        return std::nullopt;
    QStringList paths;
    for (const CURLRef& url : *urls)
        if (url)
            paths.append(QString::fromUtf8(url->getPath(kCFURLPOSIXPathStyle)->getUTF8String()));
    return paths;
}

void MediaManager::updateSourceOnNewThread(
    const QVariantMap& info, std::function<void(const QVariantMap&)> done)
{
    const auto source = info.value(QStringLiteral("source")).value<Foundation::ObjectRef>();
    const auto media = std::dynamic_pointer_cast<MediaSource>(source);
    const loop::IMediaSourceRef core = media ? media->sourceRef() : loop::IMediaSourceRef();
    // The worker holds its own reference, so the registry outlives the manager if that goes first.
    loop::CMediaManagerRef registry = m_registry;
    std::thread([registry, core, info, done = std::move(done)]() mutable {
        // Without a usable source the thread ends and done is not called; the same holds after a
        // failed update, which is only logged.
        if (!core)
            return;
        const CURLRef url = core->getURL();
        // Nothing may leave a detached thread. A failed update leaves the related files as they
        // were and is said, with the source it was for, never passed over in silence.
        std::optional<std::string> failure;
        try {
            registry->relatedFileFinder().updateRelatedFiles(core);
        } catch (const rurize::CException& e) {
            failure = e.getMessage();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Let go of the registry before anyone hears: a caller that then drops the manager must
        // not find its registry still held by this thread.
        registry = nullptr;
        if (failure) {
            qWarning().noquote() << QStringLiteral("Related files of %1 not updated: %2")
                                        .arg(QString::fromStdString(loop::urlTextOf(url)),
                                            QString::fromStdString(*failure));
        } else if (done) {
            // Capturing by reference works because the call blocks until done has run, so info and
            // done are still alive on this thread.
            Foundation::runOnMainThread([&] { done(info); }, true);
        }
    }).detach();
}

std::shared_ptr<MediaSource> MediaManager::createMultichannelFileFromFiles(
    const QStringList& files, const QString& folder)
{
    std::vector<std::string> inputs;
    for (const QString& file : files)
        inputs.push_back(file.toStdString());
    const auto utilities = loop::ILoopFileUtilities::current();
    const std::string package = utilities->ensureDirectoryExists(
        utilities->uniqueFileName((folder + QStringLiteral("/MultichannelFile.qzap")).toStdString(), "-"));
    if (package.empty())
        return nullptr;
    const std::string output = package + "/Multichannel.aif";
    // These pointers refer into the strings of inputs, which must stay unchanged until Interleave
    // returns.
    std::vector<const char*> paths;
    for (const auto& input : inputs)
        paths.push_back(input.c_str());
    bool made = false;
    try {
        Interleave(static_cast<std::int32_t>(paths.size()), paths.data(), output.c_str());
        // Success is judged by the file being there, not just by the call returning without an
        // exception.
        made = std::filesystem::exists(output);
    } catch (const CAXException& e) {
        qWarning().noquote() << QStringLiteral("Interleave failed: %1 (%2)")
                                    .arg(QString::fromUtf8(e.operation()))
                                    .arg(e.error());
    } catch (const std::bad_alloc&) {
        qWarning().noquote() << QStringLiteral("Interleave failed: out of memory");
    }
    // A package without its file would load as an empty source: remove what this call made.
    if (!made) {
        // The error_code form keeps a failed clean-up from throwing; the caller gets null either
        // way.
        std::error_code ec;
        std::filesystem::remove_all(package, ec);
        return nullptr;
    }
    try {
        // Loaded without dialogs, so a miss raises instead of asking the user, and the handler
        // below turns that into null.
        return loadWithURL(
            Foundation::fileURLOfPath(QString::fromStdString(package)), false, false, kHintNone);
    } catch (const Foundation::Exception&) {
        return nullptr;
    }
}
