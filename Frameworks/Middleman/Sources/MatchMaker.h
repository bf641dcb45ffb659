#pragma once
// MatchMaker: builds the playback engine from the bound model in one fixed pass and keeps the two
// in step as rows, buses, sends and sections come and go; chooses the output device, applies the
// sample rates and reads the meters.
//
// Threads: every operation runs on the main thread, except the lookups (getEngine,
// getTrackForRow, getTrackBaseForRow, getOutputBusForRow, getSendBusForRow), which the sequencer,
// the meters and the model's parameter lookup also call from other threads. The engine reference
// and the four maps sit behind one mutex held only for the map access, never across an engine
// call: a lookup answers a counted copy (which keeps the object alive after its entry goes) or
// nothing.
//
// Index spaces: row index (audio rows; -1 the movie-audio row, -2 the preview track), output-bus
// index (0 is the main output), send-bus index, and mixer-object index (all rows, then all send
// buses, then all output buses).

#include <IEngine.h>
#include <IEngineEffect.h>
#include <IEngineInsert.h>
#include <IEngineManager.h>
#include <IEngineOutputBus.h>
#include <IEngineSend.h>
#include <IEngineSendBus.h>
#include <IEngineTrack.h>

#include <AudioUnit/Components.h>

#include <Foundation/Object.h>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class AudioSection;
class AudioSource;
class LoopEffect;
class LoopModel;
class LoopRow;
class MediaSource;
class MiddleManSequencer;
class OutputBus;
class SendBus;

// Posted with the model as object after every build.
extern const QString kMasterGainDidChangeNotification;
// Queued (when idle) with the model as object once after a build in which an effect failed.
extern const QString kEffectLoadFailedNotification;
// Queued (when idle) with the model as object when the mixer ends at another rate than asked.
extern const QString kSampleRateUnsupportedNotification;

class MatchMaker : public Foundation::Object
{
public:
    // Panner modes of a track base.
    static constexpr std::uint32_t kPannerStereo = '2chn';
    static constexpr std::uint32_t kPannerSurround = '6chn';
    static constexpr std::uint32_t kPannerMono = 'Lmno';

    MatchMaker();
    ~MatchMaker() override;

    // ---- life cycle
    // The engine or an empty reference; any thread.
    loop::IEngineRef getEngine() const;
    // Hands an engine in (tests): it becomes the engine now, and every later build reuses it in
    // place of asking the manager for a new one; releasing never deletes it. Empty ends that.
    void setEngine(const loop::IEngineRef& engine);
    // The maker of engines; made on first need (the program's manager) unless one is set here.
    void setEngineManager(const loop::IEngineManagerRef& manager);

    // releaseModel, then builds the engine of model (not retained; null unbinds), then switches
    // native-rate playback off.
    void newModel(LoopModel* model);
    // Saves the effects' states into the model, closes its custom effect windows, releases the
    // engine and forgets the model.
    void releaseModel();
    void releaseEngine();
    // The bound model; null once a shared model is gone, so a model whose build failed and
    // whose owner dropped it without unbinding it is never reached again.
    LoopModel* model() const
    {
        return m_model && !(m_modelIsShared && m_modelLife.expired()) ? m_model : nullptr;
    }
    bool failedToLoadEffect() const { return m_failedToLoadEffect; }
    bool loadingNewModel() const { return m_loadingNewModel; }

    // Not retained.
    void setSequencer(MiddleManSequencer* sequencer) { m_sequencer = sequencer; }
    MiddleManSequencer* sequencer() const { return m_sequencer; }

    // ---- rows and track maps
    // -1 the video-audio track, -2 the engine's preview track (made on first request).
    loop::IEngineTrackRef getTrackForRow(std::int32_t row) const;
    // By mixer-object index; -1 without an entry answers output bus 0.
    loop::IEngineTrackBaseRef getTrackBaseForRow(std::int32_t mixerObject) const;
    void createRow(std::uint32_t row);
    void createRow(std::uint32_t row, OutputBus* outputBus);
    void insertRow(LoopRow* row, std::uint32_t index);
    void insertRow(LoopRow* row, std::uint32_t index, OutputBus* outputBus);
    void removeRow(std::uint32_t row);
    void updateTrackBaseMap();
    void verifyTrackMap() { }
    void setPannerUIMode(std::uint32_t mode, std::int32_t mixerObject);
    // index: the row index of an audio track (-1 the movie-audio row), the output-bus index of an
    // output bus, the send-bus index of a send bus.
    void setTrackHeaderParams(LoopRow* row, std::int32_t index);

