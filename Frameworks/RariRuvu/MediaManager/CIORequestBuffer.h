#pragma once
// loop::CIORequestBuffer: a block of the request thread's ring: a media source whose file data
// is to be asked for, and two values stored with it that the thread does not read.

#include "CIOBuffer.h"
#include "IMediaSource.h"

namespace loop
{

class CIORequestBuffer : public CIOBuffer
{
public:
    CIORequestBuffer() = default;
    ~CIORequestBuffer() override;

    // Releases the source.
    void clear() override;

    // Keeps a reference to the source.
    void setRequest(const IMediaSourceRef& source, SInt32 value1, SInt32 value2);
    IMediaSourceRef source() const { return m_source; }
    SInt32 value1() const { return m_value1; }
    SInt32 value2() const { return m_value2; }

private:
    IMediaSourceRef m_source;
    SInt32 m_value1 = -1;
    SInt32 m_value2 = -1;
};

} // namespace loop
