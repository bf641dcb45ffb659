/*
 * Holds one request's media source: setRequest takes a reference and clear drops it, leaving the
 * two values unchanged.
 */
#include "CIORequestBuffer.h"

namespace loop
{

CIORequestBuffer::~CIORequestBuffer() = default;

void CIORequestBuffer::clear()
{
    m_source.reset();
}

void CIORequestBuffer::setRequest(const IMediaSourceRef& source, SInt32 value1, SInt32 value2)
{
    m_source = source;
    m_value1 = value1;
    m_value2 = value2;
}

} // namespace loop
