#pragma once
// loop::CEngine: the playback engine over one mixer of the mix engine and its transport. Made
// only by the engine manager. Control threads (main, middleman) build, start, stop and locate;
// the I/O thread runs the render notification, the Audio Unit host callbacks and the tracks'
// position reports, which only try-lock m_graphMutex and never allocate.

#include "CEngineMasterGainParameter.h"
#include "CEngineTrackBase.h"
#include "IEngine.h"

#include "CMutex.h"
#include "CRecursiveMutex.h"

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AUComponent.h>
#include <CoreAudio/AudioHardware.h>

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <vector>

struct QZTransport;
struct QZOutputBus;
struct QZModule;

namespace loop
{

class CEngineOutputBus;

class CEngine : public IEngine
{
public:
    // Throws "QZMixerCreate failed with %ld" and the like; nothing is left behind then.
    CEngine();
    // Finishes every step whatever fails; failures are logged, never thrown.
    ~CEngine() noexcept(false) override;

    // The notification name posted, once per processor overload, on the local center.
    static const char* const kAudioThreadOverloadNotification;
    // The performance item that stop logs.
    static const char* const kCPUPercentItem;

    // ---- IEngine
    void start() override;
    void stop() override;
    void setEarliestStartHostTime(std::uint64_t hostTime) override;
    bool isPreviewPlaying() override;
    bool isPlaying() override;
    bool isPreviewOrTimelinePlaying() override;
    void setPlaybackSpeed(float speed) override;
    float getPlaybackSpeed() override;
    void setLoopPointHintSeconds(double seconds) override;
    void locate(double beat) override;
    double getPlayheadLocation() override;
    double getPlayheadLocationSeconds() override;
    void setTempo(float beatsPerMinute) override;
    void addTempoEvent(float beatsPerMinute, double beat) override;
    void setTimeSignature(std::uint32_t numerator, std::uint32_t denominator) override;
    void setEnableMasterMeter(bool on) override;
    void getMeterLevels(std::int32_t* count, float* levels) override;
    IEngineParameterRef getMasterGainParameter() override;
    IEngineParameterRef getMasterLevelParameter() override;
    IEngineParameterRef getMasterRowAutomatableGainParameter() override;
    // The overall level module's mute, set at once (the module glides over its first 40 frames).
    void setMasterMute(bool mute) override;
    double getSystemSampleRate() override;
    std::uint32_t numberOfMasterEffects() override;
    IEngineInsertRef masterEffectAtIndex(std::uint32_t index) override;
    std::vector<IEngineInsertRef>* getMasterEffectList() override;
    // Master effects (CEngine+MasterEffects.cpp): each edit keeps every master effect's state.
    IEngineInsertRef newMasterEffectAtChainStart(const ComponentDescription* description) override;
    IEngineInsertRef newMasterEffectAtChainEnd(const ComponentDescription* description) override;
    IEngineInsertRef newMasterEffectAtIndex(
        const ComponentDescription* description, std::uint32_t index) override;
    void removeMasterEffect(IEngineInsertRef effect) override;
    // Moving an effect to the index it has changes nothing and does not suspend.
    void moveEffectToIndex(IEngineInsertRef effect, std::uint32_t index) override;
    double getEngineSampleRate() override;
    double getMixFormatSampleRate() override;
    void setExportSampleRate(double rate) override;
    double getExportSampleRate() override;
    std::uint64_t getTransportHostTime() override;
    bool isOfflineOrReWire() override;
    AudioUnit getOutputUnit() override;
    void setLoopRegion(bool enabled, double start, double end, double extra) override;
    bool isLoopRegionEnabled() override;
    double getLoopRegionStart() override;
    double getLoopRegionEnd() override;
    double getLoopRegionExtra() override;
    std::uint32_t numberOfOutputJacks() override;
    void setAuxFlag(bool flag) override;
    bool getAuxFlag() override;
    std::uint32_t minMixerChannels() override;
    void suspendTransport() override;
    void resumeTransport() override;
    std::int64_t getLoopPointHintFrames() override;
    bool hasConstantTempo() override;
    double beatsToFrames(double beat) override;
    double framesToBeats(double frames, float* tempo) override;
    double getStartBeat() override;
    QZMixer* getMixer() override;
    bool isPullingManually() override;
    void prepareForDelete() override;

