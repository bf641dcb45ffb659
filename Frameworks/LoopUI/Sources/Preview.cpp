/*
 * Turns a file node or a path into one current source and plays it: audio through the
 * configuration, a movie by posting a notification for a viewer to act on. startPreview needs a
 * node left by setFileNode; when only a path was kept, togglePreviewStopStart makes the node first
 * and starts in a later turn of the event loop. The stored flag, switched by export and
 * action-processing notifications, blocks new files and starts. Changes go out as notifications
 * with the previewer as sender, so panels can follow without being known here.
 */
#include "Preview.h"

#include <AudioSource.h>
#include <Configuration.h>
#include <ExportManager.h>
#include <FileNode.h>
#include <MiddleMan.h>
#include <PreferenceKeys.h>
#include <VideoSource.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Application.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/FileManager.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>
#include <Tessakit/DEZedViewModule.h>
#include <Tessakit/DEZedWindow.h>

#include <QTimer>
#include <QUrl>

const QString kPreviewStartedNotification = QStringLiteral("Preview Started");
const QString kPreviewStoppedNotification = QStringLiteral("Preview Stopped");
const QString kPreviewMovieStartNotification = QStringLiteral("Preview - Start");
const QString kPreviewMovieStopNotification = QStringLiteral("Preview - Stop");
const QString kPreviewFileNodeChangedNotification = QStringLiteral("Preview FileNode Changed");
const QString kPreviewGainInfoChangedNotification = QStringLiteral("Preview Gain Info Changed");
const QString kPreviewDidBecomeEnabledNotification = QStringLiteral("Preview Did Become Enabled");
const QString kPreviewDidBecomeDisabledNotification = QStringLiteral("Preview Did Become Disabled");
const QString kPreviewWillChangeOutputBusNotification = QStringLiteral("AFE Will Change Output Bus");
const QString kPreviewWillBeginProcessingActionsNotification
    = QStringLiteral("ZOV Will Begin Processing Actions");
const QString kPreviewDidCompleteProcessingActionsNotification
    = QStringLiteral("ZOV Did Complete Processing Actions");
const QString kPlayPreviewOnSelectionKey = QStringLiteral("playPreviewOnSelection");

namespace
{
const QString kFinishedPreviewingOneShot = QStringLiteral("Finished Previewing OneShot");
const QString kInspectorModuleIdentifier = QStringLiteral("LoopInspectorModule");

// Returned by reference, so that sharedPreview can fill the slot in place on first use.
std::shared_ptr<Preview>& sharedSlot()
{
    // Lives for the whole process: never destroyed at exit, after the notification centre.
    static auto* const shared = new std::shared_ptr<Preview>();
    return *shared;
}

// A node for a file on disk, as the file browser would make it; null when there is no file.
std::shared_ptr<FileNode> nodeForPath(const QString& path)
{
    auto& files = Foundation::FileManager::defaultManager();
    // An empty path or a vanished file gives null, which sends setFileNode into its path-only
    // branch.
    if (path.isEmpty() || !files.fileExistsAtPath(path))
        return nullptr;
    return FileNode::initWithFullPath(path, nullptr, files.displayNameAtPath(path));
}

// The variant holds the base pointer type, so an observer has to ask for that type and cast down.
// It shares ownership, so the object lives at least as long as the user info.
QVariant asObject(const std::shared_ptr<Foundation::Object>& object)
{
    return QVariant::fromValue(object);
}

// The export controller posts itself as a plain sender; it is known as the configuration's.
ExportManager* exportManagerOf(const Foundation::Notification& note)
{
    if (const auto manager = note.sender<ExportManager>())
        return manager.get();
    // A sender that fails the typed lookup is matched by address against the configuration's
    // manager. Any other sender gives null, which the export observer reports as an assertion
    // failure.
    const auto configuration = Configuration::configuration();
    if (configuration && configuration->exportManager() && configuration->exportManager() == note.object())
        return configuration->exportManager();
    return nullptr;
}

bool needsDecompression(const FileNode& node)
{
    const QString path = node.resolveFilePath();
    // A path that does not resolve counts as not compressed; setFileNode drops such a node itself,
    // because its file path comes out empty.
    return !path.isEmpty() && AudioSource::requiresDecompression(path, 0);
}
} // namespace

