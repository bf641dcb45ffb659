#include "CSharedObject.h"

#include "CException.h"
#include "CSharedObjectRef.h"

#include <cinttypes>

namespace rurize
{

CSharedObject::~CSharedObject() noexcept(false)
{
    // A volatile store, so the cleared tag survives the end of the object's lifetime and a stale
    // pointer to a dead object can be recognised.
    *static_cast<volatile std::uint32_t*>(&m_tag) = 0;
    if (m_refCount.load(std::memory_order_seq_cst) >= 1) {
        CException exception(1);
        exception.appendMessage("DELETING OBJECT THAT IS REFERENCED (this = %" PRIxPTR ")",
            reinterpret_cast<std::uintptr_t>(this));
        exception.raise();
    }
}

void CSharedObject::throwReleasedTooManyTimes()
{
    CException exception(1);
    exception.appendMessage("REFERENCE WAS SOMEHOW RELEASED TOO MANY TIMES");
    exception.raise();
}

void CSharedObjectRefBase::throwNullReference()
{
    CException exception(1);
    exception.appendMessage("INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    exception.raise();
}

void CSharedObjectRefBase::throwNullObject()
{
    CNullPointerException("Error: this is null!").raise();
}

} // namespace rurize
