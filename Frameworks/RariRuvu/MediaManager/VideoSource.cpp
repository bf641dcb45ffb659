/*
 * Wraps a core video source and builds the movie, audio sources and scoring markers that belong to
 * it on first request. Core calls mostly run through CallCore, and the accessors fall back to 0 or
 * false when there is no core video source. Audio sources sit in a per-track array and are also
 * looked up in a process-wide cache, so two video sources of one path can share them. Going
 * offline drops the markers and lets empty audio entries be tried again; coming back online
 * announces the change, then reconnects the existing audio sources in place.
 */
#include "VideoSource.h"

#include "AudioSource.h"
#include "CFileAudioSource.h"
#include "CFileVideoSource.h"
#include "LoopMovie.h"
#include "TimelineMarker.h"

#include <CStringBridge.h>
#include <CallCore.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>

#include <Foundation/FilePathText.h>

const QString VideoSourceWillGoOfflineNotification = QStringLiteral("Video Source Will Go Offline");
const QString VideoSourceDidGoOnlineNotification = QStringLiteral("Video Source Did Go Online");
// User info key of the go-online notification; its bool tells whether the file was modified.
const QString VideoSourceHasChangedKey = QStringLiteral("VideoSourceHasChangedKey");

namespace
{

// Every audio source of a movie track, so that video sources of one file share them. Main
// thread.
std::vector<loop::IAudioSourceRef>& audioSourceCache()
{
    // Created on the first call, so it does not depend on the initialisation order of other
    // globals.
    static std::vector<loop::IAudioSourceRef> cache;
    return cache;
}

} // namespace

VideoSource::VideoSource(const loop::IVideoSourceRef& source)
    : MediaSource(loop::IMediaSourceRef(source))
{
    m_originalPath = filePath();
}

VideoSource::~VideoSource()
{
    m_movie.reset();
    m_audioSources.reset();
    m_markers.reset();
}

std::shared_ptr<VideoSource> VideoSource::initWithVideoSourceRef(const loop::IVideoSourceRef& source)
{
    auto front = std::make_shared<VideoSource>(source);
    front->setDontCache(true);
    return front;
}

