#pragma once
// loop::CEngineEffect: one Audio Unit effect in the pre-level insert chain of a strip's mix-engine
// track. The insert outlives its module: detachFromTrack saves the unit's whole state (class info
// and bypass) and destroys the module, attachToTrack re-creates it and restores that state, so a
// strip rebuilt for a new channel count, routing or sample rate keeps its effects as they were.
//
// Control threads create, attach, detach and destroy it under the owner's insert lock; the
// middleman thread fetches parameters, so the parameter cache and the module it reads are guarded
// by the effect's own lock. The render thread only calls the host callbacks.

#include "IEngineEffect.h"
#include "IEngineTrackBase.h"
#include "InsertLockOrder.h"

#include "CMutex.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <map>

struct QZParameter;

namespace loop
{

class CEngine;
class CEngineParameter;

class CEngineEffect : public IEngineEffect
{
public:
    // Held while the module this insert's parameters are read from changes.
    rurize::CMutexRef parameterLock() const { return m_parameterLock; }
    std::uint64_t lockOrder() const { return m_lockOrder; }
    // Converter kinds of the engine parameters the effect makes.
    enum ConverterKind { kNoConverter = 0, kGainConverter = 1, kPanConverter = 2 };
    static constexpr OSType kOwnManufacturer = 'gnt~';
    static constexpr OSType kNeverResetManufacturer = 'ksWV';
    static constexpr OSType kPrivateManufacturer = 'KVRO';
    static constexpr double kMaxTailSeconds = 30.0;

    // Makes the module and, with a track, puts it into the track's pre-level chain at index.
    // owner is not retained; it calls ownerIsInvalid before it goes.
    CEngineEffect(IEngineTrackBase* owner, QZTrack* track, const ComponentDescription* description,
        std::uint32_t index);
    // A module placed nowhere.
    explicit CEngineEffect(const ComponentDescription* description);
    ~CEngineEffect() noexcept(false) override;

    // ---- IEngineInsert
    std::uint32_t countParameters() override;
    IEngineParameterRef getParameter(int index) override;
    void ownerIsInvalid() override;
    AudioUnit getAudioUnit() override;
    OSStatus addParameterListener(AUParameterListenerRef listener, void* refcon) override;
    OSStatus removeParameterListener() override;
    void detachFromTrack() override;
    void attachToTrack(QZTrack* track, std::uint32_t index) override;
    void saveState() override;
    void restoreState() override;
    double beatsToFrames(double beats) override;
    QZModule* getModule() override { return m_module; }
    QZModuleChain* getChain() override { return m_chain; }

    // ---- IEngineEffect
    void setBypass(bool bypass) override { setBypassAtTime(bypass, 0.0); }
    void setBypassAtTime(bool bypass, double beats) override;
    bool getBypass() override;
    void resetPrivateProperty() override;
    void reset() override;
    double getTailTime(bool flag) override;
    OSStatus setAudioUnitProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    void setOfflineRender(bool offline) override;
    float getConvertedParameterValue(int index) override;
    float convertParameterValue(int index, float value) override;
    float convertODRA2ParameterValue(int index, float value) override;
    double getLatency() override;

    const ComponentDescription& getDescription() const { return m_description; }
    bool isDetached() const { return m_detached; }

protected:
    IEngineTrackBase* getOwner() const { return m_owner; }
    // The engine of the owner; null without one.
    virtual IEngine* engine() const;
    virtual CEngineParameter* newParameter(QZParameter* parameter, int converterKind);
    // Creates the module from the stored description; with a chain, adds it there at index.
    void createModule(std::uint32_t index, bool withChain);
    // The stored description's manufacturer, with a live unit.
    bool isPrivateUnit();
    float passThroughPrivateProperty(AudioUnitPropertyID id, AudioUnitElement element, float value);
    void releaseParameters() noexcept;
    void releaseSavedState() noexcept;
    void clearHostCallbacks() noexcept;

    IEngineTrackBase* m_owner;
    QZTrack* m_track;
    QZModuleChain* m_chain = nullptr;
    QZModule* m_module = nullptr;
    // Guards m_parameters and the module they are read from (recursive).
    rurize::CMutexRef m_parameterLock;
    const std::uint64_t m_lockOrder = nextInsertLockOrder();
    std::map<int, IEngineParameterRef> m_parameters;
    AUParameterListenerRef m_listener = nullptr;
    void* m_listenerRefcon = nullptr;
    ComponentDescription m_description {};
    CFPropertyListRef m_savedClassInfo = nullptr;
    bool m_savedBypass = false;
    bool m_detached = false;
    bool m_offlineRender = false;
};

using CEngineEffectRef = rurize::CSharedObjectRef<CEngineEffect, IEngineInsert>;

} // namespace loop
