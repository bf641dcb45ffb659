/*
 * Adds a second byte area to a write block, so that one call fills both areas or neither. The
 * four-argument setData checks both inputs first, then copies the first through the base class and
 * the second itself.
 */
#include "CIOWriteBufferStereo.h"

#include "CException.h"

#include <cstdlib>
#include <cstring>

namespace loop
{

// The base constructor runs first and refuses a size below 1, so calloc never sees a negative size
// turned into a huge one.
CIOWriteBufferStereo::CIOWriteBufferStereo(int bufferSize)
    : CIOWriteBuffer(bufferSize)
    , m_bufferData2(static_cast<UInt8*>(std::calloc(std::size_t(bufferSize), 1)))
    , m_bufferSize2(bufferSize)
{
    if (!m_bufferData2)
        rurize::raiseNullPointer("m_bufferData2");
    std::memset(m_bufferData2, 0, std::size_t(bufferSize));
}

CIOWriteBufferStereo::~CIOWriteBufferStereo()
{
    std::free(m_bufferData2);
}

void CIOWriteBufferStereo::setData(const void* data, int size, const void* data2, int size2)
{
    // A second size of 0 throws below while the first area still has its old bytes.
    checkData(data, size);
    if (size2 < 1)
        rurize::CParamException("second size must be positive (got %ld)", long(size2)).raise();
    if (size2 > m_bufferSize2)
        rurize::CParamException(
            "second size must not be greater than buffer size (got %ld, buffer is %ld bytes big)",
            long(size2), long(m_bufferSize2))
            .raise();
    if (!data2)
        rurize::raiseNullPointer("data2");
    setData(data, size);
    std::memcpy(this->data2(), data2, std::size_t(size2));
    m_dataSize2 = size2;
}

UInt8* CIOWriteBufferStereo::data2()
{
    if (!m_bufferData2)
        rurize::raiseNullPointer("m_bufferData2");
    return m_bufferData2;
}

} // namespace loop
