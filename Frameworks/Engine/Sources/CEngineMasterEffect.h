#pragma once
// loop::CEngineMasterEffect: an effect on the engine mixer's own pre-level chain (the master
// row). It has no owning strip and no host callbacks; the engine detaches it around every change
// of the mix format and re-creates it at its list index with attachToEngine.

#include "CEngineEffect.h"

namespace loop
{

class CEngine;

class CEngineMasterEffect : public CEngineEffect
{
public:
    // Puts the module at index of the engine mixer's pre-level chain.
    CEngineMasterEffect(CEngine* engine, const ComponentDescription* description, std::uint32_t index);
    ~CEngineMasterEffect() noexcept(false) override;

    // The engine is going: the effect no longer reaches it.
    void ownerIsInvalid() override;
    void attachToEngine(IEngine* engine, std::uint32_t index) override;

    bool canPerformChannelBypass() const { return false; }
    void setChannelBypassBitmap(std::uint32_t bitmap) { m_channelBypassBitmap = bitmap; }
    std::uint32_t channelBypassBitmap() const { return m_channelBypassBitmap; }

protected:
    IEngine* engine() const override;

private:
    CEngine* m_engine;
    std::uint32_t m_channelBypassBitmap = 0;
};

} // namespace loop
