#pragma once
// rurize::CDummyStream: moves no bytes, only counts them: reads and writes answer the count
// asked for until m_size bytes have passed (m_size 0: without end).

#include "CInputOutputStream.h"

namespace rurize
{

class CDummyStream : public CInputOutputStream
{
public:
    CDummyStream(const CURLRef& url, SInt64 size);
    ~CDummyStream() noexcept(false) override;

    void setPosition(SInt64) override { }
    void setStreamSize(SInt64 size) override { m_size = size; }
    void closeStream() override { }
    SInt64 getStreamSize() override { return m_size; }
    bool isAtEnd() override { return m_size > 0 && m_position >= m_size; }
    int rewind() override
    {
        m_position = 0;
        return 0;
    }
    int read(const CBufferRef& buffer) override;
    int write(const CBufferRef& buffer, int byteCount) override;

private:
    int transfer(int count);

    SInt64 m_size;
    SInt64 m_position = 0;
};

} // namespace rurize
