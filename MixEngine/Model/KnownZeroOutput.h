#pragma once
// An output that renders silence slice after slice clears its own sample memory once; after that
// the memory is known to hold zeros for as long as the list points at the same buffers and the
// unit wrote nothing else there. Memory only grows, and grown or new memory starts as a copy or
// as zeros, so the pointers and sizes are enough to know it. Units after this one may work on the
// same memory in place, which over a silent slice leaves zeros: the unit forgets after any slice
// with sound. Render thread only.

#include "AUElement.h"

#include <cstring>

class KnownZeroOutput
{
public:
    // Clears every buffer of the prepared list unless it is known zero already.
    void Clear(AUElementBuffer& buffer)
    {
        const UInt32 count = buffer.GetBufferList().mNumberBuffers;
        for (UInt32 b = 0; b < count; ++b)
            ClearBuffer(buffer, b);
    }
    // Clears buffer b of the prepared list unless it is known zero already.
    void ClearBuffer(AUElementBuffer& buffer, UInt32 b)
    {
        AudioBuffer& target = buffer.GetBufferList().mBuffers[b];
        // Memory a caller or host lent may be written behind the unit's back: cleared every time.
        const bool own = b < kMaxBuffers && buffer.GetState() == AUElementBuffer::kPreparedOwn
            && !buffer.IsExternal() && target.mData != nullptr;
        if (own && target.mData == mData[b] && target.mDataByteSize <= mBytes[b])
            return;
        if (target.mDataByteSize != 0)
            std::memset(target.mData, 0, target.mDataByteSize);
        if (b < kMaxBuffers) {
            mData[b] = own ? target.mData : nullptr;
            mBytes[b] = own ? target.mDataByteSize : 0;
        }
    }
    // After a render that may have written anything but zeros into the unit's own memory.
    void Forget()
    {
        for (const void*& data : mData)
            data = nullptr;
    }

private:
    static constexpr UInt32 kMaxBuffers = 8;
    const void* mData[kMaxBuffers] {};
    UInt32 mBytes[kMaxBuffers] {};
};
