#pragma once
// MiddlemanReadAhead: keeps the block caches filled ahead of the playhead. Here it only takes
// the tick's requests; its thread and the cache requests come with the read-ahead issue.

#include <Foundation/Object.h>

class MiddlemanReadAhead : public Foundation::Object
{
public:
    void startThread();
    void stopThread();
    bool isRunning() const { return m_running; }

    // The caches' periodic work; prerolling: the sequencer is prerolling.
    void updateCaches(bool prerolling);
    // Asks the caches for the model's audio between the two timeline beats.
    void tickle(bool force, double fromBeats, double toBeats);
    // Around a preroll's first slice.
    void prerollBegin();
    void prerollEnd();

private:
    bool m_running = false;
};
