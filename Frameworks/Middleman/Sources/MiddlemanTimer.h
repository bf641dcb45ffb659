#pragma once
// MiddlemanTimer: the 0.05-second tick of the middleman thread. Each tick keeps the previewed
// file prefetched and, while the sequencer plays, buffers the model into the engine ahead of the
// playhead, sends MIDI clock, wraps at the end of the song or of the loop, follows a scrub, keeps
// the caches read ahead and gives the control surfaces the time. Positions are beats.
//
// start, stop and fire run on the middleman thread; timerProc on that thread or, while the
// thread operates non-real-time, on the caller's.

#include <Foundation/Object.h>

#include <memory>

namespace Foundation
{
class Timer;
}
class MiddleMan;

class MiddlemanTimer : public Foundation::Object
{
public:
    ~MiddlemanTimer() override;

    // A repeating timer of 0.05 s on the calling thread's loop, replacing any it holds. The
    // middleman is not retained.
    void start(MiddleMan* middleMan);
    void stop();
    bool isRunning() const;
    // Fires now, on the calling thread; nothing while stopped.
    void fire();
    // One tick.
    void timerProc();

    static constexpr double kInterval = 0.05;

private:
    // What a tick keeps for the next one.
    struct Memory {
        double lastEnvelopeDisplayBeat = 0.0;
        double lastLoopStart = -1.0;
        double lastLoopEnd = -1.0;
        bool lastLoopFlag = false;
        double lastPullDownProduct = 0.0;
        double lastSongLengthSeconds = -1.0;
        double lastScrubPosition = -1.0;
    };

    void prefetchPreview();
    // Steps run under the model's lock; false when a Cocoa exception cut them short.
    bool buffer(double pos, double& look, double& offset);

    std::shared_ptr<Foundation::Timer> m_timer;
    MiddleMan* m_middleMan = nullptr;
    bool m_overTheEndOfTheLoop = false;
    Memory m_memory;
};
