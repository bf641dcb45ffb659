#pragma once
// Plays a movie's sound track on the default output device: a reader thread extracts the sound
// ahead into a lock-free ring, and the output unit's render callback plays it at a gain. Control
// methods: one control thread (the main thread); the movie must outlive the player.

#include <AudioUnit/AUComponent.h>
#include <QuickTime/Movies.h>

#include <memory>

namespace quicktime
{

class MovieSoundPlayer
{
public:
    // Null when the movie has no enabled sound track or no output could be opened.
    static std::unique_ptr<MovieSoundPlayer> create(Movie movie);
    ~MovieSoundPlayer();

    MovieSoundPlayer(const MovieSoundPlayer&) = delete;
    MovieSoundPlayer& operator=(const MovieSoundPlayer&) = delete;

    // Plays from seconds into the movie; a playback under way starts over there.
    void startAtTime(double seconds);
    void stop();
    bool isPlaying() const;
    // Linear, 0 silent; changes are smoothed over a few milliseconds.
    void setGain(float gain);
    // The default output unit it plays through, for render notifications.
    AudioUnit outputUnit() const;

    struct State;

private:
    explicit MovieSoundPlayer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace quicktime
