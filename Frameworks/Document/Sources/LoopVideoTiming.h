#pragma once
// LoopVideoTiming: what a time mapper reads of a video section: the rate, drop-frame state and
// online state of its video source. The model's video sections implement it.

class LoopVideoTiming
{
public:
    virtual ~LoopVideoTiming() = default;

    virtual double frameRate() const = 0;
    virtual bool isDropFrame() const = 0;
    // false while the section's video source is offline.
    virtual bool isVideoOnline() const = 0;
};
