#pragma once
// loop::CSendBus: the core peer of a send bus, which takes the sends of other rows' effect chains
// into an output bus. Not thread-safe: main thread, or the model's lock.

#include "COutputBus.h"

namespace loop
{

class CSendBus : public CRow
{
public:
    // Name "" (rows read from archives).
    CSendBus();
    explicit CSendBus(const rurize::CStringRef& name);
    ~CSendBus() noexcept(false) override;

    // The bus it plays into, not retained; null when none (or once the bus went).
    COutputBus* outputBus() const noexcept { return m_outputBus.outputBus(); }
    void setOutputBus(COutputBus* bus) { m_outputBus.setOutputBus(bus); }

private:
    COutputBusLink m_outputBus;
};

using CSendBusRef = rurize::CSharedObjectRef<CSendBus, CRow>;

} // namespace loop
