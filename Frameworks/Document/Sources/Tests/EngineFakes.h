/*
 * Playback services hand out an engine and a track, and each of those hands out a recording
 * parameter, so a test can follow a value from the model down to the engine. The calls take effect
 * at once on plain public fields, which tests set beforehand and read afterwards. Pointing a
 * parameter's log and a notification log at the services' log puts engine writes, transport calls
 * and notifications into one sequence, where their relative order can be checked.
 */
#pragma once
// Stand-ins for the playback engine and framework as the model sees them: engine parameters
// that record what reaches them, an engine track, an engine, and playback services that record
// the transport calls in one log with the notifications the tests watch.

#include "IEngine.h"
#include "IEngineParameter.h"
#include "IEngineTrackBase.h"
#include "PlaybackServices.h"

#include <Foundation/NotificationCenter.h>

#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace doctest
{

// Calls with an empty body leave their output arguments unwritten, so a caller must not rely on a
// name or range coming back.
class FakeEngineParameter : public loop::IEngineParameter
{
public:
    void setCurrentValue(float value) override
    {
        values.push_back(value);
        // std::to_string prints six decimals, so a value of 0.5 is logged as "engine set
        // 0.500000".
        if (log)
            log->push_back("engine set " + std::to_string(value));
    }
    // The empty check matters because back() on an empty vector is undefined; before the first
    // write the value reads as 0.
    float getCurrentValue() override { return values.empty() ? 0.0f : values.back(); }
    float getCurrentValueFromAudioUnit() override { return getCurrentValue(); }
    void touch(bool begin) override
    {
        // Touches nest: two begins and one end leave the count at 1, still touched. A surplus end
        // stays at 0, so the next begin counts as a first touch.
        if (begin)
            ++touchCount;
        else if (touchCount > 0)
            --touchCount;
    }
    bool isTouched() override { return touchCount > 0; }
    void resetTouchState() override { touchCount = 0; }
    void postValueAtTime(float, double) override { }
    void postRamp(float, double, float, double) override { }
    void flushRamps(double positionInBeats) override { flushedAfter.push_back(positionInBeats); }
    void copyName(CFStringRef*) override { }
    void getRangeInfo(float*, float*, float*, UInt32*) override { }
    void getRangeInfoWithFlags(float*, float*, float*, UInt32*, UInt32*) override { }
    bool isMeter() override { return false; }
    void copyValueNames(CFArrayRef*) override { }
    bool isRealtime() override { return false; }
    void detach() override { }
    void syncWithAudioUnit() override { ++syncs; }

    std::vector<float> values;
    std::vector<double> flushedAfter;
    int touchCount = 0;
    int syncs = 0;
    // Not owned; when set, the target must outlive the calls to setCurrentValue.
    std::vector<std::string>* log = nullptr;
};

// Answers one engine parameter for every kind and notes the kinds asked for.
class FakeEngineTrack : public loop::IEngineTrackBase
{
public:
    loop::IEngineParameterRef getParameter(std::uint32_t kind) override
    {
        askedKinds.push_back(kind);
        return parameter;
    }
    loop::IEngineParameterRef parameter { new FakeEngineParameter() };
    std::vector<std::uint32_t> askedKinds;
};

class FakeEngine : public loop::IEngine
{
public:
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return masterGain; }
    loop::IEngineParameterRef masterGain { new FakeEngineParameter() };
};

class FakePlaybackServices : public PlaybackServices
{
public:
    bool matchMaker() override { return hasMatchMaker; }
    double getPlayheadLocation() override { return playhead; }
    bool playingTimeline() override { return playing; }
    void pauseTransport() override
    {
        log.push_back("pause");
        playing = false;
    }
    // The location goes only into the log; playhead keeps what the test set, so
    // getPlayheadLocation does not follow a start.
    void setPlayheadLocationAndStartTransport(double location) override
    {
        log.push_back("start at " + std::to_string(location));
        playing = true;
    }
    loop::IEngineRef getEngine() override { return engine; }
    loop::IEngineTrackBaseRef getTrackBaseForRow(int index) override
    {
        // The row is noted before answering, and every index gets the same track.
        askedRows.push_back(index);
        return track;
    }
    double bufferedUpTo() override { return buffered; }

    bool hasMatchMaker = true;
    double playhead = 0.0;
    bool playing = false;
    double buffered = 0.0;
    loop::IEngineRef engine;
    loop::IEngineTrackBaseRef track;
    std::vector<int> askedRows;
    std::vector<std::string> log;
};

// Records the named notifications, by name, while it lives.
class NotificationLog
{
public:
    // The null sender accepts a notification from any object. A vector passed as the second
    // argument is borrowed and must outlive this object.
    NotificationLog(const QStringList& names, std::vector<std::string>* into = nullptr)
        : m_entries(into ? into : &m_own)
    {
        for (const QString& name : names)
            Foundation::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const Foundation::Notification& notification) {
                    m_entries->push_back(notification.name().toStdString());
                    senders.push_back(notification.object());
                });
    }
    // The callbacks capture this, so they must be unregistered before the members go.
    ~NotificationLog() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    const std::vector<std::string>& entries() const { return *m_entries; }
    // Filled even when entries go to a shared log; indices then need not match those of entries().
    std::vector<const void*> senders;

private:
    std::vector<std::string> m_own;
    std::vector<std::string>* m_entries;
};

} // namespace doctest
