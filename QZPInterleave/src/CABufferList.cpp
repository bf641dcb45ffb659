/*
 * Builds buffer lists whose record array extends past the object, and manages the sample memory
 * behind them. New and Delete pair malloc with placement new and an explicit destructor call.
 * AllocateBuffers gives a list its own memory, SetFrom points it at another list's samples, and
 * PadWithZeroes extends short buffers with silence.
 */
#include "CABufferList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// The list object with its buffer array running on past mABL's one declared buffer.
std::size_t bytesForList(UInt32 numberBuffers)
{
    // One record already lies inside the object, so 1 buffer needs no extra room and 4 need room
    // for 3 more.
    const std::size_t extra = numberBuffers > 1 ? numberBuffers - 1 : 0;
    return sizeof(CABufferList) + extra * sizeof(AudioBuffer);
}
} // namespace

CABufferList::CABufferList(const char* label, UInt32 numberBuffers, UInt32 channelsPerBuffer)
    : mName(label)
{
    mABL.mNumberBuffers = numberBuffers;
    for (UInt32 i = 0; i < numberBuffers; ++i)
        mABL.mBuffers[i] = AudioBuffer { channelsPerBuffer, 0, nullptr };
}

CABufferList::~CABufferList()
{
    std::free(mBufferMemory);
}

CABufferList* CABufferList::New(const char* label, const CAStreamBasicDescription& format)
{
    const UInt32 numberBuffers = std::max<UInt32>(format.NumberChannelStreams(), 1);
    void* block = std::malloc(bytesForList(numberBuffers));
    if (!block)
        throw std::bad_alloc();
    return new (block) CABufferList(label, numberBuffers, format.NumberInterleavedChannels());
}

void CABufferList::Delete(CABufferList* list)
{
    if (!list)
        return;
    list->~CABufferList();
    std::free(list);
}

void CABufferList::AllocateBuffers(UInt32 byteCount)
{
    if (byteCount <= mABL.mBuffers[0].mDataByteSize && mBufferMemory)
        return;
    const UInt32 buffers = mABL.mNumberBuffers;
    std::size_t perBuffer = byteCount;
    // With several buffers, 100 bytes become 112 and 112 become 144; the rounded figure is also
    // recorded as each buffer's size.
    if (buffers > 1)
        perBuffer = ((perBuffer + 16) & ~std::size_t(15)) | 0x10; // keeps channels off one cache set
    auto* memory = static_cast<Byte*>(std::calloc(perBuffer * buffers, 1));
    if (!memory)
        throw std::bad_alloc();
    for (UInt32 i = 0; i < buffers; ++i) {
        AudioBuffer& buffer = mABL.mBuffers[i];
        Byte* slice = memory + i * perBuffer;
        if (buffer.mData && buffer.mDataByteSize > 0)
            std::memcpy(slice, buffer.mData, std::min<std::size_t>(buffer.mDataByteSize, perBuffer));
        buffer.mData = slice;
        buffer.mDataByteSize = static_cast<UInt32>(perBuffer);
    }
    // Freed only now, because the copies above may read from the old block.
    std::free(mBufferMemory);
    mBufferMemory = memory;
    mBufferCapacity = perBuffer * buffers;
}

void CABufferList::SetFrom(const AudioBufferList* abl)
{
    // Never more records than this list has room for.
    const UInt32 count = std::min(abl->mNumberBuffers, mABL.mNumberBuffers);
    for (UInt32 i = 0; i < count; ++i)
        mABL.mBuffers[i] = abl->mBuffers[i];
    // The count can shrink here and does not grow back: a later SetFrom is capped at the smaller
    // number.
    mABL.mNumberBuffers = count;
}

void CABufferList::PadWithZeroes(UInt32 byteCount)
{
    if (mABL.mBuffers[0].mDataByteSize > byteCount)
        return;
    for (UInt32 i = 0; i < mABL.mNumberBuffers; ++i) {
        AudioBuffer& buffer = mABL.mBuffers[i];
        // The caller must ensure that each buffer's memory holds byteCount bytes, since a record
        // carries only its current size.
        if (buffer.mData && buffer.mDataByteSize < byteCount)
            std::memset(
                static_cast<Byte*>(buffer.mData) + buffer.mDataByteSize, 0, byteCount - buffer.mDataByteSize);
        buffer.mDataByteSize = byteCount;
    }
}
