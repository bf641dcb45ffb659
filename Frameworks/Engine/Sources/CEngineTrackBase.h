#pragma once
// loop::CEngineTrackBase: what every mixer strip of the playback engine shares over its one
// mix-engine track: the effect list mirroring the track's pre-level insert chain, enabling,
// muting and locking, peak metering on the pan module, the panner mode and the chain marks, and
// the cache of the sixteen engine parameters. The engine track and the buses build on it.
//
// Control threads (main, middleman) call everything; the render thread only
// resetEffectsOnRenderThread. Chain edits run between the engine's suspendTransport and
// resumeTransport, and resume on every exit.

#include "IEngine.h"
#include "IEngineEffect.h"
#include "IEngineRecorder.h"
#include "IEngineTrackBase.h"

#include "CMutex.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct QZModuleChain;
struct QZParameter;

namespace loop
{

class CEngineTrackBase : public virtual IEngineTrackBase
{
public:
    static constexpr std::uint32_t kNoPannerMode = '    ';
    static constexpr std::uint32_t kNumParameters = 16;
    // The panner unit's mode property.
    static constexpr std::uint32_t kPannerModeProperty = 64025;
    // The panner property value that shows a strip's panner mode (stereo pairs as the front pair).
    static UInt32 pannerPropertyValue(std::uint32_t mode);

    // engine may be null (no mixer then).
    CEngineTrackBase(IEngine* engine, std::uint32_t numChannels);
    ~CEngineTrackBase() noexcept(false) override;

    void trackIsInvalid() override { }
    std::uint32_t getNumChannels() override { return m_numChannels; }
    void setNumChannels(std::uint32_t /*channels*/) override { }
    void enable(bool immediate, double frame) override;
    void disable(double frame) override;
    bool isAudibleAt(double beats) override;
    bool isEnabled() override { return m_enabled; }
    double getDisableTime() override;
    void lockEnabled(bool locked) override;
    void setMeteringEnabled(bool on) override;
    void getMeterLevels(std::uint32_t* count, float* levels) override;
    IEngine* getEngine() override { return m_engine; }
    std::uint32_t getNumParameters() override { return kNumParameters; }
    IEngineParameterRef getParameterRef(std::uint32_t kind) override;
    IEngineParameterRef getParameter(std::uint32_t kind) override;
    void setPannerUIMode(std::uint32_t mode) override;
    std::uint32_t getPannerUIMode() override { return m_pannerUIMode; }
    void updateInsertChainFlags() override;
    void setOfflineRender(bool offline) override;
    void setMute(float value, double time) override;
    void setBypass(bool bypass, double beats) override;
    bool isBypassed() override;
    std::uint32_t getNumEffects() override;
    IEngineInsertRef getEffect(std::uint32_t index) override;
    IEngineInsertRef newEffectAtChainStart(const ComponentDescription* description) override;
    IEngineInsertRef newEffectAtChainEnd(const ComponentDescription* description) override;
    IEngineInsertRef newEffectAtIndex(const ComponentDescription* description, std::uint32_t index) override;
    std::vector<IEngineInsertRef>* getEffects() override { return &m_effects; }
    void deleteEffect(IEngineInsertRef insert) override;
    void moveEffectToIndex(IEngineInsertRef insert, std::uint32_t index) override;
    void resetEffects() override;
    void setSurroundFlags(bool surround, bool isExplicit) override;
    bool isSurround() override { return m_surround; }
    std::uint32_t getNumInserts() override { return getNumEffects(); }
    IEngineInsertRef getInsert(std::uint32_t index) override { return getEffect(index); }
    IEngineInsertRef newEffectAtInsertIndex(
        const ComponentDescription* description, std::uint32_t index) override
    {
        return newEffectAtIndex(description, index);
    }
    void moveInsertToInsertIndex(IEngineInsertRef insert, std::uint32_t index) override;
    double getTailTime(bool flag) override;
    void updateTailTime(bool flag) override;
    void checkEffectChainIntegrity() override;
    void detachInserts() override;
    void attachInserts() override;
    // Made on the first request; later requests answer it and ignore their arguments.
    IEngineRecorderRef getRecorder(
        EngineRecorderCallback callback, void* refcon, const AudioStreamBasicDescription* format) override;
    void forgetRecorder(IEngineRecorderRef recorder) override;

    // Render thread (the loop notice): never waits; with the insert lock busy this cycle's reset
    // is skipped.
    void resetEffectsOnRenderThread() noexcept;

    // The insert as an effect; null for a send or an empty reference.
    static IEngineEffect* effectOf(const IEngineInsertRef& insert)
    {
        return dynamic_cast<IEngineEffect*>(insert.get());
    }
    // Sets a track's mute or solo now: they run the mixer's rules over every track, so the mix
    // engine takes them only as values set on a control thread, never as events posted for the
    // render thread.
    static void setTrackSwitchValue(QZParameter* parameter, float value);

