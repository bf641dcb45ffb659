#pragma once
// Configuration: the one object through which windows, the tagging program, control surfaces and
// the recording, export and video layers drive playback: binding a model, and the transport.
// It owns the MatchMaker (which holds the engine) and the ExportManager, and holds the MiddleMan.
// One Configuration is shared: create() publishes it, configuration() answers it (never making
// one), and its destruction clears the slot.
//
// Main thread, except what the middleman thread's tick reads: the playhead and tempo queries,
// the preview and scrub state, the system sample rate and the export manager. Positions are beats
// unless a name says seconds.

#include <IEngine.h>
#include <IEngineOutputBus.h>

#include <Foundation/Object.h>

#include <atomic>
#include <functional>
#include <memory>

class AudioSection;
class ExportManager;
class LoopModel;
class MatchMaker;
class MediaSource;
class MiddleMan;
class MiddleManSequencer;

class Configuration : public Foundation::Object
{
public:
    // Who a transport request comes from, while it is served on the main thread.
    enum TransportMode : std::int32_t {
        TransportFromProgram = 0,
        TransportFromReWireParty = 1,
        // A control surface, a locate from the ReWire party, or scrubbing.
        TransportFromRemote = 2,
    };

    static std::shared_ptr<Configuration> create();
    // Stops the tick and the read-ahead, unbinds the model and clears the shared slot.
    ~Configuration() override;
    // The shared instance or null.
    static std::shared_ptr<Configuration> configuration();
    // The shared instance previews or plays its timeline.
    static bool isAnythingPlaying();

    // ---- model and links
    // Retained; its thread's sequencer is handed to the match maker and the middleman to the
    // export manager and the sync state.
    void setMiddleMan(const std::shared_ptr<MiddleMan>& middleMan);
    MiddleMan* middleMan() const { return m_middleMan.get(); }
    // Not retained: the binder keeps the model alive until it binds another or null. The old
    // model is invalid while the engine is rebuilt; nothing happens for the bound model.
    void setCurrentModel(LoopModel* model);
    void releaseCurrentModel();
    LoopModel* currentModel() const { return m_model.load(std::memory_order_acquire); }
    MatchMaker* matchMaker() const { return m_modelEngineMatchMaker.get(); }
    ExportManager* exportManager() const { return m_exportManager.get(); }
    MiddleManSequencer* sequencer() const;
    loop::IEngineRef getEngine() const;
    int automationMode() const;

    // ---- editing forwarders to the match maker
    // By output-bus index; empty without one.
    loop::IEngineOutputBusRef getOutputBusForRow(int outputBus) const;
    // mode: '2chn', '6chn' or 'Lmno'; by mixer-object index.
    void setPannerUIMode(std::uint32_t mode, int mixerObject);
    void sumEachOutputBusToMono(bool mono, bool attenuate);

    // ---- transport
    void startTransport();
    void stopTransport();
    // A toggle that keeps the playhead where it is.
    void pauseTransport();
    void startTransportFromSongStart() { }
    void moveTransportToSongStart();
    void moveTransportToSongEnd();
    // Taken only in (0, 1.1].
    void setPlaybackSpeed(float speed);
    bool playingTimeline() const;
    double getPlayheadLocation() const;
    double getPlayheadLocationSeconds() const;
    // The position to show: the target of a locate in progress, folded into the pattern or loop.
    double getDisplayPlayheadLocation() const;
    double getDisplayPlayheadLocationInSeconds() const;
    // Refused while a recording runs; tells the control surfaces the new time.
    void setPlayheadLocation(double beats);
    void setPlayheadLocationAndStartTransport(double beats);
    void _setPlayheadLocation(double beats, bool startTransport);
    std::uint64_t getTransportHostTime() const;
    float currentTempo() const { return calcTempoAtPlayhead(); }
    float calcTempoAtPlayhead() const;
    // Hands the tempo map to the engine.
    void sendTempoChangeList();

    // ---- requests from other threads, routed through the bound model's document on the main
    // thread as a click would be; from another thread they are queued there without waiting.
    // A null sender means the ReWire party.
    void startUI(Foundation::Object* sender);
    void stopUI(Foundation::Object* sender);
    void locateUI(double beats);
    void scrubUI(double beats);
    // Jog wheels: relative locates that arrive within 0.1 s of the last one coalesce into one.
    void queueUpLocateUIBy(float beats);
    void locateUIByFromQueue();
    std::int32_t transportMode() const { return m_transportMode; }

    // ---- preview and scrub, as far as the transport and the tick need them
    bool isPreviewing() const;
    void startPreview();
    void stopPreview();
    // The previewed source; null while nothing is previewed.
    std::shared_ptr<MediaSource> preview() const;
    double previewTransportOffset() const { return m_previewTransportOffset.load(); }
    double previewSectionOffset() const { return m_previewSectionOffset.load(); }
    void setPreviewTransportOffset(double transportSeconds, double sectionSeconds);
    bool soloMWEPreview() const { return m_soloMWEPreview.load(); }
    bool soloMWEPreviewEffect() const { return m_soloMWEPreview.load() && m_mwePreviewEffect.load(); }
    double previewSectionDuration() const;
    bool isScrubbing() const { return m_scrubbing.load(); }
    bool isStartingScrub() const { return m_startingScrub.load(); }
    double scrubLocation() const { return m_scrubLocation.load(); }
    void muteScrub(bool mute);
    void updateScrubPosition();
    double getSystemSampleRate() const;

    // The clock of the queued relative locate, in seconds; tests set their own.
    static void setClockForTesting(std::function<double()> clock);

    Configuration();

private:
    double now() const;

    std::atomic<LoopModel*> m_model { nullptr };
    std::shared_ptr<MatchMaker> m_modelEngineMatchMaker;
    std::shared_ptr<MiddleMan> m_middleMan;
    std::shared_ptr<ExportManager> m_exportManager;
    // Clock seconds; a negative value means never.
    double m_lastTimeQueuedLocateUIWasPerformed = -1.0;
    float m_locateUIByDelta = 0.0f;
    std::atomic<std::int32_t> m_playheadLocationLock { 0 };
    std::atomic<double> m_lastSetPlayheadLocation { 0.0 };
    std::atomic<double> m_previewTransportOffset { 0.0 };
    std::atomic<double> m_previewSectionOffset { 0.0 };
    std::int32_t m_transportMode = TransportFromProgram;
    std::atomic<bool> m_scrubbing { false };
    std::atomic<bool> m_startingScrub { false };
    std::atomic<double> m_scrubLocation { 0.0 };
    std::atomic<double> m_locatingPosition { -1.0 };
    bool m_monoEffectPreviewMode = false;
    std::atomic<float> m_scrubVelocity { 0.0f };
    double m_lastScrubUpdateTime = 0.0;
    std::shared_ptr<AudioSection> m_mwePreviewAudioSection;
    std::atomic<bool> m_soloMWEPreview { false };
    std::atomic<bool> m_mwePreviewEffect { false };
};
