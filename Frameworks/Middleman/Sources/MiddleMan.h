#pragma once
// MiddleMan: the top object of the playback framework's real-time side. It owns the middleman
// thread, the read-ahead and the control-surface manager, knows the Configuration and the model
// being played, and offers the posts through which any thread hands work to the sequencer.
//
// One MiddleMan is current at a time (create() publishes it, its destruction clears the slot).
// The program makes it before Configuration and releases it after.

#include "MiddlemanMessage.h"

#include <Foundation/Object.h>

#include <memory>

class Configuration;
class ControlSurfaceManager;
class LoopModel;
class MiddlemanReadAhead;
class MiddlemanThread;

class MiddleMan : public Foundation::Object
{
public:
    // Starts the thread (returning once it serves messages and ticks), starts the read-ahead,
    // publishes the new instance and makes the control-surface manager.
    static std::shared_ptr<MiddleMan> create();
    // Stops and ends the thread, stops the read-ahead, clears the slot.
    ~MiddleMan() override;

    // Null while the application delegate is terminating; else the current instance, made when
    // there is none (a MiddleMan made here lives until the process ends).
    static std::shared_ptr<MiddleMan> sharedMiddleMan();
    // The current instance or null; never makes one.
    static std::shared_ptr<MiddleMan> middleman();

    MiddlemanThread* thread() const { return m_thread.get(); }
    MiddlemanReadAhead* readAhead() const { return m_readAhead.get(); }
    ControlSurfaceManager* controlSurfaceManager() const { return m_controlSurfaceManager.get(); }
    // Not retained; also handed to the sequencer.
    void setConfiguration(Configuration* configuration);
    Configuration* configuration() const { return m_configuration; }
    // The model of the last preroll; not retained.
    LoopModel* modelForPlayback() const { return m_modelForPlayback; }

    // Synchronous: returns once the sequencer prerolled from beats (or the post gave up).
    bool prerollSequencer(LoopModel* model, double beats);
    void postOverrideForParameter(
        std::int32_t parameter, std::int32_t rowIndex, float value, std::int32_t from);
    void postPatternChange(std::int32_t pattern, std::int32_t from);
    // Synchronous.
    void postSequencerStart();
    void postSequencerStop();
    void postMIDI(double timestamp, std::int32_t data1, std::int32_t data2, std::int32_t data3);
    void postMidiHostConnectionReply(double timestamp, const char* data);
    void postMTCMessage(std::uint64_t value, double seconds);
    // Synchronous; for the export controller: ticks driven by the caller (or not).
    void postNonRealTime(bool nonRealTime, LoopModel* model);

    MiddleMan();

private:
    std::shared_ptr<MiddlemanThread> m_thread;
    std::shared_ptr<MiddlemanReadAhead> m_readAhead;
    LoopModel* m_modelForPlayback = nullptr;
    Configuration* m_configuration = nullptr;
    std::shared_ptr<ControlSurfaceManager> m_controlSurfaceManager;
};
