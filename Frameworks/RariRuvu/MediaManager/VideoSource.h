#pragma once
// VideoSource: the front object of a movie source (loop::IVideoSource): the movie's length and
// picture rate, its sound tracks as audio sources and the scoring markers it brings. Main
// thread. Core exceptions reach callers through the exception bridge.
//
// Each sound track has one AudioSource, made on first request and shared by every video source
// of the same file through a process-wide cache.

#include "IVideoSource.h"
#include "MediaSource.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class AudioSource;
class LoopMovie;
class TimelineMarker;

extern const QString VideoSourceWillGoOfflineNotification; // "Video Source Will Go Offline"
extern const QString VideoSourceDidGoOnlineNotification; // "Video Source Did Go Online"
extern const QString VideoSourceHasChangedKey; // "VideoSourceHasChangedKey"

class VideoSource : public MediaSource
{
public:
    // Becomes the core source's front object. An empty reference raises the null-reference
    // error.
    explicit VideoSource(const loop::IVideoSourceRef& source);
    ~VideoSource() override;

    // The front object of a core source: don't-cache set, the original path taken.
    static std::shared_ptr<VideoSource> initWithVideoSourceRef(const loop::IVideoSourceRef& source);
    // A source over the movie at path; null when it cannot be opened.
    static std::shared_ptr<VideoSource> initWithPath(const QString& path);
    // A second, independent source over other's file; offline when the file cannot be opened.
    static std::shared_ptr<VideoSource> initWithVideoSource(const VideoSource& other);
    // A source over [start, end) seconds of other's picture placed at position, in a movie of
    // its own with other's sound.
    static std::shared_ptr<VideoSource> initWithVideoSource(
        const VideoSource& other, double start, double end, double position);

    // Empty when the peer is not a video source.
    loop::IVideoSourceRef sourceRef() const;
    QString originalPath() const { return m_originalPath; }
    // The picture side of the source, made on first use.
    std::shared_ptr<LoopMovie> movie();
    double lengthInSeconds() const;
    double frameRate() const;
    bool isDropFrame() const;
    bool hasVideo() const;
    std::uint32_t numberOfAudioTracks() const;
    bool movieHasReferences() const;
    void enableAudioTracks();
    // The movie file is missing.
    bool offline() const { return isOffline(); }

    virtual bool hasAudio();
    // The source of the movie's first sound track; an offline one for a movie without sound.
    std::shared_ptr<AudioSource> audio() { return audioForTrackIndex(0); }
    // The source of that sound track (counted from 0); null when none could be made. A track
    // past the movie's count gets an offline source.
    virtual std::shared_ptr<AudioSource> audioForTrackIndex(std::uint32_t index);
    std::shared_ptr<AudioSource> audioForTrackIndex(std::uint32_t index, bool asSeparateTracks);
    // The scoring markers of the movie, each tagged with this source's file URL.
    virtual std::vector<std::shared_ptr<TimelineMarker>> markers();
    void resetMarkers() { m_markers.reset(); }

    // YES: posts "Video Source Will Go Offline" and drops the movie; NO on an offline source:
    // reopens it, posts "Video Source Did Go Online" and revives its sound tracks' sources.
    // Whether the call brought the source back online.
    bool setOffline(bool offline) override;
    void restoreOfflineURL(const QUrl& url);
    // The movie draws into a small buffer of its own instead of any caller's world.
    void detachMovieGWorld();
    // "File: …, Length: … sec, Has Audio|No Audio, n markers"; makes the first track's source and
    // the markers when they are not there yet.
    QString description() const override;
    void clearCachedURLState();

    // The cached source reading track trackIndex of the file at url; null when none does.
    static std::shared_ptr<AudioSource> cachedAudioSourceForURL(const QUrl& url, std::uint32_t trackIndex);
    static void addAudioSourceToCache(const AudioSource& source);
    // The audio source calls it when it goes.
    static void removeAudioSourceFromCache(const AudioSource& source);

private:
    struct AudioSourceReference {
        std::shared_ptr<AudioSource> source;
        bool toBeCreated = true;
    };

    void extendAudioSourceArrayTo(std::size_t count);
    void needToCreateAudioSources();
    void reloadAudioSources();

    std::optional<std::vector<std::shared_ptr<TimelineMarker>>> m_markers;
    QString m_originalPath;
    std::shared_ptr<LoopMovie> m_movie;
    std::optional<std::vector<AudioSourceReference>> m_audioSources;
};
