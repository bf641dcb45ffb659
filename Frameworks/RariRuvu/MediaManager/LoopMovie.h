#pragma once
// LoopMovie: the picture side of a VideoSource: the movie's frame grid (frame base, NTSC flag,
// time scale, frame duration, length in frames), its geometry, and positioning the movie on a
// time. It follows the source offline and back online. Main thread.

#include <CMovieInstance.h>
#include <CTimeCode.h>

#include <Foundation/Object.h>

#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickDraw.h>

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

class VideoSource;

extern const QString LoopMovieDidGoOnlineNotification; // "LoopMovie Did Go Online"
extern const QString LoopMovieWillGoOfflineNotification; // "LoopMovie Will Go Offline"

class LoopMovie : public Foundation::Object
{
public:
    // Connects at once, also to an offline source's empty movie. source must outlive the wrapper.
    explicit LoopMovie(VideoSource& source);
    ~LoopMovie() override;
    LoopMovie(const LoopMovie&) = delete;
    LoopMovie& operator=(const LoopMovie&) = delete;

    VideoSource& videoSource() const { return m_source; }
    Movie QTMovie() const { return m_qtMovie; }
    QRectF naturalBounds() const { return m_naturalBounds; }
    QRectF squarePixelBounds() const { return m_squarePixelBounds; }
    QRectF nativeBounds() const { return QRectF(0, 0, m_width, m_height); }
    OSType videoFormat() const { return m_videoFormat; }
    // A copy of the picture's description, which the caller disposes of; null without one.
    ImageDescriptionHandle imageDescriptionHandle() const;
    int width() const { return m_width; }
    int height() const { return m_height; }
    int framebase() const { return m_framebase; }
    bool ntscrate() const { return m_ntscRate; }
    int movieScale() const { return m_movieScale; }
    int frameDuration() const { return m_frameDuration; }
    int movieDurationInFrames() const { return m_movieDurationInFrames; }

    bool isOffline() const;
    bool hasVideo() const;
    // Seconds.
    double duration() const;
    double posterTime() const;
    double currentTime() const;
    // The frame base over 1.001 for NTSC rates, else scale over frame duration (whole numbers).
    double frameRate() const;
    // The rate of the movie's length timecode; 0.0 before the movie has a time scale.
    double framesPerSecond() const;
    int frameNumberToMovieTime(int frame) const { return frame * m_frameDuration; }
    int movieTimeToFrameNumber(int time) const { return m_frameDuration > 0 ? time / m_frameDuration : 0; }

    // Moves the movie to seconds unless it stands within tolerance of it; whether it moved.
    bool setCurrentTime(double seconds, double tolerance = 0.0);
    // Draws the movie at rect's size; whether the size changed (a new origin alone is no change).
    bool setTargetRect(const QRectF& rect);
    QRectF targetRect() const { return m_targetRect; }
    // The world the movie draws its frames into (the caller's).
    void setTargetGWorld(GWorldPtr world);
    GWorldPtr targetGWorld() const { return m_targetGWorld; }
    // Draws frame n into the target world; past the last frame the world is filled with black.
    // Movie errors are logged.
    void getVideoForFrameNumber(int n);
    // Frame n (black past the last frame) as an image of that size, through a second instance of
    // the movie; null for a size below one pixel, while offline, or on a movie error.
    QImage imageForVideoFrame(int n, const QSizeF& size);
    QImage imageForTime(double seconds, const QSizeF& size);
    // The natural size, scaled down to fit rect when it does not.
    QSizeF recommendedImageSizeForRect(const QRectF& rect) const;

    // Works out the frame grid of the movie's picture and gives the movie that time scale.
    void setupMovieData();
    // The grid of that rate. A rate still unknown keeps the media's own scale with one sample as
    // the frame, so that no conversion divides by 0.
    void setInfoForRate(double rate);
    // The first track whose media is 'vide' or 'm2v '; null without one.
    static Track videoTrackFromMovie(Movie movie);

private:
    void connectVideoSource();
    void disconnectVideoSource();
    bool setConstrainedTimeValue(TimeValue value, Movie movie, TimeValue range);
    void clearGrid();
    void setImageDescription(ImageDescriptionHandle description);

    VideoSource& m_source;
    rurize::CMovieInstanceRef m_movieInstance;
    CTimeCode m_timeCode;
    Movie m_qtMovie = nullptr;
    rurize::CMovieInstanceRef m_imageMovieInstance;
    Movie m_imageQTMovie = nullptr;
    GWorldPtr m_targetGWorld = nullptr;
    QRectF m_targetRect;
    ImageDescriptionHandle m_imageDescription = nullptr;
    QRectF m_naturalBounds;
    QRectF m_squarePixelBounds;
    int m_timeScale = 0;
    int m_duration = 0;
    bool m_isOffline = false;
    OSType m_videoFormat = 0;
    int m_width = 0;
    int m_height = 0;
    int m_framebase = 0;
    bool m_ntscRate = false;
    int m_movieScale = 0;
    int m_frameDuration = 0;
    int m_movieDurationInFrames = 0;
    // The video media's own scale and one sample's duration: the grid of a rate still unknown.
    TimeScale m_mediaScale = 0;
    TimeValue m_sampleDuration = 0;
};
