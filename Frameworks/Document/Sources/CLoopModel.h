#pragma once
// loop::CLoopModel: the core peer of a document model. Its sequences point at it (not retained)
// for the conversions between beats and seconds.

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"

namespace loop
{

class CLoopModel : public CObjectiveCWrappedObject
{
public:
    CLoopModel() noexcept;
    ~CLoopModel() noexcept(false) override;
};

using CLoopModelRef = rurize::CSharedObjectRef<CLoopModel>;

} // namespace loop
