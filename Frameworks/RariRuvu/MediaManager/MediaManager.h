#pragma once
// MediaManager: the one place the program asks for the source of a file URL. It answers the one
// front source per file (through the core registry), runs the missing-file dialogue (loop
// library rename, learnt folder mapping, search folders, then the user), prunes, renames and
// enumerates sources, answers related files and builds multichannel files from mono files.
// One shared instance; main thread, except updateSourceOnNewThread's worker.

#include "CMediaManager.h"
#include "MediaSource.h"

#include <Foundation/Object.h>

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioSource;

extern const QString DidReconnectMediaSourceNotification; // "Did Reconnect Media Source"
extern const QString DidRenameMediaSourceNotification; // "Did Rename Media Source"

// The questions the manager asks the user. The program shows Qt dialogs; tests install a script.
class MediaManagerDialogs
{
public:
    virtual ~MediaManagerDialogs() = default;

    // A critical alert. Answers 1 for the default button, 0 for the alternate, -1 for the other.
    struct Alert {
        QString title;
        QString message;
        QString defaultButton;
        QString alternateButton;
        QString otherButton;
    };
    virtual int runAlert(const Alert& alert) = 0;

    // An open panel choosing one file or folder, with the reconnect accessory view: a check box
    // (useThisPath, which the user may switch) and a line naming the file looked for. Answers the
    // chosen path, or nothing when the user cancels.
    struct OpenPanel {
        QString title;
        QString startPath;
        QString checkBoxTitle;
        bool useThisPath = true;
        QString reconnectText;
    };
    virtual std::optional<QString> runOpenPanel(OpenPanel& panel) = 0;

    // The Qt dialogs.
    static std::shared_ptr<MediaManagerDialogs> makeStandard();
};

class MediaManager : public Foundation::Object
{
public:
    enum Hint : std::int32_t { kHintNone = 0, kHintAudio = 1, kHintVideo = 2 };

    // Made on first call unless destroySharedInstance has run; null afterwards.
    static MediaManager* sharedMediaManager();
    static void destroySharedInstance();
    // Tests: the next sharedMediaManager makes a fresh instance again.
    static void resetSharedInstanceForTesting();

    // Replaces the dialogues (null puts the Qt dialogs back).
    static void setDialogs(std::shared_ptr<MediaManagerDialogs> dialogs);
    // Shows an alert through the installed dialogs. Main thread.
    static int runAlert(const MediaManagerDialogs::Alert& alert);
    // How an offline source is made for a missing file (kind 1 audio, 2 video); by default the
    // core media factory. The video factory is installed by the video layer.
    using OfflineSourceFactory = std::function<loop::IMediaSourceRef(const CURLRef& url, std::int32_t kind)>;
    static void setOfflineSourceFactory(OfflineSourceFactory factory);

    MediaManager();
    ~MediaManager() override;
    MediaManager(const MediaManager&) = delete;
    MediaManager& operator=(const MediaManager&) = delete;

    loop::CMediaManagerRef mediaManagerRef() const { return m_registry; }

    // The central loader: the source for url, or null (a failure of type 0). Other failures
    // raise through the exception bridge.
    std::shared_ptr<MediaSource> loadWithURL(
        const QUrl& url, bool createIfEmpty, bool showOfflineDialog, std::int32_t hint);
    std::shared_ptr<MediaSource> loadWithURL(const QUrl& url, bool createIfEmpty);
    std::shared_ptr<MediaSource> loadWithURLWithHint(const QUrl& url, std::int32_t hint);
    // The source registered for url; null when none is (nothing is opened).
    std::shared_ptr<MediaSource> registeredSourceWithURL(const QUrl& url);
    void setAllowOfflineSources(bool allow) { m_offlineSourcesAllowed = allow; }
    std::shared_ptr<MediaSource> makeWrapper(const loop::IMediaSourceRef& source);

    // Answers 1 (find), 0 (alternate) or -1 (offline).
    int displayMissingMediaPanel(std::int32_t count, const QString& path);
    // The chosen path, or nothing on cancel.
    std::optional<QString> displayReconnectPanel(MediaManagerDialogs::OpenPanel& panel, const QString& path);
    void beginOpeningProject() { ++m_openingProjectRefCount; }
    // How many project reads are in progress.
    std::int32_t openingProjectRefCount() const { return m_openingProjectRefCount; }
    void endOpeningProject();
    void forceSkipAllMediaReconnection();
    bool skipAllOnReconnect() const { return m_skipAllOnReconnect; }
    const QString& reconnectSource() const { return m_reconnectSource; }
    void setReconnectSource(const QString& path) { m_reconnectSource = path; }
    const QString& reconnectDestination() const { return m_reconnectDestination; }
    void setReconnectDestination(const QString& path) { m_reconnectDestination = path; }
    const QStringList& searchDirectories() const { return m_searchDirectories; }
    void clearReconnectPaths();
    // Learns the folder mapping from a missing file's old URL to the path the user chose, when
    // the check box was on.
    void updateReconnectPathsWithSourceURL(const QUrl& oldURL, const QString& newPath, bool useThisPath);

    void addSource(const MediaSource& source);
    void remove(const MediaSource& source, bool dontCache = false);
    void renameSource(const std::shared_ptr<MediaSource>& source, const QUrl& url);
    void renameSource(const std::shared_ptr<MediaSource>& source, const QUrl& url, bool isReconnecting);
    // Removes the sources only the registry holds; always answers false.
    bool updateMediaSources();
    std::vector<std::shared_ptr<MediaSource>> mediaSources();
    std::vector<std::shared_ptr<AudioSource>> audioSources();
    std::vector<std::shared_ptr<MediaSource>> videoSources();
    bool openingAudioProject() const { return m_registry->openingAudioProject(); }
    bool ignoreVideoWhenOpeningAudioProject() const
    {
        return m_registry->ignoreVideoWhenOpeningAudioProject();
    }
    void setIgnoreVideoWhenOpeningAudioProject(bool ignore)
    {
        m_registry->setIgnoreVideoWhenOpeningAudioProject(ignore);
    }

    // Paths of the source's related files in set order; nothing before they were first found.
    std::optional<QStringList> relatedFilesForSource(const MediaSource& source);
    // Finds the related files of info["source"] (a MediaSource) on a new thread, then calls
    // done(info) on the main thread and waits for it.
    void updateSourceOnNewThread(const QVariantMap& info, std::function<void(const QVariantMap&)> done);

    // A new package "MultichannelFile.qzap" in folder holding "Multichannel.aif", joined from the
    // mono files, loaded as a source; null when it cannot be made (the package is then removed).
    std::shared_ptr<MediaSource> createMultichannelFileFromFiles(
        const QStringList& files, const QString& folder);

private:
    struct Load;
    enum class MissOutcome { Retry, Answer, Fail };
    MissOutcome handleMiss(Load& load);
    MissOutcome makeOfflineSource(Load& load);
    MissOutcome askUser(Load& load);
    bool choiceSuitsHint(const QString& path, std::int32_t hint) const;
    void logLoad(const QUrl& url);

    loop::CMediaManagerRef m_registry;
    QString m_reconnectSource;
    QString m_reconnectDestination;
    QStringList m_searchDirectories;
    bool m_offlineSourcesAllowed = true;
    bool m_updating = false;
    std::int32_t m_openingProjectRefCount = 0;
    bool m_skipAllOnReconnect = false;
};
