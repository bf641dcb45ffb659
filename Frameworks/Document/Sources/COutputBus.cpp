/*
 * Keeps a link's bus pointer and the bus's list of links in step: setOutputBus moves a link from
 * one list to another, and clearLinks empties a list from the bus's side.
 */
#include "COutputBus.h"

#include <algorithm>

namespace loop
{

COutputBusLink::~COutputBusLink()
{
    setOutputBus(nullptr);
}

void COutputBusLink::setOutputBus(COutputBus* bus)
{
    if (bus == m_bus)
        return;
    if (m_bus)
        std::erase(m_bus->m_links, this);
    m_bus = bus;
    if (m_bus)
        m_bus->m_links.push_back(this);
}

COutputBus::COutputBus()
    : COutputBus(rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8)))
{
}

COutputBus::COutputBus(const rurize::CStringRef& name)
    : CRow(name, kMixerObjectOutputBus)
    , m_baseChannel(0)
    , m_numberOfChannels(2)
    , m_hasJacks(false)
{
}

COutputBus::~COutputBus() noexcept(false)
{
    clearLinks();
}

void COutputBus::clearLinks() noexcept
{
    // Resets the pointers directly, since setOutputBus would erase from m_links during this loop.
    for (COutputBusLink* link : m_links)
        link->m_bus = nullptr;
    m_links.clear();
}

} // namespace loop
