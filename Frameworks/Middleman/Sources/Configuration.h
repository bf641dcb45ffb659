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
#include <IEngineEffect.h>
#include <IEngineInsert.h>
#include <IEngineOutputBus.h>
#include <IEngineSend.h>

#include <AudioUnit/Components.h>

#include <Foundation/Object.h>

#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AudioSection;
class AudioSource;
class DEZedMenu;
class LoopRow;
class OutputBus;
class SendBus;
class ExportManager;
class LoopModel;
class MatchMaker;
class MediaSource;
class MiddleMan;
class MiddleManSequencer;

// Posted with the bound model as object when a scrub ends.
extern const QString kDidStopScrubbingNotification;
// Posted without object after every choice of output device.
extern const QString kEngineDefaultOutputDeviceNotification;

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

    // ---- editing: every edit the engine follows passes here to the match maker, its arguments
    // and answer unchanged. Engine references are passed as counted copies: the caller's own
    // reference is never changed. Main thread.
    void newAudioSection(AudioSection* section, std::uint32_t row);
    bool newAudioSectionForVideo(AudioSection* section);
    void reloadSectionsForAudioSource(AudioSource* source);
    void replaceAudioSection(AudioSection* oldSection, AudioSection* newSection, std::uint32_t row);
    void convertAudioSectionToOneShot(AudioSection* section);
    // Removes the section's feeder from the row's engine track; nothing without a track.
    void forgetAudioSection(AudioSection* section, std::int32_t row);
    // The engine's video-sound track plays or stops playing the section; without an engine the
    // null-reference error.
    void setMovieAudioSection(AudioSection* section);
    void forgetMovieAudioSection(AudioSection* section);
    void insertRow(LoopRow* row, std::uint32_t index);
    void removeRow(std::uint32_t row);
    void createRow(std::uint32_t row);
    // mode: '2chn', '6chn' or 'Lmno'; by mixer-object index.
    void setPannerUIMode(std::uint32_t mode, int mixerObject);
    void createOutputBus(std::uint32_t index);
    void removeOutputBus(std::uint32_t index);
    void insertOutputBus(OutputBus* bus, std::uint32_t index);
    // By output-bus index; empty without one.
    loop::IEngineOutputBusRef getOutputBusForRow(int outputBus) const;
    // Reassigns the row's output bus; the transport and a running preview carry on from where
    // they were.
    void setOutputBus(OutputBus* bus, LoopRow* row);
    void createSendBus(std::uint32_t index);
    void removeSendBus(std::uint32_t index);
    void insertSendBus(SendBus* bus, std::uint32_t index);
    void disconnectAndRememberSendsToSendBus(SendBus* bus);
    void reconnectRememberedSendsToSendBus(SendBus* bus);
    loop::IEngineSendRef newSendAtChainStartOnRow(std::int32_t row, LoopRow* destination);
    loop::IEngineSendRef newSendAtChainEndOnRow(std::int32_t row, LoopRow* destination);
    loop::IEngineSendRef newSendOnRow(std::int32_t row, std::uint32_t index, LoopRow* destination);
    loop::IEngineSendRef sendOnRow(std::int32_t row, std::uint32_t index);
    void setSend(loop::IEngineSendRef send, LoopRow* destination);
    void moveSend(loop::IEngineSendRef send, std::uint32_t index, std::int32_t row);
    void removeSend(loop::IEngineSendRef send, std::int32_t row);
    // Effects on the master chain and on tracks.
    loop::IEngineEffectRef newEngineEffectAtChainStart(const ComponentDescription* description);
    loop::IEngineEffectRef newEngineEffectAtChainEnd(const ComponentDescription* description);
    loop::IEngineEffectRef newEngineEffect(const ComponentDescription* description, std::uint32_t index);
    loop::IEngineEffectRef engineEffectAtIndex(std::uint32_t index);
    bool engineEffectCanPerformChannelBypass(std::uint32_t index);
    void setEngineEffectChannelBypassBitmap(std::uint32_t index, std::uint32_t bitmap);
    void removeEngineEffect(loop::IEngineEffectRef effect);
    void moveEngineEffect(loop::IEngineEffectRef effect, std::uint32_t index);
    loop::IEngineEffectRef newTrackEffectAtChainStart(
        const ComponentDescription* description, std::int32_t row);
    loop::IEngineEffectRef newTrackEffectAtChainEnd(
        const ComponentDescription* description, std::int32_t row);
    loop::IEngineEffectRef newTrackEffect(
        const ComponentDescription* description, std::int32_t row, std::uint32_t index);
    loop::IEngineEffectRef trackEffectOnRow(std::int32_t row, std::uint32_t index);
    loop::IEngineInsertRef insertOnRow(std::int32_t row, std::uint32_t index);
    void moveInsert(loop::IEngineInsertRef insert, std::uint32_t index, std::int32_t row);
    void moveTrackEffect(loop::IEngineEffectRef effect, std::uint32_t index, std::int32_t row);
    void removeTrackEffect(loop::IEngineEffectRef effect, std::int32_t row);

    // ---- output device, sample rates, channels and meters
    std::uint32_t getOutputDevice();
    // Posts "Engine Default Output Device" once the device is chosen.
    void setOutputDevice(std::uint32_t device);
    // Seconds.
    float getOutputHardwareLatency();
    // Changes the rate with the transport and a running preview carried over.
    void setSystemSampleRate(double rate);
    double getSystemSampleRate() const;
    void setExportSampleRate(double rate);
    double getExportSampleRate();
    void setTracksAtNativeRate(bool native);
    void setPlaybackChannelBitmap(std::uint32_t bitmap);
    void sumEachOutputBusToMono(bool mono, bool attenuate);
    void sumEachOutputBusToMono(bool mono) { sumEachOutputBusToMono(mono, true); }
    std::uint32_t minMixerChannels();
    int numberOfMasterOutputs();
    void setEnableMasterMeter(bool on);
    // Decibels per channel.
    std::vector<float> getMasterMeters();
    void setEnableMeter(bool on, std::uint32_t row);
    std::vector<float> getMetersForRow(std::uint32_t row);

    // ---- output jacks: the device's channels offered to the output buses
    // The device's channel count; 0 without an engine.
    std::uint32_t numberOfOutputJacks();
    // The model's output buses take the engine buses' channels and jacks state.
    void checkOutputJacks();
    // Rebuilds menu: "none", then surround, stereo and mono submenus, each item represented by
    // its base channel (from 0), plus what the model's buses use and the device lacks.
    void setupOutputJacksMenu(DEZedMenu* menu);
    // Channels from 0, shown from 1: (4, 6, true) gives "5 - 10".
    static QString outputMenuTitleForBaseChannel(int base, int count, bool hasJacks);

    // ---- MIDI sync settings
    // "None", then the MIDI destinations.
    QStringList getMIDIOutputPortNames();
    // -1 when the unique ID is not in the destination table.
    int getIndexFromPortID(std::int32_t portID);
    std::int32_t getPortIDFromIndex(int index);
    void syncChanged();
    bool syncedToMIDIClock();
    // The typed time code read and written back at the "MIDI Time Code Frame Rate"; null when
    // nothing results.
    static QString validateMTCString(const QString& text);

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

    // ---- preview (main thread; the tick reads the offsets, the solo flags and the source)
    // Loads a file for preview; null (and nothing loaded) for a null URL or a file that cannot
    // be opened.
    std::shared_ptr<AudioSource> setPreview(const QUrl& url);
    // The previewed source; null while nothing is previewed.
    std::shared_ptr<MediaSource> preview() const;
    void setPreviewAudioSection(const std::shared_ptr<AudioSection>& section);
    // The file editor's preview section, kept here; without an engine the null-reference error.
    void setMWEPreviewAudioSection(const std::shared_ptr<AudioSection>& section);
    void reloadCurrentMWEPreviewAudioSection();
    bool isPreviewing() const;
    // At the tempo at the playhead and the model's key.
    void startPreview();
    // A one-shot at tempo from beat 0, the timeline stopped. Without an engine it raises the
    // null-reference error.
    void startPreviewWithTempo(float tempo);
    void stopPreview();
    // Restarts a running preview in the model's new key.
    void previewUserChangedKey();
    // Seconds: the tick plays the previewed file at transport time t from
    // t - previewTransportOffset + previewSectionOffset.
    double previewTransportOffset() const { return m_previewTransportOffset.load(); }
    double previewSectionOffset() const { return m_previewSectionOffset.load(); }
    void setPreviewTransportOffset(double transportSeconds, double sectionSeconds);
    void setSoloMWEPreview(bool solo) { m_soloMWEPreview = solo; }
    bool soloMWEPreview() const { return m_soloMWEPreview.load(); }
    void setMWEPreviewEffect(bool on) { m_mwePreviewEffect = on; }
    bool soloMWEPreviewEffect() const { return m_soloMWEPreview.load() && m_mwePreviewEffect.load(); }
    // Beats.
    double previewSectionDuration() const;
    void setLoopPointHintSeconds(double seconds);

    // ---- scrub: startScrub and stopScrub on the main thread, updateScrubPosition and muteScrub
    // from the tick on the middleman thread. The fields are single values shared without a lock.
    void startScrub(double beats);
    void stopScrub();
    bool isScrubbing() const { return m_scrubbing.load(std::memory_order_relaxed); }
    bool isStartingScrub() const { return m_startingScrub.load(std::memory_order_relaxed); }
    double scrubLocation() const { return m_scrubLocation.load(std::memory_order_relaxed); }
    // 1 plays at the tempo's own speed, 0 stands, below 0 runs backwards.
    float scrubVelocity() const { return m_scrubVelocity.load(std::memory_order_relaxed); }
    void setScrubVelocity(float velocity) { m_scrubVelocity.store(velocity, std::memory_order_relaxed); }
    // true: the scrub position has not moved since the last tick.
    void muteScrub(bool mute);
    void updateScrubPosition();

    // The clock of the queued relative locate, in seconds; tests set their own.
    static void setClockForTesting(std::function<double()> clock);

    Configuration();

private:
    double now() const;
    // Notes the position, the preview and the playing state, stops both, makes the change, then
    // locates back (folded into pattern 0 when it played) and restarts what ran.
    void rebuildWithTransportRestored(const std::function<void()>& change);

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
    // Clock seconds of the last scrub step.
    std::atomic<double> m_lastScrubUpdateTime { 0.0 };
    std::shared_ptr<AudioSection> m_mwePreviewAudioSection;
    std::atomic<bool> m_soloMWEPreview { false };
    std::atomic<bool> m_mwePreviewEffect { false };
};
