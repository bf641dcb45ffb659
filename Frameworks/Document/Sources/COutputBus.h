#pragma once
// loop::COutputBus: the core peer of an output bus, a range of hardware output channels that
// audio tracks and send buses play into; and loop::COutputBusLink, the link such a row keeps to
// its bus. The link does not keep the bus alive, and never dangles: a bus that goes, or that
// leaves the model, clears every link that names it. Not thread-safe: main thread, or the
// model's lock.

#include "CRow.h"

#include <cstdint>
#include <vector>

namespace loop
{

class COutputBus;

class COutputBusLink
{
public:
    COutputBusLink() noexcept = default;
    ~COutputBusLink();
    COutputBusLink(const COutputBusLink&) = delete;
    COutputBusLink& operator=(const COutputBusLink&) = delete;

    // Null when unlinked, or once the bus went.
    COutputBus* outputBus() const noexcept { return m_bus; }
    // Null unlinks.
    void setOutputBus(COutputBus* bus);

private:
    friend class COutputBus;
    COutputBus* m_bus = nullptr;
};

class COutputBus : public CRow
{
public:
    // Name "" (buses read from archives).
    COutputBus();
    explicit COutputBus(const rurize::CStringRef& name);
    ~COutputBus() noexcept(false) override;

    // First hardware output channel; -1 with numberOfChannels -1: no hardware channels.
    std::int32_t baseChannel() const noexcept { return m_baseChannel; }
    void setBaseChannel(std::int32_t channel) noexcept { m_baseChannel = channel; }
    std::int32_t numberOfChannels() const noexcept { return m_numberOfChannels; }
    void setNumberOfChannels(std::int32_t count) noexcept { m_numberOfChannels = count; }
    // Hardware outputs exist for the bus.
    bool hasJacks() const noexcept { return m_hasJacks; }
    void setHasJacks(bool hasJacks) noexcept { m_hasJacks = hasJacks; }

    // Clears every link to this bus (the model calls it when the bus leaves it).
    void clearLinks() noexcept;
    std::uint32_t numberOfLinks() const noexcept { return std::uint32_t(m_links.size()); }

private:
    friend class COutputBusLink;

    std::int32_t m_baseChannel;
    std::int32_t m_numberOfChannels;
    bool m_hasJacks;
    std::vector<COutputBusLink*> m_links;
};

using COutputBusRef = rurize::CSharedObjectRef<COutputBus, CRow>;

} // namespace loop