    // What a strip's mix-engine track holds that the strip keeps when it is given a new track (as
    // a device change gives every strip on a rebuilt bus): the values as the mix engine stores
    // them. A value that could not be read is not kept.
    struct TrackSettings {
        std::optional<Float32> level, mute, solo;
        std::optional<bool> bypassed;
        std::vector<Float32> pan; // the pan module's parameters in order
    };
    // Read from the current track; nothing without one.
    TrackSettings readTrackSettings();
    // Given to the current track; the pan values only with withPan (their meaning follows the
    // channel layout) and only to a pan module with as many parameters.
    void applyTrackSettings(const TrackSettings& settings, bool withPan);

    QZTrack* getQZTrack() const { return m_track; }
    QZMixer* getQZMixer() const { return m_mixer; }
    bool isMuted() const { return m_muted; }
    bool isAutoDisabled() const { return m_autoDisabled; }
    void setAutoDisabled(bool disabled) { m_autoDisabled = disabled; }

protected:
    // Makes the effect of a chain edit at that position of the pre-level chain; the effect puts
    // its module into the chain.
    virtual IEngineEffectRef makeEffect(const ComponentDescription* description, std::uint32_t position);
    QZModuleChain* preLevelChain();
    // Checks a meter request; true when it was answered at the floor (metering off).
    bool meterLevelsAtFloor(std::uint32_t* count, float* levels) const;
    void saveEffectStates();
    void restoreEffectStates();
    // Tells every effect that the strip is going and empties the list.
    void dropEffects() noexcept;
    void dropParameters() noexcept;
    // Sets the chain's stereo-panner mark by the panner mode; ruleB also asks for at most five
    // channels.
    bool stereoPannerMark(bool ruleB) const;
    // Marks the track's pre-level insert chain for the track's surround state and panner mode.
    void markInsertChain() const;
    // Before the mix-engine track goes: the recorder's modules leave its chain, and the strip
    // drops the recorder.
    void releaseRecorder() noexcept;
    // Before the mix-engine track goes (made again, or unplugged until replugged): keeps what it
    // holds, drops the parameters over it (the mix engine pools it for the next strip of its
    // features) and switches the meter off. What an earlier track held and no track was given
    // yet stays kept: a track made since holds only its defaults.
    void keepTrackSettings();
    // Once the new track is in place with its defaults: gives it what was kept (the pan values
    // and a panner mode chosen on the strip only at the old width and place) and switches the
    // meter back on when it was on.
    void restoreTrackSettings();
    // What was kept is not for the next track.
    void forgetKeptTrackSettings() { m_keptTrack.reset(); }
    // Where the strip's channels go beyond their count (an output bus's first channel).
    virtual std::uint32_t stripPlace() const { return 0; }
    // The panner mode the strip's own rules gave its track; another mode was chosen on the strip.
    virtual std::uint32_t assignedPannerMode() const { return m_pannerUIMode; }
    // Panners exist for 1, 2 and 6 output channels only.
    static bool isPannable(std::uint32_t channels) { return channels == 1 || channels == 2 || channels == 6; }
    // Clears the pan stage (0x10 of a track's or return track's features) when the target
    // mixer's output has no panner, which the mix engine would refuse.
    static UInt32 mixChecked(UInt32 features, QZMixer* mixer);

    IEngine* m_engine;
    QZMixer* m_mixer = nullptr;
    QZTrack* m_track = nullptr;
    QZModule* m_meteredPanModule = nullptr;
    std::uint32_t m_numChannels;
    bool m_enableLocked = false;
    bool m_meteringEnabled = false;
    bool m_enabled = true;
    bool m_muted = false;
    bool m_autoDisabled = false;
    double m_disableFrame = 0.0;
    rurize::CMutexRef m_parameterLock;
    std::map<std::uint32_t, IEngineParameterRef> m_parameters;
    std::vector<IEngineInsertRef> m_effects;
    rurize::CMutexRef m_insertLock; // a CRecursiveMutex
    rurize::CMutexRef m_enableLock;
    double m_tailTime = 0.0;
    std::uint32_t m_pannerUIMode = kNoPannerMode;
    bool m_surround = false;
    bool m_surroundExplicit = false;
    IEngineRecorderRef m_recorder;

private:
    // What the mix-engine track held while it is made again: its settings, its width and place,
    // a panner mode chosen on it (kNoPannerMode for none), whether its meter was on, and the
    // user's own mute where a solo elsewhere holds the track muted.
    struct KeptTrack {
        TrackSettings settings;
        std::uint32_t numChannels, place, chosenPannerMode;
        bool metering;
        std::optional<float> ownMuteBeneathSolo;
    };

    IEngineInsertRef insertEffect(
        const ComponentDescription* description, std::uint32_t index, bool updateTail);

    std::optional<KeptTrack> m_keptTrack;
};

using CEngineTrackBaseRef = rurize::CSharedObjectRef<CEngineTrackBase, IEngineTrackBase>;

} // namespace loop
