#pragma once
// loop::CEngineSend: a send in a track's pre-level insert chain, whose send module feeds the
// return track of a send bus. Its fifteen parameters: 0 the send level, 1 to 3 and 5 to 13 the
// send's pan parameters, 4 the pre/post-fader switch, 14 the mute (countParameters says 14, so
// the mute stays out of generic lists). The values survive every rebuild of the track.
//
// Control threads create, attach, detach and destroy it under the owner's insert lock; the
// middleman thread fetches parameters, so the parameter cache is guarded by the send's own lock.

#include "IEngineSend.h"
#include "IEngineTrackBase.h"
#include "InsertLockOrder.h"

#include "CMutex.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

struct QZParameter;

namespace loop
{

class PrePostFaderSendSwitchParameter;
class SendPreFaderLevelParameter;
class SendPreFaderMuteParameter;

class CEngineSend : public IEngineSend
{
public:
    // Held while the module this insert's parameters are read from changes.
    rurize::CMutexRef parameterLock() const { return m_parameterLock; }
    std::uint64_t lockOrder() const { return m_lockOrder; }
    static constexpr int kLevel = 0;
    static constexpr int kPrePostSwitch = 4;
    static constexpr int kMute = 14;
    static constexpr std::uint32_t kParameterCount = 14;

    // owner is not retained; it calls ownerIsInvalid before it goes.
    CEngineSend(
        IEngineTrackBase* owner, QZTrack* track, const IEngineSendBusRef& destination, std::uint32_t index);
    ~CEngineSend() noexcept(false) override;

    // ---- IEngineInsert
    std::uint32_t countParameters() override { return kParameterCount; }
    IEngineParameterRef getParameter(int index) override;
    void ownerIsInvalid() override;
    AudioUnit getAudioUnit() override;
    void detachFromTrack() override;
    void attachToTrack(QZTrack* track, std::uint32_t index) override;
    double beatsToFrames(double beats) override;
    QZModule* getModule() override { return m_module; }
    QZModuleChain* getChain() override { return m_chain; }

    // ---- IEngineSend
    void setDestination(const IEngineSendBusRef& sendBus) override;
    void setMute(bool muted) override;
    void setMuteAtTime(bool muted, double beats) override;

    IEngineSendBusRef getDestination() const { return m_destination; }
    bool isDetached() const { return m_detached; }

private:
    IEngine* engine() const { return m_owner ? m_owner->getEngine() : nullptr; }
    void createModule(std::uint32_t index);
    IEngineParameterRef makeParameter(int index);
    void releaseParameters() noexcept;
    void releaseDependents() noexcept;

    IEngineTrackBase* m_owner;
    QZTrack* m_track;
    QZModuleChain* m_chain = nullptr;
    QZModule* m_module = nullptr;
    rurize::CMutexRef m_parameterLock;
    const std::uint64_t m_lockOrder = nextInsertLockOrder();
    std::map<int, IEngineParameterRef> m_parameters;
    IEngineSendBusRef m_destination;
    bool m_detached = false;
    IEngineParameterRef m_switch;
    IEngineParameterRef m_preFaderLevel;
    IEngineParameterRef m_preFaderMute;
    std::vector<std::pair<int, float>> m_savedValues; // index, value
};

using CEngineSendRef = rurize::CSharedObjectRef<CEngineSend, IEngineInsert>;

} // namespace loop
