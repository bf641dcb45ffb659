#pragma once
// A movie view bound to a video source: it shows the source's movie, blanks while the source is
// offline and shows the same movie again when it comes back, and drags the source's file out
// with the current frame as the drag image. A movie with a sound track plays it, at the view's
// volume. Main thread.

#include <AppKit/MovieView.h>

#include <memory>

class LoopMovie;
class VideoSource;
class QMimeData;

class DraggableMovieView : public AppKit::MovieView
{
public:
    explicit DraggableMovieView(QWidget* parent = nullptr);
    ~DraggableMovieView() override;

    // The current source again changes nothing; null leaves the view without a movie.
    void setVideoSource(const std::shared_ptr<VideoSource>& source);
    const std::shared_ptr<VideoSource>& videoSource() const { return m_videoSource; }
    LoopMovie* loopMovie() const { return m_loopMovie; }
    double lengthInSeconds() const;

    // The drag image: the frame shown now, dissolved; null without a movie.
    QImage dragImage();

protected:
    QImage frameAtTime(double seconds, const QSize& size) override;
    double movieDurationSeconds() const override;
    double movieFrameRate() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void releaseCurrentMovie();
    void sourceWillBecomeOffline();
    void sourceDidBecomeOnline();

    LoopMovie* m_loopMovie = nullptr;
    std::shared_ptr<VideoSource> m_videoSource;
    // The movie object of the source's movie, kept across offline spells.
    std::shared_ptr<AppKit::Movie> m_movieObject;
};
