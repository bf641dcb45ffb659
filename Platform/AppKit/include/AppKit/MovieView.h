#pragma once
// A view that shows a movie's current frame and plays it on a timer at the movie's frame rate. It
// keeps a mute flag and a volume (0 to 1) for the movie's sound. How frames are made is the
// subclass's: this layer only holds the movie object. Main thread only.

#include <AppKit/Movie.h>

#include <QImage>
#include <QWidget>

#include <memory>

class QTimer;

namespace AppKit
{

class MovieView : public QWidget
{
public:
    explicit MovieView(QWidget* parent = nullptr);
    ~MovieView() override;

    // Null shows no movie. A new movie stops playback and starts at its beginning.
    void setMovie(std::shared_ptr<Movie> movie);
    const std::shared_ptr<Movie>& movie() const { return m_movie; }

    void start();
    void stop();
    void gotoBeginning();
    bool isPlaying() const;
    // Seconds.
    double currentTime() const { return m_currentTimeSeconds; }

    bool isMuted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }
    float volume() const { return m_volume; }
    void setVolume(float volume) { m_volume = volume; }

protected:
    // The movie's frame at seconds in size; a null image draws black.
    virtual QImage frameAtTime(double /*seconds*/, const QSize& /*size*/) { return {}; }
    virtual double movieDurationSeconds() const { return 0.0; }
    virtual double movieFrameRate() const { return 0.0; }

    void paintEvent(QPaintEvent* event) override;

private:
    void advanceOneFrame();

    std::shared_ptr<Movie> m_movie;
    QTimer* m_timer;
    double m_currentTimeSeconds = 0.0;
    bool m_muted = false;
    float m_volume = 1.0f;
};

} // namespace AppKit
