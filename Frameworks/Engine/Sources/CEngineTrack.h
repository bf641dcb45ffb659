#pragma once
// loop::CEngineTrack: one audio track of the playback engine. Its mix-engine track lives in the
// sub-mixer of the output bus it plays into and pulls the one feeder supplier callback, whose
// context is the track's FeederSlot; the track keeps the feeders made for its sections and the
// map of cues waiting for the render thread.
//
// Control threads (main, middleman) build, re-create, cue and tear down; the engine suspends its
// transport around graph changes. The render thread reaches the track only through IFeederHost
// (takeNextCue, cueWaiting, reportRenderPosition, silentFeeder) and finishOneShotPreview: those only
// try-lock, never allocate, and never drop the last reference of a feeder or a cue entry.

#include "CEngineTrackBase.h"
#include "FeederSlot.h"
#include "IEngineTrack.h"

#include "CMutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

struct QZOutputBus;

namespace loop
{

class CEngine;
class CEngineOutputBus;

class CEngineTrack : public CEngineTrackBase, public IEngineTrack, public IFeederHost
{
public:
    // A cue waiting in the map, keyed by its start frame (whole frames, so keys compare exactly).
    struct CueEntry {
        IFeederRef feeder;
        double offsetFrames = 0.0;
        double lengthFactor = 1.0;
        double startBeats = 0.0;
        double offsetBeats = 0.0;
        double tempoFactor = 1.0;
        double endFrame = 0.0;
    };
    using CueMap = std::map<double, CueEntry>;

    // engine is required; outputBus may be empty (the track then parks, disabled, in the main
    // bus's sub-mixer); tempoState, when given, is copied.
    CEngineTrack(CEngine* engine, const IEngineTrackBaseRef& outputBus, std::uint32_t numChannels,
        const TrackTempoState* tempoState);
    ~CEngineTrack() noexcept(false) override;

    // ---- Replaced strip operations
    // Always ends with empty send and effect lists, also after pullThePlug.
    void trackIsInvalid() override;
    // Counts below six count as six; only a wider count re-creates the mix-engine track, which
    // keeps the old one's settings but its pan values.
    void setNumChannels(std::uint32_t channels) override;
    void enable(bool immediate, double frame) override;
    // Only true is accepted: enabling stays locked for good. The new mix-engine track keeps the
    // old one's settings and inserts.
    void lockEnabled(bool locked) override;
    IEngineParameterRef getParameter(std::uint32_t kind) override;
    void setPannerUIMode(std::uint32_t mode) override;
    void setMute(float value, double time) override;

    // ---- Inserts: effects and sends share the pre-level chain in one order (CEngineTrack+Inserts.cpp).
    // Positions are insert indices; the effect-index and send-index edits refuse.
    IEngineInsertRef newEffectAtChainStart(const ComponentDescription* description) override;
    IEngineInsertRef newEffectAtChainEnd(const ComponentDescription* description) override;
    IEngineInsertRef newEffectAtIndex(const ComponentDescription* description, std::uint32_t index) override;
    void deleteEffect(IEngineInsertRef insert) override;
    void moveEffectToIndex(IEngineInsertRef insert, std::uint32_t index) override;
    std::uint32_t getNumInserts() override;
    IEngineInsertRef getInsert(std::uint32_t index) override;
    // Past the end: empty, nothing changed.
    IEngineInsertRef newEffectAtInsertIndex(
        const ComponentDescription* description, std::uint32_t index) override;
    // Past the end, or an insert not on this track: refused before any change.
    void moveInsertToInsertIndex(IEngineInsertRef insert, std::uint32_t index) override;
    void checkEffectChainIntegrity() override;
    void detachInserts() override;
    void attachInserts() override;
    std::uint32_t getNumSends() override;
    // Past the end: empty.
    IEngineSendRef getSend(std::uint32_t index) override;
    IEngineSendRef newSendAtChainStart(const IEngineTrackBaseRef& destination) override;
    IEngineSendRef newSendAtChainEnd(const IEngineTrackBaseRef& destination) override;
    void deleteSend(IEngineSendRef send) override;
    void moveSendToIndex(IEngineSendRef send, std::uint32_t index) override;
    IEngineSendRef newSendAtInsertIndex(const IEngineTrackBaseRef& destination, std::uint32_t index) override;

    // ---- IEngineTrack (cueing in CEngineTrack+Cueing.cpp)
    void newAudioSection(const CSequencedObjectRef& section) override;
    void cueAudioSection(const CSequencedObjectRef& section, double startBeats, double offsetBeats,
        double offsetSeconds, bool inSeconds, double lengthFactor, double tempoFactor,
        double crossfadeBeats) override;
    void replaceAudioSection(
        const CSequencedObjectRef& oldSection, const CSequencedObjectRef& newSection) override;
    void forgetAudioSection(const CSequencedObjectRef& section) override;
    void reloadSectionsForAudioSource(const IMediaSourceRef& source) override;
    void resetFeederTempoStates(double value) override;
    // While a tempo is set the new one waits as pending, for the feeders to apply at frame.
    void setTempo(float tempo, double frame) override;
    IEngineTrackBaseRef getOutputBus() override { return m_outputBus; }
    void setTrackInputSampleRate(double rate) override;
    void setIsPreviewTrack(bool preview) override;
    void reloadFeederForSection(
        const CSequencedObjectRef& section, const CSequencedObjectRef& replacement) override;

