#pragma once
// The one reader of property-list files: a regular file only (never a pipe or a device), read
// whole up to a size limit, parsed by the CF reader (with the checks of PropertyListParsing.h),
// and kept only when its root is the kind the caller expects.

#include <CoreFoundation/CFBase.h>

#include <cstddef>

namespace plistio
{

// A new property list the caller releases, or null when the file is missing, not a regular file,
// larger than maxBytes, not a property list, or its root's type is not rootType (0 takes any).
// Immutable containers and leaves.
CFPropertyListRef createFromFile(const char* path, std::size_t maxBytes, CFTypeID rootType);

} // namespace plistio
