#pragma once
// rurize::CHandle: owns one Memory Manager handle and disposes of it with the object.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/MacTypes.h>

namespace rurize
{

class CHandle;
using CHandleRef = CSharedObjectRef<CHandle>;

class CHandle : public CSharedObject
{
public:
    // A new handle of size bytes; "Error: m_handle is null!" when it cannot be made.
    explicit CHandle(Size size);
    ~CHandle() noexcept(false) override;

    Handle getHandle() const noexcept { return m_handle; } // still owned by this object
    Size getSize() const noexcept;
    // Gives the handle to the caller, who disposes of it; the object holds none afterwards.
    Handle detach() noexcept;

private:
    Handle m_handle;
};

} // namespace rurize
