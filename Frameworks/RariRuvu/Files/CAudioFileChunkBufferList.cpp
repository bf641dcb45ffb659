/*
 * Gathers the chunks that a filter wants carried over and hands them out by index. Each accepted
 * chunk is copied into an entry of its own, and entries are passed around as shared references. A
 * separate function prints a chunk to stdout.
 */
#include "CAudioFileChunkBufferList.h"

#include "CException.h"

#include <cstdio>

namespace loop
{

CAudioFileChunkBufferList::CAudioFileChunkBufferList(const CAudioFileChunkFilterRef& filter)
    : m_filter(filter)
    , m_mutex(new rurize::CRecursiveMutex)
{
    if (m_filter.isNull())
        rurize::raiseNullPointer("filter");
}

CAudioFileChunkBufferList::~CAudioFileChunkBufferList() noexcept(false)
{
    m_entries.clear();
    m_mutex.reset();
    m_filter.reset();
}

bool CAudioFileChunkBufferList::shouldPreserveChunk(UInt32 chunkID) const
{
    return m_filter->shouldPreserveChunk(chunkID);
}

bool CAudioFileChunkBufferList::acceptsFileType(UInt32 fileType) const
{
    return m_filter->acceptsFileType(fileType);
}

void CAudioFileChunkBufferList::addChunk(UInt32 chunkID, const void* bytes, UInt32 byteCount)
{
    if (!m_filter->shouldPreserveChunk(chunkID) || byteCount == 0)
        return;
    // The copy is made before locking, so the mutex is held only for the list update and a failed
    // copy leaves the list as it was.
    CAudioFileChunkDataBufferRef entry(new CAudioFileChunkDataBuffer);
    entry->setChunk(chunkID, bytes, byteCount);
    m_mutex->lock();
    try {
        bool replaced = false;
        for (CAudioFileChunkDataBufferRef& held : m_entries) {
            if (held->chunkID() == chunkID) {
                // The reference is swapped and the old entry is not altered, so a caller that got
                // it from chunkAt keeps consistent bytes.
                held = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            m_entries.push_back(entry);
    } catch (...) {
        // push_back can throw, and the mutex is locked by hand, so it must be released on this
        // path too.
        m_mutex->unlock();
        throw;
    }
    m_mutex->unlock();
}

UInt32 CAudioFileChunkBufferList::count() const
{
    m_mutex->lock();
    const UInt32 n = UInt32(m_entries.size());
    m_mutex->unlock();
    return n;
}

CAudioFileChunkDataBufferRef CAudioFileChunkBufferList::chunkAt(UInt32 index) const
{
    CAudioFileChunkDataBufferRef entry;
    m_mutex->lock();
    // Tested under the lock because the list may have changed since the caller asked for count.
    if (index < m_entries.size())
        entry = m_entries[index];
    m_mutex->unlock();
    return entry;
}

void CAudioFileChunkBufferList::clear()
{
    m_entries.clear();
}

void dumpAudioFileChunk(UInt32 chunkID, const void* bytes, UInt32 byteCount)
{
    // The top byte prints first, so 'COMM' reads in its usual order.
    std::printf("ID: %c%c%c%c size: %d\n", char(chunkID >> 24), char(chunkID >> 16), char(chunkID >> 8),
        char(chunkID), int(byteCount));
    if (byteCount < 1 || byteCount > 511 || !bytes)
        return;
    const auto* b = static_cast<const UInt8*>(bytes);
    for (UInt32 line = 0; line < byteCount; line += 8) {
        // The last line may be short: 20 bytes give lines at 0, 8 and 16, the last with 4 bytes.
        const UInt32 end = line + 8 < byteCount ? line + 8 : byteCount;
        std::printf("    %.4x | ", unsigned(line));
        for (UInt32 i = line; i < end; ++i)
            std::printf("%.2x ", unsigned(b[i]));
        std::printf(" | ");
        for (UInt32 i = line; i < end; ++i)
            std::printf("%c", (b[i] >= 0x20 && b[i] <= 0x7E) ? char(b[i]) : '.');
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace loop
