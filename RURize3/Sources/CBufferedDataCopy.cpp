/*
 * Copies from one stream to another on worker threads: one thread with one buffer, or a reader and
 * a writer that pass buffers through two queues. start stores the streams and total, publishes the
 * thread references under m_threadLock and then starts the threads. Progress and failures come
 * through getBytesCopied, which rethrows a worker's exception and on which isDone builds. Waiters
 * block on m_doneCondition, which cancel signals after stopping the workers and dropping their
 * references; a failure kept on the way is thrown last.
 */
#include "CBufferedDataCopy.h"

#include "CBufferedDataCopy_1Thread.h"
#include "CBufferedDataCopy_2Thread.h"
#include "CException.h"
#include "CSocketStream.h"

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace rurize
{

namespace
{

// Closes the stream, keeping a failure in kept (the later one wins).
void closeKeeping(const CInputOutputStreamRef& stream, std::optional<CException>& kept)
{
    try {
        if (stream)
            stream->closeStream();
    } catch (const CException& e) {
        kept = e;
    }
}

// Only a socket stream can block a worker for good, so only it is closed under a running
// worker; closing a file under it could let the worker use a descriptor number that another
// thread has just been given.
bool blocksWorker(const CInputOutputStreamRef& stream)
{
    return dynamic_cast<CSocketStream*>(stream.get()) != nullptr;
}

// Whether the copy is done; a failure it reports counts as not done and is kept in kept.
bool isDoneKeeping(CBufferedDataCopy& copy, std::optional<CException>& kept)
{
    try {
        return copy.isDone();
    } catch (const CException& e) {
        kept = e;
    }
    return false;
}

template <class Thread> void waitWhileFailing(const CSharedObjectRef<Thread>& thread)
{
    // A thread can have failed and still be running, so this polls about once a millisecond until
    // it stops. Without a failure it returns at once.
    if (thread && thread->hasFailed()) {
        while (thread->isRunning())
            usleep(1000);
    }
}

} // namespace

// ---- base

CBufferedDataCopy* CBufferedDataCopy::create(int bufferSize, int bufferCount)
{
    // Counts of 1, 0 and below all end up here, and the count itself is not passed on.
    if (bufferCount < 2)
        return new CBufferedDataCopy_1Thread(bufferSize);
    return new CBufferedDataCopy_2Thread(bufferSize, bufferCount);
}

CBufferedDataCopy::CBufferedDataCopy()
    : m_doneCondition(new CConditionalMutex(0, true))
{
}

CBufferedDataCopy::~CBufferedDataCopy() noexcept(false) = default;

void CBufferedDataCopy::start(
    const CInputOutputStreamRef& source, const CInputOutputStreamRef& destination, SInt64 totalBytes, int)
{
    m_source = source;
    m_destination = destination;
    m_totalBytes = totalBytes;
}

bool CBufferedDataCopy::isDone()
{
    // With a total of 1000, 999 bytes are not done and 1000 are. A worker's failure passes through
    // as an exception.
    return getBytesCopied() >= m_totalBytes;
}

bool CBufferedDataCopy::waitUntilDone()
{
    if (!isDone()) {
        // Waits for condition 1 and leaves 1 behind when unlocking, so other waiters get through
        // as well.
        m_doneCondition->lockWhenCondition(1);
        m_doneCondition->unlockWithCondition(1);
    }
    waitForFailedThreads();
    // Asked again because waking does not mean success: a failed copy throws here, and a cancelled
    // one whose references are gone counts 0 bytes, which is false for a total above 0.
    return isDone();
}

double CBufferedDataCopy::getSourceThroughput()
{
    return m_source ? m_source->getThroughput() : 0.0;
}

double CBufferedDataCopy::getDestinationThroughput()
{
    return m_destination ? m_destination->getThroughput() : 0.0;
}

// ---- one thread

CBufferedDataCopy_1Thread::CBufferedDataCopy_1Thread(int bufferSize)
    : m_bufferSize(bufferSize)
{
}

CBufferedDataCopy_1Thread::~CBufferedDataCopy_1Thread() noexcept(false)
{
    try {
        // Called here and not in the base destructor, where cancel is pure virtual and the members
        // of this class are already gone.
        cancel();
    } catch (...) {
        std::fputs("something caught in !CBufferedDataCopy_1Thread\n", stderr);
    }
}

CDataCopyThreadRef CBufferedDataCopy_1Thread::thread()
{
    // The reference is copied under the lock, so the caller can go on using the thread even if
    // cancel clears m_thread meanwhile.
    std::lock_guard<std::mutex> guard(m_threadLock);
    return m_thread;
}

void CBufferedDataCopy_1Thread::start(const CInputOutputStreamRef& source,
    const CInputOutputStreamRef& destination, SInt64 totalBytes, int priorityOffset)
{
    CBufferedDataCopy::start(source, destination, totalBytes, priorityOffset);
    CDataCopyThreadRef worker(
        new CDataCopyThread(m_bufferSize, totalBytes, source, destination, m_doneCondition));
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_thread = worker;
    }
    worker->startWithPriorityOffset(0.0, priorityOffset);
}

SInt64 CBufferedDataCopy_1Thread::getBytesCopied()
{
    CDataCopyThreadRef worker = thread();
    if (!worker)
        return 0;
    worker->rethrowFailure();
    return worker->getBytesDone();
}