    // ---- Other engine objects
    double getPositionFrames() const;
    // I/O thread (and locate): never waits for the graph lock; with it busy the beats and tempo
    // keep their last values.
    void setPositionFrames(double frames);
    bool isStartingPlayback() const;
    void setStartingPlayback(bool starting);
    void setMixChannelCount(std::uint32_t channels);
    // Recursive; guards the tempo map, the master inserts and graph changes. The I/O thread only
    // try-locks it.
    rurize::CMutexRef& getGraphMutex() { return m_graphMutex; }
    // The rendering load of the last 88 cycles, in percent of the audio time they covered.
    double getCPUPercent() const;
    // The bookkeeping of one render cycle: its duration beside its frame count. I/O thread.
    void recordRenderCycle(double durationSeconds, UInt32 frames, Float64 sampleTime) noexcept;
    // How often a position report fell within the last 512 frames of a loop pass.
    std::uint64_t loopPassNoticeCount() const;

    // Audio Unit host callbacks (I/O thread; client data = the engine): -50 for a null engine.
    static OSStatus beatAndTempoCallback(void* engine, Float64* currentBeat, Float64* currentTempo);
    static OSStatus musicalTimeLocationCallback(void* engine, UInt32* framesToNextBeat,
        Float32* timeSigNumerator, UInt32* timeSigDenominator, Float64* downbeat);
    // The graph's render notification (I/O thread; client data = the engine).
    static OSStatus renderNotify(void* engine, AudioUnitRenderActionFlags* flags,
        const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* buffers);

    // Render steps, called by renderNotify: no lock, no allocation once the caches exist.
    void preRender() noexcept;
    void postRender(Float64 sampleTime, UInt32 frames) noexcept;

    // The next block of the mixer's offline processing (QZMixerProcess, with its arguments and
    // status), pulled on this thread as one render cycle: the block caches' render hooks bracket
    // it, so that reads that may not wait find what the caches published. It holds the graph
    // edit lock throughout, which hands the caches' render side to this thread and back: no
    // device's cycle, of this engine or another, runs meanwhile. Control thread; allocates
    // nothing once a first pull has sized the processing buffers. The device's cycles alone count
    // in the rendering load and the transport host time.
    OSStatus pullOffline(AudioBufferList& list, UInt32& frames, Float64* time);

    static constexpr std::size_t kRenderRingSize = 88;

private:
    void stopAndWait();
    void stopIfRunning();
    void flush();
    void readAndDiscardMeterLevels();
    void clearRenderTiming();
    // The block caches' render hooks, at the start and the end of a cycle.
    static void preRenderBlockCaches() noexcept;
    static void postRenderBlockCaches() noexcept;
    // Without the lock; rate > 0. The render side never changes the map.
    static double beatsToFramesLocked(const std::map<double, float>& map, double beat, double rate);
    static double framesToBeatsLocked(
        const std::map<double, float>& map, double frames, double rate, float* tempo);
    void ensureTempoOrigin();
    double conversionRate();
    static void transportStopped(void* engine);
    void teardown() noexcept;
    void noticeLoopPassEnd();

