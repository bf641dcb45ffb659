#pragma once
// loop::CRow: the core peer of a row of the mixer (track, bus, group, master row).

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"

namespace loop
{

class CRow : public CObjectiveCWrappedObject
{
public:
    CRow() noexcept;
    ~CRow() noexcept(false) override;
};

using CRowRef = rurize::CSharedObjectRef<CRow>;

} // namespace loop
