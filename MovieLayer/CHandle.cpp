/*
 * Keeps one Memory Manager handle: construction allocates it or raises, and after detach the
 * object holds null, for which getSize answers 0.
 */
#include "CHandle.h"

#include "CException.h"

#include <CoreServices/MacMemory.h>

namespace rurize
{

CHandle::CHandle(Size size)
    : m_handle(NewHandle(size))
{
    if (!m_handle)
        raiseNullPointer("m_handle");
}

CHandle::~CHandle() noexcept(false)
{
    DisposeHandle(m_handle);
}

Size CHandle::getSize() const noexcept
{
    return m_handle ? GetHandleSize(m_handle) : 0;
}

Handle CHandle::detach() noexcept
{
    Handle h = m_handle;
    m_handle = nullptr;
    return h;
}

} // namespace rurize