    QZMixer* m_masterMixer = nullptr;
    QZTransport* m_transport = nullptr;
    QZModule* m_masterLevelModule = nullptr;
    CEngineMasterGainParameterRef m_masterGainParameter;
    IEngineParameterRef m_masterLevelParameter;
    IEngineParameterRef m_masterRowGainParameter;
    IEngineTrackBaseRef m_previewTrack;
    std::optional<CEngineTrackBase::TrackSettings> m_previewSettings;
    std::vector<IEngineTrackBaseRef> m_tracks;
    std::map<double, float> m_tempoMap;
    bool m_constantTempo = false;
    std::atomic<bool> m_previewPlaying { false };
    std::atomic<bool> m_timelinePlaying { false };
    bool m_masterMetering = false;
    float m_playbackSpeed = 1.0f;
    std::atomic<double> m_engineSampleRate { 0.0 };
    std::atomic<double> m_mixSampleRate { 0.0 };
    std::atomic<double> m_exportSampleRate { 0.0 };
    std::atomic<OSType> m_outputSubtype { 0 }; // read by the transport on other threads
    std::vector<IEngineInsertRef> m_masterEffects;
    std::atomic<double> m_lastPlayheadBeat { 0.0 };
    std::atomic<double> m_positionFrames { 0.0 };
    std::atomic<double> m_positionBeats { 0.0 };
    std::atomic<float> m_currentTempo { 120.0f };
    std::atomic<std::uint32_t> m_timeSigNumerator { 4 };
    std::atomic<std::uint32_t> m_timeSigDenominator { 4 };
    std::atomic<std::uint64_t> m_renderHostTime { 0 };
    std::uint64_t m_resumeHostTime = 0;
    std::uint64_t m_earliestStartHostTime = 0;
    std::atomic<std::int64_t> m_loopPointHintFrames { 0 };
    std::uint32_t m_suspendCount = 0;
    std::atomic<bool> m_stopPending { false };
    bool m_stopNotifierAdded = false;
    rurize::CMutexRef m_locateMutex;
    rurize::CMutexRef m_graphMutex; // a CRecursiveMutex
    std::atomic<bool> m_playingManually { false };
    std::atomic<bool> m_pullMode { false };
    bool m_bounceFlag = true;
    bool m_loopEnabled = false;
    double m_loopStart = 0.0, m_loopEnd = 0.0, m_loopExtra = 0.0;
    AUGraph m_graph = nullptr;
    bool m_renderNotifyAdded = false;
    std::uint64_t m_renderStartNanos = 0;
    std::array<double, kRenderRingSize> m_renderDurations {};
    std::array<UInt32, kRenderRingSize> m_renderFrames {};
    double m_renderDurationSum = 0.0;
    std::uint64_t m_renderFrameSum = 0;
    std::uint32_t m_renderDurationIndex = 0;
    std::atomic<double> m_cpuPercent { 0.0 };
    std::atomic<bool> m_renderTimingReset { false }; // start asks, the I/O thread clears
    std::atomic<std::uint64_t> m_loopPassNotices { 0 };
    std::atomic<bool> m_startingPlayback { true };
    std::atomic<bool> m_reconfiguring { false };
    std::atomic<bool> m_adjacentSectionOption { true };
    std::vector<IEngineTrackBaseRef> m_outputBuses;
    std::vector<IEngineTrackBaseRef> m_sendBuses;
    bool m_auxFlag = true;
    double m_startBeat = 0.0;
    bool m_overloadListenerHeld = false;

    // ---- Tracks and buses (CEngine+Tracks.cpp)
public:
    // Holds every track and send bus that is not soloed muted while any is soloed.
    void updateSoloState();
    // One more (true) or one fewer request to solo the preview; the preview is soloed while any
    // is open. A release with none open is ignored.
    void changePreviewSoloCount(bool more);
    std::uint32_t getPreviewSoloCount() const { return m_previewSoloCount; }
    void setPreviewTrackSolo(bool on) override;
    // The engine-mixer output bus for that range of mix channels: one that matches or (unless
    // exclusive) contains it, else a new one where no bus forbids it; null otherwise.
    QZOutputBus* getQZOutputBusFor(std::uint32_t firstChannel, std::uint32_t numChannels, bool exclusive);
    // Widens the mix as the range needs; null when the mixer refuses the range.
    QZOutputBus* createQZOutputBus(std::uint32_t firstChannel, std::uint32_t numChannels);
    // Raises the mix channel count to channels when it is below.
    void widenMixTo(std::uint32_t channels);
    // Around a change of the mix format or down mix: the master effects and the output buses'
    // inserts leave their chains, keeping their state, and come back after.
    void prepareMasterInsertsForFormatChange();
    void reapplyMasterInserts();
    void setMasterEffectsBypass(bool bypass, double beat) override;
    void setMasterEffectsOnSurround(bool on) override;
    double getMixTailTime(bool flag) override;
    void computeMixTailTime(bool flag);

    // ---- Output buses (CEngine+OutputBuses.cpp)
    // channels 0: the count of the next hardware layout. While no bus was asked for explicitly,
    // one at channel 0 of another width replaces the main bus.
    IEngineTrackBaseRef newOutputBus(std::uint32_t channels) override;
    void deleteOutputBus(IEngineTrackBaseRef bus) override;
    void setMainOutputBus(IEngineTrackBaseRef bus) override;
    // Made on demand on a fresh engine (it may still be replaced as above).
    IEngineTrackBaseRef getMainOutputBus() override;
    const std::vector<IEngineTrackBaseRef>& getOutputBuses() const { return m_outputBuses; }
    // Where the next bus goes: the first gap that takes it, else after the last bus.
    void findOutputChannelRange(std::uint32_t& first, std::uint32_t& channels);

