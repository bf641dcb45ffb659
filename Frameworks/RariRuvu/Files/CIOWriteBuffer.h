#pragma once
// loop::CIOWriteBuffer: a ring block holding bytes: a fixed area made at construction and the
// count of bytes it holds. Copying in never allocates. The checks throw before anything changes.

#include "CIOBuffer.h"

namespace loop
{

class CIOWriteBuffer : public CIOBuffer
{
public:
    // bufferSize bytes; below 1: CParamException "bufferSize must be positive (got %ld)".
    explicit CIOWriteBuffer(int bufferSize);
    ~CIOWriteBuffer() override;

    SInt32 getSize() const override { return m_bufferSize; }
    SInt32 getDataSize() const { return m_dataSize; }
    // Bytes held, 0 to the capacity; the bytes themselves stay.
    void setDataSize(SInt32 dataSize);

    // Copies size bytes to the start; the state is not changed. Size below 1, size above the
    // capacity, or a null source throw (CParamException, CNullPointerException "Error: data is null!").
    void setData(const void* data, int size);
    // Copies size bytes behind those held.
    void appendData(const void* data, int size);

    // The area; "Error: m_bufferData is null!" without one.
    UInt8* data();
    const UInt8* data() const;

protected:
    // The checks of setData.
    void checkData(const void* data, int size) const;

private:
    UInt8* m_bufferData;
    SInt32 m_bufferSize;
    SInt32 m_dataSize = 0;
};

} // namespace loop
