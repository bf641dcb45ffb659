#pragma once
// An output that renders silence slice after slice clears its own sample memory once; after that
// the memory is known to hold zeros for as long as the list points at the same buffers and the
// unit wrote nothing else there. Memory only grows, and grown or new memory starts as a copy or
// as zeros, so the pointers and sizes are enough to know it. Render thread only.

#include "AUElement.h"

#include <cstring>

class KnownZeroOutput
{
public:
    // Clears the prepared list of buffer unless it is known zero already.
    void Clear(AUElementBuffer& buffer)
    {
        AudioBufferList& list = buffer.GetBufferList();
        // Memory a caller or host lent may be written behind the unit's back: cleared every time.
        const bool own = buffer.GetState() == AUElementBuffer::kPreparedOwn && !buffer.IsExternal()
            && list.mNumberBuffers <= kMaxBuffers;
        bool known = own && list.mNumberBuffers == mCount;
        for (UInt32 b = 0; known && b < list.mNumberBuffers; ++b)
            known = list.mBuffers[b].mData == mData[b] && list.mBuffers[b].mDataByteSize <= mBytes[b];
        if (known)
            return;
        mCount = 0;
        for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
            std::memset(list.mBuffers[b].mData, 0, list.mBuffers[b].mDataByteSize);
            if (own) {
                mData[b] = list.mBuffers[b].mData;
                mBytes[b] = list.mBuffers[b].mDataByteSize;
            }
        }
        if (own)
            mCount = list.mNumberBuffers;
    }
    // After a render that may have written anything but zeros into the unit's own memory.
    void Forget() { mCount = 0; }

private:
    static constexpr UInt32 kMaxBuffers = 8;
    const void* mData[kMaxBuffers] {};
    UInt32 mBytes[kMaxBuffers] {};
    UInt32 mCount = 0;
};