std::shared_ptr<Preview> Preview::sharedPreview()
{
    auto& shared = sharedSlot();
    if (!shared && !AppKit::isTerminating())
        shared = create();
    return shared;
}

std::shared_ptr<Preview> Preview::create()
{
    std::shared_ptr<Preview> preview(new Preview());
    // Observing has to wait until the shared pointer owns the object, because observe takes a weak
    // pointer to it. The stored gain then goes through setGain, so the override and the gain
    // notification are sent as for any other change.
    preview->observe();
    preview->setGain(ZodiZerivazeriz::floatForKey(kPreviewVolumeKey));
    return preview;
}

Preview::Preview()
    : m_minimumGain(ZodiZerivazeriz::floatForKey(kMinimumGainKey))
    , m_maximumGain(ZodiZerivazeriz::floatForKey(kMaximumGainKey))
{
}

Preview::~Preview()
{
    // All callbacks but the one-shot's capture this directly, so they must be unregistered before
    // the object goes.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void Preview::observe()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const std::weak_ptr<Preview> weak = sharedAs<Preview>();
    center.addObserver(this, kFinishedPreviewingOneShot, nullptr, [weak](const Foundation::Notification&) {
        // May arrive on the engine's side; the stop itself belongs to the main thread.
        Foundation::runOnMainThread(
            [weak] {
                // The queued block may run after the previewer is gone; lock then gives null and
                // nothing is stopped.
                if (auto preview = weak.lock())
                    preview->stopPreview();
            },
            false);
    });
    center.addObserver(this, DEZedWindowControllerDidSetDocumentNotification, nullptr,
        [this](const Foundation::Notification&) { setGain(m_gain); });
    center.addObserver(
        this, kExportInProgressNotification, nullptr, [this](const Foundation::Notification& note) {
            auto* const manager = exportManagerOf(note);
            if (!manager) {
                Foundation::AssertionHandler::currentHandler().handleFailureInMethod(
                    "exportInProgressChanged:", this, __FILE__, __LINE__, QStringLiteral("Unexpected class"));
                return;
            }
            // A running export turns the flag off, and setFileNode ignores new files until a later
            // notification reports the export over. This does not itself stop a preview that is
            // playing.
            setEnabled(!manager->exportIsInProgress());
        });
    center.addObserver(
        this, kPreviewWillChangeOutputBusNotification, nullptr, [this](const Foundation::Notification&) {
            // The test keeps an idle previewer from posting a stop, since stopPreview posts one on
            // each call.
            if (isPreviewing())
                stopPreview();
        });
    center.addObserver(this, kPreviewWillBeginProcessingActionsNotification, nullptr,
        [this](const Foundation::Notification&) {
            ++m_processingDocsCount;
            setEnabled(false);
        });
    center.addObserver(this, kPreviewDidCompleteProcessingActionsNotification, nullptr,
        [this](const Foundation::Notification&) {
            // Counts overlapping runs: after two begins the count is 2, the first completion
            // leaves 1 and the flag stays off, the second reaches 0 and turns it on.
            if (--m_processingDocsCount <= 0)
                setEnabled(true);
        });
}

void Preview::postNotification(const QString& name, const QVariantMap& userInfo)
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(name, this, userInfo);
}

