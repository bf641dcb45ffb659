#pragma once
// loop::CAudioFileChunkBufferList: the chunks a parser carries for a rewrite, at most one per
// ID, in the order their IDs were first added, chosen by a filter. addChunk, count and chunkAt
// hold the list's mutex, so a writer may read while a parser fills; clear does not.

#include "CAudioFileChunkDataBuffer.h"
#include "CAudioFileChunkFilter.h"
#include "CRecursiveMutex.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/MacTypes.h>

#include <vector>

namespace loop
{

class CAudioFileChunkBufferList : public rurize::CSharedObject
{
public:
    explicit CAudioFileChunkBufferList(const CAudioFileChunkFilterRef& filter);
    ~CAudioFileChunkBufferList() noexcept(false) override;

    bool shouldPreserveChunk(UInt32 chunkID) const;
    bool acceptsFileType(UInt32 fileType) const;

    // Copies the chunk when the filter keeps it and it is not empty; a chunk with an ID already
    // held replaces that entry in its place.
    void addChunk(UInt32 chunkID, const void* bytes, UInt32 byteCount);
    UInt32 count() const;
    // An empty reference when index is not below count.
    CAudioFileChunkDataBufferRef chunkAt(UInt32 index) const;
    void clear();

private:
    CAudioFileChunkFilterRef m_filter;
    rurize::CRecursiveMutexRef m_mutex;
    std::vector<CAudioFileChunkDataBufferRef> m_entries;
};

using CAudioFileChunkBufferListRef = rurize::CSharedObjectRef<CAudioFileChunkBufferList>;

// Prints the chunk's ID and size, and for 1 to 511 bytes a hex and character dump, to stdout.
void dumpAudioFileChunk(UInt32 chunkID, const void* bytes, UInt32 byteCount);

} // namespace loop
