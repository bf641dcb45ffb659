#pragma once
// An AudioBufferList with a variable number of buffers, and optionally the sample memory its
// buffers point into (owned, freed with the list). A list without memory only points into
// another list's memory.

#include "CAStreamBasicDescription.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstddef>

class CABufferList
{
public:
    // One buffer per channel for a non-interleaved linear-PCM format, else one buffer carrying
    // every channel; each starts empty. label is borrowed, for diagnostics.
    static CABufferList* New(const char* label, const CAStreamBasicDescription& format);
    static void Delete(CABufferList* list);

    CABufferList(const CABufferList&) = delete;
    CABufferList& operator=(const CABufferList&) = delete;

    // Makes every buffer byteCount bytes long, zero-filled, keeping what the buffers held.
    void AllocateBuffers(UInt32 byteCount);
    // Takes the buffer records (not the samples) of another list.
    void SetFrom(const AudioBufferList* abl);
    void SetFrom(const CABufferList& other) { SetFrom(&other.GetBufferList()); }
    // Zero-fills each buffer from its byte size up to byteCount, which becomes its size.
    void PadWithZeroes(UInt32 byteCount);

    AudioBufferList& GetModifiableBufferList() { return mABL; }
    const AudioBufferList& GetBufferList() const { return mABL; }
    UInt32 GetNumBytes() const { return mABL.mBuffers[0].mDataByteSize; }
    const char* Label() const { return mName; }

private:
    CABufferList(const char* label, UInt32 numberBuffers, UInt32 channelsPerBuffer);
    ~CABufferList();

    const char* mName;
    Byte* mBufferMemory = nullptr;
    std::size_t mBufferCapacity = 0; // bytes of mBufferMemory
    AudioBufferList mABL; // must stay last: its buffer array runs on past the object
};
