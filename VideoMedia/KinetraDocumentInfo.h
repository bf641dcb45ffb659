#pragma once
// KinetraDocumentInfo: the scene settings and time markers of a Kinetra project document
// ("kntr"), read with a streaming parser that stops where the scene graph ("scenenode") begins.
// The XML reader loads no DTD and resolves no external entity.

#include "KNTimeMarker.h"

#include <Foundation/Object.h>

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QIODevice;

class KinetraDocumentInfo : public Foundation::Object
{
public:
    // The document at a local file URL; null when it cannot be read or is not well-formed before
    // its first "scenenode", with the reason in error when one is given. Whatever follows the
    // first "scenenode" is never read.
    static std::shared_ptr<KinetraDocumentInfo> initWithContentsOfURL(const QUrl& url, QString* error);
    // The same over a document's bytes.
    static std::shared_ptr<KinetraDocumentInfo> initWithDevice(QIODevice& device, QString* error);

    // In document order; empty also when the document has no marker set.
    const std::vector<std::shared_ptr<KNTimeMarker>>& markers() const { return m_markers; }

    int width() const { return m_width; }
    void setWidth(int width) { m_width = width; }
    int height() const { return m_height; }
    void setHeight(int height) { m_height = height; }
    // The length in frames.
    int frames() const { return m_frames; }
    void setFrames(int frames) { m_frames = frames; }
    // The nominal rate; with isNTSC, 30, 24 and 60 mean the rates times 1000/1001.
    double frameRate() const { return m_frameRate; }
    void setFrameRate(double rate) { m_frameRate = rate; }
    bool isNTSC() const { return m_isNTSC; }
    void setNTSC(bool ntsc) { m_isNTSC = ntsc; }
    // Pixel width over pixel height, as the project states it.
    double pixelAspectRatio() const { return m_pixelAspectRatio; }
    void setPixelAspectRatio(double ratio) { m_pixelAspectRatio = ratio; }
    // Field rendering: 0 none, 1 upper first, 2 lower first.
    int fieldOrder() const { return m_fieldOrder; }
    void setFieldOrder(int order) { m_fieldOrder = order; }
    // A frame number.
    int startTimecode() const { return m_startTimecode; }
    void setStartTimecode(int frame) { m_startTimecode = frame; }
    bool hasVideo() const { return m_hasVideo; }
    void setHasVideo(bool hasVideo) { m_hasVideo = hasVideo; }
    bool hasAudio() const { return m_hasAudio; }
    void setHasAudio(bool hasAudio) { m_hasAudio = hasAudio; }
    int audioChannels() const { return m_audioChannels; }
    void setAudioChannels(int channels) { m_audioChannels = channels; }
    int audioBitsPerSample() const { return m_audioBitsPerSample; }
    void setAudioBitsPerSample(int bits) { m_audioBitsPerSample = bits; }
    // Hz.
    double audioSampleRate() const { return m_audioSampleRate; }
    void setAudioSampleRate(double rate) { m_audioSampleRate = rate; }

    // A nil value for "width", "height", "frames", "frameRate", "NTSC", "pixelAspectRatio",
    // "fieldOrder", "startTimecode", "audioChannels" or "audioBitsPerSample" restores the value
    // the object started with; any other key throws NSInvalidArgumentException.
    void setNilValueForKey(const QString& key);

private:
    class Reader;

    KinetraDocumentInfo() = default;
    // The value of a setting from an element's text; no text is nil. Text for other keys is ignored.
    void setValueForKey(const QString& key, const std::optional<QString>& text);

    bool m_hasVideo = true;
    int m_width = 720;
    int m_height = 480;
    int m_frames = 300;
    double m_frameRate = 30.0;
    bool m_isNTSC = true;
    double m_pixelAspectRatio = 0.9;
    int m_fieldOrder = 0;
    int m_startTimecode = 0;
    bool m_hasAudio = false;
    int m_audioChannels = 2;
    int m_audioBitsPerSample = 32;
    double m_audioSampleRate = 44100.0;
    std::vector<std::shared_ptr<KNTimeMarker>> m_markers;
};