std::shared_ptr<VideoSource> VideoSource::initWithPath(const QString& path)
{
    const CURLRef url = MediaSourceCoreURL(Foundation::fileURLOfPath(path));
    try {
        // Any exception, of whatever type, becomes a null result, so callers must test the
        // pointer.
        return std::make_shared<VideoSource>(loop::CFileVideoSource::create(url, false, false));
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<VideoSource> VideoSource::initWithVideoSource(const VideoSource& other)
{
    const CURLRef url = MediaSourceCoreURL(other.fileURL());
    loop::IVideoSourceRef core;
    try {
        core = loop::CFileVideoSource::create(url, false, false);
    } catch (...) {
        // The second attempt differs only in its last argument and runs through CallCore, so this
        // overload has no null result of its own for a failed open, unlike initWithPath().
        core = CallCore([&] { return loop::CFileVideoSource::create(url, false, true); });
    }
    return std::make_shared<VideoSource>(core);
}

std::shared_ptr<VideoSource> VideoSource::initWithVideoSource(
    const VideoSource& other, double start, double end, double position)
{
    const loop::IVideoSourceRef core = CallCore(
        [&] { return loop::CFileVideoSource::createExcerpt(other.sourceRef(), start, end, position); });
    return std::make_shared<VideoSource>(core);
}

std::shared_ptr<LoopMovie> VideoSource::movie()
{
    if (!m_movie)
        m_movie = std::make_shared<LoopMovie>(*this);
    return m_movie;
}

loop::IVideoSourceRef VideoSource::sourceRef() const
{
    // The cast gives null when the base reference is empty or is not a video source, which is why
    // the accessors below test it before use.
    return loop::IVideoSourceRef(dynamic_cast<loop::IVideoSource*>(MediaSource::sourceRef().get()));
}

double VideoSource::lengthInSeconds() const
{
    return CallCore([&] { return sourceRef() ? sourceRef()->lengthInSeconds() : 0.0; });
}

double VideoSource::frameRate() const
{
    return CallCore([&] { return sourceRef() ? sourceRef()->frameRate() : 0.0; });
}

bool VideoSource::isDropFrame() const
{
    return CallCore([&] { return sourceRef() && sourceRef()->isDropFrame(); });
}

bool VideoSource::hasVideo() const
{
    return CallCore([&] { return sourceRef() && sourceRef()->hasVideo(); });
}

std::uint32_t VideoSource::numberOfAudioTracks() const
{
    return CallCore([&] { return sourceRef() ? sourceRef()->audioTrackCount() : 0u; });
}

bool VideoSource::movieHasReferences() const
{
    return CallCore([&] { return sourceRef() && sourceRef()->movieHasReferences(); });
}

void VideoSource::enableAudioTracks()
{
    CallCore([&] {
        if (sourceRef())
            sourceRef()->enableAudioTracks();
    });
}

bool VideoSource::hasAudio()
{
    return CallCore([&] { return sourceRef() && sourceRef()->hasAudio(); });
}

std::shared_ptr<AudioSource> VideoSource::audioForTrackIndex(std::uint32_t index)
{
    return audioForTrackIndex(index, false);
}

// Sizes the array to the track count on first use and afterwards only grows it. With 2 tracks, a
// count of 1 gives 2 entries and a later count of 5 gives 5. Growing can move the entries, so
// references into the array do not survive this call.
void VideoSource::extendAudioSourceArrayTo(std::size_t count)
{
    if (!m_audioSources)
        m_audioSources.emplace(numberOfAudioTracks());
    if (m_audioSources->size() < count)
        m_audioSources->resize(count);
}

std::shared_ptr<AudioSource> VideoSource::audioForTrackIndex(std::uint32_t index, bool asSeparateTracks)
{
    // Widening before adding keeps the largest 32-bit index from wrapping to 0 where size_t is 64
    // bits.
    extendAudioSourceArrayTo(std::size_t(index) + 1);
    AudioSourceReference& entry = (*m_audioSources)[index];
    // An existing source is returned whatever asSeparateTracks says. An empty entry with
    // toBeCreated cleared has already been tried, and stays null until needToCreateAudioSources()
    // runs.
    if (entry.source || !entry.toBeCreated)
        return entry.source;
    std::shared_ptr<AudioSource> source = cachedAudioSourceForURL(fileURL(), index);
    if (!source) {
        try {
            const CURLRef url = MediaSourceCoreURL(fileURL());
            // Indexes count from 0: with 2 tracks, 0 and 1 are real and 2 is past the end. Without
            // audio tracks, even index 0 is past the end.
            const bool pastTracks = index >= numberOfAudioTracks();
            const loop::IAudioSourceRef core = loop::CFileAudioSource::create(
                url, std::int32_t(index), false, pastTracks, true, asSeparateTracks);
            if (core)
                source = AudioSource::initWithAudioSourceRef(core);
        } catch (const rurize::CException&) {
            source.reset();
        }
    }
    // The entry may have moved while the source was made.
    AudioSourceReference& made = (*m_audioSources)[index];
    if (source) {
        made.source = source;
        addAudioSourceToCache(*source);
        // Revisits earlier sources too, because they may have been named while alone. In a
        // one-track file, source 0 has no number at first; making source 1 grows the array to 2
        // and numbers both.
        if (numberOfAudioTracks() >= 2 || m_audioSources->size() >= 2)
            for (const AudioSourceReference& other : *m_audioSources)
                if (other.source)
                    other.source->setIncludeTrackNumberInDisplayName(true);
    }
    // Cleared after a failure as well, so a file that cannot be opened is not retried on every
    // request.
    made.toBeCreated = false;
    return made.source;
}

// Entries that already hold a source keep it, since audioForTrackIndex() checks the source first;
// only empty ones are tried again.
void VideoSource::needToCreateAudioSources()
{
    if (m_audioSources)
        for (AudioSourceReference& entry : *m_audioSources)
            entry.toBeCreated = true;
}

std::vector<std::shared_ptr<TimelineMarker>> VideoSource::markers()
{
    // An empty list counts as loaded, so a movie without markers is not scanned again until the
    // list is reset.
    if (m_markers)
        return *m_markers;
    std::vector<std::shared_ptr<TimelineMarker>> made;
    const loop::IVideoSourceRef core = sourceRef();
    const rurize::CMovieInstanceRef movie
        = CallCore([&] { return core ? core->movie() : rurize::CMovieInstanceRef(); });
    if (movie) {
        CallCore([&] {
            // Converts movie time to the excerpt's timeline. With an excerpt start of 10 and a
            // position of 2, the shift is 8, so a sample at 12 seconds gets a marker at 4.
            const double shift = core->excerptStart() - core->excerptPosition();
            const SInt32 track = movie->findTextTrack('zbtx', SInt32('scor'));
            // Leaves only the lambda; the empty list is still stored below.
            if (track == 0)
                return;
            const CTimeCode format(core->frameRate(), core->isDropFrame());
            const SInt32 count = movie->getTextSampleCount(track);
            for (SInt32 i = 0; i < count; ++i) {
                // Each sample starts from a fresh copy that carries the frame rate and drop-frame
                // setting.
                CTimeCode time = format;
                rurize::CStringRef text;
                movie->getTextSample(track, i, time, text);
                auto marker = std::make_shared<TimelineMarker>(std::uint8_t(1));
                // The unit must precede the position, which is interpreted in the marker's unit.
                marker->setMarkerUnit(1); // seconds
                marker->setPosition(time.getSeconds() - shift);
                if (text)
                    marker->setTitle(NSStringFromCStringRef(text));
                marker->setURL(fileURL());
                made.push_back(std::move(marker));
            }
        });
    }
    m_markers = std::move(made);
    // Returns a copy of the list, but the marker objects are shared with the cache and with other
    // callers.
    return *m_markers;
}

bool VideoSource::setOffline(bool offline)
{
    if (offline) {
        // Sent before the core source changes state. The markers are dropped afterwards, so a list
        // rebuilt by an observer during the notification does not linger.
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            VideoSourceWillGoOfflineNotification, this);
        needToCreateAudioSources();
        m_markers.reset();
    }
    const bool cameOnline = CallCore([&] { return sourceRef()->setOffline(offline); });
    if (cameOnline) {
        // Read before setModDate() so that the notification reports the state from before that
        // update.
        const bool changed = fileHasBeenModified();
        setModDate();
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            VideoSourceDidGoOnlineNotification, this, { { VideoSourceHasChangedKey, changed } });
        // Runs after the notification, so its observers are called before the audio sources are
        // reconnected.
        reloadAudioSources();
    }
    return cameOnline;
}