    // ---- output buses
    loop::IEngineOutputBusRef getOutputBusForRow(std::int32_t outputBus) const;
    void createOutputBus(std::uint32_t index);
    void insertOutputBus(LoopRow* bus, std::uint32_t index);
    void removeOutputBus(std::uint32_t index);
    // Re-creates an audio track or a send bus on another output bus (null: none).
    void setOutputBus(OutputBus* outputBus, LoopRow* row);
    // Audio-editor models: sizes output bus 0 and track 0 to the edited file (at least 6).
    void setUpZOVOutputBus();
    // Needs output bus 0 and the track of row 0; without either it does nothing.
    void setUpZOVOutputBusToChannels(std::uint32_t channels);

    // ---- send buses and sends
    loop::IEngineSendBusRef getSendBusForRow(std::int32_t sendBus) const;
    void createSendBus(std::uint32_t index);
    void createSendBus(std::uint32_t index, OutputBus* outputBus);
    void insertSendBus(LoopRow* bus, std::uint32_t index);
    void insertSendBus(LoopRow* bus, std::uint32_t index, OutputBus* outputBus);
    void removeSendBus(std::uint32_t index);
    // position counts effects and sends together.
    loop::IEngineSendRef newSendOnRow(std::uint32_t row, std::uint32_t position, LoopRow* destination);
    loop::IEngineSendRef newSendAtChainEndOnRow(std::uint32_t row, LoopRow* destination);
    loop::IEngineSendRef newSendAtChainStartOnRow(std::uint32_t row, LoopRow* destination);
    // number counts sends only; at or above the row's send count, an empty reference.
    loop::IEngineSendRef sendOnRow(std::uint32_t row, std::uint32_t number);
    // An empty send does nothing.
    void setSend(const loop::IEngineSendRef& send, LoopRow* destination);
    void removeSend(const loop::IEngineSendRef& send, std::uint32_t row);
    void moveSend(const loop::IEngineSendRef& send, std::uint32_t position, std::uint32_t row);
    void disconnectAndRememberSendsToSendBus(LoopRow* bus);
    void reconnectRememberedSendsToSendBus(LoopRow* bus);

    // ---- inserts (their builders come with the effects; until then they make nothing)
    void createInsertsForRow(LoopRow* row, std::int32_t index);
    void createMasterEffects(LoopRow* masterRow);
    void fetchEffectPresetStates();
    // Brings an effect's stored parameters up to the layout of the unit its insert runs (older
    // versions of the maker's own effects, units that gained parameters), and refreshes names and
    // identifiers from the unit; true when the layout changed. Main thread, while building.
    bool _updateParametersIfNecessary(LoopEffect* effect, const loop::IEngineInsertRef& insert);
    // Chooses the parameters the effect shows, once: readable, writable, not expert-mode.
    void setDisplayableParameters(LoopEffect* effect, const loop::IEngineInsertRef& insert);
    // Effects on the master chain (no row) and on tracks; indices count inserts.
    loop::IEngineEffectRef newEngineEffectAtChainStart(const ComponentDescription* description);
    loop::IEngineEffectRef newEngineEffectAtChainEnd(const ComponentDescription* description);
    loop::IEngineEffectRef newEngineEffect(const ComponentDescription* description, std::uint32_t index);
    loop::IEngineEffectRef engineEffectAtIndex(std::uint32_t index);
    bool engineEffectCanPerformChannelBypass(std::uint32_t index);
    void setEngineEffectChannelBypassBitmap(std::uint32_t index, std::uint32_t bitmap);
    void removeEngineEffect(const loop::IEngineEffectRef& effect);
    void moveEngineEffect(const loop::IEngineEffectRef& effect, std::uint32_t index);
    loop::IEngineEffectRef newTrackEffectAtChainStart(
        const ComponentDescription* description, std::int32_t row);
    loop::IEngineEffectRef newTrackEffectAtChainEnd(
        const ComponentDescription* description, std::int32_t row);
    loop::IEngineEffectRef newTrackEffect(
        const ComponentDescription* description, std::int32_t row, std::uint32_t index);
    loop::IEngineEffectRef trackEffectOnRow(std::int32_t row, std::uint32_t index);
    loop::IEngineInsertRef insertOnRow(std::int32_t row, std::uint32_t index);
    void moveInsert(const loop::IEngineInsertRef& insert, std::uint32_t index, std::int32_t row);
    void moveTrackEffect(const loop::IEngineEffectRef& effect, std::uint32_t index, std::int32_t row);
    void removeTrackEffect(const loop::IEngineEffectRef& effect, std::int32_t row);

