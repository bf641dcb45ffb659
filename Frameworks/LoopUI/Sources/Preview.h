#pragma once
// The one previewer of the process: any window hands it a file node or a path; it plays an audio
// file through the configuration's preview on the engine's preview track, or a movie in the
// inspector's movie viewer. It owns the preview gain and mute, which reach the engine as
// asynchronous middleman overrides, and reports every change by notification (with the previewer
// as sender). Main thread only; the engine's one-shot end may arrive on any thread.

#include <Foundation/Object.h>

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class AudioSource;
class FileNode;
class VideoSource;

extern const QString kPreviewStartedNotification; // "Preview Started"
extern const QString kPreviewStoppedNotification; // "Preview Stopped"
extern const QString kPreviewMovieStartNotification; // "Preview - Start"
extern const QString kPreviewMovieStopNotification; // "Preview - Stop"
extern const QString kPreviewFileNodeChangedNotification; // "Preview FileNode Changed"
extern const QString kPreviewGainInfoChangedNotification; // "Preview Gain Info Changed"
extern const QString kPreviewDidBecomeEnabledNotification;
extern const QString kPreviewDidBecomeDisabledNotification;
// Observed only: nothing in this program posts them.
extern const QString kPreviewWillChangeOutputBusNotification;
extern const QString kPreviewWillBeginProcessingActionsNotification;
extern const QString kPreviewDidCompleteProcessingActionsNotification;
extern const QString kPlayPreviewOnSelectionKey; // "playPreviewOnSelection"

class Preview : public Foundation::Object
{
public:
    // Made on first use; null while the program terminates and none exists yet.
    static std::shared_ptr<Preview> sharedPreview();

    ~Preview() override;

    // Either may be null; both null clear the file. Ignored while the stored flag is off.
    void setFileNode(std::shared_ptr<FileNode> node, const QString& path);
    const std::shared_ptr<FileNode>& fileNode() const { return m_fileNode; }
    const QString& filePath() const { return m_filePath; }
    const std::shared_ptr<AudioSource>& audioSource() const { return m_audioSource; }
    const std::shared_ptr<VideoSource>& videoSource() const { return m_videoSource; }
    void setAudioSource(std::shared_ptr<AudioSource> source);
    void setVideoSource(std::shared_ptr<VideoSource> source);

    void startPreview();
    void stopPreview();
    void togglePreviewStopStart();
    bool isPreviewing() const;

    // Fader positions; a gain outside the limits is stored and sent as it is.
    float gain() const { return m_gain; }
    void setGain(float gain);
    float minimumGain() const { return m_minimumGain; }
    float maximumGain() const { return m_maximumGain; }
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    static bool playsPreviewOnSelection();
    static void setPlaysPreviewOnSelection(bool plays);

    // The middleman's parameter numbers of the preview track.
    static constexpr std::int32_t kPreviewMuteParameter = 16;
    static constexpr std::int32_t kPreviewGainParameter = 17;
    static constexpr std::int32_t kOverrideFromPreview = 2;

private:
    Preview();
    // A previewer observing its notifications with the stored gain sent; tests make their own.
    static std::shared_ptr<Preview> create();
    friend class PreviewTestAccess;

    void observe();
    void sendGainInfo();
    void postNotification(const QString& name, const QVariantMap& userInfo = {});

    bool m_enabled = true;
    bool m_muted = false;
    float m_gain = 0.0f;
    std::shared_ptr<FileNode> m_fileNode;
    std::shared_ptr<AudioSource> m_audioSource;
    std::shared_ptr<VideoSource> m_videoSource;
    QString m_filePath;
    bool m_previewing = false;
    float m_minimumGain = 0.0f;
    float m_maximumGain = 0.0f;
    std::int32_t m_processingDocsCount = 0;
};