// Playback stops before the node is replaced, because stopPreview asks the node whether to stop a
// movie or audio. Then the old sources go, a new one is opened (video is tried before audio), and
// one notification reports the result, a cleared file included.
void Preview::setFileNode(std::shared_ptr<FileNode> node, const QString& path)
{
    if (!m_enabled)
        return;
    QVariantMap userInfo;
    if (isPreviewing())
        stopPreview();

    bool decompress = false;
    // The path counts only when no node was given.
    if (!node)
        node = nodeForPath(path);
    if (node)
        decompress = needsDecompression(*node);
    // A compressed sound track cannot be previewed.
    if (node && node->hasAudio() && decompress)
        node = nullptr;

    m_filePath = node ? node->resolveFilePath() : QString();
    // From here on a node implies a file path that is not empty; the branches below rely on it.
    if (m_filePath.isEmpty())
        node = nullptr;
    m_fileNode = node;
    setAudioSource(nullptr);
    setVideoSource(nullptr);

    if (m_fileNode) {
        userInfo.insert(QStringLiteral("FileNode"), asObject(m_fileNode));
        userInfo.insert(QStringLiteral("FilePath"), m_filePath);
    } else if (!path.isEmpty()) {
        // Without a node the resolved path was left empty above, so storing the raw path
        // overwrites nothing.
        LWParameterAssert(m_filePath.isEmpty());
        // Kept so that a later press can make a fresh node for the path.
        m_filePath = path;
        userInfo.insert(QStringLiteral("FilePath"), path);
    }

    if (m_fileNode && m_fileNode->hasVideo()) {
        setVideoSource(VideoSource::initWithPath(m_filePath));
        // When the source cannot be opened the node goes but the file path stays, so
        // togglePreviewStopStart can try again with a fresh node. The user info keeps its FileNode
        // entry even then; the VideoSource entry is what tells that opening worked.
        if (!m_videoSource)
            m_fileNode.reset();
        else
            userInfo.insert(QStringLiteral("VideoSource"), asObject(m_videoSource));
    } else if (m_fileNode && m_fileNode->hasAudio()) {
        const auto configuration = Configuration::configuration();
        // The configuration makes the audio source and hands it back. Without a configuration the
        // source is null, and the node is dropped as for a file that fails to open.
        setAudioSource(configuration ? configuration->setPreview(QUrl::fromLocalFile(m_filePath)) : nullptr);
        if (!m_audioSource)
            m_fileNode.reset();
        else
            userInfo.insert(QStringLiteral("AudioSource"), asObject(m_audioSource));
    }
    postNotification(kPreviewFileNodeChangedNotification, userInfo);
}

void Preview::setAudioSource(std::shared_ptr<AudioSource> source)
{
    // The member already has its new value when the old source moves into the empty block below;
    // destroying that block releases this reference.
    auto old = std::exchange(m_audioSource, std::move(source));
    // Whoever handed out the old source may still use it until the current event is over.
    if (old)
        Foundation::runOnMainThread([old = std::move(old)] {}, false);
}

void Preview::setVideoSource(std::shared_ptr<VideoSource> source)
{
    auto old = std::exchange(m_videoSource, std::move(source));
    if (old)
        Foundation::runOnMainThread([old = std::move(old)] {}, false);
}

void Preview::startPreview()
{
    try {
        // isEnabled asks for more than the stored flag: a document must be open and the current
        // one must not be exporting. A refused start posts nothing.
        if (!m_fileNode || !isEnabled())
            return;
        if (m_fileNode->hasVideo()) {
            // The inspector is shown before the movie notification goes out, so its viewer can be
            // there to receive it.
            if (const auto inspector = DEZedViewModule::moduleWithIdentifier(kInspectorModuleIdentifier))
                if (!inspector->isVisible())
                    inspector->makeVisible();
            postNotification(kPreviewMovieStartNotification);
            m_previewing = true;
        } else if (m_fileNode->hasAudio()) {
            if (const auto configuration = Configuration::configuration())
                configuration->startPreview();
            m_previewing = true;
        }
        postNotification(kPreviewStartedNotification);
    } catch (const Foundation::Exception&) {
        // A start that throws halfway ends as a full stop: the flag is cleared and observers are
        // told.
        stopPreview();
    }
}

// Does not ask whether anything plays: the stop notification goes out even without a node. Callers
// that want silence when idle test isPreviewing first.
void Preview::stopPreview()
{
    if (m_fileNode && m_fileNode->hasVideo())
        postNotification(kPreviewMovieStopNotification);
    else if (m_fileNode && m_fileNode->hasAudio())
        if (const auto configuration = Configuration::configuration())
            configuration->stopPreview();
    m_previewing = false;
    postNotification(kPreviewStoppedNotification);
}

