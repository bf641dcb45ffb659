#pragma once
// The framed area that holds a DraggableMovieView: it sizes the view to the movie, draws its
// frame, and plays, stops and sets the volume of the movie when the shared previewer says so.
// Main thread.

#include <Foundation/NotificationCenter.h>

#include <QWidget>

#include <memory>

class DraggableMovieView;
class VideoSource;

class MovieHolder : public QWidget
{
public:
    explicit MovieHolder(QWidget* parent = nullptr);
    ~MovieHolder() override;

    // Starts observing the previewer's gain, start and stop.
    void awakeFromNib();
    void applicationWillTerminate();

    // The source the movie view already shows changes nothing.
    void setVideoSource(const std::shared_ptr<VideoSource>& source);
    DraggableMovieView* movieView() const { return m_movieView; }

    void startPreview();
    void stopPreview();
    void setGain(const Foundation::Notification& note);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void resizeMovieViewToFitSource(const VideoSource& source);

    DraggableMovieView* m_movieView;
};
