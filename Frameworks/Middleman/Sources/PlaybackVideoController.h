#pragma once
// What the transport and the tick ask of the video controller (the video media layer implements
// it). The installed provider answers the shared controller without making one; with none
// installed, or while it answers null, there is no video and every call is skipped.

#include <functional>
#include <memory>

class PlaybackVideoController
{
public:
    virtual ~PlaybackVideoController() = default;
    virtual void setCurrentSeconds(double seconds) = 0;
    virtual void setIsPlaying(bool playing) = 0;
    // An external video device plays.
    virtual bool deviceInUse() = 0;
    // The time of the frame on the device, seconds.
    virtual double currentDisplaySeconds() = 0;
    virtual void setLoopRegion(double fromSeconds, double toSeconds, bool enabled) = 0;

    // The shared controller or null; never makes one.
    static std::shared_ptr<PlaybackVideoController> sharedVideoControllerNoAlloc();
};

// Any thread; an empty provider removes it.
void InstallPlaybackVideoController(std::function<std::shared_ptr<PlaybackVideoController>()> provider);