void Preview::togglePreviewStopStart()
{
    // Tests the stored flag, not isEnabled, so a running preview can still be stopped after the
    // last document closed. startPreview makes the full check itself.
    if (m_enabled && m_fileNode) {
        if (isPreviewing())
            stopPreview();
        else
            startPreview();
        return;
    }
    // Reached without a node, or with the flag off. In the second case setFileNode ignores the new
    // node, and the delayed start is refused too unless the flag is on again by then.
    if (m_filePath.isEmpty() || !Foundation::FileManager::defaultManager().fileExistsAtPath(m_filePath))
        return;
    // The window the user works in may show another file than the one last handed over.
    QString path = m_filePath;
    // When the active module offers no preview path, the stored one is used.
    if (const auto module = DEZedWindow::keyWindowActiveModule())
        if (const auto* provider = dynamic_cast<const DEZedPreviewPathProvider*>(module.get()))
            path = provider->previewPath();
    setFileNode(nodeForPath(path), QString());
    const std::weak_ptr<Preview> weak = sharedAs<Preview>();
    // The zero timer lets the current event finish before playback starts; the weak pointer turns
    // the start into nothing if the previewer is gone.
    QTimer::singleShot(0, [weak] {
        Foundation::performAtEventEdge("Preview::togglePreviewStopStart", [&weak] {
            if (auto preview = weak.lock())
                preview->startPreview();
        });
    });
}

bool Preview::isPreviewing() const
{
    // For a movie node the member flag is the only record of playing. Otherwise the configuration
    // is asked, so audio that ended by itself need not clear the flag first.
    if (m_fileNode && m_fileNode->nodeType() == kNodeTypeMovie)
        return m_previewing;
    const auto configuration = Configuration::configuration();
    return configuration && configuration->isPreviewing();
}

void Preview::setGain(float gain)
{
    m_gain = gain;
    // Before the middleman exists the override is lost; the next document change sends it again.
    if (const auto middleman = MiddleMan::middleman())
        middleman->postOverrideForParameter(kPreviewGainParameter, 0, gain, kOverrideFromPreview);
    // create and PreviewUI read the gain back under this same key.
    ZodiZerivazeriz::setFloat(gain, kPreviewVolumeKey);
    sendGainInfo();
}

void Preview::setMuted(bool muted)
{
    // Mute travels as a float, 1 for muted and 0 for not. Unlike the gain it is not stored, so a
    // new previewer starts unmuted.
    m_muted = muted;
    if (const auto middleman = MiddleMan::middleman())
        middleman->postOverrideForParameter(
            kPreviewMuteParameter, 0, muted ? 1.0f : 0.0f, kOverrideFromPreview);
    sendGainInfo();
}

// The key strings are a contract with PreviewUI::gainDidChange, which looks up the limits and the
// gain by the same text; a key that does not match would read there as 0.
void Preview::sendGainInfo()
{
    QVariantMap info;
    info.insert(QStringLiteral("Minimum Gain"), m_minimumGain);
    info.insert(QStringLiteral("Maximum Gain"), m_maximumGain);
    info.insert(QStringLiteral("Current Gain"), m_gain);
    info.insert(QStringLiteral("Is Muted?"), m_muted);
    postNotification(kPreviewGainInfoChangedNotification, info);
}

bool Preview::isEnabled() const
{
    if (!m_enabled || !m_fileNode)
        return false;
    const auto& controller = AppKit::DocumentController::sharedDocumentController();
    if (controller.documents().empty())
        return false;
    // Having no current document is no obstacle: with documents open but none current the answer
    // is true.
    const auto current = controller.currentDocument();
    return !(current && current->isExporting());
}

// The notification follows isEnabled, not the argument: setEnabled(true) without a file still
// posts the disabled one.
void Preview::setEnabled(bool enabled)
{
    m_enabled = enabled;
    postNotification(
        isEnabled() ? kPreviewDidBecomeEnabledNotification : kPreviewDidBecomeDisabledNotification);
}

// Only a stored choice: setFileNode does not look at it, so whoever hands over the file decides
// whether to start.
bool Preview::playsPreviewOnSelection()
{
    return Foundation::UserDefaults::standardUserDefaults().boolForKey(kPlayPreviewOnSelectionKey);
}

void Preview::setPlaysPreviewOnSelection(bool plays)
{
    Foundation::UserDefaults::standardUserDefaults().setBool(plays, kPlayPreviewOnSelectionKey);
}
