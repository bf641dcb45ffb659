#pragma once
// A view that shows a movie's current frame and plays it on a timer at the movie's frame rate. It
// keeps a mute flag and a volume (0 to 1) that the movie's sound plays at. How frames and sound
// are made is the subclass's or the owner's: this layer only holds the movie object. Main thread
// only.

#include <AppKit/Movie.h>

#include <QImage>
#include <QWidget>

#include <memory>

class QTimer;

namespace AppKit
{

// What plays a movie's sound beside its pictures. The view starts it where the picture is when
// playback starts, stops it with the picture, and hands it the gain to play at: 0 while the view
// is muted, else the view's volume within 0 to 1.
class MovieSound
{
public:
    virtual ~MovieSound() = default;
    virtual void startAtTime(double seconds) = 0;
    virtual void stop() = 0;
    virtual void setGain(float gain) = 0;
};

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

    // Null plays no sound. A new sound takes the view's gain, and joins a playback under way.
    void setSound(std::shared_ptr<MovieSound> sound);
    const std::shared_ptr<MovieSound>& sound() const { return m_sound; }

    // Muting keeps the volume for when the sound comes back.
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted);
    float volume() const { return m_volume; }
    void setVolume(float volume);
    // What the sound plays at.
    float soundGain() const;

protected:
    // The movie's frame at seconds in size; a null image draws black.
    virtual QImage frameAtTime(double /*seconds*/, const QSize& /*size*/) { return {}; }
    virtual double movieDurationSeconds() const { return 0.0; }
    virtual double movieFrameRate() const { return 0.0; }

    void paintEvent(QPaintEvent* event) override;

private:
    void advanceOneFrame();
    void stopSound();

    std::shared_ptr<Movie> m_movie;
    std::shared_ptr<MovieSound> m_sound;
    QTimer* m_timer;
    double m_currentTimeSeconds = 0.0;
    bool m_muted = false;
    float m_volume = 1.0f;
};

} // namespace AppKit