    // ---- Engine tracks (CEngine+Tracks.cpp, CEngine+OutputBuses.cpp)
    // A track on outputBus (empty: parked on the main bus) that starts from the first track's
    // tempo record and carries section's feeder.
    IEngineTrackBaseRef newTrack(const CSequencedObjectRef& section, std::uint32_t channels,
        const IEngineTrackBaseRef& outputBus) override;
    // Releases the track's solo first; the preview track is only torn down.
    void deleteTrack(IEngineTrackBaseRef track) override;
    const std::vector<IEngineTrackBaseRef>& getTracks() const { return m_tracks; }
    // Suspended: every track, then the preview track.
    void reloadSectionsForAudioSource(const IMediaSourceRef& source) override;
    void convertAudioSectionToOneShot(const CSequencedObjectRef& section) override;
    void setPlaybackChannelBitmap(std::uint32_t bitmap) override;
    // Stored for the tracks; nothing reads it yet.
    void setAdjacentSectionOption(bool on) override { m_adjacentSectionOption.store(on); }
    bool getAdjacentSectionOption() const { return m_adjacentSectionOption.load(); }
    IEngineTrackBaseRef getPreviewTrackIfMade() const { return m_previewTrack; }
    // The preview track leaves the mix; the next one is made with its settings (its volume).
    void dropPreviewTrack();
    // Fewer than two enabled tracks play into the track's output bus.
    bool isOnlyActiveTrackOnOutputBus(IEngineTrackBase* track);
    // ---- Send buses (CEngine+SendBuses.cpp)
    // A return track of channels channels on outputBus (empty: the main output bus, disabled).
    IEngineTrackBaseRef newSendBus(std::int32_t channels, const IEngineTrackBaseRef& outputBus) override;
    void deleteSendBus(IEngineTrackBaseRef bus) override;
    const std::vector<IEngineTrackBaseRef>& getSendBuses() const { return m_sendBuses; }
    // A send bus made its return track again: the sends aimed at it feed the new one.
    void reattachSendsTo(const IEngineTrackBase* sendBus);

    // Enables the tracks routed to bus, then its send buses, once it found its hardware channels
    // again.
    void reconnectTracksToOutputBus(CEngineOutputBus* bus);
    // Destroys the engine-mixer output buses nothing plays into; the one at channel 0 stays.
    void updateQZOutputBusUsage();
    // Moves bus onto a new engine-mixer output bus for that range, with everything that feeds it
    // unplugged meanwhile; qzBus becomes the new handle.
    void resizeOutputBus(
        CEngineOutputBus* bus, QZOutputBus*& qzBus, std::uint32_t firstChannel, std::uint32_t numChannels);
    std::uint32_t getSuspendCount() const { return m_suspendCount; }
    struct QZOutputBusRange {
        QZOutputBus* bus;
        UInt32 firstChannel;
        UInt32 numChannels;
    };
    // The engine mixer's output buses from the last to the first; a failing call throws its name
    // and status after prefix ("" for none).
    std::vector<QZOutputBusRange> listQZOutputBuses(const char* prefix);

private:
    // Destroys qzBus unless an output bus other than disregard plays into it.
    void destroyQZOutputBusIfUnused(QZOutputBus* qzBus, const CEngineOutputBus* disregard);
    // The tracks of a bus that goes (with isMain also those parked without a bus) leave its
    // sub-mixer while it still exists; settleTracksOnMainOutputBus then gives them the main bus.
    std::vector<IEngineTrackBaseRef> moveTracksOffOutputBus(const IEngineTrackBaseRef& bus, bool isMain);
    void settleTracksOnMainOutputBus(const std::vector<IEngineTrackBaseRef>& tracks);

    IEngineTrackBaseRef m_mainOutputBus;
    bool m_outputBusesCreated = false;
    std::uint32_t m_previewSoloCount = 0;
    bool m_masterEffectsOnSurround = false;
    double m_mixTailTime = 0.0; // seconds

