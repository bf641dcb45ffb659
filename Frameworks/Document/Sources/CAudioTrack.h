#pragma once
// loop::CAudioTrack: the core peer of an audio track, which plays the sections of its row instances
// into an output bus. Not thread-safe: main thread, or the model's lock.

#include "COutputBus.h"

namespace loop
{

class CAudioTrack : public CRow
{
public:
    // Name "" (rows read from archives).
    CAudioTrack();
    explicit CAudioTrack(const rurize::CStringRef& name);
    ~CAudioTrack() noexcept(false) override;

    // The bus it plays into, not retained; null when none (or once the bus went).
    COutputBus* outputBus() const noexcept { return m_outputBus.outputBus(); }
    void setOutputBus(COutputBus* bus) { m_outputBus.setOutputBus(bus); }

private:
    COutputBusLink m_outputBus;
};

using CAudioTrackRef = rurize::CSharedObjectRef<CAudioTrack, CRow>;

} // namespace loop
