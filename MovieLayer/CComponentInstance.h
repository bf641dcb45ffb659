#pragma once
// rurize::CComponentInstance: holds one open component instance and closes it with the object.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <AudioUnit/Components.h>

namespace rurize
{

class CComponentInstance;
using CComponentInstanceRef = CSharedObjectRef<CComponentInstance>;

class CComponentInstance : public CSharedObject
{
public:
    // Opens the component; "Error: m_ci is null!" when it cannot be opened.
    explicit CComponentInstance(Component component);
    // Opens the default component of the type and subtype; the same error when there is none.
    CComponentInstance(OSType componentType, OSType componentSubType);
    ~CComponentInstance() noexcept(false) override;

    ComponentInstance get() const noexcept { return m_ci; }

    ComponentInstance m_ci = nullptr;
};

} // namespace rurize
