/*
 * Starts new and copied objects alike without a peer, because the original's front object does not
 * wrap the copy.
 */
#include "CObjectiveCWrappedObject.h"

namespace loop
{

CObjectiveCWrappedObject::CObjectiveCWrappedObject() noexcept
    : m_objectiveCObject(nullptr)
{
}

CObjectiveCWrappedObject::CObjectiveCWrappedObject(const CObjectiveCWrappedObject& other) noexcept
    : rurize::CSharedObject(other)
    , m_objectiveCObject(nullptr)
{
}

CObjectiveCWrappedObject::~CObjectiveCWrappedObject() noexcept(false) = default;

} // namespace loop
