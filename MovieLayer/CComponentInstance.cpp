/*
 * Opens a component instance on construction, raising an error instead of keeping a null one, and
 * closes it on destruction.
 */
#include "CComponentInstance.h"

#include "CException.h"

namespace rurize
{

CComponentInstance::CComponentInstance(Component component)
    : m_ci(OpenComponent(component))
{
    if (!m_ci)
        raiseNullPointer("m_ci");
}

CComponentInstance::CComponentInstance(OSType componentType, OSType componentSubType)
    : m_ci(OpenDefaultComponent(componentType, componentSubType))
{
    if (!m_ci)
        raiseNullPointer("m_ci");
}

CComponentInstance::~CComponentInstance() noexcept(false)
{
    // m_ci is public, so it may have been cleared since construction.
    if (m_ci)
        CloseComponent(m_ci);
}

} // namespace rurize