    // ---- Output device, sample rates and mix channel count (CEngine+Device.cpp). Main thread.
public:
    // subtype: the output unit's ('ahal' with a device, 'def ', or 'rewr', the pulled unit).
    void setOutputDevice(AudioDeviceID device, OSType subtype) override;
    // The system's default output device when the mixer names none.
    AudioDeviceID getOutputDevice() override;
    // Seconds, at the mix rate.
    float engineGetOutputDeviceLatency() override;
    void setSystemSampleRate(double rate) override;
    void setEngineSampleRate(double rate) override;
    bool changeSampleRate(double rate);
    void updateMixForDevice();
    void updateDownMixNeed();
    // The device the stream-format, stream-configuration and overload listeners are on; 0: none.
    AudioDeviceID getListenedDevice() const { return m_listenedDevice; }
    // Device listeners for 'sfmt' and 'slay' (client data = the engine).
    static OSStatus streamFormatChangedHelper(
        AudioObjectID device, UInt32 count, const AudioObjectPropertyAddress* addresses, void* engine);
    static void outputUnitFormatChanged(
        void* engine, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    static OSStatus deviceOverloadListener(
        AudioObjectID device, UInt32 count, const AudioObjectPropertyAddress* addresses, void* engine);

private:
    // Sets m_reconfiguring while it lives and puts back what it found, so nested steps never clear
    // the flag their caller set.
    class ReconfiguringScope
    {
    public:
        explicit ReconfiguringScope(CEngine& engine);
        ~ReconfiguringScope();
        ReconfiguringScope(const ReconfiguringScope&) = delete;
        ReconfiguringScope& operator=(const ReconfiguringScope&) = delete;

    private:
        std::atomic<bool>& m_flag;
        bool m_previous;
    };
    class DeviceChangeBracket;
    void formatChangeNoticed();
    void addDeviceListeners(AudioDeviceID device);
    void removeDeviceListeners() noexcept;
    void removeOutputUnitListener() noexcept;
    void updateGraphTwice();

    std::atomic<UInt32> m_reconfigureTicks { 0 };
    AudioDeviceID m_listenedDevice = 0;
    AudioUnit m_listenedOutputUnit = nullptr;

    // ---- Down mix, offline bounce and manual pull (CEngine+DownMix.cpp). Control threads.
public:
    void sumEachOutputBusToMono(bool mono, bool attenuate) override;
    // channels: the mix width the down mix serves, at least 6.
    void setUpDownMix(bool on, std::uint32_t channels);
    bool isUpDownMixOn();
    std::uint32_t getDownMixChannels() const { return m_downMixChannels; }
    void applyDownMix(bool force);
    void setBounceRange(double startBeat, double endBeat);
    void getBounceRange(double* startBeat, double* endBeat, std::int64_t* startFrame, std::int64_t* endFrame);
    void setOfflineBounce(bool on, std::uint32_t ignored, bool interleaved, bool flag);
    // Renders the next block of the bounce range (1,024 frames at most) into list, or, without one,
    // into the engine's own buffer. position receives the next frame; true while more is to come.
    bool manualPullABuffer(std::uint32_t ignored, double* position, AudioBufferList* list);
    void setPullMode(bool on);

private:
    static constexpr UInt32 kPullFrames = 1024;
    void installDownMix(UInt32 outputs, const Float32* matrix);
    void preparePullBuffer();

    bool m_upDownMix = false;
    std::uint32_t m_downMixChannels = 6;
    bool m_savedUpDownMix = false;
    bool m_sumToMono = false;
    bool m_attenuate = true;
    bool m_appliedSumToMono = true;
    bool m_appliedUpDownMix = true;
    double m_bounceStartBeat = -1.0, m_bounceEndBeat = -1.0;
    double m_bounceStartFrame = 0.0, m_bounceEndFrame = 0.0;
    Float64 m_bounceFrame = 0.0;
    // The default pull's buffers: one list per processing format, sized for kPullFrames.
    std::vector<Float32> m_pullBuffer;
    std::vector<std::byte> m_pullBufferList;
    UInt32 m_pullBytesPerBuffer = 0;
    double m_liveMixSampleRate = 0.0; // the mix rate before the bounce

    // ---- File preview (CEngine+Preview.cpp)
public:
    IEngineTrackBaseRef getPreviewTrack(const CSequencedObjectRef& section) override;
    // Throws while an offline bounce plays manually.
    void startPreviewPlay(float tempo) override;
    void stopPreviewPlay() override;
    void resetPlayback() override;

private:
    rurize::CMutexRef m_previewMutex { new rurize::CMutex };

    // ---- Engine recorder (CEngine+Recorder.cpp)
public:
    // On the first output bus of the list; throws when there is none.
    IEngineRecorderRef getEngineRecorder(
        EngineRecorderCallback callback, void* refcon, const AudioStreamBasicDescription* format) override;
    void releaseEngineRecorder(IEngineRecorderRef recorder) override;
    bool hasEngineRecorder() override { return bool(m_engineRecorder); }

private:
    // Takes the recorder's modules off its bus before the bus's strip goes.
    void dropEngineRecorder() noexcept;
    IEngineRecorderRef m_engineRecorder;
};

using CEngineRef = rurize::CSharedObjectRef<CEngine, IEngine>;

} // namespace loop
