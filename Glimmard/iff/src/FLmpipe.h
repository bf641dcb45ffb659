#pragma once
// The in-process pipe (mpipe): a ring buffer shared by a read end and a write end used from two
// threads, usually the opening thread and a worker started with system::sproc. Reads wait until
// the whole request arrived or the write end closed; writes wait for room until the read end
// closed. Also the small descriptor helpers of the library.

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace Glimmard
{

struct FLmpipeEnd;

// Capacity filters and drivers use.
constexpr std::size_t kFLmpipeCapacity = 0x20000;

// Makes the shared buffer of capacity bytes and its two ends. Answers 0, or -1 when memory is
// short. Each end is closed once with FLmpipeClose.
int FLmakeMpipe(FLmpipeEnd** readEnd, FLmpipeEnd** writeEnd, std::size_t capacity);
// Bytes written; fewer than n when the read end has closed. -1 on a read end.
std::int64_t FLmpipeWrite(FLmpipeEnd* end, const void* buffer, std::size_t n);
// Bytes read; fewer than n (0 at the end) only once the write end has closed. -1 on a write end.
std::int64_t FLmpipeRead(FLmpipeEnd* end, void* buffer, std::size_t n);
// Closes one end and wakes the other; the second close frees the buffer.
int FLmpipeClose(FLmpipeEnd* end);

// An end as named in "mpipe:<number>" file names, and back. The number is the end's 64-bit
// address; a number that names no open end answers none.
std::uint64_t FLmpipeNumber(const FLmpipeEnd* end);
FLmpipeEnd* FLmpipeFromNumber(std::uint64_t number);

// A system pipe; unless inherit, both ends are closed on exec. 0 or -1.
int FLpipe(int descriptors[2], bool inherit);
// A duplicate (closed on exec unless inherit), or -1.
int FLdup(int descriptor, bool inherit);
int FLdup2(int oldDescriptor, int newDescriptor, bool inherit);
// Sets close-on-exec unless inherit.
void FLsetCloseOnExec(int descriptor, bool inherit);
// Repeat the call until n bytes moved, retrying interrupted calls; stop early at the end of the
// file or on an error (recorded). Answer the bytes moved.
ssize_t FLreadFully(int descriptor, void* buffer, ssize_t n);
ssize_t FLwriteFully(int descriptor, const void* buffer, ssize_t n);

} // namespace Glimmard
