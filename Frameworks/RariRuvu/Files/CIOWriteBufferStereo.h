#pragma once
// loop::CIOWriteBufferStereo: a write block with a second byte area of the same capacity and its
// own count, for two streams posted together.

#include "CIOWriteBuffer.h"

namespace loop
{

class CIOWriteBufferStereo : public CIOWriteBuffer
{
public:
    // Both areas bufferSize bytes, checked as by CIOWriteBuffer.
    explicit CIOWriteBufferStereo(int bufferSize);
    ~CIOWriteBufferStereo() override;

    // Both areas at once, each checked as by setData ("second size ...", "Error: data2 is null!"
    // for the second) before either is written.
    void setData(const void* data, int size, const void* data2, int size2);
    using CIOWriteBuffer::setData;

    SInt32 getDataSize2() const { return m_dataSize2; }
    // The second area; "Error: m_bufferData2 is null!" without one.
    UInt8* data2();

private:
    UInt8* m_bufferData2;
    SInt32 m_bufferSize2;
    SInt32 m_dataSize2 = 0;
};

} // namespace loop
