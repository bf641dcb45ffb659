#pragma once
// Components the toolbox registers together, all or none: a registration that fails part way (an
// allocation that fails) takes back what it had registered when the group goes, so that the next
// attempt starts clean instead of registering some twice.

#include <AudioUnit/Components.h>

#include <vector>

namespace quicktime
{

class ComponentGroup
{
public:
    ComponentGroup() = default;
    ComponentGroup(const ComponentGroup&) = delete;
    ComponentGroup& operator=(const ComponentGroup&) = delete;
    ~ComponentGroup()
    {
        if (!m_kept)
            for (Component c : m_registered)
                UnregisterComponent(c);
    }

    // RegisterComponentWithNames, remembered; throws std::bad_alloc with nothing left registered.
    Component add(const ComponentDescription& description, ComponentRoutineUPP entry, const char* name,
        const char* info)
    {
        Component c = RegisterComponentWithNames(&description, entry, name, info);
        if (!c)
            return nullptr;
        try {
            m_registered.push_back(c);
        } catch (...) {
            UnregisterComponent(c);
            throw;
        }
        return c;
    }

    // Everything was registered: the components stay.
    void keep() { m_kept = true; }

private:
    std::vector<Component> m_registered;
    bool m_kept = false;
};

} // namespace quicktime