    // ---- sections
    void newAudioSection(AudioSection* section, std::uint32_t row);
    void replaceAudioSection(AudioSection* oldSection, AudioSection* newSection, std::uint32_t row);
    void reloadSectionsForAudioSource(AudioSource* source);
    void convertAudioSectionToOneShot(AudioSection* section);
    // Fetches the engine's video-audio track; true when there is one.
    bool newAudioSectionForVideo(AudioSection* section);
    void adjustTrackChannelsFromSections();
    void setLoopPointHintSeconds(double seconds);

    // ---- output device, sample rates and meters
    void setDefaultOutputDevice();
    std::uint32_t getOutputDevice();
    void setOutputDevice(std::uint32_t device);
    // Seconds.
    float getOutputHardwareLatency();
    // Copies each engine output bus's jacks flag into its model bus where they differ.
    void defaultOutputChanged();
    double getSystemSampleRate();
    void setSystemSampleRate(double rate);
    double getExportSampleRate();
    void setExportSampleRate(double rate);
    void setTracksAtNativeRate(bool native);
    bool tracksAtNativeRate() const { return m_tracksAtNativeRate; }
    void setEnableMeter(bool on, std::uint32_t row);
    // Decibels, one per channel (at most 32); empty without a track base.
    std::vector<float> getMetersForRow(std::int32_t mixerObject);
    void setEnableMasterMeter(bool on);
    std::vector<float> getMasterMeters();
    std::int32_t numberOfMasterOutputs();
    void setPlaybackChannelBitmap(std::uint32_t bitmap);
    void sumEachOutputBusToMono(bool mono, bool attenuate);
    std::uint32_t maxChannelsForRow(std::uint32_t row);
    std::uint32_t minMixerChannels();

    // ---- preview: one file or one section on the engine's preview track, alone or in phase
    // with the running timeline. Main thread; preview() is also read by the tick.
    // The previewed source; null while nothing is loaded.
    std::shared_ptr<MediaSource> preview() const;
    // Makes source the preview source without a section (the tick's prefetch alone).
    void setPreview(const std::shared_ptr<MediaSource>& source);
    // Loads the file as the preview source with a new section on the preview track; a running
    // preview goes on with the new material. Null for a null URL, without an engine, or for a
    // file that cannot be opened: then nothing is loaded.
    std::shared_ptr<AudioSource> setPreview(const QUrl& url);
    void setPreviewAudioSection(const std::shared_ptr<AudioSection>& section);
    // The file editor's section, cued pitched towards C. Without an engine it raises the
    // null-reference error.
    void setMWEPreviewAudioSection(const std::shared_ptr<AudioSection>& section);
    void reloadCurrentMWEPreviewAudioSection();
    // tempo: beats per minute; key: a MIDI note. A loop joins a playing timeline in phase; a
    // one-shot (or any preview while the timeline stands) starts at once.
    void startPreviewWithTempo(float tempo, std::int32_t key, bool isOneshot);
    void startPreviewWithTempo(float tempo, std::int32_t key) { startPreviewWithTempo(tempo, key, false); }
    void stopPreview();
    bool isPreviewing() const;
    // Beats; the file-editor section's duration while it is soloed, else 0.
    double previewSectionDuration() const;
    std::shared_ptr<AudioSection> previewAudioSection() const { return m_previewAudioSection; }
    std::shared_ptr<AudioSection> mwePreviewAudioSection() const { return m_mwePreviewAudioSection; }
    // The frequency factor that plays source in key (MIDI notes); 1 without a source or key.
    static float pitchRatio(const AudioSource* source, std::int32_t key);
    // Where a loop of loopLength beats joins a timeline at position in a pattern of
    // patternLength beats (both lengths may be 0 or negative: no grid, no fold).
    static double previewStartBeat(double position, double loopLength, double patternLength);

private:
    struct RememberedSend {
        loop::IEngineSendRef send;
        bool bypassed = false;
    };

