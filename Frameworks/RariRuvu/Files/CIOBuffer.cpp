/*
 * Defaults for a block that holds nothing; destruction stores kDestroyed.
 */
#include "CIOBuffer.h"

namespace loop
{

CIOBuffer::~CIOBuffer()
{
    setState(kDestroyed);
}

void CIOBuffer::clear() { }

SInt32 CIOBuffer::getSize() const
{
    return 0;
}

} // namespace loop
