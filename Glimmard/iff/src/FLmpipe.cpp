/*
 * Moves bytes between two threads through a ring buffer in memory, and wraps the system's pipe,
 * duplicate, read and write calls. Both pipe ends point to one shared buffer whose fields are
 * guarded by its lock semaphore; two more semaphores, data and space, put a reader or writer to
 * sleep until the other side makes progress or closes. Open ends are also entered in a
 * process-wide registry, so that an end can be passed around as a number and looked up again.
 */
#include "FLmpipe.h"

#include "FLerror.h"
#include "FLlock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace Glimmard
{

namespace
{

// Under the lock, filled + free equals capacity whenever the lock is released, and both offsets
// stay below capacity. The data and space semaphores start taken, so the first wait on either
// blocks until a wake-up frees it.
struct FLmpbuf {
    explicit FLmpbuf(std::size_t bytes)
        : capacity(bytes)
        , free(bytes)
    {
    }
    ~FLmpbuf()
    {
        // Both ends must be closed, or the count reset by hand, before the buffer is deleted.
        FL_ASSERT(openEnds == 0, "~FLmpbuf", "mpipe");
        delete[] buffer;
    }

    FLsema lock { 1 };
    char* buffer = nullptr;
    std::size_t capacity;
    bool readerWaiting = false;
    std::size_t filled = 0;
    std::size_t readOffset = 0;
    bool writerWaiting = false;
    std::size_t free;
    std::size_t writeOffset = 0;
    int openEnds = 2;
    FLsema space { 0 };
    FLsema data { 0 };

    // Call with the lock held. Clearing the flag here gives one unlock for each announced wait, so
    // no stale wake-up is left in the semaphore.
    void wakeReader()
    {
        if (readerWaiting) {
            readerWaiting = false;
            data.unlock();
        }
    }
    void wakeWriter()
    {
        if (writerWaiting) {
            writerWaiting = false;
            space.unlock();
        }
    }
};

// The ends that are open, so that a number in a file name that names none is refused.
struct EndRegistry {
    std::mutex mutex;
    std::unordered_set<std::uint64_t> open;
};

EndRegistry& registry()
{
    static EndRegistry ends;
    return ends;
}

} // namespace

struct FLmpipeEnd {
    FLmpbuf* shared;
    int direction; // 0 reads, 1 writes
};

int FLmakeMpipe(FLmpipeEnd** readEnd, FLmpipeEnd** writeEnd, std::size_t capacity)
{
    if (!readEnd || !writeEnd || capacity == 0) {
        FLsetSystemError(EINVAL);
        return -1;
    }
    auto* shared = new (std::nothrow) FLmpbuf(capacity);
    char* buffer = shared ? new (std::nothrow) char[capacity] : nullptr;
    auto* reader = buffer ? new (std::nothrow) FLmpipeEnd { shared, 0 } : nullptr;
    auto* writer = reader ? new (std::nothrow) FLmpipeEnd { shared, 1 } : nullptr;
    if (!writer) {
        delete reader;
        delete[] buffer;
        // The destructor asserts that no end is open. The shared struct has not been given the
        // buffer yet, so the delete[] above is the only one that frees it.
        if (shared)
            shared->openEnds = 0;
        delete shared;
        FLsetSystemError(ENOMEM);
        return -1;
    }
    shared->buffer = buffer;
    {
        EndRegistry& ends = registry();
        std::lock_guard guard(ends.mutex);
        ends.open.insert(FLmpipeNumber(reader));
        ends.open.insert(FLmpipeNumber(writer));
    }
    *readEnd = reader;
    *writeEnd = writer;
    return 0;
}

std::int64_t FLmpipeWrite(FLmpipeEnd* end, const void* buffer, std::size_t n)
{
    if (end->direction != 1) {
        std::fputs("internal error: writing on a read only mpipe\n", stderr);
        return -1;
    }
    FLmpbuf& pipe = *end->shared;
    const char* source = static_cast<const char*>(buffer);
    std::size_t written = 0;
    pipe.lock.lock();
    while (written < n) {
        if (pipe.free > 0) {
            std::size_t piece = std::min(n - written, pipe.free);
            for (std::size_t left = piece; left > 0;) {
                // A piece that crosses the end of the ring is copied in two runs. With capacity 8,
                // writeOffset 6 and 5 bytes to store, the first run is 2 bytes, the offset wraps
                // to 0, and the second run of 3 leaves it at 3.
                const std::size_t run = std::min(left, pipe.capacity - pipe.writeOffset);
                std::memcpy(pipe.buffer + pipe.writeOffset, source + written, run);
                pipe.writeOffset = (pipe.writeOffset + run) % pipe.capacity;
                written += run;
                left -= run;
            }
            pipe.filled += piece;
            pipe.free -= piece;
            pipe.wakeReader();
        } else {
            if (pipe.openEnds != 2)
                break;
            // The flag is set before the lock is released. If the reader frees room between the
            // two calls below, space is already free and its lock returns at once. The lock must
            // be given up before sleeping, or the reader could never drain the ring.
            pipe.writerWaiting = true;
            pipe.lock.unlock();
            pipe.space.lock();
            pipe.lock.lock();
        }
    }
    pipe.lock.unlock();
    return std::int64_t(written);
}

std::int64_t FLmpipeRead(FLmpipeEnd* end, void* buffer, std::size_t n)
{
    if (end->direction != 0) {
        std::fputs("internal error: reading on a write only mpipe\n", stderr);
        return -1;
    }
    FLmpbuf& pipe = *end->shared;
    char* target = static_cast<char*>(buffer);
    std::size_t got = 0;
    pipe.lock.lock();
    for (;;) {
        // Takes what is there, up to the request, so a request larger than the capacity is served
        // over several rounds while the writer refills the ring.
        std::size_t piece = std::min(n - got, pipe.filled);
        if (piece > 0) {
            pipe.filled -= piece;
            pipe.free += piece;
            while (piece > 0) {
                const std::size_t run = std::min(piece, pipe.capacity - pipe.readOffset);
                std::memcpy(target + got, pipe.buffer + pipe.readOffset, run);
                pipe.readOffset = (pipe.readOffset + run) % pipe.capacity;
                got += run;
                piece -= run;
            }
            pipe.wakeWriter();
        }
        // Checked after copying, so bytes left in the ring are still delivered once the writer has
        // closed. A request for 0 bytes ends here without waiting.
        if (got == n || pipe.openEnds != 2)
            break;
        // Same hand-over as in the writer: announce, release the lock, sleep, then take the lock
        // and look at the state again.
        pipe.readerWaiting = true;
        pipe.lock.unlock();
        pipe.data.lock();
        pipe.lock.lock();
    }
    pipe.lock.unlock();
    return std::int64_t(got);
}

int FLmpipeClose(FLmpipeEnd* end)
{
    {
        EndRegistry& ends = registry();
        std::lock_guard guard(ends.mutex);
        // Withdrawn before the end is deleted, so a lookup cannot return a freed end, and a new
        // end at the same address cannot lose its entry.
        ends.open.erase(FLmpipeNumber(end));
    }
    FLmpbuf* pipe = end->shared;
    delete end;
    pipe->lock.lock();
    // The count is copied under the lock because the other end may delete the buffer after the
    // unlock; only the close that reaches 0 may touch it again.
    const int left = --pipe->openEnds;
    pipe->wakeReader();
    pipe->wakeWriter();
    pipe->lock.unlock();
    if (left == 0)
        delete pipe;
    return 0;
}

std::uint64_t FLmpipeNumber(const FLmpipeEnd* end)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(end));
}

