#pragma once
// loop::CFileVideoSource: a movie file as a video source. It keeps the opened movie, the movie's
// length as a timecode at its frame rate, the number of sound tracks the movie had when opened,
// and whether some track reads media outside the file. Tracks that are not part of the picture
// (sound, chapter and scoring text) are disabled in its movie; enableAudioTracks turns sound
// back on. Offline it holds an empty movie. One thread at a time.

#include "IVideoSource.h"

#include <CTimeCode.h>

#include <cstdint>

namespace loop
{

class CFileVideoSource : public IVideoSource
{
public:
    // createEmpty or offline: an empty movie, no sound tracks. Otherwise opens the movie and
    // raises what the movie layer raises for a file that cannot be opened.
    static IVideoSourceRef create(const CURLRef& url, bool createEmpty, bool offline);

    // A source over [start, end) seconds of other's picture placed at position (start or end
    // -1.0: the whole picture at 0), in a new movie file in the temporary folder that holds
    // other's movie less its picture tracks. Raises type 1 when the movie cannot be written.
    static IVideoSourceRef createExcerpt(
        const IVideoSourceRef& other, double start, double end, double position);

    CFileVideoSource(const CURLRef& url, bool createEmpty, bool offline);
    CFileVideoSource(const IVideoSourceRef& other, double start, double end, double position);
    ~CFileVideoSource() noexcept(false) override;

    double lengthInBeats() override { return lengthInSeconds(); }
    CURLRef getURL() override { return m_url; }
    void setURL(const CURLRef& url) override { m_url = url; }
    void rename(const CURLRef& url) override { m_url = url; }
    void setUserWord(std::uint32_t word) override { m_userWord = std::int32_t(word); }
    void noop() override { }
    void setDontCache(bool dontCache) override { m_dontCache = dontCache; }
    bool dontCache() override { return m_dontCache; }
    std::int32_t mediaSourceType() override { return m_mediaSourceType; }
    bool isOffline() override { return m_offline; }
    bool setOffline(bool offline) override;
    bool isAudioBeingExtracted() override { return false; }
    void reload() override;

    double frameRate() override;
    bool isDropFrame() override;
    rurize::CMovieInstanceRef movie() override { return m_movie; }

    double lengthInSeconds() override;
    double excerptStart() override { return m_excerptStart; }
    double excerptPosition() override { return m_excerptPosition; }
    const CTimeCode& lengthTimeCode() const { return m_length; }
    // A second instance of the file for still images, opened on first request.
    rurize::CMovieInstanceRef imageMovie() override;
    // Enables every track whose media is neither video nor visual.
    void enableAudioTracks() override;
    bool hasAudio() override { return m_audioTrackCount > 0; }
    std::uint32_t audioTrackCount() override { return m_audioTrackCount; }
    bool hasVideo() override;
    bool movieHasReferences() override { return m_hasReferences; }
    // Channels per frame of the index-th (from 0) audible track, enabled or not; 0 without one.
    std::uint32_t audioTrackChannelCount(std::uint32_t index) override;

private:
    static rurize::CMovieInstanceRef openMovie(const CURLRef& url, bool disableMarkers);
    static rurize::CMovieInstanceRef emptyMovie();
    // Disables every track that is neither picture nor visible content.
    static void hideNonVisualTracks(const rurize::CMovieInstanceRef& movie);
    void takeCountAndLength();
    void takeLength();
    void findReferences();
    void dropMovies();

    rurize::CMovieInstanceRef m_movie;
    rurize::CMovieInstanceRef m_imageMovie;
    CURLRef m_url;
    std::int32_t m_userWord = 0;
    std::int32_t m_mediaSourceType = kVideoMediaSource;
    CTimeCode m_length;
    bool m_offline = false;
    bool m_dontCache = false;
    bool m_hasReferences = false;
    std::uint32_t m_audioTrackCount = 0;
    double m_excerptStart = 0.0;
    double m_excerptPosition = 0.0;
};

} // namespace loop
