#pragma once
// loop::CIOWriteThread: writes a recording's audio to its file off the input thread. The
// producer (an input callback) posts blocks of interleaved frames in the writer's virtual format;
// each step gathers the posted blocks, in order, into writes of up to 512 KB through the writer,
// at the next frame position from 0. Deferred, the writes are kept in memory instead, and flush
// writes them from frame 0.
//
// Threads: postBuffer on the one producer thread (no lock, no allocation); flush on any thread.
// The thread's step and flush hold the lock in turn, so the writer is only ever used by one.
// Writer errors end the thread's run (rethrowFailure reports them) or leave flush.

#include "CBuffer.h"
#include "CCoreAudioFileWriter.h"
#include "CIOBufferThread.h"
#include "CIOWriteBuffer.h"
#include "CMutex.h"

#include <vector>

namespace loop
{

class CIOWriteThread : public CIOBufferThread
{
public:
    enum : SInt32 { kStagingSize = 524288 };

    // buffersToAllocate blocks of bufferSize bytes ("buffersToAllocate must be positive (got
    // %ld)", "bufferSize must be positive (got %ld)"). Not started.
    CIOWriteThread(
        const CCoreAudioFileWriterRef& writer, int buffersToAllocate, int bufferSize, bool deferred);
    ~CIOWriteThread() noexcept(false) override;

    // Producer thread: copies size bytes into the next block. When that block is still filled,
    // a CException of type 254 and nothing changes; the block's own checks apply too.
    void postBuffer(const void* data, int size);
    // Producer thread: the same without an exception, for a caller that must not allocate. False,
    // and nothing changes, when the next block is still filled or size is not 1 to its capacity.
    bool tryPostBuffer(const void* data, int size) noexcept;
    // Producer thread: the same in two steps, for a producer that makes its bytes in place. The
    // next block's memory for size bytes, or null when that block is still filled or size is not
    // 1 to its capacity; then commitPost with that size hands the block over.
    void* beginPost(int size) noexcept;
    void commitPost(int size) noexcept;
    // Producer thread: asks the caches for the next block's first size bytes, for writing, when
    // that block is empty. A producer that makes its bytes in place then finds them near at its
    // next post instead of waiting on memory the ring's size has long pushed out. Changes nothing.
    void warmNextPost(int size) noexcept;
    // Any thread: writes what has been posted; deferred, then writes everything kept so far from
    // frame 0 in posting order.
    void flush();

protected:
    void step() override;
    // Writes (or keeps) the whole frames the block holds at the next position.
    void processBuffer(CIOBuffer& buffer) override;

private:
    void stepLocked();
    void writeStaging();

    AudioStreamBasicDescription m_fileFormat {};
    AudioStreamBasicDescription m_virtualFormat {};
    CCoreAudioFileWriterRef m_writer;
    SInt64 m_position = 0;
    bool m_deferred;
    std::vector<rurize::CBufferRef> m_deferredData;
    CIOWriteBuffer m_stagingBuffer;
    rurize::CMutexRef m_lock;
};

using CIOWriteThreadRef = rurize::CSharedObjectRef<CIOWriteThread>;

} // namespace loop
