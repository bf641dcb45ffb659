#pragma once
// Renders one track's processing module on demand, outside the mixer's device cycle, into the
// client's channel buffers, with parameter automation of its own. Client thread: the render
// takes the graph edit lock for each slice, so it never overlaps the device's cycle.

#include "QZEventQueue.h"
#include "QZRenderHook.h"

#include <CoreFoundation/MacTypes.h>

class QZTrack;

class QZTrackProcessor
{
public:
    static constexpr UInt32 MAX_CHANNELS = 64;

    QZTrackProcessor(QZTrack* track, Float64 startTime);
    ~QZTrackProcessor();
    QZTrackProcessor(const QZTrackProcessor&) = delete;
    QZTrackProcessor& operator=(const QZTrackProcessor&) = delete;

    // buffers: GetChannelCount() pointers to frames samples each. A failing slice leaves the
    // earlier slices written and the time advanced by them.
    void Render(UInt32 frames, Float32** buffers);

    UInt32 GetChannelCount() const { return mNumberChannels; }
    Float64 GetCurrentTime() const { return mCurrentTime; }
    // Times are sample frames of the processor's own timeline, not floored.
    QZParameterEventQueue& ParameterQueue() { return mParameterQueue; }

private:
    QZTrack* mTrack; // not owned
    Float64 mCurrentTime;
    UInt32 mNumberChannels;
    QZRenderHookPoint mHookPoint;
    QZParameterEventQueue mParameterQueue;
};
