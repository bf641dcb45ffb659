#pragma once
// The one mapping from the names our code gives shared-memory objects and named semaphores to
// names Linux accepts: one leading "/", no other "/", at most PosixIPCNameMaxBytes bytes.
// Every process must map names through this function so they meet on the same object.

#include <cstddef>
#include <string>
#include <string_view>

// 251 bytes after the slash leaves room for the "sem." prefix the C library adds to
// semaphore names, so one mapped name fits both kinds of object.
inline constexpr std::size_t PosixIPCNameMaxBytes = 252;

// Drops one leading "/", escapes "%" as "%25" and "/" as "%2F" (so distinct names stay
// distinct), prefixes "/". A name that would be too long keeps its head and ends with "~" and
// 16 hex digits of a hash of the whole name. The empty name maps to "/%".
std::string PosixIPCName(std::string_view name);