FLmpipeEnd* FLmpipeFromNumber(std::uint64_t number)
{
    EndRegistry& ends = registry();
    std::lock_guard guard(ends.mutex);
    return ends.open.count(number) ? reinterpret_cast<FLmpipeEnd*>(std::uintptr_t(number)) : nullptr;
}

void FLsetCloseOnExec(int descriptor, bool inherit)
{
    // With inherit set the descriptor's flag is left as it is, not cleared.
    if (!inherit)
        ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
}

int FLpipe(int descriptors[2], bool inherit)
{
    // The flag is set in the call that creates the pipe, so a fork and exec in another thread
    // cannot slip in before it.
    if (::pipe2(descriptors, inherit ? 0 : O_CLOEXEC) != 0) {
        FLsetSystemError();
        return -1;
    }
    return 0;
}

int FLdup(int descriptor, bool inherit)
{
    const int copy = ::fcntl(descriptor, inherit ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        FLsetSystemError();
    return copy;
}

int FLdup2(int oldDescriptor, int newDescriptor, bool inherit)
{
    // dup3 fails with EINVAL when both descriptors are equal, so that case only adjusts the flag.
    if (oldDescriptor == newDescriptor) {
        FLsetCloseOnExec(newDescriptor, inherit);
        return 0;
    }
    if (::dup3(oldDescriptor, newDescriptor, inherit ? 0 : O_CLOEXEC) < 0) {
        FLsetSystemError();
        return -1;
    }
    return 0;
}

// An error does not give -1: the bytes moved so far are returned and the error is recorded, so a
// short count may mean end of file or failure. A count below 1 is returned unchanged.
ssize_t FLreadFully(int descriptor, void* buffer, ssize_t n)
{
    if (n < 1)
        return n;
    ssize_t got = 0;
    while (got < n) {
        const ssize_t piece = ::read(descriptor, static_cast<char*>(buffer) + got, std::size_t(n - got));
        if (piece > 0) {
            got += piece;
        } else if (piece == 0) {
            // Zero bytes means end of file. An interrupted call matches no branch and simply goes
            // round again.
            break;
        } else if (errno != EINTR) {
            FLsetSystemError();
            break;
        }
    }
    return got;
}

ssize_t FLwriteFully(int descriptor, const void* buffer, ssize_t n)
{
    if (n < 1)
        return n;
    ssize_t written = 0;
    while (written < n) {
        // A partial write continues behind the bytes already accepted: after 300 of 1000, the next
        // call offers 700 from offset 300.
        const ssize_t piece
            = ::write(descriptor, static_cast<const char*>(buffer) + written, std::size_t(n - written));
        if (piece > 0) {
            written += piece;
        } else if (piece == 0) {
            break;
        } else if (errno != EINTR) {
            FLsetSystemError();
            break;
        }
    }
    return written;
}

} // namespace Glimmard