void VideoSource::reloadAudioSources()
{
    if (!m_audioSources)
        return;
    const CURLRef url = MediaSourceCoreURL(fileURL());
    const std::uint32_t tracks = numberOfAudioTracks();
    for (std::size_t i = 0; i < m_audioSources->size(); ++i) {
        // This copy keeps the source alive while its observers run.
        const std::shared_ptr<AudioSource> source = (*m_audioSources)[i].source;
        if (!source)
            continue;
        // Renaming the core in place lets everyone holding the AudioSource keep the same object.
        CallCore([&] { source->sourceRef()->rename(url); });
        source->clearCachedURLState();
        // If the file now has 2 tracks where 3 were loaded, source 2 gets the new URL but is not
        // told to go online.
        if (i < tracks) {
            source->checkIfExtracting();
            source->setOffline(false);
        }
        if (!source->offline())
            Foundation::NotificationCenter::defaultCenter().postNotificationName(
                DidReconnectAudioSourceNotification, source.get());
    }
}

void VideoSource::restoreOfflineURL(const QUrl& url)
{
    // The core needs the new URL first, because clearCachedURLState() reads the path back.
    CallCore([&] { sourceRef()->setURL(MediaSourceCoreURL(url)); });
    clearCachedURLState();
    if (m_audioSources)
        for (const AudioSourceReference& entry : *m_audioSources)
            if (entry.source)
                entry.source->restoreOfflineURL(url);
}

void VideoSource::detachMovieGWorld()
{
    CallCore([&] {
        const loop::IVideoSourceRef core = sourceRef();
        if (const rurize::CMovieInstanceRef movie = core ? core->movie() : rurize::CMovieInstanceRef())
            movie->attachOffscreen();
    });
}

QString VideoSource::description() const
{
    // Asking makes the lazily kept track source and markers, as any other caller would.
    auto& self = const_cast<VideoSource&>(*this);
    // A movie without sound still gets an (offline) source for its first track: that is no sound.
    const bool audible = self.audio() != nullptr && numberOfAudioTracks() > 0;
    const qsizetype markerCount = qsizetype(self.markers().size());
    return QStringLiteral("File: %1, Length: %2 sec, %3, %4 markers")
        .arg(m_originalPath, QString::number(lengthInSeconds(), 'f', 2),
            audible ? QStringLiteral("Has Audio") : QStringLiteral("No Audio"))
        .arg(markerCount);
}

void VideoSource::clearCachedURLState()
{
    MediaSource::clearCachedURLState();
    // Markers carry the file's URL, so they must be rebuilt after it changes.
    m_markers.reset();
    m_originalPath = filePath();
}

std::shared_ptr<AudioSource> VideoSource::cachedAudioSourceForURL(const QUrl& url, std::uint32_t trackIndex)
{
    const QString path = Foundation::pathOfFileURL(url);
    for (const loop::IAudioSourceRef& core : audioSourceCache()) {
        // Entries without a front object, or with one of another type, are skipped. A match needs
        // both the path and the track index.
        Foundation::Object* front = core ? core->getObjectiveCObject() : nullptr;
        const auto source = front ? front->sharedAs<AudioSource>() : nullptr;
        if (source && source->filePath() == path && source->trackIndex() == trackIndex)
            return source;
    }
    return nullptr;
}

void VideoSource::addAudioSourceToCache(const AudioSource& source)
{
    // Stores the core reference, not the front object; lookups go back from core to front.
    audioSourceCache().push_back(source.sourceRef());
}

void VideoSource::removeAudioSourceFromCache(const AudioSource& source)
{
    auto& cache = audioSourceCache();
    const loop::IAudioSourceRef core = source.sourceRef();
    // Matches by core identity, not path, so a renamed source is still found. An unknown source
    // changes nothing.
    const auto found = std::find_if(cache.begin(), cache.end(),
        [&](const loop::IAudioSourceRef& entry) { return entry.get() == core.get(); });
    if (found != cache.end())
        cache.erase(found);
}