    // ---- Engine side
    // Destroys the mix-engine track (parameters detached, inserts detached) until replug, which
    // gives the new track the old one's settings (its pan values when the width stays) and meter.
    void pullThePlug();
    void replug(const IEngineTrackBaseRef& outputBus);
    // A track whose bus is gone moves to outputBus; others are left alone.
    void disableToOutputBus(const IEngineTrackBaseRef& outputBus);
    bool isDisabledToOutputBus() const { return m_disabledToOutputBus; }
    // The track's bus is being deleted: the track leaves its sub-mixer and parks without a bus
    // until disableToOutputBus gives it one.
    void outputBusIsGone();
    TrackTempoState* getTempoState() override { return &m_tempoState; }
    double getInputSampleRate() override { return m_inputSampleRate; }
    bool isPreviewTrack() const { return m_isPreviewTrack.load(std::memory_order_relaxed); }
    FeederSlot* getFeederSlot() { return &m_feederSlot; }

    // ---- Feeders and cues
    IFeederRef findFeederForSection(const CSequencedObjectRef& section);
    IFeederRef makeFeederForSection(const CSequencedObjectRef& section);
    // Control thread: empties the cue map and parks the slot on the silent feeder.
    void flushCues();
    // A copy of the waiting cues (tests and diagnostics).
    CueMap copyCues();
    // Guards the cue map and the slot's switch fields; the render thread only tries it.
    rurize::CMutexRef& getCueLock() { return m_cueLock; }

    // ---- IFeederHost (render thread)
    IFeederRef getSilentFeeder() override;
    IFeeder* silentFeeder() noexcept override { return m_silentFeeder.get(); }
    bool takeNextCue(double sampleTime) override;
    bool cueWaiting() noexcept override;
    void reportRenderPosition(double sampleTime) override;
    // A feeder that ran out of audio on the preview track announces the one-shot's end once.
    void finishOneShotPreview() override;

    // The name posted, once per one-shot preview, on the local notification center.
    static const char* const kFinishedPreviewingOneShotNotification;

private:
    struct TrackCreation {
        QZMixer* mixer;
        UInt32 features;
        bool startDisabled;
        QZOutputBus* outputBus;
        const char* failure;
    };
    void createTrack(const TrackCreation& creation);
    void destroyTrack(QZMixer* mixer, const char* failure);
    // The '6chn' then '2chn' pair, so the stereo mode always reaches a new pan module.
    void applyStereoPannerMode();
    UInt32 surroundBit() const;
    bool startsDisabled() const { return m_disabledToOutputBus && m_sends.empty(); }
    // Tells every insert (detached or not) that the track is going and empties both lists.
    void dropInserts() noexcept;
    CEngineOutputBus* outputBusOf() const;
    // Every insert's saveState, or restoreState, under the insert lock.
    std::vector<IEngineInsertRef> insertList();
    void saveInsertStates();
    void restoreInsertStates();
    // Runs edit between the insert states' save and restore, suspended, then checks the chain.
    template <class Edit> void editChain(Edit edit);
    IEngineSendRef insertSend(const IEngineTrackBaseRef& destination, std::uint32_t index);
    IEngineInsertRef insertEffectAt(const ComponentDescription* description, std::uint32_t index);
    void setStereoPannerMarkForSend(bool clear);

    // Control thread, under m_cueLock: a node for the map, recycled from the pool when one is
    // spare; the pool keeps room for every node the render thread may retire.
    CueMap::node_type takeCueNode();
    void reserveRetiredCueRoom();
    // Control thread: drops what the render thread retired (cue feeders, the one-shot feeder).
    void releaseRetired();
    // Render thread, under m_cueLock: the entry leaves the map into the pool without a free.
    CueMap::iterator retireCue(CueMap::iterator entry) noexcept;
    void insertCue(double start, const CueEntry& entry, bool replaceAll, bool replaceSame);

    CEngine* m_owner;
    FeederSlot m_feederSlot;
    TrackTempoState m_tempoState;
    rurize::CMutexRef m_feederLock;
    std::vector<IFeederRef> m_feeders;
    IFeederRef m_silentFeeder;
    rurize::CMutexRef m_cueLock;
    CueMap m_cues;
    // Whether m_cues holds an entry; written under m_cueLock, read by the render thread before
    // it tries the lock.
    std::atomic<bool> m_cuesWaiting { false };
    std::vector<CueMap::node_type> m_cuePool; // spare and retired nodes
    std::atomic<bool> m_isPreviewTrack { false }; // the render thread reads it
    std::atomic<bool> m_oneShotPreviewPending { false };
    IFeederRef m_oneShotPreviewFeeder;
    IEngineTrackBaseRef m_outputBus;
    bool m_disabledToOutputBus = false;
    std::vector<IEngineSendRef> m_sends;
    std::vector<IEngineInsertRef> m_inserts;
    double m_inputSampleRate = 0.0;
    int m_finishedOneShotSlot; // the render-thread slot of the one-shot notification
};

using CEngineTrackRef = rurize::CSharedObjectRef<CEngineTrack, IEngineTrackBase>;

} // namespace loop