void CBufferedDataCopy_1Thread::waitForFailedThreads()
{
    waitWhileFailing(thread());
}

void CBufferedDataCopy_1Thread::cancel()
{
    std::optional<CException> kept;
    if (CDataCopyThreadRef worker = thread()) {
        // Asked before the worker is stopped, because the streams are closed just for an
        // unfinished copy.
        const bool done = isDoneKeeping(*this, kept);
        // Comes before the closing, so a worker that a closed socket sets free finds the request
        // already made.
        worker->requestStop();
        if (!done) {
            for (const CInputOutputStreamRef& stream : { m_source, m_destination })
                if (blocksWorker(stream))
                    closeKeeping(stream, kept);
        }
        // Always stopped and waited for, whatever failed before.
        worker->stop(true, 1000);
        if (!done) {
            for (const CInputOutputStreamRef& stream : { m_source, m_destination })
                if (!blocksWorker(stream))
                    closeKeeping(stream, kept);
        }
        // The local worker reference outlives this guard, so the lock is free again before that
        // reference is given up.
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_thread = nullptr;
    }
    signalCopyDone(m_doneCondition);
    if (kept)
        kept->raise();
}

// ---- two threads

CBufferedDataCopy_2Thread::CBufferedDataCopy_2Thread(int bufferSize, int bufferCount)
    : m_bufferCount(bufferCount)
    , m_bufferSize(bufferSize)
    , m_readerDoneCondition(new CConditionalMutex(0, true))
{
    // The free queue gets every buffer up front. With 4 buffers, the reader can fill 4 before it
    // has to wait for the writer to return one.
    if (!m_freeQueue.lock(CBufferQueue::kEmpty, 1.0))
        CParamException("Deadlock trying to acquire the queue for constructor... this should never happen")
            .raise();
    try {
        for (int i = 0; i < m_bufferCount; ++i)
            m_freeQueue.append(CTransferBufferRef(new CTransferBuffer(m_bufferSize)));
    } catch (...) {
        // No guard object holds the queue lock, so it is released by hand before the exception
        // goes on.
        m_freeQueue.unlock();
        throw;
    }
    m_freeQueue.unlock();
}

CBufferedDataCopy_2Thread::~CBufferedDataCopy_2Thread() noexcept(false)
{
    try {
        // A CException kept by cancel ends here silently; anything else is reported on stderr.
        cancel();
    } catch (const CException&) {
    } catch (...) {
        std::fputs("something other than CExcpetion caught in ~CBufferedDataCopy_2Thread\n", stderr);
    }
}

void CBufferedDataCopy_2Thread::start(const CInputOutputStreamRef& source,
    const CInputOutputStreamRef& destination, SInt64 totalBytes, int priorityOffset)
{
    CBufferedDataCopy::start(source, destination, totalBytes, priorityOffset);
    // The queues are passed in opposite order to the two threads, so buffers go from free to full
    // through the reader and back through the writer.
    CQueuedIOThreadRef reader(new CQueuedIOThread(&m_freeQueue, &m_fullQueue, source, CQueuedIOThread::kRead,
        totalBytes, m_readerDoneCondition, m_doneCondition));
    CQueuedIOThreadRef writer(new CQueuedIOThread(&m_fullQueue, &m_freeQueue, destination,
        CQueuedIOThread::kWrite, totalBytes, m_doneCondition, m_doneCondition));
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_readerThread = reader;
        m_writerThread = writer;
    }
    reader->startWithPriorityOffset(0.0, priorityOffset);
    writer->startWithPriorityOffset(0.0, priorityOffset);
}

SInt64 CBufferedDataCopy_2Thread::getBytesCopied()
{
    CQueuedIOThreadRef reader, writer;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        reader = m_readerThread;
        writer = m_writerThread;
    }
    if (reader)
        reader->rethrowFailure();
    if (writer)
        writer->rethrowFailure();
    // Bytes that were read but still wait in the full queue do not count.
    return writer ? writer->getBytesDone() : 0;
}

void CBufferedDataCopy_2Thread::waitForFailedThreads()
{
    CQueuedIOThreadRef reader, writer;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        reader = m_readerThread;
        writer = m_writerThread;
    }
    waitWhileFailing(reader);
    waitWhileFailing(writer);
}

void CBufferedDataCopy_2Thread::cancel()
{
    std::optional<CException> kept;
    // The reader goes first. Its reference is cleared by the second pass, so isDoneKeeping then
    // sees the writer's failure alone, which replaces one kept from the reader.
    for (bool readerSide : { true, false }) {
        CQueuedIOThreadRef worker;
        {
            std::lock_guard<std::mutex> guard(m_threadLock);
            worker = readerSide ? m_readerThread : m_writerThread;
        }
        if (!worker)
            continue;
        const bool done = isDoneKeeping(*this, kept);
        worker->requestStop();
        // Each side closes its own stream: the source with the reader, the destination with the
        // writer.
        const CInputOutputStreamRef& stream = readerSide ? m_source : m_destination;
        if (!done && blocksWorker(stream))
            closeKeeping(stream, kept);
        worker->stop(true, 1000);
        if (!done && !blocksWorker(stream))
            closeKeeping(stream, kept);
        std::lock_guard<std::mutex> guard(m_threadLock);
        (readerSide ? m_readerThread : m_writerThread) = nullptr;
    }
    signalCopyDone(m_doneCondition);
    if (kept)
        kept->raise();
}

} // namespace rurize
