/*
 * Tests pose a program state by setting plain fields, the overrides hand those fields to the sync
 * code, and whatever it requests comes back as short text entries in call order. Requests only
 * log: after "start" a test must set playing itself, and after "playhead ..." move playhead. The
 * playhead's seconds are derived through the tempo map, but timelineSeconds and timelineBeats are
 * independent, so a test has to keep them in agreement.
 */
#pragma once
// What the MIDI sync tests share: a recording stand-in for the program sync asks.

#include "CSync.h"

#include <QMap>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace synctest
{

// With %.10g whole values carry no decimals, so 0.0 gives "0" and a request reads "playhead 0";
// tests compare that text exactly.
inline std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The program as sync sees it: a transport, an engine, a model with a tempo map (tempo until
// changeBeat, tempo2 after it), a sequencer; requests and reports are logged.
class RecordingHost : public SyncHost
{
public:
    bool configuration = true, engine = true, model = true;
    // The default changeBeat lies so far out that tempo alone applies until a test sets it.
    double tempo = 120.0, tempo2 = 120.0, changeBeat = 1e12;
    double playhead = 0.0, timelineSeconds = 0.0, timelineBeats = 0.0;
    std::atomic<std::uint64_t> transport { 0 };
    std::uint64_t startHostTime = 0;
    bool loop = false, apbLoop = false, incoming = true;
    std::atomic<bool> playing { false };
    double loopStart = 0.0, loopEnd = 0.0, audible = 0.0, loopOffset = 0.0;
    // Stays at -1 until realign is called.
    double realignedTo = -1.0;
    QMap<QString, QVariant> preferences;

    // Hands over the entries since the last call and empties the log under one lock, so an entry
    // added meanwhile lands in the next batch.
    std::vector<std::string> takeRequests()
    {
        const std::lock_guard<std::mutex> guard(m_log);
        return std::exchange(m_requests, {});
    }

    bool hasConfiguration() override { return configuration; }
    double playheadLocation() override { return playhead; }
    double playheadLocationSeconds() override { return beatsToSeconds(playhead); }
    double displayPlayheadLocation() override { return playhead; }
    bool hasEngine() override { return engine; }
    double timelinePositionSeconds() override { return timelineSeconds; }
    double timelinePosition() override { return timelineBeats; }
    std::uint64_t transportHostTime() override { return transport; }
    void setStartHostTime(std::uint64_t hostTime) override { startHostTime = hostTime; }
    bool hasModel() override { return model; }
    // With 120, then 90 from beat 12, beat 15 is 6 s + 3 * 60 / 90 = 8 s.
    double beatsToSeconds(double beats) override
    {
        return beats <= changeBeat ? beats * 60.0 / tempo
                                   : changeBeat * 60.0 / tempo + (beats - changeBeat) * 60.0 / tempo2;
    }
    // The inverse of beatsToSeconds, to be changed together with it: 8 s is 2 s past the change at
    // 6 s, so 12 + 2 * 90 / 60 = beat 15.
    double secondsToBeats(double seconds) override
    {
        const double change = changeBeat * 60.0 / tempo;
        return seconds <= change ? seconds * tempo / 60.0 : changeBeat + (seconds - change) * tempo2 / 60.0;
    }
    bool loopTransport() override { return loop; }
    void loopRange(double& start, double& end) override
    {
        start = loopStart;
        end = loopEnd;
    }
    double audibleDuration() override { return audible; }
    bool incomingSyncEnabled() override { return incoming; }
    bool sequencerPlaying() override { return playing; }
    bool inAPBLoop() override { return apbLoop; }
    double mainTimelineLoopOffset() override { return loopOffset; }
    void realign(double offset) override { realignedTo = offset; }
    void requestSetPlayhead(double beats) override { log("playhead " + number(beats)); }
    void requestStartTransport() override { log("start"); }
    void requestStopTransport() override { log("stop"); }
    void postMTCMessage(std::uint64_t hostTime, double seconds) override
    {
        lastReportHostTime = hostTime;
        log("report " + number(seconds));
    }
    // A key the test has not set reads as 0, false or an empty string.
    std::int64_t intPreference(const QString& key) override { return preferences.value(key).toLongLong(); }
    bool boolPreference(const QString& key) override { return preferences.value(key).toBool(); }
    QString stringPreference(const QString& key) override { return preferences.value(key).toString(); }

    std::uint64_t lastReportHostTime = 0;

private:
    void log(std::string entry)
    {
        const std::lock_guard<std::mutex> guard(m_log);
        m_requests.push_back(std::move(entry));
    }
    // Guards m_requests only.
    std::mutex m_log;
    std::vector<std::string> m_requests;
};

} // namespace synctest