    void createEngineFromModel(LoopModel* model);
    void buildSteps(LoopModel* model);
    // "Effect Load Failed" for the bound model, posted once the main loop is idle.
    void queueEffectLoadFailed();
    loop::IEngineManagerRef engineManager();
    void validateMainOutputBus();
    void setPreviewVolume(const loop::IEngineTrackBaseRef& previewTrack);
    // The engine bus of a model output bus; empty for null.
    loop::IEngineOutputBusRef engineBusOf(OutputBus* bus) const;
    loop::IEngineSendBusRef engineSendBusOf(LoopRow* bus) const;
    // Through the shared Configuration while it owns this builder, else directly.
    loop::IEngineOutputBusRef sharedOutputBusForRow(std::int32_t index);
    void sharedSetPannerUIMode(std::uint32_t mode, std::int32_t mixerObject);
    void sharedSumEachOutputBusToMono(bool mono, bool attenuate);
    void hideDocumentWindows(int kind);
    // The preview's steps that several operations share.
    bool stopRunningPreview(const loop::IEngineRef& engine);
    void removePreviewSectionFromTrack(const loop::IEngineRef& engine);
    void restartPreview(const loop::IEngineRef& engine);
    loop::IEngineTrackRef previewTrackFor(const loop::IEngineRef& engine, const AudioSection* section);
    void tellSequencerPreviewSection(const std::shared_ptr<AudioSection>& section);
    void sliceOnSequencer();
    void setSharedPreviewOffsets(double transportSeconds, double sectionSeconds);
    // Step 1 or 3 of re-creating a send bus: false when a row, its track or its send is missing.
    bool forEachSendTo(
        LoopRow* bus, const std::function<bool(const loop::IEngineSendRef&, bool enabled)>& call);

    mutable std::mutex m_mapMutex;
    loop::IEngineRef m_engine;
    loop::IEngineRef m_handedEngine;
    loop::IEngineTrackRef m_videoAudioTrack;
    std::map<std::int32_t, loop::IEngineTrackRef> m_rowTrackMap;
    std::map<std::int32_t, loop::IEngineOutputBusRef> m_rowOutputBusMap;
    std::map<std::int32_t, loop::IEngineSendBusRef> m_rowSendBusMap;
    std::map<std::int32_t, loop::IEngineTrackBaseRef> m_rowTrackBaseMap;

    loop::IEngineManagerRef m_engineManager;
    std::vector<RememberedSend> m_rememberedSends;
    LoopModel* m_model = nullptr;
    std::weak_ptr<Foundation::Object> m_modelLife;
    bool m_modelIsShared = false;
    MiddleManSequencer* m_sequencer = nullptr;
    std::shared_ptr<MediaSource> m_preview;
    std::shared_ptr<AudioSection> m_previewAudioSection;
    std::shared_ptr<AudioSection> m_mwePreviewAudioSection;
    bool m_failedToLoadEffect = false;
    // Effect parameter lists whose stored values were converted from the old MIDI range: once
    // per list, however often the engine is built again.
    std::set<std::weak_ptr<Foundation::Object>, std::owner_less<>> m_convertedEffects;
    bool m_tracksAtNativeRate = false;
    bool m_loadingNewModel = false;
};
